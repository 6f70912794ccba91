// System logs on a running node: error-log entries sent from the test
// program through the directory to the node's log writer (a log made on
// first use, the roll-over of a full log, the size limit of an entry, many
// writers at once), and the disk statistics process of the node's Vd.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/logs/slogentry.h"
#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/statsdisks.h"
#include "diskserver/logs/test_tokentext.h"
#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/nodeclient.h"
#include "tests/nodeprocess.h"

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr int kEntryWaitMs = 20000;
constexpr int kStatsWaitMs = 60000;
constexpr char kAnswers[] = "the file service answers";

using Bytes = std::vector<uint8_t>;

// Waits for the node's file service and connects as its administrator,
// attached to the node's system area (whose system values Vd uses too): the
// System root's file id from the find-root answer, 0 on failure.
FileId Connect(const NodeProcess& vdnode) {
    if (!vdnode.WaitFor(kAnswers, kStartMs)) return 0;
    const FileId root = ConnectAsAdministrator();
    CoreGlobalDataDetach();
    return CoreInit() == kCoreOk ? root : 0;
}

FileId Map(FileId start, const MChar* path) {
    const int32_t fid = VdMMapName(start, path);
    return fid > 0 ? static_cast<FileId>(fid) : 0;
}

uint32_t SizeOf(FileId fid) {
    FileStatus st;
    return VdGetFileStatus(fid, &st) == 0 ? st.size : 0;
}

Bytes FirstBytes(FileId fid, uint32_t n) {
    Bytes b(n);
    const int32_t h = VdOpen(fid, nullptr);
    const int32_t got = h > 0 ? VdRead(h, b.data(), n) : 0;
    if (h > 0) VdClose(h);
    b.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return b;
}

uint32_t WordOf(const TokenMsg* msg) {
    Token token;
    if (TokenMsgCount(msg) != 1 ||
        TokenMsgGet(msg, nullptr, nullptr, nullptr, nullptr, &token) != 0)
        return 0xFFFFFFFF;
    return token.value.word;
}

