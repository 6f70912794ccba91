// The read path: chain reads, client reads through the callbacks, runs,
// ordering, errors and the raw-volume read.
#include <gtest/gtest.h>

#include <cstring>

#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/podtable.h"

namespace {

// Most tests here end by comparing the cache's free count with kCacheBuffers, so a test must give
// back every buffer it takes, even one from a read that failed.
class ReadTest : public FsCoreTest {};

// What a client read delivered, buffer by buffer.
struct Delivered {
    // A client read asserts on these values after its buffers have gone back to the cache, so they
    // are copies and never pointers into a buffer.
    uint32_t offset, count;
    uint16_t sequence;
    int32_t result;
    std::vector<uint8_t> data;
};
// The deliver callback receives nothing but the buffer, so the destination reaches it through this
// pointer. ClientRead sets it before each read, and the vector must outlive that read.
std::vector<Delivered>* recording = nullptr;

// Stands in for a transaction's callback and owns each buffer it is given. It copies the whole
// 1024-byte block whatever the count says, so in a short last block only the first `count` bytes
// are file data. The copy must come before the buffer is put back.
int32_t Record(FsBuffer* buf) {
    recording->push_back({FsBufOffset(buf), FsBufCount(buf), FsBufSequence(buf), buf->result,
                          std::vector<uint8_t>(FsBufData(buf), FsBufData(buf) + kBlockBytes)});
    buf->next = nullptr;
    // A buffer whose read failed is dropped; a good one goes back as a cached block.
    if (buf->result != 0)
        PutEmptyFsBuffer(buf);
    else
        PutBuffer(buf);
    return 0;
}

// Reads for a client: a request buffer naming the file, offset and count.
int32_t ClientRead(FileId fid, uint32_t offset, uint32_t count, int32_t fork,
                   std::vector<Delivered>* out) {
    // Nothing clears the vector here, so a second read into the same one appends to it.
    recording = out;
    // The context lives in this stack frame, so every delivery must be finished when FsRead
    // returns. `prepare` stays null, which selects FsReadPrepare.
    ReadCtx tx;
    tx.deliver = Record;
    tx.request = GetEmptyFsBuffer();
    FsBufSetFileId(tx.request, fid);
    FsBufSetOffset(tx.request, offset);
    FsBufSetCount(tx.request, count);
    return FsRead(kReadToClient, ReadTarget{.transaction = &tx}, 0, 0, fork, nullptr);
}

TEST_F(ReadTest, ChainReadStartsAtTheBlockAndHoldsFiveBuffers) {
    const FileId f = MakeFile(root, "f");
    const std::vector<uint8_t> data = Pattern(9000, 1);
    ASSERT_GT(WriteBytes(f, 0, 0, data), 0);
    FsBuffer* chain = nullptr;
    // The read starts at block 0, and 100 + 8192 = 8292 bytes is capped at 5120, which is five
    // blocks.
    ASSERT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = f}, 100, 8192, 0, &chain), 5120);
    uint16_t seq = 1;
    uint32_t off = 0;
    for (FsBuffer* b = chain; b != nullptr; b = b->next, ++seq, off += kBlockBytes) {
        EXPECT_EQ(FsBufSequence(b), seq);
        EXPECT_EQ(FsBufOffset(b), off);
        EXPECT_EQ(FsBufCount(b), kBlockBytes);
        EXPECT_EQ(FsBufFileId(b), f);
        EXPECT_EQ(std::memcmp(FsBufData(b), data.data() + off, kBlockBytes), 0);
    }
    // The number starts at 1 and rises once per buffer, so 6 means that five were seen.
    EXPECT_EQ(seq, 6);
    FsFreeChain(chain);
    // The last buffer holds what is left before the end.
    ASSERT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = f}, 8192, 5000, 0, &chain), 9000 - 8192);
    // Offset 8192 is the start of block 8, and 9000 - 8192 = 808 bytes remain, so one buffer
    // covers them.
    EXPECT_EQ(chain->next, nullptr);
    EXPECT_EQ(FsBufCount(chain), 9000u - 8192);
    FsFreeChain(chain);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(ReadTest, EndOfForkAndArgumentErrors) {
    const FileId f = MakeFile(root, "f");
    ASSERT_GT(WriteBytes(f, 0, 0, Pattern(2048, 1)), 0);
    ASSERT_GT(WriteBytes(f, 1, 0, Pattern(10, 1)), 0);
    FsBuffer* chain = nullptr;
    // Reading exactly at the end gives 0 and no chain here, while the client read of the same
    // offset below gets kFsPastEnd.
    EXPECT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = f}, 2048, 10, 0, &chain), 0);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = f}, -1, 10, 0, &chain), kFsBadOffset);
    EXPECT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = f}, 0, -1, 0, &chain), kFsBadLength);
    EXPECT_EQ(FsRead(7, ReadTarget{.fileId = f}, 0, 10, 0, &chain), kFsBadArgument);
    FsBuffer* fdBuf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(f, &fdBuf), 0);
    EXPECT_EQ(FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, 4096, 10, 0, &chain), 0);
    // The end inside a block: the offset asked for decides, not the block.
    EXPECT_EQ(FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, 10, 100, 1, &chain), 0);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, 0, 10, 1, &chain), 10);
    FsFreeChain(chain);
    // The descriptor is released before the client reads, which look it up by FileId and lock it
    // themselves.
    PutBuffer(fdBuf);

    std::vector<Delivered> got;
    EXPECT_EQ(ClientRead(f, 2048, 100, 0, &got), kFsPastEnd);
    EXPECT_EQ(ClientRead(f, 1024, 100, 1, &got), kFsBadLength);
    EXPECT_EQ(ClientRead(f, 100, 100, 0, &got), kFsBadArgument);  // not block-aligned
    // 0x80000000 is a multiple of 1024, so it passes the alignment rule and is refused only
    // because it is negative as a signed 32-bit offset.
    EXPECT_EQ(ClientRead(f, 0x80000000u, 100, 0, &got), kFsBadOffset);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);  // every request buffer went back
}

