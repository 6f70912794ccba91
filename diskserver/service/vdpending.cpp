// Stand-ins for the start-up steps whose modules are not built yet: each
// traces that it stands in and does nothing else.
#include "diskserver/service/vdpending.h"

#include "platform/kernel/kernel.h"

namespace {

void StandIn(const char* step) {
    zotrace(1, "\n%s: stand-in, not built yet", step);
}

}  // namespace

void FsInitSvcPorts() {
    StandIn("FsInitSvcPorts");
}

void SetPtrSDTvNetAddrTbl(const KdatItem*) {
    StandIn("SetPtrSDTvNetAddrTbl");
}

int32_t VdFsInit() {
    StandIn("VdFsInit");
    return 0;
}

int32_t S411ClassInit() {
    StandIn("S411ClassInit");
    return 0;
}

int32_t DirRegistrationInit() {
    StandIn("DirRegistrationInit");
    return 0;
}

int32_t PFSInfo(const TvNetAddr*) {
    StandIn("PFSInfo");
    return 0;
}

void PodInitStatus() {
    StandIn("PodInitStatus");
}

void SAInit() {
    StandIn("SAInit");
}

int32_t PipeInit() {
    StandIn("PipeInit");
    return 0;
}

int32_t FsConsoleStart() {
    StandIn("FSConsole");
    return 1;
}

int32_t GlossaStartUp() {
    StandIn("GlossaStartUp");
    return 0;
}

void GlossaShutDown() {
    StandIn("GlossaShutDown");
}

void StatsDisksStart() {
    StandIn("StatsDisksStart");
}

void ClearScratchPaper() {
    StandIn("ClearScratchPaper");
}
