/*
 * Checks the console-agent byte images against literal offsets and sizes, so that a layout change
 * made alike in an encoder and its decoder still fails. The tests work on local buffers and open
 * no mailbox. Records are encoded, single words are read back straight from the image, and some
 * images are then decoded again, whole or with a shortened dataLen. Mailbox names are compared as
 * plain strings.
 */
#include "platform/net/ca/camsg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/kernel/byteorder.h"

namespace {

TEST(CAMsgCodec, HeaderWordsSitAtTheirOffsetsAndTheDataWordIsZero) {
    CAMsg m;
    m.control = 0x21;
    m.aux = 2;
    m.priority = 3;
    m.msgType = 4;
    // Negative values here and in code show that signed words keep their bit pattern through the
    // unsigned image.
    m.connID = -5;
    m.reqID = 6;
    m.fd = 7;
    m.code = -30018;
    m.dataSize = 9;
    m.dataLen = 10;
    // Only the header is encoded, so dataLen need not match this text and the pointer must not
    // show up in the image.
    m.data = reinterpret_cast<const uint8_t*>("ignored");
    std::array<uint8_t, kCaHeaderBytes> image;
    EncodeCAMsgHeader(m, image);
    // Eleven words of 4 bytes fill the 44-byte header; the last is the data word.
    const uint32_t words[] = {0x21, 2, 3, 4, uint32_t(-5), 6, 7, uint32_t(-30018), 9, 10, 0};
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(GetLe32(image.data(), 4 * i), words[i]) << "word " << i;
    // A nonzero data word must not turn into a pointer: data is still expected to be null below.
    PutLe32(image.data(), 40, 0xDEADBEEF);  // whatever a sender left there
    const CAMsg back = DecodeCAMsgHeader(image);
    EXPECT_EQ(back.connID, -5);
    EXPECT_EQ(back.code, -30018);
    EXPECT_EQ(back.dataLen, 10u);
    EXPECT_EQ(back.data, nullptr);
}

TEST(CAMsgCodec, MailboxMessageMustHoldExactlyItsDataLen) {
    struct Case {
        uint32_t dataLen;
        size_t arrived;
        int32_t expected;
    };
    // The rows cover exact lengths, one byte short or over, and a block smaller than a header. In
    // the kCaMaxData + 1 row the length agrees with dataLen, so only the cap can refuse it.
    const Case cases[] = {
        {0, 44, kCaOk},
        {3, 47, kCaOk},
        {3, 46, kCaFailed},
        {3, 48, kCaFailed},
        {0, 43, kCaFailed},
        {kCaMaxData, 44 + kCaMaxData, kCaOk},
        {kCaMaxData + 1, 44 + kCaMaxData + 1, kCaFailed},
        {0xFFFFFFFF, 44, kCaFailed},
    };
    for (const Case& c : cases) {
        // At least 44 bytes are allocated so that the header can be encoded even for the 43-byte
        // case; there only the length passed to CaDecodeMsg is short.
        std::vector<uint8_t> block(std::max<size_t>(c.arrived, 44), 0xAB);
        CAMsg m;
        CaMakeMsgHeader(&m, 1, 0, kCaSendMsg, 2, 0);
        m.dataLen = c.dataLen;
        EncodeCAMsgHeader(m, std::span<uint8_t, kCaHeaderBytes>(block.data(), kCaHeaderBytes));
        CAMsg out;
        EXPECT_EQ(CaDecodeMsg(block.data(), uint32_t(c.arrived), &out), c.expected)
            << c.dataLen << " in " << c.arrived;
        if (c.expected == kCaOk) {
            EXPECT_EQ(out.data, c.dataLen == 0 ? nullptr : block.data() + 44);
        }
    }
}

TEST(CAMsgCodec, RequestDataHaveTheirSizesAndShortDataAreRefused) {
    CaGetAccessData access;
    access.clntID = 0x12345678;
    access.svc.name[0] = u'S';
    access.svc.taskId = 255;
    access.host = TvNetAddrFromIPv4(0x7F000002, 29410);
    access.asyncReqID = 99;
    std::array<uint8_t, kCaGetAccessBytes> a;
    EncodeCaGetAccessData(access, a);
    EXPECT_EQ(GetLe32(a.data(), 0), 0x12345678u);
    // The service info starts at byte 4 of the image; the name lies 32 bytes into it and taskId
    // 160.
    EXPECT_EQ(GetLe16(a.data(), 4 + 32), u'S');
    EXPECT_EQ(GetLe32(a.data(), 4 + 160), 255u);
    EXPECT_EQ(GetLe32(a.data(), 198), 99u);
    CAMsg m;
    m.data = a.data();
    m.dataLen = kCaGetAccessBytes;
    CaGetAccessData back;
    ASSERT_TRUE(DecodeCaGetAccessData(m, &back));
    EXPECT_EQ(TvNetAddrHost(back.host), 0x7F000002u);
    EXPECT_EQ(TvNetAddrPort(back.host), 29410);
    // One byte short cuts into asyncReqID, the last field, and must fail the whole decode.
    m.dataLen = kCaGetAccessBytes - 1;
    EXPECT_FALSE(DecodeCaGetAccessData(m, &back));

    CaRegisterData reg;
    reg.mAccess = 2;
    reg.clntID = 7;
    std::array<uint8_t, kCaRegisterBytes> r;
    EncodeCaRegisterData(reg, r);
    EXPECT_EQ(GetLe32(r.data(), 164), 2u);
    EXPECT_EQ(GetLe32(r.data(), 168), 7u);

    CaDeregisterData dereg{1, 2, 3};
    std::array<uint8_t, kCaDeregisterBytes> d;
    EncodeCaDeregisterData(dereg, d);
    EXPECT_EQ(GetLe32(d.data(), 8), 3u);

    CaChannelRecord ch;
    ch.fd = 0x1d;
    ch.semId = 77;
    std::memcpy(ch.name, "1d", 3);
    std::array<uint8_t, kCaChannelBytes> c;
    EncodeCaChannelRecord(ch, c);
    m.data = c.data();
    m.dataLen = kCaChannelBytes;
    CaChannelRecord backCh;
    ASSERT_TRUE(DecodeCaChannelRecord(m, &backCh));
    EXPECT_EQ(backCh.fd, 0x1d);
    EXPECT_EQ(backCh.semId, 77);
    EXPECT_STREQ(backCh.name, "1d");
    // The same channel bytes, now claimed to be 4 long: enough for a lone clntID, too few for the
    // 24-byte record.
    m.dataLen = 4;
    int32_t id = 0;
    EXPECT_TRUE(DecodeCaClntIdData(m, &id));
    EXPECT_FALSE(DecodeCaChannelRecord(m, &backCh));
    m.dataLen = 3;
    EXPECT_FALSE(DecodeCaClntIdData(m, &id));
    EXPECT_FALSE(CaAnswerValue(m, &id));
}

TEST(CAMsgCodec, MailboxNames) {
    EXPECT_EQ(CaQueueName(4242), "catque4242");
    EXPECT_EQ(CaClientMboxName(0x1AB00), "clnt1ab00");
    EXPECT_EQ(CaAckMboxName(0x1AB00), "ack1ab00");
}

}  // namespace
