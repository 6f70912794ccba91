// Numbered messages: formatting from typed arguments, the notice list with
// its error event and box, and the retry/cancel box of slow starts.
#include "core/messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/msgtable.h"
#include "platform/host/dialog.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

TEST(Messages, TableHoldsEveryIdAndFormatsFromTypedArguments) {
    EXPECT_STREQ(CoreMsgText(128), "\nAn instance of Zorlo is already running.");
    EXPECT_STREQ(CoreMsgText(241), "%s ");
    // Ids without a message give an empty string and not null, so the result can be passed on as a
    // format.
    EXPECT_STREQ(CoreMsgText(99), "");
    EXPECT_STREQ(CoreMsgText(242), "");
    for (int32_t id = kCoreMsgFirst; id <= kCoreMsgLast; ++id)
        EXPECT_NE(CoreMsgText(id)[0], '\0') << id;

    struct Case {
        const char* fmt;
        std::vector<CoreMsgArg> args;
        const char* expected;
    };
    // The first row narrows 70000 to 16 bits, and the second pads three characters to eleven with
    // spaces on the right. In the last row 65 fills %c as 'A', while %q is copied as it stands.
    const Case cases[] = {
        {"\n\tRealm number = %hd", {70000}, "\n\tRealm number = 4464"},
        {"%-11s|", {"/ws"}, "/ws        |"},
        {"0x%X %x", {-1, 255}, "0xFFFFFFFF ff"},
        {"%d%%", {5}, "5%"},
        // A text from outside is an argument, never a format.
        {"\n\"%s\" is in use.", {"%s%n%x"}, "\n\"%s%n%x\" is in use."},
        {"%s and %d", {7, "word"}, "7 and word"},  // mismatched kinds stay harmless
        {"%s: %s", {"only one"}, "only one: %s"},  // a missing argument: as it stands
        {"%c|%q", {65}, "A|%q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreMsgFormat(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(Messages, NoticeListIdsRaiseTheEventAndTheBox) {
    TestTempDir dir;
    const std::string events = dir.path() + "/events";
    ScopedEnv eventLog("ZORLO_EVENT_LOG", events);
    ScopedEnv answers("ZORLO_DIALOG_ANSWERS", nullptr);
    HostDialogRestartAnswers();
    for (int32_t id : {100, 129, 142, 156, 163, 220, 227})
        EXPECT_TRUE(CoreIsNoticeMsg(id)) << id;
    // 157 and 162 lie in the gap between the listed 156 and 163, so a plain range check would fail
    // here.
    for (int32_t id : {101, 128, 141, 157, 162, 218, 241})
        EXPECT_FALSE(CoreIsNoticeMsg(id)) << id;

    // Both streams are captured because the console text arrives on stdout and the box on stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 220 is on the notice list and 218 is not: both must reach the console, but only the first
    // may show a box.
    CoreMsgInt(220, 0);
    CoreMsg(218);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "\nThe realm number specified \"0\" is invalid. Please check your\nconfiguration."
              "\nZorlo has successfully completed initialization.");
    EXPECT_NE(err.find("*** Zorlo Core: Services Error: \nThe realm number specified \"0\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("configuration.\nPress the 'Ok' button to terminate Zorlo."),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("successfully completed"), std::string::npos) << err;

    std::ifstream in(events);
    std::stringstream lines;
    lines << in.rdbuf();
    // The event takes one line: each newline of the message appears as a space, which explains the
    // two spaces after "220:". The box's closing line is absent.
    EXPECT_EQ(lines.str(),
              "Zorlo Core: 220:  The realm number specified \"0\" is invalid. Please check your "
              "configuration.\n");
}

TEST(Messages, RetryClearsTheNotRespondingMark) {
    TempRuntimeDir runtime;
    // The shared area has to exist before the not-responding mark can be set or read.
    ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);
    ScopedEnv answers("ZORLO_DIALOG_ANSWERS", nullptr);  // no answer counts as Retry
    HostDialogRestartAnswers();
    ASSERT_EQ(CoreSetSysNotResponding(1), kCoreOk);
    testing::internal::CaptureStderr();
    ASSERT_EQ(CoreMsgRetryCancelStart(CoreMsgText(237), CoreMsgText(234)), 0);
    // Starts at 1 so that the loop runs. The box is answered on another process, so the mark is
    // polled every 10 ms, for at least 5 seconds (500 rounds) before giving up.
    uint8_t mark = 1;
    for (int i = 0; i < 500 && mark != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CoreGetSysNotResponding(&mark);
    }
    // Once the mark is seen cleared the box has already been answered, so its text is in the
    // captured output by now.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mark, 0);
    EXPECT_NE(err.find("*** Zorlo Server Response Timeout: The Zorlo File Service is"),
              std::string::npos)
        << err;
    CoreGlobalDataDetach();
}

TEST(MessagesDeathTest, CancelWhileStillNotRespondingEndsCore) {
    // In this style the child runs the test binary afresh instead of continuing from a bare fork,
    // which matters when threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit status keeps only its low 8 bits, so 20003 (0x4E23) is seen as 0x23, or 35. The
    // other ends are distinct: 1 when the shared area can't be made, 2 when Cancel has not ended
    // Core within ten seconds.
    EXPECT_EXIT(
        {
            TempRuntimeDir runtime;
            if (CoreCreateShm(nullptr) != kCoreOk) std::_Exit(1);
            setenv("ZORLO_DIALOG_ANSWERS", "cancel", 1);
            CoreSetSysNotResponding(1);
            CoreMsgRetryCancelStart(CoreMsgText(237), CoreMsgText(236));
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(2);
        },
        testing::ExitedWithCode(20003 & 0xFF), "");
}

}  // namespace
