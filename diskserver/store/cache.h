// The buffer cache: the fixed pool of 1000 FsBuffers (three to a 4 KB page)
// that holds every disk block and every network packet of the disk server.
// A buffer is free (on the free list, perhaps still caching a block) or busy
// (held by exactly one process). Cached blocks are found by a 503-chain hash
// of the block number; a block has at most one hashed buffer.
//
// Locks: the cache lock (re-entrant) guards the free list, the hash table,
// the counters and the buffer-lock records; it is the outermost lock of the
// store and is never held across a block transfer or a wait. A process that
// wants a buffer another holds waits on that buffer's lock record, looking
// again at least every 1000 ms; a process that finds no free buffer sleeps
// until one is given back. No call fails for want of a buffer.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"

inline constexpr int32_t kCacheBuffers = 1000;
inline constexpr int32_t kCacheHashChains = 503;
inline constexpr int32_t kBufferWaitMs = 1000;

// Builds the pool; called once at start-up before anything uses buffers.
// 0, or kKernNoMemory (after a 911 report) when the area cannot be had.
int32_t CacheInit();
// Releases the pool; no buffer may be used afterwards (CacheInit may build
// a new one, which tests use).
void CacheShutdown();

// A free buffer, busy, holding no block (`volume` and `block` -1); sleeps
// while none is free, so it always returns one.
FsBuffer* GetEmptyFsBuffer();
// Gives a buffer back without writing it; drops any block it caches.
void PutEmptyFsBuffer(FsBuffer* buf);
// PutEmptyFsBuffer of every buffer of a chain linked through `next`; null is
// an empty chain.
void PutEmptyFsBufferChain(FsBuffer* chain);

// The buffer of block (`volume`, `block`), busy and held by the caller, read
// from the pod when it was not cached. Waits while another process holds it
// and while no buffer is free. 0 with *buf set, or the failed read's status
// (-105, -111 or -109) with *buf null; the buffer then caches nothing.
int32_t GetBuffer(int16_t volume, int32_t block, FsBuffer** buf);

// Gives back a buffer from GetBuffer, or an empty buffer that the caller
// named with a `volume` and `block` (it replaces any cached copy of that
// block). A dirty buffer is written at once. 0; or the write's status
// (-105, -111 or -109, after a 911 report): the block is then dropped from
// the cache and the pod keeps its old contents. Callers pass a failure on.
int32_t PutBuffer(FsBuffer* buf);

// Gives back `count` (1-10) buffers chained through `next`, each named with
// a `volume` and `block` (or from GetBuffer) and dirty, whose blocks follow
// one another on one volume: they are written with one transfer (DiskIOList)
// and stay cached. 0; or the transfer's status (after a 911 report): then
// every block of the run is dropped from the cache, and the pod holds the old
// or the new contents of each.
int32_t PutBufferRun(FsBuffer* first, int32_t count);

// Brings the blocks from `first` on (at most `count`, at most 10) that are
// not cached into the cache with one transfer, stopping at the first block
// that is cached (held or not) or when no buffer is free; nothing waits.
// The number of blocks read (those whose read failed are not kept).
int32_t CacheReadAhead(int16_t volume, int32_t first, int32_t count);

// The two procedures of a SendBuffer request: prepare is called for every
// block in block order as its buffer is found or taken (before a missed
// block is read); deliver receives every buffer in block order, busy, after
// its read (outcome in `result`), and owns it from then on.
struct SendRequest {
    void (*prepare)(FsBuffer* buf, SendRequest* request);
    int32_t (*deliver)(FsBuffer* buf);
};

// Brings `count` (1-10) consecutive blocks from `firstBlock` into buffers for
// `request`, reading every run of missed blocks with one transfer, and hands
// them to deliver in block order. Returns the last value deliver returned
// (0 when nothing was delivered).
int32_t SendBuffer(int16_t volume, int32_t firstBlock, SendRequest* request, int32_t count);

// Takes a held buffer out of the cache: it stays held but caches no block;
// its waiters look again. 0.
int32_t DisableBuffer(FsBuffer* buf);

// Drops every cached block of a volume from the hash table. 0.
int32_t PurgeVolume(int16_t volume);

// Counters of the pool, for statistics and tests (read under the cache lock).
struct CacheCounts {
    int32_t free = 0;
    int32_t total = 0;
    int32_t hashed = 0;
};
CacheCounts CacheGetCounts();

// True when `buf` is one of the pool's buffers.
bool CacheOwnsBuffer(const FsBuffer* buf);

// Old entry points that no part of this system calls.
int32_t GetRcvBuffer();
void CacheBuffer();
