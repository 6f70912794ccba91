// The FS consoles' sessions inside this test program, on a real Conduit:
// the login console and three consoles registered as Vd registers them,
// their receive driven by the test, console programs played by the test's
// own sessions. Output, input, yes/no questions, notices and the ends of
// connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/consolesettings.h"
#include "platform/net/ca/fcmsg.h"
#include "tests/conduitnode.h"
#include "tests/fsconsolesession.h"

namespace {

// The suite sets this as the level-2 password and LogIn presents the same constant, so both sides
// change together.
constexpr char kForm[] = "ab0123456789abcdefghijklmn";

using Program = ConsoleProgram;

// The tests share one Conduit and one set of registered consoles, so a login or an unread message
// left by one test is met by the next. Each test therefore logs operator console 0 out again and
// receives the notices its extra connections caused. The test thread plays both ends: it sends as
// the program, then calls the receive itself, since no service loop runs here.
class FsConsoleSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        node = new ConduitNode();
        ASSERT_TRUE(node->ready());
        ASSERT_TRUE(node->Start()) << node->Output();
        // Each triple is level, index within the level, and the task that a program opens to reach
        // that console. Operator console 0 is thus task 1, which is why the tests open Program
        // other(1) to reach it.
        for (const auto& c : {std::array{1, 0, 0}, {2, 0, 1}, {2, 1, 2}, {3, 0, 11}})
            ConsoleRegisterForTest(c[0], c[1], c[2]);
        ConsoleSetPassword(2, kForm);
        ConsoleInstallAdminOps();
    }
    static void TearDownTestSuite() {
        // The administration library is detached from the consoles before the node they talk
        // through is deleted.
        AdminSetConsoleOps(nullptr);
        delete node;
        node = nullptr;
    }

    static FsConsoleContext* Login() { return ConsoleByLevel(1, 0); }
    static FsConsoleContext* Op(int i) { return ConsoleByLevel(2, i); }

    static int32_t Receive(FsConsoleContext* console) { return ConsoleReceiveOnce(console); }
    static int32_t ReceiveMessage(FsConsoleContext* console) {
        return ConsoleReceiveMessage(console);
    }
    // The first operator console (the tests leave it free), logged in and
    // taken up.
    std::unique_ptr<Program> LogIn() { return ConsoleLogInForTest(2, 0, kForm); }
    void LogOut(Program* program, FsConsoleContext* console) {
        // The instance counts from one while the helper takes an index from zero, so instance 1
        // gives the 0 that LogIn used.
        ConsoleLogOutForTest(program, console, console->instance - 1);
    }

    static ConduitNode* node;
};
ConduitNode* FsConsoleSessionTest::node = nullptr;

TEST_F(FsConsoleSessionTest, OutputReachesTheConsolesConnectionInWholeMessages) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    program->Command(41);
    ASSERT_EQ(ReceiveMessage(op), 0);
    // The administration library's print reaches this console's program.
    EXPECT_EQ(AdminPrintf(op, "slot %s%d", "A", 1), 0);
    // Printing only fills the session's buffer; the flush is what sends it. With the buffer empty
    // again, the second flush below reports kConsoleNothingSent instead of sending an empty
    // message.
    EXPECT_EQ(ConsoleFlush(&op->session), 0);
    std::string text;
    EXPECT_EQ(program->Next(&text), kConsoleText);
    EXPECT_EQ(text, "slot A1");
    EXPECT_EQ(ConsoleFlush(&op->session), kConsoleNothingSent);

    struct Case {
        size_t first, second;
        std::vector<size_t> messages;
    };
    // One message carries at most 1023 characters. For 1000 and then 24, the sum of 1024 no longer
    // fits, so the second print first sends the 1000 and the final flush sends the 24.
    const Case cases[] = {
        {1000, 23, {1023}},      // exactly full: one message
        {1000, 24, {1000, 24}},  // would reach the end: flushed first
        {1023, 0, {1023}},
        {2000, 0, {1023}},  // a longer text is cut to one message
    };
    for (const Case& c : cases) {
        ConsolePrintf(&op->session, "%s", std::string(c.first, 'a').c_str());
        if (c.second != 0) ConsolePrintf(&op->session, "%s", std::string(c.second, 'b').c_str());
        ConsoleFlush(&op->session);
        for (size_t expected : c.messages) {
            ASSERT_EQ(program->Next(&text), kConsoleText) << c.first << "+" << c.second;
            EXPECT_EQ(text.size(), expected) << c.first << "+" << c.second;
        }
    }
    ConsoleEndCommand(op);
    EXPECT_EQ(program->Next(), kConsoleEndCommand);

    // A command with output suppressed prints nothing and still ends.
    program->Command(41, {}, kCaCtrlSuppressOutput);
    ASSERT_EQ(ReceiveMessage(op), 0);
    EXPECT_EQ(op->session.agent.outputSuppressed, 1);
    ConsolePrintLine(&op->session, "not shown");
    ConsoleEndCommand(op);
    EXPECT_EQ(program->Next(&text), kConsoleEndCommand) << text;
    // The end of the command must be the last message, so a short wait has to come back empty.
    EXPECT_EQ(program->Next(nullptr, 300), -1);
    LogOut(program.get(), op);
}

