// The 911 log on an in-memory file store: header, records, ring, version
// check, failed writes, packet gathering and the writer process.
#include "diskserver/service/log911.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/fschain.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/report911.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/fswire.h"

namespace {

// A file store keyed by full path: just enough of the client calls.
struct FakeFile {
    // Path parts are joined by '|', and look-ups compare the whole string, so case and spaces
    // count.
    std::string path;
    // Create accepts only kind 1 as a parent; the log file itself is made with kind 0.
    uint16_t kind = 0;
    uint32_t iconType = 0;
    std::vector<uint8_t> data;
    // For the log, the first four bytes hold the next record's index in little-endian order.
    std::vector<uint8_t> options;
};

struct FakeStore {
    std::map<FileId, FakeFile> files;
    // Ids start well above zero because the calls return an id or a negative status in the same
    // int32_t.
    FileId nextId = 100;
    int32_t failWrites = 0;  // status of the next writes (0: they succeed)
    int32_t shortWrite = 0;  // bytes the next write stores (0: all)

    FileId Add(const std::string& path, uint16_t kind) {
        files[nextId] = FakeFile{path, kind, 0, {}, {}};
        return nextId++;
    }
    // The pointer stays good while files are added, since std::map does not move its nodes;
    // clearing or replacing the store ends its life.
    FakeFile* Find(const std::string& path) {
        for (auto& [id, f] : files)
            if (f.path == path) return &f;
        return nullptr;
    }
};
FakeStore store;
std::map<int32_t, FileId> handles;
// The writer process and the test both reach the store.
std::recursive_mutex storeLock;
using Guard = std::lock_guard<std::recursive_mutex>;

// The starting file is ignored, so a path must be given in full. The -102 for an unknown path is
// the status that the missing-drawers test expects back from Append911Record.
int32_t MapName(FileId, const char* path) {
    Guard g(storeLock);
    for (auto& [id, f] : store.files)
        if (f.path == path) return static_cast<int32_t>(id);
    return -102;
}
// The new path is the parent's path, '|' and the name: "Error Logs" made in "System|File Drawers"
// can then be found as "System|File Drawers|Error Logs". An unknown parent, or one that is not of
// kind 1, gives -113 and adds nothing.
int32_t Create(FileId container, const char* name, const IconInfo* icon, uint16_t kind) {
    Guard g(storeLock);
    auto it = store.files.find(container);
    if (it == store.files.end() || it->second.kind != 1) return -113;
    const FileId id = store.Add(it->second.path + "|" + name, kind);
    store.files[id].iconType = icon != nullptr ? icon->type : 0;
    return static_cast<int32_t>(id);
}
// Copies no more than the file has and returns that count, so a file without options gives 0 and
// leaves the buffer as it was.
int32_t GetOptions(FileId file, void* buffer, uint32_t length) {
    Guard g(storeLock);
    const auto& o = store.files.at(file).options;
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(o.size()));
    std::memcpy(buffer, o.data(), n);
    return static_cast<int32_t>(n);
}
int32_t SetOptions(FileId file, const void* data, uint32_t length) {
    Guard g(storeLock);
    const auto* p = static_cast<const uint8_t*>(data);
    store.files.at(file).options.assign(p, p + length);
    return 0;
}
int32_t GetStatus(FileId file, FileStatus* st) {
    Guard g(storeLock);
    *st = FileStatus{};
    st->size = static_cast<uint32_t>(store.files.at(file).data.size());
    return 0;
}
int32_t Open(FileId file, uint32_t*) {
    Guard g(storeLock);
    // The number is one above the count of open handles, so files opened one at a time each get
    // handle 1. Handles stay distinct only if the latest one opened is closed first.
    const int32_t h = static_cast<int32_t>(handles.size()) + 1;
    handles[h] = file;
    return h;
}
// A set failure status returns before any byte is stored, while a short write stores the first
// bytes and returns their count, so the caller has to compare the count with what it asked for.
int32_t Write(int32_t handle, uint32_t offset, const void* data, uint32_t length) {
    Guard g(storeLock);
    if (store.failWrites != 0) return store.failWrites;
    // shortWrite replaces the length outright, so it must not exceed the length the caller passes.
    if (store.shortWrite != 0) length = static_cast<uint32_t>(store.shortWrite);
    auto& d = store.files.at(handles.at(handle)).data;
    // The file only grows: a write inside it leaves the size alone, which is why the size stays at
    // 206848 once the ring is in use.
    if (d.size() < offset + length) d.resize(offset + length);
    std::memcpy(d.data() + offset, data, length);
    return static_cast<int32_t>(length);
}
int32_t Close(int32_t handle) {
    Guard g(storeLock);
    // Closing a handle that is not open gives -101; erasing it here is what lets a test see a
    // forgotten close as a leftover entry.
    return handles.erase(handle) == 1 ? 0 : -101;
}
// The initializers are positional and have to follow the member order of Log911FileOps.
const Log911FileOps kFakeOps{MapName,   Create, GetOptions, SetOptions,
                             GetStatus, Open,   Write,      Close};

