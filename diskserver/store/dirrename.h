// Renaming a file within its container.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// Gives the entry of `fid` the name `name` (cut to 80 characters); a name
// already present in the container is not tested for. Sets the container's
// `modified` and the file's `objectModified` to now. The caller needs write
// access to the file and its container. `fid`; -103; -102 no entry;
// descriptor, read and write statuses.
int32_t DirRename(FileId fid, const MChar* name, const UserAccess& user);

// Gives the entry of `fid` in `container` the name `name` (cut to 80
// characters) and nothing else: no rights are tested and no date changes
// (an operation that made the entry itself). 0; -102 no entry; descriptor,
// read and write statuses.
int32_t DirSetEntryName(FileId container, FileId fid, const MChar* name);
