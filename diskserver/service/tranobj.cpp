// Transaction objects, their free list and the server transaction queue.
#include "diskserver/service/tranobj.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>

#include "diskserver/store/cache.h"
#include "diskserver/store/vdstubs.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/fstypes.h"

namespace {

constexpr int64_t kScanPeriod = 6;  // seconds between time-out scans

std::atomic<VdClockProc> clockProc{nullptr};

// The index key: a transaction id with bit 0 clear, the client's end point
// and the request type.
struct TranKey {
    uint32_t host;
    uint16_t port;
    uint16_t id;
    int8_t type;
    bool operator==(const TranKey&) const = default;
};

TranKey KeyOf(uint16_t id, const TvNetAddr* client, int8_t type) {
    return {TvNetAddrHost(*client), TvNetAddrPort(*client), static_cast<uint16_t>(id & ~1u), type};
}

TranKey KeyOf(const TranObj* t) {
    return KeyOf(t->transactionId, &t->client, t->transactionType);
}

// The index: chains through hNext, a bucket per hash; twice as many buckets
// as live objects can be, so chains stay short.
constexpr uint32_t kIndexBuckets = 1u << 14;
static_assert(kIndexBuckets >= 2 * static_cast<uint32_t>(kTranMaxLive));

uint32_t BucketOf(const TranKey& k) {
    uint64_t v = (uint64_t{k.host} << 32) ^ (uint64_t{k.port} << 16) ^ k.id ^
                 (uint64_t{static_cast<uint8_t>(k.type)} << 48);
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(v >> 50) & (kIndexBuckets - 1);
}

// The lanes of the queue, each a doubly linked list through qNext/qPrev in
// deadline order (earliest first). A deadline is always set to now plus one
// of a few fixed periods, so a lane fed by one period is kept in order by
// appending; the open lane mixes periods but holds at most
// kTranMaxCollecting transactions plus the one the dispatcher is handling.
enum Lane : uint8_t { kLaneOpen, kLaneRunning, kLaneKept, kLaneCount };
struct LaneList {
    TranObj* first = nullptr;
    TranObj* last = nullptr;
};

// Guarded by qSem.
FastSem qSem;
LaneList lanes[kLaneCount];
TranObj* tranIndex[kIndexBuckets];
int32_t queuedCount = 0;
int32_t collectingCount = 0;
int64_t lastScanTime = 0;
int64_t visited = 0;

// The free list (a singly linked stack through qNext) and the counters;
// guarded by freeSem.
FastSem freeSem;
TranObj* freeList = nullptr;
int32_t freeListSize = 0;
int64_t allocated = 0;
int64_t freedToMemory = 0;
int32_t liveCount = 0;
// Counted without a lock: one atomic step per posted transaction.
std::atomic<int64_t> queuedToWorkers{0};
std::atomic<int64_t> takenRemote{0};
std::atomic<int64_t> takenLocal{0};

// The FileService slots: taken by the dispatcher and given back by the
// workers with one atomic step each; only a dispatcher that finds none free
// takes the lock, to sleep until one comes back. Kept across restarts of the
// service, like the transactions still posted.
std::atomic<int32_t> freeSlots{kTranMaxPosted};
std::atomic<int32_t> slotSleepers{0};
std::mutex slotLock;
std::condition_variable slotFreed;

bool TakeFreeSlot() {
    int32_t n = freeSlots.load();
    while (n > 0)
        if (freeSlots.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

bool IsCollecting(const TranObj* t) {
    return !t->complete && VdMultiPacketType(t->transactionType);
}

Lane LaneOf(const TranObj* t) {
    if (t->deadline == kDeadlineNever) return kLaneRunning;
    return t->complete ? kLaneKept : kLaneOpen;
}

bool Expired(const TranObj* t, int64_t now) {
    return t->deadline <= now;
}

void IndexAddLocked(TranObj* t) {
    const TranKey key = KeyOf(t);
    TranObj** link = &tranIndex[BucketOf(key)];
    // A queued transaction of the same key loses it to the new one.
    for (TranObj** p = link; *p != nullptr; p = &(*p)->hNext) {
        if (KeyOf(*p) == key) {
            TranObj* old = *p;
            *p = old->hNext;
            old->hNext = nullptr;
            old->indexed = 0;
            break;
        }
    }
    t->hNext = *link;
    *link = t;
    t->indexed = 1;
}

void IndexRemoveLocked(TranObj* t) {
    if (!t->indexed) return;
    for (TranObj** p = &tranIndex[BucketOf(KeyOf(t))]; *p != nullptr; p = &(*p)->hNext) {
        if (*p == t) {
            *p = t->hNext;
            break;
        }
    }
    t->hNext = nullptr;
    t->indexed = 0;
}

TranObj* IndexFindLocked(const TranKey& key) {
    for (TranObj* t = tranIndex[BucketOf(key)]; t != nullptr; t = t->hNext) {
        ++visited;
        if (KeyOf(t) == key) return t;
    }
    return nullptr;
}

void LaneRemoveLocked(TranObj* t) {
    LaneList& l = lanes[t->lane];
    (t->qPrev != nullptr ? t->qPrev->qNext : l.first) = t->qNext;
    (t->qNext != nullptr ? t->qNext->qPrev : l.last) = t->qPrev;
    t->qNext = t->qPrev = nullptr;
}

// Puts `t` into the lane its state calls for, behind every transaction whose
// deadline is not later than its own.
void LaneInsertLocked(TranObj* t) {
    t->lane = LaneOf(t);
    LaneList& l = lanes[t->lane];
    TranObj* after = l.last;
    while (after != nullptr && after->deadline > t->deadline) {
        ++visited;
        after = after->qPrev;
    }
    t->qPrev = after;
    t->qNext = after != nullptr ? after->qNext : l.first;
    (after != nullptr ? after->qNext : l.first) = t;
    (t->qNext != nullptr ? t->qNext->qPrev : l.last) = t;
}

// A queued transaction whose deadline or state changed moves to its place.
void ReplaceLocked(TranObj* t) {
    if (!t->queued) return;
    LaneRemoveLocked(t);
    LaneInsertLocked(t);
}

// Unlinks under qSem (held by the caller).
void UnlinkLocked(TranObj* t) {
    LaneRemoveLocked(t);
    IndexRemoveLocked(t);
    t->queued = 0;
    --queuedCount;
    if (IsCollecting(t)) --collectingCount;
}

// The live queued transaction of a key (qSem held); an expired one is left
// for the scan.
TranObj* FindLiveLocked(uint16_t transactionId, const TvNetAddr* client, int8_t type) {
    TranObj* t = IndexFindLocked(KeyOf(transactionId, client, type));
    return t != nullptr && !Expired(t, VdServerNow()) ? t : nullptr;
}

// Unlinks every expired transaction (qSem held) and returns them chained
// through qNext. Each lane is in deadline order, so its walk ends at the
// first live transaction.
TranObj* CollectExpiredLocked(int64_t now, const char* who) {
    TranObj* gone = nullptr;
    for (LaneList& l : lanes) {
        while (l.first != nullptr) {
            TranObj* t = l.first;
            ++visited;
            if (!Expired(t, now)) break;
            zotrace(2, "%s: TIMEOUT on tId=%d. del'ing...", who, t->transactionId);
            UnlinkLocked(t);
            t->qNext = gone;
            gone = t;
        }
    }
    return gone;
}

// Cancels transactions already unlinked: buffers and objects go back.
void CancelAll(TranObj* gone) {
    while (gone != nullptr) {
        TranObj* next = gone->qNext;
        gone->qNext = nullptr;
        VdSCanTran(gone);
        gone = next;
    }
}

void Destroy(TranObj* t) {
    t->~TranObj();
    TvFree(t);
}

}  // namespace

void VdServerSetClock(VdClockProc proc) {
    clockProc.store(proc);
}

int64_t VdServerNow() {
    if (VdClockProc proc = clockProc.load()) return proc();
    uint32_t s = 0;
    if (CoreGetSysSeconds(&s) == 0) return s;
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t TranBase(int32_t transClass) {
    return transClass == kTransStreamed ? 10 : 2;
}

int32_t TranFactor(int32_t transClass) {
    switch (transClass) {
        case kTransStreamed:
            return 3;
        case kTransRepeatable:
            return 10;
        case kTransUnrepeatable:
            return 30;
        default:
            return 0;
    }
}

int32_t TranInit() {
    if (CreateFastSem(qSem, "serverTranQHeadSem") != 0 || CreateFastSem(freeSem, "tranSem") != 0)
        return kFsBadArgument;
    std::lock_guard<FastSem> q(qSem);
    for (LaneList& l : lanes)
        l = {};
    std::fill(std::begin(tranIndex), std::end(tranIndex), nullptr);
    queuedCount = collectingCount = 0;
    visited = 0;
    lastScanTime = VdServerNow();
    std::lock_guard<FastSem> f(freeSem);
    allocated = freedToMemory = 0;
    queuedToWorkers.store(0);
    takenRemote.store(0);
    takenLocal.store(0);
    liveCount = 0;
    return 0;
}

void TranShutdown() {
    TranObj* gone = nullptr;
    {
        std::lock_guard<FastSem> q(qSem);
        for (LaneList& l : lanes) {
            while (l.first != nullptr) {
                TranObj* t = l.first;
                UnlinkLocked(t);
                t->qNext = gone;
                gone = t;
            }
        }
    }
    CancelAll(gone);
    std::lock_guard<FastSem> f(freeSem);
    while (freeList != nullptr) {
        TranObj* t = freeList;
        freeList = t->qNext;
        Destroy(t);
    }
    freeListSize = 0;
}

TranObj* TranTake() {
    TranObj* t = nullptr;
    {
        std::lock_guard<FastSem> f(freeSem);
        zotrace(3, " vdServerFreeListSize=%d. ", freeListSize);
        if (freeList != nullptr) {
            t = freeList;
            freeList = t->qNext;
            --freeListSize;
            t->~TranObj();
        } else {
            void* block = Alloc(sizeof(TranObj));
            if (block == nullptr) {
                char text[120];
                std::snprintf(text, sizeof text,
                              "VdServerMakeTranObject: cannot Alloc %zu bytes for tranPtr, "
                              "err=%s.\n",
                              sizeof(TranObj), "no memory");
                InternalErrorLog(0, "Internal Error Log", text);
                return nullptr;
            }
            t = static_cast<TranObj*>(block);
            ++allocated;
        }
        ++liveCount;
    }
    new (t) TranObj();
    return t;
}

void TranFreeChain(TranObj* tran, FsBuffer* keep) {
    FsBuffer* b = tran->firstBuffer;
    tran->firstBuffer = tran->lastBuffer = nullptr;
    while (b != nullptr) {
        FsBuffer* next = b->next;
        b->next = nullptr;
        if (b != keep) PutEmptyFsBuffer(b);
        b = next;
    }
}

int32_t TranTakeSlot(TranObj* tran, uint32_t ms) {
    if (!TakeFreeSlot()) {
        std::unique_lock<std::mutex> hold(slotLock);
        // Counted before the last look, so that a worker giving a slot back
        // after that look sees a sleeper to wake.
        slotSleepers.fetch_add(1);
        const bool got = slotFreed.wait_for(hold, std::chrono::milliseconds(ms), TakeFreeSlot);
        slotSleepers.fetch_sub(1);
        if (!got) return kKernTimeout;
    }
    tran->posted.store(1);
    return 0;
}

void TranSettle(TranObj* tran) {
    if (tran->posted.exchange(0) == 0) return;
    freeSlots.fetch_add(1);
    if (slotSleepers.load() > 0) {
        { std::lock_guard<std::mutex> hold(slotLock); }
        slotFreed.notify_one();
    }
}

void VdServerFreeTranObject(TranObj* tran) {
    if (tran == nullptr) return;
    TranSettle(tran);
    TranFreeChain(tran, nullptr);
    // Reply packets never sent go back too: the pool must not run dry.
    while (FsBuffer* b = tran->outFirst) {
        tran->outFirst = b->next;
        b->next = nullptr;
        PutEmptyFsBuffer(b);
    }
    tran->outLast = nullptr;
    tran->outCount = 0;
    if (tran->queued) TranUnqueue(tran);
    std::lock_guard<FastSem> f(freeSem);
    --liveCount;
    if (freeListSize < kVdServerFreeListSize) {
        tran->qNext = freeList;
        freeList = tran;
        ++freeListSize;
    } else {
        ++freedToMemory;
        Destroy(tran);
    }
}

void TranQueue(TranObj* tran) {
    std::lock_guard<FastSem> q(qSem);
    LaneInsertLocked(tran);
    IndexAddLocked(tran);
    tran->queued = 1;
    ++queuedCount;
    if (IsCollecting(tran)) ++collectingCount;
}

bool TranUnqueue(TranObj* tran) {
    std::lock_guard<FastSem> q(qSem);
    if (!tran->queued) return false;
    UnlinkLocked(tran);
    return true;
}

void TranComplete(TranObj* tran) {
    std::lock_guard<FastSem> q(qSem);
    if (tran->queued && IsCollecting(tran)) --collectingCount;
    tran->complete = 1;
    ReplaceLocked(tran);
}

TranObj* FindTranObject(uint16_t transactionId, const TvNetAddr* client, int8_t type) {
    zotrace(3, " looking for tId=%d...", transactionId);
    std::lock_guard<FastSem> q(qSem);
    return FindLiveLocked(transactionId, client, type);
}

void CheckTranQTimeout() {
    TranObj* gone = nullptr;
    {
        std::lock_guard<FastSem> q(qSem);
        const int64_t now = VdServerNow();
        lastScanTime = now;
        gone = CollectExpiredLocked(now, "CheckTranQTimeout");
    }
    CancelAll(gone);
}

void TranScanIfDue() {
    bool due = false;
    {
        std::lock_guard<FastSem> q(qSem);
        due = VdServerNow() - lastScanTime > kScanPeriod;
    }
    if (due) CheckTranQTimeout();
}

void VdSCanTran(TranObj* tran) {
    zotrace(3, "\n****VdSCanTran() ");
    TranUnqueue(tran);
    VdServerFreeTranObject(tran);
}

int32_t TranFindKept(uint16_t transactionId, const TvNetAddr* client, int8_t type, KeptReply* kept,
                     TranObj** found) {
    std::lock_guard<FastSem> q(qSem);
    TranObj* t = FindLiveLocked(transactionId, client, type);
    *found = t;
    if (t == nullptr) return 0;
    if (!t->complete) return 2;
    kept->status = t->keptStatus;
    kept->word16 = t->keptWord16;
    kept->type = t->transactionType;
    kept->transactionId = t->transactionId;
    kept->streamNumber = t->streamNumber;
    kept->client = t->client;
    return 1;
}

void TranSetDeadline(TranObj* tran, int64_t deadline) {
    std::lock_guard<FastSem> q(qSem);
    tran->deadline = deadline;
    ReplaceLocked(tran);
}

void TranKeepReply(TranObj* tran, int32_t status, uint32_t word16, int64_t deadline) {
    std::lock_guard<FastSem> q(qSem);
    tran->keptStatus = status;
    tran->keptWord16 = word16;
    tran->deadline = deadline;
    ReplaceLocked(tran);
}

bool TranMakeRoom(bool collecting) {
    TranObj* victim = nullptr;
    bool room = true;
    {
        std::lock_guard<FastSem> q(qSem);
        int32_t live;
        {
            std::lock_guard<FastSem> f(freeSem);
            live = liveCount;
        }
        if (live >= kTranMaxLive) {
            // The kept reply nearest its end; one whose worker is still
            // settling it (a moment) is passed over.
            room = false;
            for (TranObj* t = lanes[kLaneKept].first; t != nullptr; t = t->qNext) {
                ++visited;
                if (t->posted.load() == 0) {
                    victim = t;
                    break;
                }
            }
        } else if (collecting && collectingCount >= kTranMaxCollecting) {
            // The collecting one heard from least recently.
            for (TranObj* t = lanes[kLaneOpen].first; t != nullptr; t = t->qNext) {
                ++visited;
                if (IsCollecting(t)) {
                    victim = t;
                    break;
                }
            }
        }
        if (victim != nullptr) {
            UnlinkLocked(victim);
            room = true;
        }
    }
    if (victim != nullptr) VdSCanTran(victim);
    return room;
}

TranCounts TranGetCounts() {
    TranCounts c;
    std::lock_guard<FastSem> q(qSem);
    c.queued = queuedCount;
    c.collecting = collectingCount;
    c.visited = visited;
    std::lock_guard<FastSem> f(freeSem);
    c.queuedToWorkers = queuedToWorkers.load();
    c.remote = takenRemote.load();
    c.local = takenLocal.load();
    c.allocated = allocated;
    c.freedToMemory = freedToMemory;
    c.freeListSize = freeListSize;
    c.live = liveCount;
    return c;
}

void TranCountPosted() {
    queuedToWorkers.fetch_add(1);
}

void TranCountTaken(bool fromThisNode) {
    (fromThisNode ? takenLocal : takenRemote).fetch_add(1);
}
