#include "diskserver/store/cache.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "diskserver/store/cachelock.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/vdstubs.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr const char* kModule = "cachevd";
constexpr size_t kPageBytes = 4096;
constexpr int32_t kBuffersPerPage = 3;
constexpr int32_t kPoolPages = (kCacheBuffers + kBuffersPerPage - 1) / kBuffersPerPage;
constexpr size_t kHashTableBytes = kCacheHashChains * sizeof(FsBuffer*);
// The table, a page of distance, a page of alignment slack and the pages.
constexpr size_t kAreaBytes = kPoolPages * kPageBytes + kHashTableBytes + 2 * kPageBytes;
static_assert(kBuffersPerPage * sizeof(FsBuffer) <= kPageBytes, "three buffers to a page");

// Pool state; every field is guarded by cacheLock.
uint8_t* area = nullptr;
FsBuffer** volList = nullptr;  // hash chains, at the start of the area
uint8_t* firstPage = nullptr;  // page of the first buffer
FsBuffer freeAnchor;           // anchor of the circular free list
int32_t freeCount = 0;
int32_t totalCount = 0;
int32_t hashedCount = 0;
// For every hashed pool buffer, the link that points at it: its chain's
// entry in volList or the hashNext of the buffer before it in the chain. A
// buffer then leaves its chain in one step, without a walk along buffers that
// are mostly out of the processor's caches.
FsBuffer** hashLinks[kCacheBuffers];
std::once_flag cacheLockCreated;

void Report(const char* text, intptr_t status, int32_t line) {
    NineOneOneFunc(1, text, static_cast<int32_t>(status), kModule, line, __DATE__);
}

FsBuffer* PoolBuffer(int32_t i) {
    return reinterpret_cast<FsBuffer*>(firstPage +
                                       static_cast<size_t>(i / kBuffersPerPage) * kPageBytes +
                                       static_cast<size_t>(i % kBuffersPerPage) * sizeof(FsBuffer));
}

// The index of a pool buffer (the inverse of PoolBuffer), -1 for a pointer
// that is not one of the pool's buffers.
int32_t PoolIndex(const FsBuffer* buf) {
    const auto* p = reinterpret_cast<const uint8_t*>(buf);
    if (firstPage == nullptr || p < firstPage) return -1;
    const size_t off = static_cast<size_t>(p - firstPage);
    const size_t page = off / kPageBytes;
    const size_t inPage = off % kPageBytes;
    if (inPage % sizeof(FsBuffer) != 0) return -1;
    const size_t slot = inPage / sizeof(FsBuffer);
    const size_t index = page * kBuffersPerPage + slot;
    if (slot >= kBuffersPerPage || index >= kCacheBuffers) return -1;
    return static_cast<int32_t>(index);
}

// True when `buf` is one of the pool's buffers (CacheOwnsBuffer, kept here
// so that the checks on every release are inlined).
bool InPool(const FsBuffer* buf) {
    return PoolIndex(buf) >= 0;
}

void CheckPoolPointer(const FsBuffer* buf, const char* text) {
    if (!InPool(buf)) Report(text, reinterpret_cast<intptr_t>(buf), __LINE__);
}

// Changes the flags of a free buffer or of one the caller holds (cache lock
// held). Only a buffer's holder changes its flags without the cache lock, so
// such a buffer has no other writer: a plain load and store does, and saves
// the locked read-modify-write on every take and give-back. A buffer that
// another process may hold is changed with an atomic operation instead.
void SetOwnFlags(FsBuffer* b, uint16_t set, uint16_t clear) {
    const uint16_t f = b->flags.load(std::memory_order_relaxed);
    b->flags.store(static_cast<uint16_t>((f | set) & ~clear), std::memory_order_relaxed);
}

// --- free list (cache lock held) ---

void FreeListTake(FsBuffer* b) {
    b->lruPrev->lruNext = b->lruNext;
    b->lruNext->lruPrev = b->lruPrev;
    b->lruNext = b->lruPrev = b;
    SetOwnFlags(b, kBufBusy, 0);
    --freeCount;
}

