// Shared steps of the file operations.
#include "diskserver/store/dirops.h"

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"

namespace {

// Byte offset in the descriptor of the 16 bits that FdWriteStatus carries over from the old
// contents.
constexpr size_t kIconHighOffset = 48;

}  // namespace

int32_t DirReadStatus(FileId fid, FileStatus* st) {
    FsBuffer* fdBuf = nullptr;
    // When the descriptor cannot be had, *st is left as it was.
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    *st = FileStatusDecode(FsBufData(fdBuf));
    return PutBuffer(fdBuf);
}

int32_t DirStatusWithRights(FileId fid, const UserAccess& user, int32_t need, FileStatus* st) {
    if (int32_t rc = DirReadStatus(fid, st); rc < 0) return rc;
    // Every bit of `need` must be granted, so a combined mask asks for all its rights. *st is
    // filled even on refusal.
    return (FsAccessRights(*st, user) & need) == need ? 0 : kFsNoAccess;
}

AccessBlock FileStatusAccess(const FileStatus& st) {
    AccessBlock ab;
    ab.rwKeys[0] = st.rwKeys[0];
    ab.rwKeys[1] = st.rwKeys[1];
    ab.roKeys[0] = st.roKeys[0];
    ab.roKeys[1] = st.roKeys[1];
    // With the mask 0x33, a protection of 0x135 becomes 0x31.
    ab.protection = static_cast<uint16_t>(st.protection & kProtValidMask);
    return ab;
}

bool FdIsContainer(const FsBuffer* fdBuf) {
    return (FdFlags(FsBufData(fdBuf)) & kFdKindMask) == kFdKindContainer;
}

void FdWriteStatus(FsBuffer* fdBuf, const FileStatus& st) {
    uint8_t* fd = FsBufData(fdBuf);
    // Saved before the encoding and put back after it, because FileStatusEncode works on the whole
    // descriptor and these bytes would otherwise be lost.
    const uint16_t iconHigh = GetLe16(fd, kIconHighOffset);
    FileStatusEncode(st, fd);
    PutLe16(fd, kIconHighOffset, iconHigh);
    fdBuf->flags |= kBufDirty;
    // Comes last, so that the sum is taken from the new access words. The caller still holds the
    // buffer and must release it.
    FsRefreshAccessSum(fdBuf);
}

int32_t DirTouch(FileId fid, uint32_t which) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    // One reading of the clock serves both dates, so they are equal when both are asked for.
    const uint32_t now = StoreSysTod();
    if (which & kTouchModified) st.modified = now;
    if (which & kTouchObject) st.objectModified = now;
    FdWriteStatus(fdBuf, st);
    return PutBuffer(fdBuf);
}

// The container's descriptor stays held from the search to the end, while the entry's block is
// released as soon as it is edited.
int32_t DirEditEntry(FileId container, FileId fid, DirEntryEdit edit, const void* arg,
                     bool touchContainer) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(container, &fdBuf); rc < 0) return rc;
    DirHit hit;
    int32_t rc = DirFindFileId(fdBuf, fid, &hit);
    if (rc == 0) {
        edit(hit.entry, arg);
        // The index is told after the edit, so it records the new contents, and before the
        // release, while hit.entry still points into a held block.
        DirIndexNoteHeld(fdBuf, hit.slot, hit.entry);
        hit.buf->flags |= kBufDirty;
        rc = PutBuffer(hit.buf);
        // The block on disk kept what it held.
        if (rc < 0) DirIndexDropHeld(fdBuf);
    }
    // The date moves only when the entry was written; a failed edit leaves it alone.
    if (rc == 0 && touchContainer) {
        FileStatus st = FileStatusDecode(FsBufData(fdBuf));
        st.modified = StoreSysTod();
        FdWriteStatus(fdBuf, st);
    }
    const int32_t put = PutBuffer(fdBuf);
    // The first failure wins; the status of releasing the container counts only when all before it
    // went well.
    return rc < 0 ? rc : put;
}

int32_t DirReplaceEntry(FileId container, FileId fid, FileId replacement) {
    // DirEditEntry takes a plain function pointer, so the lambda captures nothing and gets the new
    // id through `arg`.
    auto setId = [](uint8_t* entry, const void* arg) {
        DirEntrySetFileId(entry, *static_cast<const FileId*>(arg));
    };
    return DirEditEntry(container, fid, setId, &replacement, true);
}

int32_t DirCopyEntry(FileId container, FileId fid, DirEntry* out) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(container, &fdBuf); rc < 0) return rc;
    DirHit hit;
    int32_t rc = DirFindFileId(fdBuf, fid, &hit);
    // The entry is decoded while its block is held; when none is found, *out is not written.
    if (rc == 0) {
        *out = DirEntryDecode(hit.entry);
        rc = PutBuffer(hit.buf);
    }
    PutBuffer(fdBuf);
    return rc;
}
