// The allocation map of a volume: one bit per block of the pod, set when the
// block is used (reserved blocks, descriptor blocks of files in use, their
// data and indirect blocks). Block b is bit b mod 32 of little-endian word
// b / 32, which is bit b mod 8 of byte b / 8; bits past the last block of the
// last word are set.
//
// "bitMapSem" of the volume guards the map and the blocks-in-use counter; it
// is taken alone, for one bit change at a time. Once a volume is stopped
// (disk state 1) its map has been saved and no bit changes any more.
#pragma once

#include <cstdint>

#include "diskserver/store/podstatus.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fsstatus.h"

// Bytes of the map of a pod of `blocks` blocks: ((blocks + 31) >> 3) & ~3.
uint32_t FsMapBytes(uint32_t blocks);

// Creates "bitMapSem" (once per record) and a new empty map with only the
// padding bits set; the old map is freed. 0, or kKernNoMemory.
int32_t FsInitMap(VolumeRecord& vol);

// Frees the map of a volume (pointer and size become 0).
void FsDiscardMap(VolumeRecord& vol);

// Set or clear one bit and count the block in or out of blocks in use. 0;
// -1103 when `block` is not below `blocks`; -1101 / -1102 when the bit was
// already set / clear (nothing changes); -701 when the volume has no map or
// is stopped.
int32_t FsSetBlockBit(VolumeRecord& vol, uint32_t block);
int32_t FsClearBlockBit(VolumeRecord& vol, uint32_t block);

// Nonzero when the bit is set (no lock; blocks outside the pod count as set).
bool FsTestBlockBit(const VolumeRecord& vol, uint32_t block);

// Under "bitMapSem": sets the first clear bit in blocks first..last and
// gives its block. 0, or -108 when all are set.
int32_t FsTakeFirstClearBit(VolumeRecord& vol, uint32_t first, uint32_t last, uint32_t* block);

// The map file's checksum: the 32-bit wrapping sum of the map's words.
uint32_t FsMapSum(const uint8_t* map, uint32_t bytes);
