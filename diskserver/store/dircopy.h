// Copying a file, or a whole tree, into a container on the same server.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"

// Copies `fid` (a file, or a container with the tree below it) into
// `target`. The caller needs write access to the target and read access to
// every file copied; files below the top that the caller may not read, or
// whose descriptors cannot be read, are left out. The copy's access block
// is the source's with the target's parts taken over where it inherits.
// With `keepOwner` every copy keeps its source's owner, entry date and
// `modified`, `objectModified` and `lastRead` dates; else the caller owns
// the copies, dated now. A tree is entered in the target only once it is
// complete, so a copy into the tree's own subtree ends. The new FileId; or
// -113 (target not a container), -103, -102 (no entry of the source in its
// container), -108, -3, descriptor, read and write statuses, in which case
// nothing of the copy is left.
int32_t DirCopy(FileId fid, FileId target, const UserAccess& user, bool keepOwner);

// Deepest level a tree copy has reached (statistics).
uint32_t DirCopyDeepest();
