// The shape of a fork's block tree, shared by the read and write paths:
// file blocks 0-102 through the 103 direct pointers (level 0), 103-358
// through the single-indirect block (level 1), 359-65,894 through the
// double-indirect block (level 2), 65,895-16,843,110 through the
// triple-indirect block (level 3). Within a level the entry of a file block
// b is (b - base) >> shift, with the shifts 0, 0, 8, 16.
#pragma once

#include <cstdint>

#include "diskserver/store/filestatus.h"

inline constexpr int kForkLevels = 4;
inline constexpr uint32_t kForkLevelBase[kForkLevels] = {0, 103, 359, 65895};
inline constexpr uint32_t kForkLevelLimit[kForkLevels] = {103, 359, 65895, 16843111};
inline constexpr int kForkLevelShift[kForkLevels] = {0, 0, 8, 16};
inline constexpr uint32_t kForkMaxBlocks = 16843111;  // largest fork, in blocks

// The 103 direct pointers of fork `fork` of the descriptor `fd`.
void ForkDirectPointers(const uint8_t* fd, int fork, uint32_t* ptrs);

// The 256 pointers of indirect block `block` of a volume, read through the
// cache (the buffer is given back at once). 0; -106 for block 0 (a pointer
// missing from the tree); the cache's read status.
int32_t ForkReadPointers(int16_t volume, uint32_t block, uint32_t* ptrs);
