// Access rights, inheritance and propagation.
#include "diskserver/store/access.h"

#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea.h"

namespace {

constexpr size_t kAbRwKeys = 0;
constexpr size_t kAbRoKeys = 8;
constexpr size_t kAbProtection = 16;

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

void FsCopyAccessBlock(const AccessBlock& from, AccessBlock& to) { to = from; }

bool AccessBlockSame(const AccessBlock& a, const AccessBlock& b) {
    return a.rwKeys[0] == b.rwKeys[0] && a.rwKeys[1] == b.rwKeys[1] &&
           a.roKeys[0] == b.roKeys[0] && a.roKeys[1] == b.roKeys[1] &&
           a.protection == b.protection;
}
