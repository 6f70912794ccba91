// Pod files and block I/O: which host directories hold the local pods,
// opening a pod and checking its header, and moving 1024-byte blocks between
// FsBuffers and the pod's data files. The buffer cache is the only caller of
// the transfer calls.
//
// A pod directory holds data file 0 "ZORLO_FS" and data files n >= 1
// "ZORLO_FS.n", 1,200,000 blocks each; block b lies in data file b / 1,200,000
// at byte (b mod 1,200,000) * 1024. The disk server creates no data file.
//
// Locks, outermost first: "DiskIoSem" (program-wide, serialises every block
// transfer), then the pod's "HandlePoolSem" (only while a handle list
// changes). No buffer-cache lock is held while a transfer runs.
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/volumerecord.h"

inline constexpr int32_t kBlocksPerDataFile = 1200000;
inline constexpr int32_t kMaxRunBlocks = 10;  // longest run of DiskIOList
inline constexpr uint64_t kDataFileBytes = uint64_t{kBlocksPerDataFile} * kBlockBytes;

// Bits of the trace mask (ZORLO_DISK_TRACE, read at every pod opening).
inline constexpr uint32_t kTraceOpens = 1;
inline constexpr uint32_t kTraceIoSeeks = 2;
inline constexpr uint32_t kTraceWrites = 4;
inline constexpr uint32_t kTraceReads = 8;
inline constexpr uint32_t kTraceListSeeks = 16;
inline constexpr uint32_t kTraceSplits = 32;

// Reads the local pod configuration from ZORLO_FS_PATHS (comma-separated host
// paths, slot 0 first), else ZORLO_FS_DRIVES (drive letters, each standing for
// its root directory "X:\"). %NAME% references are expanded from the
// environment. Fills `count` slots: letters[i] is the item's drive letter
// ("X:..." items) or 'C' + i for a host path without one, 0 for no path;
// paths[i] the path (empty for no path). Items beyond `count` are ignored.
// 0, or -1 when neither variable is set.
int32_t DiskGetPaths(uint8_t* letters, char (*paths)[kPodPathChars + 1], int32_t count);

// Host name of data file n of a pod directory (backslashes of configured
// paths become the host's separator).
std::string DiskDataFileName(const char* podPath, int32_t n);

// Opens the pod of local slot 0-3 (drive letter and path already set in the
// slot's volume record) and checks its header: magic 0x6362 and a 216-byte
// word sum of 0. Success fills the volume header and the root file id, leaves
// disk state 4 (Driver ready) and keeps data file 0 open, locked against any
// other opener, for the life of the program. 0; -1000 when the slot has no
// path; -702 when the pod cannot be opened or its header is bad (disk state 1,
// Stopped); the negative status of a failed semaphore creation.
int32_t DiskOpenPod(int32_t slot);

// The local slot (0-3) of kind disk carrying `volume`, when its disk state is
// 4 or higher; -105 otherwise. Thread safe.
int32_t DiskFindPod(int32_t volume);

// Reads block (`volume`, `block`) into the data of `buf`, or writes the data
// when the dirty flag is set. 0, or -110 with the reason in `result`: -105 no
// such local disk ready, -111 block outside the pod, -109 transfer failed.
// Sets the valid flag in every case; leaves the dirty flag to the caller.
int32_t DiskIO(FsBuffer* buf);

// A run of 1 to 10 consecutive blocks from the first buffer's `block`, the
// buffers chained through `next` (exactly `count` of them). The first buffer's
// dirty flag decides the direction of the whole run; runs that cross a
// data-file boundary are split. 0, or -110 with the reason in every buffer's
// `result`; a count outside 1-10 or a chain of another length is refused with
// -110 (after a 911 report) and nothing is transferred.
struct DiskIOListRequest {
    int32_t count = 0;
    FsBuffer* first = nullptr;
};
int32_t DiskIOList(DiskIOListRequest* request);

// An open handle of data file n of a pod, from its pool or newly opened; null
// when the file cannot be opened or memory is exhausted. DiskPutHandle gives
// it back to the pool; DiskDropHandle closes and frees one whose transfer
// failed, so that the next transfer starts on a fresh open.
DiskHandle* DiskGetHandle(VolumeRecord& pod, int32_t n);
void DiskPutHandle(VolumeRecord& pod, DiskHandle* handle, int32_t n);
void DiskDropHandle(DiskHandle* handle);

// Move n (1-10) blocks between byte `offset` of the handle's data file and a
// chain of buffers, in one host transfer: straight to or from the buffers
// when the pod-file table gathers, else through the handle's transfer
// buffer; *next is the buffer after the last one moved. Each moved buffer
// gets `result` 0 and the valid flag. A chain shorter than n is reported and
// only its buffers move. 0 or -109 (also for an n outside 1-10, after a
// report).
int32_t DiskRead(DiskHandle* handle, uint64_t offset, FsBuffer* first, int32_t n, FsBuffer** next);
int32_t DiskWrite(DiskHandle* handle, uint64_t offset, FsBuffer* first, int32_t n, FsBuffer** next);

// Puts `status` into `result` and sets the valid flag of the first n buffers
// of a chain; a chain of another length is reported.
void DiskFailList(FsBuffer* first, int32_t status, int32_t n);

// The trace mask in force.
uint32_t DiskTraceMask();

// Closes every open data file of a slot's pod and empties its handle pool
// (the pod is opened again with DiskOpenPod). Not safe while transfers run
// on that pod.
void DiskClosePod(int32_t slot);
