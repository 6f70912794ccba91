// OpenValidate and Replace: the two file operations that only the file
// service protocol (and its in-process stubs) offer.
#include "diskserver/service/fileservice.h"

#include "diskserver/store/cache.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fswrite.h"
#include "platform/kernel/kernel.h"

namespace {

uint32_t KindOf(const FileStatus& st) {
    return st.flags & kFdKindMask;
}

// Step 1 of a replace: a given, online target must be a container the user
// may write to.
int32_t CheckReplaceTarget(FileId container, const UserAccess& user) {
    if (container == 0 || FsCheckVolumeOnline(container) != 0) return 0;
    FileStatus st;
    const int32_t rc = DirReadStatus(container, &st);
    if (rc < 0) return rc;
    if (KindOf(st) != kFdKindContainer) return kFsNotContainer;
    if ((FsAccessRights(st, user) & kRightWrite) == 0) return kFsNoAccess;
    return 0;
}

// The requester becomes the owner of a file that a replace moved aside.
void TakeOwnership(FileId fid, uint32_t userId) {
    FsBuffer* fd = nullptr;
    if (FsGetFdBuffer(fid, &fd) < 0) return;
    FileStatus st = FileStatusDecode(FsBufData(fd));
    st.owner = userId;
    FdWriteStatus(fd, st);
    PutBuffer(fd);
}

}  // namespace

int32_t OpenValidate(FileId fid, uint32_t* accessWord, const UserAccess& user,
                     FileStatus* fileStatus) {
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetVolumeRecord(FileIdVolume(fid), &vol);
    if (rc < 0) return rc;
    if (FileIdIsRawVolume(vol->dcb.fidFormat, fid)) {
        // The volume's own blocks: for the privileged users only.
        if (!FsRawVolumeAllowed(user)) return kFsNoAccess;
        *accessWord = kRawVolumeAccess;
        return 0;
    }
    FsBuffer* fd = nullptr;
    rc = FsGetFdBuffer(fid, &fd);
    if (rc < 0) return rc;
    const FileStatus st = FileStatusDecode(FsBufData(fd));
    PutBuffer(fd);
    const int32_t rights = FsAccessRights(st, user);
    if (rights < 0) return rights;
    *accessWord = KindOf(st) << 16 | static_cast<uint32_t>(rights);
    if (fileStatus != nullptr) *fileStatus = st;
    return 0;
}

int32_t Replace(FileId fid, FileId container, const UserAccess& user, uint32_t* accessWord) {
    int32_t rc = CheckReplaceTarget(container, user);
    if (rc < 0) return rc;
    FileStatus old;
    rc = DirStatusWithRights(fid, user, kRightWrite, &old);
    if (rc < 0) return rc;

    // The old file is moved aside only into a container of its own volume,
    // other than its own; in every other case it is deleted, also when the
    // container lies on another volume (a save whose backup folder is on
    // another disk still saves, without the backup).
    const bool given = container != 0 && container != old.container;
    const bool moveAside = given && FileIdVolume(container) == FileIdVolume(fid);
    if (given && !moveAside)
        zotrace(1, "\nReplace: container %x is on another volume than %x; the old file is deleted",
                container, fid);

    const AccessBlock access = FileStatusAccess(old);
    const int32_t made = FsAllocFd(old.container, old.owner, static_cast<uint16_t>(KindOf(old)),
                                   old.iconType, old.created, &access);
    if (made < 0) return made;
    const FileId fresh = static_cast<FileId>(made);

    rc = FsCopyOptionsFork(fid, fresh);
    if (rc == 0) {
        if (moveAside) {
            rc = DirMove(fid, container, kSuperUser, fresh);
            if (rc >= 0) {
                TakeOwnership(fid, user.userId);
                rc = 0;
            }
        } else {
            rc = DirDelete(fid, kSuperUser, fresh);
            // A container whose tree could not be wholly removed keeps its
            // entry: the replace did not happen.
            if (rc == kDirTreeKept) rc = kFsBadArgument;
        }
    }
    if (rc < 0) {
        FsDeleteFd(fresh);
        return rc;
    }
    *accessWord = KindOf(old) << 16 | kRightsReadWrite;
    return made;
}
