// Stand-ins for the start-up steps whose modules are not built yet: each
// traces that it stands in and does nothing else.
#include "diskserver/service/vdpending.h"

#include "diskserver/service/svcport.h"
#include "platform/kernel/kernel.h"

namespace {

void StandIn(const char* step) {
    zotrace(1, "\n%s: stand-in, not built yet", step);
}

// Receives on a port whose service is pending and drops what arrives.
void DropListener(intptr_t endPoint) {
    uint8_t buf[kMaxDatagram];
    for (;;) {
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        if (FsRcvUData(static_cast<int>(endPoint), buf, &sender, &length) != 0) {
            Dawdle(100);
            continue;
        }
        char from[kTvNetAddrStrBytes];
        zotrace(2, "\nstand-in port: %u bytes from %s dropped", length,
                TvNetAddrToStr(&sender, from, sizeof from));
    }
}

void OpenPendingPort(const char* step, uint16_t portType, KProcEntry listener) {
    StandIn(step);
    if (FsCreateSvcPort(portType, listener) < 0)
        zotrace(1, "\n%s: port type %u not opened", step, portType);
}

}  // namespace

void PodInitStatus() {
    OpenPendingPort("PodInitStatus", kPortPodStatus, DropListener);
}

void SAInit() {
    OpenPendingPort("SAInit", kPortSaReply, DropListener);
}

int32_t PipeInit() {
    OpenPendingPort("PipeInit", kPortPipe, nullptr);
    return 0;
}

int32_t FsConsoleStart() {
    StandIn("FSConsole");
    return 1;
}

void StatsDisksStart() {
    StandIn("StatsDisksStart");
}
