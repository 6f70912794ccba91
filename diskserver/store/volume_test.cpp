// Volume layout, mount, format and rename; allocation map and map file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"

namespace {

// The groups start at 8, 1032 and 2056, so the last one is short, with 944 blocks; the layout
// tests depend on that.
constexpr uint32_t kBlocks = 3000;  // 3 groups of 1024 blocks from block 8

// Returns the whole file as bytes; a file that cannot be opened gives an empty vector, so callers
// check the size or rely on a file just written.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using VolumeFormat = VolumeTest;

TEST_F(VolumeFormat, HeaderBlockAndLayoutAfterFormat) {
    auto pod = OpenPod(kBlocks, 9);
    FormatSlot(0, "Data", 3);
    const VolumeRecord& vol = podTable[0].volume;
    EXPECT_EQ(vol.dcb.groups, 3u);
    // 3 groups of 4 descriptor blocks, one descriptor to a block.
    EXPECT_EQ(vol.dcb.descriptors, 12u);
    EXPECT_EQ(vol.dcb.groupStart[0], 8u);
    EXPECT_EQ(vol.dcb.groupEnd[2], 8u + 2048 + 3);
    EXPECT_EQ(vol.dcb.groupStart[3], kBlocks);  // the last group ends at the pod's end
    EXPECT_TRUE(DcbValid(vol.dcb));
    // 3 << 16 with the version 65 bit 0x04000000; bit 0 stays clear because the name is not
    // "System".
    EXPECT_EQ(vol.dcb.rootFid, 0x04030000u);

    // Blocks 0 to 4 are read from the pod files, past the cache, to check what format really
    // wrote.
    const std::vector<uint8_t> raw = pod->ReadRaw(0, 0, 5 * 1024);
    ASSERT_EQ(raw.size(), 5u * 1024);
    EXPECT_EQ(GetLe16(raw.data(), 214), 65);
    EXPECT_EQ(GetLe16(raw.data(), 138), 3);
    const char16_t expected[] = u"Data";
    // Five units for a four-letter name: the terminating zero is compared too.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetLe16(raw.data(), 146 + 2 * i), expected[i]);
    // In block 0 the header is split: 18 bytes at the start and 78 more from byte 138. The gap
    // between them and the rest of the block after byte 216 must be zero.
    for (size_t i = 18; i < 138; ++i)
        ASSERT_EQ(raw[i], 0) << i;
    for (size_t i = 216; i < 1024; ++i)
        ASSERT_EQ(raw[i], 0) << i;
    EXPECT_EQ(FsChecksum(raw.data(), 216), 0);
    uint8_t vh[kVolumeHeaderBytes];
    // Joins the two parts into the packed form of 18 + 78 = 96 bytes. The sum must come out as 0
    // both here and over the 216 bytes with the gap.
    std::memcpy(vh, raw.data(), 18);
    std::memcpy(vh + 18, raw.data() + 138, 78);
    EXPECT_EQ(FsChecksum(vh, sizeof vh), 0);
    EXPECT_EQ(raw[4 * 1024], 0);
}

TEST_F(VolumeFormat, RootContainerOwnedBySuperUser) {
    auto pod = OpenPod(kBlocks, 2);
    FormatSlot(0, "Data", 2);
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(podTable[0].volume.dcb.rootFid, &buf), 0);
    const FileStatus st = FileStatusDecode(FsBufData(buf));
    // Compared without a mask, so a stray flag besides in-use and container kind fails the test.
    EXPECT_EQ(st.flags, kFdInUse | kFdKindContainer);
    EXPECT_EQ(st.owner, kSuperUserId);
    EXPECT_EQ(st.protection, kProtPublicRO);
    EXPECT_EQ(st.iconType, kContainerIconType);
    // With root index 0 there is no container above it, so the root names itself.
    EXPECT_EQ(st.container, podTable[0].volume.dcb.rootFid);
    PutBuffer(buf);
}

