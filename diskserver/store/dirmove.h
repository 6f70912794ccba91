// Moving files between containers: on one volume by relinking the entry,
// between volumes by a complete copy and then the deletion of the source.
// A move or copy to a container on another server streams the tree there
// (the disk service does that); its access checks are here.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"

// 0 when `target` lies outside the subtree of `fid`, whose container is
// `container`; -114 when it is `fid` or lies below it; a descriptor status.
// Walks up from `target` through each descriptor's container until the top
// container of its volume (index 0) or `container`.
int32_t DirIsInSubtree(FileId fid, FileId container, FileId target);

// Moves `fid` into `target` and writes `replacement` into its old entry (0
// frees it). The caller needs write access to the target, the file and
// (unless `replacement` is given) its old container. On one volume the file
// keeps its id and the caller becomes its owner; across volumes the tree is
// copied whole (owners and dates kept) and the source deleted only once the
// copy is complete, and the copy's id is returned. A moved file that
// inherits takes over the target's parts, down its subtree. The file's id
// (its own when it already is in `target`); -113; -103; -114; -102;
// the copy's and the descriptor statuses (the source is then untouched).
int32_t DirMove(FileId fid, FileId target, const UserAccess& user, FileId replacement);

// The access checks of a copy (or, with `move`, a move) of `fid` to a
// container on another server, which the disk service then streams there:
// read access to the file, and for a move write access to it and to its
// container. 0; -103; -113 the file's container is not a container; the
// descriptor statuses.
int32_t DirRemoteMoveCopyCheck(FileId fid, const UserAccess& user, bool move);

// `fid`, just linked into `container`, takes the container's parts of the
// access block where it inherits them, as a moved file does, and a
// container pushes its new block down its subtree. 0; -113 `container` is
// not a container; descriptor and write statuses.
int32_t DirInheritFromContainer(FileId fid, FileId container);
