// The map file "ZORLO_FS_MAP" of a pod directory: the allocation map saved
// at a clean stop, so that the next mount can skip the full disk check.
// Little-endian:
//   0     u32   valid: 1 once written completely; 0 while being written and
//               from the moment it has been read
//   4     8422  the volume record (only its volume number at file offset 26
//               and name at 34 are read back)
//   8426  u32   descriptors in use
//   8430  u32   blocks in use
//   8434  u32   map checksum (32-bit sum of the map's words)
//   8438  ...   the map
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/store/volumerecord.h"

inline constexpr uint32_t kMapFileValidOffset = 0;
inline constexpr uint32_t kMapFileRecordOffset = 4;
inline constexpr uint32_t kMapFileCountsOffset = 8426;
inline constexpr uint32_t kMapFileSumOffset = 8434;
inline constexpr uint32_t kMapFileMapOffset = 8438;

// Host path of the map file of a volume, and of the pod in host folder
// `podPath`.
std::string FsMapFilePath(const VolumeRecord& vol);
std::string FsMapFilePathOf(const char* podPath);

// True when the map file of the pod in `podPath` exists and is marked valid,
// so that the next mount may take the quick path; false when that mount
// checks the whole disk (the file is missing, or the last stop was not clean).
// Reads the file only.
bool FsMapFileMarkedValid(const char* podPath);

// Loads the map and both counters from a valid map file of this volume.
// 0; -1 when the file is missing or marked not valid; -2 when it is short,
// belongs to another volume, carries impossible counters or its checksum
// does not match; -3 when it could not be marked not valid after reading.
// Except when it is missing, the file is marked not valid on every path.
int32_t FsReadMap(VolumeRecord& vol, const std::string& path);

// Writes the map file and then marks it valid. 0; -1 (open or write
// failure); -2 (the checksum word could not be written). A volume repaired
// by its last check is written but left not valid, so that the next start
// checks it again.
int32_t FsWriteMap(VolumeRecord& vol);

// Rewrites the valid word. 0 or -1.
int32_t FsSetMapValid(const std::string& path, uint32_t value);

// Whether the map of a volume may be trusted at the next start: a repair
// leaves bits of removed files set until a full check runs again.
void FsVolumeRepaired(const VolumeRecord& vol);
void FsVolumeChecked(const VolumeRecord& vol);
bool FsVolumeNeedsCheck(const VolumeRecord& vol);
