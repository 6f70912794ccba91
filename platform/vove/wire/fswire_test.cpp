// File-service wire format: byte-exact images of requests and replies, the
// type table, and the refusal of short, overlong and unterminated packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fstypes.h"
#include "platform/vove/wire/fswire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes [from, from + n) of a buffer, for comparing against a literal image.
Bytes Slice(const uint8_t* p, size_t from, size_t n) {
    // No bounds check: the caller keeps from + n within the buffer.
    return Bytes(p + from, p + from + n);
}

// Flags and sequence number keep the defaults of LevelTwoHeader, which the images below show as 01
// and 00 01. Tests that need other values set them afterwards.
LevelTwoHeader Header(int8_t type, uint16_t tid, uint16_t stream, int32_t status) {
    LevelTwoHeader h;
    h.transactionType = type;
    h.transactionId = tid;
    h.streamNumber = stream;
    h.status = status;
    return h;
}

// Copies the terminator too and leaves the rest of dst alone. There is no length check, so dst
// must hold s.size() + 1 units.
void SetName(MChar* dst, const std::u16string& s) {
    std::memcpy(dst, s.c_str(), (s.size() + 1) * sizeof(MChar));
}

// --- request types

TEST(FsTypes, EveryRequestTypeHasItsNameClassAndResponse) {
    struct Row {
        int type;
        const char* request;
        const char* response;
        int tClass;
    };
    // Names are compared exactly, including the trailing space for type 27 and the spelling for
    // type 39, so tidying a literal here makes the test fail.
    const Row rows[] = {
        {0, "VD_READ_REQUEST", "VD_READ_RESPONSE", 1},
        {2, "VD_WRITE_REQUEST", "VD_WRITE_RESPONSE", 1},
        {4, "VD_GETFILESTATUS_REQUEST", "VD_GETFILESTATUS_RESPONSE", 2},
        {6, "VD_SETFILESTATUS_REQUEST", "VD_SETFILESTATUS_RESPONSE", 2},
        {8, "VD_GETICONINFO_REQUEST", "VD_GETICONINFO_RESPONSE", 2},
        {10, "VD_SETICONINFO_REQUEST", "VD_SETICONINFO_RESPONSE", 2},
        {12, "VD_CREATE_REQUEST", "VD_CREATE_RESPONSE", 4},
        {14, "VD_DELETE_REQUEST", "VD_DELETE_RESPONSE", 4},
        {16, "VD_MAPNAME_REQUEST", "VD_MAPNAME_RESPONSE", 2},
        {18, "VD_MOVE_REQUEST", "VD_MOVE_RESPONSE", 4},
        {20, "VD_COPY_REQUEST", "VD_COPY_RESPONSE", 4},
        {22, "VD_RENAME_REQUEST", "VD_RENAME_RESPONSE", 2},
        {24, "VD_OPENVALIDATE_REQUEST", "VD_OPENVALIDATE_RESPONSE", 2},
        {26, "VD_DEREFFILE_REQUEST", "VD_DEREFFILE_RESPONSE ", 2},
        {28, "VD_GETOPTIONS_REQUEST", "VD_GETOPTIONS_RESPONSE", 1},
        {30, "VD_SETOPTIONS_REQUEST", "VD_SETOPTIONS_RESPONSE", 1},
        {32, "VD_REPLACE_REQUEST", "VD_REPLACE_RESPONSE", 4},
        {34, "VD_RMTCOPY_REQUEST", "VD_RMTCOPY_RESPONSE", 2},
        {36, "VD_RMTCOPY_CMPT_REQUEST", "VD_RMTCOPY_CMPT_RESPONSE", 2},
        {38, "VD_RMT_REVERSE_CMPT_REQUEST", "VD_RMT_REVERSE_CMPT_REPONSE", 2},
        {40, "VD_RMT_REVERSE_REQUEST", "VD_RMT_REVERSE_RESPONSE", 2},
        {42, "VD_GETTREESIZE_REQUEST", "VD_GETTREESIZE_RESPONSE", 2},
        {44, "VD_TRUNCATE_REQUEST", "VD_TRUNCATE_RESPONSE", 4},
        {46, "VD_CREATE_WITH_DATE_REQUEST", "VD_CREATE_WITH_DATE_RESPONSE", 4},
        {48, "VD_911_ERROR_LOG_REQUEST", "VD_911_ERROR_LOG_RESPONSE", 1},
    };
    // Requests are even and each response is the next odd number, so 25 rows cover 50 types. A
    // type pair added to the table without a row here stops the test.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(kVdRequestTypeCount / 2));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_STREQ(VdRequestTypeName(r.type), r.request);
        EXPECT_STREQ(VdRequestTypeName(r.type + 1), r.response);
        EXPECT_EQ(VdTransClass(r.type), r.tClass);
        EXPECT_EQ(VdTransClass(r.type + 1), 0);  // responses have no class
        // Read (0) is not a multi-packet request although its reply may span packets; the three
        // listed types are those whose request does.
        EXPECT_EQ(VdMultiPacketType(r.type), r.type == 2 || r.type == 30 || r.type == 48);
    }
    // 50 is the first number past the table, and 127 and -128 are the ends of the int8_t that the
    // header stores the type in. Lookups must give a harmless answer for these instead of indexing
    // the table.
    for (int t : {-1, 50, 51, 127, -128}) {
        EXPECT_EQ(VdTransClass(t), 0) << t;
        EXPECT_STREQ(VdRequestTypeName(t), "?") << t;
    }
}