// The records of a log once it holds at least `count` (null after the
// wait); the caller destroys the state.
SLogState* RecordsOf(TokenCtx* ctx, FileId log, size_t count, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        SLogState* state = SLogStateCreate(ctx);
        if (SLogRead(ctx, log, state, nullptr) == 0 && SLogStateRecordCount(state) >= count)
            return state;
        SLogStateDestroy(state);
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A log `name` in `folder` with a kind-0 header and zeros up to `size`.
FileId LogOfSize(TokenCtx* ctx, FileId folder, const MChar* name, uint32_t size) {
    const int32_t log = SLogLogCreateIn(0, folder, name, ctx);
    EXPECT_GT(log, 0);
    const int32_t h = VdOpen(static_cast<FileId>(log), nullptr);
    const Bytes zeros(64 * 1024, 0);
    for (uint32_t at = 128; at < size;) {
        const uint32_t n = std::min<uint32_t>(size - at, static_cast<uint32_t>(zeros.size()));
        EXPECT_EQ(VdRWrite(h, at, zeros.data(), n), static_cast<int32_t>(n));
        at += n;
    }
    VdClose(h);
    EXPECT_EQ(SizeOf(static_cast<FileId>(log)), size);
    return static_cast<FileId>(log);
}

void ExpectErrorHeader(FileId log) {
    const Bytes head = FirstBytes(log, 128);
    ASSERT_EQ(head.size(), 128u);
    EXPECT_EQ(GetLe32(head.data(), 0), 0x067FD331u);
    EXPECT_EQ(GetLe16(head.data(), 8), 0);  // kind 0
    EXPECT_EQ(head[56], 2);                 // two columns
}

TEST(ErrorLogOnANode, EntriesMakeTheirLogRollFullOnesOverAndAreNeverLost) {
    TestNode node;
    ScopedEnv catalogues("ZORLO_MSG_DIR", std::string(ZORLO_BIN_DIR) + "/../msg");
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/vdnode.log");
    const FileId root = Connect(vdnode);
    ASSERT_NE(root, 0u) << vdnode.Output();
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    const FileId errors = Map(root, kSLogErrorDrawer);
    ASSERT_NE(errors, 0u);

    // The first entry into a log that does not exist makes it in the
    // default drawer: a kind-0 header and one record of two messages.
    TokenMsg* msg = TokenTextMsg(ctx, u"the first entry");
    const auto sent = static_cast<uint32_t>(TvTimeNow());
    const int32_t first = SLogLogByPath(0, nullptr, u"Test Errors", msg);
    ASSERT_GT(first, 0);
    const auto log = static_cast<FileId>(first);
    EXPECT_EQ(Map(errors, u"Test Errors"), log);
    SLogState* state = RecordsOf(ctx, log, 1, kEntryWaitMs);
    ASSERT_NE(state, nullptr) << vdnode.Output();
    ExpectErrorHeader(log);
    TokenMsg* const* record = SLogStateRecord(state, 1);
    const GlossaDateTime* when = TokenDateMsgValue(record[0]);
    ASSERT_NE(when, nullptr);
    EXPECT_LE(when->seconds - sent, 60u);
    EXPECT_EQ(TestMsgText(record[1]), u"the first entry");
    EXPECT_EQ(record[2], nullptr);
    SLogStateDestroy(state);

    // A log above 1,000,000 bytes is rolled over; one of exactly 1,000,000
    // is not.
    const FileId big = LogOfSize(ctx, errors, u"Big", 1000001);
    const int32_t fresh = SLogLogByPath(0, nullptr, u"Big", msg);
    ASSERT_GT(fresh, 0);
    EXPECT_NE(static_cast<FileId>(fresh), big);
    EXPECT_EQ(Map(errors, u"Big old1"), big);
    EXPECT_EQ(Map(errors, u"Big"), static_cast<FileId>(fresh));
    EXPECT_EQ(SizeOf(big), 1000001u);
    ExpectErrorHeader(static_cast<FileId>(fresh));
    state = RecordsOf(ctx, static_cast<FileId>(fresh), 1, kEntryWaitMs);
    ASSERT_NE(state, nullptr);
    SLogStateDestroy(state);

    const FileId even = LogOfSize(ctx, errors, u"Even", 1000000);
    EXPECT_EQ(SLogLogByPath(0, nullptr, u"Even", msg), static_cast<int32_t>(even));
    EXPECT_EQ(Map(errors, u"Even old1"), 0u);

    // An entry whose record would exceed 996 bytes is not sent.
    const uint32_t before = SizeOf(log);
    const std::u16string longText(600, u'w');
    TokenMsg* tooLong = TokenTextMsg(ctx, longText.c_str());
    EXPECT_EQ(SLogLogByPath(log, nullptr, u"Test Errors", tooLong), kSLogEntryFailed);
    TokenMsgDestroy(tooLong);

    // An empty log named by its id alone gets its header in its own
    // folder, here a drawer made from the template.
    const int32_t other = SLogFindFolder(u"System|File Drawers|Other Logs");
    ASSERT_GT(other, 0);
    const int32_t empty = VdMCreate(static_cast<FileId>(other), u"Empty", nullptr, 0);
    ASSERT_GT(empty, 0);
    const int32_t reset = SLogLogByPath(static_cast<FileId>(empty), nullptr, u"Empty", msg);
    ASSERT_GT(reset, 0);
    EXPECT_NE(reset, empty);
    EXPECT_EQ(Map(static_cast<FileId>(other), u"Empty"), static_cast<FileId>(reset));
    ExpectErrorHeader(static_cast<FileId>(reset));
    state = RecordsOf(ctx, static_cast<FileId>(reset), 1, kEntryWaitMs);
    ASSERT_NE(state, nullptr);
    SLogStateDestroy(state);

    // 50 entries from five threads at once into the log, which has its
    // header: 50 readable records.
    std::vector<std::thread> writers;
    for (int t = 0; t < 5; ++t) {
        writers.emplace_back([t, log] {
            TokenCtx* own = TokenCtxCreate(Alloc, TvFree, nullptr);
            for (int i = 0; i < 10; ++i) {
                const std::u16string text =
                    u"writer " + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u" entry " +
                    std::u16string(1, static_cast<char16_t>(u'0' + i));
                TokenMsg* m = TokenTextMsg(own, text.c_str());
                EXPECT_EQ(SLogLogByPath(log, nullptr, u"Test Errors", m),
                          static_cast<int32_t>(log));
                TokenMsgDestroy(m);
            }
            TokenCtxDestroy(own);
        });
    }
    for (std::thread& w : writers)
        w.join();
    state = RecordsOf(ctx, log, 51, kEntryWaitMs);
    ASSERT_NE(state, nullptr) << "records: " << SizeOf(log);
    std::set<std::u16string> texts;
    for (size_t i = 2; i <= SLogStateRecordCount(state); ++i)
        texts.insert(TestMsgText(SLogStateRecord(state, i)[1]));
    EXPECT_EQ(texts.size(), 50u);
    EXPECT_EQ(texts.count(std::u16string(longText)), 0u);  // the long entry never came
    EXPECT_GT(SizeOf(log), before);
    SLogStateDestroy(state);

    TokenMsgDestroy(msg);
    TokenCtxDestroy(ctx);
    EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
}

// The current local hour, once at least two minutes of it are left.
int HourWithRoom() {
    for (;;) {
        const TvTimeParts local = TvLocalTime(TvTimeNow());
        if (local.minute < 58) return local.hour;
        std::this_thread::sleep_for(
            std::chrono::seconds(60 * (60 - local.minute) - local.second + 1));
    }
}

struct Noted {
    std::u16string name;
    FileId fid = 0;
    uint32_t files = 0;
    uint32_t blocks = 0;
    std::u16string text;
};

// The statistics logs of a drawer.
int32_t CollectStatsLogs(const DirEntry& entry, void* arg) {
    if (std::u16string(entry.name) == kStatsLogName)
        static_cast<std::vector<FileId>*>(arg)->push_back(entry.fileId);
    return 0;
}

std::vector<FileId> StatsLogs(FileId root) {
    std::vector<FileId> logs;
    const FileId drawer = Map(root, u"System|File Drawers|Disk Statistics");
    if (drawer != 0) SLogScanFolder(drawer, CollectStatsLogs, &logs);
    return logs;
}

// The records of "Disk Statistics Errors" once it holds `count`, each the
// catalogue's text of 0x10025.
void ExpectStatsErrors(TokenCtx* ctx, FileId root, size_t count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatsWaitMs);
    FileId errors = 0;
    while (errors == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        errors = Map(root, u"System|File Drawers|Error Logs|Disk Statistics Errors");
    }
    ASSERT_NE(errors, 0u);
    SLogState* state = RecordsOf(ctx, errors, count, kStatsWaitMs);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(SLogStateRecordCount(state), count);
    ExpectErrorHeader(errors);
    const int32_t catalogue = MMLoadSysDftMsgs(kStatsCatalog, kStatsVariant);
    ASSERT_GT(catalogue, 0);
    for (size_t i = 1; i <= SLogStateRecordCount(state); ++i) {
        EXPECT_EQ(TestMsgText(SLogStateRecord(state, i)[1]),
                  std::u16string(MMGetMsgStr(catalogue, kStatsLogFailed)));
    }
    MMUnloadMsgs(catalogue);
    SLogStateDestroy(state);
}

