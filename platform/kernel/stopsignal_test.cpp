// Stop signals: the action runs on the watch, not in the handler; held
// signals are dropped; the exit-request table and its sender.
#include "platform/kernel/stopsignal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"

namespace {

std::atomic<int> gRuns{0};
std::atomic<int> gLastSignal{-1};
char gThreadName[16];

void Record(StopSignal sig) {
    pthread_getname_np(pthread_self(), gThreadName, sizeof gThreadName);
    gLastSignal = static_cast<int>(sig);
    ++gRuns;
}

bool WaitForRuns(int runs) {
    for (int i = 0; i < 500; ++i) {
        if (gRuns.load() >= runs) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(StopSignal, TheActionRunsOnTheWatchAndHeldSignalsAreDropped) {
    ASSERT_EQ(StopSignalCatch(StopSignal::kUser1, Record), kKernOk);
    gRuns = 0;
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(gLastSignal.load(), static_cast<int>(StopSignal::kUser1));
    EXPECT_STREQ(gThreadName, "StopSignalWatch");

    // A signal that arrives while held never runs its action, also not later.
    StopSignalsHold(true);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StopSignalsHold(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gRuns.load(), 1);

    // Released again, the next one acts; a release without a hold changes nothing.
    StopSignalsHold(false);
    ASSERT_EQ(StopSignalSendExitRequest(static_cast<uint32_t>(getpid()), 20004), kKernOk);
    ASSERT_TRUE(WaitForRuns(2));
    EXPECT_EQ(StopSignalCatch(StopSignal::kUser1, nullptr), kKernBadArg);
}

TEST(StopSignal, ExitCodesMapToTheirSignals) {
    struct Case {
        int32_t code;
        bool mapped;
        StopSignal sig;
    };
    const Case cases[] = {{20003, true, StopSignal::kTerminate},
                          {20004, true, StopSignal::kUser1},
                          {0, false, StopSignal::kTerminate},
                          {0x40010004, false, StopSignal::kTerminate}};
    for (const Case& c : cases) {
        StopSignal sig = StopSignal::kHangUp;
        EXPECT_EQ(StopSignalForExitCode(c.code, &sig), c.mapped) << c.code;
        if (c.mapped) {
            EXPECT_EQ(sig, c.sig) << c.code;
        }
    }
    EXPECT_EQ(StopSignalSendExitRequest(static_cast<uint32_t>(getpid()), 1), kKernBadArg);
    EXPECT_EQ(StopSignalSendExitRequest(0, 20003), kKernBadArg);
}

}  // namespace
