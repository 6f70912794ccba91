// Access rights: what a user may do with a file, decided from the owner, the
// two read/write and two read-only group masks and the protection bits of
// its descriptor; the inheritance of those fields from a container; and the
// walk that pushes a container's access change down its subtree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/fd.h"  // AccessBlock
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fsrecords.h"  // UserAccess
#include "platform/vove/wire/fsstatus.h"

// Rights bits.
inline constexpr int32_t kRightWrite = 0x1;
inline constexpr int32_t kRightRead = 0x2;
inline constexpr int32_t kRightsReadWrite = 3;
inline constexpr int32_t kRightsReadOnly = 2;
inline constexpr int32_t kRightsNone = 0;

inline constexpr uint32_t kPrivilegedUserId = 1;

// AccessBlock (fd.h) is stored as the 18 bytes at descriptor offset 28:
// rwKeys[0], rwKeys[1], roKeys[0], roKeys[1], protection.
inline constexpr size_t kAccessBlockBytes = 18;
inline constexpr size_t kFdAccessOffset = 28;

void AccessBlockEncode(const AccessBlock& ab, uint8_t* p);
AccessBlock AccessBlockDecode(const uint8_t* p);
bool AccessBlockSame(const AccessBlock& a, const AccessBlock& b);

// The access block of a descriptor held in `fdBuf`.
AccessBlock FsFdAccessBlock(const FsBuffer* fdBuf);
// Writes `ab` into the descriptor held in `fdBuf`, marks the buffer dirty
// and takes the new access sum, so that the cache's release check sees an
// intended change rather than a stray one.
void FsSetFdAccessBlock(FsBuffer* fdBuf, const AccessBlock& ab);
// Takes the access sum of the descriptor held in `fdBuf` afresh (after any
// change of owner, keys or protection).
void FsRefreshAccessSum(FsBuffer* fdBuf);

// 1 when `userId` is the owner, the superuser, or privileged (user 1 or the
// system's administrator) over a file the superuser does not own; else 0.
int32_t FsIsOwnerOrPrivileged(uint32_t owner, uint32_t userId);

// 1 when `user` may open a volume's raw-volume id (which reads the volume's
// blocks themselves): only the superuser and the privileged users (user 1
// and the system's administrator); else 0.
int32_t FsRawVolumeAllowed(const UserAccess& user);

// 3 (read and write), 2 (read only) or 0; the first rule that matches wins:
// owner or privileged, PublicRW, a shared rw key bit, then PublicRO or a
// shared ro key bit.
int32_t FsAccessRights(const FileStatus& st, const UserAccess& user);

// Takes over the container's rw part (PublicRW bit and rwKeys) when the
// file's protection has InheritsRW, and its ro part (PublicRO bit and
// roKeys) when it has InheritsRO. Returns the number of parts taken (0-2);
// the inherit bits themselves never change.
int32_t FsInheritAccess(const AccessBlock& container, AccessBlock& file);

void FsCopyAccessBlock(const AccessBlock& from, AccessBlock& to);

// Applies a container's new access block to every file below it that
// inherits, descending into each sub-container whose own block changed. A
// walk without recursion; each level keeps a copy of its current block of
// entries, so no cache buffer is held across levels. 0; -3 when memory runs
// out at the top level, or the first descriptor error at the top level
// (files already changed stay changed). Errors below the top level end that
// container only.
int32_t FsPropagateAccess(FileId container, const AccessBlock& newBlock);

// Deepest level a propagation has reached (statistics).
uint32_t FsPropagateDeepest();
