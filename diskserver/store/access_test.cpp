// Access rights: the rights table, inheritance and propagation.
#include <gtest/gtest.h>

#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// Tests the access rules at two depths. The AccessRights tests call the rights, inheritance and
// codec functions directly on values built in memory; the administrator test also needs a system
// area to look the administrator up in. The PropagateTest tests build a real tree with MakeFile,
// push a new block down it from one container and read the descriptors back with StatusOf. Status
// and Protect build the inputs, with each key mask zero unless given.
FileStatus Status(uint32_t owner, uint16_t protection, uint32_t rw0 = 0, uint32_t rw1 = 0,
                  uint32_t ro0 = 0, uint32_t ro1 = 0) {
    FileStatus st;
    st.owner = owner;
    st.protection = protection;
    st.rwKeys[0] = rw0;
    st.rwKeys[1] = rw1;
    st.roKeys[0] = ro0;
    st.roKeys[1] = ro1;
    return st;
}

// One row of the rights table; `what` is printed when the row fails, since the loop has a single
// expectation for all of them.
struct RightsCase {
    const char* what;
    FileStatus st;
    UserAccess user;
    int32_t rights;
};

TEST(AccessRights, RulesInOrder) {
    // Each row isolates one rule or one clash of rules. In "rw key beats ro key" the user's group
    // bit 0x2 is in both masks, and the answer is 3 because the rw masks are tried first. In
    // "masks on the wrong side" bit 0x1 is in rwKeys[0] but in groups[1]; masks meet only groups
    // of the same index, so the answer is 0.
    const RightsCase cases[] = {
        {"owner", Status(77, 0), {77, {0, 0}}, 3},
        {"stranger, nothing shared", Status(77, 0, 1, 1, 1, 1), {78, {2, 2}}, 0},
        {"superuser over anyone's file", Status(77, 0), {3853, {0, 0}}, 3},
        {"superuser over its own", Status(3853, 0), {3853, {0, 0}}, 3},
        {"user 1 over another's file", Status(77, 0), {1, {0, 0}}, 3},
        {"user 1 not over a 3853 file", Status(3853, 0), {1, {0, 0}}, 0},
        {"user 1 reads a public 3853 file", Status(3853, kProtPublicRO), {1, {0, 0}}, 2},
        {"PublicRO", Status(77, kProtPublicRO), {78, {0, 0}}, 2},
        {"PublicRW", Status(77, kProtPublicRW), {78, {0, 0}}, 3},
        {"PublicRW wins over PublicRO", Status(77, kProtPublicRW | kProtPublicRO), {78, {0, 0}}, 3},
        {"rw mask [0]", Status(77, 0, 0x10, 0, 0, 0), {78, {0x30, 0}}, 3},
        {"rw mask [1]", Status(77, 0, 0, 0x10, 0, 0), {78, {0, 0x10}}, 3},
        {"ro mask [0]", Status(77, 0, 0, 0, 0x4, 0), {78, {0x4, 0}}, 2},
        {"ro mask [1]", Status(77, 0, 0, 0, 0, 0x8000), {78, {0, 0x8000}}, 2},
        {"masks on the wrong side", Status(77, 0, 0x1, 0, 0, 0), {78, {0, 0x1}}, 0},
        {"rw key beats ro key", Status(77, 0, 0x2, 0, 0x2, 0), {78, {0x2, 0}}, 3},
    };
    for (const RightsCase& c : cases)
        EXPECT_EQ(FsAccessRights(c.st, c.user), c.rights) << c.what;
    EXPECT_EQ(FsIsOwnerOrPrivileged(3853, 3853), 1);
    // Ownership by the superuser is tested before the rule for user 1, so that rule is not
    // reached.
    EXPECT_EQ(FsIsOwnerOrPrivileged(3853, 1), 0);
    EXPECT_EQ(FsIsOwnerOrPrivileged(5, 6), 0);
    EXPECT_EQ(FsRawVolumeAllowed(UserAccess{3853, {0, 0}}), 1);
    EXPECT_EQ(FsRawVolumeAllowed(UserAccess{1, {0, 0}}), 1);
    // Group bits play no part in raw-volume access, even with all of them set.
    EXPECT_EQ(FsRawVolumeAllowed(UserAccess{42, {0xFFFFFFFF, 0xFFFFFFFF}}), 0);
    // FsRawVolumeAllowed passes 0 as the owner, which user 0 would match as the owner; its
    // separate test for user id 0 prevents that.
    EXPECT_EQ(FsRawVolumeAllowed(UserAccess{0, {0, 0}}), 0);
}

