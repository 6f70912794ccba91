// Log folders, drawers and files through the disk-service client library.
#include "diskserver/logs/slogfolders.h"

#include <cstring>

#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr uint32_t kScanBlockBytes = 1024;
constexpr int32_t kRenameTries = 10;
// The part of the name kept, so that " old" and the digit fit a name's 80
// units.
constexpr int32_t kOldNameUnits = 75;
constexpr MChar kOldSuffix[] = u" old";
constexpr uint16_t kProtAdminLog = kProtPublicRO | kProtInheritsRW;  // 0x21

FileId SystemRoot() {
    uint32_t root = 0;
    if (CoreGetSysRootFileId(&root) != kCoreOk) return 0;
    return root;
}

// The colour of the master icon of the logs, 0 when it cannot be had.
int32_t MasterColour() {
    const FileId root = SystemRoot();
    if (root == 0) return 0;
    const int32_t master = VdMMapName(root, kSLogMasterIcon);
    IconInfo icon;
    if (master <= 0 || VdGetIconInfo2(static_cast<FileId>(master), &icon) < 0) return 0;
    return icon.color;
}

// The text after the last '|' of `path`, or null when `path` is not
// "System|File Drawers|<name>" with a name of its own.
const MChar* DrawerName(const MChar* path) {
    const int32_t prefix = MStrLen(kSLogDrawerTemplate);
    if (path == nullptr || MStrNCmp(path, kSLogDrawerTemplate, prefix) != 0) return nullptr;
    const MChar* name = path + prefix;
    if (*name == 0 || MStrFCh(name, u'|') != nullptr) return nullptr;
    return name;
}

}  // namespace

int32_t SLogMakeFile(FileId folder, const MChar* name, const IconInfo* icon) {
    IconInfo record;
    if (icon != nullptr) {
        record = *icon;
    } else {
        record.color = MasterColour();
    }
    record.type = kSLogIconType;
    return VdMCreate(folder, name, &record, kFdKindFile);
}

int32_t SLogFindFolder(const MChar* path) {
    const FileId root = SystemRoot();
    if (root == 0) return kSLogNoRoot;
    if (path == nullptr) path = kSLogErrorDrawer;
    const int32_t folder = VdMMapName(root, path);
    if (folder != kFsNotFound || MStrCmp(path, kSLogErrorDrawer) == 0) return folder;
    return SLogMakeDrawer(root, path);
}

int32_t SLogMakeDrawer(FileId root, const MChar* path) {
    const MChar* name = DrawerName(path);
    if (name == nullptr) return kFsNotFound;
    const int32_t templ = VdMMapName(root, kSLogDrawerTemplate);
    if (templ < 0) return templ;
    const int32_t drawers = VdMMapName(root, kSLogDrawers);
    if (drawers < 0) return drawers;
    const int32_t copy = VdCopy(static_cast<FileId>(templ), static_cast<FileId>(drawers));
    if (copy < 0) return copy;
    if (const int32_t rc = VdMRename(static_cast<FileId>(copy), name); rc < 0) {
        VdDelete(static_cast<FileId>(copy));
        return rc;
    }
    return copy;
}

int32_t SLogRenameOld(FileId folder, FileId file, const MChar* name) {
    if (name == nullptr) return kFsBadArgument;
    MChar candidate[kOldNameUnits + 8] = {};
    MStrNCpy(candidate, name, kOldNameUnits);
    candidate[kOldNameUnits] = 0;
    MStrCat(candidate, kOldSuffix);
    const int32_t digit = MStrLen(candidate);
    candidate[digit] = u'0';
    candidate[digit + 1] = 0;
    for (int32_t tries = 0; tries < kRenameTries; ++tries) {
        ++candidate[digit];
        const int32_t found = VdMMapName(folder, candidate);
        if (found == kFsNotFound) break;
        if (found < 0) return found;
    }
    return VdMRename(file, candidate);
}

int32_t SLogSetAdminOwner(FileId file) {
    FileStatus st;
    if (const int32_t rc = VdGetFileStatus(file, &st); rc < 0) return rc;
    uint32_t admin = 0;
    CoreGetSysAdminUserId(&admin);
    st.owner = admin;
    st.protection = kProtAdminLog;
    const int32_t rc = VdSetFileStatus(file, &st);
    return rc < 0 ? rc : 0;
}

int32_t SLogScanFolder(FileId container, SLogEntryVisit visit, void* arg) {
    const int32_t handle = VdOpen(container, nullptr);
    if (handle < 0) return handle;
    uint8_t block[kScanBlockBytes];
    int32_t rc = 0;
    for (;;) {
        const int32_t got = VdRead(handle, block, sizeof block);
        if (got <= 0) {
            rc = got;
            break;
        }
        // Only the entries this read returned: a short read leaves the rest
        // of the block as the last read had it.
        const int32_t entries = got / static_cast<int32_t>(kDirEntryWireBytes);
        for (int32_t i = 0; i < entries && rc == 0; ++i) {
            const DirEntry entry = DirEntryWireDecode(block + i * kDirEntryWireBytes);
            if (entry.fileId > 0) rc = visit(entry, arg);
        }
        if (rc != 0) break;
    }
    VdClose(handle);
    return rc;
}
