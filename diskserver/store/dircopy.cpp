// File and tree copies.
#include "diskserver/store/dircopy.h"

#include <atomic>
#include <new>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/kernel.h"

namespace {

std::atomic<uint32_t> deepestLevel{0};

// What one copy is made from and where it goes.
struct CopySource {
    DirEntry entry;      // the source's entry (name, icon, date)
    FileStatus status;   // the source's status
    FileId target = 0;   // container that receives the copy
    AccessBlock access;  // access block of the copy
    uint32_t owner = 0;  // owner to give; 0: the caller
};

// One container being copied.
struct CopyFrame {
    CopyFrame* up = nullptr;
    CopySource src;
    DirCursor cur;       // the source container's entries
    FileId made = 0;     // the new container
    uint32_t date = 0;   // its date
    int32_t result = 0;  // the first failure below, or 0
};

bool StopsAtOnce(int32_t status) {
    return status == kKernNoMemory || status == kFsDiskFull;
}

// With an owner given, a copy keeps the source's dates.
int32_t KeepDates(FileId made, const FileStatus& src) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(made, &fdBuf); rc < 0) return rc;
    FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    st.modified = src.modified;
    st.objectModified = src.objectModified;
    st.lastRead = src.lastRead;
    FdWriteStatus(fdBuf, st);
    return PutBuffer(fdBuf);
}

uint32_t DateOf(const CopySource& s) {
    return s.owner != 0 ? s.entry.date : StoreSysTod();
}

uint32_t OwnerOf(const CopySource& s, const UserAccess& user) {
    return s.owner != 0 ? s.owner : user.userId;
}

int32_t AllocCopy(const CopySource& s, const UserAccess& user, uint16_t kind, uint32_t date) {
    return FsAllocFd(s.target, OwnerOf(s, user), kind, static_cast<int16_t>(s.entry.icon.type),
                     date, &s.access);
}

// A copy of one file, entered in the target only when its forks and dates
// are complete. The new id, or a status with nothing left behind.
int32_t CopyFile(const CopySource& s, const UserAccess& user) {
    const uint32_t date = DateOf(s);
    const int32_t made = AllocCopy(s, user, kFdKindFile, date);
    if (made < 0) return made;
    const FileId fid = static_cast<FileId>(made);
    int32_t rc = FsCopyForks(s.entry.fileId, fid);
    if (rc >= 0 && s.owner != 0) rc = KeepDates(fid, s.status);
    if (rc >= 0) {
        IconInfo icon = s.entry.icon;
        icon.flags &= static_cast<uint16_t>(~kIconFlagCleared);
        rc = DirAddEntry(s.target, fid, icon, date, s.entry.name);
    }
    if (rc < 0) {
        FsDeleteFd(fid);
        return rc;
    }
    return made;
}

CopyFrame* NewFrame(CopyFrame* up, const CopySource& s, const UserAccess& user) {
    void* mem = Alloc(sizeof(CopyFrame));
    if (mem == nullptr) return nullptr;
    CopyFrame* f = new (mem) CopyFrame;
    f->up = up;
    f->src = s;
    f->date = DateOf(s);
    const int32_t made = AllocCopy(s, user, kFdKindContainer, f->date);
    if (made < 0) {
        f->result = made;
        return f;
    }
    f->made = static_cast<FileId>(made);
    int32_t rc = FsCopyOptionsFork(s.entry.fileId, f->made);
    if (rc >= 0) rc = DirCursorStart(f->cur, s.entry.fileId);
    if (rc < 0) f->result = rc;
    return f;
}

void FreeFrame(CopyFrame* f) {
    f->~CopyFrame();
    TvFree(f);
}

bool OnPath(const CopyFrame* f, FileId fid) {
    for (; f != nullptr; f = f->up)
        if (f->src.entry.fileId == fid) return true;
    return false;
}

