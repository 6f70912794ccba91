// Vd as a running program, with real processes on loopback: the banner and
// the no-disk-path end, and a node under vdnode, which Core runs (fresh
// System disk, stop by SIGTERM, quick path at the next start).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/test_env.h"
#include "platform/net/s411/s411.h"
#include "tests/nodeprocess.h"
#include "tests/nodetable.h"

namespace {

constexpr char kBanner[] =
    "Zorlo Disk Service\nVersion 4.3.5\n"
    "Copyright (c) Zorlo. All rights reserved.\n"
    "Use is subject to the terms of the licence agreement.\n";
constexpr char kNoPath1[] = "Zorlo disk path environment variable ZORLO_FS_PATHS not set.\n";
constexpr char kNoPath2[] = "Please correct and restart File Server.";
constexpr char kTerminated[] =
    "\n\n*** The Disk Service termination event has been signaled.\n"
    "*** The Disk Service is shutting down.\n";
constexpr char kFullCheck[] = "A full disk check is being performed";
constexpr char kAnswers[] = "the file service answers";
constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;

TEST(VdProgram, WithoutDiskPathPrintsBannerAndTheTwoMessagesAndEnds20003) {
    TestNode node;
    unsetenv("ZORLO_FS_PATHS");
    unsetenv("ZORLO_FS_DRIVES");
    unsetenv("ZORLO_TRACE_LEVEL");
    const auto start = std::chrono::steady_clock::now();
    NodeProcess vd({BinPath("vd"), "1", "0"}, node.root() + "/vd.log");
    ASSERT_TRUE(vd.running());
    int32_t code = 0;
    ASSERT_TRUE(vd.WaitExit(50000, &code));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 20003);
    EXPECT_GE(waited, std::chrono::seconds(29));
    const std::string out = vd.Output();
    EXPECT_EQ(out.rfind(kBanner, 0), 0u) << out;
    EXPECT_NE(out.find(std::string(kNoPath1) + kNoPath2), std::string::npos) << out;
}

// vdnode on the node of the record.
std::vector<std::string> VdNodeArgs(const TestNode& node) {
    return {BinPath("vdnode"), "--data", node.data()};
}

// True once the directory knows the System disk's file service.
bool SystemDiskRegistered(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        TvNetAddr addr;
        if (FindS411ServiceName(u"vdp-System", &addr, nullptr) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Stops a running vdnode by SIGTERM: its exit code (Core's).
int32_t StopNode(NodeProcess& node) {
    node.Signal(SIGTERM);
    int32_t code = -1;
    EXPECT_TRUE(node.WaitExit(kStopMs, &code)) << node.Output();
    return code;
}

TEST(VdProgram, FreshDataFolderGivesSystemDiskAndSigtermStopsCleanly) {
    TestNode node;
    {
        NodeProcess first(VdNodeArgs(node), node.root() + "/first.log");
        ASSERT_TRUE(first.WaitFor(kAnswers, kStartMs)) << first.Output();
        ASSERT_TRUE(SystemDiskRegistered(kStartMs)) << first.Output();
        EXPECT_TRUE(std::filesystem::exists(node.data() + "/System/ZORLO_FS"));
        // The directory name leads a client to the mounted System disk and
        // its fresh layout.
        TvNetAddr addr;
        ASSERT_EQ(FindS411ServiceName(u"vdp-System", &addr, nullptr), 0);
        char server[kTvNetAddrStrBytes];
        TvNetAddrToStr(&addr, server, sizeof server);
        NodeProcess ls({BinPath("vdclient"), "--server", server, "ls", "System"},
                       node.root() + "/ls.log");
        int32_t code = -1;
        ASSERT_TRUE(ls.WaitExit(20000, &code));
        EXPECT_EQ(code, 0) << ls.Output();
        for (const char* name : {"File Drawers", "Desktops", "Overlays", "Master Icons",
                                 "Scratch Paper", "Maintenance"})
            EXPECT_NE(ls.Output().find(name), std::string::npos) << name << "\n" << ls.Output();
        const std::string copy = node.root() + "/log.copy";
        NodeProcess get({BinPath("vdclient"), "--server", server, "get",
                         "System|File Drawers|Error Logs|Solo 911 Log", copy},
                        node.root() + "/get.log");
        ASSERT_TRUE(get.WaitExit(20000, &code));
        EXPECT_EQ(code, 0) << get.Output();
        EXPECT_EQ(std::filesystem::file_size(copy), 2048u);  // the header alone
        SvcEntry vd;
        ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFile, &vd));
        EXPECT_EQ(vd.state, kSvcStateRunning);
        EXPECT_EQ(StopNode(first), kNodeStoppedCode);
        const std::string out = first.Output();
        EXPECT_NE(out.find(kTerminated), std::string::npos) << out;
        EXPECT_NE(out.find("vdnode: core ended with 20003"), std::string::npos) << out;
        // Vd marked its entry stopped (the table stays readable for us).
        EXPECT_EQ(CoreGetSvcEntry(CoreSvcEntrySvcTypeCmp, vd, &vd, 3000, 1), kCoreOk);
        EXPECT_EQ(vd.state, kSvcStateStopped);
        EXPECT_EQ(out.find(kFullCheck), std::string::npos) << out;
        EXPECT_EQ(out.find("not stopped cleanly"), std::string::npos) << out;
        EXPECT_TRUE(std::filesystem::exists(node.data() + "/System/ZORLO_FS_MAP"));
    }
    // The map file the stop wrote lets the next start take the quick path.
    NodeProcess second(VdNodeArgs(node), node.root() + "/second.log");
    ASSERT_TRUE(second.WaitFor(kAnswers, kStartMs)) << second.Output();
    EXPECT_EQ(StopNode(second), kNodeStoppedCode);
    const std::string out = second.Output();
    EXPECT_EQ(out.find("volprep"), std::string::npos) << out;  // the pod is kept
    EXPECT_EQ(out.find(kFullCheck), std::string::npos) << out;
}

// SIGTERM to Vd itself while it starts (once its banner shows that it runs):
// the stop waits for the termination process and then runs as always, and Vd
// marks its entry stopped. Core (still waiting for its file service) stops
// cleanly itself.
TEST(VdProgram, SigtermToVdDuringStartUpStopsItCleanly) {
    TestNode node;
    NodeProcess vdnode(VdNodeArgs(node), node.root() + "/node.log");
    ASSERT_TRUE(vdnode.WaitFor("Zorlo Disk Service", kStartMs)) << vdnode.Output();
    const uint32_t vd = WaitServicePid(kSvcTypePrimaryFile, 0, kStartMs);
    ASSERT_NE(vd, 0u) << vdnode.Output();
    kill(static_cast<pid_t>(vd), SIGTERM);
    ASSERT_TRUE(vdnode.WaitFor(kTerminated, kStopMs)) << vdnode.Output();
    SvcEntry entry;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadServiceEntry(kSvcTypePrimaryFile, &entry) && entry.state != kSvcStateStopped &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entry.state, kSvcStateStopped);
    EXPECT_EQ(entry.starts, 1u);
    EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
}