// --- layout lengths

TEST(FsWire, LayoutLengthsMatchTheProtocol) {
    struct Row {
        int type;
        uint16_t seq;
        int minLen;
    };
    // The minimum leaves out variable data: a read reply counts 24 bytes whatever its count says.
    // A trailing name counts its terminator alone, so type 34 needs 46 + 2 = 48 and type 36 needs
    // 28 + 1 = 29. Type 30 depends on the sequence number: 1056 for the first packet, 24 for the
    // second.
    const Row rows[] = {
        {0, 1, 24},  {1, 1, 24},   {2, 1, 24},  {2, 3, 24},    {3, 1, 12},   {4, 1, 76},
        {5, 1, 76},  {6, 1, 76},   {8, 1, 56},  {9, 1, 56},    {10, 1, 56},  {12, 1, 228},
        {14, 1, 24}, {16, 1, 986}, {18, 1, 58}, {20, 1, 58},   {22, 1, 186}, {24, 1, 28},
        {25, 1, 92}, {26, 1, 12},  {27, 1, 12}, {28, 1, 1056}, {29, 1, 24},  {30, 1, 1056},
        {30, 2, 24}, {32, 1, 32},  {33, 1, 32}, {34, 1, 48},   {36, 1, 29},  {38, 1, 29},
        {40, 1, 48}, {42, 1, 24},  {43, 1, 20}, {44, 1, 28},   {46, 1, 228}, {48, 1, 24},
        {49, 1, 12},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FsLayoutMinL2Len(r.type, r.seq), r.minLen) << r.type << "/" << r.seq;
    // Errors share the return value with lengths, so they have to be negative for callers to tell
    // them apart.
    EXPECT_EQ(FsLayoutMinL2Len(50, 1), kFsBadArgument);
    EXPECT_EQ(FsLayoutMinL2Len(-1, 1), kFsBadArgument);
}

// --- byte-exact images

TEST(FsWire, StatusOnlyReplyIsSixteenBytes) {
    FsMessage m;
    m.hdr = Header(VD_CREATE_RESPONSE, 0x0A40, 3, 0x00010005);
    uint8_t dgram[kFsMaxDatagramBytes];
    // A status-only reply through the datagram codec: create's reply layout
    // is the status alone.
    ASSERT_EQ(FsEncodeDatagram(m, dgram, sizeof dgram), 16);
    // Four bytes of packet type and tag come first, then the 12-byte level-two header: flags,
    // type, sequence, transaction id, stream, status.
    EXPECT_EQ(Slice(dgram, 0, 16), (Bytes{0x00, 0x14, 0x00, 0x00, 0x01, 0x0D, 0x00, 0x01, 0x0A,
                                          0x40, 0x00, 0x03, 0x00, 0x01, 0x00, 0x05}));

    // A negative status on a reply whose full layout is longer.
    m.hdr = Header(VD_GETFILESTATUS_RESPONSE, 0x0A40, 3, kFsVolumeOffline);
    // Exactly the header's size, because FsEncodeStatusReply writes no packet type or tag in front
    // and no body behind, even for a type whose full layout takes 76 bytes.
    uint8_t l2[kLevelTwoHeaderBytes];
    ASSERT_EQ(FsEncodeStatusReply(m.hdr, l2), 12);
    EXPECT_EQ(Slice(l2, 0, 12),
              (Bytes{0x01, 0x05, 0x00, 0x01, 0x0A, 0x40, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0x97}));
    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 12, &back), 0);  // status-only is valid for every reply
    EXPECT_EQ(back.hdr.status, kFsVolumeOffline);
}

