// Core's console-agent commands and console passwords on a Core node, with
// real processes: the node at 127.0.0.1 (vdnode starts Core, which starts
// Conduit and Vd), a console's host at 127.0.0.2 (a Conduit that
// conduithost plays Core for) on the same port base; a node without [PFS]
// at 127.0.0.2 for the realm check.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/corecmdwire.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/test_env.h"
#include "platform/net/sysarea/svctable.h"
#include "tests/conduitnode.h"
#include "tests/nodetable.h"
#include "tests/realmnodes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 120000;
constexpr uint32_t kStubType = 0xD009;
constexpr char kForm[] = "Zq3Vh8cRt1LmZq9Wx2Pk0Ab7Cd";  // the fresh System disk's stored form

// The node's local.cfg: one service of svcstub's, with the file service
// before it on the file-service host.
std::string StubCfg() {
    return "[SVC]\nSVC_NAME = Stub Svc\nSVC_TYPE = " + std::to_string(kStubType) +
           "\nEXE = " + BinPath("svcstub") + "\nAUTO_START = Y\nRESTART = Y\n";
}
std::string FileServiceCfg() {
    return "[PFS]\nREALM_NAME = Solo\nREALM_NUM = 1\nAUTO_START = Y\nRESTART = Y\n" + StubCfg();
}
void WriteLocalCfg(const RealmNode& node, const std::string& text) {
    fs::create_directories(node.Folder() + "/data");
    std::ofstream(node.Folder() + "/data/local.cfg") << text;
}
std::string CoreLog(const RealmNode& node) {
    return NodeProcess::ReadFile(node.Folder() + "/data/LOGS/KVQLOCAL.LOG");
}

// What one caclient run printed (its lines) and its exit code.
struct ClientRun {
    std::vector<std::string> lines;
    int status = -1;
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

ClientRun Finish(CaClientProc& c, int ms = 60000) {
    ClientRun r;
    for (std::string line = c.ReadLine(ms); !line.empty(); line = c.ReadLine(ms))
        r.lines.push_back(line);
    const int raw = c.Wait(ms);
    r.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// The entries of the node's table (the test attaches to the node's area).
std::vector<SvcEntry> Table() {
    std::vector<SvcEntry> out;
    CoreGlobalDataDetach();
    if (CoreInit() != kCoreOk) return out;
    uint32_t id = 0;
    for (int32_t i = 0, n = CoreGetNumOfSvcEntries(); i < n; ++i) {
        SvcEntry e;
        uint32_t next = 0;
        if (CoreGetSvcEntryById(id, &e, &next, 3000, 0) != kCoreOk) break;
        out.push_back(e);
        if (next == 0) break;
        id = next;
    }
    return out;
}

SvcEntry EntryOfType(uint32_t type) {
    SvcEntry e;
    EXPECT_TRUE(ReadServiceEntry(type, &e)) << std::hex << type;
    return e;
}

// The hexadecimal text of bytes, as caclient's sendhex reads it.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The detail of an error record that arrived as a raw message line.
int32_t ErrorDetail(const std::string& messageLine) {
    const std::vector<uint8_t> data = FromHex(TextField(messageLine, "data"));
    std::array<uint8_t, kCoreErrorBytes> image{};
    if (CoreCmdParse(data.data(), static_cast<uint32_t>(data.size()), CoreErrorItems(),
                     image.data(), kCoreErrorBytes) != kKdatOk) {
        return 0;
    }
    return static_cast<int32_t>(DecodeCoreError(image).detail);
}

// A service-id list stream of `count` ids (41 with a table of room for 41).
std::vector<uint8_t> IdList(size_t count, uint32_t id) {
    KdatItem table[2] = {CoreSvcListItems()[0], CoreSvcListItems()[1]};
    table[1].count = static_cast<uint32_t>(count);
    std::vector<uint8_t> image(2 + count * kCoreSvcIdBytes, 0);
    image[0] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(image.data() + 2 + i * kCoreSvcIdBytes, &id, 4);
    std::vector<uint8_t> stream;
    EXPECT_EQ(CoreCmdBuild(table, image.data(), static_cast<uint32_t>(image.size()), &stream),
              kKdatOk);
    return stream;
}

class CoreConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteLocalCfg(node, FileServiceCfg());
        ASSERT_TRUE(node.Start());
        host2 = std::make_unique<ConduitHost>(test.root(), "127.0.0.2");
        ASSERT_TRUE(host2->ready());
    }
    // `caclient core 127.0.0.1 WORDS...` on the console's host.
    ClientRun Core(const std::vector<std::string>& words) {
        std::vector<std::string> args{"core", "127.0.0.1"};
        args.insert(args.end(), words.begin(), words.end());
        auto c = host2->Client(args);
        return Finish(*c);
    }

