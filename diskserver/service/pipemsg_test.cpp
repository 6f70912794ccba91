// The pipe message layer on loopback: frames, the receive bound, pushed
// statuses, the end handshake of both ends, the request codec.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "diskserver/service/pipemsg.h"
#include "diskserver/service/pipereq.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/xti.h"

namespace {

// Two connected ends on loopback, each an XConn (closed by the record
// unless a call closed it).
struct Pair {
    XConn* a = nullptr;  // the end that connected
    XConn* b = nullptr;  // the end that accepted
    // Builds both ends on one thread: the connect is made before t_listen and t_accept run, so the
    // connection has to wait in the listener's queue, hence qlen 2. If a step fails, both ends
    // stay null, which is why the tests begin by checking p.a.
    Pair() {
        const int listener = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TBind req;
        // Port 0 lets the system choose; the address really bound comes back in bound.addr, which
        // the client then connects to.
        req.addr = TvNetAddrFromIPv4(0x7F000001, 0);
        req.qlen = 2;
        TBind bound;
        if (t_bind(listener, &req, &bound) != 0) return;
        const int client = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TCall call;
        call.addr = bound.addr;
        TCall in;
        const int server = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        if (t_connect(client, &call, nullptr) == 0 && t_listen(listener, &in) == 0 &&
            t_accept(listener, server, &in) == 0) {
            a = PipeNewXtiConn(client, bound.addr);
            b = PipeNewXtiConn(server, in.addr);
        }
        t_close(listener);
    }
    // A test whose call closes an end must set that pointer to null itself, or the record would be
    // freed a second time here.
    ~Pair() {
        PipeClose(a);
        PipeClose(b);
    }
    int rawA() const { return static_cast<int>(a->handle); }
    int rawB() const { return static_cast<int>(b->handle); }
};

// The pushed word is dropped; a caller sees only the result code.
int32_t Send(XConn* x, uint8_t flag, const std::vector<uint8_t>& data) {
    uint32_t length = static_cast<uint32_t>(data.size());
    int32_t pushed = 0;
    return PipeSnd(x, data.data(), &length, &flag, &pushed);
}

std::vector<uint8_t> Word(int32_t v) {
    std::vector<uint8_t> w(4);
    // The same byte order that StatusWord reads.
    PutBe32(w.data(), 0, static_cast<uint32_t>(v));
    return w;
}

struct Message {
    int32_t rc = 0;
    uint8_t flag = 0;
    std::vector<uint8_t> data;
    int32_t word() const {
        return data.size() >= 4 ? static_cast<int32_t>(GetBe32(data.data(), 0)) : 0;
    }
};

Message Receive(XConn* x, uint32_t room = kPipeMaxPayload, int32_t waitMs = 5000) {
    Message m;
    // The area has the full 1024 bytes whatever room is announced, so tests can vary the room
    // without resizing it.
    std::vector<uint8_t> buf(kPipeMaxPayload);
    uint32_t length = room;
    m.rc = PipeRcvWithin(x, buf.data(), &length, &m.flag, waitMs);
    // After a failure the data stays empty and word() gives 0, so tests that care must look at rc
    // as well.
    if (m.rc == 0) m.data.assign(buf.begin(), buf.begin() + length);
    return m;
}

// Raw bytes from an end, as many as arrive within the wait.
std::vector<uint8_t> RawBytes(int fd, size_t want) {
    std::vector<uint8_t> got(want);
    size_t have = 0;
    // A stream may deliver a frame in pieces, so this collects until the wanted count is there;
    // the 5 seconds apply to each piece.
    while (have < want && TvXTIWaitEvent(fd, 5000) == T_DATA) {
        const int n = t_rcv(fd, got.data() + have, static_cast<unsigned>(want - have), nullptr);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    got.resize(have);
    return got;
}

class PipeMsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TvNetInit();
        // The cache is needed by the tests that take FsBuffers; starting it for each test lets
        // them compare the free count with the full number.
        ASSERT_EQ(CacheInit(), 0);
    }
    void TearDown() override { CacheShutdown(); }
    // PipeWaitMs reads the variable on every call, so the short bound holds for all handshakes in
    // these tests. Three silent tries then take about 600 ms instead of a minute.
    ScopedEnv wait_{"ZORLO_PIPE_TIMEOUT_MS", "200"};
};

