/*
 * Drives a real helper program through the child, named event and job calls and checks what comes
 * back. A child test spawns the helper, lets it end or stops it, then reaps it with
 * CoreWaitProcChild or CoreTakeProcChild. CoreWaitProcChild reports whichever child ended, so a
 * test that left one unreaped could hand its pid to a later test. Where timing matters, the helper
 * signals that it is ready by a printed line or a file before the test goes on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/host/errorstring.h"
#include "platform/host/event.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/children.h"

namespace {

const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/node_test_child";

// Uses EXPECT because a fatal gtest check cannot stand in a function that returns a value. The
// caller therefore goes on even after a failed spawn.
uint32_t SpawnChild(const std::string& args, const char* envBlock = nullptr) {
    uint32_t pid = 0;
    EXPECT_EQ(CoreSpawnProc(kChild.c_str(), args.c_str(), kSpawnPlain, nullptr, 0, &pid, envBlock,
                            "title"),
              0);
    return pid;
}

TEST(Children, FullExitCodesComeBack) {
    // The first three codes do not fit the 8 bits of a POSIX exit status: 20003 would come back as
    // 35 and 0x40010004 as 4. They can match only through the exit channel.
    for (uint32_t code : {20003u, 20004u, 0x40010004u, 3u, 0u}) {
        const uint32_t pid = SpawnChild("exit " + std::to_string(code));
        uint32_t endedPid = 0;
        // Starts at 1, which is not among the codes tried, so the round with code 0 passes only if
        // the call really writes its result.
        uint32_t exitCode = 1;
        ASSERT_EQ(CoreWaitProcChild(&endedPid, &exitCode), 0);
        EXPECT_EQ(endedPid, pid);
        EXPECT_EQ(exitCode, code);
    }
}

TEST(Children, KilledChildIsAnAbnormalEnd) {
    const uint32_t pid = SpawnChild("job-member");  // sleeps; no job, so nothing ends it
    EXPECT_EQ(CoreKillProc(pid, 1), 0);
    uint32_t endedPid = 0;
    uint32_t exitCode = 0;
    ASSERT_EQ(CoreWaitProcChild(&endedPid, &exitCode), 0);
    EXPECT_EQ(endedPid, pid);
    EXPECT_EQ(exitCode, static_cast<uint32_t>(kAbnormalExitCode));
    EXPECT_EQ(CoreKillProc(pid, 1), kKillGone);  // reaped: stopped already
    EXPECT_EQ(CoreKillProc(static_cast<uint32_t>(getpid()), 1), kKillGone);  // never ours
}

// A look at one child without blocking: running, then ended with its full
// code and reaped, then no longer ours.
TEST(Children, TakingOneChildGivesItsCodeOnceItEnded) {
    uint32_t code = 0;
    // The sleeper stays alive while the other child is taken, which shows that reaping one child
    // leaves the other alone.
    const uint32_t sleeper = SpawnChild("job-member");
    EXPECT_EQ(CoreTakeProcChild(sleeper, &code), kChildRunning);
    const uint32_t exiting = SpawnChild("exit 20003");
    // The wait does not reap, so the code is still there to take. Without it the next call could
    // find the child running.
    ASSERT_TRUE(CoreWaitProcEnd(exiting, 10000));
    ASSERT_EQ(CoreTakeProcChild(exiting, &code), 0);
    EXPECT_EQ(code, 20003u);
    EXPECT_EQ(CoreTakeProcChild(exiting, &code), kKillGone);
    EXPECT_EQ(CoreTakeProcChild(static_cast<uint32_t>(getpid()), &code), kKillGone);
    EXPECT_EQ(CoreTakeProcChild(sleeper, &code), kChildRunning);
    EXPECT_EQ(CoreKillProc(sleeper, 1), 0);
    ASSERT_EQ(CoreTakeProcChild(sleeper, &code), 0);
    EXPECT_EQ(code, static_cast<uint32_t>(kAbnormalExitCode));
}

// A stop is SIGTERM first: a child that ignores it is killed after the 5 s
// grace, and the call returns once it has ended (it is left to be reaped).
TEST(Children, ChildIgnoringSigtermIsKilledAfterTheGrace) {
    TempRuntimeDir dir;
    const std::string mark = dir.path() + "/ignoring";
    const uint32_t pid = SpawnChild("ignore-term " + mark);
    // The helper creates the file after it has set SIGTERM to be ignored. A stop sent earlier
    // would end it at once and the lower time bound would fail. The loop gives up after 500 rounds
    // of 10 ms, about 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoreKillProc(pid, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound allows 100 ms of slack under the 5 s grace, the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(9));
    EXPECT_TRUE(CoreWaitProcEnd(pid, 0));
    uint32_t endedPid = 0;
    uint32_t exitCode = 0;
    ASSERT_EQ(CoreWaitProcChild(&endedPid, &exitCode), 0);
    EXPECT_EQ(endedPid, pid);
    EXPECT_EQ(exitCode, static_cast<uint32_t>(kAbnormalExitCode));
}

TEST(Children, ChildSeesExactlyItsEnvironment) {
    TempRuntimeDir dir;
    const std::string out = dir.path() + "/env.txt";
    // Each variable carries its own zero byte and the second one at the end closes the block. The
    // exit channel entry is planted to see it replaced.
    const char block[] = "ALPHA=1\0BETA=two words\0ZORLO_EXIT_FD=99\0\0";
    uint32_t pid = 0;
    ASSERT_EQ(CoreSpawnProc(kChild.c_str(), ("env " + out).c_str(), kSpawnPlain, nullptr, 0, &pid,
                            block, nullptr),
              0);
    uint32_t endedPid = 0;
    uint32_t exitCode = 1;
    ASSERT_EQ(CoreWaitProcChild(&endedPid, &exitCode), 0);
    // The helper returns 0 only after it has closed its output file, so the list read below is
    // complete.
    ASSERT_EQ(exitCode, 0u);
    std::set<std::string> seen;
    std::ifstream in(out);
    // Entries of the exit channel are gathered apart, because the value the platform gives them is
    // not known to the test.
    std::string exitEntries;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ZORLO_EXIT_FD=", 0) == 0) {
            exitEntries += line;
            continue;
        }
        seen.insert(line);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"ALPHA=1", "BETA=two words"}));
    EXPECT_NE(exitEntries, "");
    EXPECT_EQ(exitEntries.find("=99"), std::string::npos);  // the given copy was replaced
}

TEST(Children, MissingProgramIsNamed) {
    char name[64] = {};
    uint32_t pid = 0;
    // The program's path is expected in `name` although the start fails, so that a caller can
    // report it.
    EXPECT_EQ(CoreSpawnProc("/nonexistent/prog", "1 2", kSpawnPlain, name, sizeof name, &pid,
                            nullptr, nullptr),
              kSpawnNotFound);
    EXPECT_STREQ(name, "/nonexistent/prog");
}

// ---------------------------------------------------------------------------
// Named events and the job.

TEST(NamedEvents, SetInOneProgramWakesAWaiterInAnother) {
    TempRuntimeDir dir;
    TestChild waiter({kChild, "event-wait", kDiskServiceTerminationEvent});
    // Waiting for this line makes sure that the waiter owns the event first; otherwise created()
    // below could be true here.
    ASSERT_EQ(waiter.ReadLine(), "created=1");
    NamedEvent ev;
    ASSERT_EQ(ev.Create(kDiskServiceTerminationEvent, false), kKernOk);
    EXPECT_FALSE(ev.created());  // opened the waiter's event
    ASSERT_EQ(ev.Set(), kKernOk);
    EXPECT_EQ(waiter.ReadLine(2000), "set");
}

TEST(NamedEvents, EventLeftSetByACrashedCreatorIsReset) {
    TempRuntimeDir dir;
    TestChild creator({kChild, "event-set-hold", kDiskServiceTerminationEvent});
    ASSERT_EQ(creator.ReadLine(), "set");
    {
        // The inner scope destroys this object before the creator is killed, so the test itself
        // has no event object open when the leftover is examined.
        NamedEvent open;
        ASSERT_EQ(open.Open(kDiskServiceTerminationEvent), kKernOk);
        EXPECT_EQ(open.Wait(0), kKernOk);  // set while its creator lives
    }
    creator.Kill();
    creator.Wait();
    NamedEvent ev;
    EXPECT_EQ(ev.Open(kDiskServiceTerminationEvent), kKernNotFound);
    ASSERT_EQ(ev.Create(kDiskServiceTerminationEvent, false), kKernOk);
    EXPECT_TRUE(ev.created());
    EXPECT_EQ(ev.Wait(20), kKernTimeout);
}

// Polls the third field of /proc/PID/stat until it shows a zombie or dead process, or the file
// cannot be read. The job member is a child of the helper, not of this program, so CoreWaitProcEnd
// would call it ended at once. Splitting at blanks relies on a program name without blanks.
bool Ended(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, comm, state;
        if (!(stat >> pidText >> comm >> state) || state == "Z" || state == "X") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Job, KillingTheCreatorEndsItsMembers) {
    TempRuntimeDir dir;
    TestChild creator({kChild, "job-create-spawn"});
    const std::string memberPid = creator.ReadLine();
    ASSERT_FALSE(memberPid.empty());
    const pid_t member = static_cast<pid_t>(std::stol(memberPid));
    EXPECT_FALSE(Ended(member, 200));  // a member lives while the creator does
    creator.Kill();
    creator.Wait();
    EXPECT_TRUE(Ended(member, 5000));
    if (!Ended(member, 0)) kill(member, SIGKILL);
}

// Covers a negative status, a Core code, an errno value and an unknown number, which falls back to
// its own digits.
TEST(ErrorString, KnownStatusesErrnoAndOthers) {
    EXPECT_STREQ(ErrorString(-3), "memory exhausted");
    EXPECT_STREQ(ErrorString(8004), "an instance is already running");
    EXPECT_STREQ(ErrorString(2), "No such file or directory");
    EXPECT_STREQ(ErrorString(-99999), "error -99999");
}

}  // namespace