TEST(FsWire, DerefRequestGetsBadArgumentReplyWithItsStream) {
    // Packet type 0x0014, tag AB CD, type 0x1A (26), sequence 1, transaction 0x22, stream 9, and
    // the status word.
    const Bytes request{0x00, 0x14, 0xAB, 0xCD, 0x01, 0x1A, 0x00, 0x01,
                        0x00, 0x22, 0x00, 0x09, 0x00, 0x01, 0x00, 0x05};
    FsMessage m;
    ASSERT_EQ(FsDecodeDatagram(request.data(), request.size(), &m), 0);
    EXPECT_EQ(m.hdr.transactionType, VD_DEREFFILE_REQUEST);
    EXPECT_EQ(m.hdr.transactionId, 0x22);
    EXPECT_EQ(m.hdr.streamNumber, 9);
    EXPECT_EQ(m.hdr.status, 0x00010005);

    // The reply built in the request's packet keeps its tag and stream.
    m.hdr.transactionType = VD_DEREFFILE_RESPONSE;
    // Type and status are the two fields changed. The tag AB CD comes back in the image below
    // because decoding stored it in the message.
    m.hdr.status = kFsBadArgument;
    uint8_t dgram[kFsMaxDatagramBytes];
    ASSERT_EQ(FsEncodeDatagram(m, dgram, sizeof dgram), 16);
    EXPECT_EQ(Slice(dgram, 0, 16), (Bytes{0x00, 0x14, 0xAB, 0xCD, 0x01, 0x1B, 0x00, 0x01, 0x00,
                                          0x22, 0x00, 0x09, 0xFF, 0xFF, 0xFF, 0x92}));
}

// The last packet puts the whole transfer's length in the status word: offset 2048 + count 952 =
// 3000, or 0x0BB8. The length is 24 + 952 = 976.
TEST(FsWire, LastReadPacketCarriesTheTotalInWordEight) {
    uint8_t payload[952];
    for (size_t i = 0; i < sizeof payload; ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    FsMessage m;
    m.hdr = Header(VD_READ_RESPONSE, 0x0100, 0x0102, 3000);
    m.hdr.sequenceNumber = 3;
    m.count = 952;
    m.offset = 2048;
    m.data = payload;
    uint8_t l2[kFsMaxL2Len];
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 976);
    EXPECT_EQ(Slice(l2, 0, 24),
              (Bytes{0x01, 0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x0B, 0xB8,
                     0x00, 0x00, 0x03, 0xB8, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::memcmp(l2 + 24, payload, sizeof payload), 0);

    // A middle packet, data already in place in the buffer.
    m.hdr.flags = 0;
    m.hdr.sequenceNumber = 2;
    m.hdr.status = 0x00010005;
    m.count = 1024;
    m.offset = 1024;
    std::memset(l2 + 24, 0x5A, 1024);
    // The source and destination of the payload are now the same bytes. The encoder must write the
    // 24 bytes in front without disturbing them, which the checks on the first and last payload
    // byte confirm.
    m.data = l2 + 24;
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 1048);
    EXPECT_EQ(l2[0], 0);
    EXPECT_EQ(l2[24], 0x5A);
    EXPECT_EQ(l2[1047], 0x5A);

    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 1048, &back), 0);
    EXPECT_EQ(back.count, 1024u);
    EXPECT_EQ(back.offset, 1024u);
    // Decoding does not copy the payload: data points into the packet, so the packet buffer must
    // outlive the message.
    EXPECT_EQ(back.data, l2 + 24);
}

TEST(FsWire, GetFileStatusReplyImage) {
    FsMessage m;
    m.hdr = Header(VD_GETFILESTATUS_RESPONSE, 0x0010, 1, 0);
    FileStatus& st = m.fileStatus;
    st.flags = 0x8001;
    st.instance = -3;
    st.container = 0x00020001;
    st.created = 0x11111111;
    st.modified = 0x22222222;
    st.lastRead = 0x33333333;
    st.size = 0x00012345;
    st.owner = 42;
    st.rwKeys[0] = 0xA0A0A0A0;
    st.rwKeys[1] = 0xA1A1A1A1;
    st.roKeys[0] = 0xB0B0B0B0;
    st.roKeys[1] = 0xB1B1B1B1;
    st.protection = 0x0033;
    // A negative value shows both halves of the rule for the icon word: it goes out with a zero
    // high half and still comes back as -2.
    st.iconType = -2;
    st.optionsSize = 0x0400;
    st.objectModified = 0x04030201;
    st.statusFlags = 0x0605;
    // This word follows the 60-byte status record, at 12 + 60 = 72, and brings the packet to 76
    // bytes.
    m.user.userId = 0xCAFE0001;
    uint8_t l2[kFsMaxL2Len];
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 76);
    const Bytes body{
        0x80, 0x01, 0xFF, 0xFD,                          // flags, instance
        0x00, 0x02, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11,  // container, created
        0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33,  // modified, lastRead
        0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x2A,  // size, owner
        0xA0, 0xA0, 0xA0, 0xA0, 0xA1, 0xA1, 0xA1, 0xA1,  // rwKeys
        0xB0, 0xB0, 0xB0, 0xB0, 0xB1, 0xB1, 0xB1, 0xB1,  // roKeys
        0x00, 0x33,                                      // protection
        0x00, 0x00, 0xFF, 0xFE,                          // icon word: high half 0
        0x00, 0x00, 0x04, 0x00,                          // optionsSize
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06,              // as held in memory
        0xCA, 0xFE, 0x00, 0x01,                          // word 72
    };
    // The slice starts at 12 to skip the header and runs to the end of the packet, so a shifted
    // field or a stray byte at the end shows up too.
    EXPECT_EQ(Slice(l2, 12, 64), body);

    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 76, &back), 0);
    EXPECT_EQ(back.fileStatus.iconType, -2);
    EXPECT_EQ(back.fileStatus.instance, -3);
    EXPECT_EQ(back.fileStatus.objectModified, 0x04030201u);
    EXPECT_EQ(back.fileStatus.statusFlags, 0x0605);
    EXPECT_EQ(back.user.userId, 0xCAFE0001u);
}

