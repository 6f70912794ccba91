// Descriptor allocation, validated reads and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr uint32_t kBlocks = 3000;

class FdTest : public VolumeTest {
  protected:
    void SetUp() override {
        VolumeTest::SetUp();
        pod_ = OpenPod(kBlocks, 2);
        FormatSlot(0, "Data", 2);
        root_ = podTable[0].volume.dcb.rootFid;
    }
    VolumeRecord& vol() { return podTable[0].volume; }
    FileId NewFile(uint32_t owner = 42) {
        const int32_t fid = FsAllocFd(root_, owner, kFdKindFile, 5, 1000, nullptr);
        EXPECT_GT(fid, 0);
        return static_cast<FileId>(fid);
    }
    std::unique_ptr<TestPod> pod_;
    FileId root_ = 0;
};

TEST_F(FdTest, StaleIdAfterDeleteAndReuse) {
    const FileId old = NewFile();
    const FileIdParts parts = FileIdDecode(65, old);
    EXPECT_EQ(parts.index, 1u);
    EXPECT_EQ(parts.generation, 1u);
    ASSERT_EQ(FsDeleteFd(old), 0);
    EXPECT_EQ(FsGetFdBuffer(old, nullptr), kFsNotFound);  // free descriptor
    const FileId fresh = NewFile();
    EXPECT_EQ(FileIdDecode(65, fresh).index, 1u);
    EXPECT_EQ(FileIdDecode(65, fresh).generation, 2u);
    FsBuffer* buf = nullptr;
    EXPECT_EQ(FsGetFdBuffer(old, &buf), kFsStaleFileId);
    ASSERT_EQ(FsGetFdBuffer(fresh, &buf), 0);
    EXPECT_EQ(GetLe32(FsBufData(buf), kFdOwnFileIdOffset), fresh);
    EXPECT_EQ(GetLe32(FsBufData(buf), kFdCreatedCopyOffset), 1000u);
    EXPECT_EQ(GetLe16(FsBufData(buf), 48), 0);  // icon word's high half for type 5
    PutBuffer(buf);
}

// Descriptor blocks that are not cached are read with the ones after them in
// their group, so that allocations one after another read once a group.
TEST_F(FdTest, AllocationReadsTheRestOfTheGroupWithTheFirstBlock) {
    PurgeVolume(vol().header.volumeNumber);
    const uint32_t perGroup = vol().header.sectorSize;
    PodFileSpy spy;
    // Group 0 holds the root (descriptor 0): its free descriptors are read
    // as one run, then those of group 1.
    for (uint32_t i = 0; i < 2 * perGroup - 1; ++i)
        NewFile();
    EXPECT_EQ(spy.reads.load(), 2);
    EXPECT_EQ(spy.readSizes, (std::vector<size_t>{(perGroup - 1) * kBlockBytes,
                                                  perGroup * kBlockBytes}));
}

TEST_F(FdTest, GenerationWrapsToOne) {
    // Descriptor 1 has been used 31 times: the next use wraps to 1, never 0.
    const uint32_t block = FsFdIndexBlock(vol(), 1);
    std::vector<uint8_t> fd(kBlockBytes, 0);
    PutLe16(fd.data(), 2, 31);
    WriteBlock(0, static_cast<int32_t>(block), fd);
    const FileId fid = NewFile();
    EXPECT_EQ(FileIdDecode(65, fid).index, 1u);
    EXPECT_EQ(FileIdDecode(65, fid).generation, 1u);
}

TEST_F(FdTest, BadIdsAreRefused) {
    const uint32_t count = vol().dcb.descriptors;
    EXPECT_EQ(FsGetFdBuffer(0x80000000u, nullptr), kFsNotFound);
    EXPECT_EQ(FsGetFdBuffer(FileIdEncode(65, 2, count, 1), nullptr), kFsNotFound);
    EXPECT_EQ(FsFdBlock(FileIdEncode(65, 2, count, 1)), kFsNotFound);
    EXPECT_EQ(FsFdBlock(FileIdEncode(65, 2, count - 1, 1)),
              static_cast<int32_t>(vol().dcb.groupEnd[vol().dcb.groups - 1]));
    EXPECT_EQ(FsGetFdBuffer(FileIdEncode(65, 9, 1, 1), nullptr), kStoreNotReady);
    EXPECT_EQ(FsDeleteFd(root_), kFsTopContainer);
    EXPECT_EQ(FsCheckVolumeOnline(root_), kFsVolumeOffline);
    vol().diskState.store(kDiskOnline);
    EXPECT_EQ(FsCheckVolumeOnline(root_), 0);
}

TEST_F(FdTest, GarbageProtectionIsMasked) {
    const FileId fid = NewFile();
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0);
    FdSetProtection(FsBufData(buf), 0xFF);
    buf->flags |= kBufDirty;
    PutBuffer(buf);
    ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0);
    EXPECT_EQ(FdProtection(FsBufData(buf)), 0x33);
    EXPECT_NE(buf->flags & kBufFdWatch, 0);
    EXPECT_EQ(buf->accessSum, FileStatusAccessSum(FileStatusDecode(FsBufData(buf))));
    PutBuffer(buf);
}