    ScopedEnv caTimeout{"ZORLO_CA_TIMEOUT_MS", "20000"};
    ScopedEnv caTrace{"CADEBUGLEVEL", "3"};
    ScopedEnv form{"ZORLO_DEFAULT_PASSWORD_FORM", kForm};
    TestNode test;
    RealmNode node{test, "n1", "127.0.0.1", 1};
    // The test's own calls and clients are the node's.
    ScopedSettings asNode{node.Settings()};
    std::unique_ptr<ConduitHost> host2;
};

TEST_F(CoreConsoleTest, CommandsFromAnotherHostAreAnswered) {
    const std::vector<SvcEntry> table = Table();
    ASSERT_FALSE(table.empty());
    const SvcEntry vd = EntryOfType(kSvcTypePrimaryFile);
    const SvcEntry stub = EntryOfType(kStubType);
    const SvcEntry workstation = EntryOfType(kSvcTypeWorkstation);

    // Status: the reference time and the node's clock.
    const std::time_t before = std::time(nullptr);
    ClientRun r = Core({"status"});
    ASSERT_EQ(r.status, 0) << Join(r.lines);
    const std::string status = r.With("reply 107").at(0);
    EXPECT_EQ(TextField(status, "reference"), "8240,1912700");
    const std::string now = TextField(status, "now");
    const long nowSecs = std::stol(now) * 86400 + std::stol(now.substr(now.find(',') + 1)) / 100;
    EXPECT_LE(std::abs(nowSecs - static_cast<long>(before)), 5) << status;
    const std::string start = TextField(status, "start");
    const long startSecs =
        std::stol(start) * 86400 + std::stol(start.substr(start.find(',') + 1)) / 100;
    EXPECT_LE(startSecs, nowSecs);
    EXPECT_GE(startSecs, nowSecs - kStartMs / 1000 - 60) << "Core started with this test";
    // Each time also as local date and time.
    const TvTimeParts local = TvLocalTime(nowSecs);
    char date[16];
    std::snprintf(date, sizeof date, "(%04d-%02d-%02d ", local.year, local.month, local.day);
    EXPECT_NE(status.find("now=" + now + " " + date), std::string::npos) << status;

    // List: the entries without the base-service flag, in table order.
    r = Core({"list"});
    std::vector<std::string> expected;
    for (const SvcEntry& e : table)
        if ((e.flags & kSvcFlagBase) == 0) expected.push_back("row id=" + std::to_string(e.id));
    std::vector<std::string> rows;
    for (const std::string& l : r.With("row "))
        rows.push_back(l.substr(0, l.find(" name=")));
    EXPECT_EQ(rows, expected) << Join(r.lines);
    EXPECT_EQ(r.With("reply 108").size(), 1u);

    // Details with an unknown id: 106, then 109 with the known rows.
    r = Core({"details", "99", std::to_string(vd.id)});
    ASSERT_EQ(r.lines.size(), 4u) << Join(r.lines);  // granted, 106, 109, one row
    EXPECT_EQ(r.lines[1].rfind("reply 106 command=3 id=99 detail=8002", 0), 0u) << r.lines[1];
    EXPECT_EQ(r.lines[2], "reply 109 count=1");
    EXPECT_EQ(Field(r.lines[3], "pid"), static_cast<long>(vd.pid));
    EXPECT_EQ(Field(r.lines[3], "type"), static_cast<long>(kSvcTypePrimaryFile));
    EXPECT_EQ(Field(r.lines[3], "auto"), 1);
    EXPECT_NE(r.lines[3].find(" state=2 (running) auto=1 (starts with the node) "),
              std::string::npos)
        << r.lines[3];

    // Start of a running service: 111, then 110 with 8035.
    r = Core({"start", std::to_string(vd.id)});
    ASSERT_EQ(r.With("reply").size(), 2u) << Join(r.lines);
    EXPECT_EQ(r.With("reply")[0].rfind("reply 111 ", 0), 0u);
    EXPECT_EQ(r.With("reply")[1].rfind(
                  "reply 110 command=4 id=" + std::to_string(vd.id) + " detail=8035", 0),
              0u);

    // Stop of a stopped service: 117 only; the entry is unchanged.
    r = Core({"stop", std::to_string(workstation.id)});
    ASSERT_EQ(r.With("reply").size(), 1u) << Join(r.lines);
    EXPECT_EQ(r.With("reply")[0].rfind("reply 117 ", 0), 0u);
    const SvcEntry after = EntryOfType(kSvcTypeWorkstation);
    EXPECT_EQ(after.state, workstation.state);
    EXPECT_EQ(after.pid, workstation.pid);
    EXPECT_EQ(after.flags, workstation.flags);

    // Stop of a running service: 118 and 120, and it stays stopped.
    ASSERT_EQ(stub.state, kSvcStateRunning);
    r = Core({"stop", std::to_string(stub.id)});
    ASSERT_EQ(r.With("reply").size(), 2u) << Join(r.lines);
    EXPECT_EQ(r.With("reply")[0].rfind("reply 118 ", 0), 0u);
    EXPECT_EQ(r.With("reply")[1].rfind("reply 120 ", 0), 0u);
    EXPECT_EQ(WaitServicePid(kStubType, 0, 5000), 0u) << "the monitor does not restart it";
    EXPECT_EQ(EntryOfType(kStubType).state, kSvcStateStopped);

    // Host, realm check on the file-service host, statistics.
    r = Core({"host"});
    EXPECT_EQ(TextField(r.With("reply 121").at(0), "address").rfind("127.0.0.1", 0), 0u);
    r = Core({"checkrealm"});
    EXPECT_EQ(r.With("reply").at(0), "reply 122 command=7 detail=0");
    r = Core({"stats", std::to_string(stub.id)});
    EXPECT_EQ(r.With("reply 126").size(), 1u) << Join(r.lines);
    ASSERT_EQ(r.With("row").size(), 1u) << Join(r.lines);
    EXPECT_EQ(Field(r.With("row")[0], "starts"), 1);
}