// Buffers that still cache a block go to the head, empty ones to the tail
// (empty buffers are taken from the tail): so buffers holding nothing are
// used first, then the block released longest ago.
void FreeListPut(FsBuffer* b) {
    if ((b->flags & kBufHashed) != 0) {
        b->lruNext = freeAnchor.lruNext;
        b->lruPrev = &freeAnchor;
    } else {
        b->lruNext = &freeAnchor;
        b->lruPrev = freeAnchor.lruPrev;
    }
    b->lruNext->lruPrev = b;
    b->lruPrev->lruNext = b;
    SetOwnFlags(b, 0, kBufBusy);
    ++freeCount;
    if (freeCount > 0) FreeBufferWake();
    BufferWake(b);
}

// --- hash table (cache lock held; the buffer free or held by the caller,
// except in HashUnlink) ---

FsBuffer** Chain(int32_t block) {
    return &volList[static_cast<uint32_t>(block) % kCacheHashChains];
}

// Records `link` as the link that points at `b` (a buffer outside the pool,
// which only a faulty caller hashes, has no record: it is found by a walk).
void SetHashLink(const FsBuffer* b, FsBuffer** link) {
    const int32_t i = PoolIndex(b);
    if (i >= 0) hashLinks[i] = link;
}

// The link that points at hashed buffer `b`, null when it is not in its chain.
FsBuffer** FindHashLink(const FsBuffer* b) {
    const int32_t i = PoolIndex(b);
    if (i >= 0) {
        FsBuffer** link = hashLinks[i];
        return link != nullptr && *link == b ? link : nullptr;
    }
    FsBuffer** link = Chain(b->block);
    while (*link != nullptr && *link != b)
        link = &(*link)->hashNext;
    return *link == b ? link : nullptr;
}

void HashInsert(FsBuffer* b) {
    FsBuffer** chain = Chain(b->block);
    b->hashNext = *chain;
    if (b->hashNext != nullptr) SetHashLink(b->hashNext, &b->hashNext);
    *chain = b;
    SetHashLink(b, chain);
    SetOwnFlags(b, kBufHashed, 0);
    ++hashedCount;
}

// Takes a hashed buffer out of its chain and forgets its block; the caller
// clears its hashed flag.
void HashUnlink(FsBuffer* b) {
    if (FsBuffer** link = FindHashLink(b)) {
        *link = b->hashNext;
        if (b->hashNext != nullptr) SetHashLink(b->hashNext, link);
    } else {
        Report("Should have been in volList", reinterpret_cast<intptr_t>(b), __LINE__);
    }
    SetHashLink(b, nullptr);
    b->hashNext = nullptr;
    b->volume = -1;
    b->block = -1;
    --hashedCount;
}

void HashRemove(FsBuffer* b) {
    if ((b->flags & kBufHashed) == 0) return;
    HashUnlink(b);
    SetOwnFlags(b, 0, kBufHashed);
}

// The cached buffer of a block, taken from the free list; waits while its
// holder has it. Null when the block is not cached.
FsBuffer* CacheFind(int16_t volume, int32_t block) {
    for (;;) {
        FsBuffer* b = *Chain(block);
        while (b != nullptr && !(b->volume == volume && b->block == block))
            b = b->hashNext;
        if (b == nullptr) return nullptr;
        while ((b->flags & kBufBusy) != 0 && b->volume == volume && b->block == block) {
            BufferWait(b);
        }
        if (b->volume == volume && b->block == block) {
            FreeListTake(b);
            return b;
        }
        // The buffer was given another use while we waited: search again.
    }
}

// The free buffer used longest ago (the tail of the free list), busy and
// holding no block (cache lock held, a free buffer present).
FsBuffer* TakeEmpty() {
    FsBuffer* b = freeAnchor.lruPrev;
    FreeListTake(b);
    HashRemove(b);
    CheckPoolPointer(b, "GetEmptyFsBuffer: Bad buffer pointer");
    b->result = 0;  // no stale status from the buffer's last use
    b->next = nullptr;
    return b;
}

// The buffer of a block for the caller (cache lock held once): the cached
// one, or, when a free buffer exists, a new one hashed under the same holding
// of the lock as the search that missed, so that a block never gets two
// hashed buffers. Null when the block is not cached and no buffer is free.
// *fresh tells whether the buffer still has to be read.
FsBuffer* FindOrTake(int16_t volume, int32_t block, bool* fresh) {
    *fresh = false;
    if (FsBuffer* hit = CacheFind(volume, block)) return hit;
    if (freeCount < 1) return nullptr;
    FsBuffer* b = TakeEmpty();
    b->volume = volume;
    b->block = block;
    HashInsert(b);
    *fresh = true;
    return b;
}

