// Conduit's peer side, spoken by the test itself: which callers get a
// channel, what a peer's access, release and hang-up do, that peers whose
// connection ids collide stay apart, and that a peer that stops reading
// holds nobody else up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/kernel/test_env.h"
#include "platform/net/ca/caclient.h"
#include "platform/net/s411/test_consolepw.h"
#include "tests/conduitnode.h"

namespace {

constexpr char16_t kService[] = u"Peer Svc";
const uint32_t kLocal = Ip(127, 0, 0, 1);

class PeerTest : public ::testing::Test {
  protected:
    void Start() {
        ASSERT_TRUE(node.ready());
        ASSERT_TRUE(node.Start()) << node.Output();
    }
    void SetUp() override { Start(); }

    // The next message of a session that is no notice of a release (null
    // after `ms`).
    static CAMsg* Next(CASession* s, int ms = 10000) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        return CARecvMsg(s, &code, &m, &length, 2, ms) == kCaOk ? m : nullptr;
    }

    // A raw peer's access to kService: the grant's connID on Conduit's side.
    static int32_t RawAccess(RawPeer* peer, int32_t peerConnID, int32_t reqID = 7) {
        if (!peer->Handshake(kCaGetAccess, Identity(kService, 0), peerConnID, reqID)) return 0;
        CatPeerMsg answer;
        if (!peer->Receive(&answer)) return 0;
        if (answer.msg.msgType != kCaAccessAnswer || answer.msg.connID != peerConnID ||
            answer.msg.reqID != reqID || answer.msg.control != kCaCtrlGranted) {
            return answer.msg.code < 0 ? answer.msg.code : 0;
        }
        return answer.msg.code;
    }

    // A client's access to kService on host 127.0.0.2, whose end point 10
    // the test answers itself: the open waits while the test holds the
    // channel and the access request that came on it.
    struct AccessToHost2 {
        RawListener host2{Ip(127, 0, 0, 2)};
        CASession client;
        int32_t connID = 0;
        std::future<int32_t> open;
        RawPeer channel;
        CatPeerMsg request;

        bool Begin() {
            if (!host2.listening()) return false;
            open = std::async(std::launch::async, [this] {
                return CAOpenAccess(&client, TvNetAddrFromIPv4(Ip(127, 0, 0, 2), 0), kService, 0, 0,
                                    &connID);
            });
            channel = host2.Accept();
            return channel.Receive(&request) && request.msg.msgType == kCaGetAccess;
        }
        // The answer to the request as `from` sends it.
        bool Grant(RawPeer* from, int32_t code) {
            CAMsg grant;
            CaMakeMsgHeader(&grant, request.msg.reqID, 0, kCaAccessAnswer, request.msg.code,
                            kCaCtrlGranted);
            grant.code = code;
            return from->Send(grant);
        }
    };

    ConduitNode node;
};

class RealmTest : public PeerTest {
  protected:
    void SetUp() override {}
    ScopedEnv realm{"ZORLO_REALM_HOSTS", "127.0.0.1"};
};

TEST_F(RealmTest, CallerOutsideTheRealmIsClosedAndLeavesNoEntry) {
    Start();
    const int receivers = node.Threads("CaXtiReceiver");
    RawPeer outsider(Ip(127, 0, 0, 3));
    ASSERT_TRUE(outsider.connected());
    EXPECT_TRUE(outsider.SeesEnd(5000));
    EXPECT_TRUE(node.WaitFor("CaXtiListener: call from 127.0.0.3", 5000));
    EXPECT_EQ(node.Threads("CaXtiReceiver"), receivers);
    // A realm host keeps its channel.
    RawPeer insider(kLocal);
    ASSERT_TRUE(insider.connected());
    EXPECT_FALSE(insider.SeesEnd(500));
    EXPECT_TRUE(WaitUntil(5000, [&] { return node.Threads("CaXtiReceiver") == receivers + 1; }));
}

TEST_F(PeerTest, PeerThatHangsUpGivesTheServiceTheHangUpNotice) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    RawPeer peer(kLocal);
    const int32_t conn = RawAccess(&peer, 1);
    ASSERT_GT(conn, 0);
    peer.Close();
    CAMsg* m = Next(&service);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->control, kCaCtrlHangUpNotice);
    EXPECT_EQ(m->code, kCaHangUpNoticeCode);
    EXPECT_EQ(m->connID, conn);
    CARecvMsgDone(m);
    EXPECT_TRUE(node.WaitFor("CaXtiReceiver: *** Partner hung up on us, clean up and die", 5000));
}

