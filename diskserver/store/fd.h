// File descriptors: the descriptor-to-block map, the validated read of a
// descriptor into the cache, allocation and release, and the two volume
// checks every file operation makes.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"

inline constexpr int32_t kFsTopContainer = kFsNoAccess;  // delete of a volume's index 0

// Access words of a new descriptor (the 18-byte access block of the access
// rights: rwKeys, roKeys, protection).
struct AccessBlock {
    uint32_t rwKeys[2] = {0, 0};
    uint32_t roKeys[2] = {0, 0};
    uint16_t protection = 0;
};

// The volume record of a local volume in state 7 or higher: 0 with *vol
// set, or -701.
int32_t FsGetVolumeRecord(uint32_t volume, VolumeRecord** vol);

// True when `fid` is the raw-volume id of a local volume (its format's
// largest index, generation 0), which reads the volume's own blocks.
bool FsIsRawVolumeId(FileId fid);

// 0 when the volume of `fid` is online (state 10), else -105.
int32_t FsCheckVolumeOnline(FileId fid);

// Block of descriptor `index`: group index / d, at (g << regSize) + r +
// blocksPerTrack + offset. The caller bounds `index` by the descriptor count.
uint32_t FsFdIndexBlock(const VolumeRecord& vol, uint32_t index);

// Block of the descriptor that `fid` names: the block, -102 for a negative
// id or an index at or past the volume's descriptor count, -701.
int32_t FsFdBlock(FileId fid);

// The descriptor of `fid`, held for the caller in *buf (release with
// PutBuffer, dirty when changed). Checks: -102 (negative id, index out of
// range, not in use), -104 (stale generation), -701, block read statuses.
// Protection bits outside 0x33 are reported and masked in the buffer. The
// buffer is marked for access watching. *vol (optional) gives the volume.
int32_t FsGetFdBuffer(FileId fid, FsBuffer** buf, VolumeRecord** vol = nullptr);

// Takes a free descriptor block, marked in the map: its block, and its index
// in *index; -108 when none is left.
int32_t FsAllocFdBlock(VolumeRecord& vol, uint32_t* index);

// Makes a new descriptor on the volume of `container`: the new FileId
// (positive), or -108 (no descriptor; on volume 1 the file limit of
// ZORLO_VD_FILE_LIMIT, default 64, kept free for owner 3853), -701, a block
// status.
int32_t FsAllocFd(FileId container, uint32_t owner, uint16_t kind, int16_t iconType, uint32_t date,
                  const AccessBlock* access);

// Frees the descriptor of `fid` with every block of its forks. 0; -103 for
// index 0; -701; the status of a read or write that failed, in which case
// nothing has been freed.
int32_t FsDeleteFd(FileId fid);