// The status a caller of GetBuffer sees for a failed read.
int32_t ReadStatus(int32_t result) {
    return result < -200 || result > 0 ? kFsIoError : result;
}

// Reads the run of missed blocks that SendBuffer has collected.
void ReadRun(FsBuffer* first, int32_t length) {
    if (length == 1) {
        DiskIO(first);
        return;
    }
    DiskIOListRequest request{length, first};
    DiskIOList(&request);
}

// Drops a buffer whose block is not to be trusted and frees it.
void DropAndFree(FsBuffer* b) {
    std::lock_guard<FastSem> g(cacheLock);
    HashRemove(b);
    FreeListPut(b);
}

// Reports changes of the access fields of a descriptor that was read for
// watching, then stops watching the buffer.
void CheckWatchedDescriptor(FsBuffer* b) {
    const FileStatus st = FileStatusDecode(FsBufData(b));
    char text[256];
    if ((st.protection & ~kProtValidMask) != 0) {
        std::snprintf(text, sizeof text, "PutBuffer(fid=%x) has bad protection (%x)",
                      FsBufFileId(b), st.protection);
        InternalErrorLog(0, "Access changes", text);
    }
    if (FileStatusAccessSum(st) != b->accessSum) {
        std::snprintf(text, sizeof text,
                      "PutBuffer(fid=%x) access changes to                     new owner(%x) "
                      "rwKeys(%x %x) rwKeys(%x %x) protection(%x)",
                      FsBufFileId(b), st.owner, st.rwKeys[0], st.rwKeys[1], st.roKeys[0],
                      st.roKeys[1], st.protection);
        InternalErrorLog(0, "New Access changes", text);
    }
    b->flags &= static_cast<uint16_t>(~kBufFdWatch);
}

}  // namespace

bool CacheOwnsBuffer(const FsBuffer* buf) {
    return InPool(buf);
}

int32_t CacheInit() {
    std::call_once(cacheLockCreated, [] { CreateFastSem(cacheLock, nullptr); });
    std::lock_guard<FastSem> g(cacheLock);
    if (area != nullptr) return 0;
    area = static_cast<uint8_t*>(Alloc(kAreaBytes));
    if (area == nullptr) {
        Report("CacheInit: Unable to allocate buffer area", 0, __LINE__);
        return kKernNoMemory;
    }
    volList = reinterpret_cast<FsBuffer**>(area);
    for (int32_t i = 0; i < kCacheHashChains; ++i)
        volList[i] = nullptr;
    std::fill(std::begin(hashLinks), std::end(hashLinks), nullptr);
    // The first page boundary at least one page past the end of the table.
    const uintptr_t tableEnd = reinterpret_cast<uintptr_t>(area) + kHashTableBytes + kPageBytes;
    const uintptr_t aligned = (tableEnd + kPageBytes - 1) & ~uintptr_t{kPageBytes - 1};
    firstPage = area + (aligned - reinterpret_cast<uintptr_t>(area));

    freeAnchor.lruNext = freeAnchor.lruPrev = &freeAnchor;
    freeCount = 0;
    hashedCount = 0;
    totalCount = kCacheBuffers;
    for (int32_t i = 0; i < kCacheBuffers; ++i) {
        FsBuffer* b = new (PoolBuffer(i)) FsBuffer{};
        b->lruNext = b->lruPrev = b;
        b->flags = kBufValid | kBufBusy;
        b->volume = -1;
        b->block = -1;
        PutEmptyFsBuffer(b);
    }
    return 0;
}

void CacheShutdown() {
    std::lock_guard<FastSem> g(cacheLock);
    if (area == nullptr) return;
    TvFree(area);
    area = nullptr;
    volList = nullptr;
    firstPage = nullptr;
    freeAnchor.lruNext = freeAnchor.lruPrev = &freeAnchor;
    freeCount = totalCount = hashedCount = 0;
}

CacheCounts CacheGetCounts() {
    std::lock_guard<FastSem> g(cacheLock);
    return CacheCounts{freeCount, totalCount, hashedCount};
}

FsBuffer* GetEmptyFsBuffer() {
    std::lock_guard<FastSem> g(cacheLock);
    while (freeCount < 1)
        FreeBufferSleep();
    return TakeEmpty();
}

void PutEmptyFsBuffer(FsBuffer* buf) {
    CheckPoolPointer(buf, "PutEmptyFsBuffer: Bad buffer pointer");
    buf->flags &= static_cast<uint16_t>(~(kBufDirty | kBufDeviceOnly | kBufFdWatch));
    std::lock_guard<FastSem> g(cacheLock);
    HashRemove(buf);
    FreeListPut(buf);
}

