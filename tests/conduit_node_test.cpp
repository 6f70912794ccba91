// Conduit on one node, as real processes: start and stop, registrations,
// accesses between clients, and clients that end without quitting.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/runtimedir.h"
#include "platform/net/ca/caclient.h"
#include "strings/mstr.h"
#include "tests/conduitnode.h"

namespace {

constexpr char16_t kService[] = u"Test Svc";
constexpr char16_t kOtherService[] = u"Other Svc";

class ConduitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(node.ready());
        ASSERT_TRUE(node.Start()) << node.Output();
    }

    // The next message or notice of a session, within `ms` (null when none).
    struct Received {
        CAMsg* msg = nullptr;
        ~Received() { CARecvMsgDone(msg); }
        CAMsg* operator->() const { return msg; }
        explicit operator bool() const { return msg != nullptr; }
        std::string Data() const {
            return msg->dataLen == 0
                       ? ""
                       : std::string(reinterpret_cast<const char*>(msg->data), msg->dataLen);
        }
    };
    static void Next(CASession* s, Received* r, int ms = 10000) {
        CARecvMsgDone(r->msg);
        r->msg = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        if (CARecvMsg(s, &code, &r->msg, &length, 2, ms) != kCaOk) r->msg = nullptr;
    }
    static int32_t Open(CASession* s, const char16_t* name, int32_t task, int32_t* connID,
                        int32_t asyncReqID = 0) {
        return CAOpenAccess(s, ConduitAddress(), name, task, asyncReqID, connID);
    }

    ConduitNode node;
};

// ---------------------------------------------------------------------------
// Start and stop.

TEST_F(ConduitTest, QueueAndEndPointOfTheEntrysPid) {
    EXPECT_TRUE(node.QueueExists());
    TvNetAddr published;
    ASSERT_EQ(CoreGetCALocalAddr(&published), kCoreOk);
    const TvNetAddr expected = ConduitAddress();
    EXPECT_NE(CmpTvNetAddrs(&published, &expected), 0);
    RawPeer peer(Ip(127, 0, 0, 1));
    EXPECT_TRUE(peer.connected()) << "end point 10 listens at the node's host, base + 10";
}

TEST_F(ConduitTest, StopSignalTellsEveryClientOnceAndEndsWithZero) {
    std::vector<std::unique_ptr<CaClientProc>> servers;
    for (const char* name : {"Svc A", "Svc B", "Svc C"}) {
        servers.push_back(std::make_unique<CaClientProc>(std::vector<std::string>{"serve", name}));
        ASSERT_NE(servers.back()->Expect("registered"), "");
    }
    node.Signal(SIGTERM);
    uint32_t code = 99;
    ASSERT_TRUE(node.WaitExit(10000, &code)) << node.Output();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(node.Output().find("CaExitProc: DeleteProcMBox, XtiExit and TblExit"),
              std::string::npos);
    for (auto& s : servers) {
        const std::string notice = s->Expect("notice");
        EXPECT_EQ(notice, "notice control=0x9 code=0 connID=0");
        // No second notice: the session watches for the next agent quietly.
        EXPECT_EQ(s->Expect("notice", 1500), "");
    }
}

// ---------------------------------------------------------------------------
// Registrations.

TEST_F(ConduitTest, RegistrationCases) {
    struct Case {
        const char16_t* name;
        int32_t task;
        uint32_t mAccess;
        int32_t expected;
    };
    const Case cases[] = {
        {u"Primary File Svc", 1, 255, kCaOk},
        {u"Primary File Svc", 2, 255, kCaOk},  // the identity includes the task id
        {u"One Svc", 0, 1, kCaOk},
        {u"ONE SVC", 0, 1, kCaRegistered},  // names compare ignoring case
        {u"Two Svc", 0, 2, kCaOk},
        {u"Two Svc", 0, 2, kCaOk},
        {u"Two Svc", 0, 2, kCaOk},
        {u"Two Svc", 0, 2, kCaRegisterLimit},
    };
    std::vector<std::unique_ptr<CASession>> sessions;
    for (const Case& c : cases) {
        sessions.push_back(std::make_unique<CASession>());
        EXPECT_EQ(CARegisterSvcTask(sessions.back().get(), c.name, c.task, c.mAccess), c.expected)
            << MStrToUtf8(c.name) << " task " << c.task;
    }
}

