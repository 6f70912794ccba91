// Listing lines on a running node: a tape listed on another server sends its
// lines over pipe request 8 to the node whose System disk holds the listing
// log; the node's Vd appends them (the append its start-up installs), and
// vdlog reads them back. Request 8 writes into listing logs only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "diskserver/logs/slogfile.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipereq.h"
#include "diskserver/service/xferdevice.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/nodeclient.h"
#include "tests/nodeprocess.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kStartMs = 90000;
constexpr int kToolMs = 60000;
constexpr MChar kListingFolder[] = u"System|File Drawers|Disk Statistics";
constexpr int32_t kListingKind = 12;

// The node's pipe service (its port base + 9).
TvNetAddr NodePipe() {
    const char* base = std::getenv("ZORLO_PORT_BASE");
    const std::string text = "127.0.0.1:" + std::to_string(std::atoi(base) + 9);
    TvNetAddr addr;
    EXPECT_EQ(StrToTvNetAddr(text.c_str(), &addr), 0);
    return addr;
}

// Request 8 into the log `log`: each line as the listing engine sends it
// (its UTF-16 units and NUL), then the listing's result 0 and the end of the
// stream. The end's result: what the node's append answered.
int32_t SendLines(FileId log, const std::vector<std::u16string>& lines) {
    PipeRequest r;
    r.code = kPipeListing;
    r.deviceType = kXferPipeLocal;
    r.kind = 1;
    r.logWord2 = log;
    XConn* x = nullptr;
    if (int32_t rc = PipeOpen(NodePipe(), r, &x); rc != 0) return rc;
    int32_t pushed = 0;
    for (const std::u16string& line : lines) {
        std::vector<uint8_t> bytes(2 * line.size() + 2, 0);
        for (size_t i = 0; i < line.size(); ++i) PutLe16(bytes.data(), 2 * i, line[i]);
        uint32_t length = static_cast<uint32_t>(bytes.size());
        uint8_t flag = kPipeData;
        if (PipeSnd(x, bytes.data(), &length, &flag, &pushed) != 0) break;
    }
    uint8_t result[kPipeStatusBytes] = {};
    uint32_t length = sizeof result;
    uint8_t flag = kPipeAbortAnswer;
    PipeSnd(x, result, &length, &flag, &pushed);
    return PipeEndStream(x);
}

// vdlog PATH run as a user runs it, with the node's settings: its lines.
Lines VdLog(const TestNode& node, const std::string& path, int32_t* code) {
    static int runs = 0;
    NodeProcess p({BinPath("vdlog"), path}, node.root() + "/vdlog" + std::to_string(++runs) + ".log");
    *code = -1;
    EXPECT_TRUE(p.WaitExit(kToolMs, code));
    Lines lines;
    std::istringstream in(p.Output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

uint32_t SizeOf(FileId fid) {
    FileStatus st;
    return VdGetFileStatus(fid, &st) == 0 ? st.size : 0;
}

TEST(ListingOnANode, RequestEightAppendsToTheListingLogAndVdlogPrintsIt) {
    TestNode node;
    ScopedEnv realm("ZORLO_REALM_HOSTS", "127.0.0.1");
    NetSettingsReload();
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/vdnode.log");
    ASSERT_TRUE(vdnode.WaitFor("the file service answers", kStartMs)) << vdnode.Output();
    ASSERT_NE(ConnectAsAdministrator(), 0u);
    CoreGlobalDataDetach();
    ASSERT_EQ(CoreInit(), kCoreOk);

    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    const int32_t listing = SLogCreate(ctx, 0, kListingFolder, u"tape Work", kListingKind);
    ASSERT_GT(listing, 0);
    const int32_t errors = SLogCreate(ctx, 0, kListingFolder, u"errors", 0);
    ASSERT_GT(errors, 0);
    TokenCtxDestroy(ctx);

    // Text from a tape stays text in the log.
    EXPECT_EQ(SendLines(static_cast<FileId>(listing), {u"Volume Work", u"Work", u"Work|Plan",
                                                       u"%s%n %1"}),
              0)
        << vdnode.Output();
    int32_t code = -1;
    EXPECT_EQ(VdLog(node, "System|File Drawers|Disk Statistics|tape Work", &code),
              (Lines{"kind 12", "Volume Work", "Work", "Work|Plan", "%s%n %1"}))
        << vdnode.Output();
    EXPECT_EQ(code, 0);

    // A log of another kind: refused, and left as it was.
    const uint32_t before = SizeOf(static_cast<FileId>(errors));
    EXPECT_EQ(SendLines(static_cast<FileId>(errors), {u"not here"}), kSLogNotALog);
    EXPECT_EQ(SizeOf(static_cast<FileId>(errors)), before);
    EXPECT_EQ(VdLog(node, "System|File Drawers|Disk Statistics|errors", &code),
              (Lines{"kind 0"}));

    // vdlog says in words what it cannot print.
    const Lines folder = VdLog(node, "System|File Drawers|Disk Statistics", &code);
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder[0].find("is not a system log"), std::string::npos) << folder[0];

    vdnode.Signal(SIGTERM);
    int32_t exit = -1;
    EXPECT_TRUE(vdnode.WaitExit(30000, &exit));
}

}  // namespace
