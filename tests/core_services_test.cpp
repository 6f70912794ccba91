// Core's services of a running node, with real processes on loopback: the
// node's 911 reports carried to the file server's 911 log, and the services
// the realm's asset manager (its stand-in file) assigns to the node.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/svctable.h"
#include "tests/nodeprocess.h"
#include "tests/nodetable.h"
#include "tests/realmnodes.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}


// Two reports a program of the node filed before Core ran reach the file
// server's 911 log at Core's first forwarding step, in order, and 911.old
// holds both records.
TEST(Core911Forwarding, ReportsOfTheNodeReachTheFileServersLog) {
    TestNode test;
    RealmNode node(test, "a", "127.0.0.1", 1);
    const std::string folder = node.Folder() + "/data/911";
    {
        ScopedEnv dir("ZORLO_DIR", node.Folder() + "/data");
        NineOneOneFunc(1, "first report of the node", -5, "fwdtest", 10, "Dec 19 2026");
        NineOneOneFunc(2, "second report of the node", -6, "fwdtest", 20, "Dec 19 2026");
    }
    ASSERT_EQ(fs::file_size(folder + "/911.rpt"), 4096u);
    ASSERT_TRUE(node.Start());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder + "/911.old"); }, 30000)) << node.Output();
    EXPECT_EQ(fs::file_size(folder + "/911.old"), 4096u);
    EXPECT_FALSE(fs::exists(folder + "/911.rpt"));
    EXPECT_FALSE(fs::exists(folder + "/911.inp"));

    const ProgramRun log = node.Client(RealmRoot(), {"911"});
    ASSERT_EQ(log.code, 0) << log.output;
    EXPECT_TRUE(Has(log.output, "2 report(s)")) << log.output;
    const size_t first = log.output.find("first report of the node");
    ASSERT_NE(first, std::string::npos) << log.output;
    EXPECT_LT(first, log.output.find("second report of the node")) << log.output;
}

// --- services of the asset manager

constexpr uint32_t kDropType = 0xD100;  // types no other entry of the node has
constexpr uint32_t kChangeType = 0xD101;
constexpr uint32_t kKeepType = 0xD102;
constexpr uint32_t kLocalType = 0xD009;  // the [SVC] service of local.cfg
constexpr int kNoticeMs = 75000;         // a notice pass runs within a minute

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A node whose realm folder holds the asset manager's file, its services
// played by svcstub.
class AssetManagedNode : public ::testing::Test {
  protected:
    AssetManagedNode() : node_(test_, "a", "127.0.0.1", 1), runtime_("ZORLO_RUNTIME_DIR", node_.Folder() + "/rt") {
        fs::create_directories(Data());
    }
    std::string Data() const { return node_.Folder() + "/data"; }
    std::string Log() const { return NodeProcess::ReadFile(Data() + "/LOGS/KVQLOCAL.LOG"); }
    // local.cfg (or private.cfg): the file service and one service of its own.
    void WriteConfig(const char* name) const {
        std::ofstream(Data() + "/" + name)
            << "[PFS]\nREALM_NAME = Solo\nREALM_NUM = 1\nAUTO_START = Y\nRESTART = Y\n"
            << "[SVC]\nSVC_NAME = Local Svc\nSVC_TYPE = " << kLocalType << "\nEXE = "
            << BinPath("svcstub") << "\nAUTO_START = Y\nRESTART = N\n";
    }
    void WriteAssetManager(const std::string& text) const {
        std::ofstream(node_.Folder() + "/realm/asset-manager.cfg") << text;
    }
    // A service detail of node 7 with its executable, svcstub.
    static std::string Service(uint32_t id, uint32_t type, const std::string& name,
                               uint32_t memory = 0) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "service node=7 id=%u type=%X name=\"%s\" asset=%X flags=C0000000 memory=%u\n"
                      "exe asset=%X name=svcstub template=%s\n",
                      id, type, name.c_str(), 0x200 + id, memory, 0x200 + id,
                      BinPath("svcstub").c_str());
        return line;
    }
    std::vector<std::string> Starts(uint32_t id) const {
        std::vector<std::string> lines;
        std::ifstream in(Data() + "/svcstub-" + std::to_string(id) + ".txt");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static uint32_t Pid(const std::string& start) {
        return static_cast<uint32_t>(std::stoul(start.substr(start.find("pid=") + 4)));
    }
    static bool Alive(uint32_t pid) { return pid != 0 && kill(static_cast<pid_t>(pid), 0) == 0; }
    static bool Running(uint32_t type) {
        SvcEntry e;
        return ReadServiceEntry(type, &e) && e.state == kSvcStateRunning && Alive(e.pid);
    }
    static bool Entered(uint32_t type) {
        SvcEntry e;
        return ReadServiceEntry(type, &e);
    }
    // The asset manager's notice (request 105) to this node's Core.
    static void Notice() {
        S411Msg request;
        request.code = 105;
        request.dest.realm = 1;
        request.dest.addr = TvNetAddrFromIPv4(0x7F000001, 0);  // the shared end point
        ASSERT_EQ(S411RpcSendRequest(&request, nullptr, 0), 0);
    }

    TestNode test_;
    RealmNode node_;
    ScopedEnv runtime_;
};