TEST(FsWire, IconInfoReplyImage) {
    FsMessage m;
    m.hdr = Header(VD_GETICONINFO_RESPONSE, 2, 1, 0);
    m.target = 0x00030007;
    IconInfo& ic = m.icon;
    ic.row = -1;
    ic.column = 5;
    ic.flags = 0x0102;
    ic.type = 0x03040506;
    ic.windowX = -2;
    ic.windowY = 0x0708;
    ic.windowWidth = 0x090A;
    ic.windowHeight = 0x0B0C;
    ic.color = -1;
    ic.bits = 0x0D0E0F10;
    // Twelve different values make both a wrong byte order within a word and a swap of whole words
    // visible.
    for (uint8_t i = 0; i < 12; ++i)
        ic.kept[i] = static_cast<uint8_t>(0x20 + i);
    uint8_t l2[kFsMaxL2Len];
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 56);
    // The file id takes 12 to 15 and the 36-byte icon record 16 to 51; the word at 52 makes up the
    // 56 bytes.
    const Bytes body{0x00, 0x03, 0x00, 0x07,                           // 12: the file
                     0xFF, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,   // row, column, flags, type
                     0xFF, 0xFE, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,   // window
                     0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0E, 0x0F, 0x10,   // color, bits
                     0x23, 0x22, 0x21, 0x20, 0x27, 0x26, 0x25, 0x24,   // kept words, big-endian
                     0x2B, 0x2A, 0x29, 0x28, 0x00, 0x00, 0x00, 0x00};  // ..., 52 not set
    EXPECT_EQ(Slice(l2, 12, 44), body);
    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 56, &back), 0);
    // The image shows each kept word reversed; this check shows that decoding reverses it back.
    EXPECT_EQ(std::memcmp(back.icon.kept, ic.kept, 12), 0);
    EXPECT_EQ(back.icon.windowX, -2);
}

// Builds the packet by hand, so a mistake shared by encoder and decoder cannot hide. Fields follow
// each other without padding: kind at 12, icon at 14, date at 50, user at 54, name at 66, end at
// 66 + 162 = 228.
TEST(FsWire, CreateRequestFromImage) {
    Bytes l2(228, 0);
    const Bytes head{0x01, 0x0C, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01,
                     0x00, 0x01, 0x00, 0x00, 0x00, 0x01};  // header, container 0x00010000, kind 1
    std::copy(head.begin(), head.end(), l2.begin());
    l2[14] = 3;     // icon row
    l2[50] = 0x5F;  // date 0x5F000000
    const Bytes user{0x00, 0x00, 0x00, 0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
    std::copy(user.begin(), user.end(), l2.begin() + 54);
    const Bytes name{0x00, 'D', 0x00, 'o', 0x04, 0x10};  // "Do" and a Cyrillic A
    std::copy(name.begin(), name.end(), l2.begin() + 66);

    FsMessage m;
    ASSERT_EQ(FsDecodePacket(l2.data(), l2.size(), &m), 0);
    // A create request carries its container in the status word of the header.
    EXPECT_EQ(m.hdr.status, 0x00010000);
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.icon.row, 3);
    EXPECT_EQ(m.date, 0x5F000000u);
    EXPECT_EQ(m.user.userId, 42u);
    EXPECT_EQ(m.user.groups[0], 0xFFFFFFFFu);
    EXPECT_EQ(m.user.groups[1], 1u);
    EXPECT_EQ(std::u16string(m.name), u"Do\u0410");

    // Encoding the decoded request gives the same bytes back.
    uint8_t again[kFsMaxL2Len];
    ASSERT_EQ(FsEncodePacket(m, again, sizeof again), 228);
    // The whole packet can be compared because the image is zero wherever nothing was set, and the
    // encoder clears the name field behind "Do" and its third letter.
    EXPECT_EQ(Slice(again, 0, 228), l2);
}

