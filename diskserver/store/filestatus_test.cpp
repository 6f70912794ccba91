// Descriptor status codec and fork pointer offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskserver/store/filestatus.h"

namespace {

// Pins the byte layout of the status and the places of the fork pointers, which volumes on disk
// depend on. The codec test encodes distinct values, checks single bytes for offset and
// little-endian order, then decodes the same buffer to show that negative values and keys survive.
// The icon word comes last because FdSetIconWord overwrites bytes that the encoder has just set to
// 0.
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
    // The buffer starts as 0xEE, so a write beyond the status would show at byte 60.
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
    EXPECT_EQ(FileStatusAccessSum(back), 3853u + 0xA1 + 0xA2 + 0xB1 + 0xB2 + 0x20);

    FdSetIconWord(b.data(), -5);  // allocation stores the sign extension
    EXPECT_EQ(b[48], 0xFF);
    EXPECT_EQ(b[49], 0xFF);
}

// Checks both ends of each pointer range: in fork 0 direct pointer 102 is at 600 + 408 = 1008, and
// the indirect ones follow without a gap.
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