// "Solo" is the realm name given in SetUp; a test that sets another realm has to look for another
// path.
constexpr char kLogPath[] = "System|File Drawers|Error Logs|Solo 911 Log";

// A report of the kernel's version whose text names `n`.
std::vector<uint8_t> MakeReport(int n, size_t bytes = kReport911Bytes) {
    Report911 r;
    r.text = "report " + std::to_string(n);
    r.status = n;
    std::vector<uint8_t> out(kReport911Bytes);
    Report911Encode(r, out.data());
    // Cutting happens after encoding: 300 bytes still include the version field at offset 39,
    // while a cut to 20 would lose it.
    out.resize(bytes);
    return out;
}

// This is the index of the record to be written next: after one report it is 2, because record 0
// is the header and record 1 the report.
uint32_t StoredIndex() {
    return GetLe32(store.Find(kLogPath)->options.data(), 0);
}

// Record 1 is bytes 2048 to 4095. The file must already hold the whole record, as the range is not
// checked here.
std::vector<uint8_t> Record(uint32_t index) {
    const auto& d = store.Find(kLogPath)->data;
    return std::vector<uint8_t>(d.begin() + index * 2048, d.begin() + (index + 1) * 2048);
}

class Log911Test : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The clock, transport, realm and address set here are the
    // values that the header test reads back from record 0.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/log911_test.XXXXXX";
        runtime_ = mkdtemp(tmpl);
        setenv("ZORLO_RUNTIME_DIR", runtime_.c_str(), 1);
        ASSERT_EQ(CoreCreateShm(nullptr), 0);
        CoreSetSysTod(0x11223344);
        CoreSetSysTransportType(kTransportTcpIp);
        CoreSetSysLocalRealmName(u"Solo");
        TvNetAddr local = TvNetAddrFromIPv4(0x7F000001, 0);
        CoreSetSysLocalAddr(local);
    }
    static void TearDownTestSuite() {
        CoreGlobalDataDetach();
        std::filesystem::remove_all(runtime_);
    }
    void SetUp() override {
        // A new store also puts back the id counter and clears failWrites and shortWrite, so a
        // failure set by one test does not reach the next.
        store = FakeStore{};
        handles.clear();
        // Only the parent drawer exists at the start; "Error Logs" and the log have to be made by
        // the first append.
        store.Add("System|File Drawers", 1);
        Log911SetFileOps(&kFakeOps);
        Log911SetRealm(u"Solo");
    }
    void TearDown() override { Log911SetFileOps(nullptr); }

    static std::string runtime_;
};
std::string Log911Test::runtime_;

TEST_F(Log911Test, FirstReportMakesDrawerLogAndHeader) {
    const auto report = MakeReport(1);
    ASSERT_EQ(Append911Record(report.data(), 2048), 0);

    const FakeFile* drawer = store.Find("System|File Drawers|Error Logs");
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->kind, 1);
    EXPECT_EQ(drawer->iconType, 9u);
    const FakeFile* log = store.Find(kLogPath);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->kind, 0);
    EXPECT_EQ(log->iconType, 27u);
    // 4096 bytes are two records of 2048: the header and the first report.
    EXPECT_EQ(log->data.size(), 4096u);
    EXPECT_EQ(log->options.size(), 512u);
    EXPECT_EQ(StoredIndex(), 2u);

    const uint8_t* h = log->data.data();
    EXPECT_EQ(GetBe32(h, 0), 0x11223344u);
    EXPECT_EQ(GetBe32(h, 4), 2048u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 8), "127.0.0.1");
    EXPECT_EQ(GetBe16(h, 37), 2);
    EXPECT_EQ(GetBe32(h, 39), 0x00010000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 47), "Solo");
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 71), "TCPIP");
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 157), "4.3");
    // The same clock value as at offset 0, but stored little-endian here and big-endian there.
    EXPECT_EQ(GetLe32(h, 189), 0x11223344u);
    for (size_t i = 193; i < 2048; ++i)
        ASSERT_EQ(h[i], 0) << i;
    EXPECT_EQ(Record(1), report);
}

