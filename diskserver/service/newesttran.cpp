// The newest-transaction table.
#include "diskserver/service/newesttran.h"

#include <mutex>

#include "diskserver/service/tranobj.h"
#include "platform/net/addr/netaddr.h"

// Keeps the last transaction id seen for each client stream and tells whether a given transaction
// is still that one. TransHashInit has to run first: until then the pool is empty and nothing new
// is recorded. A record moves from the pool to a bucket chain through its one `next` link, so it
// is in one list at a time.
std::atomic<int32_t> fileServiceOpen{0};

namespace {

struct FsTransRecord {
    FsTransRecord* next = nullptr;  // bucket chain, or the pool
    TvNetAddr client;
    uint16_t transactionId = 0;
    uint32_t streamNumber = 0;
};

std::mutex fsTransLock;
FsTransRecord records[kTransRecords];
FsTransRecord* pool = nullptr;
FsTransRecord* buckets[kTransBuckets] = {};

// The byte sum of the client record without its data pointer: its buffer
// length, used length, family and address area.
uint32_t BucketOf(const TvNetAddr& a) {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += ((a.maxLen >> (8 * i)) & 0xFF) + ((a.len >> (8 * i)) & 0xFF);
    sum += (a.family & 0xFF) + (a.family >> 8);
    for (uint8_t b : a.addr)
        sum += b;
    return sum % kTransBuckets;
}

// The caller must hold fsTransLock.
FsTransRecord* FindLocked(const TvNetAddr& client, uint32_t stream) {
    for (FsTransRecord* r = buckets[BucketOf(client)]; r != nullptr; r = r->next)
        if (r->streamNumber == stream && CmpTvNetAddrs(&r->client, &client)) return r;
    return nullptr;
}

}  // namespace

int32_t TransHashInit() {
    std::lock_guard<std::mutex> hold(fsTransLock);
    for (auto& b : buckets)
        b = nullptr;
    pool = nullptr;
    for (auto& r : records) {
        r = FsTransRecord{};
        r.next = pool;
        pool = &r;
    }
    return 0;
}

void VdRecordNewestTran(const TranObj* tran) {
    if (fileServiceOpen.load() != 1) return;
    std::lock_guard<std::mutex> hold(fsTransLock);
    FsTransRecord* r = FindLocked(tran->client, tran->streamNumber);
    if (r == nullptr) {
        // An unrecorded stream is later answered with 1, so its transactions are not dropped.
        if (pool == nullptr) return;
        r = pool;
        // The pool has to move on before `next` is reused for the bucket chain.
        pool = r->next;
        r->client = tran->client;
        r->streamNumber = tran->streamNumber;
        const uint32_t b = BucketOf(tran->client);
        r->next = buckets[b];
        buckets[b] = r;
    }
    r->transactionId = tran->transactionId;
}

int32_t VdIsNewestTran(const TranObj* tran) {
    std::lock_guard<std::mutex> hold(fsTransLock);
    const FsTransRecord* r = FindLocked(tran->client, tran->streamNumber);
    return r == nullptr || r->transactionId == tran->transactionId ? 1 : 0;
}