TEST_F(FsConsoleSessionTest, YesNoQuestions) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    struct Case {
        std::vector<std::string> answers;
        bool result;
    };
    // Upper and lower case both count. An empty or unknown answer repeats the question, and the
    // third such answer settles it as no; in the last case the third answer is YES and still
    // counts.
    const Case cases[] = {
        {{"y"}, true},         {{"Yes"}, true},          {{"n"}, false},
        {{"", "", ""}, false}, {{"x", "x", "x"}, false}, {{"", "maybe", "YES"}, true},
    };
    for (const Case& c : cases) {
        program->Command(41);
        ASSERT_EQ(ReceiveMessage(op), 0);
        // The question blocks until it is answered and does its own receiving, so it runs on a
        // second thread while this one plays the program.
        std::future<bool> asked =
            std::async(std::launch::async, [&] { return ConsoleAskYesNo(&op->session, "Sure?"); });
        for (const std::string& a : c.answers) {
            std::string text;
            ASSERT_EQ(program->Next(&text), kConsoleText);
            EXPECT_EQ(text, "Sure?\r\n");
            ASSERT_EQ(program->Next(), kConsoleInputRequest);
            // An empty answer goes out as a command with no parameters, not as one holding an
            // empty string.
            program->Command(0, a.empty() ? std::vector<std::string>{} : std::vector{a});
        }
        // Waiting for the result first keeps two threads from using the session at once when the
        // command is ended.
        EXPECT_EQ(asked.get(), c.result) << c.answers.size() << " " << c.answers.back();
        ConsoleEndCommand(op);
        EXPECT_EQ(program->Next(), kConsoleEndCommand);
    }
    LogOut(program.get(), op);
}

TEST_F(FsConsoleSessionTest, NumbersAskedFor) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    program->Command(41);
    ASSERT_EQ(ReceiveMessage(op), 0);
    struct Case {
        bool hex;
        std::vector<std::string> answer;
        int32_t result;
        uint32_t value;
    };
    const Case cases[] = {
        {true, {"1F"}, 0, 0x1F}, {true, {"0x2a"}, 0, 0},  // the digits stop at the 'x'
        {true, {}, -1, 7},       {false, {"42"}, 0, 42}, {false, {}, 1, 7},
    };
    for (const Case& c : cases) {
        std::future<std::pair<int32_t, uint32_t>> asked = std::async(std::launch::async, [&] {
            // Both values start at 7, so a result of 7 shows that an empty answer left the
            // caller's variable untouched. The return code for that differs: -1 for hex, 1 for
            // decimal.
            uint32_t hex = 7;
            int32_t decimal = 7;
            const int32_t rc = c.hex ? ConsolePromptHex(&op->session, "Value: ", &hex)
                                     : ConsolePromptDecimal(&op->session, "Value: ", &decimal);
            return std::pair{rc, c.hex ? hex : uint32_t(decimal)};
        });
        // No text message comes first here, unlike the yes/no question, whose text is sent before
        // its input request.
        ASSERT_EQ(program->Next(), kConsoleInputRequest);
        program->Command(0, c.answer);
        const auto [rc, value] = asked.get();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(value, c.value);
    }
    ConsoleEndCommand(op);
    EXPECT_EQ(program->Next(), kConsoleEndCommand);
    LogOut(program.get(), op);
}

TEST_F(FsConsoleSessionTest, OnlyTheBoundConnectionAnswersAnInputRequest) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    Program other(1);  // the same console's task, not logged in
    program->Command(41);
    ASSERT_EQ(ReceiveMessage(op), 0);
    std::future<std::string> answer = std::async(std::launch::async, [&] {
        CMCmd got;
        // A dash marks a failed request, so it can't be confused with an answer that has no
        // parameter.
        if (ConsoleRequestInput(&op->session, 1, "Name: ", &got) != 0) return std::string("-");
        CMCursor c;
        const char* p = CMCmdFirstParmGet(&got, &c);
        return std::string(p != nullptr ? p : "");
    });
    ASSERT_EQ(program->Next(), kConsoleInputRequest);
    // Both messages and the release reach the same console while it waits for input; had the wait
    // accepted them, the result would be "intruder" or an ended session.
    other.Command(0, {"intruder"});
    other.Send(kConsolePromptRequest);
    CAReleaseAccess(&other.s, other.conn);  // another connection's end changes nothing
    program->Command(0, {"owner"});
    EXPECT_EQ(answer.get(), "owner");
    EXPECT_EQ(op->session.agent.sessionEnded, 0);
    EXPECT_NE(ConsoleBoundConnection(op), 0);
    ConsoleEndCommand(op);
    EXPECT_EQ(program->Next(), kConsoleEndCommand);
    LogOut(program.get(), op);
}