TEST_F(PeerTest, RefusalIsAnsweredAndTheChannelClosed) {
    RawPeer peer(kLocal);
    ASSERT_TRUE(peer.Handshake(kCaGetAccess, Identity(u"No Such Svc", 0), 3, 9));
    CatPeerMsg answer;
    ASSERT_TRUE(peer.Receive(&answer));
    EXPECT_EQ(answer.msg.msgType, kCaAccessAnswer);
    EXPECT_EQ(answer.msg.control, kCaCtrlRefused);
    EXPECT_EQ(answer.msg.code, kCaNoService);
    EXPECT_EQ(answer.msg.connID, 3);
    EXPECT_EQ(answer.msg.dataLen, 0u);
    EXPECT_TRUE(peer.SeesEnd(5000)) << "the refused channel is closed once the refusal went out";
    EXPECT_TRUE(node.WaitFor("CaXtiReceiver: CA_GETACCESS deny, Kill this thread", 5000));
}

TEST_F(PeerTest, PeersWithCollidingConnectionIdsStayApart) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    RawPeer a(kLocal), b(kLocal);
    const int32_t ga = RawAccess(&a, 1), gb = RawAccess(&b, 1);
    ASSERT_GT(ga, 0);
    ASSERT_GT(gb, 0);
    ASSERT_NE(ga, gb);

    // A cannot reach B's connection: only its own message arrives.
    ASSERT_TRUE(a.Message(kCaSendMsg, gb, 11, "not mine"));
    ASSERT_TRUE(a.Message(kCaSendMsg, ga, 12, "mine"));
    CAMsg* m = Next(&service);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 12);
    EXPECT_EQ(m->connID, ga);
    CARecvMsgDone(m);

    // A's release of its connection 1 ends A's access, not B's.
    ASSERT_TRUE(a.Handshake(kCaReleaseAccess, Identity(kService, 0), 1, 21));
    CatPeerMsg answer;
    ASSERT_TRUE(a.Receive(&answer));
    EXPECT_EQ(answer.msg.msgType, kCaReleaseAnswer);
    EXPECT_EQ(answer.msg.control, kCaCtrlHandshake | kCaCtrlAnswerBits);
    EXPECT_EQ(answer.msg.code, ga);
    m = Next(&service);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->control, kCaCtrlReleaseNotice);
    EXPECT_EQ(m->connID, ga);
    CARecvMsgDone(m);
    ASSERT_TRUE(b.Message(kCaSendMsg, gb, 13, "still here"));
    m = Next(&service);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 13);
    EXPECT_EQ(m->connID, gb);
    CARecvMsgDone(m);

    // A release that matches nothing is still answered.
    ASSERT_TRUE(b.Handshake(kCaReleaseAccess, Identity(u"Wrong Svc", 0), 1, 22));
    ASSERT_TRUE(b.Receive(&answer));
    EXPECT_EQ(answer.msg.msgType, kCaReleaseAnswer);
    EXPECT_EQ(answer.msg.code, kCaConnUnknown);
}

TEST_F(PeerTest, PeerCannotAnswerForAnotherPeersAccess) {
    RawPeer intruder(kLocal);
    ASSERT_TRUE(intruder.connected());
    AccessToHost2 a;
    ASSERT_TRUE(a.Begin());
    const int32_t waiting = a.request.msg.code;
    // The intruder grants the access on its own channel: nothing happens.
    ASSERT_TRUE(a.Grant(&intruder, 77));
    EXPECT_TRUE(node.WaitFor("CA_GETACCESS_ACK for no waiting connection", 5000));
    EXPECT_EQ(a.open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The host it went to does.
    ASSERT_TRUE(a.Grant(&a.channel, 5));
    ASSERT_EQ(a.open.get(), kCaOk);
    EXPECT_EQ(a.connID, waiting);
    // Messages go to the host's connection 5.
    ASSERT_EQ(CASendMsg(&a.client, 0, 0, kCaSendMsg, 3, "hi", 2), kCaOk);
    CatPeerMsg msg;
    ASSERT_TRUE(a.channel.Receive(&msg));
    EXPECT_EQ(msg.msg.connID, 5);
    EXPECT_EQ(msg.msg.code, 3);
}

// Console passwords as peers send them: a request is answered on a
// connection accepted from the peer, from the file server (the test's
// stand-in on this node's directory end point); an answer reaches the
// client only on a connection this side opened. Nothing else gets through.
class PasswordPeerTest : public PeerTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PasswordServer::Register());
        Start();
    }
    void TearDown() override { S411Shutdown(); }

    // A message with a password control on `conn` of `peer`.
    static bool Password(RawPeer* peer, int32_t conn, uint32_t control, int32_t code,
                         const std::vector<uint8_t>& data, int32_t reqID) {
        CAMsg m;
        CaMakeMsgHeader(&m, reqID, 0, kCaSendMsg, conn, control);
        m.code = code;
        m.dataSize = m.dataLen = uint32_t(data.size());
        m.data = data.data();
        return peer->Send(m);
    }
    static std::vector<uint8_t> Record(uint32_t level, const char* form) {
        ConsolePwRecord r;
        r.level = level;
        std::memcpy(r.form, form, std::strlen(form) + 1);
        std::vector<uint8_t> image(kPasswdTestBytes);
        EncodeConsolePwRecord(r, std::span<uint8_t, kPasswdTestBytes>(image.data(), image.size()));
        return image;
    }
};

