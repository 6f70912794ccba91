// The backup writer on fixture volumes: the bytes of small streams in a host
// file and on a tape, and what each mode takes, skips and counts.
#include "diskserver/service/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/streamer.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"

namespace {

using Record = std::vector<uint8_t>;

constexpr uint32_t kOld = 1000;  // the fixture's creation date

class BackupTest : public TransferTest {
  protected:
    uint32_t PodBlocks() const override { return 32768; }  // 128 descriptors
};

Record SignatureRecord(uint16_t type) {
    Record r(kXferRecordBytes, 0);
    PutLe16(r.data(), 0, type);
    const uint32_t sig[] = {0x27182818, 0x31415926, 0x20, 0x1659713E, 0, 0x5859813E};
    for (size_t i = 0; i < std::size(sig); ++i)
        PutLe32(r.data(), 2 + 4 * i, sig[i]);
    return r;
}

std::vector<uint8_t> HostForm(const std::vector<Record>& records) {
    return HostStreamOf(records);
}

// A file whose second block holds bytes past the file's end: 1025 bytes of
// data, then 0xEE to the end of the block.
FileId PutTailFile(FileId container, const char* name) {
    std::vector<uint8_t> data(1025, 'c');
    data[1024] = 'z';
    const FileId fid = PutFile(container, name, data);
    FsBuffer* chain = nullptr;
    EXPECT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = fid}, 1024, 1, 0, &chain), 1);
    const int32_t block = chain->block;
    FsFreeChain(chain);
    std::vector<uint8_t> raw(kBlockBytes, 0xEE);
    raw[0] = 'z';
    WriteBlock(0, block, raw);
    return fid;
}

// C{a, b{d}, c} with sizes 0, 1000 and 1025.
FileId MakeTreeC(FileId root) {
    const FileId c = PutDir(root, "C");
    PutFile(c, "a", {});
    const FileId b = PutDir(c, "b");
    PutFile(b, "d", std::vector<uint8_t>(1000, 'd'));
    PutTailFile(c, "c");
    return c;
}

struct Shape {
    uint32_t entry, parent;
    uint16_t kind;
    uint32_t size;
    const char* name;
};
const Shape kTreeC[] = {
    {1, 0, 1, 0, "C"}, {2, 1, 0, 0, "a"}, {3, 1, 1, 0, "b"}, {4, 3, 0, 1000, "d"}, {5, 1, 0, 1025, "c"},
};

// Checks the host-order records of C's stream: headers in order, each
// followed by its data records, the tail of a last record zero, then the
// end record and the zero record.
void ExpectTreeC(const std::vector<Record>& records) {
    ASSERT_EQ(records.size(), 5u + 3u + 2u);
    size_t at = 0;
    for (const Shape& s : kTreeC) {
        const Record& r = records[at++];
        ASSERT_EQ(XferSignatureFormat(r.data(), false), kXferFormat32) << s.name;
        BackupHeader h;
        XferDecodeHeader(r.data(), &h);
        EXPECT_EQ(h.entry, s.entry);
        EXPECT_EQ(h.parent, s.parent);
        EXPECT_EQ(h.kind, s.kind);
        EXPECT_EQ(h.dataSize, s.size);
        EXPECT_EQ(MStrToUtf8(h.name), s.name);
        for (uint32_t left = s.size; left > 0;) {
            const Record& data = records[at++];
            const uint32_t n = std::min<uint32_t>(left, 1024);
            const char fill = s.name[0] == 'd' ? 'd' : (left > 1024 || n == 1024 ? 'c' : 'z');
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(data[i], static_cast<uint8_t>(fill)) << s.name << " " << i;
            for (uint32_t i = n; i < 1024; ++i)
                ASSERT_EQ(data[i], 0) << s.name << " tail " << i;
            left -= n;
        }
    }
    EXPECT_EQ(records[at++], SignatureRecord(kXferEndRecord));
    EXPECT_EQ(records[at], Record(1024, 0));
}

