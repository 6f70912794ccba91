// File status, create, delete, truncate and icon info on a fixture volume.
#include <gtest/gtest.h>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/iconinfo.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/systemid.h"
#include "platform/kernel/byteorder.h"

namespace {

// Drives the directory-level file calls (create, delete, truncate, set status, icon info) against
// the volume that FsCoreTest sets up. A test builds a small tree with MakeFile or Create, makes
// the call as one of two callers, and reads the result back through statuses, listings and volume
// usage. Refused calls come before the accepted one on the same file, so the later checks also
// show that a refusal changed nothing. Several tests end by counting free cache buffers, which
// catches a buffer that some path failed to give back.
constexpr UserAccess kOwner{500000001, {0, 0}};
constexpr UserAccess kStranger{500000002, {0, 0}};

// Fills slot 0 of the write keys but slot 1 of the read keys, so a copy that swaps the arrays or
// their slots shows up in the checks. The other two slots keep their defaults.
AccessBlock Keys(uint16_t protection, uint32_t rw0, uint32_t ro1) {
    AccessBlock ab;
    ab.protection = protection;
    ab.rwKeys[0] = rw0;
    ab.roKeys[1] = ro1;
    return ab;
}

class FileOpsTest : public FsCoreTest {
  protected:
    // Returns DirCreate's result as it comes: a positive value is the new file's id, anything else
    // a status. Callers must test the sign before using it as a FileId.
    int32_t Create(FileId container, const char* name, uint16_t kind = 0,
                   const UserAccess& user = kOwner, IconInfo icon = IconInfo{}) {
        const std::u16string n = U16(name);
        return DirCreate(container, kind, icon, n.c_str(), user);
    }
};

TEST_F(FileOpsTest, CreateInheritsTheContainersAccessAndAllowsTwins) {
    const AccessBlock keys = Keys(kProtPublicRO, 0x30, 0x8000);
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId, &keys);
    IconInfo icon;
    icon.type = 0x1FFFF;  // low 16 bits: icon type -1
    icon.flags = 0x0003;
    icon.row = 4;
    const int32_t fid = Create(dir, "Note", 0, kOwner, icon);
    ASSERT_GT(fid, 0);

    uint8_t raw[kFileStatusBytes];
    ASSERT_EQ(DirGetFileStatus(fid, raw), 0);
    const FileStatus st = FileStatusDecode(raw);
    // A created file takes the container's protection plus 0x11: with kProtPublicRO at 0x20 this
    // gives 0x31. Files made this way later follow the container's access changes, as the
    // set-status test on a container shows.
    EXPECT_EQ(st.protection, kProtPublicRO | 0x11);
    EXPECT_EQ(st.rwKeys[0], 0x30u);
    EXPECT_EQ(st.roKeys[1], 0x8000u);
    EXPECT_EQ(st.owner, kOwner.userId);
    EXPECT_EQ(st.container, dir);
    EXPECT_EQ(st.flags, kFdInUse | kFdKindFile);
    EXPECT_EQ(st.iconType, -1);
    // The status handed out has 0 here although the icon type is -1; the descriptor block itself,
    // read below through the cache, holds 0xFFFF.
    EXPECT_EQ(GetLe16(raw, 48), 0);  // on disk the icon word's sign extension
    EXPECT_EQ(ReadBytes(fid, 0, 0, 0).size(), 0u);
    {
        FsBuffer* b = nullptr;
        // The buffer stays held until PutBuffer, so the raw bytes must be checked before it is
        // given back.
        ASSERT_EQ(FsGetFdBuffer(fid, &b), 0);
        EXPECT_EQ(GetLe16(FsBufData(b), 48), 0xFFFF);
        PutBuffer(b);
    }
    IconInfo stored;
    ASSERT_EQ(DirGetIconInfo(dir, fid, &stored), 0);
    EXPECT_EQ(stored.flags, 0x0001);  // 0x0002 cleared
    EXPECT_EQ(stored.row, 4);