TEST_F(ReadTest, ClientReadDeliversInOrderInRunsOfTen) {
    const FileId f = MakeFile(root, "f");
    const std::vector<uint8_t> data = Pattern(25 * kBlockBytes - 10, 3);
    ASSERT_GT(WriteBytes(f, 0, 0, data), 0);
    // With the blocks out of the cache the read has to go to the disk, where the spy can see the
    // size of each transfer.
    PurgeVolume(Vol().header.volumeNumber);
    std::vector<Delivered> got;
    PodFileSpy spy;
    ASSERT_EQ(ClientRead(f, 0, 1000000, 0, &got), 0);
    ASSERT_EQ(got.size(), 25u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].sequence, i + 1);
        EXPECT_EQ(got[i].offset, i * kBlockBytes);
        EXPECT_EQ(got[i].result, 0);
        const uint32_t n = i + 1 < got.size() ? kBlockBytes : kBlockBytes - 10;
        EXPECT_EQ(got[i].count, n);
        EXPECT_EQ(std::memcmp(got[i].data.data(), data.data() + i * kBlockBytes, n), 0) << i;
    }
    // The file's blocks are contiguous: the descriptor, then runs of at most
    // ten data blocks (the run at the direct/level-1 boundary is not joined).
    size_t dataReads = 0;
    for (size_t bytes : spy.readSizes) {
        EXPECT_LE(bytes, 10 * kBlockBytes);
        // Single-block transfers such as the descriptor are left out. The 25 data blocks then make
        // runs of 10, 10 and 5.
        if (bytes > kBlockBytes) ++dataReads;
    }
    EXPECT_EQ(dataReads, 3u);
}

