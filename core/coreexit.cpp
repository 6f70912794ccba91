#include "core/coreexit.h"

#include "core/coreagent.h"
#include "core/coreglobals.h"
#include "core/coretrace.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/assetinfo.h"
#include "platform/net/sysarea.h"

namespace {

constexpr int32_t kExitProcOrder = 113;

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
    CoreDeleteAssetInfoList();
    CoreDeleteShmFreeList();
    CoreDeleteSem();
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
