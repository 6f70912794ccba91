// The pod-status datagram against hand-made bytes, and its conversion into
// a slave's slots.
#include "diskserver/store/podstatusmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kPods = 138;

// A datagram of `length` bytes: type 4, returned bytes 1-8, the name.
std::vector<uint8_t> Datagram(size_t length, const char16_t* name) {
    std::vector<uint8_t> d(length, 0);
    PutLe16(d.data(), 0, 4);
    for (size_t i = 2; i < 10 && i < length; ++i)
        d[i] = static_cast<uint8_t>(i - 1);
    for (size_t i = 0; name[i] != 0 && 10 + 2 * i + 1 < length; ++i)
        PutBe16(d.data(), 10 + 2 * i, name[i]);
    return d;
}

void Common(std::vector<uint8_t>& d, size_t at, uint16_t index, uint8_t kind, int32_t code) {
    PutBe16(d.data(), at, index);
    d[at + 2] = kind;
    PutBe32(d.data(), at + 4, 0xFFFFFFFFu);
    PutBe32(d.data(), at + 8, static_cast<uint32_t>(code));
    PutBe32(d.data(), at + 12, 11);
    PutBe32(d.data(), at + 16, 12);
    PutBe32(d.data(), at + 20, 13);
}

void Disk(std::vector<uint8_t>& d, size_t at, uint16_t number, const char16_t* name) {
    Common(d, at, 0, kSlotDisk, 10);
    PutBe32(d.data(), at + 24, 65536);    // blocks
    PutBe32(d.data(), at + 28, 5);        // blocks per track
    PutBe32(d.data(), at + 32, 900);      // in use
    PutBe32(d.data(), at + 36, 2048);     // descriptors
    PutBe32(d.data(), at + 40, 0x04070001);  // root file id
    PutBe32(d.data(), at + 44, 17);       // descriptors in use
    PutBe32(d.data(), at + 48, 10);       // online
    PutBe16(d.data(), at + 52, 160);
    PutBe16(d.data(), at + 54, 13);
    PutBe16(d.data(), at + 56, number);
    for (size_t i = 0; name[i] != 0; ++i)
        PutBe16(d.data(), at + 58 + 2 * i, name[i]);
    d[at + 122] = 'C';
}

void Streamer(std::vector<uint8_t>& d, size_t at, uint16_t index, const char16_t* tape) {
    Common(d, at, index, kSlotStreamer, 20);
    PutBe16(d.data(), at + 24, kTapeBlank);
    PutBe16(d.data(), at + 26, 0x1234);  // the high half of the time
    PutBe32(d.data(), at + 28, 0x12345678);
    for (size_t i = 0; tape[i] != 0; ++i)
        PutBe16(d.data(), at + 32 + 2 * i, tape[i]);
    PutBe16(d.data(), at + 232, 0xAAAA);
    PutBe32(d.data(), at + 234, 0xBBBBBBBB);
}

