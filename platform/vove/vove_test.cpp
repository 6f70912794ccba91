// The disk-service client library against a fake file server on loopback:
// the calls, streamed reads, multi-packet writes, and the recovery from lost,
// duplicated, reordered and stray replies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "platform/vove/vove_fakeserver.h"
#include "platform/vove/vovelocal.h"
#include "platform/vove/vovestatus.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return v;
}

class VoveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TvNetAddr a = server.Address();
        VdSetServer(&a);
        VdSetTimeouts(50, 3000);
        ASSERT_EQ(VdUserInitialize(), 0);
    }
    void TearDown() override {
        SetPodFindDisk(nullptr);
        VdSetLocalOps(nullptr);
        VdSetServer(nullptr);
    }
    // Creates a file in the root holding `data`; its file id.
    FileId MakeFile(const char* name, const std::vector<uint8_t>& data) {
        int32_t fid = VdMCreate(FakeFileServer::kRoot, name, nullptr, 0);
        EXPECT_GT(fid, 0);
        int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
        EXPECT_GT(h, 0);
        EXPECT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        EXPECT_EQ(VdClose(h), 0);
        return static_cast<FileId>(fid);
    }
    std::vector<uint8_t> ReadAll(FileId fid, size_t room) {
        std::vector<uint8_t> out(room);
        int32_t h = VdOpen(fid, nullptr);
        EXPECT_GT(h, 0);
        int32_t got = VdRead(h, out.data(), static_cast<uint32_t>(room));
        EXPECT_GE(got, 0);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        VdClose(h);
        return out;
    }
    FakeFileServer server;
};

TEST_F(VoveTest, NamesStatusAndTree) {
    int32_t dir = VdMCreate(FakeFileServer::kRoot, "Drawer", nullptr, 1);
    ASSERT_GT(dir, 0);
    int32_t file = VdMCreate(static_cast<FileId>(dir), u"Notes", nullptr, 0);
    ASSERT_GT(file, 0);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "Drawer|Notes"), file);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "Drawer|Missing"), -102);

    EXPECT_EQ(VdMRename(static_cast<FileId>(file), "Renamed"), 0);
    EXPECT_EQ(VdMMapName(static_cast<FileId>(dir), "Renamed"), file);

    FileStatus st;
    ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(dir), &st), 0);
    EXPECT_EQ(st.flags & 0xFF, 1);
    uint32_t files = 0, blocks = 0;
    EXPECT_EQ(VdGetTreeSize(static_cast<FileId>(dir), &files, &blocks), 0);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(blocks, 7u);

    EXPECT_EQ(VdDelete(static_cast<FileId>(file)), 0);
    EXPECT_EQ(VdMMapName(static_cast<FileId>(dir), "Renamed"), -102);
    EXPECT_EQ(server.retriesSeen, 0);
}

TEST_F(VoveTest, NameLimitsAreCheckedBeforeSending) {
    // A path of 480 units (with its terminator 481) goes out; 481 does not.
    std::u16string path480(480, u'a'), path481(481, u'a');
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, path480.c_str()), -102);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, path481.c_str()), kFsNameTooLong);
    std::u16string name80(80, u'n'), name81(81, u'n');
    EXPECT_GT(VdMCreate(FakeFileServer::kRoot, name80.c_str(), nullptr, 0), 0);
    EXPECT_EQ(VdMCreate(FakeFileServer::kRoot, name81.c_str(), nullptr, 0), kFsNameTooLong);
    // UTF-8 names that a 16-bit name cannot hold are not sent in another form.
    for (const char* bad : {"smile\xF0\x9F\x98\x80", "caf\xE9"}) {
        EXPECT_EQ(VdMCreate(FakeFileServer::kRoot, bad, nullptr, 0), kFsBadArgument) << bad;
        EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, bad), kFsBadArgument) << bad;
    }
    EXPECT_GT(VdMCreate(FakeFileServer::kRoot, "caf\xC3\xA9", nullptr, 0), 0);
    EXPECT_EQ(server.createsRun, 2);
}

