// Status codes of pods and volumes: the slot's pod path, the allocation map
// and the volume header's mount and format.
#pragma once

#include <cstdint>

inline constexpr int32_t kStoreNoPath = -1000;          // the slot has no pod path
inline constexpr int32_t kFsBlockAllocated = -1101;     // map bit already set
inline constexpr int32_t kFsBlockNotAllocated = -1102;  // map bit already clear
inline constexpr int32_t kFsBadBlockNumber = -1103;     // block not below `blocks`
inline constexpr int32_t kFsBadVolumeNumber = -1104;    // format: number outside 1-31 or taken
inline constexpr int32_t kFsBadRoot = -1105;            // root container did not get the root id
inline constexpr int32_t kFsMapBroken = -1107;          // map file broken or out of sync