// The system's administrator (from the node's system area) is privileged
// like user 1.
TEST(AccessRights, AdministratorIsPrivilegedExceptOverTheSuperuser) {
    TempRuntimeDir dir;
    ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);
    ASSERT_EQ(CoreSetSysAdminUserId(500), kCoreOk);
    EXPECT_EQ(FsAccessRights(Status(77, 0), UserAccess{500, {0, 0}}), 3);
    // The superuser's ownership ends the decision before the administrator is looked up.
    EXPECT_EQ(FsAccessRights(Status(3853, 0), UserAccess{500, {0, 0}}), 0);
    EXPECT_EQ(FsAccessRights(Status(77, 0), UserAccess{501, {0, 0}}), 0);
    EXPECT_EQ(FsRawVolumeAllowed(UserAccess{500, {0, 0}}), 1);
    // Once detached, the lookup no longer names 500 as administrator, so the same call that gave 3
    // above falls through to the ordinary rules and gives 0.
    CoreGlobalDataDetach();
    EXPECT_EQ(FsAccessRights(Status(77, 0), UserAccess{500, {0, 0}}), 0);
}

TEST(AccessRights, InheritTakesOnlyTheMarkedParts) {
    AccessBlock cont;
    cont.rwKeys[0] = 0x11;
    cont.rwKeys[1] = 0x22;
    cont.roKeys[0] = 0x33;
    cont.roKeys[1] = 0x44;
    cont.protection = kProtPublicRW;  // and no PublicRO

    AccessBlock f;
    f.roKeys[0] = 9;
    // PublicRO is set here but clear in the container, so the protection check below shows that a
    // public bit moves only with its own part.
    f.protection = kProtInheritsRW | kProtPublicRO;
    EXPECT_EQ(FsInheritAccess(cont, f), 1);
    EXPECT_EQ(f.rwKeys[0], 0x11u);
    EXPECT_EQ(f.rwKeys[1], 0x22u);
    EXPECT_EQ(f.roKeys[0], 9u);  // ro part kept
    EXPECT_EQ(f.protection, kProtInheritsRW | kProtPublicRW | kProtPublicRO);

    AccessBlock g;
    g.rwKeys[0] = 5;
    g.protection = kProtInheritsRO | kProtPublicRO;
    EXPECT_EQ(FsInheritAccess(cont, g), 1);
    EXPECT_EQ(g.rwKeys[0], 5u);
    EXPECT_EQ(g.roKeys[1], 0x44u);
    EXPECT_EQ(g.protection, kProtInheritsRO);  // PublicRO follows the container's (clear)

    // The return value counts parts, not fields: the rw part and the ro part make 2.
    AccessBlock both;
    both.protection = kProtInheritsRW | kProtInheritsRO;
    EXPECT_EQ(FsInheritAccess(cont, both), 2);
    // Without inherit bits nothing is copied, even though the container's keys differ.
    AccessBlock none;
    none.rwKeys[0] = 7;
    EXPECT_EQ(FsInheritAccess(cont, none), 0);
    EXPECT_EQ(none.rwKeys[0], 7u);
}

TEST(AccessRights, BlockCodecMatchesDescriptorBytes) {
    AccessBlock ab;
    // Every byte of the block has a different value, so a swapped field or a wrong byte order
    // shows up. Little-endian order puts the top byte of rwKeys[1], 0x05, at offset 7 and the low
    // byte of roKeys[0], 0x0C, at offset 8.
    ab.rwKeys[0] = 0x01020304;
    ab.rwKeys[1] = 0x05060708;
    ab.roKeys[0] = 0x090A0B0C;
    ab.roKeys[1] = 0x0D0E0F10;
    ab.protection = 0x1122;
    uint8_t p[kAccessBlockBytes];
    AccessBlockEncode(ab, p);
    EXPECT_EQ(p[0], 0x04);
    EXPECT_EQ(p[7], 0x05);
    EXPECT_EQ(p[8], 0x0C);
    EXPECT_EQ(p[16], 0x22);
    EXPECT_EQ(p[17], 0x11);
    EXPECT_TRUE(AccessBlockSame(AccessBlockDecode(p), ab));
}

// Adds nothing to the core fixture; it only gives the propagation tests a suite name of their own.
class PropagateTest : public FsCoreTest {};

