// Deleting files and trees, and truncating forks.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "platform/vove/wire/fileid.h"

// DirDelete's result for a container whose subtree was not wholly removed.
inline constexpr int32_t kDirTreeKept = 1;

// Deletes `fid` (a file, or a container with everything below it) and
// rewrites its entry to `replacement` (0 frees the slot). The caller needs
// write access to the file and its container. A volume's top container is
// refused (-103) before anything is touched. 0; 1 when part of the tree
// could not be deleted (the container, its entry and what could not be
// deleted stay; everything else below it is gone); -103; -110 a descriptor
// that is neither file nor container; descriptor, read and write statuses.
int32_t DirDelete(FileId fid, const UserAccess& user, FileId replacement);

// DirDelete without the access tests, for operations that made them already
// (a move) or that remove what they made themselves (a failed copy).
int32_t DirRemove(FileId fid, FileId replacement);

// Puts `fresh` in the place of `old`: `fresh` is a complete file or container
// of old's container that has an entry of its own there (under a name no
// client asks for). Its own entry is freed, old's entry then names it (with
// fresh's icon, date and new-since-backup mark, keeping old's name), and old
// goes with everything below it. At no moment does old's name name anything
// but old or fresh; a crash between the two entry writes leaves old in its
// place and fresh, without an entry, in use. No rights are tested. 0 once
// the name names fresh (space of old that cannot be freed stays in use);
// otherwise a status, and fresh has its own entry again.
int32_t DirSupersede(FileId old, FileId fresh);

// Deletes everything below `container` (the container itself stays), depth
// first without recursion, holding no cache buffer across levels. An entry
// is cleared only once its file is freed; an entry whose descriptor is
// already free or reused (-102, -104) names nothing and is cleared. 1 when
// the container is empty; otherwise the last status that kept something (a
// file that could not be freed, a descriptor that could not be read, -3 for
// want of memory, -110 for a container that holds one of its own ancestors),
// with those entries and the containers above them kept.
int32_t DirDeleteTree(FileId container);

// Deepest level a tree deletion has reached (statistics).
uint32_t DirDeleteTreeDeepest();

// Empties forks of `fid` (`which` bit 1 data, bit 2 options). The caller
// needs write access. The data fork of a container is never emptied: -103
// before anything changes. 0; -103; the statuses of FsTruncate.
int32_t DirTruncate(FileId fid, uint32_t which, const UserAccess& user);