// A realm's name beyond ASCII: the file keeps every character (its name is
// UTF-8 to the file calls), the header its 8-bit form.
TEST_F(Log911Test, RealmNameBeyondAsciiNamesTheFileWhole) {
    Log911SetRealm(u"Caf\u00e9 \u03a3");
    ASSERT_EQ(Append911Record(MakeReport(1).data(), 2048), 0);
    const FakeFile* log = store.Find("System|File Drawers|Error Logs|Caf\xC3\xA9 \xCE\xA3 911 Log");
    ASSERT_NE(log, nullptr);
    // U+00E9 fits in eight bits and becomes 0xE9; U+03A3 does not and becomes '?'.
    EXPECT_STREQ(reinterpret_cast<const char*>(log->data.data() + 47), "Caf\xE9 ?");
}

TEST_F(Log911Test, ShortReportIsStoredAsWholeZeroPaddedRecord) {
    ASSERT_EQ(Append911Record(MakeReport(1).data(), 2048), 0);
    auto report = MakeReport(2, 300);
    ASSERT_EQ(Append911Record(report.data(), 300), 0);
    EXPECT_EQ(store.Find(kLogPath)->data.size(), 3u * 2048);
    // Zero padding to 2048 bytes gives the record that the 300-byte report should have become.
    report.resize(2048, 0);
    EXPECT_EQ(Record(2), report);
}

TEST_F(Log911Test, HundredReportsFillTheFileThenTheRingReusesFiftyToHundred) {
    // Report n lands in record n, so 100 reports and the header make 101 records, or 206848 bytes,
    // and the stored index ends one past the last record.
    for (int n = 1; n <= 100; ++n)
        ASSERT_EQ(Append911Record(MakeReport(n).data(), 2048), 0);
    EXPECT_EQ(store.Find(kLogPath)->data.size(), 206848u);
    EXPECT_EQ(StoredIndex(), 101u);

    ASSERT_EQ(Append911Record(MakeReport(101).data(), 2048), 0);
    EXPECT_EQ(store.Find(kLogPath)->data.size(), 206848u);
    EXPECT_EQ(Record(50), MakeReport(101));
    EXPECT_EQ(Record(49), MakeReport(49));  // the oldest are kept
    EXPECT_EQ(StoredIndex(), 51u);
    // The ring has 51 places, records 50 to 100. Report 101 took record 50, so 102 to 151 fill
    // records 51 to 100, and 152 comes back to record 50.
    for (int n = 102; n <= 152; ++n)
        ASSERT_EQ(Append911Record(MakeReport(n).data(), 2048), 0);
    EXPECT_EQ(Record(100), MakeReport(151));
    EXPECT_EQ(Record(50), MakeReport(152));  // round again
}

// The next record follows from the file's size where the stored index
// disagrees with it; the header is never overwritten.
TEST_F(Log911Test, IndexIsMendedFromTheFileSize) {
    // `size` and `stored` are forced on the log before an append, and `written` is the record that
    // should receive it. In the first row 10240 / 2048 = 5 outweighs the stored 3; in the last,
    // 3000 bytes hold one whole record, so record 1 is written over the partial one.
    struct Case {
        uint32_t size;
        uint32_t stored;
        uint32_t written;
    } cases[] = {
        {10240, 3, 5},      // index follows the size
        {206848, 101, 50},  // full: back to the ring's start
        {206848, 77, 77},   // full, index inside the ring
        {206848, 0, 50},    // full with a broken index: never the header
        {2048, 0, 1},       // a header alone: record 1
        {3000, 1, 1},       // a partial record is written again
    };
    for (const Case& c : cases) {
        // Each case needs a fresh store; this also ends the life of the previous case's `log`
        // pointer, which is why it is looked up again below.
        SetUp();
        ASSERT_EQ(Append911Record(MakeReport(0).data(), 2048), 0);  // makes the file
        FakeFile* log = store.Find(kLogPath);
        log->data.resize(c.size);
        PutLe32(log->options.data(), 0, c.stored);
        const auto header = Record(0);
        ASSERT_EQ(Append911Record(MakeReport(9).data(), 2048), 0) << c.size << "/" << c.stored;
        EXPECT_EQ(Record(c.written), MakeReport(9)) << c.size << "/" << c.stored;
        EXPECT_EQ(StoredIndex(), c.written + 1);
        EXPECT_EQ(Record(0), header);
    }
}

