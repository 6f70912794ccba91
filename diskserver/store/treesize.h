// The count of files and blocks in a tree. Setting ZORLO_FS_TREESIZE_LOG
// (any value) makes every top-level count write a log "treesize.N" (N
// counting the logs of this process from 0) in the current directory, one
// line "block=%012d fid=%08x" for each file counted.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"

struct TreeSize {
    int32_t status = 0;
    int32_t files = 0;
    int32_t blocks = 0;  // per file: (size + optionsSize) / 1024 + 1
};

// Counts `fid` and everything below it into *out and returns out->status:
// with `user`, the caller's rights on `fid` (3, 2 or 0; nothing is refused);
// then the status of the last entry counted below it (0, or negative: a
// descriptor that cannot be read gives -102, and the count stops at the end
// of that block). A file at the top gives -113 with its blocks counted.
int32_t FsGetTreeSize(FileId fid, const UserAccess* user, TreeSize* out);