    // The same name in the same container is accepted again. Only the file id tells the two
    // entries apart, and kind 1 makes this one a container.
    const int32_t twin = Create(dir, "Note", 1);
    ASSERT_GT(twin, 0);
    EXPECT_EQ(StatusOf(twin).flags & kFdKindMask, kFdKindContainer);
    const std::vector<Listed> listed = List(dir);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Note");
    EXPECT_EQ(listed[1].name, "Note");
    EXPECT_NE(listed[0].fid, listed[1].fid);

    // Any kind but 1 makes a file; creating needs write access.
    EXPECT_EQ(StatusOf(Create(dir, "Seven", 7)).flags & kFdKindMask, kFdKindFile);
    EXPECT_EQ(Create(dir, "No", 0, kStranger), kFsNoAccess);
    EXPECT_EQ(Create(fid, "InAFile"), kFsNotContainer);
}

TEST_F(FileOpsTest, CreateThatCannotBeEnteredLeavesNothing) {
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId);
    // Taken after Dir exists, so Dir's own descriptor is part of the baseline.
    const Usage before = UsageOf(Vol());
    // Descriptors run out before blocks: fill the volume with files.
    int32_t rc = 0;
    // The call is in the condition, so the body is empty; the loop stops at the first result that
    // is not a file id. All files can be called "f" because names may repeat.
    while ((rc = Create(dir, "f")) > 0) {
    }
    EXPECT_EQ(rc, kFsDiskFull);
    const size_t made = List(dir).size();
    // One descriptor per listed entry: after 40 successful creates the count must be 40 above the
    // baseline. A failed create that kept its descriptor would make it 41.
    EXPECT_EQ(UsageOf(Vol()).descriptors, before.descriptors + made);
}

TEST_F(FileOpsTest, DeleteNeedsWriteAccessAndRefusesTheTopContainer) {
    const AccessBlock readOnly = Keys(kProtPublicRO, 0, 0);
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId, &readOnly);
    const FileId file = MakeFile(dir, "f", 0, kOwner.userId, &readOnly);
    // Belongs to the stranger, so deleting it can only fail on the container, which the stranger
    // may not write.
    const FileId open = MakeFile(dir, "open", 0, kStranger.userId);
    EXPECT_EQ(DirDelete(file, kStranger, 0), kFsNoAccess);  // the file
    EXPECT_EQ(DirDelete(open, kStranger, 0), kFsNoAccess);  // its container
    EXPECT_EQ(List(dir).size(), 2u);

    // The volume's top container (index 0 here) is refused before any walk.
    const Usage before = UsageOf(Vol());
    // Even the superuser gets kFsTopContainer, so the refusal does not depend on access rights.
    EXPECT_EQ(DirDelete(root, kSuperUser, 0), kFsTopContainer);
    EXPECT_EQ(UsageOf(Vol()), before);
    EXPECT_EQ(List(root).size(), 1u);
    EXPECT_EQ(List(dir).size(), 2u);

    // Measured before the write, when the file has its descriptor block but no data. The 3000
    // bytes then add three blocks (1024 + 1024 + 952) and the delete frees four, which ends one
    // below this baseline.
    const Usage withFile = UsageOf(Vol());
    ASSERT_EQ(WriteBytes(file, 0, 0, Pattern(3000, 1)), 3000);
    EXPECT_EQ(DirDelete(file, kOwner, 0), 0);
    // Removing an entry does not shrink the container: its data fork keeps its one block of 1024
    // bytes while the listing drops to one entry.
    EXPECT_EQ(StatusOf(dir).size, 1024u);
    EXPECT_EQ(List(dir).size(), 1u);
    FileStatus gone;
    EXPECT_EQ(DirReadStatus(file, &gone), kFsNotFound);
    EXPECT_EQ(UsageOf(Vol()).descriptors, withFile.descriptors - 1);
    // Its three data blocks and its descriptor block are free again.
    EXPECT_EQ(UsageOf(Vol()).blocks, withFile.blocks - 1);
}

TEST_F(FileOpsTest, DeleteWithReplacementMakesTheEntryNameAnotherFile) {
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId);
    const FileId old = MakeFile(dir, "doc", 0, kOwner.userId);
    const FileId fresh = MakeFile(root, "fresh", 0, kOwner.userId);
    // A nonzero last argument keeps the entry and swaps the id in it, so the listing shows the new
    // file under the deleted file's name.
    EXPECT_EQ(DirDelete(old, kOwner, fresh), 0);
    const std::vector<Listed> listed = List(dir);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fid, fresh);
    EXPECT_EQ(listed[0].name, "doc");
}

