// System log files against a whole file service inside the test program:
// the byte form of headers and records, the refusals, making logs anew,
// folders and drawers, damaged logs, writing back, the quota item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/slogformat.h"
#include "diskserver/logs/test_tokentext.h"
#include "diskserver/logs/tokenmemfile.h"
#include "diskserver/logs/tokenrecord.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/sysarea/sysarea.h"

using fsinteg::TestFileServer;

namespace {

constexpr uint32_t kPodMiB = 16;
constexpr uint32_t kAdministrator = 42;

TestFileServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // A base of the test's own, below the host's ephemeral ports: the
        // pipe port is a TCP port that an outgoing connection could hold.
        server = new TestFileServer(ZORLO_BIN_DIR, TestReservePortBase(), kPodMiB);
        ASSERT_TRUE(server->ok()) << server->error();
        VdSetTimeouts(200, 20000);
        // What Core sets: the paths of the logs start at the System volume's
        // top container.
        CoreSetSysRootFileId(systemRootFid.load());
        CoreSetSysAdminUserId(kAdministrator);
        // A copy to this server's own pipe address is done by the server
        // itself: the address is known once the port is open.
        ASSERT_GE(FsCreateSvcPort(kPortPipe, nullptr), 0);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const serverEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

using Bytes = std::vector<uint8_t>;

// The whole data fork of `fid`.
Bytes FileBytes(FileId fid) {
    uint32_t size = 0;
    const int32_t h = VdOpenAndSize(fid, nullptr, &size);
    EXPECT_GT(h, 0);
    if (h <= 0) return {};
    Bytes data(size);
    const int32_t got = size == 0 ? 0 : VdRead(h, data.data(), size);
    EXPECT_EQ(VdClose(h), 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
}

// A new file `name` in `folder` holding `data`.
FileId PutFile(FileId folder, const MChar* name, const Bytes& data,
               const IconInfo* icon = nullptr) {
    const int32_t fid = VdMCreate(folder, name, icon, 0);
    EXPECT_GT(fid, 0);
    if (fid <= 0) return 0;
    if (!data.empty()) {
        const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
        EXPECT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        EXPECT_EQ(VdClose(h), 0);
    }
    return static_cast<FileId>(fid);
}

FileId Map(FileId start, const MChar* path) {
    const int32_t fid = VdMMapName(start, path);
    return fid > 0 ? static_cast<FileId>(fid) : 0;
}

class SLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        for (TokenMsg* m : made)
            TokenMsgDestroy(m);
        TokenCtxDestroy(ctx);
    }

    // `count` text messages "<base>1", "<base>2", ...
    std::vector<TokenMsg*> Texts(const std::u16string& base, int count) {
        std::vector<TokenMsg*> out;
        for (int i = 1; i <= count; ++i) {
            const std::u16string text = base + static_cast<char16_t>(u'0' + i);
            out.push_back(TokenTextMsg(ctx, text.c_str()));
            made.push_back(out.back());
        }
        return out;
    }

    // A log of `kind` in the work container with one record per text.
    FileId LogWith(const MChar* name, int32_t kind, const std::vector<std::u16string>& texts) {
        const FileId fid = PutFile(server->work(), name, {});
        const int columns = SLogKindColumnCount(kind);
        for (const std::u16string& t : texts)
            EXPECT_EQ(SLogAppend(ctx, fid, kind, Texts(t, columns)), 0);
        return fid;
    }

    // The first column's texts of the records of `fid`.
    std::vector<std::u16string> FirstColumn(FileId fid, SLogState** keep = nullptr) {
        SLogState* state = SLogStateCreate(ctx);
        EXPECT_EQ(SLogRead(ctx, fid, state, nullptr), 0);
        std::vector<std::u16string> out;
        for (size_t i = 1; i <= SLogStateRecordCount(state); ++i)
            out.push_back(TestMsgText(SLogStateRecord(state, i)[0]));
        if (keep != nullptr) {
            *keep = state;
        } else {
            SLogStateDestroy(state);
        }
        return out;
    }

    TokenCtx* ctx = nullptr;
    std::vector<TokenMsg*> made;
};