TEST_F(PipeMsgTest, FramesCarryFlagReservedByteAndBigEndianLength) {
    Pair p;
    ASSERT_NE(p.a, nullptr);
    std::vector<uint8_t> payload(1024);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(Send(p.a, kPipeData, payload), 0);
    ASSERT_EQ(Send(p.a, kPipeEndRequest, {0, 0, 0, 0}), 0);
    // Read without PipeRcv, so that the bytes themselves are compared and an error shared by
    // encoder and decoder cannot hide. Two frames make 4 + 1024 + 4 + 4 = 1036 bytes, and 1024
    // appears as 04 00 in the first header.
    const std::vector<uint8_t> raw = RawBytes(p.rawB(), 4 + 1024 + 4 + 4);
    ASSERT_EQ(raw.size(), 1036u);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4),
              (std::vector<uint8_t>{0, 0, 4, 0}));
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 4, raw.begin() + 1028), payload);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 1028, raw.end()),
              (std::vector<uint8_t>{0x81, 0, 0, 4, 0, 0, 0, 0}));

    uint8_t header[4];
    PipeFrameHeaderEncode(PipeFrameHeader{0xD0, 0, 0x1234}, header);
    EXPECT_EQ(header[0], 0xD0);
    EXPECT_EQ(header[2], 0x12);
    EXPECT_EQ(header[3], 0x34);
    header[1] = 0x77;  // whatever a sender puts there
    EXPECT_EQ(PipeFrameHeaderDecode(header).length, 0x1234);
}

// A stream's end result on the wire: a count little-endian behind 0x98, an
// error as an error status (big-endian behind 0xD0).
TEST_F(PipeMsgTest, EndResultIsACountLittleEndianOrAnErrorStatus) {
    struct Case {
        int32_t rc;
        std::vector<uint8_t> frame;
    };
    // The second count has four different bytes, so its order shows. For the error, -105 is
    // 0xFFFFFF97, which goes out with FF first.
    const Case cases[] = {
        {0, {0x98, 0, 0, 4, 0, 0, 0, 0}},
        {0x01020304, {0x98, 0, 0, 4, 0x04, 0x03, 0x02, 0x01}},
        {-105, {0xD0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0x97}},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, so no bytes of the previous frame can be left on the
        // connection.
        Pair p;
        ASSERT_NE(p.a, nullptr);
        PipeSendEnd(p.a, c.rc);
        EXPECT_EQ(RawBytes(p.rawB(), 8), c.frame) << c.rc;
    }
}

TEST_F(PipeMsgTest, ReceiveKeepsWhatFitsAndDropsTheRestOfTheMessage) {
    Pair p;
    ASSERT_NE(p.a, nullptr);
    // The frame is put together by hand because PipeSnd refuses a payload above 1024 bytes.
    std::vector<uint8_t> frame(4 + 1500);
    PipeFrameHeaderEncode(PipeFrameHeader{kPipeData, 0, 1500}, frame.data());
    for (size_t i = 0; i < 1500; ++i)
        frame[4 + i] = static_cast<uint8_t>(i);
    ASSERT_EQ(t_snd(p.rawA(), frame.data(), static_cast<unsigned>(frame.size()), 0),
              static_cast<int>(frame.size()));
    // A second message right behind the first shows whether the receive stopped exactly at the
    // frame's end.
    ASSERT_EQ(Send(p.a, kPipeStatusMsg, Word(42)), 0);
    const Message big = Receive(p.b, 1024);
    ASSERT_EQ(big.rc, 0);
    ASSERT_EQ(big.data.size(), 1024u);
    // The payload counts up modulo 256, so the last byte kept is 1023 mod 256 = 255.
    EXPECT_EQ(big.data[1023], static_cast<uint8_t>(1023));
    const Message next = Receive(p.b);  // the 476 bytes were dropped, not taken for a message
    EXPECT_EQ(next.rc, 0);
    EXPECT_EQ(next.flag, kPipeStatusMsg);
    EXPECT_EQ(next.word(), 42);
}

