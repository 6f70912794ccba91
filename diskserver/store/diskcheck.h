// Building the allocation map at mount: from the volume's map file when it
// is valid and belongs to the volume (the quick path), else by the full disk
// check, which reads every descriptor block of every group and marks the
// blocks of every file in use.
//
// Environment, read at each call (any value counts as set):
//   ZORLO_FS_FIX_DISK       repair: a descriptor whose blocks cannot be
//                           marked is taken out of use instead of failing
//   ZORLO_FS_TEST_SHUTDOWN  after a good map file, check fully and compare
//   ZORLO_FS_CHECKFS_LOG    write "checkfs.<drive>0" in the current folder,
//                           one line per descriptor in use
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/volumerecord.h"

// Builds the map and the two counters. 0; -1107 when the map file is broken
// beyond use (it could not be marked not valid: the operator must erase it)
// or, in test mode, out of step with the disk; a block read's status; the
// status of an unrepaired finding (-1101, -1103, ...). Never waits for
// console input: the fatal case is printed and filed as a 911 report.
int32_t FsMapDisk(VolumeRecord& vol);

// Repairs one finding of the full check on the descriptor held in `buf` at
// `block`: -1103 and -1101 take the descriptor out of use (0); any other
// status is returned unchanged.
int32_t FsFixDisk(VolumeRecord& vol, FsBuffer* buf, uint32_t block, int32_t status);

// Compares the map of `vol` with that of `other` to find orphaned
// descriptors; without the (unconfigured) delete option it only discards
// the second map.
void FsFindOrphans(VolumeRecord& vol, VolumeRecord& other);