TEST_F(ConduitTest, RequestOfAnUnknownClientGetsNoAnswer) {
    CASession s;
    ASSERT_EQ(CARegisterSvcTask(&s, kService, 0, 255), kCaOk);
    // A register request naming a clntID that never announced itself, on the
    // session's own ack mailbox: no answer comes.
    ProcMboxId cat = 0;
    ASSERT_EQ(LocateProcMbox(CaQueueName(node.pid()).c_str(), &cat), 0);
    CaRegisterData d;
    d.svc = Identity(kOtherService, 0);
    d.mAccess = 1;
    d.clntID = 0x7FFF0001;
    uint8_t data[kCaRegisterBytes];
    EncodeCaRegisterData(d, data);
    CAMsg m;
    CaMakeMsgHeader(&m, 777, 0, kCaRegisterService, 0, 0);
    m.dataSize = m.dataLen = kCaRegisterBytes;
    m.data = data;
    ASSERT_EQ(CaIPCPutMsg(cat, m, 0), 0);
    void* block = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(CaIPCGetMsg(s.ackBox, 2000, &block, &length), kKernTimeout);
    DeleteProcMbox(cat);
    // The next valid request is answered.
    CASession other;
    EXPECT_EQ(CARegisterSvcTask(&other, kOtherService, 0, 255), kCaOk);
}

TEST_F(ConduitTest, DeregisterRemovesServicesAndTheirConnectionsNotAccesses) {
    // Another program serves Y; this program serves X and holds accesses to
    // both.
    CaClientProc y({"serve", "Y Svc"});
    ASSERT_NE(y.Expect("registered"), "");
    CASession x, toX, toY;
    ASSERT_EQ(CARegisterSvcTask(&x, u"X Svc", 0, 255), kCaOk);
    int32_t cx = 0, cy = 0;
    ASSERT_EQ(Open(&toX, u"X Svc", 0, &cx), kCaOk);
    ASSERT_EQ(Open(&toY, u"Y Svc", 0, &cy), kCaOk);
    ASSERT_EQ(CADeregister(&x), kCaOk);  // every service of this program
    CASession late;
    int32_t id = 0;
    EXPECT_EQ(Open(&late, u"X Svc", 0, &id), kCaNoService);
    // X's connection went with it ...
    ASSERT_EQ(CASendMsg(&toX, 0, 0, kCaSendMsg, 4, "gone", 4), kCaOk);
    Received r;
    Next(&x, &r, 1500);
    EXPECT_FALSE(r);
    // ... the program's own access to Y still carries messages.
    ASSERT_EQ(CASendMsg(&toY, 0, 0, kCaSendMsg, 5, "still", 5), kCaOk);
    const std::string line = y.Expect("message");
    EXPECT_EQ(Field(line, "code"), 5);
}

// ---------------------------------------------------------------------------
// Two clients.

TEST_F(ConduitTest, DataCrossesBothWaysUnchangedUpToTheLimit) {
    CaClientProc server({"serve", "Echo Svc", "--echo"});
    ASSERT_NE(server.Expect("registered"), "");
    CaClientProc opener({"open", "127.0.0.1", "Echo Svc"});
    ASSERT_NE(opener.Expect("granted"), "");
    opener.Command("prio 1");
    opener.Command("control 0x3");
    for (uint32_t size : {0u, 1u, kCaMaxData}) {
        SCOPED_TRACE(size);
        std::string hex;
        for (uint32_t i = 0; i < size; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", (i * 37 + 11) & 0xFF);
            hex += b;
        }
        opener.Command("sendhex " + std::to_string(1000 + size % 7) + " " + hex);
        const std::string at = server.Expect("message", 20000);
        const std::string back = opener.Expect("message", 20000);
        for (const std::string& line : {at, back}) {
            ASSERT_NE(line, "");
            EXPECT_EQ(Field(line, "code"), long(1000 + size % 7));
            EXPECT_EQ(Field(line, "control"), 3);
            EXPECT_EQ(Field(line, "priority"), 1);
            EXPECT_EQ(Field(line, "length"), long(size));
            EXPECT_EQ(TextField(line, "data"), hex);
        }
    }
    std::string tooLong(2 * (kCaMaxData + 1), '0');
    opener.Command("sendhex 1 " + tooLong);
    EXPECT_EQ(opener.Expect("send"), "send status=-30004 (message data too long)");
    EXPECT_EQ(server.Expect("message", 1000), "");
}