// Here the group masks travel little-endian at the end of the packet, while the user id at 20 is
// big-endian. UserAccessWireEncode, which writes all three big-endian, does not fit this layout.
TEST(FsWire, GetOptionsCarriesGroupMasksLittleEndian) {
    FsMessage m;
    m.hdr = Header(VD_GETOPTIONS_REQUEST, 4, 1, 0x00010009);
    m.count = 512;
    m.offset = 1024;
    m.user = {0x01020304, {0x12345678, 0x9ABCDEF0}};
    uint8_t l2[kFsMaxL2Len];
    // The length is 1056 although count is 512: the masks have a fixed place at 24 + 1024 = 1048,
    // whatever the count.
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 1056);
    EXPECT_EQ(Slice(l2, 20, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Slice(l2, 1048, 8), (Bytes{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}));
    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 1056, &back), 0);
    EXPECT_EQ(back.user.userId, 0x01020304u);
    EXPECT_EQ(back.user.groups[0], 0x12345678u);
    EXPECT_EQ(back.user.groups[1], 0x9ABCDEF0u);
}

TEST(FsWire, MoveRequestAddressAreaTravelsInNetworkOrder) {
    FsMessage m;
    m.hdr = Header(VD_MOVE_REQUEST, 6, 1, 0x00010009);
    m.target = 0x0001000A;
    m.addr = TvNetAddrFromIPv4(0x7F000002, 29409);
    uint8_t l2[kFsMaxL2Len];
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 58);
    // The area starts at byte 14 of the record, so port 29409 (72 E1) and the host are in network
    // order, while the lengths and the family (02 00) in front of it stay little-endian.
    const Bytes record{0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,  // lengths, as held
                       0x00, 0x00, 0x00, 0x00, 0x02, 0x00,              // pointer 0, family
                       0x72, 0xE1, 0x7F, 0x00, 0x00, 0x02,              // port, host
                       0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
    EXPECT_EQ(Slice(l2, 28, 30), record);
    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 58, &back), 0);
    EXPECT_TRUE(CmpTvNetAddrs(&back.addr, &m.addr));
    EXPECT_EQ(back.addr.buf, back.addr.addr);  // pointer aimed at its own area

    // Lengths beyond the 16-byte area are refused.
    l2[28] = 17;
    EXPECT_EQ(FsDecodePacket(l2, 58, &back), kFsBadArgument);
}

// --- every layout: round trip, truncation, termination

// A message with every field set, so that each layout has something to carry.
FsMessage Populated(int type, uint16_t seq, const uint8_t* data) {
    // Fields that a layout does not carry are set as well and are simply not sent. The 100 in
    // count means that layouts with data read 100 bytes from data, so those types need a buffer of
    // at least that size.
    FsMessage m;
    m.tag[0] = 0x5A;
    m.hdr = Header(static_cast<int8_t>(type), 0x0420, 0x0777, 0x00010002);
    m.hdr.sequenceNumber = seq;
    m.target = 0x00010003;
    m.count = 100;
    m.offset = 2048;
    m.word20 = 0x2020;
    m.forks = 3;
    m.files = 17;
    m.blocks = 170;
    m.accessWord = 0x00010003;
    m.size = 4096;
    m.kind = 1;
    m.date = 0x60000000;
    m.user = {42, {0xF0F0F0F0, 0x0F0F0F0F}};
    m.fileStatus.size = 4096;
    m.fileStatus.iconType = 7;
    m.icon.type = 9;
    SetName(m.name, u"Disk|Folder|File");
    std::strcpy(m.name8, "System|Inbox");
    m.addr = TvNetAddrFromIPv4(0x7F000001, 29409);
    // The bytes contain zeros, so strcpy would stop after the first one; memcpy takes the full
    // length.
    std::memcpy(m.rawAddr, "\x7F\0\0\x01\x72\xE1rawaddr", kFsRawAddrBytes);
    // Keeps the pointer without copying, so the caller's buffer must live as long as the message.
    m.data = data;
    return m;
}

struct LayoutCase {
    int type;
    uint16_t seq;
};

std::vector<LayoutCase> AllLayouts() {
    std::vector<LayoutCase> cases;
    for (int t = 0; t < kVdRequestTypeCount; ++t)
        cases.push_back({t, 1});
    // Sequence 2 of this type has a layout of its own, which the loop above does not reach.
    // Leaving it out would drop it from the round-trip, truncation and random tests at once.
    cases.push_back({VD_SETOPTIONS_REQUEST, 2});
    return cases;
}

