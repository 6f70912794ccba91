// Deleting files and trees, and truncating forks.
#include "diskserver/store/dirdelete.h"

#include <atomic>
#include <new>

#include "diskserver/store/container.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "platform/kernel/kernel.h"

namespace {

std::atomic<uint32_t> deepestLevel{0};

// One container being emptied.
struct DeleteFrame {
    DeleteFrame* up = nullptr;
    DirCursor cur;
    int32_t result = kDirTreeKept;  // 1 while everything so far was removed
    uint32_t entryAt = 0;           // this container's entry in the parent's block
};

DeleteFrame* NewFrame(DeleteFrame* up, FileId container, uint32_t entryAt) {
    void* mem = Alloc(sizeof(DeleteFrame));
    if (mem == nullptr) return nullptr;
    DeleteFrame* f = new (mem) DeleteFrame;
    f->up = up;
    f->entryAt = entryAt;
    if (int32_t rc = DirCursorStart(f->cur, container); rc < 0) f->result = rc;
    return f;
}

void FreeFrame(DeleteFrame* f) {
    f->~DeleteFrame();
    TvFree(f);
}

bool OnPath(const DeleteFrame* f, FileId fid) {
    for (; f != nullptr; f = f->up)
        if (f->cur.container == fid) return true;
    return false;
}

// A descriptor that is free or was reused: the entry names nothing.
bool Dangling(int32_t status) {
    return status == kFsNotFound || status == kFsStaleFileId;
}

void Keep(DeleteFrame* f, int32_t status) {
    f->result = status;
}

void Clear(DeleteFrame* f, uint32_t at, FileId fid) {
    if (int32_t rc = DirCursorReplace(f->cur, at, fid, 0); rc < 0) Keep(f, rc);
}

// Index of `fid` on its volume, or a status.
int32_t IndexOf(FileId fid) {
    VolumeRecord* vol = nullptr;
    if (int32_t rc = FsGetVolumeRecord(FileIdVolume(fid), &vol); rc < 0) return rc;
    return static_cast<int32_t>(FileIdDecode(vol->dcb.fidFormat, fid).index);
}

// Clears the entry of a deleted file; a missing entry is tolerated.
int32_t Unlink(FileId container, FileId fid, FileId replacement) {
    const int32_t rc = DirReplaceEntry(container, fid, replacement);
    return rc == kFsNotFound ? 0 : rc;
}

}  // namespace

int32_t DirDeleteTree(FileId container) {
    DeleteFrame* f = NewFrame(nullptr, container, 0);
    if (f == nullptr) return kKernNoMemory;
    uint32_t depth = 1;
    for (;;) {
        FileId fid = 0;
        uint32_t at = 0;
        // Without memory for a frame the container is finished at once.
        const int32_t next = f->result == kKernNoMemory ? 0 : DirCursorNext(f->cur, &fid, &at);
        if (next < 0) Keep(f, next);
        if (next <= 0) {
            // The container's data have ended.
            DeleteFrame* up = f->up;
            const FileId done = f->cur.container;
            const int32_t result = f->result;
            const uint32_t entryAt = f->entryAt;
            FreeFrame(f);
            if (up == nullptr) return result;
            f = up;
            --depth;
            if (result != kDirTreeKept) {
                Keep(f, result);
            } else if (int32_t rc = FsDeleteFd(done); rc < 0) {
                Keep(f, rc);
            } else {
                Clear(f, entryAt, done);
            }
            continue;
        }
        FsBuffer* fdBuf = nullptr;
        int32_t rc = FsGetFdBuffer(fid, &fdBuf);
        if (rc < 0) {
            if (Dangling(rc)) {
                Clear(f, at, fid);
            } else {
                Keep(f, rc);
            }
            continue;
        }
        const bool isContainer = FdIsContainer(fdBuf);
        PutBuffer(fdBuf);
        if (!isContainer) {
            if ((rc = FsDeleteFd(fid)) < 0) {
                Keep(f, rc);
            } else {
                Clear(f, at, fid);
            }
            continue;
        }
        if (OnPath(f, fid)) {
            Keep(f, kFsBadArgument);
            continue;
        }
        DeleteFrame* child = NewFrame(f, fid, at);
        if (child == nullptr) {
            Keep(f, kKernNoMemory);
            continue;
        }
        f = child;
        if (++depth > deepestLevel.load()) deepestLevel.store(depth);
    }
}

uint32_t DirDeleteTreeDeepest() {
    return deepestLevel.load();
}

int32_t DirRemove(FileId fid, FileId replacement) {
    const int32_t index = IndexOf(fid);
    if (index < 0) return index;
    if (index == 0) return kFsTopContainer;
    FileStatus st;
    if (int32_t rc = DirReadStatus(fid, &st); rc < 0) return rc;
    const uint16_t kind = st.flags & kFdKindMask;
    if (kind == kFdKindContainer) {
        if (DirDeleteTree(fid) != kDirTreeKept) return kDirTreeKept;
    } else if (kind != kFdKindFile) {
        return kFsBadArgument;
    }
    // The descriptor goes first: a file that cannot be freed keeps its entry.
    if (int32_t rc = FsDeleteFd(fid); rc < 0) return rc;
    return Unlink(st.container, fid, replacement);
}

int32_t DirSupersede(FileId old, FileId fresh) {
    FileStatus st;
    if (int32_t rc = DirReadStatus(old, &st); rc < 0) return rc;
    DirEntry made;
    if (int32_t rc = DirCopyEntry(st.container, fresh, &made); rc < 0) return rc;
    // Fresh's own entry goes before old's names it, so that no file is ever
    // named by two entries.
    if (int32_t rc = DirReplaceEntry(st.container, fresh, 0); rc < 0) return rc;
    auto takeOver = [](uint8_t* entry, const void* arg) {
        DirEntry e = *static_cast<const DirEntry*>(arg);
        DirNameCopy(e.name, DirEntryDecode(entry).name);
        DirEntryEncode(e, entry);
    };
    if (int32_t rc = DirEditEntry(st.container, old, takeOver, &made, true); rc < 0) {
        DirAddEntry(st.container, fresh, made.icon, made.date, made.name);
        return rc;
    }
    DirRemove(old, 0);  // its entry has gone already
    return 0;
}

int32_t DirDelete(FileId fid, const UserAccess& user, FileId replacement) {
    FileStatus st;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightWrite, &st); rc < 0) return rc;
    FileStatus cont;
    if (int32_t rc = DirStatusWithRights(st.container, user, kRightWrite, &cont); rc < 0) return rc;
    return DirRemove(fid, replacement);
}

int32_t DirTruncate(FileId fid, uint32_t which, const UserAccess& user) {
    FileStatus st;
    if (int32_t rc = DirStatusWithRights(fid, user, kRightWrite, &st); rc < 0) return rc;
    // A container's data fork holds its entries: emptied, every file below
    // it would be out of reach (and its blocks lost until a full check). As
    // the write path, it is refused; its options fork may be emptied.
    if ((which & kTruncData) && (st.flags & kFdKindMask) == kFdKindContainer) return kFsNoAccess;
    return FsTruncate(fid, which);
}