TEST(VdProgram, VdnodeRefusesBadArguments) {
    TestNode node;
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const std::string data = node.data();
    for (const Case& c : {Case{{}, "usage: vdnode"}, Case{{"--data"}, "usage: vdnode"},
                          Case{{"--data", data, "--bogus"}, "usage: vdnode"},
                          Case{{"--data", data, "--realm-num", "0"}, "usage: vdnode"},
                          Case{{"--data", data, "--realm", std::string(64, 'r')},
                               "the realm's name has 64 bytes; at most 63 are kept"},
                          Case{{"--data", data, "--realm", "bad\xFF"}, "must be UTF-8 text"}}) {
        std::vector<std::string> args{BinPath("vdnode")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        NodeProcess p(args, node.root() + "/bad.log");
        int32_t code = -1;
        ASSERT_TRUE(p.WaitExit(10000, &code));
        EXPECT_EQ(code, 2);
        EXPECT_NE(p.Output().find(c.said), std::string::npos) << p.Output();
    }
    EXPECT_FALSE(std::filesystem::exists(node.data()));
}

}  // namespace

// Vd starts national-language support after the node has its server: from
// the build's catalogues (vdnode links them into the node's installation
// folder, its data folder), and not from a folder without catalogues.
TEST(VdProgram, NationalLanguageStartsFromTheNodesCatalogues) {
    TestNode node;
    ScopedEnv trace("ZORLO_TRACE_LEVEL", "2");
    {
        ScopedEnv unset("ZORLO_MSG_DIR", nullptr);
        NodeProcess vdnode(VdNodeArgs(node), node.root() + "/first.log");
        ASSERT_TRUE(vdnode.WaitFor("Glossa: started with the catalogues of", kStartMs))
            << vdnode.Output();
        const std::string msg = node.data() + "/msg";
        EXPECT_TRUE(std::filesystem::is_symlink(msg));
        EXPECT_TRUE(std::filesystem::exists(msg + "/en/49161-940617.msg"));
        EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
    }
    std::filesystem::create_directories(node.root() + "/empty");
    ScopedEnv empty("ZORLO_MSG_DIR", node.root() + "/empty");
    NodeProcess vdnode(VdNodeArgs(node), node.root() + "/second.log");
    const std::string refused = "the catalogue folder " + node.root() + "/empty/en cannot be read";
    ASSERT_TRUE(vdnode.WaitFor(refused, kStartMs)) << vdnode.Output();
    EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
    EXPECT_EQ(vdnode.Output().find("Glossa: started"), std::string::npos);
}