TEST(FsWire, EveryLayoutRoundTrips) {
    uint8_t data[kFsMaxPacketData];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(i ^ 0xA5);
    for (const LayoutCase& c : AllLayouts()) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.seq));
        FsMessage m = Populated(c.type, c.seq, data);
        uint8_t first[kFsMaxDatagramBytes];
        int32_t len = FsEncodeDatagram(m, first, sizeof first);
        ASSERT_GE(len, 16);
        // Layout lengths do not count the four bytes of packet type and tag, hence the
        // subtraction.
        EXPECT_GE(len - 4, FsLayoutMinL2Len(c.type, c.seq));

        FsMessage back;
        ASSERT_EQ(FsDecodeDatagram(first, static_cast<size_t>(len), &back), 0);
        uint8_t second[kFsMaxDatagramBytes];
        // Compares the bytes of two encodings instead of two messages, since fields outside the
        // layout do not survive the trip. back.data may point into first, so the second encoding
        // gets a buffer of its own.
        ASSERT_EQ(FsEncodeDatagram(back, second, sizeof second), len);
        EXPECT_EQ(Slice(first, 0, len), Slice(second, 0, len));
    }
}

TEST(FsWire, EveryTruncatedPacketIsRefused) {
    uint8_t data[kFsMaxPacketData] = {1, 2, 3};
    for (const LayoutCase& c : AllLayouts()) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.seq));
        uint8_t l2[kFsMaxL2Len];
        int32_t len = FsEncodePacket(Populated(c.type, c.seq, data), l2, sizeof l2);
        ASSERT_GT(len, 0);
        FsMessage m;
        // Covers each length from 0 up to one byte short of the packet. Cuts inside variable parts
        // count too: with 100 data bytes a packet of 123 must fail on its count, and a cut name
        // must fail for lack of a terminator.
        for (int32_t n = 0; n < len; ++n) {
            // Any reply may be the status alone.
            if (c.type % 2 == 1 && n == 12) continue;
            EXPECT_LT(FsDecodePacket(l2, static_cast<size_t>(n), &m), 0) << "length " << n;
        }
    }
}

// A fixed name field without a 0 unit is a name as long as the field: an
// 81-unit name, a 481-unit path. The receiver keeps what its store keeps.
TEST(FsWire, FullFixedNameFieldsAreNamesOfTheirLength) {
    struct Case {
        int type;
        size_t offset;  // where the field starts
        size_t units;
    };
    const Case cases[] = {
        {VD_CREATE_REQUEST, 66, 81},
        {VD_CREATE_WITH_DATE_REQUEST, 66, 81},
        {VD_RENAME_REQUEST, 24, 81},
        {VD_MAPNAME_REQUEST, 24, 481},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        uint8_t l2[kFsMaxL2Len] = {};
        FsMessage m = Populated(c.type, 1, nullptr);
        ASSERT_GT(FsEncodePacket(m, l2, sizeof l2), 0);
        for (size_t i = 0; i < c.units; ++i)
            PutBe16(l2, c.offset + 2 * i, static_cast<uint16_t>(u'a' + i % 26));
        // The packet ends with the field, 66 + 162 = 228 or 24 + 962 = 986, so a decoder that
        // looks for a terminator past the field would read outside the packet.
        const size_t l2len = c.offset + 2 * c.units;
        FsMessage back;
        ASSERT_EQ(FsDecodePacket(l2, l2len, &back), 0);
        ASSERT_EQ(std::u16string(back.name).size(), c.units);
        // Checks that the last unit was not given up for a terminator: 80 % 26 = 2 gives 'c' for
        // the short fields, 480 % 26 = 12 gives 'm' for the path.
        EXPECT_EQ(back.name[c.units - 1], static_cast<MChar>(u'a' + (c.units - 1) % 26));
        // Sent again, the field is full and nothing lies past it.
        uint8_t again[kFsMaxL2Len] = {};
        ASSERT_EQ(FsEncodePacket(back, again, sizeof again), static_cast<int32_t>(l2len));
        EXPECT_EQ(0, std::memcmp(again + c.offset, l2 + c.offset, 2 * c.units));
        // A name one unit longer than the field is not sent.
        if (c.units + 1 < std::size(back.name)) {
            back.name[c.units] = u'z';
            back.name[c.units + 1] = 0;
            EXPECT_EQ(FsEncodePacket(back, again, sizeof again), kFsBadArgument);
        }
    }
}