TEST_F(ConduitTest, SendOnANamedConnectionGoesOutWhileAnotherThreadReceives) {
    CaClientProc one({"serve", MStrToUtf8(kService), "--echo"});
    CaClientProc two({"serve", MStrToUtf8(kOtherService), "--echo"});
    ASSERT_NE(one.Expect("registered"), "");
    ASSERT_NE(two.Expect("registered"), "");
    CASession opener;
    int32_t c1 = 0, c2 = 0;
    ASSERT_EQ(Open(&opener, kService, 0, &c1), kCaOk);
    ASSERT_EQ(Open(&opener, kOtherService, 0, &c2), kCaOk);
    ASSERT_EQ(opener.connID, c2);
    // One thread waits for the echoes while this one sends on both
    // accesses, each named, the first one the session does not point at.
    constexpr int kRounds = 20;
    std::vector<std::pair<int32_t, std::string>> echoes;
    std::thread receiver([&] {
        while (echoes.size() < 2 * kRounds) {
            Received r;
            Next(&opener, &r, 20000);
            if (!r) return;
            if (!CAIsNotice(*r.msg)) echoes.emplace_back(r->connID, r.Data());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const std::string a = "one " + std::to_string(i), b = "two " + std::to_string(i);
        EXPECT_EQ(CASendMsgOn(&opener, kCaSendMsg, c1, 0, 0, 1, a.data(), uint32_t(a.size())),
                  kCaOk);
        EXPECT_EQ(CASendMsgOn(&opener, kCaSendMsg, c2, 0, 0, 2, b.data(), uint32_t(b.size())),
                  kCaOk);
    }
    receiver.join();
    ASSERT_EQ(echoes.size(), size_t(2 * kRounds));
    int next[2] = {0, 0};
    for (const auto& [conn, text] : echoes) {
        ASSERT_TRUE(conn == c1 || conn == c2) << conn;
        const int which = conn == c1 ? 0 : 1;
        EXPECT_EQ(text, std::string(which == 0 ? "one " : "two ") + std::to_string(next[which]++))
            << "each connection's messages keep their order";
    }

    struct Case {
        const char* what;
        uint32_t type;
        int32_t connID;
        uint32_t length;
        int32_t expected;
    };
    const std::vector<uint8_t> big(kCaMaxData + 1, 'x');
    const Case cases[] = {
        {"no connection", kCaSendMsg, 0, 1, kCaNoAccess},
        {"a negative connection", kCaSendMsg, -5, 1, kCaNoAccess},
        {"a type that is not a send", kCaGetAccess, c1, 1, kCaFailed},
        {"too long", kCaSendMsg, c1, kCaMaxData + 1, kCaDataTooLong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CASendMsgOn(&opener, c.type, c.connID, 0, 0, 1, big.data(), c.length),
                  c.expected)
            << c.what;
    }
    CASession unlinked;
    EXPECT_EQ(CASendMsgOn(&unlinked, kCaSendMsg, c1, 0, 0, 1, "x", 1), kCaNotReady);
}

TEST_F(ConduitTest, SuppressOutputBitMarksTheSessionThatReceivesIt) {
    CASession service, a;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    int32_t ca = 0;
    ASSERT_EQ(Open(&a, kService, 0, &ca), kCaOk);
    ASSERT_EQ(CASendMsg(&a, 0, 0, kCaSendMsg, 1, nullptr, 0), kCaOk);
    ASSERT_EQ(CASendMsg(&a, kCaCtrlSuppressOutput, 0, kCaSendMsg, 2, nullptr, 0), kCaOk);
    Received r;
    Next(&service, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(service.outputSuppressed, 0);
    Next(&service, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 2);
    EXPECT_EQ(service.outputSuppressed, 1) << "bit 0x08 asks for no output";
}

TEST_F(ConduitTest, AsyncMessageReachesEveryConnectionWithItsRequestId) {
    CASession service, a, b;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    int32_t ca = 0, cb = 0;
    ASSERT_EQ(Open(&a, kService, 0, &ca, 4242), kCaOk);
    ASSERT_EQ(Open(&b, kService, 0, &cb), kCaOk);
    ASSERT_EQ(CASendMsg(&service, 0, 0, kCaSendAsyncMsg, 1012, "all", 3), kCaOk);
    Received ra, rb;
    Next(&a, &ra);
    Next(&b, &rb);
    ASSERT_TRUE(ra);
    ASSERT_TRUE(rb);
    EXPECT_EQ(ra->msgType, kCaSendAsyncMsg);
    EXPECT_EQ(ra->reqID, 4242);
    EXPECT_EQ(ra->connID, ca);
    EXPECT_EQ(rb->connID, cb);
    EXPECT_EQ(rb.Data(), "all");
}

TEST_F(ConduitTest, PriorityTwoReachesTheAttentionTaskWithTheTaskId) {
    CASession task3, attention, opener;
    ASSERT_EQ(CARegisterSvcTask(&task3, kService, 3, 255), kCaOk);
    ASSERT_EQ(CARegisterSvcTask(&attention, kService, kAttentionTaskId, 255), kCaOk);
    int32_t conn = 0;
    ASSERT_EQ(Open(&opener, kService, 3, &conn), kCaOk);
    ASSERT_EQ(CASendMsg(&opener, 0, 2, kCaSendMsg, 1, "attn", 4), kCaOk);
    ASSERT_EQ(CASendMsg(&opener, 0, 0, kCaSendMsg, 2, "plain", 5), kCaOk);
    Received r;
    Next(&attention, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 1);
    EXPECT_EQ(r->fd, 3) << "the fd word carries the connection's own task id";
    Next(&task3, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 2);
    EXPECT_EQ(r->fd, 0);
}

TEST_F(ConduitTest, OneAccessAtATimeAndTheReleaseNotice) {
    CASession service, first, second;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 1), kCaOk);
    int32_t c1 = 0, c2 = 0;
    ASSERT_EQ(Open(&first, kService, 0, &c1), kCaOk);
    EXPECT_EQ(Open(&second, kService, 0, &c2), kCaNoService);
    EXPECT_EQ(CAReleaseAccess(&first, c1), kCaOk);
    Received r;
    Next(&service, &r);
    ASSERT_TRUE(r);
    EXPECT_TRUE(CAIsNotice(*r.msg));
    EXPECT_EQ(r->control, kCaCtrlReleaseNotice);
    EXPECT_EQ(r->code, kCaReleaseNoticeCode);
    EXPECT_NE(r->connID, 0);
    EXPECT_EQ(Open(&second, kService, 0, &c2), kCaOk);
}

TEST_F(ConduitTest, AccessesToTwoServicesShareOneChannel) {
    CASession one, two, client;
    ASSERT_EQ(CARegisterSvcTask(&one, kService, 0, 255), kCaOk);
    ASSERT_EQ(CARegisterSvcTask(&two, kOtherService, 0, 255), kCaOk);
    const int receivers = node.Threads("CaXtiReceiver");
    int32_t c1 = 0, c2 = 0;
    ASSERT_EQ(Open(&client, kService, 0, &c1), kCaOk);
    ASSERT_EQ(Open(&client, kOtherService, 0, &c2), kCaOk);
    EXPECT_TRUE(node.WaitFor("CaNetOpenConn: use the existing channel", 5000));
    EXPECT_EQ(node.Threads("CaXtiReceiver"), receivers + 2) << "one loopback channel, two ends";
    // Releasing the first leaves the second working ...
    ASSERT_EQ(CAReleaseAccess(&client, c1), kCaOk);
    client.connID = c2;
    ASSERT_EQ(CASendMsg(&client, 0, 0, kCaSendMsg, 9, "two", 3), kCaOk);
    Received r;
    do {
        Next(&two, &r);
    } while (r && CAIsNotice(*r.msg));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.Data(), "two");
    EXPECT_EQ(node.Count("no more conn Kill this thread"), 0u);
    // ... releasing the second closes the channel.
    ASSERT_EQ(CAReleaseAccess(&client, c2), kCaOk);
    EXPECT_TRUE(
        node.WaitFor("CaXtiReceiver: CA_RELEASEACCESS no more conn Kill this thread", 5000));
    EXPECT_TRUE(
        node.WaitFor("CaXtiReceiver: CA_RELEASEACCESS_ACK last conn Kill this thread", 5000));
    EXPECT_TRUE(WaitUntil(5000, [&] { return node.Threads("CaXtiReceiver") == receivers; }));
}

