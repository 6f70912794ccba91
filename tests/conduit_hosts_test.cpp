// Conduits of two hosts of one realm (127.0.0.1 and 127.0.0.2, one port base,
// one realm folder): clients of one host reach the services of the other,
// channels are shared, refusals and broken channels reach the clients, a
// host outside the realm gets nothing, and console passwords are answered by
// the service's host without ever reaching the service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/errorstring.h"
#include "platform/net/s411/test_consolepw.h"
#include "tests/conduitnode.h"

namespace {

using Client = std::unique_ptr<CaClientProc>;

class HostsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(node.ready());
        ASSERT_TRUE(node.Start()) << node.Output();
        host2 = std::make_unique<ConduitHost>(node.root(), "127.0.0.2");
        ASSERT_TRUE(host2->ready());
    }

    // A service of host .1 (this process's environment).
    static Client Serve(const std::string& name, bool echo = false) {
        std::vector<std::string> args{"serve", name};
        if (echo) args.push_back("--echo");
        auto c = std::make_unique<CaClientProc>(args);
        EXPECT_NE(c->Expect("registered"), "") << name;
        return c;
    }
    // An opener on host `from` of service `name` of host .1.
    static Client Open(const ConduitHost& from, const std::string& name) {
        return from.Client({"open", "127.0.0.1", name});
    }

    // Every test's node .1 knows both hosts; the realm's names are shared.
    ScopedEnv realmHosts{"ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2"};
    ScopedEnv s411Wait{"ZORLO_S411_TIMEOUT_MS", "300"};
    ConduitNode node;
    ScopedEnv realmDir{"ZORLO_REALM_DIR", node.root()};
    std::unique_ptr<ConduitHost> host2;
};

TEST_F(HostsTest, OpenerOnOneHostTalksWithAServiceOnTheOther) {
    Client service = Serve("Svc A", true);
    Client opener = Open(*host2, "Svc A");
    ASSERT_NE(opener->Expect("granted"), "") << host2->Output();
    opener->Command("send 5 hello");
    const std::string got = service->Expect("message");
    EXPECT_EQ(Field(got, "code"), 5);
    EXPECT_EQ(TextField(got, "data"), "68656c6c6f");
    const std::string echoed = opener->Expect("message");
    EXPECT_EQ(Field(echoed, "code"), 5);
    EXPECT_EQ(TextField(echoed, "data"), "68656c6c6f");
    opener->Command("release");
    EXPECT_EQ(opener->Expect("released").rfind("released status=0 ", 0), 0u);
}

TEST_F(HostsTest, TwoOpenersOfOneHostShareOneChannel) {
    Client a = Serve("Svc A"), b = Serve("Svc B");
    Client openA = Open(*host2, "Svc A");
    ASSERT_NE(openA->Expect("granted"), "");
    Client openB = Open(*host2, "Svc B");
    ASSERT_NE(openB->Expect("granted"), "");
    EXPECT_TRUE(host2->WaitFor("CaNetOpenConn: use the existing channel", 5000));
    // .1 took both requests on one receiver.
    EXPECT_EQ(node.Threads("CaXtiReceiver"), 1);
    const std::string out = node.Output();
    const size_t first = out.find(": CA_GETACCESS");
    ASSERT_NE(first, std::string::npos);
    const size_t start = out.rfind("CaXtiReceiver-", first);
    const std::string line = out.substr(start, first + 14 - start);
    EXPECT_EQ(node.Count(line), 2u) << line;
    openA->Command("send 1 to a");
    openB->Command("send 2 to b");
    EXPECT_EQ(Field(a->Expect("message"), "code"), 1);
    EXPECT_EQ(Field(b->Expect("message"), "code"), 2);
}

TEST_F(HostsTest, AccessToAServiceTheHostLacksIsRefusedAndLeavesNoConnection) {
    Client opener = Open(*host2, "No Such Svc");
    EXPECT_EQ(opener->Expect("refused"),
              "refused status=-30018 (" + std::string(ErrorString(kCaNoService)) + ")");
    EXPECT_NE(opener->Wait(), -1);
    EXPECT_TRUE(host2->WaitFor("CaXtiReceiver: CA_GETACCESS_ACK last conn Kill this thread", 5000))
        << "the refusal deletes .2's connection and with it the channel";
    // The next access opens a channel of its own.
    Client service = Serve("Svc A");
    Client next = Open(*host2, "Svc A");
    EXPECT_NE(next->Expect("granted"), "");
}

