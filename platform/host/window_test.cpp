// Windows and their messages, modal waits, Yes/No boxes, %VAR% expansion and
// the host's adapters.
#include "platform/host/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/host/adapters.h"
#include "platform/host/dialog.h"
#include "platform/host/hostpath.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_process.h"

namespace {

constexpr char kClass[] = "TestWndClass";

// What RecordProc was given, in order. The tests share it, so one that looks at it clears it
// first.
std::vector<uint32_t> gSeen;
uint32_t gStartedId = 0;

// Registers during kWmCreate, so gStartedId is valid as soon as HostCreateWindow returns.
intptr_t RecordProc(HostWindow* w, const HostMsg& msg) {
    if (msg.message == kWmCreate) gStartedId = HostRegisterWindowMessage(w, kServicesStartedMessage);
    gSeen.push_back(msg.message);
    return 0;
}

TEST(Window, PresenceLastsFromCreationToDestruction) {
    TempRuntimeDir rt;
    // The probe takes the free lock for a moment and must give it back, or the creation below
    // would fail.
    EXPECT_FALSE(HostFindWindow(kClass));
    HostWindow* w = nullptr;
    ASSERT_EQ(HostCreateWindow(kClass, RecordProc, nullptr, &w), 0);
    EXPECT_TRUE(HostFindWindow(kClass));
    std::thread other([] {
        HostWindow* second = nullptr;
        // The refusal comes from the file lock, which conflicts although both opens are in one
        // process. The procedure is not called for the refused window.
        EXPECT_EQ(HostCreateWindow(kClass, RecordProc, nullptr, &second), kKernExists);
    });
    other.join();
    HostDestroyWindow(w);
    EXPECT_FALSE(HostFindWindow(kClass));
    // The record outlives the window, so using the old pointer is allowed and gives an error code.
    EXPECT_EQ(HostPostMessage(w, kWmUser, 0, 0), kKernBadId);
}

// The registered message sent by another program arrives among the posted
// ones; the window's loop ends with kWmQuit.
TEST(Window, RegisteredMessagesArriveFromOtherProgramsAndPostsInOrder) {
    TempRuntimeDir rt;
    gSeen.clear();
    HostWindow* w = nullptr;
    ASSERT_EQ(HostCreateWindow(kClass, RecordProc, nullptr, &w), 0);
    ASSERT_GE(gStartedId, 0xC000u);
    // Without a window the call only looks up the id and opens no listener.
    EXPECT_EQ(HostRegisterWindowMessage(nullptr, kServicesStartedMessage), gStartedId);
    // Posted before the broadcast, so it is first in the queue for certain; the broadcast has to
    // pass through the socket and the feeder thread.
    ASSERT_EQ(HostPostMessage(w, kWmUser + 1, 0, 0), 0);
    ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), 0);
    HostMsg msg;
    ASSERT_TRUE(HostGetMessage(w, &msg));
    EXPECT_EQ(msg.message, kWmUser + 1);
    // Blocks until the feeder has posted the datagram.
    ASSERT_TRUE(HostGetMessage(w, &msg));
    EXPECT_EQ(msg.message, gStartedId);
    HostPostQuitMessage(w);
    EXPECT_FALSE(HostGetMessage(w, &msg));
    HostDestroyWindow(w);
}

// A thread that learns a sender is done sees what the sender broadcast
// first once it flushed the window: the message is dispatched by then,
// though the window's thread had not yet taken it from its socket. A flush
// on the window's own thread or of a destroyed window is refused.
TEST(Window, AFlushReturnsOnceWhatArrivedIsDispatched) {
    TempRuntimeDir rt;
    std::atomic<HostWindow*> window{nullptr};
    std::atomic<bool> starting{false};
    // The procedure must convert to a plain function pointer, so its lambda captures nothing and
    // reaches only static variables.
    static std::atomic<int>* notices = new std::atomic<int>{0};
    static std::atomic<uint32_t> id{0};
    const HostWndProc proc = [](HostWindow* w, const HostMsg& msg) -> intptr_t {
        if (msg.message == kWmCreate) id.store(HostRegisterWindowMessage(w, kServicesStartedMessage));
        // `id` is 0 until the registration, and kWmNull is 0 as well, so the first test keeps a
        // kWmNull from being counted.
        if (msg.message != 0 && msg.message == id.load()) notices->fetch_add(1);
        return 0;
    };
    std::thread owner([&] {
        HostWindow* w = nullptr;
        ASSERT_EQ(HostCreateWindow(kClass, proc, nullptr, &w), 0);
        // Refused at once: the owner would be waiting for a mark that only it can dispatch.
        EXPECT_EQ(HostWindowFlush(w, 1000), kKernBadArg);
        // Stored before `starting`, so the main thread finds the pointer set once it sees the
        // flag.
        window.store(w);
        starting.store(true);
        HostMsg msg;
        // This loop also carries the flush marks; without the dispatch each flush below would time
        // out.
        while (HostGetMessage(w, &msg))
            HostDispatchMessage(w, msg);
        HostDestroyWindow(w);
    });
    while (!starting.load())
        std::this_thread::yield();
    HostWindow* w = window.load();
    // The datagram may be taken by the feeder or by the flush, and repeating gives both a chance.
    // The exact count, 3 after round 3, shows that none is lost and none is delivered twice.
    for (int round = 1; round <= 50; ++round) {
        ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), 0);
        ASSERT_EQ(HostWindowFlush(w, 10000), kKernOk);
        ASSERT_EQ(notices->load(), round);
    }
    HostPostQuitMessage(w);
    owner.join();
    // After the join the owner has destroyed the window, so the answer comes without waiting.
    EXPECT_EQ(HostWindowFlush(w, 1000), kKernBadId);
}

