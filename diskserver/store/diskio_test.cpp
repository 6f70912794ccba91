/*
 * Runs the block I/O layer and the pod-file table beneath it against real files in temporary
 * directories. Most tests put a small pod into a slot of the global podTable, send loose buffers
 * through DiskIO or DiskIOList, and then look at the data files themselves, so that a wrong
 * position cannot cancel out between a write and a read. A PodFileSpy in scope counts transfers or
 * makes them fail. Slots and 911 reports are program-wide state: the fixture resets the slots
 * after each of its tests, and a test drains old reports before it counts new ones.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diskserver/store/diskio.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/podstatus.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr int16_t kVol = 5;

// A buffer outside the cache: DiskIO works on any FsBuffer.
struct LooseBuffers {
    // Chains the buffers in index order and ends the chain with null, as DiskIOList expects. The
    // next pointers point into the vector, so it must keep its size from here on. Only volume and
    // next are set; a test sets block and flags itself.
    explicit LooseBuffers(int n) : bufs(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            FsBuffer& b = bufs[static_cast<size_t>(i)];
            b.volume = kVol;
            b.next = i + 1 < n ? &bufs[static_cast<size_t>(i) + 1] : nullptr;
        }
    }
    FsBuffer* at(int i) { return &bufs[static_cast<size_t>(i)]; }
    std::vector<FsBuffer> bufs;
};

// Byte i is seed + 7i modulo 256: seed 3 gives 3, 10, 17 and so on. Two different seeds differ at
// every byte, so a block that lands in the wrong place shows at once.
void Fill(FsBuffer* b, uint8_t seed) {
    for (size_t i = 0; i < kBlockBytes; ++i)
        FsBufData(b)[i] = static_cast<uint8_t>(seed + i * 7);
}

// Compares a whole block and takes no length, so `data` must have at least kBlockBytes bytes.
bool Holds(const uint8_t* data, uint8_t seed) {
    for (size_t i = 0; i < kBlockBytes; ++i) {
        if (data[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    }
    return true;
}

class DiskIoTest : public ::testing::Test {
  protected:
    // Runs after the locals of the test body are gone, and also when an ASSERT ended the body
    // early, so no slot set up by one test reaches the next.
    void TearDown() override { ResetLocalSlots(); }
};

}  // namespace

TEST_F(DiskIoTest, OpenFillsTheSlotAndRootFileId) {
    TestPod pod(64, kVol, 0, "System");
    ASSERT_EQ(pod.openStatus(), 0);
    const VolumeRecord& rec = podTable[0].volume;
    EXPECT_EQ(rec.diskState.load(), kDiskDriverReady);
    EXPECT_EQ(rec.header.blocks, 64u);
    EXPECT_EQ(rec.header.volumeNumber, kVol);
    // For volume 5 this is 0x00050000 | 0x04000000 | 1 = 0x04050001: the volume number sits above
    // the low 16 bits.
    EXPECT_EQ(rec.dcb.rootFid, (uint32_t{kVol} << 16) | 0x04000000u | 1u);
    EXPECT_EQ(DiskFindPod(kVol), 0);
    EXPECT_EQ(DiskFindPod(kVol + 1), kFsVolumeOffline);
}

TEST_F(DiskIoTest, BadHeadersAndMissingPodsAreRefused) {
    struct Case {
        const char* what;
        size_t offset;
        uint16_t value;
    };
    // Each case overwrites one 16-bit word of a good header. The wrong magic also moves the word
    // sum off 0; the other two cases leave the magic intact, so only the sum can refuse them.
    const Case cases[] = {
        {"bad magic", 0, 0x6363},
        {"bad sum", 100, 1},  // a reserved byte, counted by the header sum
        {"bad sum in the identity", 2, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        uint8_t raw[kPodHeaderBytes];
        PodHeaderEncode(MakePodHeader(64, kVol), raw);
        // Patched after encoding, so the sum stored in the header no longer fits its words.
        PutLe16(raw, c.offset, c.value);
        WritePodFiles(dir.path(), raw, 64);
        ConfigureSlot(0, dir.path());
        EXPECT_EQ(DiskOpenPod(0), kStorePodOpenFailed);
        EXPECT_EQ(podTable[0].volume.diskState.load(), kDiskStopped);
        EXPECT_EQ(DiskFindPod(kVol), kFsVolumeOffline);
        ResetLocalSlots();
    }
    // With no data file 0 in the directory, the opening fails before there is a header to check.
    TempDir empty;
    ConfigureSlot(1, empty.path());
    EXPECT_EQ(DiskOpenPod(1), kStorePodOpenFailed);
    EXPECT_EQ(podTable[1].volume.diskState.load(), kDiskStopped);

    ConfigureSlot(2, empty.path());
    // A drive letter of 0 marks a slot without a path. The status differs from the one for slot 1
    // although the directory is just as empty, so the letter is what decides.
    podTable[2].volume.driveLetter = 0;
    EXPECT_EQ(DiskOpenPod(2), kStoreNoPath);
}

TEST_F(DiskIoTest, ASecondOpenOfTheSamePodIsRefused) {
    TestPod pod(64, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    // Slot 1 names the directory whose data file 0 slot 0 holds locked, so the lock refuses it
    // although the header is good.
    ConfigureSlot(1, pod.dir());
    EXPECT_EQ(DiskOpenPod(1), kStorePodOpenFailed);
    EXPECT_EQ(podTable[1].volume.diskState.load(), kDiskStopped);
    // Reopening the slot that holds it works: it gives up its own files first.
    EXPECT_EQ(DiskOpenPod(0), 0);
    // Once the holder closes, another slot may have the pod.
    DiskClosePod(0);
    EXPECT_EQ(DiskOpenPod(1), 0);
}

TEST_F(DiskIoTest, BlockWriteAndReadAndTheirRefusals) {
    TestPod pod(64, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    LooseBuffers b(1);
    // Block 63 is the last of a 64-block pod and starts at byte 64512, so this also tests the
    // upper edge of the range check.
    b.at(0)->block = 63;
    Fill(b.at(0), 3);
    b.at(0)->flags = kBufDirty;
    ASSERT_EQ(DiskIO(b.at(0)), 0);
    EXPECT_EQ(b.at(0)->result, 0);
    EXPECT_TRUE(b.at(0)->flags & kBufValid);
    EXPECT_TRUE(b.at(0)->flags & kBufDirty);  // left to the caller
    EXPECT_TRUE(Holds(pod.ReadRaw(0, 63 * kBlockBytes, kBlockBytes).data(), 3));

    // Without the dirty flag the same call reads. The data is zeroed first, so the pattern can
    // only come back from the file.
    b.at(0)->flags = 0;
    std::memset(FsBufData(b.at(0)), 0, kBlockBytes);
    ASSERT_EQ(DiskIO(b.at(0)), 0);
    EXPECT_TRUE(Holds(FsBufData(b.at(0)), 3));

    struct Case {
        int16_t volume;
        int32_t block;
        int32_t reason;
    };
    // 64 is the first block past the end and -1 the last one before the start. The third case uses
    // a block that would be valid, so only the volume lookup can fail.
    for (const Case& c : {Case{kVol, 64, kFsBadOffset}, Case{kVol, -1, kFsBadOffset},
                          Case{kVol + 1, 0, kFsVolumeOffline}}) {
        b.at(0)->volume = c.volume;
        b.at(0)->block = c.block;
        // Clearing the flags selects a read and makes the valid flag checked below the work of
        // this very call.
        b.at(0)->flags = 0;
        EXPECT_EQ(DiskIO(b.at(0)), kStoreIoFailed);
        EXPECT_EQ(b.at(0)->result, c.reason);
        EXPECT_TRUE(b.at(0)->flags & kBufValid);
    }
}

TEST_F(DiskIoTest, ShortDataFileAndFailedReadsGive109AndLeaveTheFileUsable) {
    TestPod pod(64, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    // Block 80 now passes the range check against the header but starts at byte 81920, beyond the
    // 65536 bytes of 64 blocks. The reason is therefore -109 from the transfer and not -111.
    podTable[0].volume.header.blocks = 100;  // the header claims more than the file holds
    LooseBuffers b(1);
    b.at(0)->block = 80;
    EXPECT_EQ(DiskIO(b.at(0)), kStoreIoFailed);
    EXPECT_EQ(b.at(0)->result, kFsIoError);

    PodFileSpy spy;
    // Only the next read fails; the one after it goes through to the file again.
    spy.failReads = 1;
    b.at(0)->block = 10;
    EXPECT_EQ(DiskIO(b.at(0)), kStoreIoFailed);
    EXPECT_EQ(b.at(0)->result, kFsIoError);
    // The failed handle was dropped, not kept locked: the next read opens anew.
    EXPECT_EQ(DiskIO(b.at(0)), 0);
    EXPECT_EQ(b.at(0)->result, 0);
}

TEST_F(DiskIoTest, DataFileBoundaryLiesAt1200000Blocks) {
    // Ten blocks more than one data file holds, so data file 1 exists and has blocks 1200000 to
    // 1200009.
    constexpr uint32_t kBlocks = 1200010;
    TestPod pod(kBlocks, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    LooseBuffers b(2);
    b.at(0)->block = 1199999;
    b.at(1)->block = 1200000;
    // Cuts the chain, since the two blocks go out as separate single transfers.
    b.at(0)->next = nullptr;
    Fill(b.at(0), 11);
    Fill(b.at(1), 22);
    b.at(0)->flags = b.at(1)->flags = kBufDirty;
    ASSERT_EQ(DiskIO(b.at(0)), 0);
    ASSERT_EQ(DiskIO(b.at(1)), 0);
    // 1199999 * 1024 = 1228798976 is the last block of data file 0; block 1200000 starts again at
    // byte 0 of data file 1.
    EXPECT_TRUE(Holds(pod.ReadRaw(0, 1228798976, kBlockBytes).data(), 11));
    EXPECT_TRUE(Holds(pod.ReadRaw(1, 0, kBlockBytes).data(), 22));
    EXPECT_EQ(pod.ReadRaw(0, 1228800000, 1).size(), 0u);  // data file 0 ends there
}

TEST_F(DiskIoTest, RunAcrossTheBoundaryIsSplitAndReadsBack) {
    constexpr uint32_t kBlocks = 1200010;
    TestPod pod(kBlocks, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    PodFileSpy spy;
    LooseBuffers w(10);
    // Blocks 1199995 to 1200004: five at the end of data file 0 and five at the start of data file
    // 1. Block 1199999 gets seed 44, and block 1200004, which is block 4 of data file 1, gets seed
    // 49.
    for (int i = 0; i < 10; ++i) {
        w.at(i)->block = 1199995 + i;
        Fill(w.at(i), static_cast<uint8_t>(40 + i));
    }
    w.at(0)->flags = kBufDirty;  // the first buffer decides the direction
    DiskIOListRequest write{10, w.at(0)};
    ASSERT_EQ(DiskIOList(&write), 0);
    EXPECT_EQ(spy.writes.load(), 2);  // one transfer in each data file
    EXPECT_TRUE(Holds(pod.ReadRaw(0, 1199999ull * kBlockBytes, kBlockBytes).data(), 44));
    EXPECT_TRUE(Holds(pod.ReadRaw(1, 4 * kBlockBytes, kBlockBytes).data(), 49));

    LooseBuffers r(10);
    // Only the first buffer gets a block number; the run counts on from it for the others.
    r.at(0)->block = 1199995;
    DiskIOListRequest read{10, r.at(0)};
    ASSERT_EQ(DiskIOList(&read), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(Holds(FsBufData(r.at(i)), static_cast<uint8_t>(40 + i))) << i;
        EXPECT_EQ(r.at(i)->result, 0);
        EXPECT_TRUE(r.at(i)->flags & kBufValid);
    }
    // The last transfer is the second half of the split run: five blocks, or 5120 bytes, in a
    // single read.
    EXPECT_EQ(spy.readSizes.back(), 5 * kBlockBytes);
}

TEST_F(DiskIoTest, BadRunsAreRefusedWithoutTransfer) {
    TestPod pod(64, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    PodFileSpy spy;
    LooseBuffers b(11);
    for (int i = 0; i < 11; ++i) {
        b.at(i)->block = i;
        b.at(i)->flags = kBufDirty;
    }
    // Drops reports left from earlier, so that the count of one below belongs to this request
    // alone.
    Take911Reports();
    // The chain really has 11 buffers, so the count is the only thing wrong. The refusal reaches
    // the eleventh buffer too, and the report carries the refused count as its status.
    DiskIOListRequest tooLong{11, b.at(0)};
    EXPECT_EQ(DiskIOList(&tooLong), kStoreIoFailed);
    EXPECT_EQ(b.at(10)->result, kFsIoError);
    const std::vector<Report911> reports = Take911Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "DiskIOList: numBlks > max req.");
    EXPECT_EQ(reports[0].module, "diskio");
    EXPECT_EQ(reports[0].status, 11);

    DiskIOListRequest chainTooShort{10, b.at(5)};  // only 6 buffers follow
    EXPECT_EQ(DiskIOList(&chainTooShort), kStoreIoFailed);
    EXPECT_EQ(b.at(5)->result, kFsIoError);

    DiskIOListRequest pastTheEnd{10, b.at(0)};
    // Ends the chain after ten buffers. With the eleventh still attached, the request would be
    // refused for its length before its blocks mattered.
    b.at(9)->next = nullptr;
    // Blocks 60 to 69 in a 64-block pod: the run is refused as a whole, and blocks 60 to 63 are
    // not written either.
    b.at(0)->block = 60;
    EXPECT_EQ(DiskIOList(&pastTheEnd), kStoreIoFailed);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.at(i)->result, kFsBadOffset) << i;
    EXPECT_EQ(spy.writes.load(), 0);

    // The same request now lies inside the pod at blocks 0 to 9, so it gets as far as the
    // transfer, whose failure marks all ten buffers.
    spy.failWrites = 1;
    b.at(0)->block = 0;
    EXPECT_EQ(DiskIOList(&pastTheEnd), kStoreIoFailed);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.at(i)->result, kFsIoError) << i;
}

TEST_F(DiskIoTest, HostRunsMoveStraightBetweenBuffersAndDataFiles) {
    // No wrapper: the host's table gathers, so runs skip the transfer buffer.
    ASSERT_NE(PodFileDefaultOps().readSegmentsAt, nullptr);
    constexpr uint32_t kBlocks = 1200010;
    TestPod pod(kBlocks, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    LooseBuffers w(10);
    // Blocks 1199993 to 1200002 split unevenly, seven and three, so a split that merely halves the
    // run would fail here.
    for (int i = 0; i < 10; ++i) {
        w.at(i)->block = 1199993 + i;
        Fill(w.at(i), static_cast<uint8_t>(60 + i));
    }
    w.at(0)->flags = kBufDirty;
    DiskIOListRequest write{10, w.at(0)};
    ASSERT_EQ(DiskIOList(&write), 0);
    for (int i = 0; i < 10; ++i) {
        const int32_t block = 1199993 + i;
        // Works out the place from the block number alone: block 1200001 lies in data file 1 at
        // byte 1024.
        const int32_t file = block / kBlocksPerDataFile;
        const uint64_t at = uint64_t(block % kBlocksPerDataFile) * kBlockBytes;
        EXPECT_TRUE(Holds(pod.ReadRaw(file, at, kBlockBytes).data(), uint8_t(60 + i))) << i;
    }

    LooseBuffers r(10);
    r.at(0)->block = 1199993;
    DiskIOListRequest read{10, r.at(0)};
    ASSERT_EQ(DiskIOList(&read), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(Holds(FsBufData(r.at(i)), static_cast<uint8_t>(60 + i))) << i;
        EXPECT_EQ(r.at(i)->result, 0);
    }

    // A run that runs off the end of a short data file fails as a whole, and
    // the file stays usable for the next run.
    TestPod shortPod(64, kVol + 1, 1);
    ASSERT_EQ(shortPod.openStatus(), 0);
    // Lets blocks 58 to 67 pass the range check although the file ends after block 63. Six of the
    // ten could be read, yet all ten buffers report the failure.
    podTable[1].volume.header.blocks = 100;
    LooseBuffers s(10);
    for (int i = 0; i < 10; ++i)
        s.at(i)->volume = kVol + 1;
    s.at(0)->block = 58;
    DiskIOListRequest pastEnd{10, s.at(0)};
    EXPECT_EQ(DiskIOList(&pastEnd), kStoreIoFailed);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.at(i)->result, kFsIoError) << i;
    s.at(0)->block = 50;
    EXPECT_EQ(DiskIOList(&pastEnd), 0);
    EXPECT_EQ(s.at(9)->result, 0);
}

TEST_F(DiskIoTest, TransfersOfMoreThanTenBlocksAreRefused) {
    // Ten blocks is the most a handle's transfer buffer holds.
    TestPod pod(64, kVol, 0);
    ASSERT_EQ(pod.openStatus(), 0);
    // Taken straight from the pool, so the calls below meet the limits of DiskRead and DiskWrite
    // themselves and not those of DiskIOList.
    DiskHandle* h = DiskGetHandle(podTable[0].volume, 0);
    ASSERT_NE(h, nullptr);
    LooseBuffers b(11);
    Take911Reports();
    for (const bool spied : {false, true}) {
        SCOPED_TRACE(spied ? "through the transfer buffer" : "straight to the buffers");
        // Built anew inside the loop, so the spy is in force for the second pass only and goes
        // away with it.
        std::optional<PodFileSpy> spy;
        if (spied) spy.emplace();
        EXPECT_EQ(DiskRead(h, 0, b.at(0), 11, nullptr), kFsIoError);
        EXPECT_EQ(DiskWrite(h, 0, b.at(0), 11, nullptr), kFsIoError);
        EXPECT_EQ(DiskRead(h, 0, b.at(0), 0, nullptr), kFsIoError);
        const std::vector<Report911> reports = Take911Reports();
        // One report for each refused call; the third comes from the read of 0 blocks.
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[0].text, "DiskRead: numBlks > max req.");
        EXPECT_EQ(reports[1].text, "DiskWrite: numBlks > max req.");
        if (spied) {
            EXPECT_EQ(spy->reads.load(), 0);
            EXPECT_EQ(spy->writes.load(), 0);
        }
    }
    EXPECT_EQ(pod.ReadRaw(0, kBlockBytes, 1)[0], 0);  // nothing was written
    DiskPutHandle(podTable[0].volume, h, 0);
}

TEST(PodFile, GatherTransfersFillTheSegmentsInTurn) {
    TempDir dir;
    const std::string name = dir.path() + "/data";
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    const PodFileOps& ops = PodFileDefaultOps();
    PodFile file;
    ASSERT_EQ(ops.open(name.c_str(), &file), 0);

    struct Case {
        const char* what;
        uint64_t offset;
        std::vector<size_t> sizes;
        size_t expected;  // bytes moved
    };
    // The file has 3000 bytes. From 1000 on, 2000 are left: the first segment fills and the second
    // gets 1000. From 2500 on, 500 are left: 300, then 200, and the third segment stays untouched.
    const Case cases[] = {
        {"uneven segments", 0, {3, 1021, 1000}, 2024},
        {"end of file inside the last segment", 1000, {1000, 2000}, 2000},
        {"end of file inside a middle segment", 2500, {300, 300, 300}, 500},
        {"at the end of file", 3000, {10}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> store;
        std::vector<PodFileSegment> segs;
        for (size_t n : c.sizes)
            store.emplace_back(n, 0xEE);
        for (auto& s : store)
            segs.push_back(PodFileSegment{s.data(), s.size()});
        // Starts at -1 to show that the call sets it. Reaching the end of the file is no error:
        // the count is short and the error is 0.
        int error = -1;
        EXPECT_EQ(ops.readSegmentsAt(&file, c.offset, segs.data(), int(segs.size()), &error),
                  c.expected);
        EXPECT_EQ(error, 0);
        // Runs on across the segments, so it is the position in the whole transfer; from
        // c.expected on, the 0xEE filling must have survived.
        size_t at = 0;
        for (const auto& s : store) {
            for (size_t i = 0; i < s.size(); ++i, ++at) {
                const uint8_t want = at < c.expected ? bytes[c.offset + at] : 0xEE;
                ASSERT_EQ(s[i], want) << "byte " << at;
            }
        }
    }

    // Writes gather the same way: three pieces land as one run.
    std::vector<uint8_t> a(5, 0x11), b(700, 0x22), d(1, 0x33);
    const PodFileSegment out[] = {{a.data(), a.size()}, {b.data(), b.size()}, {d.data(), 1}};
    int error = -1;
    // 5 + 700 + 1 = 706 bytes from 2990 on, which carries the file past its old end at 3000. The
    // bytes checked below lie on both sides of each seam: 4 and 5, 704 and 705.
    EXPECT_EQ(ops.writeSegmentsAt(&file, 2990, out, 3, &error), 706u);
    EXPECT_EQ(error, 0);
    std::vector<uint8_t> back(706);
    EXPECT_EQ(ops.readAt(&file, 2990, back.data(), back.size(), &error), 706u);
    EXPECT_EQ(back[4], 0x11);
    EXPECT_EQ(back[5], 0x22);
    EXPECT_EQ(back[704], 0x22);
    EXPECT_EQ(back[705], 0x33);

    // Segment counts outside 1-16 are refused without a transfer.
    for (int count : {0, kPodFileMaxSegments + 1}) {
        // Every entry is a valid segment, so the count alone causes the refusal.
        std::vector<PodFileSegment> many(size_t(kPodFileMaxSegments + 1), out[0]);
        EXPECT_EQ(ops.readSegmentsAt(&file, 0, many.data(), count, &error), 0u);
        EXPECT_EQ(error, EINVAL);
    }
    ops.close(&file);
}
