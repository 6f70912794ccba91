// Starting programs and their handles, the exit request, the job's member
// list and the kernel library's release, with real child programs.
#include "platform/host/hostproc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/host/environ.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/kernel/test_process.h"

namespace {

const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/kernel_test_child";

// argv[0] is the program's own path and `args` follow it, so the child finds its mode word
// ("stoppable", "return", "job") in argv[1].
HostSpawnSpec ChildSpec(std::vector<std::string> args) {
    HostSpawnSpec spec;
    spec.program = kChild;
    spec.argv = {kChild};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = HostEnvCopy();
    spec.in = HostStdIn::kNull;
    return spec;
}

// True once `pred` holds, within `ms`.
template <typename Pred>
bool Eventually(Pred pred, int ms = 10000) {
    // The steady clock keeps the deadline in place when the host's wall clock is set while a test
    // waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // `pred` is asked before the clock, so it runs at least once even with `ms` 0, and once more
    // after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(HostSpawn, CommandLinesSplitAtBlanksWithQuotesGrouping) {
    // Blanks and tabs in a row separate without making empty arguments, while an explicit "" does
    // make one. Quotes inside a word only group: a"b c"d is the single argument ab cd.
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"core /R 1  /T TCPIP\t/SERVICE", {"core", "/R", "1", "/T", "TCPIP", "/SERVICE"}},
        {"\"/a b/volprep\" \"/data/Pods/\" 1024 System", {"/a b/volprep", "/data/Pods/", "1024", "System"}},
        {"x \"\" y", {"x", "", "y"}},
        {"a\"b c\"d", {"ab cd"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostSplitCommandLine(c.line), c.args) << (c.line ? c.line : "(null)");
}

TEST(HostSpawn, SearchPathFindsTheFirstRegularFileAndFailuresAreClassified) {
    TestTempDir dir;
    const std::string a = dir.path() + "/a", b = dir.path() + "/b";
    std::filesystem::create_directories(a + "/prog");  // a folder of that name is no program
    std::filesystem::create_directories(b);
    // Plain text with the execute bits set serves twice: the search accepts it as a regular file,
    // and starting it gets past the permission check to fail on its format.
    std::ofstream(b + "/prog") << "not a program\n";
    chmod((b + "/prog").c_str(), 0755);
    EXPECT_EQ(HostSearchPath(a + ":" + b, "prog"), b + "/prog");
    EXPECT_EQ(HostSearchPath(a, "prog"), "");
    // A name that is already a path comes back as it stands.
    EXPECT_EQ(HostSearchPath(a + ":" + b, b + "/prog"), b + "/prog");
    EXPECT_EQ(HostSearchPath("", ""), "");

    // The second program uses the file prog as if it were a folder; the last is the folder a/prog,
    // which exists but cannot be executed and so counts as an access failure.
    const struct {
        std::string program;
        HostSpawnFailure failure;
    } cases[] = {
        {dir.path() + "/none", HostSpawnFailure::kNotFound},
        {b + "/prog/x", HostSpawnFailure::kNotDirectory},
        {b + "/prog", HostSpawnFailure::kBadFormat},
        {a + "/prog", HostSpawnFailure::kAccess},
    };
    for (const auto& c : cases) {
        // A new handle for each case, so valid() cannot be left over from an earlier one.
        HostProcess p;
        HostSpawnSpec spec = ChildSpec({});
        spec.program = c.program;
        const int32_t rc = HostProcess::Start(spec, &p);
        EXPECT_NE(rc, 0) << c.program;
        EXPECT_EQ(HostSpawnFailureOf(rc), c.failure) << c.program << ": " << rc;
        EXPECT_FALSE(p.valid());
    }
}

std::string ReadAll(const std::string& path) {
    // A file that does not exist yet reads as "", which lets StartStoppable poll for the notes
    // before the child has made them.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A KernelMain program that catches the stop signals, started and ready.
HostProcess StartStoppable(const std::string& notes) {
    HostProcess p;
    // EXPECT, since a gtest ASSERT returns without a value and cannot stand in a function that
    // returns a handle.
    EXPECT_EQ(HostProcess::Start(ChildSpec({"stoppable", notes}), &p), 0);
    // Without this wait the exit request could reach the child before it catches the stop signals.
    EXPECT_TRUE(Eventually([&] { return ReadAll(notes).find("ready") != std::string::npos; }));
    return p;
}

// Several threads wait on one handle; a KernelMain program asked to exit
// with 20003 or 20004 runs its exit procedures and every waiter reads that
// code; a handle never signals a pid it has reaped.
TEST(HostProcess, TheExitRequestRunsTheExitProceduresAndEveryWaiterGetsTheCode) {
    for (const int32_t want : {20003, 20004}) {
        TestTempDir dir;
        const std::string notes = dir.path() + "/notes";
        const HostProcess p = StartStoppable(notes);
        EXPECT_FALSE(p.Wait(50));
        EXPECT_TRUE(p.Running());
        // One slot for each waiter. The vector is not resized afterwards, so the references the
        // threads hold stay valid, and the initial 0 differs from both wanted codes.
        std::vector<int32_t> codes(3, 0);
        std::vector<std::thread> waiters;
        for (int32_t& code : codes)
            waiters.emplace_back([&p, &code] { EXPECT_TRUE(p.Wait(-1, &code)); });
        // Nothing makes sure that the waiters are inside Wait by now; the code must reach them in
        // either order.
        ASSERT_EQ(p.RequestExit(want), 0);
        for (std::thread& t : waiters)
            t.join();
        for (const int32_t code : codes)
            EXPECT_EQ(code, want);
        // The exact text shows that the procedure ran once, not merely that it ran.
        EXPECT_EQ(ReadAll(notes), "ready\nexit procedure ran\n");
        EXPECT_EQ(p.RequestExit(20003), kKernNotFound);
        EXPECT_EQ(p.Terminate(), kKernNotFound);
    }
    HostProcess q;
    // A host exit status keeps only the low 8 bits, here 0x78, so reading back all of 0x12345678
    // shows that the code travels another way.
    ASSERT_EQ(HostProcess::Start(ChildSpec({"return", "0x12345678"}), &q), 0);
    int32_t code = 0;
    ASSERT_TRUE(q.Wait(10000, &code));
    EXPECT_EQ(code, 0x12345678);
    // q has ended as well, yet the answer is not kKernNotFound: the code is checked before the
    // process.
    EXPECT_EQ(q.RequestExit(12345), kKernBadArg);  // a code without a signal
}

TEST(Job, TheProcessListNamesEveryLiveMemberAndNoneThatEnded) {
    TempRuntimeDir rt;
    bool created = false;
    ASSERT_EQ(JobCreateOrOpen(kZorloJobName, &created), 0);
    ASSERT_TRUE(created);
    // The creator gets its member file only through this call; without it `self` would be missing
    // from the lists below.
    ASSERT_EQ(JobAssignSelf(), 0);
    HostProcess a, b;
    ASSERT_EQ(HostProcess::Start(ChildSpec({"job"}), &a), 0);
    ASSERT_EQ(HostProcess::Start(ChildSpec({"job"}), &b), 0);
    // Both sides are sorted because the folder is read in no particular order. A listing that
    // fails counts as no match.
    const auto listed = [](std::vector<uint32_t> want) {
        std::vector<uint32_t> pids;
        if (JobListMembers(&pids) != 0) return false;
        std::sort(pids.begin(), pids.end());
        std::sort(want.begin(), want.end());
        return pids == want;
    };
    const uint32_t self = GetProcPid();
    // Polled, because a child joins the list by itself some time after Start has returned.
    EXPECT_TRUE(Eventually([&] { return listed({self, a.pid(), b.pid()}); }));
    ASSERT_EQ(a.Terminate(), 0);
    ASSERT_TRUE(a.Wait(10000));
    // No polling here: the host drops the lock on a's member file when a ends, so the list must be
    // right once Wait has returned.
    EXPECT_TRUE(listed({self, b.pid()}));

    // The members but the caller end at once.
    EXPECT_EQ(JobTerminateMembers(self), 2);
    int32_t code = 0;
    ASSERT_TRUE(b.Wait(10000, &code));
    // A killed program gets no chance to report a code of its own, so the handle gives the
    // abnormal one.
    EXPECT_EQ(code, kAbnormalExitCode);
    EXPECT_TRUE(listed({self}));
    JobClose();
    std::vector<uint32_t> pids;
    EXPECT_EQ(JobListMembers(&pids), kKernBadId);
}

TEST(KernelLibrary, ReleasedExactlyWhenNoKernelMainProgramOfTheNodeRuns) {
    TempRuntimeDir rt;
    EXPECT_TRUE(KernelLibraryReleased());
    TestTempDir dir;
    const HostProcess p = StartStoppable(dir.path() + "/notes");
    EXPECT_FALSE(KernelLibraryReleased());
    HostProcess plain;  // a program without KernelMain holds nothing
    // It runs to its end while p is still alive, so the release must depend on p alone.
    ASSERT_EQ(HostProcess::Start(ChildSpec({"return", "0"}), &plain), 0);
    ASSERT_TRUE(plain.Wait(10000));
    EXPECT_FALSE(KernelLibraryReleased());
    ASSERT_EQ(p.RequestExit(20003), 0);
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_TRUE(KernelLibraryReleased());
}

}  // namespace
