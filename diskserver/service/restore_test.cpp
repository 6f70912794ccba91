// The restore reader on fixture volumes: what each mode makes, replaces,
// merges and keeps; the stream faults it refuses; and that a restore that
// fails (a cut stream, a full volume) loses nothing that was stored.
#include "diskserver/service/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diskserver/service/backup.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

using Record = std::vector<uint8_t>;

// The text ends at its first zero byte and the terminator is not stored, so Bytes("new") gives a
// file of exactly three bytes.
std::vector<uint8_t> Bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Asks for at most 1 MiB from offset 0, far more than the texts compared here, so extra bytes in a
// restored file would show up in the comparison.
std::string Text(FileId fid) {
    const std::vector<uint8_t> data = ReadBytes(fid, 0, 0, 1 << 20);
    return std::string(data.begin(), data.end());
}

// Keeps the order List gives and keeps duplicates. Tests that compare the result unsorted
// therefore also check where a restored entry was put.
std::vector<std::string> Names(FileId container) {
    std::vector<std::string> names;
    for (const Listed& l : List(container))
        names.push_back(l.name);
    return names;
}

// For expectations in which the place of an entry does not matter. Equal names stay side by side,
// so two entries named "f" still count as two.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// An application container (icon type 13).
FileId PutApp(FileId container, const char* name) {
    // The descriptor is made first and linked by DirAddEntry afterwards, with icon type 13 given
    // to both. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const int32_t fid = FsAllocFd(container, 42, 1, 13, 1000, nullptr);
    EXPECT_GT(fid, 0);
    IconInfo icon;
    icon.type = 13;
    const std::u16string n = U16(name);
    EXPECT_EQ(DirAddEntry(container, static_cast<FileId>(fid), icon, 1000, n.c_str()), 0);
    return static_cast<FileId>(fid);
}

class RestoreTest : public TransferTest {
  protected:
    // Blocks are 1 KiB (4096 of them make 4 MiB in the fixture further down), so this volume has
    // 32 MiB and none of the tests on it runs out of space.
    uint32_t PodBlocks() const override { return 32768; }
};

// Source and target share the names f, D, App and AM_USER but hold different contents. For each
// name the result shows whether the entry was replaced, merged or kept.
TEST_F(RestoreTest, FullRestoreReplacesFilesMergesContainersAndKeepsTheKeptNames) {
    const FileId src = PutDir(root, "S");
    PutFile(src, "f", Bytes("new"));
    PutFile(PutDir(src, "D"), "g", Bytes("g"));
    PutFile(PutApp(src, "App"), "x", Bytes("x"));
    PutFile(src, "AM_USER", Bytes("stream"));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupContents, src), 0);

    const FileId t = PutDir(root, "T");
    // The id is remembered because equal text alone could not tell a new file from an old one that
    // was overwritten.
    const FileId oldF = PutFile(t, "f", Bytes("old"));
    PutFile(PutDir(t, "D"), "h", Bytes("h"));
    PutFile(PutApp(t, "App"), "y", Bytes("y"));
    PutFile(t, "AM_USER", Bytes("kept"));
    ASSERT_EQ(s.Restore(kRestoreFull, t), 0);

    EXPECT_EQ(Sorted(Names(t)), (std::vector<std::string>{"AM_USER", "App", "D", "f"}));
    // A different id proves that f was replaced by another file and not rewritten in place.
    EXPECT_NE(Lookup(t, "f"), oldF);
    EXPECT_EQ(Text(Lookup(t, "f")), "new");
    // D was merged: its old entry h is still first and g from the stream was added behind it.
    EXPECT_EQ(Names(Lookup(t, "D")), (std::vector<std::string>{"h", "g"}));
    // App is replaced as a whole, unlike D, so its old entry y is gone.
    EXPECT_EQ(Names(Lookup(t, "App")), (std::vector<std::string>{"x"}));
    EXPECT_EQ(Text(Lookup(t, "AM_USER")), "kept");

    // Beside what is there: a second entry of each file name.
    ASSERT_EQ(s.Restore(kRestoreBeside, t), 0);
    // The kept names matter only to a full restore, so AM_USER gets a second entry here too. App
    // is doubled as well, while D stays a single container that is merged again.
    EXPECT_EQ(Sorted(Names(t)),
              (std::vector<std::string>{"AM_USER", "AM_USER", "App", "App", "D", "f", "f"}));
    EXPECT_EQ(Sorted(Names(Lookup(t, "D"))), (std::vector<std::string>{"g", "g", "h"}));
}

