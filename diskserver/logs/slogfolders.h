// The folders and files of the system logs, through the disk-service client
// library: the log folders below the system root (CoreGetSysRootFileId),
// new drawers made from the drawer template, new log files, the renaming
// of a full log and the walk over a container's entries.
#pragma once

#include <cstdint>

#include "platform/vove/vove.h"

inline constexpr MChar kSLogErrorDrawer[] = u"System|File Drawers|Error Logs";
inline constexpr MChar kSLogDrawers[] = u"System|File Drawers";
// The drawer template: the entry with the empty name in "System|File
// Drawers", which a new log drawer is copied from.
inline constexpr MChar kSLogDrawerTemplate[] = u"System|File Drawers|";
inline constexpr MChar kSLogMasterIcon[] = u"System|Master Icons|Error Log";
inline constexpr uint32_t kSLogIconType = 100;
inline constexpr int32_t kSLogNoRoot = -1;

// Creates a log file `name` in `folder` with `icon` (null: a cleared record
// with the colour of "System|Master Icons|Error Log", colour 0 when that
// cannot be had), its icon type set to 100. The new file id or the failure.
int32_t SLogMakeFile(FileId folder, const MChar* name, const IconInfo* icon);
// The folder id of a log folder path below the system root (null: the
// default drawer "System|File Drawers|Error Logs"). A missing folder of the
// form "System|File Drawers|<name>" other than the default drawer is made
// (SLogMakeDrawer); any other missing path gives -102. kSLogNoRoot when the
// system root is not known.
int32_t SLogFindFolder(const MChar* path);
// Copies the drawer template into "System|File Drawers" below `root` and
// renames the copy to the last component of `path` (a failed rename deletes
// the copy). Only for paths "System|File Drawers|<name>": any other path
// gives -102. The new drawer's id or the failure.
int32_t SLogMakeDrawer(FileId root, const MChar* path);
// Gives `file` the first name that `folder` does not hold of "<name> old1",
// "<name> old2", ... (the first 75 units of the name; at most 10 tries, the
// tenth name used when all are taken): VdMRename's result, or a failure of
// the name look-up other than -102.
int32_t SLogRenameOld(FileId folder, FileId file, const MChar* name);
// The file's status with the administrator (CoreGetSysAdminUserId) as
// owner and protection 0x21: 0 or the failure.
int32_t SLogSetAdminOwner(FileId file);

// Calls `visit` on each entry of `container` that names a file (file id
// above 0), read in blocks of up to 1024 bytes, until it returns nonzero:
// that value, 0 at the end, or the failure of the open or a read.
using SLogEntryVisit = int32_t (*)(const DirEntry& entry, void* arg);
int32_t SLogScanFolder(FileId container, SLogEntryVisit visit, void* arg);
