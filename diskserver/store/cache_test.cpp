/*
 * Exercises the buffer cache over a TestPod, from one thread or, where a taker must wait, with
 * further threads started by std::async. A test moves data with WriteBlock and ReadBlock or takes
 * buffers itself, and each buffer it takes has to go back, because many tests end by checking the
 * free count. Results are judged from three sides: the cache's own counts, a PodFileSpy that
 * counts pod transfers or makes them fail, and raw reads of the pod that do not go through the
 * cache. Where blocks are prepared first, the spy is created afterwards, so that it sees just the
 * transfers under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/cachelock.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/storestatus.h"

namespace {

using namespace std::chrono_literals;
constexpr int16_t kVol = 9;
constexpr auto kBound = 5s;  // generous bound on every wait of these tests

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pod_.openStatus(), 0);
        ASSERT_EQ(CacheInit(), 0);
    }
    void TearDown() override { CacheShutdown(); }

    // Writes `value` into every byte of a block through the cache.
    void WriteBlock(int32_t block, uint8_t value) {
        // The dirty flag must be set while the buffer is still held: PutBuffer writes a dirty
        // block to the pod before it returns and passes on the status of that write. A failed
        // ASSERT leaves this helper only; the calling test goes on.
        FsBuffer* b = nullptr;
        ASSERT_EQ(GetBuffer(kVol, block, &b), 0);
        std::memset(FsBufData(b), value, kBlockBytes);
        b->flags |= kBufDirty;
        ASSERT_EQ(PutBuffer(b), 0);
    }
    uint8_t ReadBlock(int32_t block) {
        FsBuffer* b = nullptr;
        EXPECT_EQ(GetBuffer(kVol, block, &b), 0);
        // A failed get gives 0, which is also what a block never written reads as; the EXPECT
        // above tells the two apart.
        if (b == nullptr) return 0;
        const uint8_t v = FsBufData(b)[0];
        EXPECT_EQ(PutBuffer(b), 0);
        return v;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the pod outlives the
    // cache that works on it.
    TestPod pod_{2048, kVol, 0};
};

}  // namespace

TEST_F(CacheTest, StartsWithAllBuffersFreeAndValid) {
    const CacheCounts c = CacheGetCounts();
    EXPECT_EQ(c.free, kCacheBuffers);
    EXPECT_EQ(c.total, kCacheBuffers);
    EXPECT_EQ(c.hashed, 0);
    // Holds every buffer until the loop is over. One given back at once could be handed out again,
    // and the loop would not prove that kCacheBuffers different ones exist.
    std::vector<FsBuffer*> taken;
    for (int i = 0; i < kCacheBuffers; ++i) {
        FsBuffer* b = GetEmptyFsBuffer();
        ASSERT_TRUE(CacheOwnsBuffer(b));
        EXPECT_TRUE(b->flags & kBufValid);
        EXPECT_TRUE(b->flags & kBufBusy);
        EXPECT_EQ(b->volume, -1);
        EXPECT_EQ(b->block, -1);
        // No buffer crosses a 4 KB page.
        const auto at = reinterpret_cast<uintptr_t>(b);
        // Compares the pages of the first and the last byte. For instance, 1200 bytes at address
        // 8000 would end at 9199, on page 2 instead of page 1, and fail.
        EXPECT_EQ(at / 4096, (at + sizeof(FsBuffer) - 1) / 4096);
        taken.push_back(b);
    }
    EXPECT_EQ(CacheGetCounts().free, 0);
    for (FsBuffer* b : taken)
        PutEmptyFsBuffer(b);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
    FsBuffer outside{};
    EXPECT_FALSE(CacheOwnsBuffer(&outside));
}

TEST_F(CacheTest, BlocksSharingAChainAreBothFoundWithoutRereading) {
    WriteBlock(0, 0xA0);
    WriteBlock(503, 0xB3);  // same chain as block 0
    // The first get of each block had to read the pod; counting starts after that, so 0 reads
    // means both look-ups were answered from memory.
    PodFileSpy spy;
    EXPECT_EQ(ReadBlock(0), 0xA0);
    EXPECT_EQ(ReadBlock(503), 0xB3);
    EXPECT_EQ(spy.reads.load(), 0);
    EXPECT_EQ(CacheGetCounts().hashed, 2);
}

TEST_F(CacheTest, BlocksLeaveASharedChainInAnyOrder) {
    // Four blocks of one chain (pushed at its head: 1509, 1006, 503, 0), taken
    // out from the middle, the tail and the head; the others stay found.
    const int32_t blocks[] = {0, 503, 1006, 1509};
    // The blocks get the values 1, 2, 3 and 4, so a look-up that followed the chain to the wrong
    // block would show.
    for (int32_t blk : blocks)
        WriteBlock(blk, static_cast<uint8_t>(blk / 503 + 1));
    // Empties the list of earlier reports, so that the check at the end sees only those made while
    // blocks leave the chain.
    Take911Reports();
    PodFileSpy spy;
    std::vector<int32_t> cached(std::begin(blocks), std::end(blocks));
    for (int32_t gone : {1006, 0, 1509}) {
        SCOPED_TRACE(gone);
        FsBuffer* b = nullptr;
        ASSERT_EQ(GetBuffer(kVol, gone, &b), 0);
        PutEmptyFsBuffer(b);  // forgets the block
        std::erase(cached, gone);
        // Goes 3, 2, 1 as the blocks leave, with 503 the last one in the chain.
        EXPECT_EQ(CacheGetCounts().hashed, static_cast<int32_t>(cached.size()));
        for (int32_t blk : cached)
            EXPECT_EQ(ReadBlock(blk), blk / 503 + 1) << blk;
        EXPECT_EQ(spy.reads.load(), 0);
    }
    FsBuffer* last = nullptr;
    ASSERT_EQ(GetBuffer(kVol, 503, &last), 0);
    // DisableBuffer takes the block out of the chain but leaves the buffer with its holder, who
    // still has to give it back.
    ASSERT_EQ(DisableBuffer(last), 0);
    EXPECT_EQ(CacheGetCounts().hashed, 0);
    PutEmptyFsBuffer(last);
    EXPECT_TRUE(Take911Reports().empty());  // never "Should have been in volList"
    // Taken out, each block is read from the pod again.
    EXPECT_EQ(ReadBlock(1006), 3);
    EXPECT_EQ(spy.reads.load(), 1);
}

TEST_F(CacheTest, NamedEmptyBufferReplacesTheCachedCopy) {
    WriteBlock(7, 0x11);
    // This buffer gets its volume and block by hand, without a look-up, while block 7 is still
    // cached elsewhere. PutBuffer must then remove the older copy, or the chain would hold two
    // buffers for one block and a reader could get the stale 0x11.
    FsBuffer* b = GetEmptyFsBuffer();
    b->volume = kVol;
    b->block = 7;
    std::memset(FsBufData(b), 0x22, kBlockBytes);
    b->flags |= kBufDirty;
    ASSERT_EQ(PutBuffer(b), 0);
    EXPECT_EQ(ReadBlock(7), 0x22);
    EXPECT_EQ(CacheGetCounts().hashed, 1);
    EXPECT_EQ(pod_.ReadRaw(0, 7 * kBlockBytes, 1)[0], 0x22);
}

TEST_F(CacheTest, FailedReadGivesTheStatusAndCachesNothing) {
    // A non-null start value, so that the null check below proves GetBuffer cleared the pointer on
    // failure.
    FsBuffer* b = reinterpret_cast<FsBuffer*>(1);
    EXPECT_EQ(GetBuffer(kVol, 5000, &b), kFsBadOffset);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(GetBuffer(kVol + 1, 0, &b), kFsVolumeOffline);
    {
        // The inner scope ends the spy and its injected failure before block 3 is read again
        // below.
        PodFileSpy spy;
        spy.failReads = 1;
        EXPECT_EQ(GetBuffer(kVol, 3, &b), kFsIoError);
    }
    const CacheCounts c = CacheGetCounts();
    EXPECT_EQ(c.free, kCacheBuffers);
    EXPECT_EQ(c.hashed, 0);
    EXPECT_EQ(ReadBlock(3), 0);  // and the next try reads it
}

TEST_F(CacheTest, FailedWriteBackReachesTheWriterAndKeepsTheOldBlock) {
    WriteBlock(12, 0x33);
    FsBuffer* b = nullptr;
    ASSERT_EQ(GetBuffer(kVol, 12, &b), 0);
    std::memset(FsBufData(b), 0x44, kBlockBytes);
    b->flags |= kBufDirty;
    Take911Reports();
    {
        PodFileSpy spy;
        spy.failWrites = 1;
        // The buffer is given back even though the write failed, so `b` must not be used after
        // this. Its 0x44 never reached the pod and may not stay cached, or readers would see data
        // that is not on disk.
        EXPECT_EQ(PutBuffer(b), kFsIoError);
    }
    const std::vector<Report911> reports = Take911Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].module, "cachevd");
    EXPECT_EQ(reports[0].status, kFsIoError);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
    EXPECT_EQ(ReadBlock(12), 0x33);  // dropped from the cache, read again from the pod
    WriteBlock(12, 0x55);            // the data file is still usable
    EXPECT_EQ(pod_.ReadRaw(0, 12 * kBlockBytes, 1)[0], 0x55);
}

TEST_F(CacheTest, HeldBlockMakesASecondTakerWaitUntilItIsGivenBack) {
    WriteBlock(20, 0x66);
    FsBuffer* held = nullptr;
    ASSERT_EQ(GetBuffer(kVol, 20, &held), 0);
    std::atomic<bool> released{false};
    auto second = std::async(std::launch::async, [&] {
        FsBuffer* b = nullptr;
        const int32_t rc = GetBuffer(kVol, 20, &b);
        const bool afterRelease = released.load();
        const uint8_t v = b != nullptr ? FsBufData(b)[0] : 0;
        if (b != nullptr) PutBuffer(b);
        return std::make_tuple(rc, afterRelease, v);
    });
    // The wait stays below the 1000 ms after which a waiter looks again by itself, so exactly one
    // lock record is in use at the next check.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(BufferLocksInUse(), 1);
    FsBufData(held)[0] = 0x77;
    held->flags |= kBufDirty;
    // Must be set before PutBuffer: the waiter may run as soon as the buffer is back, and would
    // otherwise read false although it waited correctly.
    released = true;
    ASSERT_EQ(PutBuffer(held), 0);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    const auto [rc, afterRelease, v] = second.get();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(afterRelease);
    EXPECT_EQ(v, 0x77);
    EXPECT_EQ(BufferLocksInUse(), 0);
}

TEST_F(CacheTest, WaiterLooksAgainAfterTheTimeOutWithoutASignal) {
    FsBuffer* b = GetEmptyFsBuffer();
    auto waiter = std::async(std::launch::async, [&] {
        // BufferWait releases the lock once while it waits, so it has to be entered with the lock
        // held exactly once. BufferLocksInUse can be called under the same guard because the lock
        // is re-entrant.
        std::lock_guard<FastSem> g(cacheLock);
        BufferWait(b);  // nobody wakes it
        return BufferLocksInUse();
    });
    // Still waiting at 200 ms and done within 5 s brackets the 1000 ms time-out, the only thing
    // that can end this wait.
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);  // the record went back when the wait ended
    PutEmptyFsBuffer(b);
}

TEST_F(CacheTest, DisabledBufferSendsItsWaitersToTheDisk) {
    WriteBlock(30, 0x30);
    FsBuffer* held = nullptr;
    ASSERT_EQ(GetBuffer(kVol, 30, &held), 0);
    auto second = std::async(std::launch::async, [&] { return ReadBlock(30); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    // If the waiter were handed this buffer after the disable it would return 0xEE; 0x30 shows
    // that it looked again, found block 30 gone and read the pod.
    std::memset(FsBufData(held), 0xEE, kBlockBytes);  // scratch use, never written
    ASSERT_EQ(DisableBuffer(held), 0);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(second.get(), 0x30);
    EXPECT_EQ(held->volume, -1);
    EXPECT_EQ(PutBuffer(held), 0);  // an empty buffer goes back unwritten
    EXPECT_EQ(pod_.ReadRaw(0, 30 * kBlockBytes, 1)[0], 0x30);
}

TEST_F(CacheTest, AllBuffersTakenMakesTheNextTakerSleepUntilOneReturns) {
    std::vector<FsBuffer*> taken;
    for (int i = 0; i < kCacheBuffers; ++i)
        taken.push_back(GetEmptyFsBuffer());
    auto empty = std::async(std::launch::async, [] { return GetEmptyFsBuffer(); });
    // Block 40 is not cached, so this read needs a free buffer too and sleeps beside the other
    // taker.
    auto block = std::async(std::launch::async, [this] { return ReadBlock(40); });
    EXPECT_EQ(empty.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(block.wait_for(0ms), std::future_status::timeout);
    // Two buffers go back because the first taker keeps its own. With a single one, the block
    // reader would sleep on whenever that taker got there first.
    PutEmptyFsBuffer(taken.back());
    taken.pop_back();
    PutEmptyFsBuffer(taken.back());
    taken.pop_back();
    ASSERT_EQ(empty.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(block.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(block.get(), 0);
    taken.push_back(empty.get());
    for (FsBuffer* b : taken)
        PutEmptyFsBuffer(b);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(CacheTest, PurgeVolumeForgetsItsBlocks) {
    WriteBlock(50, 0x50);
    WriteBlock(51, 0x51);
    ASSERT_EQ(CacheGetCounts().hashed, 2);
    EXPECT_EQ(PurgeVolume(kVol), 0);
    EXPECT_EQ(CacheGetCounts().hashed, 0);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
    // The purge dropped only the cached copies; PutBuffer had already written both blocks, so one
    // pod read brings the data back.
    PodFileSpy spy;
    EXPECT_EQ(ReadBlock(50), 0x50);
    EXPECT_EQ(spy.reads.load(), 1);
}

namespace {

// Records what SendBuffer asks of its request.
struct Recorder {
    // Must stay the first member: RecordPrepare casts the request pointer straight back to the
    // Recorder around it.
    SendRequest request;
    std::vector<int32_t> prepared;
    std::vector<int32_t> delivered;
    std::vector<uint8_t> firstBytes;
    std::vector<int32_t> results;
};

void RecordPrepare(FsBuffer* b, SendRequest* r) {
    reinterpret_cast<Recorder*>(r)->prepared.push_back(b->block);
}

// The deliver call receives only a buffer, so it reaches the recorder through this pointer, which
// has to be set before SendBuffer is called.
Recorder* current = nullptr;
// Deliver receives the buffer still busy and has to give it back itself, also when `result` holds
// a failure; otherwise the free counts checked after SendBuffer would fall short.
int32_t RecordDeliver(FsBuffer* b) {
    EXPECT_EQ(b->owner, &current->request);
    EXPECT_TRUE(b->flags & kBufBusy);
    current->delivered.push_back(b->block);
    current->firstBytes.push_back(FsBufData(b)[0]);
    current->results.push_back(b->result);
    PutBuffer(b);
    return b->block;
}

}  // namespace

TEST_F(CacheTest, SendBufferDeliversInBlockOrderAndReadsMissesAsRuns) {
    for (int32_t blk = 10; blk <= 14; ++blk)
        WriteBlock(blk, static_cast<uint8_t>(blk));
    // Empties the cache so that reading 12 alone leaves a hit between two runs of misses.
    ASSERT_EQ(PurgeVolume(kVol), 0);
    EXPECT_EQ(ReadBlock(12), 12);  // only 12 is cached

    Recorder rec{{RecordPrepare, RecordDeliver}, {}, {}, {}, {}};
    current = &rec;
    PodFileSpy spy;
    const int32_t last = SendBuffer(kVol, 10, &rec.request, 5);
    EXPECT_EQ(last, 14);
    EXPECT_EQ(rec.prepared, (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(rec.delivered, (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(rec.firstBytes, (std::vector<uint8_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(rec.results, (std::vector<int32_t>(5, 0)));
    // 10-11 in one transfer when 12 was found, 13-14 in another at the end.
    EXPECT_EQ(spy.readSizes, (std::vector<size_t>{2 * kBlockBytes, 2 * kBlockBytes}));
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
    EXPECT_EQ(CacheGetCounts().hashed, 5);
}

TEST_F(CacheTest, SendBufferHandsFailedReadsToDeliverAndDropsThem) {
    Recorder rec{{RecordPrepare, RecordDeliver}, {}, {}, {}, {}};
    current = &rec;
    // None of the five blocks is cached, so they form one run from 2045 to 2049. That transfer
    // passes the end of the pod and fails as a whole, which is why 2045 to 2047 carry kFsBadOffset
    // although they exist.
    SendBuffer(kVol, 2045, &rec.request, 5);  // 2048 and 2049 lie past the pod
    EXPECT_EQ(rec.delivered, (std::vector<int32_t>{2045, 2046, 2047, 2048, 2049}));
    EXPECT_EQ(rec.results, (std::vector<int32_t>(5, kFsBadOffset)));
    EXPECT_EQ(CacheGetCounts().hashed, 0);  // none of them stays cached
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}