TEST_F(RestoreTest, StreamFaultsEndTheRestore) {
    using Stream = std::vector<Record>;
    // Seven file headers numbered 1 to 7, each with parent 0, which places them directly in the
    // target.
    Stream seven;
    for (uint32_t i = 1; i <= 7; ++i)
        seven.push_back(HeaderRecord(i, 0, kXferKindFile, ("f" + std::to_string(i)).c_str()));
    Stream gap = seven;
    // Number 8 is left out: the header after 7 carries 9, which breaks the consecutive numbering
    // although the record itself is well formed.
    gap.push_back(HeaderRecord(9, 0, kXferKindFile, "f9"));
    gap.push_back(EndRecord());
    // Container 1 is the only one open when header 2 names parent 5, so the file belongs to no
    // container the reader is inside.
    const Stream outside = {HeaderRecord(1, 0, kXferKindContainer, "C"),
                            HeaderRecord(2, 5, kXferKindFile, "lost"), EndRecord()};
    // A full-sized record of 0x41 bytes stands where the first header belongs, so the fault is
    // what the record holds and not a short read.
    const Stream noHeader = {Record(kXferRecordBytes, 0x41), EndRecord()};
    struct Case {
        const char* what;
        Stream stream;
        int32_t status;
    };
    const Case cases[] = {
        {"7 -> 9", gap, kXferBadSequence},
        {"parent below", outside, kXferBadParent},
        {"not a header", noHeader, kXferNotHeader},
    };
    for (const Case& c : cases) {
        HostStream s;
        s.SetBytes(HostStreamOf(c.stream));
        // Each case gets its own target, named after the case, so entries made before one fault
        // cannot affect the next.
        const FileId t = PutDir(root, c.what);
        EXPECT_EQ(s.Restore(kRestoreBeside, t), c.status) << c.what;
    }
}

TEST_F(RestoreTest, OnePathRestoresOnlyWhatItNames) {
    const FileId src = PutDir(root, "S");
    // D holds files on both sides of g and a container after it, and "other" lies outside D. A
    // restore that starts too early or stops too late would bring one of them along.
    const FileId d = PutDir(src, "D");
    PutFile(d, "before", Bytes("b"));
    PutFile(d, "g", Bytes("g"));
    PutFile(d, "after", Bytes("a"));
    PutFile(PutDir(d, "E"), "e", Bytes("e"));
    PutFile(src, "other", Bytes("o"));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupContents, src), 0);

    const FileId t1 = PutDir(root, "T1");
    EXPECT_EQ(s.Restore(kRestorePath, t1, u"D|g"), 0);
    EXPECT_EQ(Names(t1), (std::vector<std::string>{"D"}));
    // The containers on the way to the named entry are made, but their other entries are passed
    // over.
    EXPECT_EQ(Names(Lookup(t1, "D")), (std::vector<std::string>{"g"}));

    const FileId t2 = PutDir(root, "T2");
    // When the path ends at a container, everything below it is restored too, here the file e.
    EXPECT_EQ(s.Restore(kRestorePath, t2, u"D|E"), 0);
    EXPECT_EQ(Names(Lookup(t2, "D")), (std::vector<std::string>{"E"}));
    EXPECT_EQ(Names(Lookup(Lookup(t2, "D"), "E")), (std::vector<std::string>{"e"}));

    const FileId t3 = PutDir(root, "T3");
    // The search fails the same way whether the path breaks at its last part, with D found, or at
    // its first.
    EXPECT_EQ(s.Restore(kRestorePath, t3, u"D|missing"), kFsNotFound);
    EXPECT_EQ(s.Restore(kRestorePath, t3, u"nowhere"), kFsNotFound);
}