// Sets only word 0 of each mask; a test that needs word 1 sets it afterwards, as is done for
// `fresh`.
AccessBlock Protect(uint16_t protection, uint32_t rw0 = 0, uint32_t ro0 = 0) {
    AccessBlock ab;
    ab.protection = protection;
    ab.rwKeys[0] = rw0;
    ab.roKeys[0] = ro0;
    return ab;
}

// Three levels of inheriting containers, a file that keeps its own keys and
// a container that inherits nothing (so its files are left alone).
TEST_F(PropagateTest, ThreeLevelsAndStopsWhereNothingChanged) {
    const AccessBlock inheritRw = Protect(kProtInheritsRW, 0x1);
    const AccessBlock inheritBoth = Protect(kProtInheritsRW | kProtInheritsRO, 0x1, 0x1);
    const AccessBlock own = Protect(0, 0x5, 0x6);
    // The fourth argument 1 makes a container and 0 a plain file. The chain top, c1, c2 gives the
    // walk three levels, with f3 at its bottom.
    const FileId top = MakeFile(root, "top", 1);
    const FileId f1 = MakeFile(top, "f1", 0, 42, &inheritRw);
    const FileId keep = MakeFile(top, "keep", 0, 42, &own);
    const FileId c1 = MakeFile(top, "c1", 1, 42, &inheritBoth);
    const FileId c2 = MakeFile(c1, "c2", 1, 42, &inheritRw);
    const FileId f3 = MakeFile(c2, "f3", 0, 42, &inheritBoth);
    const FileId c9 = MakeFile(top, "c9", 1, 42, &own);
    const FileId under9 = MakeFile(c9, "under9", 0, 42, &inheritRw);

    // Both words of the rw mask and word 1 of the ro mask differ from what the children hold, so
    // each part that is taken over can be seen.
    AccessBlock fresh = Protect(kProtPublicRO, 0xF0);
    fresh.rwKeys[1] = 0xF1;
    fresh.roKeys[1] = 0xE1;
    ASSERT_EQ(FsPropagateAccess(top, fresh), 0);

    EXPECT_EQ(StatusOf(f1).rwKeys[0], 0xF0u);
    EXPECT_EQ(StatusOf(f1).rwKeys[1], 0xF1u);
    EXPECT_EQ(StatusOf(keep).rwKeys[0], 0x5u);
    EXPECT_EQ(StatusOf(c1).rwKeys[0], 0xF0u);
    EXPECT_EQ(StatusOf(c1).roKeys[1], 0xE1u);
    EXPECT_EQ(StatusOf(c1).protection, kProtInheritsRW | kProtInheritsRO | kProtPublicRO);
    EXPECT_EQ(StatusOf(c2).rwKeys[1], 0xF1u);
    EXPECT_EQ(StatusOf(c2).roKeys[1], 0u);  // c2 inherits only the rw part
    const FileStatus s3 = StatusOf(f3);
    EXPECT_EQ(s3.rwKeys[0], 0xF0u);
    EXPECT_EQ(s3.roKeys[0], 0u);  // from c2, which kept its own ro part
    // PublicRO is missing because f3 takes its ro part from c2, whose own bit is clear. Had f3
    // been given the block of `top` directly, the bit would be set.
    EXPECT_EQ(s3.protection, kProtInheritsRW | kProtInheritsRO);
    // c9 did not change, so the walk did not go into it.
    EXPECT_EQ(StatusOf(under9).rwKeys[0], 0x1u);
    // The top counts as level 1, c1 as 2 and c2 as 3. The figure is kept for the whole process and
    // never falls, so an earlier test may have raised it and only a lower bound can be checked.
    EXPECT_GE(FsPropagateDeepest(), 3u);
    // Every cache buffer must be free again; one that the walk failed to release would show here.
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(PropagateTest, TopLevelErrorIsTheResult) {
    const FileId top = MakeFile(root, "top", 1);
    const FileId f = MakeFile(top, "f", 0);
    ASSERT_EQ(FsDeleteFd(f), 0);  // its entry now names a free descriptor
    // The dead entry has to lie directly in `top`, because errors further down end only their own
    // container and do not reach the result.
    EXPECT_EQ(FsPropagateAccess(top, Protect(0)), kFsNotFound);
    // No such container exists, so reading its first block fails before any entry is visited; only
    // the sign of the status is checked.
    EXPECT_EQ(FsPropagateAccess(0x7FFFFFFF, Protect(0)) < 0, true);
}

}  // namespace