TEST_F(BackupTest, OneEmptyFileIsAHeaderAnEndRecordAndAZeroRecord) {
    const FileId e = MakeFile(root, "E");
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupItem, e), 0);

    Record header = SignatureRecord(kXferEntryHeader);
    PutLe32(header.data(), 70, 1);        // entry number
    PutLe32(header.data(), 80, kOld);     // created
    PutLe32(header.data(), 84, kOld);     // modified
    PutLe32(header.data(), 92, 42);       // owner
    PutLe16(header.data(), 662, u'E');    // name
    PutLe32(header.data(), 828, kOld);    // objectModified
    PutLe32(header.data(), 832, kOld);    // createdCopy
    PutLe32(header.data(), 836, e);       // ownFileId
    const std::vector<uint8_t> want =
        HostForm({header, SignatureRecord(kXferEndRecord), Record(1024, 0)});
    const std::vector<uint8_t> got = s.Bytes();
    ASSERT_EQ(got.size(), 3u * 1028u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4),
              (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(got, want);
}

TEST_F(BackupTest, TreeSentAsOneItemNumbersItsEntriesDepthFirst) {
    const FileId c = MakeTreeC(root);
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupItem, c), 0);
    ExpectTreeC(HostRecords(s.Bytes()));
    // The cache's copy of c's last block still holds what lies past the end.
    const FileId cf = Lookup(c, "c");
    FsBuffer* chain = nullptr;
    ASSERT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = cf}, 1024, 1, 0, &chain), 1);
    EXPECT_EQ(FsBufData(chain)[1], 0xEE);
    FsFreeChain(chain);
}

TEST_F(BackupTest, TapeTakesHeadersBigEndianForkRecordsRawAndTheLastBufferLast) {
    const FileId c = MakeTreeC(root);
    HostStream host;
    ASSERT_EQ(host.Backup(kBackupItem, c), 0);
    const std::vector<Record> hostRecords = HostRecords(host.Bytes());
    TapeDouble tape;
    ASSERT_EQ(StBackup(kBackupItem, c, nullptr, kXferStreamer, tape.slot(), 0, 1), 0);
    ASSERT_EQ(tape.written.size(), hostRecords.size());

    const Record& first = tape.written[0].data;
    const uint8_t start[] = {0x00, 0x02, 0x27, 0x18, 0x28, 0x18, 0x31, 0x41, 0x59, 0x26,
                             0x00, 0x00, 0x00, 0x20};
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), first.begin()));
    EXPECT_EQ(GetBe16(first.data(), 662), u'C');               // name units big-endian
    EXPECT_EQ(GetLe32(first.data(), 836), GetLe32(hostRecords[0].data(), 836));  // 828-839 as they are
    for (size_t i = 0; i < hostRecords.size(); ++i) {
        Record r = tape.written[i].data;
        if (const int f = XferSignatureFormat(r.data(), true)) StSwapRecord(r.data(), false, f);
        EXPECT_EQ(r, hostRecords[i]) << "record " << i;  // fork records identical, raw
    }
    for (size_t i = 0; i + 1 < tape.written.size(); ++i)
        EXPECT_NE(tape.written[i].flags & kXferLastBufferFlags, kXferLastBufferFlags) << i;
    EXPECT_EQ(tape.written.back().flags & kXferLastBufferFlags, kXferLastBufferFlags);
}

TEST_F(BackupTest, DevicesThatCannotCarryTheStreamRefuseIt) {
    const FileId e = MakeFile(root, "E");
    const int32_t before = CacheGetCounts().free;
    // Device 1 on a slot whose module is a disk, and a pipe not yet served.
    EXPECT_EQ(StBackup(kBackupItem, e, nullptr, kXferStreamer, &podTable[0], 0, 1), -600);
    EXPECT_EQ(StBackup(kBackupItem, e, nullptr, kXferPipeLocal, nullptr, 0, 1), -1048572);
    EXPECT_EQ(StBackup(kBackupItem, e, nullptr, 9, nullptr, 0, 1), -110);
    TransferCtx ctx;
    StInitCtx(ctx, kRestoreVerify, kXferStreamer, &podTable[kLocalSlots], 0);  // not a local slot
    FsBuffer* got = nullptr;
    EXPECT_EQ(StGetBuffer(ctx, &got), -600);
    {
        TapeDouble emptyDriver;
        StreamerSetOps(nullptr);  // the empty driver gives no record
        StInitCtx(ctx, kRestoreVerify, kXferStreamer, emptyDriver.slot(), 0);
        EXPECT_EQ(StGetBuffer(ctx, &got), -607);
    }
    EXPECT_EQ(CacheGetCounts().free, before);
}