// Every file-service status has its words; a status without a row keeps its number.
TEST(VoveStatusWords, EachFileServiceStatusIsWorded) {
    for (int32_t s = kFsInOwnSubtree; s <= kFsNoAnswer; ++s)
        EXPECT_NE(VdStatusText(s), nullptr) << s;
    EXPECT_NE(VdStatusText(kFsInProgress), nullptr);
    EXPECT_EQ(VdStatusWords(kFsDiskFull), "volume full (-108)");
    EXPECT_EQ(VdStatusWords(kFsNotFound), "no such file or folder (-102)");
    EXPECT_EQ(VdStatusWords(-4242), "status -4242");
}

// Streamed reads of several sizes, with the reply packets in order, reversed
// and each sent twice: the bytes always come back exactly.
TEST_F(VoveTest, StreamedReadsSurviveReorderAndDuplication) {
    struct Case {
        size_t size;
        bool reverse;
        bool duplicate;
    };
    const Case cases[] = {{3000, false, false},
                          {3000, true, false},
                          {1024, false, true},
                          {200 * 1024 + 17, true, true},
                          {1, false, false}};
    uint32_t seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto data = Pattern(c.size, ++seed);
        FileId fid = MakeFile(("f" + std::to_string(seed)).c_str(), data);
        server.reverseReads = c.reverse;
        server.duplicate = c.duplicate;
        EXPECT_EQ(ReadAll(fid, c.size + 5000), data);
        server.reverseReads = false;
        server.duplicate = false;
    }
}

TEST_F(VoveTest, ReadOffsetsSeeksAndEndOfFile) {
    auto data = Pattern(5000, 3);
    FileId fid = MakeFile("f", data);
    int32_t h = VdOpen(fid, nullptr);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> buf(3000);
    ASSERT_EQ(VdRRead(h, 1500, buf.data(), 3000), 3000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 1500));
    // The handle's offset is now 4500: a plain read gets the last 500 bytes.
    EXPECT_EQ(VdRead(h, buf.data(), 3000), 500);
    EXPECT_EQ(VdRead(h, buf.data(), 3000), 0);  // past the end
    EXPECT_EQ(VdRRead(h, 100, nullptr, 0), 0);  // a seek
    ASSERT_EQ(VdRead(h, buf.data(), 10), 10);
    EXPECT_EQ(buf[0], data[100]);
    EXPECT_EQ(VdClose(h), 0);
}

TEST_F(VoveTest, LostReadPacketIsAskedForAgain) {
    auto data = Pattern(10 * 1024, 4);
    FileId fid = MakeFile("f", data);
    server.dropReadSeq = 5;
    int before = server.retriesSeen;
    EXPECT_EQ(ReadAll(fid, data.size()), data);
    EXPECT_GT(server.retriesSeen, before);
}

// A write of 12,000 bytes goes as three transactions of at most five packets;
// its lost acknowledgement is retried and the file is still right.
TEST_F(VoveTest, MultiPacketWritesAndLostAcknowledgement) {
    auto data = Pattern(12000, 5);
    int32_t fid = VdMCreate(FakeFileServer::kRoot, "w", nullptr, 0);
    ASSERT_GT(fid, 0);
    int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    int writesBefore = server.writesRun;
    server.dropReplies = 1;
    ASSERT_EQ(VdWrite(h, data.data(), 12000), 12000);
    EXPECT_EQ(VdClose(h), 0);
    EXPECT_EQ(server.DataOf(static_cast<FileId>(fid)), data);
    EXPECT_GE(server.writesRun - writesBefore, 3);
    EXPECT_GE(server.retriesSeen, 1);
}

