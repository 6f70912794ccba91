// A running node (Core, Conduit, Vd) under the shortest input there is:
// datagrams of 0, 1 and 3 bytes to every datagram port, the same few bytes
// on connections to its connection ports, and messages of that size in
// every process mailbox of its runtime folder. Each receive path drops them
// and the node serves on: nothing ends, nothing restarts, and the sanitizer
// build reports nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel/test_env.h"
#include "tests/dirdatagram.h"
#include "tests/realmnodes.h"

namespace {

constexpr uint16_t kDatagramPorts[] = {kSharedDirPortType, 3, 6, 7, 8};
constexpr uint16_t kConnectionPorts[] = {9, 10};
constexpr size_t kShortLengths[] = {0, 1, 3};
constexpr uint8_t kShortBytes[] = {0x41, 0x00, 0xFF};

// Connects to `port` on this host, sends `length` bytes and closes.
void ConnectAndSend(uint16_t port, size_t length) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLocalHost);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && length > 0) {
        EXPECT_EQ(send(fd, kShortBytes, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
    }
    close(fd);
}

// Sends `length` bytes to the process mailbox whose socket is `path`.
void PutIntoMailbox(const std::string& path, size_t length) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof to.sun_path);
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    sendto(fd, kShortBytes, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
    close(fd);
}

TEST(ShortInput, EveryPortAndMailboxOfANodeDropsItAndTheNodeServesOn) {
    TestNode test;
    RealmNode node(test, "a", "127.0.0.1", 1);
    ScopedEnv runtime("ZORLO_RUNTIME_DIR", node.Folder() + "/rt");
    ASSERT_TRUE(node.Start());
    const pid_t vd = node.FindVd();
    ASSERT_GT(vd, 0);

    // A client of Core's forwarder: its copy of a datagram sent after the
    // short ones shows that the forwarder has taken those too.
    const TvNetAddr shared = SharedDirEndPoint();
    TestSocket sender(kLocalHost);
    TestSocket client(kClientHost);
    ASSERT_GE(sender.fd, 0);
    ASSERT_GE(client.fd, 0);
    PutForwardMessage(256, client.addr, kFindNodes);
    ASSERT_FALSE(ForwardedCopy(sender, client, shared, 0x3001, kFindNodes).empty())
        << node.Output();

    for (const uint16_t type : kDatagramPorts) {
        uint16_t port = 0;
        ASSERT_EQ(TvPortOfType(type, &port), 0);
        for (const size_t length : kShortLengths)
            EXPECT_TRUE(sender.Send(TvNetAddrFromIPv4(kLocalHost, port), kShortBytes, length))
                << "port type " << type;
    }
    for (const uint16_t type : kConnectionPorts) {
        uint16_t port = 0;
        ASSERT_EQ(TvPortOfType(type, &port), 0);
        for (const size_t length : kShortLengths)
            ConnectAndSend(port, length);
    }
    int mailboxes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(node.Folder() + "/rt")) {
        if (entry.path().filename().string().rfind("mbox.", 0) != 0) continue;
        ++mailboxes;
        for (const size_t length : kShortLengths)
            PutIntoMailbox(entry.path().string(), length);
    }
    EXPECT_GE(mailboxes, 2) << "the forward service's and Conduit's queue at least";

    // Each service answers after the short input it was sent.
    EXPECT_FALSE(ForwardedCopy(sender, client, shared, 0x3002, kFindNodes).empty())
        << node.Output();
    const FileId root = RealmRoot();
    EXPECT_NE(root, 0u) << node.Output();
    EXPECT_EQ(node.Client(root, {"ls", "System"}).code, 0) << node.Output();
    const ProgramRun console = node.Run({BinPath("caclient"), "core", "127.0.0.1", "list"});
    EXPECT_EQ(console.code, 0) << console.output << node.Output();

    EXPECT_TRUE(node.Running()) << node.Output();
    EXPECT_EQ(node.FindVd(), vd) << "the disk server was restarted\n" << node.Output();
    const std::string output = node.Output();
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

}  // namespace
