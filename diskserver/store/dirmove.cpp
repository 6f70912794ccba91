// Moves.
#include "diskserver/store/dirmove.h"

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsread.h"
#include "platform/kernel/kernel.h"

namespace {

bool IsContainer(const FileStatus& st) {
    return (st.flags & kFdKindMask) == kFdKindContainer;
}

// Applies the target's parts of the access block where the file inherits;
// the file's block after it in *pushed. True when the block changed.
bool TakeInherited(FsBuffer* fdBuf, const AccessBlock& targetAccess, AccessBlock* pushed) {
    AccessBlock ab = FsFdAccessBlock(fdBuf);
    const AccessBlock before = ab;
    FsInheritAccess(targetAccess, ab);
    const bool changed = !AccessBlockSame(ab, before);
    if (changed) FsSetFdAccessBlock(fdBuf, ab);
    *pushed = ab;
    return changed;
}

// The file takes its place in the target: its container and owner, and the
// target's parts of the access block where it inherits. The access block to
// push down a container's subtree in *pushed; 1 when one is to be pushed.
int32_t Relink(FileId fid, FileId target, const AccessBlock& targetAccess, uint32_t owner,
               AccessBlock* pushed) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    st.container = target;
    st.owner = owner;
    FdWriteStatus(fdBuf, st);
    const bool changed = TakeInherited(fdBuf, targetAccess, pushed);
    if (int32_t rc = PutBuffer(fdBuf); rc < 0) return rc;
    return changed && IsContainer(st) ? 1 : 0;
}

}  // namespace

int32_t DirIsInSubtree(FileId fid, FileId container, FileId target) {
    FileId cur = target;
    // Each step goes one level up; a chain longer than the volume's
    // descriptor count can only be a loop of damaged container fields.
    for (uint32_t steps = 0;; ++steps) {
        if (cur == fid) return kFsInOwnSubtree;
        if (cur == container) return 0;
        FsBuffer* fdBuf = nullptr;
        VolumeRecord* vol = nullptr;
        if (int32_t rc = FsGetFdBuffer(cur, &fdBuf, &vol); rc < 0) return rc;
        const FileId up = FileStatusDecode(FsBufData(fdBuf)).container;
        const bool top = FileIdDecode(vol->dcb.fidFormat, cur).index == 0;
        const bool loop = steps > vol->dcb.descriptors;
        PutBuffer(fdBuf);
        if (top || up == cur) return 0;
        if (loop) return kFsBadArgument;
        cur = up;
    }
}

int32_t DirMove(FileId fid, FileId target, const UserAccess& user, FileId replacement) {
    FileStatus tst;
    if (int32_t rc = DirReadStatus(target, &tst); rc < 0) return rc;
    if (!IsContainer(tst)) return kFsNotContainer;
    if ((FsAccessRights(tst, user) & kRightWrite) == 0) return kFsNoAccess;
    FileStatus st;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightWrite, &st); rc < 0) return rc;
    if (st.container == target) return static_cast<int32_t>(fid);
    if (int32_t rc = DirIsInSubtree(fid, st.container, target); rc < 0) return rc;

    FileStatus old;
    if (int32_t rc = DirReadStatus(st.container, &old); rc < 0) return rc;
    if (!IsContainer(old)) return kFsNotContainer;
    if (replacement == 0 && (FsAccessRights(old, user) & kRightWrite) == 0) return kFsNoAccess;
    DirEntry entry;
    if (int32_t rc = DirCopyEntry(st.container, fid, &entry); rc < 0) return rc;

    if (FileIdVolume(fid) != FileIdVolume(target)) {
        // The copy runs with the superuser's rights, so that no file the
        // caller cannot read is left out and then deleted with the source.
        const int32_t copy = DirCopy(fid, target, kSuperUser, true);
        if (copy < 0) return copy;
        if (int32_t rc = DirRemove(fid, replacement); rc != 0)
            zotrace(1, "DirMove: source %x of copy %x not wholly removed (%d)\n", fid,
                    static_cast<FileId>(copy), rc);
        return copy;
    }

    if (int32_t rc = DirAddEntry(target, fid, entry.icon, entry.date, entry.name); rc < 0)
        return rc;
    AccessBlock pushed;
    const int32_t relinked = Relink(fid, target, FileStatusAccess(tst), user.userId, &pushed);
    if (relinked < 0) {
        // The file still lives in its old container: take the new entry back.
        DirReplaceEntry(target, fid, 0);
        return relinked;
    }
    if (int32_t rc = DirReplaceEntry(st.container, fid, replacement); rc < 0) return rc;
    if (relinked == 1)
        if (int32_t rc = FsPropagateAccess(fid, pushed); rc < 0) return rc;
    return static_cast<int32_t>(fid);
}

int32_t DirRemoteMoveCopyCheck(FileId fid, const UserAccess& user, bool move) {
    FileStatus st;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightRead, &st); rc < 0) return rc;
    if (!move) return 0;
    if ((FsAccessRights(st, user) & kRightWrite) == 0) return kFsNoAccess;
    FileStatus cont;
    if (int32_t rc = DirReadStatus(st.container, &cont); rc < 0) return rc;
    if (!IsContainer(cont)) return kFsNotContainer;
    if ((FsAccessRights(cont, user) & kRightWrite) == 0) return kFsNoAccess;
    return 0;
}

int32_t DirInheritFromContainer(FileId fid, FileId container) {
    FileStatus cst;
    if (int32_t rc = DirReadStatus(container, &cst); rc < 0) return rc;
    if (!IsContainer(cst)) return kFsNotContainer;
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    const bool isContainer = IsContainer(FileStatusDecode(FsBufData(fdBuf)));
    AccessBlock pushed;
    const bool changed = TakeInherited(fdBuf, FileStatusAccess(cst), &pushed);
    if (int32_t rc = PutBuffer(fdBuf); rc < 0) return rc;
    if (changed && isContainer) return FsPropagateAccess(fid, pushed);
    return 0;
}
