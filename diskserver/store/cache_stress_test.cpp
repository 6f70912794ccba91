// Many processes reading and writing random blocks of one pod through the
// cache at once: afterwards every block holds the last value written to it,
// and no process was stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/podfixture.h"

namespace {

using namespace std::chrono;
constexpr int16_t kVol = 4;
constexpr int32_t kBlocks = 1500;  // more than the pool: blocks are evicted and read again
constexpr int kThreads = 16;
constexpr auto kRunTime = milliseconds(1500);
constexpr auto kStuckAfter = seconds(60);

// Value stamped into a block: a writer id and a sequence number, repeated.
struct Stamp {
    uint32_t writer = 0;
    uint32_t seq = 0;
    bool operator==(const Stamp&) const = default;
};

void StampBlock(uint8_t* data, int32_t block, Stamp s) {
    for (size_t off = 0; off < kBlockBytes; off += 12) {
        const uint32_t words[3] = {static_cast<uint32_t>(block), s.writer, s.seq};
        std::memcpy(data + off, words, std::min<size_t>(12, kBlockBytes - off));
    }
}

// The stamp of a block, or writer ~0 when the block is torn.
Stamp ReadStamp(const uint8_t* data, int32_t block) {
    uint32_t first[3];
    std::memcpy(first, data, sizeof first);
    uint8_t expect[kBlockBytes];
    StampBlock(expect, block, Stamp{first[1], first[2]});
    if (std::memcmp(expect, data, kBlockBytes) != 0) return Stamp{~0u, 0};
    return Stamp{first[1], first[2]};
}

// What the test expects of every block; each entry changes only while its
// block's buffer is held, so the holder may compare without a lock of its own.
std::vector<Stamp> expected;
std::atomic<int> mismatches{0};

int32_t CheckDelivered(FsBuffer* b) {
    if (b->result != 0 ||
        ReadStamp(FsBufData(b), b->block) != expected[static_cast<size_t>(b->block)]) {
        ++mismatches;
    }
    PutBuffer(b);
    return 0;
}
void NoPrepare(FsBuffer*, SendRequest*) {}

void Worker(uint32_t id, steady_clock::time_point end, std::atomic<uint64_t>* progress) {
    std::mt19937 rng(id * 7919u + 1);
    std::uniform_int_distribution<int32_t> pick(0, kBlocks - 1);
    std::uniform_int_distribution<int> what(0, 9);
    SendRequest request{NoPrepare, CheckDelivered};
    uint32_t seq = 0;
    while (steady_clock::now() < end) {
        const int32_t block = pick(rng);
        const int op = what(rng);
        if (op < 2) {
            const int32_t count = 1 + block % 10;
            SendBuffer(kVol, std::min(block, kBlocks - count), &request, count);
        } else {
            FsBuffer* b = nullptr;
            if (GetBuffer(kVol, block, &b) != 0) {
                ++mismatches;
                continue;
            }
            Stamp& want = expected[static_cast<size_t>(block)];
            if (ReadStamp(FsBufData(b), block) != want) ++mismatches;
            if (op < 6) {
                want = Stamp{id, ++seq};
                StampBlock(FsBufData(b), block, want);
                b->flags |= kBufDirty;
            }
            if (PutBuffer(b) != 0) ++mismatches;
        }
        ++*progress;
    }
}

}  // namespace

TEST(CacheStress, SixteenProcessesKeepEveryBlockConsistent) {
    TestPod pod(kBlocks, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    ASSERT_EQ(CacheInit(), 0);
    expected.assign(kBlocks, Stamp{});
    // Block 0 holds the pod header: give every block a stamp first.
    for (int32_t blk = 0; blk < kBlocks; ++blk) {
        FsBuffer* b = GetEmptyFsBuffer();
        b->volume = kVol;
        b->block = blk;
        StampBlock(FsBufData(b), blk, Stamp{});
        b->flags |= kBufDirty;
        ASSERT_EQ(PutBuffer(b), 0);
    }

    std::atomic<uint64_t> progress{0};
    std::atomic<int> finished{0};
    const auto end = steady_clock::now() + kRunTime;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, end, &progress, &finished] {
            Worker(static_cast<uint32_t>(t + 1), end, &progress);
            ++finished;
        });
    }
    // A watchdog in place of an unbounded join: a deadlock fails the run.
    const auto deadline = steady_clock::now() + kRunTime + kStuckAfter;
    while (finished.load() < kThreads) {
        if (steady_clock::now() > deadline) {
            ADD_FAILURE() << "processes stuck: " << kThreads - finished.load();
            std::abort();
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(progress.load(), 1000u);

    // Everything was written through: the pod itself holds the last values.
    CacheShutdown();
    for (int32_t blk = 0; blk < kBlocks; ++blk) {
        const std::vector<uint8_t> raw =
            pod.ReadRaw(0, uint64_t{static_cast<uint32_t>(blk)} * kBlockBytes, kBlockBytes);
        ASSERT_EQ(raw.size(), kBlockBytes);
        ASSERT_EQ(ReadStamp(raw.data(), blk), expected[static_cast<size_t>(blk)])
            << "block " << blk;
    }
    const CacheCounts c = CacheGetCounts();
    EXPECT_EQ(c.total, 0);
}