// A large write and read keep several transactions in flight on several
// client streams; the bytes are the same as one transaction after the other
// would leave, also when the server runs a later write part first (it is
// refused as beyond the end and sent again) or sends read packets back to
// front and twice.
TEST_F(VoveTest, LargeTransfersKeepSeveralTransactionsInFlight) {
    struct Case {
        const char* what;
        bool swapWrites;
        bool reverseReads;
        bool duplicate;
    };
    const Case cases[] = {
        {"in order", false, false, false},
        {"write parts overtaken at the server", true, false, false},
        {"read packets reversed and duplicated", false, true, true},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Enough read parts to fill every stream, and a short last one.
        const auto data = Pattern(kVdTransfersInFlight * kVdReadChunk + 300 * 1024 + 77, ++seed);
        const int32_t fid = VdMCreate(FakeFileServer::kRoot, c.what, nullptr, 0);
        ASSERT_GT(fid, 0);
        const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
        ASSERT_GT(h, 0);
        server.DataSendersSeen();
        server.swapWrites = c.swapWrites;
        ASSERT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        server.swapWrites = false;
        EXPECT_EQ(server.DataOf(static_cast<FileId>(fid)), data);
        EXPECT_EQ(server.DataSendersSeen(), kVdTransfersInFlight);
        server.reverseReads = c.reverseReads;
        server.duplicate = c.duplicate;
        std::vector<uint8_t> back(data.size() + 9000);
        EXPECT_EQ(VdRRead(h, 0, back.data(), static_cast<uint32_t>(back.size())),
                  static_cast<int32_t>(data.size()));
        server.reverseReads = false;
        server.duplicate = false;
        back.resize(data.size());
        EXPECT_EQ(back, data);
        EXPECT_EQ(server.DataSendersSeen(), kVdTransfersInFlight);
        EXPECT_EQ(VdClose(h), 0);
    }
}

// A part that fails fails the whole call with its status: a write leaves the
// handle's offset where it was, a read gives no count.
TEST_F(VoveTest, AFailedPartFailsTheLargeTransfer) {
    const auto data = Pattern(200 * 1024, 50);
    const FileId fid = MakeFile("big", data);
    const int32_t h = VdOpen(fid, nullptr);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> back(data.size());
    server.failReadAt = 130 * 1024;
    EXPECT_EQ(VdRRead(h, 0, back.data(), static_cast<uint32_t>(back.size())), -109);
    server.failReadAt = UINT32_MAX;

    ASSERT_EQ(VdRRead(h, 1000, nullptr, 0), 0);  // the handle's offset: 1000
    server.failWriteAt = 1000 + 60 * 1024;
    EXPECT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())), -108);
    server.failWriteAt = UINT32_MAX;
    // The offset stayed: a write of 10 bytes lands at 1000.
    ASSERT_EQ(VdWrite(h, data.data(), 10), 10);
    EXPECT_EQ(server.DataOf(fid)[1009], data[9]);
    EXPECT_EQ(VdClose(h), 0);
}

// A create whose reply is lost is sent again with the retry bit: the server's
// kept reply gives the same file id and only one entry is made.
TEST_F(VoveTest, RetriedCreateGetsTheKeptReply) {
    server.dropReplies = 1;
    int32_t fid = VdMCreate(FakeFileServer::kRoot, "once", nullptr, 0);
    ASSERT_GT(fid, 0);
    EXPECT_EQ(server.createsRun, 1);
    EXPECT_EQ(server.retriesSeen, 1);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "once"), fid);
}