TEST_F(PasswordPeerTest, RequestsAreAnsweredOnAcceptedConnectionsOnly) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    RawPeer peer(kLocal);
    const int32_t conn = RawAccess(&peer, 4);
    ASSERT_GT(conn, 0);
    struct Case {
        uint32_t control;
        int32_t code;
        std::vector<uint8_t> data;
        uint32_t answerControl;
        int32_t answerCode;
        std::string answerData;
    };
    const std::vector<Case> cases = {
        {0x140, 2, {}, 0x123, 0, "a2"},
        {0x44, 0, Record(2, PasswordServer::kForm), 0x27, 43, ""},
        {0x44, 0, Record(2, "nope"), 0x27, -45, ""},
        {0x44, 0, {1, 2, 3}, 0x27, kCaFailed, ""},  // no password-test record: not asked
    };
    int32_t reqID = 30;
    for (const Case& c : cases) {
        ASSERT_TRUE(Password(&peer, conn, c.control, c.code, c.data, ++reqID));
        CatPeerMsg answer;
        ASSERT_TRUE(peer.Receive(&answer)) << std::hex << c.control;
        EXPECT_EQ(answer.msg.msgType, kCaPasswordAnswer);
        EXPECT_EQ(answer.msg.control, c.answerControl);
        EXPECT_EQ(answer.msg.code, c.answerCode) << std::hex << c.control;
        EXPECT_EQ(answer.msg.connID, 4) << "the requester's connection";
        EXPECT_EQ(answer.msg.reqID, reqID);
        EXPECT_EQ(answer.msg.aux, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.msg.data), answer.msg.dataLen),
                  c.answerData);
    }
    // An answer on a connection accepted from the peer goes nowhere.
    ASSERT_TRUE(Password(&peer, conn, 0x127, 43, {}, 40));
    ASSERT_TRUE(Password(&peer, conn, 0x123, 0, {'x', 'y'}, 41));
    EXPECT_TRUE(node.WaitFor("a password answer on a connection accepted from the peer", 5000));
    // None of it reached the service; a plain message does.
    ASSERT_TRUE(peer.Message(kCaSendMsg, conn, 9, "plain"));
    CAMsg* m = Next(&service);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 9);
    CARecvMsgDone(m);
}

TEST_F(PasswordPeerTest, APassedCheckMarksItsOwnConnectionAndAPeersAuxNeverPasses) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    RawPeer peer(kLocal);
    const int32_t a = RawAccess(&peer, 4, 7), b = RawAccess(&peer, 5, 8);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // A plain message whose aux the peer filled in, and the aux it arrives with.
    auto auxOf = [&](int32_t conn) -> int64_t {
        CAMsg m;
        CaMakeMsgHeader(&m, 0, 0xABCD, kCaSendMsg, conn, 0);
        m.code = 1009;
        if (!peer.Send(m)) return -1;
        CAMsg* got = Next(&service);
        if (got == nullptr) return -1;
        const int64_t aux = got->connID == conn ? int64_t(got->aux) : -1;
        CARecvMsgDone(got);
        return aux;
    };
    auto check = [&](int32_t conn, const char* form) {
        if (!Password(&peer, conn, 0x44, 0, Record(2, form), 60)) return int32_t(0);
        CatPeerMsg answer;
        return peer.Receive(&answer) ? answer.msg.code : int32_t(0);
    };
    EXPECT_EQ(auxOf(a), 0);
    ASSERT_EQ(check(a, PasswordServer::kForm), 43);
    EXPECT_EQ(auxOf(a), 2) << "the level the check passed on this connection";
    EXPECT_EQ(auxOf(b), 0) << "another connection of the same channel is not marked";
    ASSERT_EQ(check(a, "nope"), -45);
    EXPECT_EQ(auxOf(a), 0) << "a failed check clears the mark";
}

