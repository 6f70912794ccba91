// Walks of the two block trees of a descriptor (fork 0 data, fork 1
// options): 103 direct block numbers, then single, double and triple
// indirect blocks of 256 numbers each. Marking sets the map bit of every
// block of a file (the full disk check); freeing clears them (delete,
// truncate).
#pragma once

#include <cstdint>
#include <vector>

#include "diskserver/store/volumerecord.h"

// Marks every block of both forks of the descriptor `fd` (1024 bytes), data
// fork first. Indirect blocks are read through the cache. 0, or the last
// failure of the walk (-1101, -1103, a read status); the walk goes on after
// a failed entry, except that a failed data fork is returned before the
// options fork is walked.
int32_t FsMarkFile(VolumeRecord& vol, const uint8_t* fd);

// The walk below one indirect block `node` at `level` (1-3): marks the node
// and what it points to.
int32_t FsMarkTree(VolumeRecord& vol, uint32_t node, int level);

// Gathers the block numbers of both forks of `fd`, indirect blocks
// included, without changing anything. 0, -1103 when a number is outside
// the pod, or the status of an indirect block that cannot be read.
int32_t FsCollectFile(const VolumeRecord& vol, const uint8_t* fd, std::vector<uint32_t>& blocks);

// Frees every block of both forks of `fd`. All indirect blocks are read
// first: when one cannot be read (or a number is outside the pod) that
// status is returned and no bit is cleared, so a failed free never leaves
// a file half released. 0 otherwise (bits already clear are passed over).
int32_t FsFreeFile(VolumeRecord& vol, const uint8_t* fd);

// The same for the tree below one indirect block `node` at `level` (1-3),
// the node included.
int32_t FsFreeTree(VolumeRecord& vol, uint32_t node, int level);