// A wait on the window's thread keeps serving the window; a quit that comes
// meanwhile ends the window's loop only after the wait.
TEST(Window, AModalWaitServesTheWindowUntilItIsDone) {
    TempRuntimeDir rt;
    gSeen.clear();
    HostWindow* w = nullptr;
    ASSERT_EQ(HostCreateWindow(kClass, RecordProc, nullptr, &w), 0);
    std::atomic<bool> done{false};
    std::thread other([w, &done] {
        HostPostMessage(w, kWmUser + 7, 0, 0);
        HostPostQuitMessage(w);
        // `done` is asked before each message is taken, so turning it true too early would end the
        // wait with the posted messages still queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The condition must hold before the wake, or the waiter would look, find it false and go
        // back to waiting.
        done.store(true);
        HostModalWake();
    });
    HostModalWait([&done] { return done.load(); });
    other.join();
    EXPECT_NE(std::find(gSeen.begin(), gSeen.end(), kWmUser + 7), gSeen.end());
    HostMsg msg;
    // The wait already removed the kWmQuit from the queue; the false comes from the remembered
    // quit.
    EXPECT_FALSE(HostGetMessage(w, &msg));
    HostDestroyWindow(w);

    // A thread without a window sleeps until woken.
    std::atomic<bool> later{false};
    std::thread waker([&later] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later.store(true);
        HostModalWake();
    });
    // HostDestroyWindow cleared this thread's window, so the same thread now takes the sleeping
    // branch of HostModalWait.
    HostModalWait([&later] { return later.load(); });
    waker.join();
}

TEST(Dialog, YesNoBoxesTakeScriptedAnswersElseNoAndShowTheirFlags) {
    std::vector<std::string> lines;
    // The log callback captures nothing, so it reaches the local vector through a static pointer;
    // the log is unset below before the vector goes.
    static std::vector<std::string>* sink = &lines;
    HostDialogSetLog([](const char* line) { sink->push_back(line); });
    // The first two questions use up "yes" and "no", with the notice between them taking none. The
    // "ok" meets a Yes/No box, which has no such button, so that box gives No.
    ScopedEnv script("ZORLO_DIALOG_ANSWERS", "yes,no,ok");
    HostDialogRestartAnswers();
    testing::internal::CaptureStderr();
    // In Windows values 0x10000, 0x20 and 0x4, which make the 0x00010024 expected in the log.
    const uint32_t question = kMbSetForeground | kMbIconQuestion | kMbYesNo;
    EXPECT_EQ(HostDialog("Confirm Shutdown", "Really?", question), kIdYes);
    HostDialogNotice("Timed", "Shown only", kMbIconInfo);  // takes no answer
    EXPECT_EQ(HostDialog("Confirm Shutdown", "Really?", question), kIdNo);
    EXPECT_EQ(HostDialog("Q", "An answer the box has not", question), kIdNo);
    EXPECT_EQ(HostDialog("Q", "No script left", question), kIdNo);
    // With the script used up, the default is the refusing button of the box: Cancel here, No
    // above.
    EXPECT_EQ(HostDialog("Q", "OK or Cancel", kMbOkCancel), kIdCancel);
    testing::internal::GetCapturedStderr();
    HostDialogSetLog(nullptr);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "*** Confirm Shutdown: Really? (flags 0x00010024)");
    EXPECT_EQ(lines[1], "*** answer: Yes");
    EXPECT_EQ(lines[2], "*** Timed: Shown only (flags 0x00000040)");
}

TEST(HostPath, VariablesExpandAsWindowsDoesWithinTheLimit) {
    // Tells an unknown name (nullopt, the text stays as written) from one set to an empty string
    // (the reference vanishes).
    const HostVariableLookup lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "ZD") return std::string("/data");
        if (name == "EMPTY") return std::string();
        return std::nullopt;
    };
    const struct {
        const char* text;
        // Counts the characters of the result without a terminator: "/data/data" has 10, so 10
        // fits, while 9 cuts it to "/data/dat" and reports false.
        size_t limit;
        bool fits;
        const char* out;
    } cases[] = {
        {"%ZD%/Pods/System", 256, true, "/data/Pods/System"},
        {"%NOPE%/x", 256, true, "%NOPE%/x"},
        {"x%EMPTY%y", 256, true, "xy"},
        {"a%%b", 256, true, "a%%b"},
        {"50%", 256, true, "50%"},
        {"%ZD%%ZD%", 9, false, "/data/dat"},
        {"%ZD%%ZD%", 10, true, "/data/data"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(HostExpandVariables(c.text, lookup, c.limit, &out), c.fits) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // Backslashes turn into slashes and the drive letter stays.
    EXPECT_EQ(HostPathFromConfig("C:\\Z\\bin"), "C:/Z/bin");
}

TEST(Adapters, TheListHoldsLoopbackWithItsMask) {
    std::vector<HostIPv4Interface> list;
    ASSERT_EQ(HostListIPv4Interfaces(&list), 0);
    bool loopback = false;
    for (const HostIPv4Interface& i : list) {
        // Stays false when the address is missing and also when its mask is not the /8 one, so one
        // check covers both.
        if (i.address == "127.0.0.1") loopback = i.mask == "255.0.0.0";
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
