// Steps shared by the file operations on one file and its entry: reading a
// descriptor's status with a rights test, writing a changed status back,
// and rewriting the file id of an entry in a container.
//
// Locks: each call holds at most one descriptor buffer and one entry block
// at a time, and none when it returns.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fileid.h"

// The status of `fid` in *st. 0 or a descriptor status.
int32_t DirReadStatus(FileId fid, FileStatus* st);

// The status of `fid` in *st when `user` has the rights `need` (kRightRead
// or kRightWrite) on it: 0; -103 without them; a descriptor status.
int32_t DirStatusWithRights(FileId fid, const UserAccess& user, int32_t need, FileStatus* st);

// The access words of a status; protection bits outside 0x33 are dropped.
AccessBlock FileStatusAccess(const FileStatus& st);

// True when the held descriptor is a container.
bool FdIsContainer(const FsBuffer* fdBuf);

// Writes `st` into the held descriptor, keeping the on-disk bytes 48-49 (the
// high half of the icon word), marks it dirty and takes its access sum
// afresh.
void FdWriteStatus(FsBuffer* fdBuf, const FileStatus& st);

// Dates of DirTouch.
inline constexpr uint32_t kTouchModified = 1;  // `modified`
inline constexpr uint32_t kTouchObject = 2;    // `objectModified`

// Sets the dates `which` of `fid` to now. 0 or a descriptor or write status.
int32_t DirTouch(FileId fid, uint32_t which);

// Changes the entry of `fid` in `container` in place: `edit` gets the
// entry's 256 bytes and `arg`. With `touchContainer` the container's
// `modified` becomes now. 0; -102 when the container holds no entry of
// `fid`; -113; descriptor, read and write statuses.
using DirEntryEdit = void (*)(uint8_t* entry, const void* arg);
int32_t DirEditEntry(FileId container, FileId fid, DirEntryEdit edit, const void* arg,
                     bool touchContainer);

// Rewrites the entry of `fid` in `container` to name `replacement` (0 frees
// the slot) and sets the container's `modified` to now; statuses as
// DirEditEntry.
int32_t DirReplaceEntry(FileId container, FileId fid, FileId replacement);

// A copy of the entry of `fid` in `container`. 0; -102 none; -113;
// descriptor and read statuses.
int32_t DirCopyEntry(FileId container, FileId fid, DirEntry* out);
