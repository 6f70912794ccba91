// File status requests.
#include "diskserver/store/dirstatus.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/systemid.h"
#include "diskserver/store/vdstubs.h"

namespace {

// Counts requests that needed no new access words. It is atomic so that requests running at once
// can raise it without a lock.
std::atomic<uint32_t> unchangedAccess{0};

// The caller may set the status when privileged on the file or owner of its
// container.
bool MaySetStatus(const FileStatus& st, uint32_t userId) {
    if (FsIsOwnerOrPrivileged(st.owner, userId)) return true;
    // Reached only when the user has no right through the file itself. A container that cannot be
    // read counts as a refusal, so its read status is not passed on.
    FileStatus cont;
    return DirReadStatus(st.container, &cont) == 0 && cont.owner == userId;
}

// Steps that change owner and dates (and container): the descriptor's access
// block before the change in *before, its new container in *container.
int32_t TakeOwnerAndDates(FileId fid, const FileStatus& request, uint32_t userId,
                          AccessBlock* before, FileId* container) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    *before = FileStatusAccess(st);
    st.owner = request.owner;
    st.modified = request.modified;
    st.objectModified = request.objectModified;
    if (ZoIsSystemId(userId)) st.created = request.created;
    if ((request.statusFlags & kStatusSetContainer) && userId == kSuperUserId)
        st.container = request.container;
    st.statusFlags = 0;
    // st began as the decoded descriptor, so whatever was not assigned above goes back as it was.
    // That includes the old access words, which DirSetFileStatus handles afterwards.
    FdWriteStatus(fdBuf, st);
    *container = st.container;
    return PutBuffer(fdBuf);
}

}  // namespace

int32_t DirGetFileStatus(FileId fid, uint8_t out[kFileStatusBytes]) {
    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    std::memcpy(out, FsBufData(fdBuf), kFileStatusBytes);
    out[48] = 0;
    out[49] = 0;
    return PutBuffer(fdBuf);
}

int32_t DirSetFileStatus(FileId fid, const FileStatus& request, uint32_t userId) {
    if (!ZoIsSystemId(userId) && userId <= kLowestRealUserId) {
        char text[96];
        std::snprintf(text, sizeof text, "DirSetFileStatus uid out of range(fileId=%x, uid=%x)",
                      fid, userId);
        InternalErrorLog(0, "Access changes from Bad Uid", text);
    }
    FileStatus st;
    if (int32_t rc = DirReadStatus(fid, &st); rc < 0) return rc;
    if (!MaySetStatus(st, userId)) return kFsNoAccess;
    const bool container = (st.flags & kFdKindMask) == kFdKindContainer;

    AccessBlock before;
    FileId parent = 0;
    // Owner and dates are already stored when this returns, so a failure further down leaves them
    // changed. The parent is the container after the change, so a file moved by this request
    // inherits from its new container.
    if (int32_t rc = TakeOwnerAndDates(fid, request, userId, &before, &parent); rc < 0) return rc;
    AccessBlock wanted = FileStatusAccess(request);
    if (AccessBlockSame(wanted, before)) {
        ++unchangedAccess;
        return 0;
    }
    if (wanted.protection & (kProtInheritsRO | kProtInheritsRW)) {
        FsBuffer* contBuf = nullptr;
        if (int32_t rc = FsGetFdBuffer(parent, &contBuf); rc < 0) return rc;
        FsInheritAccess(FsFdAccessBlock(contBuf), wanted);
        // The container's buffer is given back before the file's own is fetched, so the two are
        // not held together.
        PutBuffer(contBuf);
    }

    FsBuffer* fdBuf = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fdBuf); rc < 0) return rc;
    // Compared again because inheritance may have altered the wanted block. A request with other
    // keys can end up equal to the stored block once the container's parts replace them, and then
    // there is nothing to store or push down.
    if (AccessBlockSame(FsFdAccessBlock(fdBuf), wanted)) {
        PutBuffer(fdBuf);
        ++unchangedAccess;
        return 0;
    }
    FsSetFdAccessBlock(fdBuf, wanted);
    if (int32_t rc = PutBuffer(fdBuf); rc < 0) return rc;
    // The subtree is walked only after the container's own descriptor is stored and its buffer
    // given back.
    return container ? FsPropagateAccess(fid, wanted) : 0;
}

uint32_t DirUnchangedAccessCount() {
    return unchangedAccess.load();
}
