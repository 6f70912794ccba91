/*
 * Sets up a formatted volume in slot 0 for file system tests and moves bytes in and out of it
 * through the production calls. SetUp must run before root or Vol() is used. A typical test makes
 * a file with MakeFile, fills it with WriteBytes from Pattern and compares what ReadBytes returns.
 * MakeFile, StatusOf and SetOwner turn failures into gtest failures, while WriteBytes and
 * ReadBytes hand the status to the caller.
 */
#include "diskserver/store/fscorefixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podentry.h"
#include "platform/kernel/byteorder.h"

void FsCoreTest::SetUp() {
    VolumeTest::SetUp();
    // The pod has to be open before FormatSlot works on it, and the root id is read after the
    // format.
    pod_ = OpenPod(PodBlocks(), VolumeNumber(), 0, VolumeName());
    FormatSlot(0, VolumeName(), VolumeNumber());
    root = Vol().dcb.rootFid;
}

void FsCoreTest::TearDown() {
    pod_.reset();
    VolumeTest::TearDown();
}

VolumeRecord& FsCoreTest::Vol() {
    return podTable[0].volume;
}

FileId MakeFile(FileId container, const char* name, uint16_t kind, uint32_t owner,
                const AccessBlock* access) {
    const int32_t fid = FsAllocFd(container, owner, kind, 0, 1000, access);
    EXPECT_GT(fid, 0) << name;
    // An expectation does not stop the function, so a failed id must be kept from DirAddEntry; 0
    // tells the caller that no file was made.
    if (fid <= 0) return 0;
    const std::u16string n = U16(name);
    EXPECT_EQ(DirAddEntry(container, static_cast<FileId>(fid), IconInfo{}, 1000, n.c_str()), 0)
        << name;
    return static_cast<FileId>(fid);
}

int32_t WriteBytes(FileId fid, int32_t fork, uint32_t offset, const std::vector<uint8_t>& data) {
    size_t done = 0;
    int32_t rc = 0;
    while (done < data.size()) {
        FsBuffer* head = nullptr;
        FsBuffer** link = &head;
        for (int i = 0; i < kWriteMaxBuffers && done < data.size(); ++i) {
            const uint32_t off = offset + static_cast<uint32_t>(done);
            // A buffer ends at the next block boundary at the latest: with 1024-byte blocks,
            // offset 1000 gives 24 bytes, then 1024.
            size_t n = kBlockBytes - off % kBlockBytes;
            if (n > data.size() - done) n = data.size() - done;
            FsBuffer* b = GetEmptyFsBuffer();
            FsBufSetFileId(b, fid);
            FsBufSetOffset(b, off);
            FsBufSetCount(b, static_cast<uint32_t>(n));
            std::memcpy(FsBufData(b), data.data() + done, n);
            b->next = nullptr;
            *link = b;
            link = &b->next;
            done += n;
        }
        rc = FsWrite(kWriteChain, head, nullptr, fork);
        if (rc < 0) return rc;
    }
    return rc;
}

std::vector<uint8_t> ReadBytes(FileId fid, int32_t fork, uint32_t offset, uint32_t length,
                               int32_t* status) {
    std::vector<uint8_t> out;
    int32_t rc = 0;
    uint32_t at = offset;
    while (out.size() < length) {
        FsBuffer* chain = nullptr;
        rc = FsRead(kReadToChain, ReadTarget{.fileId = fid}, static_cast<int32_t>(at),
                    static_cast<int32_t>(length - out.size() + at % kBlockBytes), fork, &chain);
        // Zero is the end of the fork, a negative value a failure; both leave no chain to free.
        if (rc <= 0) break;
        for (FsBuffer* b = chain; b != nullptr; b = b->next) {
            const uint32_t from = FsBufOffset(b);
            const uint32_t n = FsBufCount(b);
            // FsRead starts at the block boundary below the offset, so leading bytes are skipped:
            // with 1024-byte blocks and at = 1030, the first 6.
            for (uint32_t i = 0; i < n && out.size() < length; ++i)
                if (from + i >= at) out.push_back(FsBufData(b)[i]);
        }
        at = offset + static_cast<uint32_t>(out.size());
        FsFreeChain(chain);
    }
    if (status != nullptr) *status = rc;
    return out;
}

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so higher ones are used.
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

FileStatus StatusOf(FileId fid) {
    FsBuffer* b = nullptr;
    EXPECT_EQ(FsGetFdBuffer(fid, &b), 0);
    if (b == nullptr) return FileStatus{};
    FileStatus st = FileStatusDecode(FsBufData(b));
    PutBuffer(b);
    return st;
}

void SetOwner(FileId fid, uint32_t owner) {
    FsBuffer* b = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &b), 0);
    PutLe32(FsBufData(b), 24, owner);
    // The refresh runs once the new owner is in the block, so it sees that value.
    FsRefreshAccessSum(b);
    b->flags |= kBufDirty;
    ASSERT_EQ(PutBuffer(b), 0);
}

std::vector<uint8_t> MapCopy(const VolumeRecord& vol) {
    return std::vector<uint8_t>(vol.dcb.map, vol.dcb.map + vol.dcb.mapBytes);
}
