// Creating files and containers.
#include "diskserver/store/dircreate.h"

#include "diskserver/store/container.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/systime.h"

// Allocates the descriptor first and enters it in the container second, so a name is never written
// for a file that failed to allocate, and a failed entry frees the descriptor again.
int32_t DirCreateDated(FileId container, uint16_t kind, const IconInfo& icon, const MChar* name,
                       const UserAccess& user, uint32_t date) {
    FileStatus cont;
    if (int32_t rc = DirStatusWithRights(container, user, kRightWrite, &cont); rc < 0) return rc;
    if ((cont.flags & kFdKindMask) != kFdKindContainer) return kFsNotContainer;
    AccessBlock access = FileStatusAccess(cont);
    access.protection |= kProtInheritsRO | kProtInheritsRW;
    if (kind != kFdKindContainer) kind = kFdKindFile;
    // Resolved once, so that the descriptor and its entry carry the same date.
    if (date == 0) date = StoreSysTod();

    const int32_t fid =
        FsAllocFd(container, user.userId, kind, static_cast<int16_t>(icon.type), date, &access);
    if (fid < 0) return fid;
    IconInfo entryIcon = icon;
    // With flag 0x0002 the mask is 0xFFFD: icon flags 0x0003 are entered as 0x0001.
    entryIcon.flags &= static_cast<uint16_t>(~kIconFlagCleared);
    if (int32_t rc = DirAddEntry(container, static_cast<FileId>(fid), entryIcon, date, name);
        rc < 0) {
        // The caller gets the status of the failed entry, whatever this deletion returns.
        FsDeleteFd(static_cast<FileId>(fid));
        return rc;
    }
    return fid;
}

int32_t DirCreate(FileId container, uint16_t kind, const IconInfo& icon, const MChar* name,
                  const UserAccess& user) {
    return DirCreateDated(container, kind, icon, name, user, 0);
}