TEST_F(VolumeFormat, SystemVolumeGetsTopContainerAndRootAtDescriptorOne) {
    auto pod = OpenPod(kBlocks, 1);
    FormatSlot(0, "System", 1);
    const FileId root = podTable[0].volume.dcb.rootFid;
    // 1 << 16, the version 65 bit 0x04000000 and bit 0 for the name "System".
    EXPECT_EQ(root, 0x04010001u);
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(0x04010000u, &buf), 0);
    EXPECT_EQ(FileStatusDecode(FsBufData(buf)).flags & kFdKindMask, kFdKindContainer);
    // The first buffer is given back before buf is reused for the root's descriptor, otherwise it
    // would stay held.
    PutBuffer(buf);
    ASSERT_EQ(FsGetFdBuffer(root, &buf), 0);
    EXPECT_EQ(FileStatusDecode(FsBufData(buf)).container, 0x04010000u);
    PutBuffer(buf);
}

TEST_F(VolumeFormat, RefusedRequestsWriteNothing) {
    auto pod = OpenPod(kBlocks, 4);
    // A second pod in slot 1 supplies the number 6 that the clash case below needs.
    auto other = OpenPod(kBlocks, 6, 1);
    VolumeRecord& vol = podTable[0].volume;
    const std::vector<uint8_t> before = pod->ReadRaw(0, 0, 1024);
    const std::u16string name = U16("X");
    // 0 and 32 lie just outside the range 1 to 31. 256 shows that the full value is checked, not
    // its low bits.
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 0, 0), kFsBadVolumeNumber);
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 32, 0), kFsBadVolumeNumber);
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 256, 0), kFsBadVolumeNumber);
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 6, 0), kFsBadVolumeNumber);      // slot 1 holds 6
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 5, 2000), kStorePodOpenFailed);  // > 2^regSize
    // The states are stored directly, without the side effects of a real transition. Number 5 and
    // the default sectorSize would otherwise be accepted, so only the state can cause the two
    // refusals.
    vol.diskState.store(kDiskOnline);
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 5, 0), kStoreNotOffline);
    vol.diskState.store(kDiskStopped);
    EXPECT_EQ(FsFormatVolume(vol, name.c_str(), 5, 0), kStoreNotReady);
    EXPECT_EQ(pod->ReadRaw(0, 0, 1024), before);
}

TEST_F(VolumeFormat, RenameOnlyWhenOffline) {
    auto pod = OpenPod(kBlocks, 4);
    FormatSlot(0, "Old", 4);
    VolumeRecord& vol = podTable[0].volume;
    const std::u16string name = U16("New");
    EXPECT_EQ(FsRenameVolume(vol, name.c_str()), kStoreNotOffline);  // state 7
    vol.diskState.store(kDiskOnline);
    EXPECT_EQ(FsRenameVolume(vol, name.c_str()), kStoreNotOffline);
    // The rename is accepted from state 8 alone; formatting left state 7 and the online state is
    // refused as well.
    vol.diskState.store(kDiskOffline);
    EXPECT_EQ(FsRenameVolume(vol, name.c_str()), 0);
    EXPECT_EQ(vol.diskState.load(), kDiskFsReady);
    const std::vector<uint8_t> raw = pod->ReadRaw(0, 0, 216);
    EXPECT_EQ(GetLe16(raw.data(), 146), 'N');
    // A sum of 0 proves that the header was sealed again after the name changed.
    EXPECT_EQ(FsChecksum(raw.data(), 216), 0);
}

