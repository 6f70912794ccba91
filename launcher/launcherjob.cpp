/*
 * Holds the job whose closing ends its members, ends those members on request, and polls for the
 * kernel library's release between two runs of Core.
 */
#include "launcher/launcherjob.h"

#include <chrono>
#include <thread>

#include "platform/host/job.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr int32_t kReleaseLooks = 30;
constexpr auto kReleaseInterval = std::chrono::milliseconds(1000);

}  // namespace

bool CreateLauncherJob(bool assign) {
    if (JobCreateOrOpen(kZorloJobName, nullptr) != kKernOk) return false;
    if (JobSetLimits(JobGetLimits() | kJobLimitBreakawayOk | kJobLimitKillOnClose) != kKernOk) {
        JobClose();
        return false;
    }
    if (assign) JobAssignSelf();
    return true;
}

int32_t TerminateJobMembers(uint32_t exceptPid) {
    return JobTerminateMembers(exceptPid) > 0 ? 1 : 0;
}

int32_t WaitForKernelRelease() {
    for (int32_t look = 1; look <= kReleaseLooks; ++look) {
        if (KernelLibraryReleased()) return 1;
        // No sleep follows the last look, so 30 looks spend about 29 seconds in sleeps.
        if (look < kReleaseLooks) std::this_thread::sleep_for(kReleaseInterval);
    }
    return 0;
}
