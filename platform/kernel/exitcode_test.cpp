// The exit channel and the program frame, seen from a parent: child programs
// end in every way a program can, and the parent reads each code back.
#include "platform/kernel/exitcode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/test_process.h"

namespace {

const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/kernel_test_child";

// A child started with an exit channel; `jobFd`, when set, is named as
// ZORLO_JOB_FD and inherited.
class ChannelChild {
  public:
    explicit ChannelChild(const std::vector<std::string>& args, int jobFd = -1) {
        EXPECT_EQ(ExitChannelOpen(ch_), 0);
        setenv(kExitFdVariable, std::to_string(ch_.writeFd).c_str(), 1);
        if (jobFd >= 0) setenv("ZORLO_JOB_FD", std::to_string(jobFd).c_str(), 1);
        std::vector<std::string> full{kChild};
        full.insert(full.end(), args.begin(), args.end());
        child_ = std::make_unique<TestChild>(full);
        unsetenv(kExitFdVariable);
        unsetenv("ZORLO_JOB_FD");
        ExitChannelAfterSpawn(ch_);
    }
    ~ChannelChild() { ExitChannelCode(ch_, 0); }

    TestChild& child() { return *child_; }

    // The full exit code, or a marker when the child did not end in time.
    int64_t Code(int timeoutMs = 10000) {
        const int status = child_->Wait(timeoutMs);
        if (status == -1) return kStillRunning;
        return ExitChannelCode(ch_, status);
    }
    static constexpr int64_t kStillRunning = int64_t{1} << 40;

  private:
    ExitChannel ch_;
    std::unique_ptr<TestChild> child_;
};

TEST(ExitChannel, ParentReadsTheFullCodeOfEveryKindOfEnd) {
    struct Case {
        std::vector<std::string> args;
        int32_t code;
    };
    const Case cases[] = {
        {{"return", "20004"}, 20004},
        {{"return", "0x40010004"}, 0x40010004},
        {{"return", "0"}, 0},
        {{"return", "-5"}, -5},
        {{"exit", "3"}, 3},  // no code written: the POSIX status
        {{"abnormal"}, kAbnormalExitCode},
        {{"signal"}, kAbnormalExitCode},
        {{"mismatch"}, 7},            // a written code that is not the exit status is not believed
        {{"frame", "20003"}, 20003},  // from a light-weight process under KernelMain
        {{"lastproc"}, 0},            // KernelMain ends once every process has ended
    };
    for (const Case& c : cases) {
        ChannelChild child(c.args);
        EXPECT_EQ(child.Code(), c.code) << c.args[0];
    }
}

TEST(ExitChannel, ExitProceduresRunOnceInAscendingOrder) {
    ChannelChild child({"frame", "20004"});
    std::vector<std::string> lines;
    for (std::string line = child.child().ReadLine(); !line.empty();
         line = child.child().ReadLine())
        lines.push_back(line);
    EXPECT_EQ(child.Code(), 20004);
    const std::vector<std::string> expected{"exit order 1 a", "exit order 1 b", "exit order 2",
                                            "exit order 3"};
    EXPECT_EQ(lines, expected);
}

TEST(ExitChannel, ChildWithoutChannelStillEnds) {
    TestChild child({kChild, "return", "20004"});
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20004 & 0xFF);
}

TEST(ExitChannel, UnspawnedChannelClosesCleanly) {
    ExitChannel ch;
    ASSERT_EQ(ExitChannelOpen(ch), 0);
    EXPECT_EQ(ExitChannelEnvEntry(ch), "ZORLO_EXIT_FD=" + std::to_string(ch.writeFd));
    ExitChannelAfterSpawn(ch);
    EXPECT_EQ(ExitChannelCode(ch, 0), 0);
    EXPECT_EQ(ch.readFd, -1);
    EXPECT_EQ(ch.writeFd, -1);
}

// The job's pipe: the test holds the write end, as the job's creator does.
struct JobPipe {
    int fds[2] = {-1, -1};
    JobPipe() {
        EXPECT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    }
    ~JobPipe() {
        CloseWriter();
        if (fds[0] >= 0) close(fds[0]);
    }
    void CloseWriter() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
};

TEST(JobWatch, MemberEndsWhenTheJobsCreatorEnds) {
    JobPipe job;
    ChannelChild child({"job"}, job.fds[0]);
    ASSERT_EQ(child.child().ReadLine(), "ready");
    EXPECT_EQ(child.child().Wait(200), -1);  // alive while the job lives
    job.CloseWriter();
    EXPECT_EQ(child.Code(), kAbnormalExitCode);
}

TEST(JobWatch, MemberThatBrokeAwayGoesOn) {
    JobPipe job;
    ChannelChild child({"breakaway"}, job.fds[0]);
    ASSERT_EQ(child.child().ReadLine(), "ready");
    job.CloseWriter();
    EXPECT_EQ(child.Code(), 5);
}

}  // namespace
