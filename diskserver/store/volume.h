// Volumes: the group layout of a pod, mount, format and rename.
//
// Layout of a pod: block 0 the pod header; block 3 the online word (and on
// the System volume the security record); block 4 cleared by format and
// rename; then, from base = blocksPerTrack + offset, groups of 2^regSize
// blocks, each beginning with sectorSize descriptor blocks. The last group
// ends at `blocks`.
//
// Mount, format and rename run while the disk is in state 5 and are not
// run twice at once on one slot (the callers hold the slot, or run at
// start-up).
#pragma once

#include <cstdint>

#include "diskserver/store/podstatus.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fsrecords.h"  // FileId, kSuperUserId

inline constexpr int16_t kContainerIconType = 24;
inline constexpr int16_t kLargestFormatVolume = 31;

// Root file id of a volume: (volumeNumber & 31) << 16, with 0x04000000 for
// version 65 and 0x01000000 otherwise; bit 0 for the volume named "System".
FileId FsRootFileId(const VolumeHeader& vh);

// True when the header's geometry is usable: regSize below 32, 1 to
// 2^regSize descriptor blocks per group, no descriptor block on blocks 0-4,
// at least one group inside the pod, and every descriptor index within the
// file-id format. The header's sectorSize must already be normalised.
bool FsGeometryValid(const VolumeHeader& vh, uint16_t fidFormat);

// File-id format of a header version: 65, 1 (version 32) or 0.
uint16_t FsFidFormatOf(uint16_t version);

// Normalises the header (an old sectorSize exponent), sets `fidFormat`,
// zeroes the two counters and computes the group tables. 0; -702 when the
// geometry is not valid; kKernNoMemory.
int32_t FsSetLayout(VolumeRecord& vol);

// Frees the map and both group tables.
void FsFreeVolumeTables(VolumeRecord& vol);

// Mounts a volume: checks the header, masks its volume number to 0-31,
// computes the groups and builds the allocation map (quick path from the
// map file, or the full check). 0; -701 when the disk state is below 4;
// -702 (state 6) for a bad header sum or geometry; the map building's status
// (state 6).
int32_t FsMountVolume(VolumeRecord& vol);

// Formats a volume: a new header (version 65, `name` of at most 32 units,
// `sectorSize` when nonzero), zeroed descriptors, an empty map and the root
// container (owner 3853, public read). For a root id of index 1 (the volume
// named "System") descriptor 0 is made first as the volume's top container.
// Leaves state 7. 0; -701 state below 4; -706 the disk is online; -1104 a
// number outside 1-31 or one that another local disk carries; -702 a
// geometry that cannot hold the volume (nothing written); -1105; the status
// of a block write or of FsAllocFd.
int32_t FsFormatVolume(VolumeRecord& vol, const char16_t* name, int16_t volumeNumber,
                       uint16_t sectorSize);

// Gives an offline volume (state 8) a new name; leaves state 7. 0; -706 in
// any other state; a block status.
int32_t FsRenameVolume(VolumeRecord& vol, const char16_t* name);

// Writes every descriptor block of every group as zeros; the allocation
// cursor becomes 0. 0 or the first failed write's status.
int32_t FsClearDescriptors(VolumeRecord& vol);
