// Stand-ins for the start-up steps whose modules are not built yet: each
// traces that it stands in and does nothing else.
#include "diskserver/service/vdpending.h"

#include "diskserver/service/svcport.h"
#include "platform/kernel/kernel.h"

namespace {

void StandIn(const char* step) {
    zotrace(1, "\n%s: stand-in, not built yet", step);
}

void OpenPendingPort(const char* step, uint16_t portType, KProcEntry listener) {
    StandIn(step);
    if (FsCreateSvcPort(portType, listener) < 0)
        zotrace(1, "\n%s: port type %u not opened", step, portType);
}

}  // namespace

void SAInit() {
    OpenPendingPort("SAInit", kPortSaReply, FsDropListener);
}

int32_t FsConsoleStart() {
    StandIn("FSConsole");
    return 1;
}
