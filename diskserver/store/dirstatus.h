// File status: reading a file's 60-byte FileStatus and changing it by a
// set-status request (owner, dates, access words, and for the superuser the
// container), with the access change pushed down a container's subtree.
#pragma once

#include <cstdint>

#include "diskserver/store/filestatus.h"
#include "platform/vove/wire/fileid.h"

// Set-status requests from user ids up to this one that are not system ids
// are reported (the operation goes on).
inline constexpr uint32_t kLowestRealUserId = 441763200;

// `statusFlags` bit of a set-status request: change `container` as well.
inline constexpr uint16_t kStatusSetContainer = 0x0001;

// Copies the first 60 bytes of the descriptor of `fid` to `out`, with bytes
// 48-49 (the high half of the on-disk icon word) cleared. 0 or a descriptor
// status.
int32_t DirGetFileStatus(FileId fid, uint8_t out[kFileStatusBytes]);

// Applies a set-status request from `userId` to `fid`. The caller must be
// owner or privileged on the file, or the owner of its container, else
// -103. Takes `owner`, `modified` and `objectModified`; `created` only from a
// system id; `container` only from the superuser with kStatusSetContainer.
// A change of protection or keys is stored (taking over the container's
// parts the new protection inherits; bits outside 0x33 are dropped) and, on
// a container, pushed to every inheriting file below it. `flags`,
// `instance`, the sizes, `lastRead` and `iconType` never change. 0, -103, a
// descriptor status, or the propagation's status.
int32_t DirSetFileStatus(FileId fid, const FileStatus& request, uint32_t userId);

// Set-status requests that left the access words as they were (statistics).
uint32_t DirUnchangedAccessCount();