TEST(PodStatusMsg, RecordsAtTheirOffsetsAndCutRecordsAbsent) {
    // A disk, a streamer, a blank and a stopped module: 138 + 123 + 238 + 24 + 24.
    std::vector<uint8_t> full = Datagram(547, u"Slave One");
    Disk(full, kPods, 7, u"Data");
    Streamer(full, kPods + 123, 1, u"Monday");
    Common(full, kPods + 361, 2, kSlotBlank, 0);
    Common(full, kPods + 385, 3, kSlotStopped, 3);

    struct Case {
        const char* what;
        size_t length;
        bool present[4];
    };
    const Case cases[] = {
        {"whole", 547, {true, true, true, true}},
        {"cut inside the third record", kPods + 123 + 238 + 10, {true, true, false, false}},
        {"cut inside the first", kPods + 100, {false, false, false, false}},
        {"name only", kPods, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        const PodStatusMsg m = PodStatusMsgDecode(full.data(), c.length);
        EXPECT_EQ(m.type, kPodStatusType) << c.what;
        EXPECT_EQ(0, MStrCmp(m.name, u"Slave One")) << c.what;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m.pods[i].present, c.present[i]) << c.what << " record " << i;
    }

    const PodStatusMsg m = PodStatusMsgDecode(full.data(), full.size());
    EXPECT_EQ(0, std::memcmp(m.returned, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    const PodStatusPod& disk = m.pods[0];
    EXPECT_EQ(disk.kind, kSlotDisk);
    EXPECT_EQ(disk.lockWord, 0xFFFFFFFFu);
    EXPECT_EQ(disk.status.code, 10);
    EXPECT_EQ(disk.status.args[2], 13);
    EXPECT_EQ(disk.blocks, 65536u);
    EXPECT_EQ(disk.blocksPerTrack, 5u);
    EXPECT_EQ(disk.blocksInUse, 900u);
    EXPECT_EQ(disk.descriptors, 2048u);
    EXPECT_EQ(disk.rootFid, 0x04070001u);
    EXPECT_EQ(disk.descriptorsInUse, 17u);
    EXPECT_EQ(disk.diskState, 10u);
    EXPECT_EQ(disk.sectorSize, 160);
    EXPECT_EQ(disk.regSize, 13);
    EXPECT_EQ(disk.volumeNumber, 7);
    EXPECT_EQ(0, MStrCmp(disk.volumeName, u"Data"));
    EXPECT_EQ(disk.driveLetter, 'C');
    const PodStatusPod& tape = m.pods[1];
    EXPECT_EQ(tape.kind, kSlotStreamer);
    EXPECT_EQ(tape.slotIndex, 1);
    EXPECT_EQ(tape.tapeType, kTapeBlank);
    EXPECT_EQ(tape.tapeTime, 0x12345678u);
    EXPECT_EQ(0, MStrCmp(tape.tapeName, u"Monday"));
    EXPECT_EQ(m.pods[2].kind, kSlotBlank);
    EXPECT_EQ(m.pods[3].status.code, 3);

    // The encoder writes the same bytes (the master ignores the streamer's
    // last two fields, which the encoder leaves 0).
    std::vector<uint8_t> again(kPodStatusMsgBytes);
    ASSERT_EQ(PodStatusMsgEncode(m, again.data(), again.size()), full.size());
    again.resize(full.size());
    std::vector<uint8_t> expect = full;
    std::memset(expect.data() + kPods + 123 + 232, 0, 6);
    EXPECT_EQ(again, expect);
}

TEST(PodStatusMsg, FourStreamersDoNotFitAndNamesStayInsideTheirFields) {
    // Four streamers need 138 + 4 x 238 = 1090 bytes; the datagram carries 1076.
    std::vector<uint8_t> d = Datagram(kPods + 4 * 238, u"");
    // A name of 64 units with no terminator.
    for (size_t i = 0; i < 64; ++i)
        PutBe16(d.data(), 10 + 2 * i, static_cast<uint16_t>(u'a' + i % 26));
    for (int i = 0; i < 4; ++i)
        Streamer(d, kPods + 238 * i, static_cast<uint16_t>(i), u"");
    // Every unit of the first tape name set.
    for (size_t i = 0; i < 100; ++i)
        PutBe16(d.data(), kPods + 32 + 2 * i, u'T');
    d.resize(kPodStatusMsgBytes);

    const PodStatusMsg m = PodStatusMsgDecode(d.data(), d.size());
    EXPECT_EQ(MStrLen(m.name), 64);
    EXPECT_EQ(m.name[0], u'a');
    EXPECT_EQ(m.name[63], static_cast<MChar>(u'a' + 63 % 26));
    EXPECT_TRUE(m.pods[0].present && m.pods[1].present && m.pods[2].present);
    EXPECT_FALSE(m.pods[3].present);
    EXPECT_EQ(MStrLen(m.pods[0].tapeName), 99);

    // Too short for a name: no name, no records.
    const PodStatusMsg shortOne = PodStatusMsgDecode(d.data(), 137);
    EXPECT_EQ(shortOne.name[0], 0);
    EXPECT_FALSE(shortOne.pods[0].present);
    EXPECT_EQ(PodStatusMsgType(d.data(), 1), 0);
    const uint8_t bigEndianFour[2] = {0, 4};
    EXPECT_NE(PodStatusMsgType(bigEndianFour, 2), kPodStatusType);
}

class SlaveSlots : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int s = 1; s <= kSlaveServers; ++s)
            PodClearServerSlots(s);
    }

    static PodStatusMsg Report(uint16_t number, uint32_t root, int32_t state = kDiskOnline) {
        PodStatusMsg m;
        m.type = kPodStatusType;
        PodStatusPod& disk = m.pods[0];
        disk.present = true;
        disk.kind = kSlotDisk;
        disk.lockWord = 0xFFFFFFFFu;
        disk.status.code = 10;
        disk.volumeNumber = number;
        disk.rootFid = root;
        disk.diskState = static_cast<uint32_t>(state);
        MStrCpy(disk.volumeName, u"Data");
        PodStatusPod& tape = m.pods[1];
        tape.present = true;
        tape.kind = kSlotStreamer;
        tape.tapeType = kTapeBackup;
        tape.followingWord = 0x1111;
        tape.tapeTime = 0x22223333;
        MStrCpy(tape.tapeName, u"Set 1");
        m.pods[2].present = true;
        m.pods[2].kind = kSlotBlank;
        return m;
    }
};

