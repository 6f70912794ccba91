/*
 * Checks the broadcast and its listener against real sockets in a temporary runtime folder. One
 * test runs both ends through the public calls: no listener, a second listener, a timeout and a
 * delivery. The other binds a plain socket to read the raw bytes, then leaves its file behind for
 * a listener to replace.
 */
#include "platform/host/windowmsg.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/kernel/kernel.h"
#include "platform/kernel/runtimedir.h"
#include "platform/kernel/test_process.h"

namespace {

TEST(WindowMessage, BroadcastReachesTheListenerAndNeedsNone) {
    TempRuntimeDir dir;
    EXPECT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), kKernOk);  // nobody
    EXPECT_EQ(HostBroadcastWindowMessage("", 0, 0), kKernBadArg);

    WindowMessageListener listener;
    ASSERT_EQ(listener.Open(kServicesStartedMessage), kKernOk);
    WindowMessageListener second;
    EXPECT_EQ(second.Open(kServicesStartedMessage), kKernExists);  // one listener a name
    EXPECT_EQ(listener.Wait(0, nullptr, nullptr), kKernTimeout);
    // Goes to the socket of another name, which nobody has bound, so it counts as sent.
    EXPECT_EQ(HostBroadcastWindowMessage("AnotherMessage", 1, 2), kKernOk);
    // The four differing bytes of lParam would expose a wrong byte order.
    ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 7, 0x01020304), kKernOk);
    uint32_t w = 0, l = 0;
    ASSERT_EQ(listener.Wait(2000, &w, &l), kKernOk);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(l, 0x01020304u);
    listener.Close();
    EXPECT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), kKernOk);
}

// The datagram's bytes as a listener of another program sees them, and a
// socket left by a listener that ended is taken over.
TEST(WindowMessage, DatagramFormAndStaleSocket) {
    TempRuntimeDir dir;
    const std::string path = RuntimeObjectPath("message", kServicesStartedMessage, 107);
    const int raw = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), kKernOk);
    uint8_t buf[64] = {};
    const ssize_t got = recv(raw, buf, sizeof buf, 0);
    // 20 letters, 8 written zeros and the literal's own ending zero make 29 bytes: the separator
    // and two zero parameters.
    const uint8_t want[] = "ZorloServicesStarted\0\0\0\0\0\0\0\0";
    ASSERT_EQ(got, 29);
    EXPECT_EQ(std::memcmp(buf, want, 29), 0);
    close(raw);  // the socket file stays, as after a crash
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), kKernOk);
    WindowMessageListener listener;
    // The first bind meets the leftover file; as nobody answers there, Open unlinks it and binds
    // again.
    EXPECT_EQ(listener.Open(kServicesStartedMessage), kKernOk);
}

}  // namespace
