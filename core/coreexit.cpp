#include "core/coreexit.h"

#include <chrono>
#include <vector>

#include "core/coreagent.h"
#include "core/coreglobals.h"
#include "core/coretrace.h"
#include "core/monitor.h"
#include "core/registration.h"
#include "core/svcstart.h"
#include "core/updlist.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/sysarea/assetinfo.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr int32_t kExitProcOrder = 113;
// The launcher waits as long for Core: children that have not ended by then
// end with the job.
constexpr auto kStoppedChildrenWait = std::chrono::seconds(30);

bool Stoppable(const SvcEntry& e) {
    return e.state != kSvcStateStopped && e.state != kSvcStateAbnormal;
}

// Stops one entry as the exit procedure does; its pid joins `stopped`.
void StopEntry(SvcEntry e, std::vector<uint32_t>* stopped) {
    if (e.stopProc != nullptr) e.stopProc(&e);
    e.state = kSvcStateStopped;
    CoreSetSvcEntryById(e.id, e, -1, 1);
    if (e.pid != 0) stopped->push_back(e.pid);
    CoreStopSvc(&e);
}

// Steps 5 and 6: every running service but Core Svc, the Console Agent and
// Qelstart, then the Console Agent.
std::vector<uint32_t> StopServices() {
    std::vector<uint32_t> stopped;
    SvcEntry consoleAgent;
    bool haveConsoleAgent = false;
    uint32_t id = 0;
    for (int32_t n = CoreGetNumOfSvcEntries(); n > 0; --n) {
        SvcEntry e;
        uint32_t next = 0;
        if (const int32_t rc = CoreGetSvcEntryById(id, &e, &next, -1, 1); rc != kCoreOk) {
            CoreTrace(1, "\nFailed to CoreGetSvcInfoById (%d)", rc);
            break;
        }
        if (e.type == kSvcTypeConsoleAgent) {
            consoleAgent = e;
            haveConsoleAgent = true;
        } else if (e.type != kSvcTypeCore && e.type != kSvcTypeQelstart && Stoppable(e)) {
            StopEntry(e, &stopped);
        }
        if (next == 0) break;
        id = next;
    }
    if (haveConsoleAgent) {
        uint32_t next = 0;
        CoreGetSvcEntryById(consoleAgent.id, &consoleAgent, &next, -1, 1);
        if (Stoppable(consoleAgent)) StopEntry(consoleAgent, &stopped);
    }
    return stopped;
}

// Our job ends its members when its creator ends: the children that were
// asked to stop get the time to do so (Vd dismounts its disks) before Core
// lets go of the job. The wait looks at the processes themselves, so it
// holds on any process and before the monitor runs.
void WaitForStopped(const std::vector<uint32_t>& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + kStoppedChildrenWait;
    for (const uint32_t pid : stopped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (!CoreWaitProcEnd(pid, static_cast<int32_t>(left > 0 ? left : 0))) {
            CoreTrace(1, "\nCoreTerminate: process %u has not ended.", pid);
        }
    }
}

// A stop from outside ends Core as a fatal error would (20003), or as the
// launcher's restart (20004).
void OnStopSignal(StopSignal sig) {
    ReturnWithCode(sig == StopSignal::kUser1 ? kCoreExitRestart : kCoreExitStop);
}

}  // namespace

void CoreExit(int32_t reason) {
    ReturnWithCode(reason == kCoreRestartUpdate ? kCoreExitRestart : kCoreExitStop);
}

void CoreSetExitProc() {
    StopSignalsHold(true);
    if (const int32_t rc = TvSetExitProc(CoreTerminate, kExitProcOrder); rc != 0) {
        CoreTrace(1, "\nTvExitProc failed %d", rc);
        NineOneOneFunc(1, "CoreSetExitProc: TvExitProc failed", rc, "coremain", __LINE__, __DATE__);
    }
    StopSignalsHold(false);
}

void CoreTerminate() {
    if (CoreGlobalDataPtrGet() == nullptr) return;
    CoreTrace(1, "\nEntering CoreTerminate");
    StopSignalsHold(true);
    CoreAgentStop();
    CoreBeginStop();  // nothing starts from here on
    if (CoreUpdListReady()) {
        if (!(CoreUpdListIsCommitted() && CoreUpdListExists())) CoreUpdListWrite();
        CoreUpdListFree();
    }
    CoreDeregisterNames();
    WaitForStopped(StopServices());
    CoreDeleteAssetInfoList();
    CoreDeleteShmFreeList();
    CoreDeleteSem();
    CoreMonitorTerm();
    CoreLogTerm();
    CoreGlobalDataDetach();
    CoreGlobalDataPtrSet(nullptr);
    StopSignalsHold(false);
    if (CoreJobHeld()) {
        CoreSetJobHeld(false);
        JobClose();
    }
}

void CoreCatchStopSignals() {
    for (const StopSignal sig : {StopSignal::kTerminate, StopSignal::kHangUp,
                                 StopSignal::kInterrupt, StopSignal::kUser1}) {
        StopSignalCatch(sig, OnStopSignal);
    }
}
