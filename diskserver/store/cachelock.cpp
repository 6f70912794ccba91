#include "diskserver/store/cachelock.h"

#include <cstdio>

#include "diskserver/store/cache.h"

namespace {

constexpr const char* kModule = "cachelck";

// Lock records: a free list and an in-use list, both circular with an anchor.
// Records are never freed; a free one is reused before a new one is made.
BufferLock freeRecords = {&freeRecords, &freeRecords, nullptr, 0, 0, 0, {}};
BufferLock usedRecords = {&usedRecords, &usedRecords, nullptr, 0, 0, 0, {}};
int32_t recordsInUse = 0;

// Free-buffer sleepers and their wait cell.
int32_t sleepers = 0;
WaitCell freeBufferCell;

void Unlink(BufferLock* r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
}

void AppendTo(BufferLock& anchor, BufferLock* r) {
    r->next = &anchor;
    r->prev = anchor.prev;
    anchor.prev->next = r;
    anchor.prev = r;
}

// A record for a buffer: the last free one, or a new one (not signalled).
BufferLock* NewRecord() {
    if (freeRecords.prev != &freeRecords) {
        BufferLock* r = freeRecords.prev;  // the last free record
        Unlink(r);
        return r;
    }
    auto* r = static_cast<BufferLock*>(Alloc(sizeof(BufferLock)));
    if (r == nullptr) return nullptr;
    r->signalled = 0;
    r->event = CreateEventProcSem(false);
    if (r->event <= 0) {
        std::fprintf(stderr, "VdCache error creating buffer lock event semaphore.\n");
        NineOneOneFunc(1, "Unable to create buffer lock", r->event, kModule, __LINE__, __DATE__);
    }
    return r;
}

}  // namespace

FastSem cacheLock;

void BufferWait(FsBuffer* buf) {
    BufferLock* r = buf->lock;
    if (r == nullptr) {
        r = NewRecord();
        if (r == nullptr) {
            // No record: look again after the time-out, as a lost signal would.
            ReleaseFastSem(cacheLock);
            Dawdle(kBufferWaitMs);
            RequestFastSem(cacheLock);
            return;
        }
        // A reused record keeps its signalled flag, so that an event left set
        // by its last holder is reset below before anyone waits on it.
        r->buffer = buf;
        r->waiters = 0;
        for (KPid& id : r->waitingIds)
            id = -1;
        AppendTo(usedRecords, r);
        ++recordsInUse;
        buf->lock = r;
    }
    ++r->waiters;
    const KPid me = GetPid();
    int slot = -1;
    for (int i = 0; i < kLockWaiterSlots; ++i) {
        if (r->waitingIds[i] == -1) {
            r->waitingIds[i] = me;
            slot = i;
            break;
        }
    }
    if (r->signalled != 0) {
        if (r->event > 0 && TvResetEvent(r->event) != 0) {
            NineOneOneFunc(1, "Unable to reset buffer event sem", 0, kModule, __LINE__, __DATE__);
        }
        r->signalled = 0;
    }

    ReleaseFastSem(cacheLock);
    if (r->event > 0) {
        PSemEventProcTimer(r->event, kBufferWaitMs);
    } else {
        Dawdle(kBufferWaitMs);
    }
    RequestFastSem(cacheLock);

    if (slot >= 0) r->waitingIds[slot] = -1;
    if (--r->waiters == 0) {
        Unlink(r);
        AppendTo(freeRecords, r);
        --recordsInUse;
        r->buffer->lock = nullptr;
        r->buffer = nullptr;
    }
}

void BufferWake(FsBuffer* buf) {
    BufferLock* r = buf->lock;
    if (r == nullptr) return;
    if (r->event > 0) VSemEventProc(r->event);
    r->signalled = 1;
}

void FreeBufferSleep() {
    ++sleepers;
    ReleaseFastSem(cacheLock);
    TvSleep(freeBufferCell);
    RequestFastSem(cacheLock);
}

void FreeBufferWake() {
    if (sleepers == 0) return;
    sleepers = 0;
    WakeUp(freeBufferCell);
}

int32_t BufferLocksInUse() {
    std::lock_guard<FastSem> g(cacheLock);
    return recordsInUse;
}