TEST(FsWire, UnterminatedTrailingNamesAreRefused) {
    struct Case {
        int type;
        size_t offset;  // where the name starts
        size_t width;   // bytes to fill without a terminator, up to the packet's end
        size_t l2len;
    };
    // In the first four cases offset + width equals the packet length, for example 46 + 40 = 86.
    // In the last two the packet goes on, and the fill covers exactly 201 units: 402 bytes for
    // two-byte units, 201 for single bytes.
    const Case cases[] = {
        // Trailing names: no terminator within the packet ...
        {VD_RMTCOPY_REQUEST, 46, 40, 86},
        {VD_RMT_REVERSE_REQUEST, 46, 40, 86},
        {VD_RMTCOPY_CMPT_REQUEST, 28, 40, 68},
        {VD_RMT_REVERSE_CMPT_REQUEST, 28, 40, 68},
        // ... or none within their 201 units even in a longer packet.
        {VD_RMTCOPY_REQUEST, 46, 402, 1072},
        {VD_RMTCOPY_CMPT_REQUEST, 28, 201, 1072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " width " + std::to_string(c.width));
        uint8_t l2[kFsMaxL2Len];
        FsMessage m = Populated(c.type, 1, nullptr);
        ASSERT_GT(FsEncodePacket(m, l2, sizeof l2), 0);
        std::memset(l2 + c.offset, 'x', c.width);
        // Puts zeros right behind the fill. A decoder that ran past the packet or past the 201
        // units would find a terminator there and accept the name, so the test would catch it.
        std::memset(l2 + c.offset + c.width, 0, sizeof l2 - c.offset - c.width);
        FsMessage back;
        EXPECT_EQ(FsDecodePacket(l2, c.l2len, &back), kFsBadArgument);
    }

    // The longest names that fit are accepted.
    uint8_t l2[kFsMaxL2Len];
    FsMessage m = Populated(VD_MAPNAME_REQUEST, 1, nullptr);
    // 480 units and the terminator fill the 481-unit field exactly.
    for (size_t i = 0; i < 480; ++i)
        m.name[i] = u'p';
    m.name[480] = 0;
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 986);
    FsMessage back;
    ASSERT_EQ(FsDecodePacket(l2, 986, &back), 0);
    EXPECT_EQ(std::u16string(back.name).size(), 480u);

    m = Populated(VD_RMTCOPY_CMPT_REQUEST, 1, nullptr);
    std::memset(m.name8, 'n', 200);
    m.name8[200] = 0;
    // A trailing name is sent at its own length: 200 characters and the terminator after 28 bytes
    // make 229.
    ASSERT_EQ(FsEncodePacket(m, l2, sizeof l2), 28 + 201);
    ASSERT_EQ(FsDecodePacket(l2, 28 + 201, &back), 0);
    EXPECT_EQ(std::strlen(back.name8), 200u);
}

TEST(FsWire, EncoderRefusesWhatCannotBeSent) {
    // One byte larger than the limit, so that a count of 1025 still describes readable memory and
    // the refusal is due to the limit alone.
    uint8_t data[kFsMaxPacketData + 1] = {};
    uint8_t l2[kFsMaxL2Len];
    FsMessage m = Populated(VD_WRITE_REQUEST, 1, data);
    m.count = 1025;
    EXPECT_EQ(FsEncodePacket(m, l2, sizeof l2), kFsBadLength);
    m.count = 1024;
    // One byte too little room for the packet; the next line shows that the exact size is enough.
    EXPECT_EQ(FsEncodePacket(m, l2, 24 + 1023), kFsBadLength);
    EXPECT_EQ(FsEncodePacket(m, l2, 24 + 1024), 24 + 1024);

    m = Populated(VD_RENAME_REQUEST, 1, nullptr);
    // Fills the whole array and leaves no terminator, so the encoder has to bound its own search
    // for the end.
    for (MChar& c : m.name)
        c = u'z';  // longer than the 81-unit field
    EXPECT_EQ(FsEncodePacket(m, l2, sizeof l2), kFsBadArgument);

    m = Populated(VD_GETFILESTATUS_RESPONSE, 1, nullptr);
    EXPECT_EQ(FsEncodePacket(m, l2, 75), kFsBadLength);
    m.hdr.transactionType = 50;
    EXPECT_EQ(FsEncodePacket(m, l2, sizeof l2), kFsBadArgument);
}

TEST(FsWire, DataCountsAreBoundedByThePacket) {
    uint8_t l2[kFsMaxL2Len] = {};
    FsMessage m;
    m.hdr = Header(VD_WRITE_REQUEST, 8, 1, 0x00010002);
    // Writes the header alone; each case then sets the count at offset 12 by hand, which allows
    // counts that the encoder would refuse.
    LevelTwoHeaderEncode(m.hdr, l2);
    struct Case {
        uint32_t count;
        size_t l2len;
        int32_t rc;
    };
    // Data starts at 24, so 124 bytes hold 100 and not 101. 1025 would fit in 1072 bytes but is
    // over the packet limit. With 0xFFFFFFFF, 24 + count wraps to 23 in 32 bits, so a length check
    // done by such a sum would pass.
    const Case cases[] = {
        {0, 24, 0},
        {100, 124, 0},
        {101, 124, kFsBadLength},
        {1024, 1048, 0},
        {1025, 1072, kFsBadLength},
        {0xFFFFFFFF, 1072, kFsBadLength},
    };
    for (const Case& c : cases) {
        PutBe32(l2, 12, c.count);
        EXPECT_EQ(FsDecodePacket(l2, c.l2len, &m), c.rc) << c.count << " in " << c.l2len;
    }
}