TEST_F(BackupTest, RecordsThatOnlyLookLikeHeadersComeOffTheTapeUnchanged) {
    Record foreign(kXferRecordBytes, 0x55);
    foreign[0] = 0x00;  // 00 02, then no signature of this system
    foreign[1] = 0x02;
    Record firstWords(kXferRecordBytes, 0x55);
    PutBe16(firstWords.data(), 0, 2);
    PutBe32(firstWords.data(), 2, 0x27182818);
    PutBe32(firstWords.data(), 6, 0x31415926);
    TapeDouble tape;
    tape.tape = {foreign, firstWords};
    TransferCtx ctx;
    StInitCtx(ctx, kRestoreVerify, kXferStreamer, tape.slot(), 0);
    for (const Record& want : tape.tape) {
        FsBuffer* got = nullptr;
        ASSERT_EQ(StGetBuffer(ctx, &got), 0);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), FsBufData(got)));
        EXPECT_EQ(StIsHeaderRecord(got), 0);
        PutEmptyFsBuffer(got);
    }
}

// Builds a tree, backs it up in full, and ages every file.
class IncrementalTest : public BackupTest {
  protected:
    void FullBackup() {
        HostStream full;
        ASSERT_EQ(full.Backup(kBackupFull, root), 0);
        ASSERT_NE(Lookup(root, "Backup Times"), 0u);
    }
    std::vector<std::string> Incremental(uint16_t mode = kBackupIncremental) {
        HostStream s;
        EXPECT_EQ(s.Backup(mode, root), 0);
        return HeaderNames(s.Bytes());
    }
};