// Appending to an empty file writes the header of the kind, then the record
// at 128; the file ends on a multiple of 16 and reads back.
TEST_F(SLog, AppendToAnEmptyFileWritesTheHeaderAndTheRecordAt128) {
    for (const int32_t kind : {0, 8, 12}) {
        SCOPED_TRACE(kind);
        const int n = SLogKindColumnCount(kind);
        const std::u16string name =
            u"first" + std::u16string(1, static_cast<char16_t>(u'a' + kind));
        const FileId fid = PutFile(server->work(), name.c_str(), {});
        const std::vector<TokenMsg*> texts = Texts(u"col", n);
        ASSERT_EQ(SLogAppend(ctx, fid, kind, texts), 0);
        const Bytes b = FileBytes(fid);
        ASSERT_GT(b.size(), 128u + 5);
        EXPECT_EQ(b.size() % 16, 0u);
        EXPECT_EQ(GetLe32(b.data(), 0), 0x067FD331u);
        EXPECT_EQ(GetLe16(b.data(), 4), 0);
        EXPECT_EQ(GetLe16(b.data(), 6), 1);
        EXPECT_EQ(GetLe16(b.data(), 8), kind);
        EXPECT_EQ(b[10], 0);
        EXPECT_EQ(Bytes(b.begin() + 11, b.begin() + 21), Bytes(10, 0));
        EXPECT_EQ(GetLe16(b.data(), 21), 32);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 23, 32),
                  std::string("Zorlo Version 1.1 Logging Icon \0", 32));
        EXPECT_EQ(b[55], 1);
        EXPECT_EQ(b[56], n);
        for (int c = 0; c < n; ++c)
            EXPECT_EQ(GetBe32(b.data(), 57 + 4 * c), 0x0000FFFFu) << c;
        EXPECT_EQ(GetLe16(b.data(), 57 + 4 * n), 0);
        EXPECT_EQ(Bytes(b.begin() + 59 + 4 * n, b.begin() + 128), Bytes(69 - 4 * n, 0));
        EXPECT_EQ(Bytes(b.begin() + 128, b.begin() + 133),
                  (Bytes{0xAA, uint8_t(kind), 1, uint8_t(n), 0}));

        SLogState* state = nullptr;
        std::vector<std::u16string> expect = {u"col1"};
        EXPECT_EQ(FirstColumn(fid, &state), expect);
        EXPECT_EQ(SLogStateKind(state), kind);
        TokenMsg* const* record = SLogStateRecord(state, 1);
        for (int c = 0; c < n; ++c)
            EXPECT_EQ(TokenMsgCompare(record[c], texts[c], nullptr), 0);
        EXPECT_EQ(record[n], nullptr);
        SLogStateDestroy(state);
    }
}

// A record whose messages end on a multiple of 16 gets 16 zero bytes. The
// messages' stream forms have even lengths, so a record of them ends on a
// multiple of 16 only from an odd position: put there in a memory stream.
TEST_F(SLog, ARecordEndingOnAMultipleOf16GetsSixteenZeroBytes) {
    const std::vector<TokenMsg*> two = Texts(u"x", 2);
    TokenStream* mem = TokenMemStreamCreate(ctx);
    int32_t body = 5;
    for (TokenMsg* m : two)
        body += TokenMsgWrite(mem, m);
    TokenStreamDestroy(mem);
    const uint32_t start = (16 - body % 16) % 16;
    mem = TokenMemStreamCreate(ctx);
    const Bytes filler(start, 0x77);
    ASSERT_EQ(TokenStreamWrite(mem, filler.data(), start), static_cast<int32_t>(start));
    ASSERT_EQ(SLogPutRecord(mem, 0, two), 0);
    EXPECT_EQ(TokenStreamTell(mem, nullptr), start + body + 16);
    Bytes b(start + body + 16);
    ASSERT_TRUE(TokenStreamSeek(mem, 0, nullptr));
    ASSERT_EQ(TokenStreamRead(mem, b.data(), static_cast<uint32_t>(b.size())),
              static_cast<int32_t>(b.size()));
    TokenStreamDestroy(mem);
    EXPECT_EQ(Bytes(b.end() - 16, b.end()), Bytes(16, 0));
    EXPECT_NE(b[b.size() - 17], 0xAA);  // the last message byte, not a pad of 0

    // The form for sending is the record as a file holds it.
    uint8_t* block = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(SLogEncodeRecord(ctx, &block, &length, 0, two), 0);
    const FileId fid = PutFile(server->work(), u"sent", {});
    ASSERT_EQ(SLogAppend(ctx, fid, 0, two), 0);
    const Bytes file = FileBytes(fid);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), Bytes(block, block + length));
    EXPECT_EQ(length % 16, 0u);
    TokenFree(ctx, block);
}