TEST_F(FileOpsTest, TreeDeleteKeepsWhatCannotBeFreedAndReportsIt) {
    const FileId home = MakeFile(root, "Home", 1, kOwner.userId);
    const FileId top = MakeFile(home, "Top", 1, kOwner.userId);
    const FileId a = MakeFile(top, "a", 0, kOwner.userId);
    const FileId stuck = MakeFile(top, "stuck", 0, kOwner.userId);
    const FileId sub = MakeFile(top, "sub", 1, kOwner.userId);
    const FileId inSub = MakeFile(sub, "c", 0, kOwner.userId);
    const FileId subsub = MakeFile(sub, "deeper", 1, kOwner.userId);
    MakeFile(subsub, "d", 0, kOwner.userId);
    // An entry whose file was freed and an entry on a volume that is not
    // mounted: the first names nothing, the second may still name a file.
    const FileId dangling = MakeFile(top, "dangling", 0, kOwner.userId);
    // Frees the descriptor alone; the entry in Top stays behind and now points at nothing.
    ASSERT_EQ(FsDeleteFd(dangling), 0);
    const FileId elsewhere = FileIdEncode(kFidFormat65, 9, 5, 1);
    ASSERT_EQ(DirAddEntry(top, elsewhere, IconInfo{}, 1, u"far"), 0);
    // From here on the delete cannot free this file, yet its status can still be read, which the
    // owner check below relies on.
    BreakFile(stuck);
    // Writes the options fork (fork 1) only, so the tree delete also meets a file whose data fork
    // is empty.
    WriteBytes(a, 1, 0, Pattern(100, 2));

    // The walk goes on past what it cannot free, so everything else in the tree is gone when it
    // reports kDirTreeKept.
    EXPECT_EQ(DirDelete(top, kOwner, 0), kDirTreeKept);
    std::vector<Listed> left = List(top);
    // Five entries went in and two remain. The dangling one is dropped because no file can be lost
    // with it.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].fid, stuck);
    EXPECT_EQ(left[1].fid, elsewhere);
    EXPECT_EQ(StatusOf(stuck).owner, kOwner.userId);  // still a whole file
    FileStatus st;
    EXPECT_EQ(DirReadStatus(a, &st), kFsNotFound);
    EXPECT_EQ(DirReadStatus(sub, &st), kFsNotFound);  // emptied sub-containers are gone
    EXPECT_EQ(DirReadStatus(inSub, &st), kFsNotFound);
    EXPECT_EQ(DirReadStatus(subsub, &st), kFsNotFound);
    ASSERT_EQ(List(home).size(), 1u);  // the container and its entry stay
    EXPECT_EQ(List(home)[0].fid, top);

    // Once the last entries can go, so does the container.
    ASSERT_EQ(DirReplaceEntry(top, elsewhere, 0), 0);
    ASSERT_EQ(DirReplaceEntry(top, stuck, 0), 0);
    EXPECT_EQ(DirDelete(top, kOwner, 0), 0);
    EXPECT_TRUE(List(home).empty());
    // Covers the failing paths above as well: each buffer taken during the partial delete must be
    // back on the free list.
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(FileOpsTest, TruncateEmptiesTheForksItNames) {
    const FileId file = MakeFile(root, "f", 0, kOwner.userId);
    ASSERT_GT(WriteBytes(file, kForkData, 0, Pattern(2000, 3)), 0);
    ASSERT_GT(WriteBytes(file, kForkOptions, 0, Pattern(1500, 4)), 0);
    EXPECT_EQ(DirTruncate(file, kTruncOptions, kStranger), kFsNoAccess);
    EXPECT_EQ(DirTruncate(file, kTruncOptions, kOwner), 0);
    EXPECT_EQ(StatusOf(file).optionsSize, 0u);
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 2000), Pattern(2000, 3));
    // Refills the options fork so that the combined call below has two forks to empty.
    ASSERT_GT(WriteBytes(file, kForkOptions, 0, Pattern(10, 5)), 0);
    EXPECT_EQ(DirTruncate(file, kTruncData | kTruncOptions, kOwner), 0);
    EXPECT_EQ(StatusOf(file).size, 0u);
    EXPECT_EQ(StatusOf(file).optionsSize, 0u);
}