// Statuses of many files at once come back as one call each would give
// them, each matched to its file by its transaction, also when replies are
// lost (asked again), come twice or a stray one comes first.
TEST_F(VoveTest, StatusOfManyFilesMatchesOneCallEach) {
    std::vector<FileId> files;
    for (int i = 0; i < 3 * static_cast<int>(kVdTransfersInFlight) + 5; ++i) {
        const int32_t f = VdMCreate(FakeFileServer::kRoot, ("f" + std::to_string(i)).c_str(),
                                    nullptr, static_cast<uint16_t>(i % 3 == 0 ? 1 : 0));
        ASSERT_GT(f, 0);
        files.push_back(static_cast<FileId>(f));
        if (i % 7 == 0) files.push_back(static_cast<FileId>(f) + 0x400);  // no such file
    }
    std::vector<int32_t> expected(files.size());
    std::vector<FileStatus> one(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        expected[i] = VdGetFileStatus(files[i], &one[i]);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), static_cast<long>(files.size()));
    struct Case {
        const char* what;
        int drop;
        bool duplicate;
        bool stray;
    };
    const Case cases[] = {{"plain", 0, false, false},
                          {"replies lost", 3, false, false},
                          {"replies twice and a stray one", 0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.dropReplies = c.drop;
        server.duplicate = c.duplicate;
        server.strayFirst = c.stray;
        std::vector<FileStatus> many(files.size());
        std::vector<int32_t> results(files.size(), 1);
        ASSERT_EQ(VdGetFileStatusMany(files.data(), static_cast<uint32_t>(files.size()),
                                      many.data(), results.data()),
                  0);
        server.duplicate = false;
        server.strayFirst = false;
        EXPECT_EQ(results, expected);
        for (size_t i = 0; i < files.size(); ++i) {
            if (expected[i] != 0) continue;
            EXPECT_EQ(many[i].flags, one[i].flags) << i;
            EXPECT_EQ(many[i].size, one[i].size) << i;
            EXPECT_EQ(many[i].container, one[i].container) << i;
        }
    }
    EXPECT_EQ(VdGetFileStatusMany(nullptr, 1, nullptr, nullptr), kFsBadArgument);
    EXPECT_EQ(VdGetFileStatusMany(nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(VoveTest, StrayAndDuplicatedRepliesAreIgnored) {
    server.strayFirst = true;  // a reply of another transaction comes first
    server.duplicate = true;
    int32_t a = VdMCreate(FakeFileServer::kRoot, "a", nullptr, 0);
    int32_t b = VdMCreate(FakeFileServer::kRoot, "b", nullptr, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 999);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "b"), b);
}

TEST(VoveNoServer, GivesUpWithNoAnswer) {
    FakeFileServer gone;  // its port, then silence: every reply is dropped
    gone.dropReplies = 1 << 30;
    TvNetAddr a = gone.Address();
    VdSetServer(&a);
    VdSetTimeouts(20, 300);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "x"), kFsNoAnswer);
    VdSetServer(nullptr);
}

// A port nothing listens on: the network's refusals are no answer either, and
// the next call to a live server is served as usual.
TEST_F(VoveTest, RefusedPortGivesUpAndLiveServerStillAnswers) {
    TvNetAddr closed;
    {
        FakeFileServer gone;
        closed = gone.Address();
    }
    VdSetServer(&closed);
    VdSetTimeouts(20, 300);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "x"), kFsNoAnswer);
    TvNetAddr live = server.Address();
    VdSetServer(&live);
    EXPECT_GT(VdMCreate(FakeFileServer::kRoot, "after", nullptr, 0), 0);
}

// A process that calls more servers than it keeps sockets for, in turns:
// every call is answered by the server it went to, also after that server's
// socket was closed for another one and opened again.
TEST(VoveManyServers, EachCallIsAnsweredByItsOwnServer) {
    constexpr int kServers = 6;
    std::vector<std::unique_ptr<FakeFileServer>> servers;
    for (int i = 0; i < kServers; ++i)
        servers.push_back(std::make_unique<FakeFileServer>());
    VdSetTimeouts(50, 3000);
    std::vector<int32_t> made(kServers);
    for (int i = 0; i < kServers; ++i) {
        TvNetAddr a = servers[i]->Address();
        VdSetServer(&a);
        made[i] = VdMCreate(FakeFileServer::kRoot, ("s" + std::to_string(i)).c_str(), nullptr, 0);
        ASSERT_GT(made[i], 0);
    }
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kServers; ++i) {
            TvNetAddr a = servers[i]->Address();
            VdSetServer(&a);
            const std::string own = "s" + std::to_string(i);
            const std::string other = "s" + std::to_string((i + 1) % kServers);
            EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, own.c_str()), made[i]);
            EXPECT_LT(VdMMapName(FakeFileServer::kRoot, other.c_str()), 0);
        }
    }
    VdSetServer(nullptr);
}

