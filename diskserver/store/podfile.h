// The host-file seam of the pod files: the only place where the disk store
// talks to the host's file calls, so that another host backend replaces this
// module alone.
//
// A data file is opened for update with sharing denied: the open takes an
// exclusive lock for the life of the handle, so a second open of the same
// file, by this program or another, is refused until the first is closed.
// Transfers are positioned (no shared file position), and a write counts as
// done only when the host has taken all of its bytes.
//
// The calls go through a table (`PodFileOps`) that tests may replace to
// inject failures; PodFileDefaultOps() is the host's. The table is read on
// every call; replace it only while no transfer runs.
#pragma once

#include <cstddef>
#include <cstdint>

// One open data file; `native` is the host's descriptor, -1 when closed.
struct PodFile {
    intptr_t native = -1;
};

// One piece of memory of a gather transfer.
struct PodFileSegment {
    void* data;
    size_t bytes;
};

// The most segments that one gather transfer takes.
inline constexpr int kPodFileMaxSegments = 16;

struct PodFileOps {
    // Opens an existing file for reading and writing with sharing denied.
    // 0, or the host error number (positive) when it cannot be opened or
    // another holder has it open.
    int (*open)(const char* path, PodFile* file);
    // Closes an open file (releasing its lock); a closed one is ignored.
    void (*close)(PodFile* file);
    // Moves up to `bytes` bytes at byte `offset`; returns the bytes moved
    // (fewer at end of file or on failure) and sets `*error` to the host
    // error number, 0 when there was none.
    size_t (*readAt)(PodFile* file, uint64_t offset, void* dst, size_t bytes, int* error);
    size_t (*writeAt)(PodFile* file, uint64_t offset, const void* src, size_t bytes, int* error);
    // Gather forms of readAt and writeAt: the bytes at `offset` move to or
    // from the `count` segments in turn, in one host call where the host has
    // one. Same result and `*error` as readAt and writeAt, over the segments'
    // total. Either may be null (a table that provides only the four calls
    // above): the caller then moves the bytes through one contiguous buffer
    // with readAt or writeAt.
    size_t (*readSegmentsAt)(PodFile* file, uint64_t offset, const PodFileSegment* segments,
                             int count, int* error) = nullptr;
    size_t (*writeSegmentsAt)(PodFile* file, uint64_t offset, const PodFileSegment* segments,
                              int count, int* error) = nullptr;
};

const PodFileOps& PodFileDefaultOps();
// The table in use; PodFileSetOps(nullptr) restores the host's.
const PodFileOps& PodFileCurrentOps();
void PodFileSetOps(const PodFileOps* ops);

// Makes the data file `path` (which must not exist) `bytes` long, with the
// host's space reserved for all of it, so that a full host disk cannot fail
// the volume's writes later. 0; the host error number when the file cannot be
// made or the host cannot hold the size (the file is then removed). Where the
// host's file system cannot reserve space, the file is made sparse of the same
// size and *reserved is false.
int PodFileMake(const char* path, uint64_t bytes, bool* reserved);

// The host's message text for a host error number.
const char* PodFileErrorText(int error);

// The error number that the host gives for "access denied" (13 on every
// host this system runs on).
inline constexpr int kPodFileAccessDenied = 13;