TEST_F(RestoreTest, NewPlaceThatCannotTakeTheItemLeavesTheVolumeAsItWas) {
    const FileId src = PutDir(root, "S");
    PutFile(PutDir(src, "D"), "g", std::vector<uint8_t>(3000, 'g'));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupItem, src), 0);
    const FileId notContainer = PutFile(root, "plain", Bytes("p"));
    // Counted after the source and "plain" exist, so any difference later comes from the restore
    // alone.
    const Usage before = UsageOf(Vol());
    // The target is a file. The restore has to fail without leaving a descriptor or a block in
    // use, which the comparison of the counts would show.
    EXPECT_EQ(s.Restore(kRestoreNew, notContainer), kFsNotContainer);
    EXPECT_EQ(UsageOf(Vol()), before);

    // Into a container: one new item, its whole tree, owned by the given
    // user and dated now.
    const FileId t = PutDir(root, "T");
    // In this mode a positive result is the id of the new item and not a count, hence the check
    // for more than 0 before it is used as a FileId.
    const int32_t item = s.Restore(kRestoreNew, t, nullptr, 77);
    ASSERT_GT(item, 0);
    EXPECT_EQ(Lookup(t, "S"), static_cast<FileId>(item));
    // Compares the whole tree with the source, so a missing or changed entry at any depth fails
    // here.
    EXPECT_EQ(TreeImage(Lookup(t, "S")), TreeImage(src));
    EXPECT_EQ(StatusOf(static_cast<FileId>(item)).owner, 77u);
    EXPECT_GT(StatusOf(static_cast<FileId>(item)).created, 1000u);
}

TEST_F(RestoreTest, VerifyReadsAGoodStreamAndMakesNothing) {
    const FileId src = PutDir(root, "S");
    PutFile(PutDir(src, "D"), "g", std::vector<uint8_t>(5000, 'g'));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupItem, src), 0);
    // Both the counts and the tree are recorded: a descriptor that was allocated but never linked
    // would change the counts and leave the tree looking the same.
    const Usage before = UsageOf(Vol());
    const auto image = TreeImage(root);
    EXPECT_EQ(s.Restore(kRestoreVerify, root), 0);
    EXPECT_EQ(UsageOf(Vol()), before);
    EXPECT_EQ(TreeImage(root), image);
}

TEST_F(RestoreTest, ContainersKeepTheDatesOfTheirHeaders) {
    HostStream s;
    // The file inside C matters: its entry is added after C has been made, and the header's date
    // 5555 must still stand on C afterwards.
    Record c = HeaderRecord(1, 0, kXferKindContainer, "C", 0, 5555);
    s.SetBytes(HostStreamOf({c, HeaderRecord(2, 1, kXferKindFile, "in"), EndRecord()}));
    const FileId t = PutDir(root, "T");
    ASSERT_EQ(s.Restore(kRestoreBeside, t), 0);
    const FileStatus st = StatusOf(Lookup(t, "C"));
    EXPECT_EQ(st.modified, 5555u);
    EXPECT_EQ(st.objectModified, 5555u);
}