// Waits until a statistics log in "System|File Drawers|Disk Statistics"
// other than `old` holds a record of every noted entry with its totals and
// text: the log, 0 after the wait.
FileId StatisticsRun(NodeProcess& vdnode, TokenCtx* ctx, const std::vector<Noted>& noted,
                     FileId old) {
    const FileId root = Connect(vdnode);
    if (root == 0) return 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatsWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FileId log = 0;
        for (FileId each : StatsLogs(root)) {
            if (each != old) log = each;
        }
        if (log == 0) continue;
        SLogState* state = RecordsOf(ctx, log, noted.size(), 0);
        if (state == nullptr) continue;
        size_t found = 0;
        for (size_t i = 1; i <= SLogStateRecordCount(state); ++i) {
            TokenMsg* const* r = SLogStateRecord(state, i);
            for (const Noted& n : noted) {
                found += TestMsgText(r[0]) == n.name && WordOf(r[1]) == n.files &&
                         WordOf(r[2]) == n.blocks && TestMsgText(r[3]) == n.text && r[4] == nullptr;
            }
        }
        const int32_t kind = SLogStateKind(state);
        SLogStateDestroy(state);
        if (found == noted.size() && kind == 8) return log;
    }
    return 0;
}

TEST(StatisticsOnANode, ADailyLogOfDesktopsAndDrawersWithTheirTotals) {
    TestNode node;
    ScopedEnv catalogues("ZORLO_MSG_DIR", std::string(ZORLO_BIN_DIR) + "/../msg");
    ScopedEnv never("ZORLO_FS_STATS_TIME", nullptr);
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    std::vector<Noted> noted;
    {
        NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/a.log");
        const FileId root = Connect(vdnode);
        ASSERT_NE(root, 0u) << vdnode.Output();
        // The node stored the System root's file id before it let Vd on.
        uint32_t stored = 0;
        ASSERT_EQ(CoreGetSysRootFileId(&stored), kCoreOk);
        EXPECT_EQ(stored, root);

        IconInfo desktop;
        desktop.type = kStatsIconDesktop;
        IconInfo drawer;
        drawer.type = kStatsIconDrawer;
        const FileId desktops = Map(root, u"System|Desktops");
        const FileId drawers = Map(root, u"System|File Drawers");
        const int32_t ann = VdMCreate(desktops, u"Ann", &desktop, 1);
        const int32_t bob = VdMCreate(desktops, u"Bob", &desktop, 1);
        const int32_t projects = VdMCreate(drawers, u"Projects", &drawer, 1);
        ASSERT_GT(ann, 0);
        ASSERT_GT(bob, 0);
        ASSERT_GT(projects, 0);
        const Bytes data(3000, 0x42);
        for (const MChar* name : {u"one", u"two", u"three"}) {
            const int32_t f = VdMCreate(static_cast<FileId>(ann), name, nullptr, 0);
            ASSERT_GT(f, 0);
            const int32_t h = VdOpen(static_cast<FileId>(f), nullptr);
            ASSERT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())), 3000);
            VdClose(h);
        }
        noted = {{u"Ann", static_cast<FileId>(ann), 0, 0, u"Desktop"},
                 {u"Bob", static_cast<FileId>(bob), 0, 0, u"Desktop"},
                 {u"Projects", static_cast<FileId>(projects), 0, 0, u"File Drawer"}};
        for (Noted& n : noted)
            ASSERT_GE(VdGetTreeSize(n.fid, &n.files, &n.blocks), 0);
        EXPECT_GE(noted[0].files, 3u);
        EXPECT_EQ(Map(root, u"System|File Drawers|Disk Statistics|Desktops and File Drawers"), 0u);
        EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
    }

    FileId first = 0;
    {
        ScopedEnv hour("ZORLO_FS_STATS_TIME", std::to_string(HourWithRoom()));
        NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/b.log");
        first = StatisticsRun(vdnode, ctx, noted, 0);
        ASSERT_NE(first, 0u) << vdnode.Output();
        // The totals went into each entry's quota item too.
        for (const Noted& n : noted) {
            uint8_t quota[kQuotaItemBytes];
            ASSERT_EQ(QuotaGetOptions(n.fid, quota), 0);
            EXPECT_EQ(GetLe32(quota, kQuotaFilesAt), n.files);
            EXPECT_EQ(GetLe32(quota, kQuotaBlocksAt), n.blocks);
        }
        FileStatus st;
        ASSERT_EQ(VdGetFileStatus(first, &st), 0);
        EXPECT_EQ(st.owner, 42u);
        EXPECT_EQ(st.protection, 0x21);
        uint8_t* options = nullptr;
        const int32_t n = IconOptsUGet(nullptr, first, &options);
        const uint8_t* item = IconOptsGetType(options, n, 1);
        ASSERT_NE(item, nullptr);
        Bytes expect(480, 0);
        PutLe16(expect.data(), 0, 1);
        PutLe16(expect.data(), 2, 480);
        expect[4] = 0x81;
        for (size_t at : {412, 416, 420})
            PutLe32(expect.data(), at, 0x7080);
        PutLe32(expect.data(), 424, 0x8700);
        EXPECT_EQ(Bytes(item, item + 480), expect);
        TvFree(options);
        EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
    }

    // Another run replaces the log: one log of the name.
    {
        ScopedEnv hour("ZORLO_FS_STATS_TIME", std::to_string(HourWithRoom()));
        NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/c.log");
        const FileId root = Connect(vdnode);
        ASSERT_NE(root, 0u) << vdnode.Output();
        // The second run's totals include the quota items the first run wrote.
        for (Noted& n : noted)
            ASSERT_GE(VdGetTreeSize(n.fid, &n.files, &n.blocks), 0);
        const FileId second = StatisticsRun(vdnode, ctx, noted, first);
        ASSERT_NE(second, 0u) << vdnode.Output();
        EXPECT_EQ(StatsLogs(root), std::vector<FileId>{second});
        // "Disk Statistics" becomes a file, which the next run reports.
        const FileId statsDrawer = Map(root, u"System|File Drawers|Disk Statistics");
        ASSERT_GT(VdMRename(statsDrawer, u"Statistics before"), 0);
        ASSERT_GT(VdMCreate(Map(root, u"System|File Drawers"), u"Disk Statistics", nullptr, 0), 0);
        EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
    }
    {
        ScopedEnv hour("ZORLO_FS_STATS_TIME", std::to_string(HourWithRoom()));
        NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/d.log");
        const FileId root = Connect(vdnode);
        ASSERT_NE(root, 0u) << vdnode.Output();
        ExpectStatsErrors(ctx, root, 1);
        EXPECT_EQ(vdnode.Stop(kStopMs), kNodeStoppedCode) << vdnode.Output();
    }
    TokenCtxDestroy(ctx);
}

}  // namespace
