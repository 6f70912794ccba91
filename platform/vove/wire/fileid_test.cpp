// File-id packing.
#include <gtest/gtest.h>

#include "platform/vove/wire/fileid.h"

namespace {

// `expected` is written out by hand instead of computed with the codec, so a mistake made alike in
// encoding and decoding still shows.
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

// Formats 32 and 16 both appear because any nonzero format but 65 shares one layout. The round
// trip holds only for parts that fit their fields, as in these rows.
TEST(FileIdCodec, EncodeDecodeTable) {
    for (const FidCase& c : kFidCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " index " << c.index);
        FileId fid = FileIdEncode(c.format, c.volume, c.index, c.generation);
        EXPECT_EQ(fid, c.expected);
        // Bit 31 stays clear even with every field full, as in the row that gives 0x7FFFFFFF.
        EXPECT_EQ(fid & 0x80000000u, 0u);
        FileIdParts p = FileIdDecode(c.format, fid);
        EXPECT_EQ(p.volume, c.volume);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.generation, c.generation);
        EXPECT_EQ(FileIdVolume(fid), c.volume);
    }
}

// For volume 7 the raw id is 0x0007FFFF in format 0 and 0x03E7FFFF in format 65, where the high
// index bits fill bits 21-25.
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

// Covers the step from 0, ordinary steps, the last one before the limit and the wrap, at 31 or at
// 127 depending on the format.
TEST(FileIdCodec, GenerationWrapsToOneNeverZero) {
    const struct {
        uint16_t format;
        uint32_t old, next;
    } rows[] = {{65, 0, 1},  {65, 1, 2},    {65, 30, 31}, {65, 31, 1},
                {32, 31, 1}, {0, 126, 127}, {0, 127, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(FileIdNextGeneration(r.format, r.old), r.next);
}

}  // namespace