TEST_F(HostsTest, KilledConduitGivesEveryConnectedClientOfTheOtherHostAHangUp) {
    Client a = Serve("Svc A"), b = Serve("Svc B");
    Client openA = Open(*host2, "Svc A"), openB = Open(*host2, "Svc B");
    ASSERT_NE(openA->Expect("granted"), "");
    ASSERT_NE(openB->Expect("granted"), "");
    node.Signal(SIGKILL);
    EXPECT_EQ(openA->Expect("notice"), "notice control=0x91 code=1 connID=0");
    EXPECT_EQ(openB->Expect("notice"), "notice control=0x91 code=1 connID=0");
}

TEST_F(HostsTest, HostOutsideTheRealmGetsNoConnection) {
    Client service = Serve("Svc A");
    ConduitHost host3(node.root(), "127.0.0.3");
    ASSERT_TRUE(host3.ready());
    Client outsider = Open(host3, "Svc A");
    EXPECT_NE(outsider->Expect("refused"), "");
    EXPECT_TRUE(node.WaitFor("CaXtiListener: call from 127.0.0.3", 5000));
    EXPECT_EQ(node.Threads("CaXtiReceiver"), 0);
    EXPECT_EQ(node.Output().find("CA_GETACCESS"), std::string::npos);
    // .2 is still welcome.
    Client insider = Open(*host2, "Svc A");
    EXPECT_NE(insider->Expect("granted"), "");
}

// ---------------------------------------------------------------------------
// Console passwords: asked on .2, answered by .1 from its file server (the
// test's stand-in on .1's directory end point).

class PasswordsTest : public HostsTest {
  protected:
    void SetUp() override {
        HostsTest::SetUp();
        ASSERT_TRUE(PasswordServer::Register());
        service = Serve("Login Svc");
    }
    void TearDown() override { S411Shutdown(); }

    // A one-shot salt or pwcheck client on .2; `form` goes to its input.
    std::string Ask(const std::string& what, int level, const std::string& form = "") {
        Client c =
            host2->Client({what, "127.0.0.1", "Login Svc", "--level", std::to_string(level)});
        if (what == "pwcheck") c->Command(form);
        std::string line = c->Expect(what + " ");
        outputs += line + "\n";
        // A check that does not pass is a failed command.
        const bool passed = line == "pwcheck result=43" || line == "pwcheck result=44";
        const int status = c->Wait();
        EXPECT_TRUE(WIFEXITED(status)) << line;
        EXPECT_EQ(WEXITSTATUS(status), what == "pwcheck" && !passed ? 1 : 0) << line;
        return line;
    }

    ScopedEnv trace{"CADEBUGLEVEL", "5"};  // every line Conduit writes
    Client service;
    std::string outputs;
};

TEST_F(PasswordsTest, SaltAndCheckAreAnsweredByTheServicesHostAndNeverDelivered) {
    EXPECT_EQ(Ask("salt", 2), "salt result=0 bytes=6132");  // "a2"
    EXPECT_EQ(PasswordServer::Name(), u"Login Svc") << "the target service's name";
    EXPECT_EQ(Ask("salt", 9), "salt result=0 bytes=6139");

    const std::string wrong = "ab0123456789abcdefghijkXX";
    EXPECT_EQ(Ask("pwcheck", 2, PasswordServer::kForm), "pwcheck result=43");
    EXPECT_EQ(Ask("pwcheck", 2, wrong), "pwcheck result=-45");
    EXPECT_EQ(Ask("pwcheck", 3, PasswordServer::kForm), "pwcheck result=-45");

    // A check whose data is no password-test record is answered without
    // asking; and neither it nor any other password message reaches the
    // service.
    Client raw = Open(*host2, "Login Svc");
    ASSERT_NE(raw->Expect("granted"), "");
    raw->Command("control 0x44");
    raw->Command("send 0 short");
    raw->Command("control 0x140");
    raw->Command("send 2");
    raw->Command("control 0x0");
    raw->Command("send 7 after");
    const std::string delivered = service->Expect("message");
    EXPECT_EQ(Field(delivered, "code"), 7) << "only the plain message arrives";
    EXPECT_TRUE(node.WaitFor("CaNetRecvProc: a password check of 5 bytes", 5000));

    // No form in any program's output or trace.
    for (const std::string& text : {node.Output(), host2->Output(), outputs}) {
        EXPECT_EQ(text.find(PasswordServer::kForm), std::string::npos);
        EXPECT_EQ(text.find(wrong), std::string::npos);
        EXPECT_EQ(text.find("6162303132"), std::string::npos) << "nor in hexadecimal";
    }
}

TEST_F(PasswordsTest, WithoutFileServerTheCheckAnswersMinus100WithinTheDirectorysWait) {
    S411Shutdown();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("pwcheck", 2, PasswordServer::kForm), "pwcheck result=-100");
    // The directory's wait is its tries times the wait for each (300 ms here).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(Ask("salt", 2), "salt result=-100 bytes=0000");
}

}  // namespace