void PutEmptyFsBufferChain(FsBuffer* chain) {
    while (chain != nullptr) {
        FsBuffer* next = chain->next;
        chain->next = nullptr;
        PutEmptyFsBuffer(chain);
        chain = next;
    }
}

int32_t GetBuffer(int16_t volume, int32_t block, FsBuffer** out) {
    FsBuffer* b = nullptr;
    bool fresh = false;
    {
        std::lock_guard<FastSem> g(cacheLock);
        while ((b = FindOrTake(volume, block, &fresh)) == nullptr)
            FreeBufferSleep();
    }
    if (fresh) DiskIO(b);
    if (b->result != 0) {
        const int32_t status = ReadStatus(b->result);
        DropAndFree(b);
        *out = nullptr;
        return status;
    }
    *out = b;
    return 0;
}

int32_t PutBuffer(FsBuffer* buf) {
    CheckPoolPointer(buf, "PutBuffer: Bad buffer pointer");
    if ((buf->flags & kBufFdWatch) != 0) CheckWatchedDescriptor(buf);
    if (buf->volume == -1) {
        PutEmptyFsBuffer(buf);
        return 0;
    }
    std::unique_lock<FastSem> g(cacheLock);
    if ((buf->flags & kBufHashed) == 0) {
        // A named empty buffer replaces every cached copy of its block.
        while (FsBuffer* old = CacheFind(buf->volume, buf->block)) {
            HashRemove(old);
            FreeListPut(old);
        }
        HashInsert(buf);
    }
    if ((buf->flags & kBufDirty) != 0) {
        g.unlock();  // never held across a transfer
        buf->result = 0;
        DiskIO(buf);
        buf->flags &= static_cast<uint16_t>(~kBufDirty);
        g.lock();
        if (buf->result != 0) {
            const int32_t status = ReadStatus(buf->result);
            HashRemove(buf);  // the pod keeps the block's old contents
            FreeListPut(buf);
            g.unlock();
            Report("PutBuffer: write-back failed", status, __LINE__);
            return status;
        }
    }
    if (buf->result != 0) HashRemove(buf);  // a failed read is not kept as a cached block
    FreeListPut(buf);
    return 0;
}

int32_t PutBufferRun(FsBuffer* first, int32_t count) {
    if (count == 1) {
        first->next = nullptr;
        return PutBuffer(first);
    }
    {
        std::lock_guard<FastSem> g(cacheLock);
        for (FsBuffer* b = first; b != nullptr; b = b->next) {
            CheckPoolPointer(b, "PutBufferRun: Bad buffer pointer");
            if ((b->flags & kBufHashed) == 0) {
                while (FsBuffer* old = CacheFind(b->volume, b->block)) {
                    HashRemove(old);
                    FreeListPut(old);
                }
                HashInsert(b);
            }
            b->result = 0;
        }
    }
    DiskIOListRequest request{count, first};
    DiskIOList(&request);
    int32_t status = 0;
    {
        std::lock_guard<FastSem> g(cacheLock);
        for (FsBuffer* b = first; b != nullptr;) {
            FsBuffer* next = b->next;
            b->next = nullptr;
            b->flags &= static_cast<uint16_t>(~kBufDirty);
            if (b->result != 0) {
                if (status == 0) status = ReadStatus(b->result);
                HashRemove(b);
            }
            FreeListPut(b);
            b = next;
        }
    }
    if (status != 0) Report("PutBufferRun: write-back failed", status, __LINE__);
    return status;
}

int32_t CacheReadAhead(int16_t volume, int32_t first, int32_t count) {
    count = std::min(count, kMaxRunBlocks);
    FsBuffer* head = nullptr;
    FsBuffer* tail = nullptr;
    int32_t taken = 0;
    {
        std::lock_guard<FastSem> g(cacheLock);
        for (; taken < count && freeCount > 0; ++taken) {
            const int32_t block = first + taken;
            FsBuffer* c = *Chain(block);
            while (c != nullptr && !(c->volume == volume && c->block == block))
                c = c->hashNext;
            if (c != nullptr) break;
            FsBuffer* b = TakeEmpty();
            b->volume = volume;
            b->block = block;
            HashInsert(b);
            (tail != nullptr ? tail->next : head) = b;
            tail = b;
        }
    }
    if (taken == 0) return 0;
    ReadRun(head, taken);
    int32_t read = 0;
    std::lock_guard<FastSem> g(cacheLock);
    for (FsBuffer* b = head; b != nullptr;) {
        FsBuffer* next = b->next;
        b->next = nullptr;
        if (b->result != 0)
            HashRemove(b);
        else
            ++read;
        FreeListPut(b);
        b = next;
    }
    return read;
}

