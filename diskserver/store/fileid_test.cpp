// File-id packing, descriptor status codec.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskserver/store/fileid.h"
#include "diskserver/store/filestatus.h"

namespace {

// A row gives the parts of an id and the packed value they must produce. In format 65, index
// 0x12345 splits into 0x2345 in the low 16 bits and 1 at bit 21, with volume 3 at bit 16 and
// generation 7 at bit 26. In format 32 the top two index bits go to bits 29 and 30, above the
// generation at bit 24.
struct FidCase {
    uint16_t format;
    uint32_t volume, index, generation;
    FileId expected;
};

// One row per format: ordinary ids, the largest index with the largest
// generation, and the high index bits landing in their split fields.
const FidCase kFidCases[] = {
    {65, 1, 0, 1, 0x04010000},
    {65, 3, 0x12345, 7, (7u << 26) | (1u << 21) | (3u << 16) | 0x2345},
    {65, 31, 0x1FFFFF, 31, 0x7FFFFFFF},
    {32, 2, 0x2ABCD, 5, (1u << 30) | (5u << 24) | (2u << 16) | 0xABCD},
    {32, 31, 0x3FFFF, 31, 0x7F1FFFFF},
    {16, 4, 0x10001, 1, (1u << 29) | (1u << 24) | (4u << 16) | 1},
    {0, 5, 0xFFFF, 127, 0x7F05FFFF},
    {0, 0, 1, 1, 0x01000001},
};

TEST(FileIdCodec, EncodeDecodeTable) {
    for (const FidCase& c : kFidCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " index " << c.index);
        FileId fid = FileIdEncode(c.format, c.volume, c.index, c.generation);
        EXPECT_EQ(fid, c.expected);
        // FsAllocFd returns ids as int32_t beside negative statuses, so an id must never reach bit
        // 31.
        EXPECT_EQ(fid & 0x80000000u, 0u);
        FileIdParts p = FileIdDecode(c.format, fid);
        EXPECT_EQ(p.volume, c.volume);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.generation, c.generation);
        // FileIdVolume takes no format: the volume starts at bit 16 in every layout of the table.
        EXPECT_EQ(FileIdVolume(fid), c.volume);
    }
}

// Ordinary descriptors never get generation 0, because FileIdNextGeneration skips it, so the
// raw-volume id cannot collide with the id of a file.
TEST(FileIdCodec, RawVolumeIdIsLargestIndexWithGenerationZero) {
    const struct {
        uint16_t format;
        uint32_t largest;
    } rows[] = {{65, 0x1FFFFF}, {32, 0x3FFFF}, {16, 0x3FFFF}, {0, 0xFFFF}};
    for (const auto& r : rows) {
        EXPECT_EQ(FileIdLargestIndex(r.format), r.largest);
        FileId raw = FileIdRawVolume(r.format, 7);
        EXPECT_TRUE(FileIdIsRawVolume(r.format, raw));
        EXPECT_EQ(FileIdDecode(r.format, raw).index, r.largest);
        EXPECT_EQ(FileIdVolume(raw), 7u);
        // The same index with a live generation is an ordinary id.
        EXPECT_FALSE(FileIdIsRawVolume(r.format, FileIdEncode(r.format, 7, r.largest, 1)));
    }
}

// Formats 65 and 32 wrap after 31, format 0 after 127. A wiped descriptor holds 0 and so starts at
// 1.
TEST(FileIdCodec, GenerationWrapsToOneNeverZero) {
    const struct {
        uint16_t format;
        uint32_t old, next;
    } rows[] = {{65, 0, 1},  {65, 1, 2},    {65, 30, 31}, {65, 31, 1},
                {32, 31, 1}, {0, 126, 127}, {0, 127, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(FileIdNextGeneration(r.format, r.old), r.next);
}

// Fields are little-endian: container 0x01020304 puts 04 at byte 4 and 01 at byte 7, and instance
// -2 is stored as FE FF.
TEST(FileStatusCodec, FieldsSitAtTheirOffsets) {
    FileStatus st;
    st.flags = kFdInUse | kFdKindContainer;
    st.instance = -2;
    st.container = 0x01020304;
    st.created = 0x11;
    st.modified = 0x12;
    st.lastRead = 0x13;
    st.size = 0x14;
    st.owner = 3853;
    st.rwKeys[0] = 0xA1;
    st.rwKeys[1] = 0xA2;
    st.roKeys[0] = 0xB1;
    st.roKeys[1] = 0xB2;
    st.protection = kProtPublicRO;
    st.iconType = -5;
    st.optionsSize = 0x15;
    st.objectModified = 0x16;
    st.statusFlags = 1;
    std::vector<uint8_t> b(kFdBytes, 0xEE);
    FileStatusEncode(st, b.data());
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(b[2], 0xFE);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[24], 3853 & 0xFF);
    EXPECT_EQ(b[44], 0x20);
    EXPECT_EQ(b[46], 0xFB);
    EXPECT_EQ(b[48], 0);  // high half of the icon word is 0 in a status
    EXPECT_EQ(b[50], 0x15);
    EXPECT_EQ(b[54], 0x16);
    EXPECT_EQ(b[58], 1);
    EXPECT_EQ(b[60], 0xEE);  // nothing past the 60 bytes is touched
    FileStatus back = FileStatusDecode(b.data());
    EXPECT_EQ(std::memcmp(&back.rwKeys, &st.rwKeys, sizeof st.rwKeys), 0);
    EXPECT_EQ(back.instance, -2);
    EXPECT_EQ(back.iconType, -5);
    EXPECT_EQ(back.owner, 3853u);
    // The sum covers owner, keys and protection, 4563 here; the dates and sizes set above do not
    // enter it.
    EXPECT_EQ(FileStatusAccessSum(back), 3853u + 0xA1 + 0xA2 + 0xB1 + 0xB2 + 0x20);

    FdSetIconWord(b.data(), -5);  // allocation stores the sign extension
    EXPECT_EQ(b[48], 0xFF);
    EXPECT_EQ(b[49], 0xFF);
}

// Pointers are 4 bytes wide, so data pointer 102 sits at 600 + 4 * 102 = 1008. Indirect levels
// count from 1 and follow directly; the third one ends the data fork at byte 1024 and the options
// fork at 512.
TEST(FileStatusCodec, ForkPointerOffsets) {
    EXPECT_EQ(FdDirectOffset(kForkData, 0), 600u);
    EXPECT_EQ(FdDirectOffset(kForkData, 102), 1008u);
    EXPECT_EQ(FdIndirectOffset(kForkData, 1), 1012u);
    EXPECT_EQ(FdIndirectOffset(kForkData, 3), 1020u);
    EXPECT_EQ(FdDirectOffset(kForkOptions, 0), 88u);
    EXPECT_EQ(FdIndirectOffset(kForkOptions, 1), 500u);
    EXPECT_EQ(FdIndirectOffset(kForkOptions, 3), 508u);
}

}  // namespace