TEST_F(PasswordPeerTest, AnswersReachTheClientOnlyOnConnectionsItOpened) {
    AccessToHost2 a;
    ASSERT_TRUE(a.Begin());
    ASSERT_TRUE(a.Grant(&a.channel, 8));
    ASSERT_EQ(a.open.get(), kCaOk);
    // A request on the connection this side opened is not answered.
    ASSERT_TRUE(Password(&a.channel, a.connID, 0x140, 2, {}, 50));
    EXPECT_TRUE(node.WaitFor("a password request on a connection this side opened", 5000));

    // The client's check: the host's answer (type 13, 0x27) is its result.
    auto check = std::async(std::launch::async, [&] {
        int32_t result = 0;
        const int32_t rc = CAPasswordCheck(&a.client, {}, &result);
        return rc == kCaOk ? result : rc;
    });
    CatPeerMsg request;
    ASSERT_TRUE(a.channel.Receive(&request));
    EXPECT_EQ(request.msg.control, 0x44u);
    EXPECT_EQ(request.msg.connID, 8);
    EXPECT_EQ(request.msg.dataLen, kPasswdTestBytes);
    CAMsg answer;
    CaMakeMsgHeader(&answer, request.msg.reqID, 0, kCaPasswordAnswer, a.connID, 0x27);
    answer.code = 44;
    ASSERT_TRUE(a.channel.Send(answer));
    EXPECT_EQ(check.get(), 44);

    // The salt, the same way.
    auto salt = std::async(std::launch::async, [&] {
        uint8_t bytes[2] = {};
        int32_t result = 1;
        const int32_t rc = CAPasswordSalt(&a.client, 3, bytes, &result);
        return rc == kCaOk ? std::to_string(result) + std::string(bytes, bytes + 2)
                           : std::to_string(rc);
    });
    ASSERT_TRUE(a.channel.Receive(&request));
    EXPECT_EQ(request.msg.control, 0x140u);
    EXPECT_EQ(request.msg.code, 3);
    CaMakeMsgHeader(&answer, request.msg.reqID, 0, kCaPasswordAnswer, a.connID, 0x123);
    answer.code = 0;
    answer.dataSize = answer.dataLen = 2;
    answer.data = reinterpret_cast<const uint8_t*>("Zq");
    ASSERT_TRUE(a.channel.Send(answer));
    EXPECT_EQ(salt.get(), "0Zq");
}

class ShortWaitTest : public PeerTest {
  protected:
    ScopedEnv wait{"ZORLO_CA_TIMEOUT_MS", "1000"};
};

TEST_F(ShortWaitTest, LateGrantIsReleasedAtOnce) {
    AccessToHost2 a;
    ASSERT_TRUE(a.Begin());
    EXPECT_EQ(a.open.get(), kCaNoAnswer);
    ASSERT_TRUE(a.Grant(&a.channel, 5));
    CAMsg* none = Next(&a.client, 1500);  // the session looks at its late answers meanwhile
    CARecvMsgDone(none);
    CatPeerMsg release;
    ASSERT_TRUE(a.channel.Receive(&release));
    EXPECT_EQ(release.msg.msgType, kCaReleaseAccess);
    EXPECT_EQ(release.msg.code, a.request.msg.code);
}

TEST_F(PeerTest, HangUpWhileAnAccessWaitsEndsTheWait) {
    AccessToHost2 a;
    ASSERT_TRUE(a.Begin());
    a.channel.Close();
    EXPECT_EQ(a.open.get(), kCaXtiFailed);
}

TEST_F(PeerTest, PeerThatStopsReadingHoldsNobodyUp) {
    CASession flooder, other, opener;
    ASSERT_EQ(CARegisterSvcTask(&flooder, kService, 0, 255), kCaOk);
    ASSERT_EQ(CARegisterSvcTask(&other, u"Other Svc", 0, 255), kCaOk);
    RawPeer stalled(kLocal);
    const int32_t conn = RawAccess(&stalled, 1);
    ASSERT_GT(conn, 0);
    // The service floods the peer, which never reads.
    flooder.connID = conn;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string chunk(kCaMaxData, 'f');
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            const int32_t rc =
                CASendMsg(&flooder, 0, 0, kCaSendMsg, 1, chunk.data(), uint32_t(chunk.size()));
            if (rc != kCaOk && rc != kKernRefused) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Another client is served meanwhile, within the bound of one send.
    const auto before = std::chrono::steady_clock::now();
    ScopedEnv wait("ZORLO_CA_TIMEOUT_MS", "30000");  // a client's own wait
    int32_t c = 0, rc = kKernRefused;
    // While the flood fills the queue a call may find it full (10 s) and
    // says so; it is tried again.
    for (int i = 0; i < 3 && rc == kKernRefused; ++i)
        rc = CAOpenAccess(&opener, ConduitAddress(), u"Other Svc", 0, 0, &c);
    EXPECT_EQ(rc, kCaOk);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(25));
    // The stalled channel ends as a hang-up.
    EXPECT_TRUE(node.WaitFor("took nothing for 10000 ms, hung up", 30000));
    stop.store(true);
    flood.join();
    CAMsg* m = nullptr;
    for (int i = 0; i < 5 && (m = Next(&flooder, 5000)) != nullptr; ++i) {
        if (m->control == kCaCtrlHangUpNotice) break;
        CARecvMsgDone(m);
        m = nullptr;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->connID, conn);
    CARecvMsgDone(m);
}

}  // namespace