// A container's data fork holds its entries: truncating it is refused
// before anything changes; its options fork may still be emptied.
TEST_F(FileOpsTest, TruncateKeepsTheEntriesOfAContainer) {
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId);
    const FileId inside = MakeFile(dir, "inside", 0, kOwner.userId);
    ASSERT_GT(WriteBytes(dir, kForkOptions, 0, Pattern(300, 6)), 0);
    const uint32_t size = StatusOf(dir).size;
    // The second mask also names the options fork, which could be emptied on its own. Its 300
    // bytes must survive, so the call has to check the whole mask before it touches either fork.
    for (uint32_t which : {kTruncData, kTruncData | kTruncOptions}) {
        EXPECT_EQ(DirTruncate(dir, which, kOwner), kFsNoAccess) << which;
        EXPECT_EQ(StatusOf(dir).size, size);
        EXPECT_EQ(StatusOf(dir).optionsSize, 300u);
        // Resolving a path through Dir reads its entries, so this shows that they are intact and
        // not just that the size is the same.
        EXPECT_EQ(DirMapName(root, u"Dir|inside", kOwner), static_cast<int32_t>(inside));
    }
    EXPECT_EQ(DirTruncate(dir, kTruncOptions, kOwner), 0);
    EXPECT_EQ(StatusOf(dir).optionsSize, 0u);
    EXPECT_EQ(DirMapName(root, u"Dir|inside", kOwner), static_cast<int32_t>(inside));
}

TEST_F(FileOpsTest, SetStatusTakesWhatTheCallerMaySet) {
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId);
    // Owner 77 is neither caller, so kOwner's right to change this file comes from owning Dir.
    const FileId file = MakeFile(dir, "f", 0, 77);
    const FileId other = MakeFile(root, "Other", 1, kOwner.userId);
    ASSERT_GT(WriteBytes(file, 0, 0, Pattern(10, 1)), 0);
    const FileStatus orig = StatusOf(file);

    FileStatus req = orig;
    // The request changes nearly every field, each date to a different value, so a field that is
    // wrongly taken or stored in another's place can be told apart.
    req.owner = 78;
    req.created = 11;
    req.modified = 12;
    req.objectModified = 13;
    req.lastRead = 14;
    req.size = 999;
    req.iconType = 5;
    req.container = other;
    req.statusFlags = kStatusSetContainer;
    EXPECT_EQ(DirSetFileStatus(file, req, kStranger.userId), kFsNoAccess);
    // The container's owner may; a real user changes no creation date and no
    // container.
    const uint32_t unchanged = DirUnchangedAccessCount();
    ASSERT_EQ(DirSetFileStatus(file, req, kOwner.userId), 0);
    // The count goes up although the owner changes from 77 to 78 in the same call: the request
    // repeats the file's protection and keys.
    EXPECT_EQ(DirUnchangedAccessCount(), unchanged + 1);  // dates only: no access walk
    FileStatus st = StatusOf(file);
    EXPECT_EQ(st.owner, 78u);
    EXPECT_EQ(st.modified, 12u);
    EXPECT_EQ(st.objectModified, 13u);
    EXPECT_EQ(st.created, orig.created);
    EXPECT_EQ(st.container, dir);
    EXPECT_EQ(st.lastRead, orig.lastRead);
    EXPECT_EQ(st.size, 10u);
    EXPECT_EQ(st.iconType, orig.iconType);
    // The flag in the request only tells the call what to do; it is not stored with the file.
    EXPECT_EQ(st.statusFlags, 0);

    // A system id sets the creation date; only the superuser the container.
    SetOwner(file, kSystemUserId);
    req.owner = kSystemUserId;
    ASSERT_EQ(DirSetFileStatus(file, req, kSystemUserId), 0);
    EXPECT_EQ(StatusOf(file).created, 11u);
    EXPECT_EQ(StatusOf(file).container, dir);
    ASSERT_EQ(DirSetFileStatus(file, req, kSuperUserId), 0);
    EXPECT_EQ(StatusOf(file).container, other);
    EXPECT_TRUE(ZoIsSystemId(kSuperUserId));
    EXPECT_FALSE(ZoIsSystemId(kOwner.userId));
}