TEST_F(Log911Test, ReportOfAnotherVersionIsNotStored) {
    ASSERT_EQ(Append911Record(MakeReport(1).data(), 2048), 0);
    auto report = MakeReport(2);
    // The version is a big-endian word at offset 39, and one step above 0x00010000 is enough to be
    // refused.
    PutBe32(report.data(), 39, 0x00010001);
    EXPECT_EQ(Append911Record(report.data(), 2048), kLog911BadVersion);
    EXPECT_EQ(Append911Record(report.data(), 20), kLog911BadVersion);  // too short to tell
    EXPECT_EQ(store.Find(kLogPath)->data.size(), 4096u);
    EXPECT_EQ(StoredIndex(), 2u);
}

TEST_F(Log911Test, FailedOrShortWriteIsNotCounted) {
    ASSERT_EQ(Append911Record(MakeReport(1).data(), 2048), 0);
    store.failWrites = -108;
    EXPECT_EQ(Append911Record(MakeReport(2).data(), 2048), -108);
    EXPECT_EQ(StoredIndex(), 2u);
    store.failWrites = 0;
    store.shortWrite = 1000;
    // The fake reports 1000 bytes stored, a positive count, which the append has to turn into a
    // failure.
    EXPECT_LT(Append911Record(MakeReport(3).data(), 2048), 0);
    EXPECT_EQ(StoredIndex(), 2u);
    store.shortWrite = 0;
    // The short write left 4096 + 1000 = 5096 bytes, which is two whole records and a part, so
    // this report goes to record 2 over the remains.
    ASSERT_EQ(Append911Record(MakeReport(4).data(), 2048), 0);
    EXPECT_EQ(Record(2), MakeReport(4));
    EXPECT_TRUE(handles.empty());  // every open was closed
}

TEST_F(Log911Test, MissingFileDrawersIsAFailureAndMakesNothing) {
    store.files.clear();
    // The status of the failed path look-up comes back unchanged, and no drawer or log is left
    // behind.
    EXPECT_EQ(Append911Record(MakeReport(1).data(), 2048), -102);
    EXPECT_TRUE(store.files.empty());
}

// A received type-48 packet carrying `bytes` of `data`: its count in host
// order, as the dispatcher leaves it.
FsBuffer* Packet(const uint8_t* data, uint32_t bytes) {
    FsBuffer* b = GetEmptyFsBuffer();
    FsBufSetCount(b, bytes);
    std::memcpy(FsBufData(b), data, bytes);
    // The length covers the packet's header as well as its data; it is what bounds a count that
    // claims too much.
    b->packetLength = static_cast<uint32_t>(kFsDataOffset) + bytes;
    b->next = nullptr;
    return b;
}

TEST_F(Log911Test, ChainOverTwoKilobytesIsCutAndTheProcessStoresIt) {
    // The buffers that Packet takes come from the cache, so this has to run before the first one
    // is built.
    ASSERT_EQ(CacheInit(), 0);
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    const auto report = MakeReport(5);
    // The first 2048 bytes must be a valid report to pass the version check; the other 952 keep
    // the pattern and would show up if the chain were not cut.
    std::memcpy(big.data(), report.data(), 2048);  // version at 39

    FsBuffer* chain = Packet(big.data(), 1024);
    chain->next = Packet(big.data() + 1024, 1024);
    chain->next->next = Packet(big.data() + 2048, 952);
    std::vector<uint8_t> block(2048);
    // Gathering leaves the chain usable: the same one is posted to the writer further down.
    EXPECT_EQ(Gather911Report(chain, block.data()), 2048u);
    EXPECT_EQ(block, std::vector<uint8_t>(big.begin(), big.begin() + 2048));

    // A count the packet does not hold is cut to the packet.
    FsBuffer* lying = Packet(big.data(), 100);
    FsBufSetCount(lying, 5000);
    EXPECT_EQ(Gather911Report(lying, block.data()), 100u);
    PutEmptyFsBuffer(lying);

    EXPECT_EQ(Post911Report(nullptr), kKernBadId);  // before start-up
    ASSERT_GT(Log911Init(), 0);
    // After a successful post the test neither puts the chain back nor touches it again.
    ASSERT_EQ(Post911Report(chain), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            // The lock is held only for the look at the store and released before the sleep, so
            // that the writer can get in to store the record.
            Guard g(storeLock);
            if (store.Find(kLogPath) != nullptr && store.Find(kLogPath)->data.size() >= 4096) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Record(1), std::vector<uint8_t>(big.begin(), big.begin() + 2048));
}

}  // namespace