int32_t SendBuffer(int16_t volume, int32_t firstBlock, SendRequest* request, int32_t count) {
    int32_t last = 0;
    FsBuffer* ready[kMaxRunBlocks];  // in block order, waiting for delivery
    int32_t readyCount = 0;
    FsBuffer* runFirst = nullptr;  // pending run of missed blocks, chained by `next`
    FsBuffer* runLast = nullptr;
    int32_t runLength = 0;

    auto readPendingRun = [&] {
        if (runLength == 0) return;
        ReadRun(runFirst, runLength);
        for (FsBuffer* b = runFirst; b != nullptr; b = b->next)
            ready[readyCount++] = b;
        runFirst = runLast = nullptr;
        runLength = 0;
    };
    auto deliverReady = [&] {
        for (int32_t i = 0; i < readyCount; ++i) {
            ready[i]->next = nullptr;
            last = request->deliver(ready[i]);
        }
        readyCount = 0;
    };
    auto takeHit = [&](FsBuffer* b) {
        b->owner = request;
        request->prepare(b, request);
        readPendingRun();
        ready[readyCount++] = b;
    };

    for (int32_t i = 0; i < count;) {
        // Runs and the queue hold at most 10 blocks: a longer request is
        // served 10 blocks at a time, still in block order.
        if (readyCount + runLength == kMaxRunBlocks) {
            readPendingRun();
            deliverReady();
        }
        // The buffers of as many of the next blocks as the queue has room for
        // are found or taken under one holding of the cache lock; prepare and
        // the reads follow, in block order, once it is released.
        const int32_t room = std::min(kMaxRunBlocks - readyCount - runLength, count - i);
        FsBuffer* taken[kMaxRunBlocks];
        bool fresh[kMaxRunBlocks];
        int32_t got = 0;
        {
            std::lock_guard<FastSem> g(cacheLock);
            for (; got < room; ++got) {
                taken[got] = FindOrTake(volume, firstBlock + i + got, &fresh[got]);
                if (taken[got] == nullptr) break;
            }
        }
        for (int32_t k = 0; k < got; ++k) {
            FsBuffer* b = taken[k];
            if (!fresh[k]) {
                takeHit(b);
                continue;
            }
            b->owner = request;
            request->prepare(b, request);
            if (runLast != nullptr) {
                runLast->next = b;
            } else {
                runFirst = b;
            }
            runLast = b;
            ++runLength;
        }
        i += got;
        if (got < room) {
            // No free buffer for block i. Hand over what is ready before
            // sleeping, so that this request's own buffers can come back to
            // the pool, then try block i again.
            readPendingRun();
            deliverReady();
            std::lock_guard<FastSem> g(cacheLock);
            if (freeCount < 1) FreeBufferSleep();
        }
    }
    readPendingRun();
    deliverReady();
    return last;
}

int32_t DisableBuffer(FsBuffer* buf) {
    CheckPoolPointer(buf, "DisableBuffer: Bad buffer pointer");
    std::lock_guard<FastSem> g(cacheLock);
    HashRemove(buf);
    BufferWake(buf);
    return 0;
}

int32_t PurgeVolume(int16_t volume) {
    std::lock_guard<FastSem> g(cacheLock);
    if (area == nullptr) return 0;
    for (int32_t c = 0; c < kCacheHashChains; ++c) {
        FsBuffer* b = volList[c];
        while (b != nullptr) {
            FsBuffer* after = b->hashNext;
            if (b->volume == volume) {
                // The buffer may be held by another process that is changing
                // its flags: the hashed flag is cleared atomically.
                HashUnlink(b);
                b->flags &= static_cast<uint16_t>(~kBufHashed);
            }
            b = after;
        }
    }
    return 0;
}

int32_t GetRcvBuffer() {
    Report("GetRcvBuffer called", 0, __LINE__);
    return 0;
}

void CacheBuffer() {
    zoprintf("CacheBuffer is called\n");
}