TEST(FsWire, DatagramsOfTheWrongSizeOrTypeAreRefused) {
    uint8_t dgram[kFsMaxDatagramBytes + 1] = {0x00, 0x14, 0, 0, 0x01, 0x1A, 0x00, 0x01};
    // The result is the datagram length less four, so 16 and 1076 are the smallest and largest
    // sizes accepted; 15 and 1077 lie just outside.
    EXPECT_EQ(FsDatagramL2Len(dgram, 16), 12);
    EXPECT_EQ(FsDatagramL2Len(dgram, 1076), 1072);
    EXPECT_EQ(FsDatagramL2Len(dgram, 15), kFsBadLength);
    EXPECT_EQ(FsDatagramL2Len(dgram, 1077), kFsBadLength);
    // 0x1400 is the right value with its bytes swapped, and 0x0015 is one off.
    for (uint16_t type : {0x1400, 0x0000, 0x0015}) {
        FsPutPacketType(dgram, type);
        EXPECT_EQ(FsDatagramL2Len(dgram, 16), kFsBadArgument) << type;
    }
    FsPutPacketType(dgram, kFsPacketType);
    FsMessage m;
    dgram[5] = 50;  // a type beyond the table
    EXPECT_EQ(FsDecodeDatagram(dgram, 16, &m), kFsBadArgument);
    // As an int8_t this type is negative. A check against the upper end of the table alone would
    // let it through.
    dgram[5] = static_cast<uint8_t>(-2);
    EXPECT_EQ(FsDecodeDatagram(dgram, 16, &m), kFsBadArgument);
}

// Random and mutated datagrams: the decoder never reads outside the packet
// (ASan watches a buffer of exactly the datagram's size), and whatever it
// accepts encodes and decodes again.
TEST(FsWire, RandomDatagramsAreDecodedSafely) {
    // A fixed seed makes each run use the same datagrams, so a reported round number can be
    // reproduced.
    std::mt19937 rng(20240611);
    uint8_t data[kFsMaxPacketData];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(rng());
    std::vector<Bytes> seeds;
    for (const LayoutCase& c : AllLayouts()) {
        uint8_t dgram[kFsMaxDatagramBytes];
        int32_t len = FsEncodeDatagram(Populated(c.type, c.seq, data), dgram, sizeof dgram);
        seeds.emplace_back(dgram, dgram + len);
    }
    int accepted = 0;
    for (int round = 0; round < 6000; ++round) {
        Bytes d;
        // One round in three starts from noise; the others damage a valid datagram, which gets
        // much deeper into the layouts.
        if (round % 3 == 0) {
            // Sizes run from 0 to 7 bytes over the maximum, so both length limits are crossed.
            d.resize(rng() % (kFsMaxDatagramBytes + 8));
            for (uint8_t& b : d)
                b = static_cast<uint8_t>(rng());
            // Random bytes would rarely hold the right packet type, and nearly all such rounds
            // would end at that check. The type byte is likewise drawn from 0 to 51, which still
            // includes two unknown types.
            if (d.size() >= 2) FsPutPacketType(d.data(), kFsPacketType);
            if (d.size() >= 6) d[5] = static_cast<uint8_t>(rng() % 52);
        } else {
            d = seeds[rng() % seeds.size()];
            int flips = 1 + static_cast<int>(rng() % 8);
            for (int i = 0; i < flips; ++i)
                d[rng() % d.size()] = static_cast<uint8_t>(rng());
            // Cuts about half of the damaged datagrams at a random point, down to nothing at all.
            if (rng() % 2) d.resize(rng() % (d.size() + 1));
        }
        // A heap block without slack lets the sanitizer report a read even one byte past the end;
        // a larger array would hide it. The minimum of 1 covers an empty datagram.
        auto exact = std::make_unique<uint8_t[]>(std::max<size_t>(d.size(), 1));
        if (!d.empty()) std::memcpy(exact.get(), d.data(), d.size());
        FsMessage m;
        if (FsDecodeDatagram(exact.get(), d.size(), &m) != 0) continue;
        ++accepted;
        uint8_t again[kFsMaxDatagramBytes];
        int32_t len = FsEncodeDatagram(m, again, sizeof again);
        ASSERT_GT(len, 0) << "round " << round;
        FsMessage back;
        // Compares no bytes, because a decoder may ignore bits that the encoder then writes as
        // zero. What must hold is that the encoder's output is accepted again.
        EXPECT_EQ(FsDecodeDatagram(again, static_cast<size_t>(len), &back), 0) << round;
    }
    // Without this floor the test would also pass if the decoder refused everything and the
    // re-encoding never ran.
    EXPECT_GT(accepted, 100);
}

}  // namespace