TEST_F(IncrementalTest, OneDeepChangeTakesItsContainersOnceAndTheTimesFile) {
    BackupTimes none;
    ASSERT_EQ(StReadBackupTimes(&none, root), 0);  // no times file yet
    EXPECT_EQ(none.version, 1u);
    EXPECT_EQ(none.lastFull, 0u);
    EXPECT_EQ(none.lastIncremental, 0u);

    const FileId x = PutDir(root, "X");
    const FileId y = PutDir(x, "Y");
    PutFile(y, "y1", {'o'});
    const FileId z = PutDir(y, "Z");
    const FileId deep = PutFile(z, "deep", {'o'});
    PutFile(root, "top", {'o'});
    for (FileId f : {deep, Lookup(y, "y1"), Lookup(root, "top")})
        SetDates(f, kOld, kOld);
    FullBackup();
    ASSERT_EQ(WriteBytes(deep, 0, 0, {'n', 'e', 'w'}), 3);

    HostStream s;
    ASSERT_EQ(s.Backup(kBackupIncremental, root), 0);
    const std::vector<std::string> names = HeaderNames(s.Bytes());
    EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Z", "deep", "Backup Times"}));
    std::vector<uint32_t> parents;
    for (const auto& r : HostRecords(s.Bytes())) {
        if (XferSignatureFormat(r.data(), false) && GetLe16(r.data(), 0) == kXferEntryHeader)
            parents.push_back(GetLe32(r.data(), 74));
    }
    EXPECT_EQ(parents, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
    // The times: an incremental moves only its own time on.
    BackupTimes t;
    ASSERT_EQ(StReadBackupTimes(&t, root), 0);
    EXPECT_EQ(t.version, 1u);
    EXPECT_GT(t.lastFull, 0u);
    EXPECT_GE(t.lastIncremental, t.lastFull);
}

// An application container (icon type 13) made with its icon in the entry.
FileId PutApp(FileId container, const char* name) {
    const int32_t fid = FsAllocFd(container, 42, 1, 13, kOld, nullptr);
    EXPECT_GT(fid, 0);
    IconInfo icon;
    icon.type = 13;
    const std::u16string n = U16(name);
    EXPECT_EQ(DirAddEntry(container, static_cast<FileId>(fid), icon, kOld, n.c_str()), 0);
    return static_cast<FileId>(fid);
}

TEST_F(IncrementalTest, NewContainersAndChangedApplicationsAreTakenWholeNewFilesByDate) {
    const FileId app = PutApp(root, "App");
    PutFile(app, "a1", {});
    const FileId a2 = PutFile(app, "a2", {});
    PutFile(root, "old", {});
    FullBackup();
    // After the backup: a new container of old files, a new old file, and
    // one changed file inside the application.
    const FileId n = PutDir(root, "N");
    PutFile(n, "n1", {});
    PutFile(root, "F", {});
    ASSERT_EQ(WriteBytes(a2, 0, 0, {'x'}), 1);

    EXPECT_EQ(Incremental(),
              (std::vector<std::string>{"App", "a1", "a2", "Backup Times", "N", "n1"}));
    // A differential judges against the last full backup, as the
    // incremental did here.
    EXPECT_EQ(Incremental(kBackupDifferential),
              (std::vector<std::string>{"App", "a1", "a2", "Backup Times"}));
}

TEST_F(BackupTest, PathListLooksFurtherItemsUpInTheFirstItemsFirstComponent) {
    const FileId a = PutDir(root, "A");
    const FileId b = PutDir(a, "B");
    PutFile(b, "b1", {'1'});
    PutFile(a, "C", {'2'});
    PutFile(root, "C", {'3'});  // not the C the list means
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupPaths, root, u"A|B,C"), 0);
    const std::vector<Record> records = HostRecords(s.Bytes());
    std::vector<std::pair<std::string, uint32_t>> headers;
    for (const Record& r : records) {
        if (!XferSignatureFormat(r.data(), false) || GetLe16(r.data(), 0) != kXferEntryHeader)
            continue;
        BackupHeader h;
        XferDecodeHeader(r.data(), &h);
        headers.emplace_back(MStrToUtf8(h.name), h.parent);
    }
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"A", 0}, {"B", 1}, {"b1", 2}, {"C", 1}};
    EXPECT_EQ(headers, want);
    EXPECT_EQ(s.Backup(kBackupPaths, root, u"A|Missing"), -102);
}

TEST_F(BackupTest, UnreadableBlocksAreCountedAndEveryOtherFileRestores) {
    const FileId d = PutDir(root, "D");
    for (int i = 1; i <= 8; ++i)
        PutFile(d, ("d" + std::to_string(i)).c_str(), {static_cast<uint8_t>('0' + i)});
    PutFile(root, "f1", {'a'});
    const FileId bad = PutFile(root, "bad", {'b'});
    PutFile(root, "f2", {'c'});
    // The disk blocks of D's second block of entries and of bad's data.
    auto diskBlock = [](FileId fid, uint32_t offset) {
        FsBuffer* chain = nullptr;
        EXPECT_GT(FsRead(kReadToChain, ReadTarget{.fileId = fid}, static_cast<int32_t>(offset), 1,
                         0, &chain),
                  0);
        const int32_t block = chain->block;
        FsFreeChain(chain);
        return block;
    };
    PodFileSpy spy;
    spy.failBlocks = {diskBlock(d, 1024), diskBlock(bad, 0)};
    PurgeVolume(Vol().header.volumeNumber);
    HostStream s;
    BackupCommit commit;
    EXPECT_EQ(s.Backup(kBackupFull, root, nullptr, 0, 1, &commit), 4 + 1);
    EXPECT_FALSE(commit.storeTimes);  // a backup that missed files commits nothing
    EXPECT_TRUE(commit.marks.empty());
    spy.failBlocks.clear();

    const FileId target = PutDir(root, "Target");
    EXPECT_EQ(s.Restore(kRestoreBeside, target), 1);  // bad: cut short, removed, counted
    std::vector<std::string> names;
    for (const Listed& l : List(target))
        names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"D", "f1", "f2"}));
    std::vector<std::string> inD;
    for (const Listed& l : List(Lookup(target, "D")))
        inD.push_back(l.name);
    EXPECT_EQ(inD, (std::vector<std::string>{"d1", "d2", "d3", "d4"}));
    EXPECT_EQ(ReadBytes(Lookup(target, "f2"), 0, 0, 10), (std::vector<uint8_t>{'c'}));
}

