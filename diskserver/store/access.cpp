// Access rights, inheritance and propagation.
#include "diskserver/store/access.h"

#include <atomic>
#include <new>

#include "diskserver/store/cache.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/fsread.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr size_t kAbRwKeys = 0;
constexpr size_t kAbRoKeys = 8;
constexpr size_t kAbProtection = 16;

std::atomic<uint32_t> deepestLevel{0};

// One level of a propagation: a container being walked, with a copy of its
// current block of entries.
struct PropFrame {
    PropFrame* up = nullptr;
    FileId container = 0;
    const AccessBlock* apply = nullptr;  // the block its files inherit from
    uint8_t block[kBlockBytes] = {};
    uint32_t bytes = 0;       // bytes in `block`
    uint32_t pos = 0;         // next entry in `block`
    uint32_t forkOffset = 0;  // fork offset of `block`
    uint32_t changed = 0;     // files changed in this container
    AccessBlock child;        // new block of the child container being walked
};

PropFrame* NewFrame(PropFrame* up, FileId container, const AccessBlock* apply) {
    void* mem = Alloc(sizeof(PropFrame));
    if (mem == nullptr) return nullptr;
    PropFrame* f = new (mem) PropFrame;
    f->up = up;
    f->container = container;
    f->apply = apply;
    return f;
}

void FreeFrame(PropFrame* f) {
    f->~PropFrame();
    TvFree(f);
}

// Reads the frame's block at `offset`: 0 (bytes 0 at the end of the fork) or
// a read status.
int32_t LoadBlock(PropFrame* f, uint32_t offset) {
    FsBuffer* chain = nullptr;
    int32_t rc =
        FsRead(kReadToChain, ReadTarget{.fileId = f->container}, static_cast<int32_t>(offset),
               static_cast<int32_t>(kBlockBytes), kForkData, &chain);
    if (rc < 0) return rc;
    f->bytes = chain != nullptr ? FsBufCount(chain) : 0;
    if (chain != nullptr) BlockMove(FsBufData(chain), f->block, f->bytes);
    FsFreeChain(chain);
    f->pos = 0;
    f->forkOffset = offset;
    return 0;
}

// Applies the frame's block to the file `fid`: 1 with its new block in
// *out when the file is a container whose block changed, 0 otherwise, or
// the descriptor status.
int32_t InheritInto(const PropFrame* f, FileId fid, AccessBlock* out) {
    FsBuffer* fdBuf = nullptr;
    int32_t rc = FsGetFdBuffer(fid, &fdBuf);
    if (rc < 0) return rc;
    const AccessBlock before = FsFdAccessBlock(fdBuf);
    AccessBlock ab = before;
    const bool changed = FsInheritAccess(*f->apply, ab) > 0 && !AccessBlockSame(ab, before);
    if (changed) FsSetFdAccessBlock(fdBuf, ab);
    const bool container = (FdFlags(FsBufData(fdBuf)) & kFdKindMask) == kFdKindContainer;
    if (int32_t put = PutBuffer(fdBuf); put < 0) return put;  // the change is not stored
    if (!changed || !container) return 0;
    *out = ab;
    return 1;
}

bool SharesKey(const uint32_t keys[2], const UserAccess& user) {
    return (keys[0] & user.groups[0]) != 0 || (keys[1] & user.groups[1]) != 0;
}

}  // namespace

void AccessBlockEncode(const AccessBlock& ab, uint8_t* p) {
    for (int i = 0; i < 2; ++i) {
        PutLe32(p, kAbRwKeys + 4 * i, ab.rwKeys[i]);
        PutLe32(p, kAbRoKeys + 4 * i, ab.roKeys[i]);
    }
    PutLe16(p, kAbProtection, ab.protection);
}

AccessBlock AccessBlockDecode(const uint8_t* p) {
    AccessBlock ab;
    for (int i = 0; i < 2; ++i) {
        ab.rwKeys[i] = GetLe32(p, kAbRwKeys + 4 * i);
        ab.roKeys[i] = GetLe32(p, kAbRoKeys + 4 * i);
    }
    ab.protection = GetLe16(p, kAbProtection);
    return ab;
}

AccessBlock FsFdAccessBlock(const FsBuffer* fdBuf) {
    return AccessBlockDecode(FsBufData(fdBuf) + kFdAccessOffset);
}

void FsSetFdAccessBlock(FsBuffer* fdBuf, const AccessBlock& ab) {
    AccessBlockEncode(ab, FsBufData(fdBuf) + kFdAccessOffset);
    fdBuf->flags |= kBufDirty;
    FsRefreshAccessSum(fdBuf);
}