TEST_F(FsConsoleSessionTest, NoticesGoToLoggedInConsolesOnly) {
    auto first = LogIn();
    Program notLoggedIn(2);  // operator console 1 has no login
    EXPECT_EQ(ConsoleBroadcast("%s", "disk A1 online"), 0);
    std::string text;
    EXPECT_EQ(first->Next(&text), kConsoleText);
    EXPECT_EQ(text, "disk A1 online");
    EXPECT_EQ(notLoggedIn.Next(&text, 500), -1);
    // A notice of 256 characters is dropped whole, not cut, and the call still returns 0, so only
    // the silence below shows it.
    EXPECT_EQ(ConsoleBroadcast("%s", std::string(256, 'x').c_str()), 0) << "too long: nothing";
    EXPECT_EQ(first->Next(&text, 500), -1);
    // From the administration library the same way.
    EXPECT_EQ(AdminBroadcast(nullptr, "tape done"), 0);
    EXPECT_EQ(first->Next(&text), kConsoleText);
    EXPECT_EQ(text, "tape done");
    LogOut(first.get(), Op(0));
}

TEST_F(FsConsoleSessionTest, OnlyTheEndOfTheBoundConnectionEndsTheLogin) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    {
        Program other(1);
        other.Command(41);
        // A refused command returns its own message code, where an accepted one returns 0.
        EXPECT_EQ(ReceiveMessage(op), kConsoleCommand) << "refused: not logged in";
        std::string text;
        EXPECT_EQ(other.Next(&text), kConsoleText);
        EXPECT_EQ(text, "This console session is not logged in.\r\n");
        EXPECT_EQ(other.Next(), kConsoleEndCommand);
    }  // its end reaches the console as a notice
    EXPECT_EQ(Receive(op), kCaReleaseNoticeCode);
    EXPECT_TRUE(ConsoleInUse(2, 0));
    // A second 1016 changes nothing.
    const int32_t bound = ConsoleBoundConnection(op);
    Program late(1);
    late.Send(kConsoleLoginRelease);
    EXPECT_EQ(Receive(op), kConsoleLoginRelease);
    EXPECT_EQ(ConsoleBoundConnection(op), bound);
    // The bound connection's end logs the console out, once.
    CAReleaseAccess(&program->s, program->conn);
    // The same kind of release is reported as kConsoleSessionGone when it concerns the bound
    // connection, and as a plain release notice otherwise.
    EXPECT_EQ(Receive(op), kConsoleSessionGone);
    ConsoleLogout(op);
    EXPECT_FALSE(ConsoleInUse(2, 0));
    ConsoleLogout(op);
    EXPECT_FALSE(ConsoleInUse(2, 0));
    // The late connection's notice is received here so that it does not wait in the console's
    // queue for the next test.
    CAReleaseAccess(&late.s, late.conn);
    EXPECT_EQ(Receive(op), kCaReleaseNoticeCode);
}

// A program that goes away in the middle of a long answer: the sends would
// go nowhere, so the console's next full buffer fails and the answer stops;
// the end of the connection, and what came before it, are still received.
TEST_F(FsConsoleSessionTest, AnAnswerStopsAtTheNextSendAfterItsConnectionEnded) {
    auto program = LogIn();
    FsConsoleContext* op = Op(0);
    program->Command(41);
    ASSERT_EQ(ReceiveMessage(op), 0);
    const std::string line(1000, 'a');
    EXPECT_EQ(ConsolePrintf(&op->session, "%s", line.c_str()), 0);
    // The buffer already holds 1000 characters, so another 1000 forces the first out and stays
    // buffered itself.
    EXPECT_EQ(ConsolePrintf(&op->session, "%s", line.c_str()), 0);  // sent the first
    Program other(1);
    // Sent before the program goes away, so this command is waiting at the console when the answer
    // breaks off.
    other.Command(41);
    CAReleaseAccess(&program->s, program->conn);
    // The release takes time to arrive, so prints may still succeed at first. Each one is long
    // enough to force a send, which is where the ended connection is noticed.
    ASSERT_TRUE(WaitUntil(
        [&] { return ConsolePrintf(&op->session, "%s", line.c_str()) == kConsoleSessionGone; },
        5000));
    std::vector<int32_t> received = {ReceiveMessage(op), Receive(op)};
    // The two messages come from different connections and may arrive in either order; sorting
    // makes the comparison independent of it.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<int32_t>{kConsoleSessionGone, kConsoleCommand}));
    std::string text;
    EXPECT_EQ(other.Next(&text), kConsoleText);
    EXPECT_EQ(text, "This console session is not logged in.\r\n");
    ConsoleLogout(op);
    EXPECT_FALSE(ConsoleInUse(2, 0));
    CAReleaseAccess(&other.s, other.conn);
    EXPECT_EQ(Receive(op), kCaReleaseNoticeCode);
}

}  // namespace