TEST_F(CoreConsoleTest, OneConsoleAtATimeAndBadCommandsCostOnlyThemselves) {
    const std::string core = "Core Svc@127.0.0.1";
    auto console = host2->Client({"open", "127.0.0.1", core});
    ASSERT_NE(console->Expect("granted"), "");
    // A second console while the first holds Core's access.
    ClientRun second = Core({"status"});
    EXPECT_EQ(second.With("refused").at(0).rfind("refused status=-30018", 0), 0u);

    // A damaged argument stream: 102 with KDAT's code; the next is answered.
    std::vector<uint8_t> damaged = IdList(1, 1);
    damaged[damaged.size() - 2] ^= 0x5A;
    console->Command("sendhex 3 " + Hex(damaged));
    const std::string kdat = console->Expect("message");
    EXPECT_EQ(Field(kdat, "code"), kCoreReplyKdatError);
    EXPECT_EQ(ErrorDetail(kdat), kKdatBadChecksum);
    console->Command("send 1");
    EXPECT_EQ(Field(console->Expect("message"), "code"), kCoreReplyStatus);

    // 41 ids: 102.
    console->Command("sendhex 4 " + Hex(IdList(41, 1)));
    const std::string over = console->Expect("message");
    EXPECT_EQ(Field(over, "code"), kCoreReplyKdatError);
    EXPECT_EQ(ErrorDetail(over), kKdatOverCount);

    // An unknown command id: no reply; the next is answered.
    console->Command("send 77");
    console->Command("send 6");
    EXPECT_EQ(Field(console->Expect("message"), "code"), kCoreReplyHost);
    EXPECT_NE(CoreLog(node).find("Unknown command 77"), std::string::npos);
}

TEST_F(CoreConsoleTest, CommandTaskSurvivesTheEndOfConduit) {
    const SvcEntry conduit = EntryOfType(kSvcTypeConsoleAgent);
    ASSERT_GT(conduit.pid, 0u);
    kill(static_cast<pid_t>(conduit.pid), SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_NE(WaitServicePid(kSvcTypeConsoleAgent, conduit.pid, 15000), 0u);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() - killed < std::chrono::seconds(15)) {
        answered = !Core({"status", "--wait", "2000"}).With("reply 107").empty();
    }
    EXPECT_TRUE(answered) << CoreLog(node);
}