TEST_F(SlaveSlots, SlotsMirrorTheDatagramAndADuplicateIsHeldBackWithoutHoldingTheNumber) {
    PodStatusToSlots(2, Report(7 | 0x20, 0x04070001));
    const PodEntry& first = podTable[8];
    EXPECT_EQ(first.index, 8);
    EXPECT_EQ(first.kind.load(), kSlotDisk);
    EXPECT_EQ(first.busy, -1);
    EXPECT_EQ(first.volume.header.volumeNumber, 7);  // bits 0-4
    EXPECT_EQ(first.volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(first.volume.dcb.rootFid, 0x04070001u);
    EXPECT_FALSE(first.heldBack);
    const PodEntry& tape = podTable[9];
    EXPECT_EQ(tape.kind.load(), kSlotStreamer);
    EXPECT_EQ(tape.tape.type, kTapeBackup);
    EXPECT_EQ(tape.tape.time, 0x22223333u);
    EXPECT_EQ(0, MStrCmp(tape.tape.name, u"Set 1"));
    EXPECT_EQ(podTable[10].kind.load(), kSlotBlank);
    EXPECT_EQ(podTable[11].kind.load(), kSlotEmpty);  // absent record
    EXPECT_EQ(podTable[11].index, 11);

    // Another slave with volume 7 (in record 1, scanned first): held back.
    PodStatusToSlots(1, Report(7, 0x04070009));
    const PodEntry& second = podTable[4];
    EXPECT_EQ(second.volume.diskState.load(), kDiskFsNotReady);
    EXPECT_EQ(second.volume.dcb.rootFid, 0u);
    EXPECT_TRUE(second.heldBack);
    // Both keep reporting: the first keeps its disk, the second stays back.
    for (int round = 0; round < 3; ++round) {
        PodStatusToSlots(2, Report(7, 0x04070001));
        PodStatusToSlots(1, Report(7, 0x04070009));
    }
    EXPECT_EQ(first.volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(first.volume.dcb.rootFid, 0x04070001u);
    EXPECT_TRUE(second.heldBack);
    // Once the first is gone, the number is free for the second.
    PodClearServerSlots(2);
    PodStatusToSlots(1, Report(7, 0x04070009));
    EXPECT_FALSE(second.heldBack);
    EXPECT_EQ(second.volume.dcb.rootFid, 0x04070009u);

    // A datagram without records leaves the slots empty: nothing is kept.
    PodStatusToSlots(1, PodStatusMsg{});
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(podTable[i].kind.load(), kSlotEmpty) << i;
    char name[3];
    PodSlotName(4, name);
    EXPECT_STREQ(name, "B1");
    PodSlotName(31, name);
    EXPECT_STREQ(name, "H4");
}

// A slave names its own slot in a "Label as" record; the master keeps the
// global slot, and only for that code and a slot of the server.
TEST_F(SlaveSlots, ALabelRecordNamesTheGlobalSlot) {
    struct Case {
        int32_t code, arg, stored;
    } const cases[] = {
        {kStatusLabelAs, 0, 12}, {kStatusLabelAs, 3, 15}, {kStatusLabelAs, 9, 9},
        {kStatusLabelAs, -1, -1}, {116, 1, 1},
    };
    for (const Case& c : cases) {
        PodStatusMsg m = Report(7, 0x04070001);
        m.pods[0].status = StatusRecord{c.code, {c.arg, 5, 6}};
        PodStatusToSlots(3, m);
        EXPECT_EQ(podTable[12].status.args[0], c.stored) << c.code << " " << c.arg;
        EXPECT_EQ(podTable[12].status.args[1], 5);
    }
}

TEST_F(SlaveSlots, AStreamersFormatWordAndSequenceOutliveItsPodStatus) {
    // What SVolInfo told: the datagram carries neither word.
    PodStatusToSlots(2, Report(7, 0x04070001));
    podTable[9].tape.formatWord = kTapeFormatWord;
    podTable[9].tape.sequence = 3;
    PodStatusToSlots(2, Report(7, 0x04070001));
    EXPECT_EQ(podTable[9].tape.formatWord, kTapeFormatWord);
    EXPECT_EQ(podTable[9].tape.sequence, 3);
    EXPECT_EQ(0, MStrCmp(podTable[9].tape.name, u"Set 1"));
    // A slot that becomes a streamer starts with neither.
    PodStatusMsg m = Report(7, 0x04070001);
    std::swap(m.pods[0], m.pods[1]);
    PodStatusToSlots(2, m);
    EXPECT_EQ(podTable[8].kind.load(), kSlotStreamer);
    EXPECT_EQ(podTable[8].tape.sequence, 0);
}

}  // namespace