TEST_F(FdTest, DescriptorTakenOnDiskIsSkipped) {
    // Descriptor 1 is in use on disk but free in the map: it stays taken.
    std::vector<uint8_t> fd(kBlockBytes, 0);
    PutLe16(fd.data(), 0, kFdInUse);
    WriteBlock(0, static_cast<int32_t>(FsFdIndexBlock(vol(), 1)), fd);
    const FileId fid = NewFile();
    EXPECT_EQ(FileIdDecode(65, fid).index, 2u);
    EXPECT_TRUE(FsTestBlockBit(vol(), FsFdIndexBlock(vol(), 1)));
}

TEST_F(FdTest, DeleteFreesEveryBlockOfBothForks) {
    const FileId fid = NewFile();
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0);
    // Data fork: direct block 100 and a single-indirect block 200 naming 201;
    // options fork: direct block 300.
    uint8_t* fd = FsBufData(buf);
    PutLe32(fd, FdDirectOffset(kForkData, 0), 100);
    PutLe32(fd, FdIndirectOffset(kForkData, 1), 200);
    PutLe32(fd, FdDirectOffset(kForkOptions, 0), 300);
    buf->flags |= kBufDirty;
    PutBuffer(buf);
    std::vector<uint8_t> indirect(kBlockBytes, 0);
    PutLe32(indirect.data(), 0, 201);
    WriteBlock(0, 200, indirect);
    for (uint32_t b : {100u, 200u, 201u, 300u})
        ASSERT_EQ(FsSetBlockBit(vol(), b), 0);
    const uint32_t inUse = vol().descriptorsInUse;

    ASSERT_EQ(FsDeleteFd(fid), 0);
    for (uint32_t b : {100u, 200u, 201u, 300u})
        EXPECT_FALSE(FsTestBlockBit(vol(), b)) << b;
    EXPECT_FALSE(FsTestBlockBit(vol(), FsFdIndexBlock(vol(), 1)));
    EXPECT_EQ(vol().descriptorsInUse, inUse - 1);
    const std::vector<uint8_t> after = ReadBlock(0, static_cast<int32_t>(FsFdIndexBlock(vol(), 1)));
    EXPECT_EQ(GetLe16(after.data(), 2), 1);  // the generation stays
    EXPECT_EQ(GetLe16(after.data(), 0), 0);
}

TEST_F(FdTest, DeleteWhoseIndirectReadFailsFreesNothing) {
    const FileId fid = NewFile();
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0);
    PutLe32(FsBufData(buf), FdDirectOffset(kForkData, 0), 100);
    PutLe32(FsBufData(buf), FdIndirectOffset(kForkData, 1), 200);
    buf->flags |= kBufDirty;
    PutBuffer(buf);
    ASSERT_EQ(FsSetBlockBit(vol(), 100), 0);
    ASSERT_EQ(FsSetBlockBit(vol(), 200), 0);
    PurgeVolume(2);
    {
        PodFileSpy spy;
        spy.failReads = 100;
        EXPECT_LT(FsDeleteFd(fid), 0);
    }
    EXPECT_TRUE(FsTestBlockBit(vol(), 100));
    EXPECT_TRUE(FsTestBlockBit(vol(), 200));
    EXPECT_EQ(FsGetFdBuffer(fid, &buf), 0);  // the file is whole
    PutBuffer(buf);
    Take911Reports();
}

TEST_F(FdTest, FileLimitKeepsDescriptorsForTheSuperUserOnVolumeOne) {
    ResetLocalSlots();
    auto pod = OpenPod(2 * 1024 + 8, 1);  // 2 groups: 8 descriptors
    FormatSlot(0, "One", 1);
    ScopedVar unused("ZORLO_VD_FILE_LIMIT", nullptr);  // the limit is read once: default 64
    // 8 descriptors, root in use: 8 - 1 - 1 = 6 free-minus-one, below 64.
    EXPECT_EQ(FsAllocFd(podTable[0].volume.dcb.rootFid, 42, kFdKindFile, 0, 0, nullptr),
              kFsDiskFull);
    int made = 0;
    while (FsAllocFd(podTable[0].volume.dcb.rootFid, kSuperUserId, kFdKindFile, 0, 0, nullptr) > 0)
        ++made;
    EXPECT_EQ(made, 7);  // down to the last descriptor
}

}  // namespace

namespace {

// Room for some 780 descriptors (four in each group of 1024 blocks).
class ManyFdTest : public FdTest {
  protected:
    void SetUp() override {
        VolumeTest::SetUp();
        pod_ = OpenPod(200000, 2);
        FormatSlot(0, "Data", 2);
        root_ = podTable[0].volume.dcb.rootFid;
    }
};

// Processes allocate and free descriptors at once: the counter and the map
// agree with what is left at the end (no update of the counter is lost).
TEST_F(ManyFdTest, ParallelAllocationKeepsTheCounters) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    const uint32_t inUse = vol().descriptorsInUse;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                const int32_t a = FsAllocFd(root_, 42, kFdKindFile, 0, 1000, nullptr);
                const int32_t b = FsAllocFd(root_, 42, kFdKindFile, 0, 1000, nullptr);
                if (a <= 0 || b <= 0 || FsDeleteFd(static_cast<FileId>(a)) != 0) ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(vol().descriptorsInUse, inUse + kThreads * kRounds);
    uint32_t marked = 0;
    for (uint32_t g = 0; g < vol().dcb.groups; ++g)
        for (uint32_t b = vol().dcb.groupStart[g]; b <= vol().dcb.groupEnd[g]; ++b)
            marked += FsTestBlockBit(vol(), b) ? 1 : 0;
    EXPECT_EQ(marked, inUse + kThreads * kRounds);
}

}  // namespace