TEST_F(CoreConsoleTest, ConsolePasswordsAreTheFileServersAndNeverReachTheService) {
    // A service of the node (caclient serve in the node's environment).
    auto service = std::make_unique<CaClientProc>(std::vector<std::string>{"serve", "Login Svc"});
    ASSERT_NE(service->Expect("registered"), "");
    auto ask = [&](const std::string& what, int level, const std::string& form) {
        auto c = host2->Client({what, "127.0.0.1", "Login Svc", "--level", std::to_string(level)});
        if (what == "pwcheck") c->Command(form);
        return Finish(*c);
    };
    const ClientRun salt = ask("salt", 2, "");
    EXPECT_EQ(salt.With("salt").at(0),
              "salt result=0 bytes=" + Hex({uint8_t(kForm[0]), uint8_t(kForm[1])}));
    const std::string wrong = std::string(kForm, 24) + "XX";
    const ClientRun right = ask("pwcheck", 2, kForm), bad = ask("pwcheck", 2, wrong);
    EXPECT_EQ(right.With("pwcheck").at(0), "pwcheck result=43");
    EXPECT_EQ(bad.With("pwcheck").at(0), "pwcheck result=-45");
    EXPECT_EQ(ask("pwcheck", 6, kForm).With("pwcheck").at(0), "pwcheck result=44");

    // With the file service stopped, the check answers -100 within the
    // directory's wait.
    const SvcEntry vd = EntryOfType(kSvcTypePrimaryFile);
    ASSERT_EQ(Core({"stop", std::to_string(vd.id)}).With("reply 120").size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Join(ask("pwcheck", 2, kForm).With("pwcheck")), "pwcheck result=-100\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

    // Nothing of this reached the service; no form is in any output.
    service->Command("quit");
    const ClientRun served = Finish(*service);
    EXPECT_TRUE(served.With("message").empty()) << Join(served.lines);
    for (const std::string& text : {node.Output(), CoreLog(node), host2->Output(), Join(salt.lines),
                                    Join(right.lines), Join(bad.lines)}) {
        EXPECT_EQ(text.find(kForm), std::string::npos);
        EXPECT_EQ(text.find(wrong), std::string::npos);
    }
    for (const auto& entry : fs::recursive_directory_iterator(test.root())) {
        if (!entry.is_regular_file() ||
            entry.path().string().find("/data/System") != std::string::npos)
            continue;
        const std::string text = NodeProcess::ReadFile(entry.path().string());
        EXPECT_EQ(text.find(wrong), std::string::npos) << entry.path();
    }
}

TEST_F(CoreConsoleTest, ModifiedRealmIsWhatTheRealmShows) {
    ClientRun r = Core({"modifyrealm", "9", "Far Realm", "7"});
    ASSERT_EQ(r.With("reply 124").size(), 1u) << Join(r.lines);
    r = Core({"realm"});
    const std::string realm = r.With("reply 125").at(0);
    EXPECT_EQ(Field(realm, "number"), 9);
    EXPECT_EQ(Field(realm, "version"), 7);
    EXPECT_NE(realm.find("name=\"Far Realm\""), std::string::npos) << realm;
    EXPECT_EQ(TextField(realm, "realm").rfind("127.0.0.1", 0), 0u) << "the address is kept";
    RealmId id;
    CoreGlobalDataDetach();
    ASSERT_EQ(CoreInit(), kCoreOk);
    ASSERT_EQ(CoreGetSysLocalRealmID(&id), kCoreOk);
    EXPECT_EQ(id.number, 9);
}

// A node without [PFS] at 127.0.0.2 (its root is the file server at .1):
// its realm is not modifiable; the file-service host's is.
TEST(CoreConsoleNodes, RealmIsModifiableOnlyOnTheFileServiceHost) {
    TestNode test;
    RealmNode first(test, "n1", "127.0.0.1", 1), second(test, "n2", "127.0.0.2", 1);
    WriteLocalCfg(first, FileServiceCfg());
    WriteLocalCfg(second, StubCfg());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start("the node's services have started"));
    auto ask = [&](const RealmNode& from, const std::string& host) {
        auto c = CaClientProc::With(from.Settings(), {"core", host, "checkrealm"});
        return Join(Finish(*c).With("reply"));
    };
    EXPECT_EQ(ask(second, "127.0.0.2"), "reply 123 command=7 detail=0\n");
    EXPECT_EQ(ask(second, "127.0.0.1"), "reply 122 command=7 detail=0\n");
}

}  // namespace