void FsRefreshAccessSum(FsBuffer* fdBuf) {
    fdBuf->accessSum = FileStatusAccessSum(FileStatusDecode(FsBufData(fdBuf)));
}

int32_t FsIsOwnerOrPrivileged(uint32_t owner, uint32_t userId) {
    if (userId == owner || userId == kSuperUserId) return 1;
    if (owner == kSuperUserId) return 0;
    if (userId == kPrivilegedUserId) return 1;
    uint32_t admin = 0;
    return CoreGetSysAdminUserId(&admin) == kCoreOk && userId == admin ? 1 : 0;
}

int32_t FsRawVolumeAllowed(const UserAccess& user) {
    // No file owns a raw volume: the privileged rule with an owner that no
    // user id names.
    return user.userId != 0 && FsIsOwnerOrPrivileged(0, user.userId) ? 1 : 0;
}

int32_t FsAccessRights(const FileStatus& st, const UserAccess& user) {
    if (FsIsOwnerOrPrivileged(st.owner, user.userId)) return kRightsReadWrite;
    if (st.protection & kProtPublicRW) return kRightsReadWrite;
    if (SharesKey(st.rwKeys, user)) return kRightsReadWrite;
    if ((st.protection & kProtPublicRO) || SharesKey(st.roKeys, user)) return kRightsReadOnly;
    return kRightsNone;
}

int32_t FsInheritAccess(const AccessBlock& container, AccessBlock& file) {
    int32_t taken = 0;
    if (file.protection & kProtInheritsRW) {
        file.protection = static_cast<uint16_t>((file.protection & ~kProtPublicRW) |
                                                (container.protection & kProtPublicRW));
        file.rwKeys[0] = container.rwKeys[0];
        file.rwKeys[1] = container.rwKeys[1];
        ++taken;
    }
    if (file.protection & kProtInheritsRO) {
        file.protection = static_cast<uint16_t>((file.protection & ~kProtPublicRO) |
                                                (container.protection & kProtPublicRO));
        file.roKeys[0] = container.roKeys[0];
        file.roKeys[1] = container.roKeys[1];
        ++taken;
    }
    return taken;
}

void FsCopyAccessBlock(const AccessBlock& from, AccessBlock& to) {
    to = from;
}

bool AccessBlockSame(const AccessBlock& a, const AccessBlock& b) {
    return a.rwKeys[0] == b.rwKeys[0] && a.rwKeys[1] == b.rwKeys[1] && a.roKeys[0] == b.roKeys[0] &&
           a.roKeys[1] == b.roKeys[1] && a.protection == b.protection;
}

int32_t FsPropagateAccess(FileId container, const AccessBlock& newBlock) {
    PropFrame* top = NewFrame(nullptr, container, &newBlock);
    if (top == nullptr) return kKernNoMemory;
    if (int32_t rc = LoadBlock(top, 0); rc < 0) {
        FreeFrame(top);
        return rc;
    }
    int32_t result = 0;
    uint32_t depth = 1;
    PropFrame* f = top;
    // A container ends when its fork does, or at the first child that cannot
    // be read; at the top level that failure is the result.
    auto endContainer = [&](int32_t status) {
        if (f == top && status < 0) result = status;
        PropFrame* up = f->up;
        FreeFrame(f);
        f = up;
        --depth;
    };
    while (f != nullptr) {
        if (f->pos + kDirEntryBytes > f->bytes) {
            int32_t rc = 0;
            if (f->bytes == kBlockBytes &&
                (rc = LoadBlock(f, f->forkOffset + static_cast<uint32_t>(kBlockBytes))) == 0 &&
                f->bytes > 0)
                continue;
            endContainer(rc);
            continue;
        }
        const FileId fid = DirEntryFileId(f->block + f->pos);
        f->pos += kDirEntryBytes;
        if (fid == 0) continue;
        int32_t rc = InheritInto(f, fid, &f->child);
        if (rc < 0) {
            endContainer(rc);
            continue;
        }
        if (rc == 0) continue;
        ++f->changed;
        PropFrame* child = NewFrame(f, fid, &f->child);
        if (child == nullptr) {
            endContainer(kKernNoMemory);
            continue;
        }
        if (LoadBlock(child, 0) < 0) {
            FreeFrame(child);
            continue;
        }
        f = child;
        ++depth;
        uint32_t seen = deepestLevel.load();
        while (depth > seen && !deepestLevel.compare_exchange_weak(seen, depth)) {
        }
    }
    return result;
}

uint32_t FsPropagateDeepest() {
    return deepestLevel.load();
}
