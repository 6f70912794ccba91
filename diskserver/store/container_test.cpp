// Container entries, look-ups, DirAddEntry, path mapping and link files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fswire.h"

namespace {

std::u16string Repeat(char16_t c, size_t n) {
    return std::u16string(n, c);
}

using Bytes = std::vector<uint8_t>;

// Bytes [from, from + n) of a buffer, for comparing against a literal image.
Bytes Slice(const uint8_t* p, size_t from, size_t n) {
    return Bytes(p + from, p + from + n);
}

TEST(DirEntryCodec, FixedOffsetsAndNameCut) {
    DirEntry e;
    e.fileId = 0x04020005;
    e.date = 0xA1B2C3D4;
    e.icon.row = -2;
    e.icon.column = 7;
    e.icon.flags = 0x0102;
    e.icon.type = 0x11223344;
    e.icon.windowHeight = -5;
    e.icon.color = 0x7F00007F;
    e.icon.kept[11] = 0xEE;
    const std::u16string longName = Repeat(u'x', 85);
    DirNameCopy(e.name, longName.c_str());
    e.newSinceBackup = 1;
    uint8_t p[kDirEntryBytes];
    std::memset(p, 0xCC, sizeof p);
    DirEntryEncode(e, p);

    EXPECT_EQ(GetLe32(p, 0), 0x04020005u);
    EXPECT_EQ(p[4], 0xFE);
    EXPECT_EQ(p[5], 7);
    EXPECT_EQ(GetLe16(p, 6), 0x0102);
    EXPECT_EQ(GetLe32(p, 8), 0x11223344u);
    EXPECT_EQ(GetLe16(p, 4 + 14), 0xFFFB);
    EXPECT_EQ(GetLe32(p, 4 + 16), 0x7F00007Fu);
    EXPECT_EQ(p[4 + 35], 0xEE);
    EXPECT_EQ(GetLe32(p, 40), 0xA1B2C3D4u);
    EXPECT_EQ(GetLe16(p, 44), u'x');
    EXPECT_EQ(GetLe16(p, 44 + 2 * 79), u'x');
    EXPECT_EQ(GetLe16(p, 204), 0);  // the 81st unit
    EXPECT_EQ(GetLe16(p, 206), 1);
    for (size_t i = 208; i < kDirEntryBytes; ++i)
        ASSERT_EQ(p[i], 0) << i;

    const DirEntry d = DirEntryDecode(p);
    EXPECT_EQ(MStrLen(d.name), 80);
    EXPECT_EQ(d.icon.windowHeight, -5);
    EXPECT_EQ(d.icon.row, -2);
    // A block whose name runs through unit 80 still decodes to 80 units.
    PutLe16(p, 204, u'y');
    EXPECT_EQ(MStrLen(DirEntryDecode(p).name), 80);
}

// The stored form of whole entries turns into the wire form in place and back.
TEST(DirEntryCodec, ContainerEntriesSwapToTheWireForm) {
    DirEntry e;
    e.fileId = 0x00010203;
    e.icon.row = 2;
    e.icon.flags = 0x0405;
    e.icon.type = 0x06070809;
    e.icon.windowHeight = -7;
    e.icon.color = 0x0A0B0C0D;
    for (uint8_t i = 0; i < 12; ++i)
        e.icon.kept[i] = static_cast<uint8_t>(0x40 + i);
    e.date = 0x61000000;
    DirNameCopy(e.name, u"Reports");
    e.newSinceBackup = 1;

    uint8_t block[2 * kDirEntryBytes + 10];
    std::memset(block, 0xEE, sizeof block);
    DirEntryEncode(e, block);  // stored form
    DirEntryEncode(DirEntry{}, block + kDirEntryBytes);
    FsSwapDirEntries(block, sizeof block);  // two whole entries and a tail

    uint8_t wire[kDirEntryWireBytes];
    DirEntryWireEncode(e, wire);
    EXPECT_EQ(Slice(block, 0, 256), Slice(wire, 0, 256));
    EXPECT_EQ(Slice(wire, 44, 4), (Bytes{0x00, 'R', 0x00, 'e'}));
    EXPECT_EQ(Slice(wire, 206, 2), (Bytes{0x01, 0x00}));  // the mark as held
    EXPECT_EQ(block[2 * kDirEntryBytes], 0xEE);           // a part entry is left alone

    DirEntry back = DirEntryWireDecode(block);
    EXPECT_EQ(back.fileId, e.fileId);
    EXPECT_EQ(back.icon.windowHeight, -7);
    EXPECT_EQ(std::memcmp(back.icon.kept, e.icon.kept, 12), 0);
    EXPECT_EQ(std::u16string(back.name), u"Reports");
    EXPECT_EQ(back.newSinceBackup, 1);

    // And back to the stored form.
    FsSwapDirEntries(block, sizeof block);
    uint8_t stored[kDirEntryBytes];
    DirEntryEncode(e, stored);
    EXPECT_EQ(Slice(block, 0, 256), Slice(stored, 0, 256));

    // A wire entry whose name fills all 81 units is cut at 80.
    for (size_t i = 0; i < 81; ++i)
        PutBe16(wire, 44 + 2 * i, 'x');
    EXPECT_EQ(std::u16string(DirEntryWireDecode(wire).name).size(), 80u);
}

class ContainerTest : public FsCoreTest {};

int32_t Find(FileId c, const char* name, bool noCase = false) {
    const std::u16string n = U16(name);
    DirHit hit;
    const int32_t rc = noCase ? DirFindNameI(c, n.c_str(), &hit) : DirFindName(c, n.c_str(), &hit);
    if (rc < 0) return rc;
    const FileId fid = DirEntryFileId(hit.entry);
    PutBuffer(hit.buf);
    return static_cast<int32_t>(fid);
}

TEST_F(ContainerTest, LookupsByNameCaseAndId) {
    const FileId dir = MakeFile(root, "Dir", 1);
    const FileId a = MakeFile(dir, "Alpha");
    const FileId first = MakeFile(dir, "Twin");
    MakeFile(dir, "Twin");
    const FileId longer = MakeFile(dir, "Betamax");

    EXPECT_EQ(Find(dir, "Alpha"), static_cast<int32_t>(a));
    EXPECT_EQ(Find(dir, "alpha"), kFsNotFound);
    EXPECT_EQ(Find(dir, "aLPHA", true), static_cast<int32_t>(a));
    EXPECT_EQ(Find(dir, "BETA", true), kFsNotFound);  // a longer entry does not match
    EXPECT_EQ(Find(dir, "betamax", true), static_cast<int32_t>(longer));
    EXPECT_EQ(Find(dir, "Twin"), static_cast<int32_t>(first));  // first in fork order
    EXPECT_EQ(Find(a, "x"), kFsNotContainer);

    FsBuffer* fdBuf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(dir, &fdBuf), 0);
    DirHit hit;
    ASSERT_EQ(DirFindFileId(fdBuf, longer, &hit), 0);
    EXPECT_EQ(hit.offset, 1024u);  // fourth entry: end of the first block
    PutBuffer(hit.buf);
    EXPECT_EQ(DirFindFileId(fdBuf, 0x7777, &hit), kFsNotFound);
    EXPECT_EQ(hit.offset, 1024u);  // the fork's size
    PutBuffer(fdBuf);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(ContainerTest, AddFillsFreeSlotsThenGrowsByABlock) {
    const FileId dir = MakeFile(root, "Dir", 1);
    FileId ids[4];
    for (int i = 0; i < 4; ++i)
        ids[i] = MakeFile(dir, ("f" + std::to_string(i)).c_str());
    EXPECT_EQ(StatusOf(dir).size, 1024u);
    // A full last block: the scan reads on, finds nothing and ends.
    EXPECT_EQ(Find(dir, "nothing"), kFsNotFound);

    // Free the second slot: the next entry goes there, the fork stays one block.
    {
        const std::u16string n = U16("f1");
        DirHit hit;
        ASSERT_EQ(DirFindName(dir, n.c_str(), &hit), 0);
        DirEntrySetFileId(hit.entry, 0);
        hit.buf->flags |= kBufDirty;
        ASSERT_EQ(PutBuffer(hit.buf), 0);
    }
    const FileId again = MakeFile(dir, "again");
    EXPECT_EQ(StatusOf(dir).size, 1024u);
    const std::vector<uint8_t> blk = ReadBytes(dir, 0, 0, 1024);
    ASSERT_EQ(blk.size(), 1024u);
    const DirEntry e = DirEntryDecode(blk.data() + 256);
    EXPECT_EQ(e.fileId, again);
    EXPECT_EQ(e.newSinceBackup, 1);
    EXPECT_EQ(MStrToUtf8(e.name), "again");

    MakeFile(dir, "fifth");
    EXPECT_EQ(StatusOf(dir).size, 2048u);
    EXPECT_EQ(Find(dir, "fifth") > 0, true);
    EXPECT_EQ(Find(dir, "f3"), static_cast<int32_t>(ids[3]));
}

TEST_F(ContainerTest, LongNameKeepsEightyCharacters) {
    const FileId dir = MakeFile(root, "Dir", 1);
    const std::u16string name85 = Repeat(u'n', 85);
    const int32_t fid = FsAllocFd(dir, 42, 0, 0, 1, nullptr);
    ASSERT_GT(fid, 0);
    ASSERT_EQ(DirAddEntry(dir, fid, IconInfo{}, 1, name85.c_str()), 0);
    const std::u16string name80 = Repeat(u'n', 80);
    DirHit hit;
    ASSERT_EQ(DirFindName(dir, name80.c_str(), &hit), 0);
    PutBuffer(hit.buf);
    EXPECT_EQ(DirFindName(dir, name85.c_str(), &hit), kFsNotFound);
}

class PathTest : public FsCoreTest {
  protected:
    void SetUp() override {
        FsCoreTest::SetUp();
        const UserAccess me{42, {0, 0}};
        user = me;
        AccessBlock closed;  // no public bits, no keys
        docs = MakeFile(root, "Docs", 1);
        sub = MakeFile(docs, "Sub", 1);
        leaf = MakeFile(sub, "Leaf");
        secret = MakeFile(root, "Secret", 1, 99, &closed);
        inSecret = MakeFile(secret, "x", 0, 99);
    }
    int32_t Map(FileId start, const std::u16string& path) {
        return DirMapName(start, path.c_str(), user);
    }
    UserAccess user;
    FileId docs = 0, sub = 0, leaf = 0, secret = 0, inSecret = 0;
};

TEST_F(PathTest, MapsComponentsAndReportsEachFailure) {
    EXPECT_EQ(Map(root, u"Docs|Sub|Leaf"), static_cast<int32_t>(leaf));
    EXPECT_EQ(Map(root, u"Docs"), static_cast<int32_t>(docs));
    EXPECT_EQ(Map(docs, u"Sub|Leaf"), static_cast<int32_t>(leaf));
    EXPECT_EQ(Map(root, u"Docs|Nope|Leaf"), kFsNotFound);
    EXPECT_EQ(Map(root, u"Docs|Sub|Leaf|More"), kFsNotContainer);
    EXPECT_EQ(Map(root, u""), kFsNotFound);
    EXPECT_EQ(Map(root, u"Docs|"), kFsNotFound);
    EXPECT_EQ(Map(root, u"Secret|x"), kFsNoAccess);
    EXPECT_EQ(DirMapName(root, u"Secret|x", UserAccess{99, {0, 0}}),
              static_cast<int32_t>(inSecret));
    const std::u16string tooLong = u"Docs|" + Repeat(u'a', 477);  // 482 characters
    EXPECT_EQ(Map(root, tooLong), kFsBadArgument);
    EXPECT_EQ(Map(root, u"Docs|" + Repeat(u'a', 476)), kFsNotFound);  // 481 is looked up
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(PathTest, LinkFilesUpToOneKilobyte) {
    auto makeLink = [&](const char* name, const std::u16string& text, size_t bytes) {
        const FileId link = MakeFile(root, name);
        std::vector<uint8_t> data(bytes, 0);
        for (size_t i = 0; i < text.size() && 2 * i + 1 < bytes; ++i)
            PutLe16(data.data(), 2 * i, text[i]);
        if (bytes > 0) {
            EXPECT_GT(WriteBytes(link, 0, 0, data), 0);
        }
        return link;
    };
    const FileId exact = makeLink("l1024", u"Docs|Sub|Leaf", 1024);
    const FileId over = makeLink("l1025", u"Docs|Sub|Leaf", 1025);
    const FileId empty = makeLink("l0", u"", 0);
    // A path that fills all 1024 bytes (512 characters, no terminator of its own).
    const FileId full = makeLink("lfull", Repeat(u'z', 512), 1024);
    EXPECT_EQ(DirDeref(root, exact, user), static_cast<int32_t>(leaf));
    EXPECT_EQ(DirDeref(root, over, user), kFsNameTooLong);
    EXPECT_EQ(DirDeref(root, empty, user), kFsNotFound);
    EXPECT_EQ(DirDeref(root, full, user), kFsBadArgument);
    const AccessBlock closed;
    const FileId hidden = MakeFile(root, "hidden", 0, 99, &closed);
    EXPECT_EQ(DirDeref(root, hidden, user), kFsNoAccess);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// The System volume as volprep lays it out: descriptor 0 the top container,
// descriptor 1 the System disk's root.
class SystemPathTest : public FsCoreTest {
  protected:
    int16_t VolumeNumber() const override { return 3; }
    const char* VolumeName() const override { return "System"; }
    void SetUp() override {
        FsCoreTest::SetUp();
        const FileIdParts parts = FileIdDecode(Vol().dcb.fidFormat, root);
        ASSERT_EQ(parts.index, 1u);
        top = FileIdEncode(Vol().dcb.fidFormat, parts.volume, 0, parts.generation);
        systemRootFid.store(top);
    }
    void TearDown() override {
        systemRootFid.store(0);
        FsCoreTest::TearDown();
    }
    FileId top = 0;
};

TEST_F(SystemPathTest, SystemShortcutOnlyAsAWholeComponent) {
    const AccessBlock closed;
    // The top container itself is not readable by the user: the shortcut
    // needs no test there.
    SetOwner(top, 3853);
    FsBuffer* b = nullptr;
    ASSERT_EQ(FsGetFdBuffer(top, &b), 0);
    FsSetFdAccessBlock(b, closed);
    ASSERT_EQ(PutBuffer(b), 0);

    const FileId drawers = MakeFile(root, "File Drawers", 1);
    const FileId system2 = MakeFile(top, "System2", 1);
    const FileId inSystem2 = MakeFile(system2, "Inner", 1);
    const UserAccess user{42, {0, 0}};
    EXPECT_EQ(DirMapName(top, u"System", user), static_cast<int32_t>(root));
    EXPECT_EQ(DirMapName(top, u"System|File Drawers", user), static_cast<int32_t>(drawers));
    // Other names that begin with "System" are entries of the top container,
    // and this user may not read it.
    EXPECT_EQ(DirMapName(top, u"System2|Inner", user), kFsNoAccess);
    EXPECT_EQ(DirMapName(top, u"System2|Inner", kSuperUser), static_cast<int32_t>(inSystem2));
    EXPECT_EQ(DirMapName(top, u"Systems", kSuperUser), kFsNotFound);
    // From anywhere else "System" is an ordinary name.
    EXPECT_EQ(DirMapName(root, u"System", user), kFsNotFound);
}

}  // namespace

namespace {

// The pod table links a disk's root into the top container through the
// container calls installed here; the disk is then a path component.
TEST_F(SystemPathTest, LinkedDiskIsReachableByName) {
    auto data = OpenPod(4096, 4, 1, "Data");
    FormatSlot(1, "Data", 4);
    DirInstallPodRootOps();
    ASSERT_EQ(PodLinkRoot(podTable[1]), 0);
    ASSERT_EQ(PodLinkRoot(podTable[1]), 0);  // already there: not added twice
    PodSetRootDirOps(nullptr);
    const FileId dataRoot = podTable[1].volume.dcb.rootFid;
    EXPECT_EQ(DirMapName(top, u"Data", kSuperUser), static_cast<int32_t>(dataRoot));
    EXPECT_EQ(StatusOf(dataRoot).container, top);
    EXPECT_EQ(StatusOf(top).size, 1024u);
}

}  // namespace