// Bad calls change nothing: an unknown kind, too few messages, no context;
// a kind of no columns does not exist, so every kind writes a record.
TEST_F(SLog, RefusedAppendsLeaveTheFileAsItWas) {
    const FileId fid = LogWith(u"refusals", 0, {u"a"});
    const Bytes before = FileBytes(fid);
    const std::vector<TokenMsg*> two = Texts(u"m", 2);
    EXPECT_EQ(SLogAppend(ctx, fid, 13, two), kSLogBadKind);
    EXPECT_EQ(SLogAppend(ctx, fid, -1, two), kSLogBadKind);
    EXPECT_EQ(SLogAppend(ctx, fid, 0, std::span<TokenMsg* const>(two.data(), 1)), kTokenNoMsg);
    TokenMsg* const withNull[] = {two[0], nullptr};
    EXPECT_EQ(SLogAppend(ctx, fid, 0, withNull), kTokenNoMsg);
    EXPECT_EQ(SLogAppend(nullptr, fid, 0, two), kSLogNoWrite);
    EXPECT_LT(SLogAppend(ctx, 0x7FFF0001, 0, two), 0);  // no such file
    EXPECT_EQ(FileBytes(fid), before);
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 1;
    EXPECT_EQ(SLogEncodeRecord(ctx, &block, &length, 13, two), kSLogBadKind);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
}

// The header reader refuses what is no log, each with its code.
TEST_F(SLog, HeaderReaderRefusesWhatIsNoLog) {
    const Bytes good = FileBytes(LogWith(u"good", 8, {u"a"}));
    struct Case {
        size_t at;
        std::vector<uint8_t> bytes;
        int32_t expect;
    } cases[] = {
        {0, {0}, 0},                    // unchanged
        {4, {1, 0}, kSLogBadWord},      // the word after the magic
        {0, {0x32}, kSLogNotALog},      // the magic
        {8, {13, 0}, kSLogNotALog},     // the kind
        {56, {17}, kSLogNotALog},       // more columns than a header holds
        {21, {0xC8, 0}, kSLogNotALog},  // a text that runs past 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Bytes b = good;
        if (c.expect != 0) std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
        const FileId fid = PutFile(server->work(), u"header", b);
        uint32_t access = 0;
        TokenStream* s = TokenStreamCreate(ctx, fid, &access, false);
        ASSERT_NE(s, nullptr);
        SLogState* state = SLogStateCreate(ctx);
        EXPECT_EQ(SLogGetHeader(s, state), c.expect);
        EXPECT_EQ(SLogStateKind(state), c.expect == 0 ? 8 : kSLogNewKind);
        if (c.expect == 0) {
            EXPECT_EQ(TokenStreamTell(s, nullptr), 128);
        }
        SLogStateDestroy(state);
        TokenStreamDestroy(s);
        VdDelete(fid);
    }
}