TEST_F(ConduitTest, CaclientExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"bogus", "x"}, 2, ""},
        {{"serve"}, 2, ""},
        {{"open", "127.0.0.1", "Svc", "--task"}, 2, ""},
        {{"open", "no such host", "Svc"}, 2, ""},
        {{"open", "127.0.0.1", "Nobody Svc"},
         1,
         "refused status=-30018 (no service entry accepts the access)"},
    };
    for (const Case& c : cases) {
        CaClientProc p(c.args);
        EXPECT_EQ(p.ReadLine(5000), c.firstLine) << c.args[0];
        const int status = p.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << c.args[0];
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args[0];
    }
}

// ---------------------------------------------------------------------------
// Clients that end without quitting.

TEST_F(ConduitTest, KilledOpenerGivesItsOnlyAccessBack) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 1), kCaOk);
    CaClientProc opener({"open", "127.0.0.1", MStrToUtf8(kService)});
    ASSERT_NE(opener.Expect("granted"), "");
    opener.Signal(SIGKILL);
    opener.Wait();
    Received r;
    Next(&service, &r, 10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->control, kCaCtrlReleaseNotice);
    CASession next;
    int32_t conn = 0;
    EXPECT_EQ(Open(&next, kService, 0, &conn), kCaOk);
}

