// DirMapName and DirDeref.
#include "diskserver/store/pathmap.h"

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr MChar kSeparator = u'|';
constexpr MChar kSystemName[] = u"System";
constexpr int32_t kSystemNameChars = 6;
constexpr uint32_t kSystemRootIndex = 1;

// The System disk's root: descriptor 1 of the volume of `top`.
int32_t SystemDiskRoot(FileId top, FileId* root) {
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetVolumeRecord(FileIdVolume(top), &vol);
    if (rc < 0) return rc;
    // Only the descriptor index changes, to 1; volume and generation carry over from `top`,
    // encoded in the format that the volume's own record gives.
    const FileIdParts parts = FileIdDecode(vol->dcb.fidFormat, top);
    *root = FileIdEncode(vol->dcb.fidFormat, parts.volume, kSystemRootIndex, parts.generation);
    return 0;
}

// 0 when `user` may read the container `fid`; -103, or a descriptor status.
int32_t CheckRead(FileId fid, const UserAccess& user) {
    FsBuffer* fdBuf = nullptr;
    int32_t rc = FsGetFdBuffer(fid, &fdBuf);
    if (rc < 0) return rc;
    const int32_t rights = FsAccessRights(FileStatusDecode(FsBufData(fdBuf)), user);
    PutBuffer(fdBuf);
    return (rights & kRightRead) ? 0 : kFsNoAccess;
}

}  // namespace

int32_t DirMapName(FileId start, const MChar* path, const UserAccess& user) {
    const int32_t len = MStrLen(path);
    if (len == 0) return kFsNotFound;
    // Tested before the copy, because `work` holds 481 characters and the terminator: a path of
    // 482 has to stop here.
    if (len > kPathMaxChars) return kFsBadArgument;
    MChar work[kPathMaxChars + 1];
    MStrCpy(work, path);

    FileId cur = start;
    int32_t pos = 0;
    const FileId top = systemRootFid.load();
    // "System" is a shortcut only as a whole component: "System2" or
    // "Systems" are ordinary names of the top container.
    if (top != 0 && start == top && MStrNCmp(work, kSystemName, kSystemNameChars) == 0 &&
        (work[kSystemNameChars] == 0 || work[kSystemNameChars] == kSeparator)) {
        int32_t rc = SystemDiskRoot(top, &cur);
        if (rc < 0) return rc;
        // "System" alone ends here without any read check. "System|a" leaves `pos` at 7, and the
        // loop looks up "a" once read access to the root is confirmed.
        if (work[kSystemNameChars] == 0) return static_cast<int32_t>(cur);
        pos = kSystemNameChars + 1;
    }
    for (;;) {
        int32_t end = pos;
        while (work[end] != 0 && work[end] != kSeparator)
            ++end;
        // Noted before the terminator that cuts out the component overwrites the separator.
        const bool last = work[end] == 0;
        work[end] = 0;
        // Checks the container about to be searched; the last component's FileId is returned
        // without a test of its own rights.
        int32_t rc = CheckRead(cur, user);
        if (rc < 0) return rc;
        if ((rc = DirFindNameId(cur, work + pos, false, &cur)) < 0) return rc;
        if (last) return static_cast<int32_t>(cur);
        pos = end + 1;
    }
}

int32_t DirDeref(FileId start, FileId link, const UserAccess& user) {
    FsBuffer* fdBuf = nullptr;
    int32_t rc = FsGetFdBuffer(link, &fdBuf);
    if (rc < 0) return rc;
    const FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    // Rights come first, so a user without read access gets kFsNoAccess whatever the size. A size
    // of 1024 passes, 1025 does not.
    if (!(FsAccessRights(st, user) & kRightRead))
        rc = kFsNoAccess;
    else if (st.size < 1)
        rc = kFsNotFound;
    else if (st.size > static_cast<uint32_t>(kLinkMaxBytes))
        rc = kFsNameTooLong;
    if (rc < 0) {
        PutBuffer(fdBuf);
        return rc;
    }
    // The text and a terminator, inside the buffer whatever the size.
    MChar text[kLinkMaxBytes / 2 + 1] = {};
    FsBuffer* chain = nullptr;
    // Reads through the descriptor buffer already held, so that buffer is released only
    // afterwards.
    rc = FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, 0, kLinkMaxBytes, kForkData, &chain);
    if (rc > 0) {
        // An odd last byte is dropped: a one-byte link gives an empty path, for which DirMapName
        // answers kFsNotFound.
        const size_t units = static_cast<size_t>(rc) / 2;
        GetLeChars(FsBufData(chain), 0, text, units);
        text[units] = 0;
    }
    FsFreeChain(chain);
    PutBuffer(fdBuf);
    if (rc < 0) return rc;
    // A link of 1024 bytes can carry 512 characters, which DirMapName still refuses as over 481.
    return DirMapName(start, text, user);
}