// SLogCreate over an old log keeps its icon record and its 128-byte header
// and starts without records; SLogReset gives a fresh header; the old file
// goes.
TEST_F(SLog, CreateOverAnOldLogTakesItsHeaderAndIconAndResetGivesAFreshOne) {
    const FileId folder = server->work();
    Bytes old = FileBytes(LogWith(u"source", 8, {u"a", u"b"}));
    old.resize(300, 0x5A);
    old[10] = 1;  // the defaults flag, kept by the copy
    IconInfo icon;
    icon.color = 0x123456;
    const FileId first = PutFile(folder, u"Stats", old, &icon);

    const int32_t made = SLogCreate(ctx, 0, nullptr, u"Stats", 0);  // the default drawer has none
    ASSERT_GT(made, 0);
    EXPECT_EQ(FileBytes(static_cast<FileId>(made)).size(), 128u);  // a fresh kind-0 header

    const int32_t copy = SLogCreateIn(ctx, 0, folder, u"Stats", 0);
    ASSERT_GT(copy, 0);
    EXPECT_EQ(FileBytes(static_cast<FileId>(copy)), Bytes(old.begin(), old.begin() + 128));
    FileStatus st;
    EXPECT_EQ(VdGetFileStatus(first, &st), kFsNotFound);
    EXPECT_EQ(Map(folder, u"Stats"), static_cast<FileId>(copy));
    IconInfo kept;
    ASSERT_EQ(VdGetIconInfo(folder, static_cast<FileId>(copy), &kept), 0);
    EXPECT_EQ(kept.color, 0x123456);
    EXPECT_EQ(kept.type, kSLogIconType);

    const int32_t reset = SLogResetIn(ctx, static_cast<FileId>(copy), folder, u"Stats", 12);
    ASSERT_GT(reset, 0);
    const Bytes fresh = FileBytes(static_cast<FileId>(reset));
    ASSERT_EQ(fresh.size(), 128u);
    EXPECT_EQ(GetLe16(fresh.data(), 8), 12);
    EXPECT_EQ(fresh[10], 0);
    EXPECT_EQ(SLogResetIn(ctx, 0, folder, u"Stats", 13), kSLogBadKind);
    EXPECT_EQ(Map(folder, u"Stats"), static_cast<FileId>(reset));
}

// "<name> old1" and "<name> old2" present give "<name> old3"; a name of 80
// units keeps room for the suffix.
TEST_F(SLog, RenameOldTakesTheFirstFreeNumber) {
    const FileId folder = server->work();
    PutFile(folder, u"X old1", {});
    PutFile(folder, u"X old2", {});
    const FileId full = PutFile(folder, u"X", {});
    ASSERT_GT(SLogRenameOld(folder, full, u"X"), 0);
    EXPECT_EQ(Map(folder, u"X old3"), full);
    EXPECT_EQ(Map(folder, u"X"), 0u);

    const std::u16string longName(80, u'L');
    const FileId other = PutFile(folder, longName.c_str(), {});
    ASSERT_GT(SLogRenameOld(folder, other, longName.c_str()), 0);
    EXPECT_EQ(Map(folder, (std::u16string(75, u'L') + u" old1").c_str()), other);
}

// The drawer template is the entry with the empty name of "System|File
// Drawers"; a missing log drawer there is copied from it, the default
// drawer and paths elsewhere are not made.
TEST_F(SLog, FindFolderMakesDrawersFromTheTemplateOnlyBelowFileDrawers) {
    const FileId top = systemRootFid.load();
    const FileId templ = Map(top, kSLogDrawerTemplate);
    ASSERT_NE(templ, 0u);
    FileStatus st;
    ASSERT_EQ(VdGetFileStatus(templ, &st), 0);
    EXPECT_EQ(st.flags & kFdKindMask, kFdKindContainer);
    EXPECT_EQ(st.iconType, 9);

    const FileId stats = Map(top, u"System|File Drawers|Disk Statistics");
    ASSERT_NE(stats, 0u);
    ASSERT_EQ(VdDelete(stats), 0);
    const int32_t made = SLogFindFolder(u"System|File Drawers|Disk Statistics");
    ASSERT_GT(made, 0);
    EXPECT_NE(static_cast<FileId>(made), templ);
    EXPECT_EQ(Map(top, u"System|File Drawers|Disk Statistics"), static_cast<FileId>(made));
    EXPECT_EQ(SLogFindFolder(u"System|File Drawers|Disk Statistics"), made);
    ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(made), &st), 0);
    EXPECT_EQ(st.flags & kFdKindMask, kFdKindContainer);
    EXPECT_EQ(st.iconType, 9);
    EXPECT_EQ(Map(top, kSLogDrawerTemplate), templ);

    EXPECT_EQ(SLogFindFolder(u"System|Other|Logs"), kFsNotFound);
    EXPECT_EQ(Map(top, u"System|File Drawers|Logs"), 0u);

    const FileId errors = Map(top, kSLogErrorDrawer);
    ASSERT_NE(errors, 0u);
    EXPECT_EQ(SLogFindFolder(nullptr), static_cast<int32_t>(errors));
    ASSERT_GT(VdMRename(errors, u"Error Logs away"), 0);
    EXPECT_EQ(SLogFindFolder(nullptr), kFsNotFound);
    EXPECT_EQ(Map(top, kSLogErrorDrawer), 0u);
    ASSERT_GT(VdMRename(errors, u"Error Logs"), 0);

    CoreSetSysRootFileId(0);
    EXPECT_EQ(SLogFindFolder(nullptr), kSLogNoRoot);
    CoreSetSysRootFileId(top);
}