TEST_F(FileOpsTest, SetStatusOnAContainerPushesTheAccessChangeDown) {
    const FileId dir = MakeFile(root, "Dir", 1, kOwner.userId);
    const int32_t inheriting = DirCreate(dir, 0, IconInfo{}, u"inh", kOwner);
    const int32_t subDir = DirCreate(dir, 1, IconInfo{}, u"sub", kOwner);
    // Lies two levels down, so the change reaches it only if the walk descends through "sub".
    const int32_t deep = DirCreate(subDir, 0, IconInfo{}, u"deep", kOwner);
    const AccessBlock own = Keys(0, 0x1, 0);
    // Protection 0 has no inherit bits, so the walk must leave this file's key 0x1 alone.
    const FileId fixed = MakeFile(dir, "fixed", 0, kOwner.userId, &own);
    ASSERT_GT(deep, 0);

    FileStatus req = StatusOf(dir);
    req.rwKeys[0] = 0xF0;
    req.protection = kProtPublicRW | 0x40;  // 0x40 is no valid bit
    ASSERT_EQ(DirSetFileStatus(dir, req, kOwner.userId), 0);
    EXPECT_EQ(StatusOf(dir).protection, kProtPublicRW);
    EXPECT_EQ(StatusOf(inheriting).rwKeys[0], 0xF0u);
    EXPECT_EQ(StatusOf(inheriting).protection, kProtPublicRW | 0x11);
    EXPECT_EQ(StatusOf(deep).rwKeys[0], 0xF0u);
    EXPECT_EQ(StatusOf(fixed).rwKeys[0], 0x1u);
    EXPECT_EQ(StatusOf(fixed).protection, 0);

    // A file that asks to inherit takes the container's parts.
    FileStatus freq = StatusOf(fixed);
    // Only the write side is asked for: the key goes from 0x1 to 0xF0, and kProtPublicRW is added
    // from the container next to the inherit bit.
    freq.protection = kProtInheritsRW;
    ASSERT_EQ(DirSetFileStatus(fixed, freq, kOwner.userId), 0);
    EXPECT_EQ(StatusOf(fixed).rwKeys[0], 0xF0u);
    EXPECT_EQ(StatusOf(fixed).protection, kProtInheritsRW | kProtPublicRW);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(FileOpsTest, IconInfoLivesInTheEntry) {
    const FileId dir = MakeFile(root, "Dir", 1);
    const FileId file = MakeFile(dir, "f");
    IconInfo icon;
    // Negative values check that the signed fields keep their sign through the stored entry.
    icon.row = -3;
    icon.column = 7;
    icon.type = 37;
    icon.windowWidth = 640;
    icon.color = -5;
    icon.kept[11] = 0xAB;
    SetOwner(file, 99);  // no access test either way
    const uint32_t before = StatusOf(file).objectModified;
    ASSERT_EQ(DirSetIconInfo(dir, file, icon), 0);
    IconInfo got;
    ASSERT_EQ(DirGetIconInfo(dir, file, &got), 0);
    EXPECT_EQ(got.row, -3);
    EXPECT_EQ(got.column, 7);
    EXPECT_EQ(got.type, 37u);
    EXPECT_EQ(got.windowWidth, 640);
    EXPECT_EQ(got.color, -5);
    EXPECT_EQ(got.kept[11], 0xAB);
    EXPECT_GE(StatusOf(file).objectModified, before);
    // Setting icon info also dates the file itself. The check above passes on an equal time, so
    // this one shows that the date moved away from the fixture's.
    EXPECT_NE(StatusOf(file).objectModified, 1000u);  // the fixture's date
    EXPECT_EQ(List(dir)[0].name, "f");

    // Dir has no entry for itself, so the lookup by container and file id finds nothing.
    EXPECT_EQ(DirGetIconInfo(dir, dir, &got), kFsNotFound);
    EXPECT_EQ(DirSetIconInfo(file, dir, icon), kFsNotContainer);
}

}  // namespace