// The client mailboxes of the runtime folder ("mbox.clnt..." and
// "mbox.ack...").
std::set<std::string> ClientMailboxFiles() {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(RuntimeDir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("mbox.clnt", 0) == 0 || name.rfind("mbox.ack", 0) == 0) files.insert(name);
    }
    return files;
}

// A client's two mailboxes go when it ends; those of a killed client go at
// the next client's start.
TEST_F(ConduitTest, AClientsMailboxesDoNotOutliveIt) {
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    const std::set<std::string> before = ClientMailboxFiles();
    for (int i = 0; i < 3; ++i) {
        CaClientProc opener({"open", "127.0.0.1", MStrToUtf8(kService)});
        ASSERT_NE(opener.Expect("granted"), "");
        opener.Command("quit");
        ASSERT_EQ(opener.Wait(), 0);
    }
    EXPECT_EQ(ClientMailboxFiles(), before);

    // Conduit's own look for dead clients is held while the killed client's
    // pair is counted, so that only the next client's start can sweep it.
    CaClientProc killed({"open", "127.0.0.1", MStrToUtf8(kService)});
    ASSERT_NE(killed.Expect("granted"), "");
    node.Signal(SIGSTOP);
    killed.Signal(SIGKILL);
    killed.Wait();
    EXPECT_EQ(ClientMailboxFiles().size(), before.size() + 2) << "a killed client's pair is left";
    node.Signal(SIGCONT);
    CaClientProc next({"open", "127.0.0.1", MStrToUtf8(kService)});
    ASSERT_NE(next.Expect("granted"), "");
    std::set<std::string> now = ClientMailboxFiles();
    EXPECT_EQ(now.size(), before.size() + 2) << "the next client's own pair only";
    next.Command("quit");
    ASSERT_EQ(next.Wait(), 0);
    EXPECT_EQ(ClientMailboxFiles(), before);
}

TEST_F(ConduitTest, KilledServerRegistersAgainAndIsReached) {
    auto server = std::make_unique<CaClientProc>(std::vector<std::string>{"serve", "Again Svc"});
    ASSERT_NE(server->Expect("registered"), "");
    server->Signal(SIGKILL);
    server->Wait();
    server = std::make_unique<CaClientProc>(std::vector<std::string>{"serve", "Again Svc"});
    EXPECT_NE(server->Expect("registered"), "") << "the dead registration gave way";
    CASession opener;
    int32_t conn = 0;
    ASSERT_EQ(Open(&opener, u"Again Svc", 0, &conn), kCaOk);
    ASSERT_EQ(CASendMsg(&opener, 0, 0, kCaSendMsg, 8, "hello", 5), kCaOk);
    EXPECT_EQ(Field(server->Expect("message"), "code"), 8);
}

TEST_F(ConduitTest, ServerRegistersWithTheNextConduitByItself) {
    CaClientProc server({"serve", "Lasting Svc"});
    ASSERT_NE(server.Expect("registered"), "");
    node.Signal(SIGKILL);
    uint32_t code = 0;
    ASSERT_TRUE(node.WaitExit(10000, &code));
    EXPECT_EQ(server.Expect("notice"), "notice control=0x9 code=0 connID=0");
    ASSERT_TRUE(node.Start()) << node.Output();
    EXPECT_NE(server.Expect("registered", 15000), "");
    CASession opener;
    int32_t conn = 0;
    ASSERT_EQ(Open(&opener, u"Lasting Svc", 0, &conn), kCaOk);
    ASSERT_EQ(CASendMsg(&opener, 0, 0, kCaSendMsg, 6, "back", 4), kCaOk);
    EXPECT_EQ(Field(server.Expect("message"), "code"), 6);
}

}  // namespace