// Ends a container's copy: entered in its target when complete, removed
// otherwise. Its id, or the status of the failure.
int32_t FinishFrame(CopyFrame* f) {
    int32_t rc = f->result;
    if (f->made == 0) return rc;
    if (rc >= 0 && f->src.owner != 0) rc = KeepDates(f->made, f->src.status);
    if (rc >= 0)
        rc = DirAddEntry(f->src.target, f->made, f->src.entry.icon, f->date, f->src.entry.name);
    if (rc >= 0) return static_cast<int32_t>(f->made);
    // Not entered anywhere: what was copied below it goes with it.
    if (DirRemove(f->made, 0) != 0)
        zotrace(1, "DirCopy: incomplete copy %x not wholly removed\n", f->made);
    return rc;
}

// The copy source of the child `fid` of frame `f`: 1 when it is to be
// copied, 0 when it is left out.
int32_t ChildSource(const CopyFrame* f, FileId fid, uint32_t at, const UserAccess& user,
                    CopySource* s) {
    if (DirReadStatus(fid, &s->status) < 0) return 0;
    if ((FsAccessRights(s->status, user) & kRightRead) == 0) return 0;
    s->entry = DirEntryDecode(f->cur.block + at);
    s->target = f->made;
    s->owner = f->src.owner != 0 ? s->status.owner : 0;
    s->access = FileStatusAccess(s->status);
    FsInheritAccess(f->src.access, s->access);
    return 1;
}

int32_t CopyTree(const CopySource& top, const UserAccess& user) {
    CopyFrame* f = NewFrame(nullptr, top, user);
    if (f == nullptr) return kKernNoMemory;
    uint32_t depth = 1;
    for (;;) {
        FileId fid = 0;
        uint32_t at = 0;
        int32_t next = 0;
        if (f->made != 0 && !StopsAtOnce(f->result)) next = DirCursorNext(f->cur, &fid, &at);
        if (next < 0 && f->result >= 0) f->result = next;
        if (next <= 0) {
            const int32_t done = FinishFrame(f);
            CopyFrame* up = f->up;
            FreeFrame(f);
            if (up == nullptr) return done;
            f = up;
            --depth;
            if (done < 0 && f->result >= 0) f->result = done;
            continue;
        }
        CopySource s;
        if (ChildSource(f, fid, at, user, &s) == 0) continue;
        if ((s.status.flags & kFdKindMask) != kFdKindContainer) {
            if (int32_t rc = CopyFile(s, user); rc < 0 && f->result >= 0) f->result = rc;
            continue;
        }
        if (OnPath(f, fid)) {
            if (f->result >= 0) f->result = kFsBadArgument;
            continue;
        }
        CopyFrame* child = NewFrame(f, s, user);
        if (child == nullptr) {
            f->result = kKernNoMemory;
            continue;
        }
        f = child;
        if (++depth > deepestLevel.load()) deepestLevel.store(depth);
    }
}

}  // namespace

int32_t DirCopy(FileId fid, FileId target, const UserAccess& user, bool keepOwner) {
    FileStatus tst;
    if (int32_t rc = DirReadStatus(target, &tst); rc < 0) return rc;
    if ((tst.flags & kFdKindMask) != kFdKindContainer) return kFsNotContainer;
    if ((FsAccessRights(tst, user) & kRightWrite) == 0) return kFsNoAccess;

    CopySource s;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightRead, &s.status); rc < 0) return rc;
    s.target = target;
    s.access = FileStatusAccess(s.status);
    FsInheritAccess(FileStatusAccess(tst), s.access);
    s.owner = keepOwner ? s.status.owner : 0;
    if (int32_t rc = DirCopyEntry(s.status.container, fid, &s.entry); rc < 0) return rc;
    if ((s.status.flags & kFdKindMask) == kFdKindContainer) return CopyTree(s, user);
    return CopyFile(s, user);
}

uint32_t DirCopyDeepest() {
    return deepestLevel.load();
}
