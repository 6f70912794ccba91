/*
 * Checks that messages and service identities survive a trip into a KDAT stream and back, and that
 * bad lengths and damaged streams are refused. The fixture installs the network address table
 * before each test, because the encoders need it in place. The message tests build their input
 * with one shared header helper, encode it, and decode the result or an altered copy of it. The
 * oversized case builds its stream with KDAT directly, since the encoder itself refuses such a
 * message.
 */
#include "conduit/catkdat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/net/s411/s411.h"

namespace {

class CatKdat : public ::testing::Test {
  protected:
    void SetUp() override { CatSetNetAddrTable(GetPtrSDTvNetAddrTbl()); }

    // The message only borrows `data`, so the caller's buffer must outlive it. Both length words
    // get the same value; a test that wants a mismatch passes a differing total to the encoder.
    static CAMsg Header(uint32_t dataLen, const uint8_t* data) {
        CAMsg m;
        CaMakeMsgHeader(&m, 21, 5, kCaSendMsg, 16, 0x3);
        m.priority = 2;
        m.fd = 24;
        m.code = 1004;
        m.dataSize = m.dataLen = dataLen;
        m.data = data;
        return m;
    }
};

TEST_F(CatKdat, MessagesRoundTripWithTheirDataUpToTheLimit) {
    for (uint32_t n : {0u, 1u, 300u, kCaMaxData}) {
        SCOPED_TRACE(n);
        // The step of 13 is odd, so the pattern repeats only after 256 bytes and data that arrives
        // shifted by a few bytes fails the comparison.
        std::vector<uint8_t> data(n);
        for (uint32_t i = 0; i < n; ++i)
            data[i] = uint8_t(i * 13 + 5);
        const CAMsg in = Header(n, data.data());
        std::vector<uint8_t> stream;
        ASSERT_EQ(CatCAMsgToKdat(in, kCaHeaderBytes + n, &stream), kCaOk);
        EXPECT_LE(stream.size(), CatMaxPeerFrame());  // a peer's frame of it is taken
        CatPeerMsg out;
        ASSERT_EQ(CatKdatToCAMsg(stream.data(), uint32_t(stream.size()), &out), kCaOk);
        EXPECT_EQ(out.msg.control, in.control);
        EXPECT_EQ(out.msg.aux, in.aux);
        EXPECT_EQ(out.msg.priority, in.priority);
        EXPECT_EQ(out.msg.msgType, in.msgType);
        EXPECT_EQ(out.msg.connID, in.connID);
        EXPECT_EQ(out.msg.reqID, in.reqID);
        EXPECT_EQ(out.msg.fd, in.fd);
        EXPECT_EQ(out.msg.code, in.code);
        EXPECT_EQ(out.msg.dataSize, n);
        EXPECT_EQ(out.msg.dataLen, n);
        if (n == 0) {
            EXPECT_EQ(out.msg.data, nullptr) << "no data part: a null data word";
        } else {
            ASSERT_NE(out.msg.data, nullptr);
            EXPECT_EQ(0, std::memcmp(out.msg.data, data.data(), n));
        }
    }
}

TEST_F(CatKdat, LengthsThatDisagreeOrExceedTheLimitAreRefused) {
    // One byte over the limit and really allocated, so the refusal concerns the length and not a
    // short buffer.
    std::vector<uint8_t> data(kCaMaxData + 1, 1);
    std::vector<uint8_t> stream;
    // The header says 10 data bytes, which needs a total of 54, but 53 is passed.
    EXPECT_EQ(CatCAMsgToKdat(Header(10, data.data()), kCaHeaderBytes + 9, &stream), kCaFailed);
    EXPECT_EQ(CatCAMsgToKdat(Header(kCaMaxData + 1, data.data()), kCaHeaderBytes + kCaMaxData + 1,
                             &stream),
              kCaFailed);
    // A peer's stream with more data than one message carries.
    std::vector<uint8_t> record(40 + data.size());
    CAMsg big = Header(kCaMaxData + 1, nullptr);
    uint8_t header[kCaHeaderBytes];
    EncodeCAMsgHeader(big, header);
    // Only 40 of the 44 header bytes are copied: in the stored image the data starts at byte 40,
    // where the header has its data word.
    std::memcpy(record.data(), header, 40);
    stream.assign(record.size() + 4096, 0);
    uint32_t length = 0;
    ASSERT_EQ(KDATConstructStream(stream.data(), uint32_t(stream.size()), CatCAMsgItems(),
                                  record.data(), &length),
              kKdatOk);
    CatPeerMsg out;
    EXPECT_EQ(CatKdatToCAMsg(stream.data(), length, &out), kCaFailed);
}

TEST_F(CatKdat, DamagedStreamsGiveFailed) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> stream;
    ASSERT_EQ(CatCAMsgToKdat(Header(5, data), kCaHeaderBytes + 5, &stream), kCaOk);
    std::vector<std::vector<uint8_t>> damaged;
    damaged.push_back({});
    damaged.emplace_back(stream.begin(), stream.begin() + 19);  // a cut header
    damaged.emplace_back(stream.begin(), stream.end() - 1);     // a cut item
    for (size_t at : {size_t(0), size_t(9), stream.size() / 2, stream.size() - 1}) {
        damaged.push_back(stream);
        // XOR with a nonzero mask changes the byte whatever it held, so each copy surely differs
        // from the sound stream.
        damaged.back()[at] ^= 0x40;
    }
    // Another record's stream is no message.
    std::vector<uint8_t> svc;
    ASSERT_EQ(CatSvcInfoToKdat(SvcInfo{}, &svc), kCaOk);
    damaged.push_back(svc);
    for (const auto& d : damaged) {
        CatPeerMsg out;
        EXPECT_EQ(CatKdatToCAMsg(d.data(), uint32_t(d.size()), &out), kCaFailed)
            << d.size() << " bytes";
        // A refused stream must leave no data pointer behind for a caller to follow.
        EXPECT_EQ(out.msg.data, nullptr);
    }
}

TEST_F(CatKdat, IdentityRoundTripsWithFullNameRealmAndTask) {
    SvcInfo in;
    // Unit 7 becomes 0x348 ('H' plus 0x300), so a codec that kept only the low byte of a unit
    // would fail here.
    for (size_t i = 0; i < kSvcNameChars; ++i)
        in.name[i] = char16_t(u'A' + i % 26 + (i == 7 ? 0x300 : 0));  // 64 units, no terminator
    in.realm.addr = TvNetAddrFromIPv4(0x7F000002, 29401);
    in.realm.number = 0x1234;
    in.taskId = kAttentionTaskId;
    std::vector<uint8_t> stream;
    ASSERT_EQ(CatSvcInfoToKdat(in, &stream), kCaOk);
    SvcInfo out;
    ASSERT_EQ(CatKdatToSvcInfo(stream.data(), uint32_t(stream.size()), &out), kCaOk);
    EXPECT_EQ(0, std::memcmp(out.name, in.name, sizeof in.name));
    EXPECT_EQ(out.realm.number, 0x1234);
    // CmpTvNetAddrs gives nonzero for equal addresses, the reverse of memcmp.
    EXPECT_NE(CmpTvNetAddrs(&out.realm.addr, &in.realm.addr), 0);
    EXPECT_EQ(out.taskId, kAttentionTaskId);
    stream[stream.size() - 2] ^= 1;
    EXPECT_LT(CatKdatToSvcInfo(stream.data(), uint32_t(stream.size()), &out), 0);
}

}  // namespace