TEST_F(RestoreTest, Format16CarriesNamesOptionsAndLocalDates) {
    const FileId src = PutDir(root, "S");
    const char16_t* name = u"caf\u00e9";
    // The descriptor and its entry are made by hand so that the entry can carry a 16-bit name with
    // a character outside ASCII.
    const int32_t made = FsAllocFd(src, 42, 0, 0, 1000, nullptr);
    ASSERT_GT(made, 0);
    const FileId f = static_cast<FileId>(made);
    ASSERT_EQ(DirAddEntry(src, f, IconInfo{}, 1000, name), 0);
    ASSERT_EQ(WriteBytes(f, 0, 0, Bytes("data")), 4);
    const std::vector<uint8_t> options = {0, 1, 5, 6, 'o', 'p', 't', 's', 0, 2};
    ASSERT_EQ(WriteBytes(f, 1, 0, options), static_cast<int32_t>(options.size()));
    // Set after both writes, so whatever dates the writes left are replaced by a known value.
    SetDates(f, 100000, 100000);
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupContents, src, nullptr, 0, 0), 0);
    // The name in 8-bit text, the dates as stored.
    const Record h = HostRecords(s.Bytes())[0];
    // The fourth character of the name, at 662 + 3, is the accented e, which is 0x82 in code page
    // 437.
    EXPECT_EQ(h[662 + 3], 0x82);
    EXPECT_EQ(GetLe32(h.data(), 84), 100000u);

    // The offset changes between backup and restore. The stream's 100000 is then taken as local
    // time, one hour ahead, and the restored file gets 100000 - 3600 = 96400.
    ASSERT_EQ(CoreSetLocalOffset(3600), 0);
    const FileId t = PutDir(root, "T");
    ASSERT_EQ(s.Restore(kRestoreBeside, t), 0);
    DirHit hit;
    ASSERT_EQ(DirFindName(t, name, &hit), 0);
    // The hit holds on to a buffer. The file id is taken out of the entry before PutBuffer gives
    // the buffer back, and the entry must not be used after that.
    const FileId back = DirEntryFileId(hit.entry);
    PutBuffer(hit.buf);
    EXPECT_EQ(Text(back), "data");
    EXPECT_EQ(StatusOf(back).modified, 100000u - 3600u);
    EXPECT_EQ(ReadBytes(back, 1, 0, 512), options);
}

TEST_F(RestoreTest, CutStreamInsideAReplacingFileLeavesTheOldFile) {
    const FileId src = PutDir(root, "S");
    PutFile(src, "first", Bytes("1"));
    PutFile(src, "f", std::vector<uint8_t>(5000, 'n'));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupContents, src), 0);
    const FileId t = PutDir(root, "T");
    // The old contents differ from the new ones in both length and letter, so a file that was
    // partly overwritten or shortened could not pass as the old one.
    const std::vector<uint8_t> old(7000, 'o');
    const FileId oldF = PutFile(t, "f", old);
    const Usage before = UsageOf(Vol());
    // Headers first and f, f's first two data records, then nothing.
    std::vector<uint8_t> bytes = s.Bytes();
    // That is 4212 bytes: four whole records of 1028 bytes and 100 bytes of a fifth, so the stream
    // ends in the middle of a record.
    bytes.resize(1028 * 4 + 100);
    s.SetBytes(bytes);
    EXPECT_EQ(s.Restore(kRestoreFull, t), kXferDeviceFailed);
    // The order counts: the old f has kept its place and "first" was added behind it. No temporary
    // name is left over.
    EXPECT_EQ(Names(t), (std::vector<std::string>{"f", "first"}));
    EXPECT_EQ(Lookup(t, "f"), oldF);
    EXPECT_EQ(ReadBytes(oldF, 0, 0, 8000), old);
    // Only "first" was added.
    EXPECT_EQ(UsageOf(Vol()).descriptors, before.descriptors + 1);
}

// A target volume of 4 MiB in slot 1.
class FullVolumeTest : public TwoVolumeTest {
  protected:
    // The source volume has room for the 6 MiB file that the 4 MiB target cannot hold.
    uint32_t PodBlocks() const override { return 32768; }
    uint32_t OtherBlocks() const override { return 4096; }
    void SetUp() override {
        TwoVolumeTest::SetUp();
        StAbortClear();
    }
    // As a member it exists before SetUp runs and lasts until after TearDown.
    SystemArea area_{u"Test"};
};