TEST_F(PipeMsgTest, BoundedReceiveAndConnectionEnd) {
    Pair p;
    ASSERT_NE(p.a, nullptr);
    EXPECT_EQ(Receive(p.b, 1024, 50).rc, kFsNoAnswer)
        << "nothing came: the connection stays usable";
    // Proves that the timeout before took nothing off the connection: this message arrives whole.
    ASSERT_EQ(Send(p.a, kPipeStatusMsg, Word(7)), 0);
    EXPECT_EQ(Receive(p.b, 1024, 50).word(), 7);
    // Half a message, then nothing: the connection is out of step.
    ASSERT_EQ(t_snd(p.rawA(), "\x00\x00\x04\x00zz", 6, 0), 6);
    // The header announces 1024 bytes and only two follow. Since part of the message was taken,
    // the result is the device failure and not kFsNoAnswer.
    EXPECT_EQ(Receive(p.b, 1024, 50).rc, kXferDeviceFailed);
    PipeClose(p.a);
    p.a = nullptr;
    EXPECT_EQ(Receive(p.b).rc, kXferDeviceFailed);
    // The send already fails when PipeSnd looks for a pushed status, because that look finds the
    // connection ended.
    EXPECT_EQ(Send(p.b, kPipeStatusMsg, Word(1)), kXferDeviceFailed);
    // This record lives on the stack, so it must not reach PipeClose, which deletes what it is
    // given.
    XConn spp;
    spp.connType = kConnSpp;
    uint8_t buf[4];
    uint32_t length = sizeof buf;
    uint8_t flag = 0;
    EXPECT_EQ(PipeRcv(&spp, buf, &length, &flag), kPipeBadXConn);
    EXPECT_EQ(PipeSnd(&spp, buf, &length, &flag, nullptr), kPipeBadXConn);
}

