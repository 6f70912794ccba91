// Waiting inside the buffer cache: buffer-lock records (a process waits for
// a buffer that another holds) and the free-buffer sleep. Internal to the
// cache; every call here is made with the cache lock held exactly once.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "platform/kernel/kernel.h"

inline constexpr int kLockWaiterSlots = 20;

// Attached to a buffer while processes wait for it.
struct BufferLock {
    BufferLock* next;
    BufferLock* prev;
    FsBuffer* buffer;
    EventId event;  // manual-reset event, <= 0 when it could not be created
    int32_t waiters;
    uint8_t signalled;
    KPid waitingIds[kLockWaiterSlots];  // -1: free slot
};

// The cache lock (re-entrant).
extern FastSem cacheLock;

// Waits until `buf` is given back or 1000 ms have passed. Releases the cache
// lock while waiting and holds it again on return; the caller then looks at
// the buffer again.
void BufferWait(FsBuffer* buf);
// Wakes the waiters of `buf`, if any (cache lock held).
void BufferWake(FsBuffer* buf);
// Sleeps until a buffer is given back (or a wake-up came since the caller
// saw no free buffer). Releases the cache lock while sleeping and holds it
// again on return.
void FreeBufferSleep();
// Wakes every free-buffer sleeper (cache lock held).
void FreeBufferWake();
// Number of lock records in use (tests: they go back when waits end).
int32_t BufferLocksInUse();