TEST_F(VoveTest, HandleErrors) {
    FileId fid = MakeFile("f", Pattern(10, 1));
    int32_t h = VdOpen(fid, nullptr);
    ASSERT_GT(h, 0);
    EXPECT_EQ(VdClose(h), 0);
    EXPECT_EQ(VdClose(h), kFsBadHandle);
    uint8_t b[4];
    EXPECT_EQ(VdRead(h, b, 4), kFsBadHandle);
    EXPECT_EQ(VdWrite(0, b, 4), kFsBadHandle);
    EXPECT_EQ(VdRead(-5, b, 4), kFsBadHandle);
    EXPECT_EQ(VdOpen(0x1FFFF, nullptr), -101);  // the server refuses
}

TEST_F(VoveTest, IconOptionsItems) {
    FileId fid = MakeFile("opts", {});
    uint8_t item5[52] = {};
    PutLe16(item5, 0, 5);
    PutLe16(item5, 2, sizeof item5);
    PutLe32(item5, 48, 777);
    uint8_t item1[480] = {};
    PutLe16(item1, 0, 1);
    PutLe16(item1, 2, sizeof item1);
    item1[4] = 0x81;
    ASSERT_EQ(IconOptionsSetType(fid, item1), 0);  // 480 bytes: one transaction
    ASSERT_EQ(IconOptionsSetType(fid, item5), 0);
    item5[48] = 0x10;  // replaces the old item 5
    ASSERT_EQ(IconOptionsSetType(fid, item5), 0);

    uint8_t* block = nullptr;
    int32_t bytes = IconOptsUGet(nullptr, fid, &block);
    ASSERT_EQ(bytes, 480 + 52);
    const uint8_t* got5 = IconOptsGetType(block, bytes, 5);
    ASSERT_NE(got5, nullptr);
    EXPECT_EQ(GetLe32(got5, 48), 0x310u);  // 777 = 0x309 with its low byte replaced
    EXPECT_EQ(IconOptsGetType(block, bytes, 1)[4], 0x81);
    EXPECT_EQ(IconOptsGetType(block, bytes, 25), nullptr);
    TvFree(block);

    // A damaged list: a zero length or an item running past the end ends it.
    uint8_t bad[12] = {};
    PutLe16(bad, 0, 7);
    PutLe16(bad, 2, 0);
    EXPECT_EQ(IconOptsGetType(bad, sizeof bad, 7), nullptr);
    PutLe16(bad, 2, 13);
    EXPECT_EQ(IconOptsGetType(bad, sizeof bad, 7), nullptr);
    PutLe16(bad, 2, 12);
    EXPECT_EQ(IconOptsGetType(bad, sizeof bad, 7), bad);
}

TEST_F(VoveTest, Report911TravelsInTwoPackets) {
    auto report = Pattern(2048, 9);
    EXPECT_EQ(Vd911ErrorLog(report.data(), 2048), 0);
    auto got = server.ReportsReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], report);
    EXPECT_EQ(Vd911ErrorLog(report.data(), 0), kFsBadArgument);
}

// Processes of one program talk on streams of their own, so their
// transactions never cancel each other.
TEST_F(VoveTest, ConcurrentProcessesEachKeepTheirFiles) {
    constexpr int kThreads = 6;
    std::vector<FileId> fids(kThreads);
    std::vector<std::vector<uint8_t>> datas(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        datas[i] = Pattern(40000 + i * 1000, 100 + i);
        fids[i] = static_cast<FileId>(
            VdMCreate(FakeFileServer::kRoot, ("t" + std::to_string(i)).c_str(), nullptr, 0));
    }
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            int32_t h = VdOpen(fids[i], nullptr);
            if (h <= 0) return;
            uint32_t n = static_cast<uint32_t>(datas[i].size());
            if (VdWrite(h, datas[i].data(), n) != static_cast<int32_t>(n)) return;
            std::vector<uint8_t> back(n);
            ok[i] = VdRRead(h, 0, back.data(), n) == static_cast<int32_t>(n) && back == datas[i];
            VdClose(h);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(ok[i], 1) << i;
}

// --- routing through the disk finder