// A log damaged in its third record reads its first two, and an append
// adds a record after the old end without touching a byte before it.
TEST_F(SLog, DamagedLogsReadUpToTheDamageAndStillTakeAppends) {
    const FileId built = LogWith(u"three", 0, {u"a", u"b"});
    const size_t third = FileBytes(built).size();
    EXPECT_EQ(SLogAppend(ctx, built, 0, Texts(u"c", 2)), 0);
    const Bytes good = FileBytes(built);
    struct Case {
        const char* damage;
        Bytes bytes;
    } cases[] = {
        {"cut inside a record", Bytes(good.begin(), good.begin() + third + 20)},
        {"a column count of 16", good},
        {"a message length of 0xFFFFFFFF", good},
    };
    cases[1].bytes[third + 3] = 16;
    PutLe32(cases[2].bytes.data(), third + 5, 0xFFFFFFFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        const FileId fid = PutFile(server->work(), u"damaged", c.bytes);
        const std::vector<std::u16string> firstTwo = {u"a1", u"b1"};
        EXPECT_EQ(FirstColumn(fid), firstTwo);
        EXPECT_EQ(SLogAppend(ctx, fid, 0, Texts(u"d", 2)), 0);
        const Bytes after = FileBytes(fid);
        ASSERT_GT(after.size(), c.bytes.size());
        EXPECT_EQ(Bytes(after.begin(), after.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(FirstColumn(fid), firstTwo);
        VdDelete(fid);
    }
}

// Writing back fewer records makes the log anew, so that it ends where its
// records end; a header change alone is written in place.
TEST_F(SLog, WriteBackOfFewerRecordsMakesTheLogAnew) {
    const FileId fid = LogWith(u"edited", 0, {u"a", u"b", u"c"});
    ASSERT_EQ(SLogSetAdminOwner(fid), 0);
    SLogState* state = nullptr;
    FirstColumn(fid, &state);
    ASSERT_EQ(SLogStateRecordCount(state), 3u);

    state->display = 7;
    SLogStateSetWriteFlags(state, true, false);
    EXPECT_EQ(SLogWriteBack(ctx, fid, state), 0);
    const Bytes inPlace = FileBytes(fid);
    EXPECT_EQ(GetLe16(inPlace.data(), 57 + 4 * 2), 7);

    SLogStateRemoveRecord(state, 2);
    SLogStateSetWriteFlags(state, false, true);
    uint8_t* records = nullptr;
    uint32_t recordBytes = 0;
    ASSERT_EQ(SLogEncodeRecords(ctx, state, &records, &recordBytes), 0);
    TokenFree(ctx, records);
    const int32_t remade = SLogWriteBack(ctx, fid, state);
    SLogStateDestroy(state);
    ASSERT_GT(remade, 0);
    const auto now = static_cast<FileId>(remade);
    FileStatus st;
    EXPECT_EQ(VdGetFileStatus(fid, &st), kFsNotFound);
    EXPECT_EQ(Map(server->work(), u"edited"), now);
    ASSERT_EQ(VdGetFileStatus(now, &st), 0);
    EXPECT_EQ(st.size, 128 + recordBytes);
    EXPECT_EQ(st.owner, kAdministrator);
    EXPECT_EQ(st.protection, 0x21);
    EXPECT_EQ(st.iconType, static_cast<int16_t>(kSLogIconType));
    EXPECT_EQ(GetLe16(FileBytes(now).data(), 57 + 4 * 2), 7);
    EXPECT_EQ(FirstColumn(now), (std::vector<std::u16string>{u"a1", u"c1"}));
    EXPECT_EQ(SLogAppend(ctx, now, 0, Texts(u"d", 2)), 0);
    EXPECT_EQ(FirstColumn(now), (std::vector<std::u16string>{u"a1", u"c1", u"d1"}));
}

// An append that the disk cannot take is a failure, and the log is as it
// was.
TEST_F(SLog, AnAppendThatCannotBeWrittenIsAFailure) {
    // A log whose data end on a block boundary (zeros after its record end
    // the records), so that a new record needs a new block.
    Bytes b = FileBytes(LogWith(u"full", 0, {u"a"}));
    b.resize(1024, 0);
    const FileId log = PutFile(server->work(), u"blockful", b);
    // Fill the disk.
    const FileId filler = PutFile(server->work(), u"filler", {});
    const int32_t h = VdOpen(filler, nullptr);
    const Bytes chunk(64 * 1024, 0x11);
    for (const uint32_t step : {64u * 1024, 1024u}) {
        for (FileStatus st;
             VdGetFileStatus(filler, &st) == 0 &&
             VdRWrite(h, st.size, chunk.data(), step) == static_cast<int32_t>(step);) {
        }
    }
    VdClose(h);
    const int32_t rc = SLogAppend(ctx, log, 0, Texts(u"x", 2));
    EXPECT_LT(rc, 0);
    EXPECT_EQ(FileBytes(log), b);
    EXPECT_EQ(VdDelete(filler), 0);
    EXPECT_EQ(SLogAppend(ctx, log, 0, Texts(u"y", 2)), 0);
}

// The quota item: a file without one gets a fresh item; the item written
// comes back, beside the other items of the options.
TEST_F(SLog, QuotaItemOfTheIconOptions) {
    const FileId fid = PutFile(server->work(), u"quota", {});
    uint8_t item[kQuotaItemBytes];
    std::memset(item, 0xEE, sizeof item);
    ASSERT_EQ(QuotaGetOptions(fid, item), 0);
    Bytes fresh(kQuotaItemBytes, 0);
    PutLe16(fresh.data(), 0, kQuotaItemType);
    PutLe16(fresh.data(), 2, kQuotaItemBytes);
    EXPECT_EQ(Bytes(item, item + kQuotaItemBytes), fresh);

    uint8_t other[8] = {};
    PutLe16(other, 0, 1);
    PutLe16(other, 2, sizeof other);
    other[4] = 0x81;
    ASSERT_EQ(IconOptionsSetType(fid, other), 0);
    PutLe32(item, kQuotaFilesAt, 12);
    PutLe32(item, kQuotaFilesLimitAt, 10);
    PutLe32(item, kQuotaBlocksAt, 40);
    EXPECT_EQ(QuotaSetStatus(item), kQuotaFilesOver);
    ASSERT_EQ(IconOptionsSetType(fid, item), 0);
    uint8_t back[kQuotaItemBytes] = {};
    ASSERT_EQ(QuotaGetOptions(fid, back), 0);
    EXPECT_EQ(Bytes(back, back + kQuotaItemBytes), Bytes(item, item + kQuotaItemBytes));
    uint8_t* options = nullptr;
    const int32_t n = IconOptsUGet(nullptr, fid, &options);
    EXPECT_NE(IconOptsGetType(options, n, 1), nullptr);
    TvFree(options);
    EXPECT_LT(QuotaGetOptions(0x7FFF0001, back), 0);
}

// The status word: each total against its limit, a limit of 0 none.
TEST(QuotaStatus, EachTotalAgainstItsLimit) {
    struct Case {
        uint32_t files, filesLimit, blocks, blocksLimit;
        uint16_t expect;
    } cases[] = {
        {5, 0, 900, 0, 0},
        {5, 5, 900, 1000, 0},
        {6, 5, 900, 1000, kQuotaFilesOver},
        {5, 5, 1001, 1000, kQuotaBlocksOver},
        {6, 5, 1001, 1000, kQuotaFilesOver | kQuotaBlocksOver},
    };
    for (const Case& c : cases) {
        uint8_t item[kQuotaItemBytes] = {};
        PutLe16(item, kQuotaStatusAt, 0xFFFF);
        PutLe32(item, kQuotaFilesAt, c.files);
        PutLe32(item, kQuotaFilesLimitAt, c.filesLimit);
        PutLe32(item, kQuotaBlocksAt, c.blocks);
        PutLe32(item, kQuotaBlocksLimitAt, c.blocksLimit);
        EXPECT_EQ(QuotaSetStatus(item), c.expect);
        EXPECT_EQ(GetLe16(item, kQuotaStatusAt), c.expect);
    }
}

}  // namespace
