// The write path: tree growth, partial blocks, limits and allocation, and
// emptying and copying forks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volfixture.h"

namespace {

class WriteTest : public FsCoreTest {};

// A fork that reaches past the first block of the triple-indirect level
// needs 65,896 data blocks and their indirect blocks.
class BigWriteTest : public FsCoreTest {
  protected:
    uint32_t PodBlocks() const override { return 72000; }
};

TEST_F(BigWriteTest, RoundTripsAcrossEveryTreeBoundary) {
    const FileId f = MakeFile(root, "big");
    constexpr uint32_t kBlocks = 65897;
    const std::vector<uint8_t> data = Pattern(size_t{kBlocks} * kBlockBytes - 300, 7);
    ASSERT_GT(WriteBytes(f, 0, 0, data), 0);
    EXPECT_EQ(StatusOf(f).size, data.size());
    PurgeVolume(Vol().header.volumeNumber);  // read back from the pod, not the cache
    for (uint32_t boundary : {103u, 359u, 65895u}) {
        const uint32_t at = (boundary - 2) * kBlockBytes + 500;
        int32_t rc = 0;
        const std::vector<uint8_t> got = ReadBytes(f, 0, at, 3000, &rc);
        ASSERT_EQ(got.size(), 3000u) << boundary << " rc " << rc;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << boundary;
    }
    // The tail, which ends inside its block.
    const uint32_t tail = static_cast<uint32_t>(data.size()) - 1500;
    const std::vector<uint8_t> end = ReadBytes(f, 0, tail, 5000);
    ASSERT_EQ(end.size(), 1500u);
    EXPECT_TRUE(std::equal(end.begin(), end.end(), data.begin() + tail));
    // Emptying gives every block back: data, and the indirect blocks.
    const uint32_t before = Vol().blocksInUse;
    ASSERT_EQ(FsTruncate(f, kTruncData), 0);
    EXPECT_EQ(before - Vol().blocksInUse, kBlocks + 1 + 1 + 256 + 1 + 1 + 1);
}

TEST_F(WriteTest, PartialWriteChangesOnlyItsBytes) {
    const FileId f = MakeFile(root, "f");
    std::vector<uint8_t> data = Pattern(3000, 1);
    ASSERT_EQ(WriteBytes(f, 0, 0, data), 3000);
    PurgeVolume(Vol().header.volumeNumber);
    const std::vector<uint8_t> ten(10, 0xAB);
    ASSERT_EQ(WriteBytes(f, 0, 1500, ten), 10);
    for (size_t i = 0; i < 10; ++i)
        data[1500 + i] = 0xAB;
    EXPECT_EQ(ReadBytes(f, 0, 0, 3000), data);
    EXPECT_EQ(StatusOf(f).size, 3000u);
}

TEST_F(WriteTest, AppendsAtSizeButLeavesNoHoles) {
    const FileId f = MakeFile(root, "f");
    ASSERT_EQ(WriteBytes(f, 0, 0, Pattern(100, 2)), 100);
    EXPECT_EQ(WriteBytes(f, 0, 101, Pattern(5, 3)), kFsPastEnd);
    EXPECT_EQ(StatusOf(f).size, 100u);
    ASSERT_EQ(WriteBytes(f, 0, 100, Pattern(2000, 3)), 2000);
    std::vector<uint8_t> want = Pattern(100, 2);
    const std::vector<uint8_t> more = Pattern(2000, 3);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(ReadBytes(f, 0, 0, 2100), want);
    // The options fork grows on its own.
    ASSERT_EQ(WriteBytes(f, 1, 0, Pattern(10, 4)), 10);
    EXPECT_EQ(StatusOf(f).optionsSize, 10u);
    EXPECT_EQ(StatusOf(f).size, 2100u);
}

// A chain of `n` one-block buffers for `fid` from offset `off`.
FsBuffer* Chain(FileId fid, uint32_t off, int n, uint32_t count = kBlockBytes) {
    FsBuffer* head = nullptr;
    FsBuffer** link = &head;
    for (int i = 0; i < n; ++i) {
        FsBuffer* b = GetEmptyFsBuffer();
        FsBufSetFileId(b, fid);
        FsBufSetOffset(b, off + static_cast<uint32_t>(i) * kBlockBytes);
        FsBufSetCount(b, count);
        b->next = nullptr;
        *link = b;
        link = &b->next;
    }
    return head;
}

TEST_F(WriteTest, RefusedChainsConsumeTheirBuffersAndChangeNothing) {
    const FileId f = MakeFile(root, "f");
    const FileId dir = MakeFile(root, "dir", 1);
    const std::vector<uint8_t> map = MapCopy(Vol());
    struct Case {
        const char* what;
        int32_t mode;
        FsBuffer* chain;
        int32_t status;
    };
    FsBuffer* shifted = Chain(f, 0, 2);
    FsBufSetOffset(shifted->next, 3000);  // not in its own block
    FsBuffer* negative = Chain(f, 0, 1);
    FsBufSetOffset(negative, 0x80000000u);
    const Case cases[] = {
        {"six buffers", kWriteChain, Chain(f, 0, 6), kFsBadArgument},
        {"empty", kWriteChain, Chain(f, 0, 2, 0), kFsBadLength},
        {"negative offset", kWriteChain, negative, kFsBadOffset},
        {"client into a container", kWriteFromClient, Chain(dir, 0, 1), kFsNoAccess},
        {"buffer out of place", kWriteChain, shifted, kFsBadArgument},
        {"bad mode", 4, Chain(f, 0, 1), kFsBadArgument},
        {"offset past the end", kWriteChain, Chain(f, 0x7FFFFC00u, 1), kFsPastEnd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FsWrite(c.mode, c.chain, nullptr, 0), c.status) << c.what;
    EXPECT_EQ(MapCopy(Vol()), map);
    EXPECT_EQ(StatusOf(f).size, 0u);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);

    // Mode 3: a chain of another file is refused; the descriptor stays held.
    FsBuffer* fdBuf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(f, &fdBuf), 0);
    fdBuf->next = Chain(dir, 0, 1);
    EXPECT_EQ(FsWrite(kWriteHeldFd, fdBuf, &Vol(), 0), kFsBadArgument);
    EXPECT_EQ(fdBuf->next, nullptr);
    PutBuffer(fdBuf);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(WriteTest, WriteNeedingMoreBlocksThanFreeChangesNothing) {
    const FileId f = MakeFile(root, "f");
    // Take every free data block but two.
    std::vector<uint32_t> hog(Vol().header.blocks + 1, 0);
    const uint32_t taken = FsAllocDataBlocks(Vol(), Vol().header.blocks, hog.data());
    ASSERT_GT(taken, 2u);
    FsClearBlockBit(Vol(), hog[0]);
    FsClearBlockBit(Vol(), hog[1]);
    const std::vector<uint8_t> map = MapCopy(Vol());
    const uint32_t inUse = Vol().blocksInUse;
    EXPECT_EQ(WriteBytes(f, 0, 0, Pattern(3 * kBlockBytes, 5)), kFsDiskFull);
    EXPECT_EQ(MapCopy(Vol()), map);
    EXPECT_EQ(Vol().blocksInUse, inUse);
    EXPECT_EQ(StatusOf(f).size, 0u);
    EXPECT_EQ(WriteBytes(f, 0, 0, Pattern(2 * kBlockBytes, 5)), 2048);
    EXPECT_EQ(StatusOf(f).size, 2048u);
}

// A new indirect block that does not reach the disk takes the new blocks
// below it back to the map with it: a failed write leaves no block marked
// that no file holds. The writes before the node's (its data block, and at
// level 2 its new level-1 child) succeed.
TEST_F(WriteTest, LostNewIndirectBlockFreesTheBlocksBelowIt) {
    struct Case {
        const char* what;
        uint32_t fileBlocks;  // the write appends the block after these
        int writesBeforeNode;
    };
    const Case cases[] = {{"level 1", 103, 1}, {"level 2", 359, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileId f = MakeFile(root, c.what);
        const uint32_t size = c.fileBlocks * kBlockBytes;
        ASSERT_EQ(WriteBytes(f, 0, 0, Pattern(size, 9)), static_cast<int32_t>(size % 5120));
        const std::vector<uint8_t> map = MapCopy(Vol());
        const uint32_t inUse = Vol().blocksInUse;
        {
            PodFileSpy spy;
            spy.passWrites = c.writesBeforeNode;
            spy.failWrites = 1;
            EXPECT_LT(WriteBytes(f, 0, size, Pattern(kBlockBytes, 3)), 0);
            EXPECT_EQ(spy.failWrites.load(), 0);
        }
        Take911Reports();
        EXPECT_EQ(Vol().blocksInUse, inUse);
        EXPECT_EQ(MapCopy(Vol()), map);
        EXPECT_EQ(StatusOf(f).size, size);
        // The fork still ends where it did, and the next append succeeds.
        ASSERT_EQ(WriteBytes(f, 0, size, Pattern(kBlockBytes, 3)), 1024);
        EXPECT_EQ(ReadBytes(f, 0, size, kBlockBytes), Pattern(kBlockBytes, 3));
    }
}

// An existing indirect block whose rewrite fails keeps its old entries on
// the disk: the blocks this write was to link through it go back to the map,
// and the fork ends where the blocks it still reaches end. Bytes written into
// a block the file already held stay (the "partly filled" case).
TEST_F(WriteTest, FailedRewriteOfAnIndirectBlockFreesWhatItWasToLink) {
    struct Case {
        const char* what;
        uint32_t size;  // the append starts here
        uint32_t bytes;
        int writesBeforeNode;
        uint32_t sizeAfter;
        uint32_t nextAppendBlocks;  // blocks a one-block append from sizeAfter takes
    };
    constexpr uint32_t k = kBlockBytes;
    const Case cases[] = {
        {"new data block in a level-1 block", 104 * k, k, 1, 104 * k, 1},
        {"new level-1 block in a level-2 block", 615 * k, k, 2, 615 * k, 2},
        {"partly filled last block", 104 * k - 500, 500 + k, 2, 104 * k, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileId f = MakeFile(root, c.what);
        ASSERT_GT(WriteBytes(f, 0, 0, Pattern(c.size, 9)), 0);
        const std::vector<uint8_t> map = MapCopy(Vol());
        const uint32_t inUse = Vol().blocksInUse;
        const std::vector<uint8_t> append = Pattern(c.bytes, 3);
        {
            PodFileSpy spy;
            spy.passWrites = c.writesBeforeNode;
            spy.failWrites = 1;
            EXPECT_LT(WriteBytes(f, 0, c.size, append), 0);
            EXPECT_EQ(spy.failWrites.load(), 0);
        }
        Take911Reports();
        EXPECT_EQ(Vol().blocksInUse, inUse);
        EXPECT_EQ(MapCopy(Vol()), map);
        ASSERT_EQ(StatusOf(f).size, c.sizeAfter);
        PurgeVolume(Vol().header.volumeNumber);  // what the pod holds, not the cache
        const uint32_t kept = c.sizeAfter - c.size;
        EXPECT_EQ(ReadBytes(f, 0, c.size, c.bytes),
                  std::vector<uint8_t>(append.begin(), append.begin() + kept));
        // The next append links its blocks through the same node.
        ASSERT_EQ(WriteBytes(f, 0, c.sizeAfter, Pattern(k, 4)), 1024);
        PurgeVolume(Vol().header.volumeNumber);
        EXPECT_EQ(ReadBytes(f, 0, c.sizeAfter, 2 * k), Pattern(k, 4));
        EXPECT_EQ(Vol().blocksInUse, inUse + c.nextAppendBlocks);
    }
}

// Whole new blocks that follow one another go to the pod in one transfer,
// before the descriptor that links them; a run that fails counts as not
// written: its blocks go back to the map and the fork keeps its size.
TEST_F(WriteTest, WholeBlocksThatFollowEachOtherAreOneTransfer) {
    const FileId f = MakeFile(root, "run");
    const std::vector<uint8_t> five = Pattern(5 * kBlockBytes, 11);
    {
        PodFileSpy spy;
        ASSERT_EQ(WriteBytes(f, 0, 0, five), 5120);
        EXPECT_EQ(spy.writes.load(), 2);  // the run, then the descriptor
    }
    PurgeVolume(Vol().header.volumeNumber);
    EXPECT_EQ(ReadBytes(f, 0, 0, 5120), five);

    const FileId g = MakeFile(root, "failed run");
    const std::vector<uint8_t> map = MapCopy(Vol());
    const uint32_t inUse = Vol().blocksInUse;
    {
        PodFileSpy spy;
        spy.failWrites = 1;
        EXPECT_LT(WriteBytes(g, 0, 0, Pattern(3 * kBlockBytes, 12)), 0);
        EXPECT_EQ(spy.failWrites.load(), 0);
    }
    Take911Reports();
    EXPECT_EQ(Vol().blocksInUse, inUse);
    EXPECT_EQ(MapCopy(Vol()), map);
    EXPECT_EQ(StatusOf(g).size, 0u);
    ASSERT_EQ(WriteBytes(g, 0, 0, Pattern(3 * kBlockBytes, 12)), 3072);
    PurgeVolume(Vol().header.volumeNumber);
    EXPECT_EQ(ReadBytes(g, 0, 0, 3072), Pattern(3 * kBlockBytes, 12));
}

TEST_F(WriteTest, DamagedVolumeRecordRefusesTheWrite) {
    const FileId f = MakeFile(root, "f");
    const std::vector<uint8_t> map = MapCopy(Vol());
    Vol().dcb.checksum ^= 1;
    EXPECT_EQ(WriteBytes(f, 0, 0, Pattern(100, 1)), kStoreNotReady);
    Vol().dcb.checksum ^= 1;
    EXPECT_EQ(MapCopy(Vol()), map);
    EXPECT_EQ(StatusOf(f).size, 0u);
}

TEST_F(WriteTest, TruncateAndClearEmptyTheChosenForks) {
    const FileId f = MakeFile(root, "f");
    const uint32_t base = Vol().blocksInUse;
    ASSERT_GT(WriteBytes(f, 0, 0, Pattern(5000, 1)), 0);
    ASSERT_GT(WriteBytes(f, 1, 0, Pattern(3000, 2)), 0);
    EXPECT_EQ(Vol().blocksInUse, base + 5 + 3);
    ASSERT_EQ(FsTruncate(f, kTruncOptions), 0);
    EXPECT_EQ(StatusOf(f).optionsSize, 0u);
    EXPECT_EQ(StatusOf(f).size, 5000u);
    EXPECT_EQ(Vol().blocksInUse, base + 5);
    ASSERT_EQ(FsTruncate(f, kTruncData | kTruncOptions), 0);
    EXPECT_EQ(StatusOf(f).size, 0u);
    EXPECT_EQ(Vol().blocksInUse, base);
    int32_t rc = 1;
    EXPECT_TRUE(ReadBytes(f, 0, 0, 10, &rc).empty());
    EXPECT_EQ(rc, 0);

    ASSERT_GT(WriteBytes(f, 0, 0, Pattern(2000, 3)), 0);
    ASSERT_GT(WriteBytes(f, 1, 0, Pattern(20, 4)), 0);
    ASSERT_EQ(FsClearForks(f), 0);
    EXPECT_EQ(StatusOf(f).size, 0u);
    EXPECT_EQ(StatusOf(f).optionsSize, 0u);
    EXPECT_EQ(Vol().blocksInUse, base);
}

TEST_F(WriteTest, CopyForksCopiesBoth) {
    const FileId src = MakeFile(root, "src");
    const FileId dst = MakeFile(root, "dst");
    const std::vector<uint8_t> data = Pattern(12000, 8);
    const std::vector<uint8_t> opts = Pattern(1500, 9);
    ASSERT_GT(WriteBytes(src, 0, 0, data), 0);
    ASSERT_GT(WriteBytes(src, 1, 0, opts), 0);
    ASSERT_EQ(FsCopyForks(src, dst), 0);
    EXPECT_EQ(ReadBytes(dst, 0, 0, 12000), data);
    EXPECT_EQ(ReadBytes(dst, 1, 0, 1500), opts);
    EXPECT_EQ(ReadBytes(src, 0, 0, 12000), data);  // the source's blocks are untouched
    EXPECT_EQ(StatusOf(dst).size, 12000u);
    EXPECT_EQ(FsCopyForks(src, src), kFsBadArgument);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// A pod with one block per track and an extra offset of 7 before group 0:
// the blocks between the track and group 0 hold data, but blocks 0-4 (the
// header, the online word, the security record) never do.
class ShortTrackTest : public VolumeTest {
  protected:
    void SetUp() override {
        VolumeTest::SetUp();
        pod_ = OpenPod(4096, 2);
        VolumeHeader& vh = podTable[0].volume.header;
        vh.blocksPerTrack = 1;
        vh.offset = 7;
        FormatSlot(0, "Test", 2);
    }
    std::unique_ptr<TestPod> pod_;
};

TEST_F(ShortTrackTest, DataNeverLandsOnTheVolumesOwnBlocks) {
    VolumeRecord& vol = podTable[0].volume;
    ASSERT_EQ(vol.dcb.groupStart[0], 8u);
    std::vector<uint32_t> all(vol.header.blocks + 1, 0);
    const uint32_t taken = FsAllocDataBlocks(vol, vol.header.blocks, all.data());
    ASSERT_GT(taken, 0u);
    std::vector<bool> seen(vol.header.blocks, false);
    for (uint32_t i = 0; i < taken; ++i)
        seen[all[i]] = true;
    for (uint32_t b = 0; b < 5; ++b)
        EXPECT_FALSE(seen[b]) << "block " << b;
    for (uint32_t b = 5; b < 8; ++b)
        EXPECT_TRUE(seen[b]) << "block " << b;  // the offset area still holds data
}

// Volume 1 keeps ZORLO_VD_DATA_LIMIT (default 1024) data blocks for owner
// 3853.
class ReserveTest : public FsCoreTest {
  protected:
    int16_t VolumeNumber() const override { return 1; }
};

TEST_F(ReserveTest, OnlyTheSuperuserWritesIntoTheReserve) {
    const FileId mine = MakeFile(root, "mine", 0, 3853);
    const FileId theirs = MakeFile(root, "theirs", 0, 3853);
    SetOwner(theirs, 42);
    // Leave 1028 free data blocks.
    const int64_t base = int64_t{Vol().header.blocksPerTrack} + Vol().header.offset;
    const int64_t freeNow = int64_t{Vol().header.blocks} - base - Vol().dcb.descriptors -
                            Vol().blocksInUse + Vol().descriptorsInUse;
    ASSERT_GT(freeNow, 1028);
    std::vector<uint32_t> hog(static_cast<size_t>(freeNow), 0);
    ASSERT_EQ(FsAllocDataBlocks(Vol(), static_cast<uint32_t>(freeNow - 1028), hog.data()),
              static_cast<uint32_t>(freeNow - 1028));
    EXPECT_EQ(WriteBytes(theirs, 0, 0, Pattern(5 * kBlockBytes, 1)), kFsDiskFull);
    EXPECT_EQ(WriteBytes(theirs, 0, 0, Pattern(4 * kBlockBytes, 1)), 4096);
    EXPECT_EQ(WriteBytes(mine, 0, 0, Pattern(5 * kBlockBytes, 1)), 5120);
}

}  // namespace

namespace {

// Writers of different files and readers run at once: every file ends with
// what its writer wrote and every block is counted once.
TEST_F(WriteTest, ParallelWritersAndReaders) {
    constexpr int kWriters = 4;
    constexpr int kPieces = 40;
    constexpr size_t kPiece = 700;
    const FileId shared = MakeFile(root, "shared");
    const std::vector<uint8_t> sharedData = Pattern(20000, 99);
    ASSERT_GT(WriteBytes(shared, 0, 0, sharedData), 0);
    FileId files[kWriters];
    for (int i = 0; i < kWriters; ++i)
        files[i] = MakeFile(root, ("w" + std::to_string(i)).c_str());
    const uint32_t before = Vol().blocksInUse;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            const std::vector<uint8_t> all = Pattern(kPiece * kPieces, static_cast<uint32_t>(i));
            for (int p = 0; p < kPieces; ++p) {
                const std::vector<uint8_t> piece(all.begin() + p * kPiece,
                                                 all.begin() + (p + 1) * kPiece);
                if (WriteBytes(files[i], 0, static_cast<uint32_t>(p * kPiece), piece) < 0)
                    ++failures;
            }
        });
        threads.emplace_back([&] {
            for (int r = 0; r < 20; ++r)
                if (ReadBytes(shared, 0, 0, 20000) != sharedData) ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const uint32_t blocksEach = (kPiece * kPieces + kBlockBytes - 1) / kBlockBytes;
    EXPECT_EQ(Vol().blocksInUse - before, kWriters * blocksEach);
    for (int i = 0; i < kWriters; ++i)
        EXPECT_EQ(ReadBytes(files[i], 0, 0, kPiece * kPieces),
                  Pattern(kPiece * kPieces, static_cast<uint32_t>(i)));
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

}  // namespace