int32_t g_localMaps = 0;
int32_t LocalMapName(const UserAccess& user, FileId start, const MChar* path) {
    ++g_localMaps;
    return user.userId == 3853 && start == 0x20000 && path[0] == u'X' ? 0x20005 : -102;
}
int32_t FinderOwn(bool, const MChar*, int32_t number, TvNetAddr addresses[2]) {
    if (number != 2) return -105;
    GetMySvcEndPoint(8, &addresses[0]);
    GetMySvcEndPoint(9, &addresses[1]);
    return 0x20000;
}
TvNetAddr g_fakeAddr;
int32_t FinderFake(bool, const MChar*, int32_t, TvNetAddr addresses[2]) {
    addresses[0] = g_fakeAddr;
    addresses[1] = g_fakeAddr;
    return 0x10000;
}

TEST_F(VoveTest, DiskFinderRoutesLocalAndRemoteDisks) {
    static const VdLocalOps ops{.mapName = LocalMapName};
    VdSetLocalOps(&ops);
    SetPodFindDisk(FinderOwn);
    uint32_t user[32] = {3853};
    EXPECT_EQ(VdMUMapName(user, 0x20000, "X"), 0x20005);  // this node's disk: in process
    EXPECT_EQ(g_localMaps, 1);
    EXPECT_EQ(VdMMapName(0x30000, "X"), -105);     // a disk the finder does not know
    EXPECT_EQ(VdDelete(0x20001), kFsBadArgument);  // no local delete registered

    g_fakeAddr = server.Address();
    SetPodFindDisk(FinderFake);  // another server's disk: over the network
    int32_t fid = VdMCreate(FakeFileServer::kRoot, "remote", nullptr, 0);
    EXPECT_GT(fid, 0);
    EXPECT_EQ(VdMMapName(FakeFileServer::kRoot, "remote"), fid);
    EXPECT_EQ(g_localMaps, 1);
}

}  // namespace

// --- the test client

namespace {

class VdClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vdclient-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char addr[kTvNetAddrStrBytes];
        TvNetAddr a = server.Address();
        prefix = std::string("timeout 60 ") + ZORLO_BIN_DIR + "/vdclient --server " +
                 TvNetAddrToStr(&a, addr, sizeof addr) + " --root " +
                 std::to_string(FakeFileServer::kRoot) + " ";
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // Runs vdclient with `args`: its exit code; its standard output in *out.
    int Run(const std::string& args, std::string* out = nullptr) {
        FILE* p = popen((prefix + args + " 2>/dev/null").c_str(), "r");
        if (p == nullptr) return -1;
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p) != nullptr)
            text += buf;
        int status = pclose(p);
        if (out != nullptr) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    FakeFileServer server;
    std::string dir, prefix;
};

TEST_F(VdClientTest, PutGetListStatRemove) {
    auto data = Pattern(3 * 1024 * 1024 + 333, 42);
    const std::string src = dir + "/src", back = dir + "/back";
    FILE* f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);

    ASSERT_EQ(Run("mkdir Drawer"), 0);
    ASSERT_EQ(Run("put " + src + " 'Drawer|big file'"), 0);
    ASSERT_EQ(Run("put " + src + " 'Drawer|big file'"), 0);  // replaces, does not append
    ASSERT_EQ(Run("get 'Drawer|big file' " + back), 0);
    f = std::fopen(back.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> got(data.size() + 10);
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_TRUE(got == data);

    std::string out;
    ASSERT_EQ(Run("ls Drawer", &out), 0);
    EXPECT_NE(out.find(" big file\n"), std::string::npos) << out;
    ASSERT_EQ(Run("stat 'Drawer|big file'", &out), 0);
    EXPECT_NE(out.find("size        " + std::to_string(data.size()) + " bytes"), std::string::npos)
        << out;

    EXPECT_EQ(Run("rm 'Drawer|big file'"), 0);
    EXPECT_EQ(Run("stat 'Drawer|big file'"), 1);
    EXPECT_EQ(Run("frobnicate x"), 2);
}

}  // namespace
