/*
 * Checks the header codecs, the checksum and the stored form of a volume record against literal
 * byte offsets, so that a moved field is noticed even if encoder and decoder move together.
 * Headers come sealed from MakePodHeader; the cases then alter fields or single bytes and look at
 * the encoded bytes, the decoded copy or the validity check. The volume record cases also pin down
 * what a decode leaves alone and what it terminates itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "diskserver/store/podfixture.h"
#include "diskserver/store/podheader.h"
#include "diskserver/store/volumerecord.h"
#include "platform/kernel/byteorder.h"

TEST(FsChecksum, NegatedWordSumMakesARecordSumToZero) {
    uint8_t rec[6] = {0x01, 0x00, 0xFF, 0xFF, 0, 0};
    // 0x0001 + 0xFFFF wraps to 0: the checksum of the first four bytes is 0.
    EXPECT_EQ(FsChecksum(rec, 4), 0);
    PutLe16(rec, 0, 0x1234);
    // Bytes 4-5 are still 0 here, so the sum covers only 0x1234 + 0xFFFF = 0x1233 and c is 0xEDCD.
    const uint16_t c = FsChecksum(rec, 6);
    PutLe16(rec, 4, c);
    EXPECT_EQ(FsChecksum(rec, 6), 0);
}

TEST(PodHeader, FieldsLieAtTheirOffsets) {
    PodHeader ph = MakePodHeader(5000, 7, "System", 65);
    // These edits follow the sealing, so the checksum no longer fits; the test compares only the
    // stored word and does not ask for a valid header.
    ph.id.offset = -3;
    ph.id.newBadBlocks = 9;
    ph.reserved[0] = 0xAA;
    uint8_t b[kPodHeaderBytes];
    PodHeaderEncode(ph, b);
    EXPECT_EQ(GetLe16(b, 0), kPodMagic);
    EXPECT_EQ(GetLe32(b, 2), 5000u);
    EXPECT_EQ(GetLe32(b, 6), 8u);
    EXPECT_EQ(b[18], 0xAA);
    // From here on each offset is the volume header's plus 120: the volume number moves from 18 to
    // 138.
    EXPECT_EQ(GetLe16(b, 138), 7);
    EXPECT_EQ(static_cast<int16_t>(GetLe16(b, 140)), -3);
    EXPECT_EQ(GetLe16(b, 142), 4);
    EXPECT_EQ(GetLe16(b, 144), 10);
    EXPECT_EQ(GetLe16(b, 146), 'S');
    EXPECT_EQ(GetLe16(b, 146 + 2 * 5), 'm');
    EXPECT_EQ(GetLe16(b, 146 + 2 * 6), 0);
    EXPECT_EQ(GetLe16(b, 210), ph.id.checksum);
    EXPECT_EQ(GetLe16(b, 212), 9);
    EXPECT_EQ(GetLe16(b, 214), 65);

    const PodHeader back = PodHeaderDecode(b);
    EXPECT_EQ(back.id.blocks, 5000u);
    EXPECT_EQ(back.id.offset, -3);
    EXPECT_EQ(back.reserved[0], 0xAA);
    EXPECT_TRUE(VolumeNameIs(back.id, "System"));
    // A prefix fails at unit 5, where the name still has 'm'; the longer text below fails at unit
    // 6, where the name has already ended.
    EXPECT_FALSE(VolumeNameIs(back.id, "Syste"));
    EXPECT_FALSE(VolumeNameIs(back.id, "Systems"));
}

TEST(PodHeader, SealedHeaderChecksInBothForms) {
    const PodHeader ph = MakePodHeader(100, 3);
    uint8_t b[kPodHeaderBytes];
    PodHeaderEncode(ph, b);
    EXPECT_TRUE(PodHeaderValid(b));
    // The pod header only inserts 120 zero bytes, an even count that keeps the word pairs intact,
    // so one checksum serves both forms.
    uint8_t vh[kVolumeHeaderBytes];
    VolumeHeaderEncode(ph.id, vh);
    EXPECT_EQ(FsChecksum(vh, sizeof vh), 0);

    uint8_t badSum[kPodHeaderBytes];
    std::memcpy(badSum, b, sizeof b);
    badSum[100] ^= 1;  // a reserved byte counts in the header sum
    EXPECT_FALSE(PodHeaderValid(badSum));
    uint8_t badMagic[kPodHeaderBytes];
    std::memcpy(badMagic, b, sizeof b);
    // The magic grows by 1 and the checksum shrinks by 1, which leaves the magic comparison as the
    // only ground for rejection.
    PutLe16(badMagic, 0, 0x6363);
    PutLe16(badMagic, 210, static_cast<uint16_t>(GetLe16(badMagic, 210) - 1));  // sum still 0
    EXPECT_EQ(FsChecksum(badMagic, sizeof badMagic), 0);
    EXPECT_FALSE(PodHeaderValid(badMagic));
}

TEST(VolumeRecord, StoredFormKeepsNumbersAndZeroesPointers) {
    VolumeRecord rec;
    rec.driveLetter = 'D';
    rec.header = MakePodHeader(4096, 12, "Data").id;
    rec.dcb.groups = 3;
    rec.dcb.descriptors = 12;
    uint32_t table[4] = {1, 2, 3, 4};
    rec.dcb.groupStart = table;
    rec.dcb.fidFormat = 65;
    rec.dcb.mapBytes = 512;
    rec.dcb.rootFid = 0x040C0000;
    DcbSeal(rec.dcb);
    rec.diskState.store(kDiskFsReady);
    rec.descriptorsInUse = 5;
    rec.blocksInUse = 77;
    rec.allocCursor = 9;
    std::snprintf(rec.path, sizeof rec.path, "/pods/data");

    uint8_t b[kVolumeRecordBytes];
    VolumeRecordEncode(rec, b);
    EXPECT_EQ(b[2], 'D');
    EXPECT_EQ(GetLe32(b, 4 + 2), 4096u);
    EXPECT_EQ(GetLe32(b, 8104), 3u);
    EXPECT_EQ(GetLe32(b, 8104 + 8), 0u);  // the table pointer is not stored
    EXPECT_EQ(GetLe16(b, 8104 + 22), 65);
    EXPECT_EQ(GetLe32(b, 8104 + 32), 0x040C0000u);
    // The pointer is stored as 0, so this sum comes out only if the seal does not count the
    // pointer held in memory.
    EXPECT_EQ(FsChecksum(b + 8104, kDcbBytes), 0);
    EXPECT_EQ(GetLe32(b, 8146), static_cast<uint32_t>(kDiskFsReady));
    EXPECT_EQ(GetLe32(b, 8154), 77u);
    EXPECT_EQ(GetLe32(b, 8158), 9u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 8162), "/pods/data");

    VolumeRecord back;
    back.dcb.groupStart = table;  // in-memory pointers survive a decode
    VolumeRecordDecode(b, back);
    EXPECT_EQ(back.driveLetter, 'D');
    EXPECT_EQ(back.header.volumeNumber, 12);
    EXPECT_EQ(back.dcb.descriptors, 12u);
    EXPECT_EQ(back.dcb.groupStart, table);
    EXPECT_TRUE(DcbValid(back.dcb));
    EXPECT_EQ(back.diskState.load(), kDiskFsReady);
    EXPECT_EQ(back.blocksInUse, 77u);
    EXPECT_STREQ(back.path, "/pods/data");
}

TEST(VolumeRecord, DecodedPathIsTerminatedWithinItsBytes) {
    uint8_t b[kVolumeRecordBytes];
    // No byte is NUL, so the terminator has to come from the decoder; otherwise strlen would run
    // past the path.
    std::memset(b, 'x', sizeof b);
    VolumeRecord rec;
    VolumeRecordDecode(b, rec);
    EXPECT_EQ(std::strlen(rec.path), kPodPathChars);
}