TEST_F(ReadTest, SendProcSortsBySequence) {
    ReadCtx ctx;
    ctx.prepare = FsReadPrepare;
    ctx.deliver = FsReadSendProc;
    // This order covers each place of insertion: 3 into an empty chain, 1 before the head, 2 in
    // the middle, 5 at the tail and 4 just before it.
    const uint16_t order[] = {3, 1, 2, 5, 4};
    for (uint16_t s : order) {
        FsBuffer* b = GetEmptyFsBuffer();
        // FsReadCtxOf casts the void pointer back to SendRequest first, so that exact base pointer
        // must be stored.
        b->owner = static_cast<SendRequest*>(&ctx);
        b->result = 0;
        FsBufSetSequence(b, s);
        FsReadSendProc(b);
    }
    uint16_t want = 1;
    for (FsBuffer* b = ctx.head; b != nullptr; b = b->next)
        EXPECT_EQ(FsBufSequence(b), want++);
    EXPECT_EQ(want, 6);
    EXPECT_EQ(ctx.errorMark, 0);
    FsFreeChain(ctx.head);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(ReadTest, FailedBlockReadGivesBackEveryBuffer) {
    const FileId f = MakeFile(root, "f");
    ASSERT_GT(WriteBytes(f, 0, 0, Pattern(4000, 3)), 0);
    FsBuffer* fdBuf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(f, &fdBuf), 0);  // keep the descriptor cached
    PurgeVolume(Vol().header.volumeNumber);
    PodFileSpy spy;
    // The descriptor is already held, so the failing read falls on the file's data and not on the
    // lookup.
    spy.failReads = 1;
    FsBuffer* chain = nullptr;
    EXPECT_EQ(FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, 0, 4000, 0, &chain), kFsIoError);
    EXPECT_EQ(chain, nullptr);
    PutBuffer(fdBuf);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
    EXPECT_EQ(ReadBytes(f, 0, 0, 4000), Pattern(4000, 3));  // nothing bad stayed cached
}

class RawReadTest : public FsCoreTest {
  protected:
    int16_t VolumeNumber() const override { return 3; }
    const char* VolumeName() const override { return "System"; }
};

TEST_F(RawReadTest, ReadsVolumeBlocksClipsAtTheEndAndHidesTheSecurityBlock) {
    const FileId raw = FileIdRawVolume(Vol().dcb.fidFormat, 3);
    const uint32_t blocks = Vol().header.blocks;
    // A non-zero pattern ensures that the zeros expected below cannot come from the block's real
    // content.
    std::vector<uint8_t> secret(kBlockBytes, 0x5A);
    WriteBlock(0, 3, secret);
    std::vector<uint8_t> marked(kBlockBytes, 0x77);
    WriteBlock(0, blocks - 1, marked);
    const FileIdParts parts = FileIdDecode(Vol().dcb.fidFormat, root);
    systemRootFid.store(FileIdEncode(Vol().dcb.fidFormat, parts.volume, 0, parts.generation));

    std::vector<Delivered> got;
    // Five blocks are asked for but two remain, so the result is 2 * 1024 = 2048. A raw read
    // returns its byte count where a file read returns 0.
    EXPECT_EQ(ClientRead(raw, (blocks - 2) * kBlockBytes, 5 * kBlockBytes, 0, &got), 2048);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, marked);
    got.clear();
    // This covers blocks 2, 3 and 4. The hidden block is still delivered in its place and counted,
    // so offsets and the total of 3072 stay regular.
    EXPECT_EQ(ClientRead(raw, 2 * kBlockBytes, 3 * kBlockBytes, 0, &got), 3072);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].offset, 3 * kBlockBytes);
    EXPECT_EQ(got[1].data, std::vector<uint8_t>(kBlockBytes, 0));
    EXPECT_EQ(ReadBlock(0, 3), secret);  // the block itself is untouched
    EXPECT_EQ(ClientRead(raw, blocks * kBlockBytes, 1024, 0, &got), kFsPastEnd);
    systemRootFid.store(0);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

}  // namespace
