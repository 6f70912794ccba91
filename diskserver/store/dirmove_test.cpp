// Rename, copy, move and tree size on fixture volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/treesize.h"

namespace {

constexpr UserAccess kMe = kLocalUser;  // owner of what MakeFile makes
// No file in these tests is given this owner id, and both key words are zero, so it stands for the
// caller who is to be refused.
constexpr UserAccess kStranger{500000002, {0, 0}};

// Names come in the order List gives and duplicates are kept, so the comparisons below test entry
// order as well as content.
std::vector<std::string> Names(FileId container) {
    std::vector<std::string> out;
    for (const Listed& l : List(container))
        out.push_back(l.name);
    return out;
}

// Takes the first entry of that name. A missing one records a failure that does not stop the test,
// and the caller goes on with id 0.
FileId Child(FileId container, const char* name) {
    for (const Listed& l : List(container))
        if (l.name == name) return l.fid;
    ADD_FAILURE() << "no " << name;
    return 0;
}

using Strings = std::vector<std::string>;

// The tree under test is Home > Tree > (a, Sub > b), all on the first volume. Only a and Tree
// carry bytes, while Sub and b are there to show that nesting survives.
class DirMoveTest : public TwoVolumeTest {
  protected:
    void SetUp() override {
        TwoVolumeTest::SetUp();
        home = MakeFile(root, "Home", 1);
        tree = MakeFile(home, "Tree", 1);
        a = MakeFile(tree, "a");
        sub = MakeFile(tree, "Sub", 1);
        b = MakeFile(sub, "b");
        // Each fork gets its own length and pattern seed, so a copy that mixes up forks or files
        // cannot compare equal.
        ASSERT_GT(WriteBytes(a, kForkData, 0, Pattern(3000, 1)), 0);
        ASSERT_GT(WriteBytes(a, kForkOptions, 0, Pattern(700, 2)), 0);
        ASSERT_GT(WriteBytes(tree, kForkOptions, 0, Pattern(100, 3)), 0);
    }
    // The tree below `t` holds a copy of the fixture tree.
    void ExpectFixtureTree(FileId t) {
        // Checks names, order and bytes but neither owners nor dates, which differ between a plain
        // copy and a move; tests that care compare them separately.
        EXPECT_EQ(Names(t), (Strings{"a", "Sub"}));
        EXPECT_EQ(ReadBytes(Child(t, "a"), kForkData, 0, 3000), Pattern(3000, 1));
        EXPECT_EQ(ReadBytes(Child(t, "a"), kForkOptions, 0, 700), Pattern(700, 2));
        EXPECT_EQ(ReadBytes(t, kForkOptions, 0, 100), Pattern(100, 3));
        EXPECT_EQ(Names(Child(t, "Sub")), (Strings{"b"}));
    }
    FileId home = 0, tree = 0, a = 0, sub = 0, b = 0;
};

TEST_F(DirMoveTest, RenameChangesOnlyTheName) {
    EXPECT_EQ(DirRename(a, u"b", kStranger), kFsNoAccess);
    EXPECT_EQ(DirRename(sub, u"a", kMe), static_cast<int32_t>(sub));
    // The first "a" also shows that the stranger's refused rename left its entry alone.
    EXPECT_EQ(Names(tree), (Strings{"a", "a"}));  // no test for a name in use
    EXPECT_EQ(Names(sub), (Strings{"b"}));
}

TEST_F(DirMoveTest, CopyIntoItsOwnSubtreeEnds) {
    const AccessBlock closed;
    // Owner 99 and a default access block leave kMe without read access, so the copy has one file
    // to skip.
    const FileId secret = MakeFile(sub, "secret", 0, 99, &closed);
    ASSERT_NE(secret, 0u);
    // With false as the last argument the copies belong to the caller, as the owner check below
    // shows. DirMove passes true to keep owners and dates.
    const int32_t copy = DirCopy(tree, sub, kMe, false);
    ASSERT_GT(copy, 0);
    EXPECT_EQ(Names(sub), (Strings{"b", "secret", "Tree"}));
    const FileId t = static_cast<FileId>(copy);
    EXPECT_EQ(Child(sub, "Tree"), t);
    // The copy was entered only at its end, so it holds no copy of itself;
    // the file the caller may not read is left out.
    ExpectFixtureTree(t);
    EXPECT_EQ(StatusOf(t).container, sub);
    EXPECT_EQ(StatusOf(Child(t, "a")).owner, kMe.userId);
    // The original is as it was.
    EXPECT_EQ(Names(tree), (Strings{"a", "Sub"}));
    EXPECT_EQ(DirCopy(a, a, kMe, false), kFsNotContainer);
    EXPECT_EQ(DirCopy(tree, home, kStranger, false), kFsNoAccess);
    // Every buffer must be free again. One still held by any call above, refused ones included,
    // would make the count fall short.
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(DirMoveTest, MovesOnOneVolumeRelinkTheFile) {
    // The walk up from Sub meets Tree after one step, and for Tree into itself it matches before
    // the first step.
    EXPECT_EQ(DirMove(tree, sub, kMe, 0), kFsInOwnSubtree);
    EXPECT_EQ(DirMove(tree, tree, kMe, 0), kFsInOwnSubtree);
    // Already in place: DirMove returns the id before it touches any entry, so Home still lists
    // Tree once.
    EXPECT_EQ(DirMove(tree, home, kMe, 0), static_cast<int32_t>(tree));
    EXPECT_EQ(Names(home), (Strings{"Tree"}));
    // The target's kind is tested before any rights or the source are looked at.
    EXPECT_EQ(DirMove(a, b, kMe, 0), kFsNotContainer);

    auto access = [](uint16_t protection, uint32_t rw0) {
        AccessBlock ab;
        ab.protection = protection;
        ab.rwKeys[0] = rw0;
        return ab;
    };
    // The writer's key 0x1 shares no bit with the 0x4 of Closed but matches the mover's own 0x1.
    // From and To are open to writers through their public bit.
    const AccessBlock keyed = access(0, 0x4), openPlain = access(kProtPublicRW, 0),
                      openKeyed = access(kProtPublicRW, 0x5),
                      inherits = access(kProtInheritsRW, 0x1);
    const FileId closed = MakeFile(home, "Closed", 1, kMe.userId, &keyed);
    const FileId from = MakeFile(home, "From", 1, kMe.userId, &openPlain);
    const FileId to = MakeFile(home, "To", 1, kMe.userId, &openKeyed);
    const FileId mover = MakeFile(from, "mover", 0, 77, &inherits);
    const UserAccess writer{88, {0x1, 0}};  // writes the file through its rw key
    EXPECT_EQ(DirMove(mover, closed, writer, 0), kFsNoAccess);
    // The same file leaves From without trouble in the next call, so it is the target alone that
    // refuses here.
    EXPECT_EQ(DirMove(mover, tree, writer, 0), kFsNoAccess);
    ASSERT_EQ(DirMove(mover, to, writer, 0), static_cast<int32_t>(mover));
    EXPECT_TRUE(List(from).empty());
    EXPECT_EQ(Names(to), (Strings{"mover"}));
    const FileStatus st = StatusOf(mover);
    EXPECT_EQ(st.container, to);
    EXPECT_EQ(st.owner, writer.userId);  // the mover owns it now
    EXPECT_EQ(st.rwKeys[0], 0x5u);       // the target's rw part
    // The inherit bit stays set beside the public bit taken from To, so the file will inherit
    // again on a later move.
    EXPECT_EQ(st.protection, kProtInheritsRW | kProtPublicRW);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(DirMoveTest, MoveAcrossVolumesCopiesThenDeletes) {
    const FileId inbox = MakeFile(otherRoot, "Inbox", 1);
    // Read before the move, because afterwards the id of a no longer leads to a descriptor.
    const FileStatus before = StatusOf(a);
    const int32_t moved = DirMove(tree, inbox, kMe, 0);
    // The copy gets a new id on the other volume, so the result can only be tested as positive,
    // not compared with tree.
    ASSERT_GT(moved, 0);
    const FileId t = static_cast<FileId>(moved);
    EXPECT_EQ(FileIdVolume(t), 3u);
    ExpectFixtureTree(t);
    EXPECT_EQ(StatusOf(Child(t, "a")).modified, before.modified);  // dates kept
    EXPECT_TRUE(List(home).empty());
    FileStatus st;
    // Both the top of the tree and a file inside it must be gone, which shows that the deletion
    // went down the subtree.
    EXPECT_EQ(DirReadStatus(tree, &st), kFsNotFound);
    EXPECT_EQ(DirReadStatus(a, &st), kFsNotFound);
}

TEST_F(DirMoveTest, MoveAcrossVolumesThatFailsHalfWayChangesNothing) {
    const FileId inbox = MakeFile(otherRoot, "Inbox", 1);
    // Leave three free descriptors on the other volume: the tree needs four.
    std::vector<FileId> pads;
    int32_t rc = 0;
    // Allocation returns a positive id until the descriptors run out, and the status that ends the
    // loop is checked next.
    while ((rc = FsAllocFd(inbox, 42, 0, 0, 1, nullptr)) > 0)
        pads.push_back(rc);
    ASSERT_EQ(rc, kFsDiskFull);
    ASSERT_GE(pads.size(), 3u);
    // Tree, a, Sub and b need one descriptor each, so with three free the copy gets under way and
    // must then be undone.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(FsDeleteFd(pads.back()), 0);
        pads.pop_back();
    }
    // Taken after the padding, so that any difference later comes from the move alone.
    const Usage target = UsageOf(Other());
    const std::vector<uint8_t> map = MapCopy(Other());
    const Usage source = UsageOf(Vol());

    EXPECT_EQ(DirMove(tree, inbox, kMe, 0), kFsDiskFull);
    EXPECT_EQ(UsageOf(Other()), target);
    // Equal totals could hide one block lost and another freed; comparing the map itself rules
    // that out.
    EXPECT_EQ(MapCopy(Other()), map);
    EXPECT_TRUE(List(inbox).empty());
    EXPECT_EQ(UsageOf(Vol()), source);
    EXPECT_EQ(Names(home), (Strings{"Tree"}));
    ExpectFixtureTree(tree);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(DirMoveTest, RemoteMoveAndCopyChecks) {
    EXPECT_EQ(DirRemoteMoveCopyCheck(a, kMe, false), 0);
    // A move also asks for write access to the container of a, which is Tree and belongs to kMe.
    EXPECT_EQ(DirRemoteMoveCopyCheck(a, kMe, true), 0);
    EXPECT_EQ(DirRemoteMoveCopyCheck(a, kStranger, true), kFsNoAccess);
}

TEST_F(DirMoveTest, TreeSizeCountsFilesAndBlocks) {
    const FileId empty = MakeFile(home, "Empty", 1);
    TreeSize ts;
    // Given a user, a successful count returns that user's rights; with a null user, as below, it
    // returns 0.
    EXPECT_EQ(FsGetTreeSize(empty, &kMe, &ts), kRightsReadWrite);
    EXPECT_EQ(ts.files, 1);
    EXPECT_EQ(ts.blocks, 1);
    ASSERT_GT(WriteBytes(empty, kForkOptions, 0, Pattern(2048, 4)), 0);
    EXPECT_EQ(FsGetTreeSize(empty, nullptr, &ts), 0);
    // The 2048 bytes add two blocks to the one counted for the empty container.
    EXPECT_EQ(ts.blocks, 3);

    // Tree: 1 + 1 (100 options bytes); a: 3000 + 700 bytes, 4; Sub: 1 + 1
    // (one block of entries); b: 1.
    EXPECT_EQ(FsGetTreeSize(tree, nullptr, &ts), 0);
    EXPECT_EQ(ts.files, 4);
    EXPECT_EQ(ts.blocks, 2 + 4 + 2 + 1);
    EXPECT_EQ(FsGetTreeSize(a, &kStranger, &ts), kFsNotContainer);
    // The count is filled in even though the status is an error: ts held 9 blocks from the call
    // before and now holds the 4 of a.
    EXPECT_EQ(ts.blocks, 4);

    // An entry that names no file ends the count with -102.
    ASSERT_EQ(FsDeleteFd(b), 0);
    // The dangling entry is in Sub, one level down, so the status has to come up through the
    // nested count.
    EXPECT_EQ(FsGetTreeSize(tree, nullptr, &ts), kFsNotFound);
}

TEST_F(DirMoveTest, TreeSizeLogListsEveryFile) {
    TempDir dir;
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The log is written under the current directory, so the test works in an empty one where
    // every file found is a log.
    std::filesystem::current_path(dir.path());
    TreeSize ts;
    {
        // The variable is set for two calls only. The third, outside the scope, must leave no log,
        // hence the two files expected.
        ScopedVar log("ZORLO_FS_TREESIZE_LOG", "1");
        FsGetTreeSize(tree, nullptr, &ts);
        FsGetTreeSize(sub, nullptr, &ts);
    }
    FsGetTreeSize(tree, nullptr, &ts);
    // Restored before the first ASSERT, since a failing one returns at once and would leave later
    // tests in the temporary directory.
    std::filesystem::current_path(cwd);
    std::vector<std::filesystem::path> logs;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 2u);
    std::ifstream in(std::filesystem::path(dir.path()) / "treesize.0");
    ASSERT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    char first[64];
    // The first line is the top container itself. Block 57 with id 0x1a would read
    // block=000000000057 fid=0000001a.
    std::snprintf(first, sizeof first, "block=%012d fid=%08x", FsFdBlock(tree), tree);
    EXPECT_EQ(lines[0], first);
}

}  // namespace
