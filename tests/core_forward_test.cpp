// Core's directory forwarder on a running node, with real processes on
// loopback: a client put into the forward service's mailbox gets copies of
// the directory datagrams that reach the node's shared end point, with their
// origin sender; bad packets are not passed on; a remove for every service
// ends the copies. On the directory-service host, in dynamic mode, the remote
// sender of a directed datagram becomes a client once.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/test_env.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/dirdatagram.h"
#include "tests/realmnodes.h"

namespace {

// True when nothing with `id` reaches the client within 1500 ms.
bool NothingArrives(const TestSocket& client, uint32_t id) {
    for (std::vector<uint8_t> got = client.Receive(1500); !got.empty();
         got = client.Receive(1500)) {
        if (got.size() >= kS411HeaderBytes && GetBe32(got.data(), 4) == id) return false;
    }
    return true;
}

TEST(CoreDirectoryForwarding, ClientOfTheForwardServiceGetsCopiesWithTheirOrigin) {
    TestNode test;
    RealmNode node(test, "a", "127.0.0.1", 1);
    ScopedEnv runtime("ZORLO_RUNTIME_DIR", node.Folder() + "/rt");
    ASSERT_TRUE(node.Start());
    const TvNetAddr shared = SharedDirEndPoint();
    TestSocket sender(kLocalHost);
    TestSocket client(kClientHost);
    ASSERT_GE(sender.fd, 0);
    ASSERT_GE(client.fd, 0);

    PutForwardMessage(256, client.addr, kFindNodes);
    const std::vector<uint8_t> copy = ForwardedCopy(sender, client, shared, 0x1001, kFindNodes);
    ASSERT_EQ(copy.size(), kS411HeaderBytes + kS411OriginBytes + 4) << node.Output();
    EXPECT_EQ(GetBe16(copy.data(), 10), kFindNodes);
    EXPECT_NE(GetBe32(copy.data(), 24) & kS411FlagForwarded, 0u);
    EXPECT_EQ(GetBe32(copy.data(), kS411HeaderBytes), kLocalHost);
    EXPECT_EQ(GetBe16(copy.data(), kS411HeaderBytes + 4), TvNetAddrPort(sender.addr));
    EXPECT_EQ(copy.back(), 0x5A);

    // Another service number, another packet type and a foreign destination
    // realm are not passed on to this client.
    std::vector<uint8_t> other = DirDatagram(0x1002, 3);
    std::vector<uint8_t> badType = DirDatagram(0x1003, kFindNodes);
    PutBe16(badType.data(), 8, 1042);
    std::vector<uint8_t> foreign = DirDatagram(0x1004, kFindNodes, 7);
    for (const auto* d : {&other, &badType, &foreign}) {
        sender.Send(shared, d->data(), d->size());
        EXPECT_TRUE(NothingArrives(client, GetBe32(d->data(), 4)));
    }
    ASSERT_FALSE(ForwardedCopy(sender, client, shared, 0x1005, kFindNodes).empty());

    // A remove for every service ends the copies. The forward service takes
    // its messages in order: once a client added after the remove gets its
    // copy, the remove has been done.
    PutForwardMessage(258, client.addr, 0xFFFF);
    TestSocket marker(kClientHost);
    ASSERT_GE(marker.fd, 0);
    PutForwardMessage(256, marker.addr, kFindNodes);
    ASSERT_FALSE(ForwardedCopy(sender, marker, shared, 0x1006, kFindNodes).empty());
    const std::vector<uint8_t> after = DirDatagram(0x1007, kFindNodes);
    sender.Send(shared, after.data(), after.size());
    EXPECT_TRUE(NothingArrives(client, 0x1007));
}

// Directed datagrams of a remote sender (127.0.0.2, another network with a
// net mask of one host) to the directory-service host: in dynamic mode the
// sender is added once, so a later datagram of a forwardable service reaches
// it exactly once; with ZORLO_STATIC_RWSCFG=1 never.
class DynamicClients : public ::testing::TestWithParam<const char*> {};

TEST_P(DynamicClients, RemoteSenderOfDirectedDatagrams) {
    const bool dynamic = std::string(GetParam()) != "1";
    TestNode test;
    RealmNode node(test, "a", "127.0.0.1", 1);
    ScopedEnv runtime("ZORLO_RUNTIME_DIR", node.Folder() + "/rt");
    ScopedEnv mask("ZORLO_NET_MASK", "255.255.255.255");
    ScopedEnv mode("ZORLO_STATIC_RWSCFG", GetParam());
    ScopedEnv settings("ZORLO_SERVER_SETTINGS_FILE", node.Folder() + "/server.ini");
    ASSERT_TRUE(node.Start());
    const TvNetAddr shared = SharedDirEndPoint();
    // This node hosts the realm's directory service.
    ASSERT_EQ(CoreInit(), kCoreOk);
    ASSERT_EQ(CoreSetSysDirSvcAddr(shared), kCoreOk);
    CoreGlobalDataDetach();

    TestSocket sender(kLocalHost);
    TestSocket remote(kClientHost);
    const std::vector<uint8_t> directed =
        DirDatagram(0x2001, 13, kS411AnyRealm, kS411FlagDirected);
    // One dispatcher takes the shared end point's datagrams in the order they
    // came, so the later datagram finds the remote sender already added.
    for (int i = 0; i < 2; ++i)
        remote.Send(shared, directed.data(), directed.size());
    const std::vector<uint8_t> later = DirDatagram(0x2002, kFindNodes);
    sender.Send(shared, later.data(), later.size());
    int copies = 0;
    for (std::vector<uint8_t> got = remote.Receive(1500); !got.empty(); got = remote.Receive(1500))
        copies += got.size() >= kS411HeaderBytes && GetBe32(got.data(), 4) == 0x2002 ? 1 : 0;
    EXPECT_EQ(copies, dynamic ? 1 : 0) << node.Output();
}

INSTANTIATE_TEST_SUITE_P(Mode, DynamicClients, ::testing::Values("0", "1"));

}  // namespace