// Three services of the asset manager are entered and started; a detail named
// like the file service's own entry is skipped. After the file drops one and
// changes the MEMORY value of another, a notice stops the dropped one (not
// restarted) and removes its entry, restarts the changed one with the new
// value and leaves the third running. A later notice for a node the asset
// manager no longer knows removes its services; the [SVC] service stays.
TEST_F(AssetManagedNode, ServicesFollowTheAssetManager) {
    WriteConfig("local.cfg");
    const std::string node = "node 127.0.0.1 id=7 name=alpha\n";
    WriteAssetManager(node + Service(101, kDropType, "AM Drop") +
                      Service(102, kChangeType, "AM Change", 5) + Service(103, kKeepType, "AM Keep") +
                      Service(104, 0xD103, "Primary File Svc"));
    ASSERT_TRUE(node_.Start());
    const std::string out = node_.Output();
    EXPECT_TRUE(Has(out, "\nConfiguring 4 additional services: 4...3...2...1...")) << out;
    ASSERT_TRUE(WaitUntil([&] { return Running(kDropType) && Running(kChangeType) &&
                                       Running(kKeepType) && Running(kLocalType) &&
                                       Starts(101).size() == 1 && Starts(102).size() == 1 &&
                                       Starts(103).size() == 1; },
                          20000))
        << node_.Output();
    SvcEntry vd;
    ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFile, &vd));
    EXPECT_EQ(vd.id, CoreGetReservedId(kSvcTypePrimaryFile));
    EXPECT_EQ(vd.state, kSvcStateRunning);
    EXPECT_FALSE(Entered(0xD103));
    ASSERT_EQ(Starts(102).size(), 1u);
    EXPECT_TRUE(Has(Starts(102)[0], "args=102 5")) << Starts(102)[0];
    const uint32_t dropPid = Pid(Starts(101)[0]);
    const uint32_t keepPid = Pid(Starts(103)[0]);

    WriteAssetManager(node + Service(102, kChangeType, "AM Change", 9) +
                      Service(103, kKeepType, "AM Keep"));
    Notice();
    ASSERT_TRUE(WaitUntil([&] { return Starts(102).size() == 2 && Running(kChangeType) &&
                                       !Entered(kDropType); },
                          kNoticeMs))
        << node_.Output() << Log();
    EXPECT_TRUE(Has(Starts(102)[1], "args=102 9")) << Starts(102)[1];
    EXPECT_FALSE(Entered(kDropType));
    EXPECT_FALSE(Alive(dropPid));
    EXPECT_EQ(Starts(101).size(), 1u);  // not restarted
    EXPECT_EQ(Starts(103).size(), 1u);
    EXPECT_TRUE(Alive(keepPid));
    EXPECT_TRUE(Running(kLocalType));

    WriteAssetManager("");  // the node has no host id any more
    Notice();
    ASSERT_TRUE(WaitUntil([&] { return !Entered(kChangeType) && !Entered(kKeepType); }, kNoticeMs))
        << node_.Output();
    EXPECT_FALSE(Alive(keepPid));
    EXPECT_TRUE(Running(kLocalType));
    EXPECT_TRUE(Running(kSvcTypePrimaryFile));
}

// An asset manager that answers busy: the start-up waits, 15 s a try, and
// prints message 216 at the fifth busy answer; then the service is started.
TEST_F(AssetManagedNode, BusyAssetManagerHoldsTheStartUp) {
    WriteConfig("local.cfg");
    WriteAssetManager("node 127.0.0.1 id=7\nbusy 5\n" + Service(101, kDropType, "AM Busy"));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(node_.Start());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(70));
    EXPECT_EQ(Count(Log(), "Connection to Asset Manager failed.  Still trying..."), 1u) << Log();
    EXPECT_TRUE(WaitUntil([&] { return Running(kDropType); }, 20000)) << node_.Output();
}

// With the private configuration nothing comes from the asset manager.
TEST_F(AssetManagedNode, PrivateConfigurationTakesNothingFromTheAssetManager) {
    WriteConfig("private.cfg");
    WriteAssetManager("node 127.0.0.1 id=7\n" + Service(101, kDropType, "AM Svc"));
    ASSERT_TRUE(node_.Start("the file service answers", {"/private"}));
    EXPECT_TRUE(WaitUntil([&] { return Running(kLocalType); }, 20000)) << node_.Output();
    EXPECT_FALSE(Entered(kDropType));
    EXPECT_FALSE(Has(node_.Output(), "Configuring")) << node_.Output();
}

// A node the asset manager does not know configures nothing from it.
TEST_F(AssetManagedNode, NodeWithoutAHostIdTakesNothing) {
    WriteConfig("local.cfg");
    WriteAssetManager("node 127.0.0.9 id=7\n" + Service(101, kDropType, "AM Svc"));
    ASSERT_TRUE(node_.Start());
    EXPECT_TRUE(WaitUntil([&] { return Running(kLocalType); }, 20000)) << node_.Output();
    EXPECT_FALSE(Entered(kDropType));
}

}  // namespace