// Headers whose geometry cannot be used: the mount leaves state 6 with -702.
TEST_F(VolumeFormat, MountRefusesImpossibleGeometry) {
    // Each case breaks one rule for a pod of 3000 blocks. 1025 descriptor blocks exceed a group of
    // 1024; 32 and 40 are no valid shifts; bases of 3 and 8 - 8 = 0 fall on the reserved blocks;
    // with base 2990 + 20 = 3010 not even one group starts inside the pod.
    struct Case {
        const char* what;
        uint32_t blocksPerTrack;
        int16_t offset;
        uint16_t sectorSize, regSize;
    } cases[] = {
        {"groups overlap", 8, 0, 1025, 10},
        {"shift of 32", 8, 0, 4, 32},
        {"shift of 40", 8, 0, 4, 40},
        {"descriptors on block 3", 3, 0, 4, 10},
        {"negative offset onto block 0", 8, -8, 4, 10},
        {"no descriptor block", 8, 0, 0, 10},
        {"first group past the end", 2990, 20, 4, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PodHeader ph = MakePodHeader(kBlocks, 7);
        ph.id.blocksPerTrack = c.blocksPerTrack;
        ph.id.offset = c.offset;
        ph.id.sectorSize = c.sectorSize;
        ph.id.regSize = c.regSize;
        // Sealed after the changes, so the mount gets past its sum check and the refusal can only
        // come from the geometry.
        VolumeHeaderSeal(ph.id);
        TempDir dir;
        uint8_t raw[kPodHeaderBytes];
        PodHeaderEncode(ph, raw);
        WritePodFiles(dir.path(), raw, kBlocks);
        ConfigureSlot(0, dir.path());
        // Opening the pod succeeds even with such a header; it is the mount that judges the
        // geometry.
        ASSERT_EQ(DiskOpenPod(0), 0);
        EXPECT_EQ(FsMountVolume(podTable[0].volume), kStorePodOpenFailed);
        EXPECT_EQ(podTable[0].volume.diskState.load(), kDiskFsDamaged);
        // Closes the slot while the temporary directory still exists, since dir is destroyed at
        // the end of this pass, and frees slot 0 for the next case.
        ResetLocalSlots();
    }
}

TEST_F(VolumeFormat, LayoutOfOlderVersions) {
    auto pod = OpenPod(kBlocks, 2);
    VolumeRecord& vol = podTable[0].volume;
    // Only the in-memory header is altered and FsSetLayout is called directly, so no sum needs to
    // match.
    vol.header.version = 32;
    ASSERT_EQ(FsSetLayout(vol), 0);
    EXPECT_EQ(vol.dcb.fidFormat, 1);
    vol.header.version = 16;
    vol.header.sectorSize = 3;  // an exponent: 8 descriptor blocks a group
    // A second layout on the same record replaces the first one's tables. 3 becomes 8 descriptor
    // blocks, and 3 groups of 8 give 24 descriptors.
    ASSERT_EQ(FsSetLayout(vol), 0);
    EXPECT_EQ(vol.header.sectorSize, 8);
    EXPECT_EQ(vol.dcb.descriptors, 24u);
    EXPECT_EQ(vol.dcb.fidFormat, 0);
}

TEST_F(VolumeFormat, MountMasksTheVolumeNumber) {
    auto pod = OpenPod(kBlocks, 33);
    // 33 & 31 is 1. The header was sealed with 33, so this also shows that the sum is tested
    // before masking.
    ASSERT_EQ(FsMountVolume(podTable[0].volume), 0);
    EXPECT_EQ(podTable[0].volume.header.volumeNumber, 1);
}

TEST(AllocationMap, PaddingBitsAndCounting) {
    // No pod is behind this record; the map functions need only the block count and the state.
    VolumeRecord vol;
    vol.header.blocks = 100;
    ASSERT_EQ(FsInitMap(vol), 0);
    // 100 bits fill 13 bytes, rounded up to whole 32-bit words: 16. 96 bits are exactly three
    // words, 12 bytes.
    EXPECT_EQ(vol.dcb.mapBytes, 16u);
    EXPECT_EQ(FsMapBytes(100), 16u);
    EXPECT_EQ(FsMapBytes(96), 12u);
    // Bits 100 to 127 have no block behind them and start out set, so a search for a free bit
    // cannot pick them.
    for (uint32_t b = 0; b < 128; ++b)
        EXPECT_EQ(FsTestBlockBit(vol, b), b >= 100) << b;
    EXPECT_EQ(FsSetBlockBit(vol, 7), 0);
    // A repeated set is refused and must not count twice: blocksInUse stays 1. The same holds for
    // the repeated clear below.
    EXPECT_EQ(FsSetBlockBit(vol, 7), kFsBlockAllocated);
    EXPECT_EQ(vol.blocksInUse, 1u);
    EXPECT_EQ(FsClearBlockBit(vol, 7), 0);
    EXPECT_EQ(FsClearBlockBit(vol, 7), kFsBlockNotAllocated);
    EXPECT_EQ(vol.blocksInUse, 0u);
    // 100 is the first number past the end; -1 becomes the largest 32-bit value and is caught by
    // the same range check.
    EXPECT_EQ(FsSetBlockBit(vol, 100), kFsBadBlockNumber);
    EXPECT_EQ(FsSetBlockBit(vol, static_cast<uint32_t>(-1)), kFsBadBlockNumber);
    EXPECT_EQ(vol.blocksInUse, 0u);
    vol.diskState.store(kDiskStopped);  // a stopped volume's saved map stays as saved
    EXPECT_EQ(FsSetBlockBit(vol, 8), kStoreNotReady);
    FsDiscardMap(vol);
}

using MapFile = VolumeTest;

TEST_F(MapFile, WrittenFileLayoutAndOneShotRead) {
    auto pod = OpenPod(kBlocks, 3);
    FormatSlot(0, "Data", 3);
    VolumeRecord& vol = podTable[0].volume;
    ASSERT_EQ(FsWriteMap(vol), 0);
    const std::string path = FsMapFilePath(vol);
    std::vector<uint8_t> file = ReadFile(path);
    // (3000 + 31) >> 3 is 378, cut to a multiple of 4: 376 bytes. The last byte, index 375, starts
    // at bit 3000 and is therefore padding only.
    const uint32_t mapBytes = ((kBlocks + 31) >> 3) & ~3u;
    ASSERT_EQ(file.size(), 8438u + mapBytes);
    EXPECT_EQ(GetLe32(file.data(), 0), 1u);
    // The volume record starts at byte 4 of the file, its header 4 bytes further on, and the
    // volume number 18 bytes into that: 26.
    EXPECT_EQ(GetLe16(file.data(), 26), 3);
    // 4 + 8422 = 8426 is the first byte after the stored record.
    EXPECT_EQ(GetLe32(file.data(), 8426), 1u);  // the root container
    EXPECT_EQ(GetLe32(file.data(), 8434), FsMapSum(file.data() + 8438, mapBytes));
    EXPECT_EQ(file[8438 + mapBytes - 1], 0xFF);  // padding bits 3000-3007 are set
    EXPECT_EQ(file[8438 + 3000 / 8] & 0xFF, 0xFF);

    // A successful read clears the leading word on disk, so the same file cannot be taken twice.
    // The second read and a missing file both give -1.
    EXPECT_EQ(FsReadMap(vol, path), 0);
    EXPECT_EQ(GetLe32(ReadFile(path).data(), 0), 0u);  // read once, then not valid
    EXPECT_EQ(FsReadMap(vol, path), -1);
    EXPECT_EQ(FsReadMap(vol, path + ".missing"), -1);
}

TEST_F(MapFile, ForeignShortOrCorruptFilesAreRefused) {
    auto pod = OpenPod(kBlocks, 3);
    FormatSlot(0, "Data", 3);
    VolumeRecord& vol = podTable[0].volume;
    const std::string path = FsMapFilePath(vol);
    // The changes hit the low byte of the volume number, the first unit of the name and the first
    // map byte, which breaks the map sum. Cutting to 8440 leaves 2 of the 376 map bytes.
    struct Case {
        const char* what;
        size_t offset;  // byte to change, or the length to cut the file to
        bool cut;
    } cases[] = {{"other volume number", 26, false},
                 {"other name", 34, false},
                 {"map byte changed", 8438, false},
                 {"short map", 8440, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the read before it cleared the leading word.
        ASSERT_EQ(FsWriteMap(vol), 0);
        std::vector<uint8_t> file = ReadFile(path);
        if (c.cut)
            file.resize(c.offset);
        else
            file[c.offset] ^= 0x01;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before FsReadMap opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        // -2 tells a file that was marked valid but refused from the -1 of an unmarked or missing
        // one. The mark is cleared on refusal too.
        EXPECT_EQ(FsReadMap(vol, path), -2);
        EXPECT_EQ(GetLe32(ReadFile(path).data(), 0), 0u);
    }
}

}  // namespace