TEST_F(BackupTest, AbortEndsTheBackupBeforeTheNextBlockWithNoEndAndNoTimes) {
    for (int i = 0; i < 6; ++i)
        PutFile(root, ("f" + std::to_string(i)).c_str(), {'x'});
    const FileId box = PutDir(root, "box");
    PutFile(box, "inner", {'y'});
    // The flag comes once f0 is written: the walk stops at its next test,
    // before the next piece of fork data (f1's) or the next block.
    TapeDouble tape;
    tape.onWrite = [](size_t written) {
        if (written == 2) StAbortSet();
    };
    EXPECT_EQ(StBackup(kBackupFull, root, nullptr, kXferStreamer, tape.slot(), 0, 1), -1504);
    StAbortClear();
    tape.onWrite = nullptr;
    std::vector<std::string> names;
    for (const auto& w : tape.written) {
        Record r = w.data;
        ASSERT_NE(GetBe16(r.data(), 0), kXferEndRecord);
        if (const int f = XferSignatureFormat(r.data(), true)) {
            StSwapRecord(r.data(), false, f);
            BackupHeader h;
            XferDecodeHeader(r.data(), &h);
            names.push_back(MStrToUtf8(h.name));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1"}));
    EXPECT_EQ(Lookup(root, "Backup Times"), 0u);
    EXPECT_NE(EntryOf(root, "f0").newSinceBackup, 0);  // no mark cleared

    HostStream s;
    ASSERT_EQ(s.Backup(kBackupFull, root), 0);
    EXPECT_EQ(EntryOf(root, "f0").newSinceBackup, 0);  // a whole backup clears them
    EXPECT_EQ(EntryOf(box, "inner").newSinceBackup, 0);
    EXPECT_NE(EntryOf(root, "Backup Times").newSinceBackup, 0);  // made after the walk
}

// A System volume: its root (descriptor 1) is linked in its top container
// (descriptor 0), from which the overlay folders are mapped.
class SystemVolumeTest : public BackupTest {
  protected:
    const char* VolumeName() const override { return "System"; }
};

TEST_F(SystemVolumeTest, OverlayFoldersAreSkippedByFullIncrementalAndDifferentialOnly) {
    systemRootFid.store(root & 0xFC1F0000u);
    DirInstallPodRootOps();
    ASSERT_GE(PodLinkRoot(podTable[0]), 0);
    for (const char* name : {"Overlays", "Code overlays", "Master Icons", "Maintenance"})
        PutDir(root, name);
    PutFile(root, "Kept", {});
    for (uint16_t mode : {kBackupFull, kBackupIncremental, kBackupDifferential}) {
        HostStream s;
        ASSERT_EQ(s.Backup(mode, root, nullptr, 0, 1), 0) << mode;
        const std::vector<std::string> names = HeaderNames(s.Bytes());
        EXPECT_EQ(std::count(names.begin(), names.end(), "Kept"), mode == kBackupFull ? 1 : 0)
            << mode;
        for (const char* overlay : {"Overlays", "Code overlays", "Master Icons", "Maintenance"})
            EXPECT_EQ(std::count(names.begin(), names.end(), overlay), 0) << mode << overlay;
    }
    HostStream item;
    ASSERT_EQ(item.Backup(kBackupItem, root), 0);
    const std::vector<std::string> names = HeaderNames(item.Bytes());
    for (const char* overlay : {"Overlays", "Code overlays", "Master Icons", "Maintenance"})
        EXPECT_EQ(std::count(names.begin(), names.end(), overlay), 1) << overlay;
    systemRootFid.store(0);
}

}  // namespace