// A receiver that fails pushes 0xD0: the sender stops at its next record
// with that status; a non-negative pushed status is never taken for data.
TEST_F(PipeMsgTest, PushedStatusStopsTheSenderWithThatStatus) {
    struct Case {
        int32_t pushed;
        int32_t expected;
    };
    // A negative pushed status becomes the sender's result as it is. The 5 cannot, since a result
    // of 0 or more would not read as a failure, so kPipePeerStatus stands in.
    for (const Case c : {Case{kFsDiskFull, kFsDiskFull}, Case{5, kPipePeerStatus}}) {
        Pair p;
        ASSERT_NE(p.a, nullptr);
        TransferCtx ctx;
        StInitCtx(ctx, 4, kXferPipeRemote, p.a, 0);
        FsBuffer* first = GetEmptyFsBuffer();
        std::memset(FsBufData(first), 0x11, kXferRecordBytes);
        ASSERT_EQ(StPutBuffer(ctx, first), 0);
        uint32_t length = 4;
        // PipeSnd is called directly because PipeSendStatus would send 5 with flag 0x90, which
        // lacks bit 0x40; the sender would then leave it on the connection and carry on.
        uint8_t flag = kPipeErrorStatus;
        const std::vector<uint8_t> w = Word(c.pushed);
        ASSERT_EQ(PipeSnd(p.b, w.data(), &length, &flag, nullptr), 0);
        // The sender's look before a send does not wait, so the test must: otherwise the second
        // record could leave before the status arrives.
        ASSERT_EQ(TvXTIWaitEvent(p.rawA(), 5000), T_DATA);
        FsBuffer* second = GetEmptyFsBuffer();
        EXPECT_EQ(StPutBuffer(ctx, second), c.expected) << c.pushed;
        // The receiver got the first record only; its reader also ends on a
        // pushed status.
        const Message got = Receive(p.b);
        EXPECT_EQ(got.data.size(), kXferRecordBytes);
        // Silence after the first record shows that the second was held back.
        EXPECT_EQ(Receive(p.b, 1024, 50).rc, kFsNoAnswer);
        // Negated for the 5, so that PipeSendStatus picks flag 0xD0 in both cases.
        ASSERT_EQ(PipeSendStatus(p.a, c.pushed < 0 ? c.pushed : -c.pushed), 0);
        TransferCtx in;
        StInitCtx(in, 5, kXferPipeRemote, p.b, 0);
        FsBuffer* rec = nullptr;
        EXPECT_EQ(StGetBuffer(in, &rec), c.pushed < 0 ? c.pushed : -c.pushed);
        EXPECT_EQ(rec, nullptr);
    }
    // The full free count shows that no buffer leaked, those handed to the failing StPutBuffer
    // included.
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(PipeMsgTest, ShortRecordAndTheLastBufferOnAPipe) {
    Pair p;
    ASSERT_NE(p.a, nullptr);
    TransferCtx out;
    StInitCtx(out, 4, kXferPipeLocal, p.a, 0);
    FsBuffer* last = GetEmptyFsBuffer();
    // The mark makes StPutBuffer accept the buffer without sending it. The read below bears this
    // out: had a record gone out, StGetBuffer would find it ahead of the 100-byte message.
    last->flags.fetch_or(kXferLastBufferFlags);
    ASSERT_EQ(StPutBuffer(out, last), 0);  // never sent
    ASSERT_EQ(Send(p.a, kPipeData, std::vector<uint8_t>(100, 1)), 0);
    TransferCtx in;
    StInitCtx(in, 5, kXferPipeLocal, p.b, 0);
    FsBuffer* rec = nullptr;
    EXPECT_EQ(StGetBuffer(in, &rec), kXferDeviceFailed) << "a message shorter than a record";
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// The sender's end against receivers that answer, never answer, or go.
TEST_F(PipeMsgTest, EndStreamAgainstSilentAndVanishingReceivers) {
    {
        Pair p;
        ASSERT_NE(p.a, nullptr);
        // Filled by the thread and read only after join, so it needs no lock.
        std::vector<uint8_t> seen;
        std::thread silent([&] {
            // Its 5 seconds outlast the sender's three tries, so the loop ends because
            // PipeEndStream closes the connection, not because of its own timeout.
            for (Message m = Receive(p.b, 1024, 5000); m.rc == 0; m = Receive(p.b, 1024, 5000))
                seen.push_back(m.flag);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PipeEndStream(p.a), kPipeConnectionLost);
        // PipeEndStream has freed the record, so the pair must forget it.
        p.a = nullptr;
        silent.join();
        EXPECT_EQ(seen, (std::vector<uint8_t>{0x81, 0x81, 0x81}))
            << "three tries, no final message";
        // Three waits of 200 ms make 600; 550 leaves a little slack for timers that fire early.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
    }
    {
        Pair p;
        ASSERT_NE(p.a, nullptr);
        std::thread gone([&] {
            // Takes the first end request and then goes without an answer, so the sender's wait
            // ends with a lost connection and not with a timeout.
            Receive(p.b);
            PipeClose(p.b);
            p.b = nullptr;
        });
        EXPECT_EQ(PipeEndStream(p.a), kPipeConnectionLost) << "no status came: never 0";
        p.a = nullptr;
        gone.join();
    }
}

// The rule of every stream: the sending end runs PipeEndStream, the
// receiving end answers with its status, whichever end opened.
TEST_F(PipeMsgTest, BothDirectionsConfirmAndGiveTheReceiversStatus) {
    for (const bool openerSends : {true, false}) {
        SCOPED_TRACE(openerSends ? "opener sends" : "opener receives");
        Pair p;
        ASSERT_NE(p.a, nullptr);
        XConn* sender = openerSends ? p.a : p.b;
        XConn* receiver = openerSends ? p.b : p.a;
        // Both calls close their own end, so the pair gives up ownership before they start.
        p.a = p.b = nullptr;
        int32_t handshake = 1;
        int32_t senderSaid = 0;
        // The receiver reads the status 3, then the end request, answers 0x92 with 0x12345 and
        // waits for 0x94. The handshake result starts at 1, so the 0 checked later must come from
        // the call.
        std::thread other([&] { handshake = PipeFinishReceive(receiver, 0x12345, &senderSaid); });
        ASSERT_EQ(PipeSendStatus(sender, 3), 0);  // e.g. files it could not read
        EXPECT_EQ(PipeEndStream(sender), 0x12345);
        other.join();
        EXPECT_EQ(handshake, 0);
        EXPECT_EQ(senderSaid, 3);
    }
    // Two ends that both run the sender's end do not trade 0x81 for ever.
    Pair p;
    ASSERT_NE(p.a, nullptr);
    XConn* b = p.b;
    p.b = nullptr;
    int32_t other = 0;
    // Each end reads the other's 0x81 and takes it as the confirmation. No status word is heard on
    // either side, so both report a lost connection instead of success.
    std::thread t([&] { other = PipeEndStream(b); });
    const int32_t mine = PipeEndStream(p.a);
    p.a = nullptr;
    t.join();
    EXPECT_LT(mine, 0);
    EXPECT_LT(other, 0);
}

TEST_F(PipeMsgTest, EndStreamKeepsAStatusPushedIn) {
    Pair p;
    ASSERT_NE(p.a, nullptr);
    XConn* b = p.b;
    p.b = nullptr;
    std::thread receiver([&] {
        PipeSendStatus(b, kFsDiskFull);
        // Confirms with 0 on purpose, to show that the clean confirmation does not replace the
        // error pushed before it.
        PipeFinishReceive(b, 0, nullptr);
    });
    // Makes sure the error is there before the first end request, so it is met by the look inside
    // PipeSnd.
    ASSERT_EQ(TvXTIWaitEvent(p.rawA(), 5000), T_DATA);
    EXPECT_EQ(PipeEndStream(p.a), kFsDiskFull);
    p.a = nullptr;
    receiver.join();
}

// Each request code's fields at their offsets, big-endian; text and the
// tape header as they are.
TEST_F(PipeMsgTest, RequestFieldsByCode) {
    struct Case {
        uint16_t code;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;  // offset, bytes
    };
    // One record serves all codes. Its fields hold differing byte patterns, so a field written at
    // the wrong offset or in the wrong order is noticed.
    PipeRequest r;
    r.reqClass = 5;  // PipeOpen sets 6; the codec writes what it is given
    r.deviceType = 3;
    r.kind = 0x0102;
    r.mode = 0x0304;
    r.reserved = 0x0506;
    r.appendFlag = 1;
    r.slot = 0x0A0B;
    r.statusArg = 0x0C0D;
    r.fid = 0x11223344;
    r.owner = 0x55667788;
    r.user = UserAccess{0x01020304, {0x05060708, 0x090A0B0C}};
    r.moveFlag = 1;
    r.logWord1 = 0xA1A2A3A4;
    r.logWord2 = 0xB1B2B3B4;
    r.path[0] = u'A';
    r.path[1] = 0x00E9;
    std::strcpy(r.path8, "ab");
    for (size_t i = 0; i < sizeof r.tapeHeader; ++i)
        r.tapeHeader[i] = static_cast<uint8_t>(i);
    // Only the checked offsets are listed. For code 2 the tape header starts at 14 and counts up
    // from 0, so its last byte, the 210th, has the value 209 and sits at 14 + 209 = 223.
    const std::vector<Case> cases = {
        {1,
         {{6, {1, 2}},
          {8, {3, 4}},
          {10, {5, 6}},
          {12, {0x11, 0x22, 0x33, 0x44}},
          {16, {0, 'A', 0, 0xE9, 0, 0}},
          {416, {0, 0, 0, 0}}}},
        {2, {{8, {0, 1}}, {10, {0x0A, 0x0B}}, {12, {0x0C, 0x0D}}, {14, {0, 1, 2}}, {223, {209}}}},
        {3,
         {{8, {0x11, 0x22, 0x33, 0x44}},
          {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
          {24, {0, 0, 0, 1}}}},
        {4, {{8, {0x55, 0x66, 0x77, 0x88}}, {12, {0x11, 0x22, 0x33, 0x44}}, {16, {'a', 'b', 0}}}},
        {5, {{8, {3, 4}}, {10, {0x11, 0x22, 0x33, 0x44}}, {14, {0, 'A', 0, 0xE9, 0, 0}}}},
        {6, {{8, {0x55, 0x66, 0x77, 0x88}}, {16, {0, 'A', 0, 0xE9, 0, 0}}}},
        {7, {{8, {3, 4}}, {10, {0x11, 0x22, 0x33, 0x44}}}},
        {8, {{6, {1, 2}}, {8, {0xA1, 0xA2, 0xA3, 0xA4}}, {12, {0xB1, 0xB2, 0xB3, 0xB4}}}},
    };
    for (const Case& c : cases) {
        r.code = c.code;
        uint8_t wire[kPipeRequestBytes];
        // The encoded size is the same for each code, however few fields it uses.
        ASSERT_EQ(PipeRequestEncode(r, wire, sizeof wire), 420) << c.code;
        EXPECT_EQ(GetBe16(wire, 0), 5);
        EXPECT_EQ(GetBe16(wire, 2), c.code);
        EXPECT_EQ(GetBe16(wire, 4), 3);
        for (const auto& [offset, bytes] : c.bytes) {
            EXPECT_EQ(std::vector<uint8_t>(wire + offset, wire + offset + bytes.size()), bytes)
                << "code " << c.code << " offset " << offset;
        }
        // The record was encoded with class 5, which the decoder refuses, so the class is put
        // right before decoding.
        PutBe16(wire, 0, kPipeRequestClass);
        PipeRequest back;
        ASSERT_EQ(PipeRequestDecode(wire, sizeof wire, &back), 0) << c.code;
        EXPECT_EQ(back.code, c.code);
        // Fields are compared only for codes that carry them.
        if (c.code == 3) {
            EXPECT_EQ(back.user.groups[1], 0x090A0B0Cu);
            EXPECT_EQ(back.moveFlag, 1u);
        }
        if (c.code == 1 || c.code == 5 || c.code == 6) {
            EXPECT_EQ(MStrCmp(back.path, r.path), 0);
        }
        if (c.code == 4) {
            EXPECT_STREQ(back.path8, "ab");
        }
        if (c.code == 2) {
            EXPECT_EQ(std::memcmp(back.tapeHeader, r.tapeHeader, 210), 0);
        }
    }
}

TEST_F(PipeMsgTest, BadRequestsAreRefused) {
    PipeRequest r;
    r.code = kPipeReceiveTree;
    uint8_t wire[kPipeRequestBytes];
    ASSERT_EQ(PipeRequestEncode(r, wire, sizeof wire), 420);
    PipeRequest back;
    EXPECT_EQ(PipeRequestDecode(wire, 27, &back), kPipeBadRequest) << "shorter than its fields";
    // The message need not have the full 420 bytes; it is enough that the fields of its own code
    // are complete, which here takes 28.
    EXPECT_EQ(PipeRequestDecode(wire, 28, &back), 0);
    // Five bytes do not even cover the class, code and device type, two bytes each.
    EXPECT_EQ(PipeRequestDecode(wire, 5, &back), kPipeBadRequest);
    PutBe16(wire, 0, 5);
    EXPECT_EQ(PipeRequestDecode(wire, sizeof wire, &back), kPipeBadRequest) << "class 5";
    PutBe16(wire, 0, 6);
    // The codes just outside 1 to 8, and the largest 16-bit value.
    for (uint16_t code : {0, 9, 0xFFFF}) {
        PutBe16(wire, 2, code);
        EXPECT_EQ(PipeRequestDecode(wire, sizeof wire, &back), kPipeUnknownRequest) << code;
    }
    // A path that does not end inside its field, or inside the message.
    r.code = kPipeSendBackup32;
    ASSERT_EQ(PipeRequestEncode(r, wire, sizeof wire), 420);
    // Fills the path from offset 14 to the end, (420 - 14) / 2 = 203 units, leaving no terminating
    // zero.
    for (size_t i = 14; i < 420; i += 2)
        PutBe16(wire, i, u'x');
    EXPECT_EQ(PipeRequestDecode(wire, sizeof wire, &back), kPipeBadRequest);
    // The zero takes bytes 100 and 101. A message of 100 bytes stops just short of it and is
    // refused; with 102 bytes the path ends inside the message and has (100 - 14) / 2 = 43 units.
    PutBe16(wire, 100, 0);
    EXPECT_EQ(PipeRequestDecode(wire, 100, &back), kPipeBadRequest);
    EXPECT_EQ(PipeRequestDecode(wire, 102, &back), 0);
    EXPECT_EQ(MStrLen(back.path), (100 - 14) / 2);
    r.code = kPipeMail;
    for (size_t i = 0; i < kPipeMailPathUnits; ++i)
        r.path[i] = u'y';
    // The text alone has as many units as the limit, so with its terminator it is one too long,
    // and the encoder refuses it instead of cutting it.
    r.path[kPipeMailPathUnits] = 0;
    EXPECT_EQ(PipeRequestEncode(r, wire, sizeof wire), kPipeBadRequest) << "does not fit";
    r.code = 9;
    EXPECT_EQ(PipeRequestEncode(r, wire, sizeof wire), kPipeUnknownRequest);
}

}  // namespace
