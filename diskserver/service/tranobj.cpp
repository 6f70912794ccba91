// Transaction objects, their free list and the server transaction queue.
#include "diskserver/service/tranobj.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

#include "diskserver/service/fstypes.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/vdstubs.h"
#include "platform/net/sysarea.h"

namespace {

constexpr int64_t kScanPeriod = 6;  // seconds between time-out scans

std::atomic<VdClockProc> clockProc{nullptr};

// The tranIndex key: a transaction id with bit 0 clear, the client's end point
// and the request type.
struct TranKey {
    uint32_t host;
    uint16_t port;
    uint16_t id;
    int8_t type;
    bool operator==(const TranKey&) const = default;
};
struct TranKeyHash {
    size_t operator()(const TranKey& k) const {
        uint64_t v = (uint64_t{k.host} << 32) ^ (uint64_t{k.port} << 16) ^ k.id ^
                     (uint64_t{static_cast<uint8_t>(k.type)} << 48);
        return std::hash<uint64_t>{}(v);
    }
};

TranKey KeyOf(uint16_t id, const TvNetAddr* client, int8_t type) {
    return {TvNetAddrHost(*client), TvNetAddrPort(*client), static_cast<uint16_t>(id & ~1u), type};
}

// The queue: a circular list through qNext/qPrev around `head`, newest at
// the front; guarded by qSem.
FastSem qSem;
TranObj head;
std::unordered_map<TranKey, TranObj*, TranKeyHash> tranIndex;
int32_t queuedCount = 0;
int32_t collectingCount = 0;
int64_t lastScanTime = 0;

// The free list (a singly linked stack through qNext) and the counters;
// guarded by freeSem.
FastSem freeSem;
TranObj* freeList = nullptr;
int32_t freeListSize = 0;
int64_t allocated = 0;
int64_t freedToMemory = 0;
int64_t queuedToWorkers = 0;
int32_t liveCount = 0;

SemId slotSem = 0;

bool IsAnsweredUnrepeatable(const TranObj* t) {
    return t->complete && t->posted.load() == 0 &&
           VdTransClass(t->transactionType) == kTransUnrepeatable;
}

bool IsCollecting(const TranObj* t) {
    return !t->complete && VdMultiPacketType(t->transactionType);
}

// Unlinks under qSem (held by the caller).
void UnlinkLocked(TranObj* t) {
    t->qPrev->qNext = t->qNext;
    t->qNext->qPrev = t->qPrev;
    t->qNext = t->qPrev = nullptr;
    t->queued = 0;
    --queuedCount;
    if (IsCollecting(t)) --collectingCount;
    auto it = tranIndex.find(KeyOf(t->transactionId, &t->client, t->transactionType));
    if (it != tranIndex.end() && it->second == t) tranIndex.erase(it);
}

// Unlinks every expired transaction into `out` (qSem held).
void CollectExpiredLocked(int64_t now, std::vector<TranObj*>& out, const char* who) {
    for (TranObj* t = head.qPrev; t != &head;) {
        TranObj* prev = t->qPrev;
        if (t->deadline <= now) {
            zotrace(2, "%s: TIMEOUT on tId=%d. del'ing...", who, t->transactionId);
            UnlinkLocked(t);
            out.push_back(t);
        }
        t = prev;
    }
}

// Cancels transactions already unlinked: buffers and objects go back.
void CancelAll(const std::vector<TranObj*>& gone) {
    for (TranObj* t : gone)
        VdSCanTran(t);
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
        return kVdStatusBadArgument;
    if (slotSem == 0) slotSem = CreateSem(nullptr, kTranMaxPosted);
    if (slotSem <= 0) {
        slotSem = 0;
        return kVdStatusBadArgument;
    }
    std::lock_guard<FastSem> q(qSem);
    head.qNext = head.qPrev = &head;
    tranIndex.clear();
    queuedCount = collectingCount = 0;
    lastScanTime = VdServerNow();
    std::lock_guard<FastSem> f(freeSem);
    allocated = freedToMemory = queuedToWorkers = 0;
    liveCount = 0;
    return 0;
}

void TranShutdown() {
    std::vector<TranObj*> gone;
    {
        std::lock_guard<FastSem> q(qSem);
        if (head.qNext == nullptr) return;
        while (head.qNext != &head) {
            TranObj* t = head.qNext;
            UnlinkLocked(t);
            gone.push_back(t);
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
    if (PSemTimer(slotSem, ms) != 0) return kKernTimeout;
    tran->posted.store(1);
    return 0;
}

void TranSettle(TranObj* tran) {
    if (tran->posted.exchange(0) != 0) VSem(slotSem);
}

void VdServerFreeTranObject(TranObj* tran) {
    if (tran == nullptr) return;
    TranSettle(tran);
    TranFreeChain(tran, nullptr);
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
    tran->qNext = head.qNext;
    tran->qPrev = &head;
    head.qNext->qPrev = tran;
    head.qNext = tran;
    tran->queued = 1;
    ++queuedCount;
    if (IsCollecting(tran)) ++collectingCount;
    tranIndex[KeyOf(tran->transactionId, &tran->client, tran->transactionType)] = tran;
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
}

TranObj* FindTranObject(uint16_t transactionId, const TvNetAddr* client, int8_t type) {
    zotrace(3, " looking for tId=%d...", transactionId);
    std::vector<TranObj*> gone;
    TranObj* found = nullptr;
    {
        std::lock_guard<FastSem> q(qSem);
        const int64_t now = VdServerNow();
        lastScanTime = now;
        CollectExpiredLocked(now, gone, "FindTranObject");
        auto it = tranIndex.find(KeyOf(transactionId, client, type));
        if (it != tranIndex.end()) found = it->second;
    }
    CancelAll(gone);
    return found;
}

void CheckTranQTimeout() {
    std::vector<TranObj*> gone;
    {
        std::lock_guard<FastSem> q(qSem);
        const int64_t now = VdServerNow();
        lastScanTime = now;
        CollectExpiredLocked(now, gone, "CheckTranQTimeout");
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
    std::vector<TranObj*> gone;
    int32_t result = 0;
    *found = nullptr;
    {
        std::lock_guard<FastSem> q(qSem);
        const int64_t now = VdServerNow();
        lastScanTime = now;
        CollectExpiredLocked(now, gone, "FindTranObject");
        auto it = tranIndex.find(KeyOf(transactionId, client, type));
        if (it != tranIndex.end()) {
            TranObj* t = it->second;
            *found = t;
            if (!t->complete) {
                result = 2;
            } else {
                kept->status = t->keptStatus;
                kept->word16 = t->keptWord16;
                kept->type = t->transactionType;
                kept->transactionId = t->transactionId;
                kept->streamNumber = t->streamNumber;
                kept->client = t->client;
                result = 1;
            }
        }
    }
    CancelAll(gone);
    return result;
}

void TranSetDeadline(TranObj* tran, int64_t deadline) {
    std::lock_guard<FastSem> q(qSem);
    tran->deadline = deadline;
}

void TranKeepReply(TranObj* tran, int32_t status, uint32_t word16, int64_t deadline) {
    std::lock_guard<FastSem> q(qSem);
    tran->keptStatus = status;
    tran->keptWord16 = word16;
    tran->deadline = deadline;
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
            room = false;
            for (TranObj* t = head.qPrev; t != &head; t = t->qPrev) {
                if (IsAnsweredUnrepeatable(t)) {
                    victim = t;
                    break;
                }
            }
        } else if (collecting && collectingCount >= kTranMaxCollecting) {
            for (TranObj* t = head.qPrev; t != &head; t = t->qPrev) {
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
    std::lock_guard<FastSem> f(freeSem);
    c.queuedToWorkers = queuedToWorkers;
    c.allocated = allocated;
    c.freedToMemory = freedToMemory;
    c.freeListSize = freeListSize;
    c.live = liveCount;
    return c;
}

void TranCountPosted() {
    std::lock_guard<FastSem> f(freeSem);
    ++queuedToWorkers;
}
