// The write path: FsWrite writes a chain of at most five buffers into one
// fork of a file, growing the fork's block tree as needed. It first walks
// the tree without writing, to validate the chain and count the blocks the
// write needs, takes all of them from the volume at once, and only then
// writes level by level; so a write either has every block it needs or
// fails with nothing written. Also here: data-block allocation, emptying
// forks, and the fork-to-fork copy of file copies.
//
// Locks: the written file's descriptor buffer for the whole write (two
// writers of one file are serialised by it); "bitMapSem" per bit taken.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fileid.h"

// Write modes.
inline constexpr int32_t kWriteFromClient = 1;  // a chain from a client request
inline constexpr int32_t kWriteChain = 2;       // a chain built inside the server
inline constexpr int32_t kWriteHeldFd = 3;      // the chain hangs on a held descriptor

inline constexpr int32_t kWriteMaxBuffers = 5;
inline constexpr uint32_t kDefaultDataReserve = 1024;  // ZORLO_VD_DATA_LIMIT default

// Truncate selectors.
inline constexpr uint32_t kTruncData = 1;
inline constexpr uint32_t kTruncOptions = 2;

// Writes the chain to fork `fork` (0 data, 1 options). Each buffer carries
// the FileId (the first one's is used), its fork offset and byte count
// (0-1024); buffer k goes into the k-th block from the first buffer's
// offset. Mode 1 and 2: `buf` is the chain; `vol` may be null. Mode 3: `buf`
// is the caller's held descriptor buffer with the chain on its `next` link
// (cleared here), and `vol` its volume. Returns the bytes written, or:
// -110 bad mode, a chain of another file, six or more buffers, a fork too
// large, a buffer out of place (beyond the end so far, or in a block other
// than its own, or starting inside a new block); -111 negative offset;
// -112 nothing to write; -106 an offset beyond the end of the fork (no
// holes); -103 a client write into a container's entries; -108 not enough
// free blocks, or the reserve of volume 1 (ZORLO_VD_DATA_LIMIT blocks,
// default 1024, kept for owner 3853) would be touched; -701 a damaged
// volume record; descriptor, read and write statuses. A failure found
// before writing changes nothing; a failed block write keeps what was
// written before it (sizes and dates follow) and returns its status. Every
// buffer of the chain is consumed on every path.
int32_t FsWrite(int32_t mode, FsBuffer* buf, VolumeRecord* vol, int32_t fork);

// Takes up to `count` free data blocks of the volume, from the group of the
// allocation cursor on (then the blocks before group 0, then from group 0
// again), and appends their numbers to the zero-terminated `list`, which has
// room for `count` more and the terminator. Returns the number taken; the
// cursor moves to the group where the last were found.
uint32_t FsAllocDataBlocks(VolumeRecord& vol, uint32_t count, uint32_t* list);

// Takes up to `count` clear bits between blocks `first` and `last`
// inclusive, each counted in blocks in use, and appends them to the
// zero-terminated `list` (room as above). Returns the number taken.
uint32_t FsAllocBits(VolumeRecord& vol, uint32_t count, uint32_t first, uint32_t last,
                     uint32_t* list);

// Empties forks of a file: `which` bit 1 the data fork, bit 2 the options
// fork (forks are only ever emptied, never cut to another length). The
// descriptor is written before any block is given back, so a failed write
// leaves every block in place. 0, or a descriptor or write status.
int32_t FsTruncate(FileId fid, uint32_t which);

// Empties both forks.
int32_t FsClearForks(FileId fid);

// Copies fork `fork` of the file held in `srcFd` into the same fork of the
// file held in `dstFd` (on volume `dstVol`), 5120 bytes at a time. 0 or the
// first failed read's or write's status.
int32_t FsCopyFork(FsBuffer* srcFd, FsBuffer* dstFd, VolumeRecord* dstVol, int32_t fork);

// Copies the options fork and then the data fork of `src` into `dst`. 0;
// -110 when both are the same file; descriptor, read and write statuses.
int32_t FsCopyForks(FileId src, FileId dst);

// Copies only the options fork of `src` into `dst`, with the results of
// FsCopyForks.
int32_t FsCopyOptionsFork(FileId src, FileId dst);