TEST_F(FullVolumeTest, RestoreOntoAFillingVolumeStopsWithTheEarlierEntriesComplete) {
    const FileId src = PutDir(root, "S");
    PutFile(src, "a", std::vector<uint8_t>(2000, 'a'));
    // At 6 MiB this file cannot fit in the target even if the target were empty. It sits between
    // a, which must arrive complete, and z, which must not be reached.
    PutFile(src, "big", std::vector<uint8_t>(6 << 20, 'b'));
    PutFile(src, "z", Bytes("z"));
    HostStream s;
    ASSERT_EQ(s.Backup(kBackupContents, src), 0);
    const std::vector<uint8_t> oldBig(500, 'o');
    const FileId big = PutFile(otherRoot, "big", oldBig);
    const FileId other = PutFile(otherRoot, "other", Bytes("other"));

    EXPECT_EQ(s.Restore(kRestoreFull, otherRoot), kFsDiskFull);
    // There is no z and no temporary entry left from the unfinished big.
    EXPECT_EQ(Sorted(Names(otherRoot)), (std::vector<std::string>{"a", "big", "other"}));
    EXPECT_EQ(ReadBytes(Lookup(otherRoot, "a"), 0, 0, 4096), std::vector<uint8_t>(2000, 'a'));
    // The file the stream would have replaced, and one it does not hold.
    EXPECT_EQ(Lookup(otherRoot, "big"), big);
    EXPECT_EQ(ReadBytes(big, 0, 0, 4096), oldBig);
    EXPECT_EQ(Text(other), "other");

    // A full check of the volume finds what the counts say.
    const Usage usage = UsageOf(Other());
    // The counts and the map are copied as the failed restore left them. The map file is then
    // written and removed, so the mount cannot take the map from it and has to work it out from
    // the volume.
    const std::vector<uint8_t> map = MapCopy(Other());
    ASSERT_EQ(FsWriteMap(Other()), 0);
    std::remove(FsMapFilePath(Other()).c_str());
    ReopenSlot(1);
    // The mount's output is captured only to keep it out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(FsMountVolume(Other()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(UsageOf(Other()), usage);
    EXPECT_TRUE(MapCopy(Other()) == map);
}

TEST_F(RestoreTest, HardTapeErrorsAreRiddenOutThreeTimesInARow) {
    const FileId src = PutDir(root, "S");
    PutFile(src, "a", std::vector<uint8_t>(3000, 'a'));
    PutFile(src, "b", Bytes("b"));
    TapeDouble tape;
    // Calls StBackup directly because the device is the tape double's slot and not a host stream.
    ASSERT_EQ(StBackup(kBackupContents, src, nullptr, kXferStreamer, tape.slot(), 0, 1), 0);

    // Three errors before a's header: a resynchronisation finds it.
    tape.Rewind();
    tape.failAt = 0;
    tape.failures = {-611, -611, -611};
    const FileId t = PutDir(root, "T");
    // The result is 1 although a and b both arrive complete: the resynchronisation is counted as
    // an entry that may have been lost.
    EXPECT_EQ(StRestore(kRestoreBeside, t, nullptr, kXferStreamer, tape.slot(), 0, 1), 1);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Text(Lookup(t, "a")), std::string(3000, 'a'));
    EXPECT_EQ(tape.skips, 1);  // the end of the restore moves past the file mark

    // A fourth in a row, inside a's data: the restore ends, a is not left
    // half made.
    tape.Rewind();
    tape.failAt = 2;
    tape.failures = {-611, -611, -611, -611};
    const FileId t2 = PutDir(root, "T2");
    // The fourth error in a row exceeds the limit, so the tape status itself is returned and b is
    // never reached.
    EXPECT_EQ(StRestore(kRestoreBeside, t2, nullptr, kXferStreamer, tape.slot(), 0, 1), -611);
    EXPECT_TRUE(Names(t2).empty());
    // The count runs on from the first restore, so 2 means that the failed restore moved past the
    // file mark once as well.
    EXPECT_EQ(tape.skips, 2);
}

}  // namespace
