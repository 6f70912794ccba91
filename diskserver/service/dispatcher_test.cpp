// The dispatcher on loopback, with a test consumer in place of the
// FileService processes.
#include "diskserver/service/dispatcher.h"

#include <gtest/gtest.h>

#include <random>

#include "diskserver/service/fsservice_testkit.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/store/cache.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_ports.h"

using namespace fstest;

namespace {

// The clock the dispatcher tests run on, in seconds. It is atomic because a test moves it while
// the dispatcher may be reading it. Nothing sets it back between tests, so a test must add to it
// and compare differences, not rely on the starting 1000.
std::atomic<uint32_t> fakeNow{1000};
uint32_t FakeClock() {
    return fakeNow.load();
}

// Fixture for one dispatcher per test. The cache, the runtime directory and the clock hook are set
// up once for the suite, while the transaction table and the server are started in SetUp and the
// server is shut down in TearDown. Since the cache outlives each test, a buffer lost by one test
// shows as a missing free buffer.
class DispatcherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        runtimeDir = MakeRuntimeDir();
        ASSERT_EQ(CacheInit(), 0);
        // The mailbox is looked up first and created only if absent. The suite does not delete it,
        // so messages left in it would reach the next test unless TearDown empties it.
        if (LocateMbox(kFileServiceMboxName) <= 0) {
            ASSERT_GT(CreateMbox(kFileServiceMboxName), 0);
        }
        VdServerSetClock(FakeClock);
    }
    static void TearDownTestSuite() {
        VdServerSetClock(nullptr);
        CacheShutdown();
        std::filesystem::remove_all(runtimeDir);
    }
    void SetUp() override {
        // The port base is reserved once per process and used again by each test. It has to be set
        // before FsInitSvcPorts runs and the server starts.
        static const uint16_t base = TestReservePortBase();
        SetPortBase(base);
        FsInitSvcPorts();
        ASSERT_EQ(TransHashInit(), 0);
        ASSERT_EQ(VdServerInitialize(), 0);
        freeAtStart = CacheGetCounts().free;
    }
    void TearDown() override {
        // The consumer goes first so that it no longer competes for the mailbox. Transactions
        // nobody took are then cancelled, which gives back their packets, and only after the
        // server is down are the free buffers counted.
        consumer.reset();
        void* msg = nullptr;
        while (GetMsgMaybe(LocateMbox(kFileServiceMboxName), &msg) == 0)
            VdSCanTran(static_cast<TranObj*>(msg));
        VdServerShutdown();
        EXPECT_EQ(CacheGetCounts().free, kCacheBuffers) << "packet buffers leaked";
    }
    // Waits (at most 2 s) until no transaction object is live.
    static int32_t LiveSettled(int32_t want = 0) {
        // A client can hold its reply before the transaction object has been released on another
        // thread, so a single look at the count could fail by chance. 400 rounds of 5 ms make the
        // 2 s. The last count is returned, so a failed comparison prints what was still live.
        for (int i = 0; i < 400 && TranGetCounts().live != want; ++i)
            Dawdle(5);
        return TranGetCounts().live;
    }

    static inline std::filesystem::path runtimeDir;
    std::unique_ptr<Consumer> consumer;
    int32_t freeAtStart = 0;
};

TEST_F(DispatcherTest, StatusOnlyReplyIsSixteenExactBytes) {
    consumer = std::make_unique<Consumer>();
    consumer->status = -105;
    Client c;
    FsMessage m = Request(VD_GETFILESTATUS_REQUEST, 0x0122, 0x00010005, 0x0307);
    m.tag[0] = 0xAB;
    m.tag[1] = 0xCD;
    c.Send(Encode(m));
    auto reply = c.Recv(2000);
    ASSERT_TRUE(reply);
    // In order: packet type 20, the two tag bytes sent back unchanged, flags 1 (last packet),
    // reply type 5, sequence 1, transaction 0x0122, stream 0x0307 and the status. All words are
    // big-endian, so -105 is FF FF FF 97.
    const std::vector<uint8_t> want = {0x00, 0x14, 0xAB, 0xCD, 0x01, 0x05, 0x00, 0x01,
                                       0x01, 0x22, 0x03, 0x07, 0xFF, 0xFF, 0xFF, 0x97};
    EXPECT_EQ(*reply, want);
    EXPECT_EQ(LiveSettled(), 0);
}

TEST_F(DispatcherTest, WriteMissingItsSecondPacketIsNeverAnswered) {
    consumer = std::make_unique<Consumer>();
    Client c;
    const std::vector<uint8_t> data(1024, 0x5A);
    c.Send(WritePacket(0x40, 1, false, data));
    // Sequence 3 straight after 1 is a gap, and a gap drops the whole write without a word to the
    // client.
    c.Send(WritePacket(0x40, 3, true, data));
    EXPECT_FALSE(c.Recv(300));
    EXPECT_EQ(consumer->Taken(), 0);
    // The fake clock has not moved, so an empty queue shows that the gap itself removed the write,
    // not a time-out.
    EXPECT_EQ(TranGetCounts().queued, 0);
    EXPECT_EQ(LiveSettled(), 0);
    // The same transaction's missing packet now belongs to nothing.
    c.Send(WritePacket(0x40, 2, false, data));
    EXPECT_FALSE(c.Recv(200));
    EXPECT_EQ(consumer->Taken(), 0);
}

TEST_F(DispatcherTest, CompleteWriteReachesTheWorkersInOrderWithHostWords) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (offset, count) of each packet
    // The callback runs on the consumer's side while the test body reads the list, so both take
    // this lock.
    std::mutex seenLock;
    consumer = std::make_unique<Consumer>([&](TranObj* t) {
        {
            std::lock_guard<std::mutex> hold(seenLock);
            // The chain has to be read before Answer, which ends the transaction. Comparing with
            // the plain value 0x00010005 shows that the header words were already turned to host
            // order when the worker got them.
            for (FsBuffer* b = t->firstBuffer; b != nullptr; b = b->next) {
                EXPECT_EQ(FsBufFileId(b), 0x00010005u);
                seen.emplace_back(FsBufOffset(b), FsBufCount(b));
            }
        }
        Consumer::Answer(t, 2048 + 100);
    });
    Client c;
    c.Send(WritePacket(0x44, 1, false, std::vector<uint8_t>(1024, 1)));
    c.Send(WritePacket(0x44, 2, false, std::vector<uint8_t>(1024, 2)));
    c.Send(WritePacket(0x44, 3, true, std::vector<uint8_t>(100, 3)));
    auto reply = c.Recv(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyHeader(*reply).transactionType, VD_WRITE_RESPONSE);
    EXPECT_EQ(ReplyHeader(*reply).status, 2148);
    std::lock_guard<std::mutex> hold(seenLock);
    // Three packets of 1024, 1024 and 100 bytes start at 0, 1024 and 2048. The order of the list
    // is the order of the chain, and the sum, 2148, is the status answered above.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 1024}, {1024, 1024}, {2048, 100}};
    EXPECT_EQ(seen, want);
}

TEST_F(DispatcherTest, RetriedCreateGetsItsKeptReplyFor60Seconds) {
    consumer = std::make_unique<Consumer>();
    consumer->status = 0x00010042;
    Client c;
    c.Send(Encode(Request(VD_CREATE_REQUEST, 0x0200)));
    auto first = c.Recv(2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(ReplyHeader(*first).status, 0x00010042);

    // 59 s is just inside the 60 s term. The low bit of a transaction id marks a retry, so 0x0201
    // is transaction 0x0200 sent again.
    fakeNow += 59;
    consumer->status = -1;  // a second run would be visible
    c.Send(Encode(Request(VD_CREATE_REQUEST, 0x0201)));
    auto again = c.Recv(2000);
    ASSERT_TRUE(again);
    // The kept reply is compared byte for byte, and one taken transaction shows that the create
    // did not run twice.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(consumer->Taken(), 1);

    // Past its 60 s the kept reply is gone: the retry runs as a new request.
    fakeNow += 2;
    // The clock now stands 61 s after the first reply. Had the resend at 59 s renewed the term,
    // the old status would come back here instead of -1.
    c.Send(Encode(Request(VD_CREATE_REQUEST, 0x0201)));
    auto late = c.Recv(2000);
    ASSERT_TRUE(late);
    EXPECT_EQ(ReplyHeader(*late).status, -1);
    EXPECT_EQ(consumer->Taken(), 2);
}

TEST_F(DispatcherTest, RetriedRepeatableRequestStillRunningGetsInProgress) {
    std::atomic<TranObj*> held{nullptr};
    // The consumer only stores the transaction and leaves it unanswered, which keeps the request
    // in the running state for as long as the test needs.
    consumer = std::make_unique<Consumer>([&](TranObj* t) { held = t; });
    Client c;
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x0300)));
    // The retry is sent only once a worker holds the request, so that it meets a running
    // transaction and not one still on its way.
    for (int i = 0; i < 400 && held.load() == nullptr; ++i)
        Dawdle(5);
    ASSERT_NE(held.load(), nullptr);
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x0301)));
    auto busy = c.Recv(2000);
    ASSERT_TRUE(busy);
    EXPECT_EQ(ReplyHeader(*busy).status, kFsInProgress);
    // The in-progress reply carries the id with the retry bit cleared, so the client can match it
    // to its first request.
    EXPECT_EQ(ReplyHeader(*busy).transactionId, 0x0300);
    // An in-progress reply does not end the transaction: the held request is still answered with
    // its own status, and it was taken only once.
    Consumer::Answer(held.load(), 0);
    auto done = c.Recv(2000);
    ASSERT_TRUE(done);
    EXPECT_EQ(ReplyHeader(*done).status, 0);
    EXPECT_EQ(consumer->Taken(), 1);
    EXPECT_EQ(LiveSettled(), 0);
}

TEST_F(DispatcherTest, RetriedFirstPacketOfACollectingWriteStartsItAgain) {
    std::atomic<int> packets{0};
    consumer = std::make_unique<Consumer>([&](TranObj* t) {
        packets = t->packets;
        Consumer::Answer(t, 1034);
    });
    Client c;
    const std::vector<uint8_t> data(1024, 7);
    c.Send(WritePacket(0x50, 1, false, data));
    // 0x51 is 0x50 with the retry bit set. The resent first packet replaces what was collected, so
    // the next sequence expected is again 2.
    c.Send(WritePacket(0x51, 1, false, data));  // the client's retransmission
    EXPECT_FALSE(c.Recv(300)) << "a write that never ran must not be acknowledged";
    c.Send(WritePacket(0x50, 2, true, std::vector<uint8_t>(10, 8)));
    auto reply = c.Recv(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyHeader(*reply).status, 1034);
    EXPECT_EQ(consumer->Taken(), 1);
    // Two packets, not three: the first copy was discarded on the restart. The same holds for the
    // length, 1024 + 10 = 1034.
    EXPECT_EQ(packets.load(), 2);
    EXPECT_EQ(LiveSettled(), 0);
}

TEST_F(DispatcherTest, SixthPacketOfAWriteCancelsIt) {
    consumer = std::make_unique<Consumer>();
    Client c;
    const std::vector<uint8_t> data(1024, 1);
    // Five packets without the last flag leave the write still collecting, so nothing has been
    // handed to a worker when the sixth arrives.
    for (uint16_t s = 1; s <= 5; ++s)
        c.Send(WritePacket(0x60, s, false, data));
    c.Send(WritePacket(0x60, 6, true, data));
    auto reply = c.Recv(2000);
    ASSERT_TRUE(reply);
    // Unlike a gap, which is met with silence, going past five packets is answered with a status,
    // and the collected packets never reach a worker.
    EXPECT_EQ(ReplyHeader(*reply).status, kFsBadArgument);
    EXPECT_EQ(consumer->Taken(), 0);
    EXPECT_EQ(LiveSettled(), 0);
}

TEST_F(DispatcherTest, BadDatagramsGetNoReplyAndTakeNoObject) {
    consumer = std::make_unique<Consumer>();
    Client c;
    // Overwrites the packet type, the first two bytes of the datagram. The vector is taken by
    // value, so each case changes its own copy.
    auto withType = [](std::vector<uint8_t> d, uint16_t t) {
        PutBe16(d.data(), 0, t);
        return d;
    };
    FsMessage retrySeq2 = Request(VD_WRITE_REQUEST, 0x71);
    retrySeq2.hdr.sequenceNumber = 2;
    retrySeq2.count = 4;
    const uint8_t four[4] = {1, 2, 3, 4};
    retrySeq2.data = four;
    std::vector<uint8_t> oversize = Encode(Request(VD_GETFILESTATUS_REQUEST, 0x72));
    // The added bytes are zeros, so the request at the front is intact and only the length, 1100,
    // is wrong.
    oversize.resize(1100);
    std::vector<uint8_t> reply = Encode(Request(VD_GETFILESTATUS_REQUEST, 0x76));
    // Byte 5 is the transaction type: four bytes of packet header, then the flags byte, then the
    // type.
    reply[5] = VD_GETFILESTATUS_RESPONSE;
    FsMessage notLast = Request(VD_GETFILESTATUS_REQUEST, 0x78);
    notLast.hdr.flags = 0;
    FsMessage seq2 = Request(VD_GETFILESTATUS_REQUEST, 0x7C);
    seq2.hdr.sequenceNumber = 2;
    const struct {
        const char* what;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"another packet type", withType(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x70)), 21)},
        {"retry with sequence 2", Encode(retrySeq2)},
        {"a later packet of a single-packet type", Encode(seq2)},
        {"over 1076 bytes", oversize},
        {"a reply (odd type), answered by no one", reply},
        {"a single-packet request without the last flag", Encode(notLast)},
        {"three bytes", {0, 20, 0}},
    };
    for (const auto& tc : cases) {
        // All cases go through one client and one dispatcher in turn, so an object taken by an
        // earlier case would also show in the later ones. The valid request after the loop proves
        // that the silence was not a dead dispatcher.
        c.Send(tc.datagram);
        EXPECT_FALSE(c.Recv(200)) << tc.what;
        EXPECT_EQ(TranGetCounts().live, 0) << tc.what;
    }
    EXPECT_EQ(consumer->Taken(), 0);
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x7A)));
    EXPECT_TRUE(c.Recv(2000)) << "the dispatcher goes on after bad datagrams";
}

// A first packet that makes no transaction gets the reason as its status,
// under its own transaction id and the reply type; no object is taken.
TEST_F(DispatcherTest, FirstPacketsThatMakeNoTransactionAreAnsweredWithTheirStatus) {
    consumer = std::make_unique<Consumer>();
    Client c;
    std::vector<uint8_t> truncated = Encode(Request(VD_GETFILESTATUS_REQUEST, 0x84));
    truncated.resize(40);
    std::vector<uint8_t> type50 = Encode(Request(VD_GETFILESTATUS_REQUEST, 0x86));
    // A reply type is the request type plus one, so even an unknown type 50 is answered, as type
    // 51.
    type50[5] = 50;
    std::vector<uint8_t> retried = truncated;
    retried[9] = 0x89;  // transaction 0x88, retry bit set
    FsMessage badCount = Request(VD_WRITE_REQUEST, 0x8A);
    badCount.count = 4;
    const uint8_t four[4] = {1, 2, 3, 4};
    badCount.data = four;
    // The packet is encoded correctly first and then only its count is changed. The count field
    // lies 12 bytes into the level-two header, which follows the 4-byte packet header.
    std::vector<uint8_t> countPastEnd = Encode(badCount);
    PutBe32(countPastEnd.data(), 4 + 12, 8);  // eight bytes said, four carried
    const struct {
        const char* what;
        std::vector<uint8_t> datagram;
        // What the answer must carry. For the retry the expected id is 0x88, not the 0x89 that was
        // sent, because the retry bit is not part of the id.
        uint16_t id;
        int8_t replyType;
        int32_t status;
    } cases[] = {
        {"shorter than its layout", truncated, 0x84, VD_GETFILESTATUS_RESPONSE, kFsBadLength},
        {"type 50 (class 0)", type50, 0x86, 51, kFsBadArgument},
        {"a retry shorter than its layout", retried, 0x88, VD_GETFILESTATUS_RESPONSE,
         kFsBadLength},
        {"a data count past the packet", countPastEnd, 0x8A, VD_WRITE_RESPONSE, kFsBadLength},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        c.Send(tc.datagram);
        const auto answer = c.Recv(2000);
        ASSERT_TRUE(answer);
        // A status-only reply is 4 bytes of packet header plus 12 of level-two header. The size is
        // asserted before decoding so that ReplyHeader does not read past a shorter answer.
        ASSERT_EQ(answer->size(), 16u);
        const LevelTwoHeader h = ReplyHeader(*answer);
        EXPECT_EQ(h.transactionId, tc.id);
        EXPECT_EQ(h.transactionType, tc.replyType);
        EXPECT_EQ(h.status, tc.status);
        EXPECT_EQ(TranGetCounts().live, 0);
    }
    EXPECT_EQ(consumer->Taken(), 0);
}

// A later packet that does not fit its layout ends its transaction with
// that status; one that belongs to no transaction is dropped.
TEST_F(DispatcherTest, ABadLaterPacketEndsItsWriteWithItsStatus) {
    consumer = std::make_unique<Consumer>();
    Client c;
    const std::vector<uint8_t> data(1024, 0x5A);
    c.Send(WritePacket(0x90, 1, false, data));
    // Sequence and last flag are right, so this packet would complete the write if its length
    // matched its count.
    std::vector<uint8_t> second = WritePacket(0x90, 2, true, data);
    second.resize(second.size() - 1);  // one byte short of its count
    c.Send(second);
    const auto answer = c.Recv(2000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ReplyHeader(*answer).transactionType, VD_WRITE_RESPONSE);
    EXPECT_EQ(ReplyHeader(*answer).status, kFsBadLength);
    EXPECT_EQ(LiveSettled(), 0);
    // The same bad packet now gets silence. Only a first packet, or a later one whose transaction
    // exists, is answered with a status.
    c.Send(second);  // its transaction is gone
    EXPECT_FALSE(c.Recv(200));
    EXPECT_EQ(consumer->Taken(), 0);
}

TEST_F(DispatcherTest, FreeListKeepsTwentyFiveObjects) {
    std::mutex heldLock;
    std::vector<TranObj*> held;
    consumer = std::make_unique<Consumer>([&](TranObj* t) {
        std::lock_guard<std::mutex> hold(heldLock);
        held.push_back(t);
    });
    Client c;
    const TranCounts before = TranGetCounts();
    // The step of 2 keeps the retry bit clear, so these are 26 separate transactions.
    for (uint16_t i = 0; i < 26; ++i)
        c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x800 + 2 * i)));
    // All 26 must be live at the same time. If some were answered early, their objects could be
    // used again and the free list would not be pushed past its limit.
    for (int i = 0; i < 400 && consumer->Taken() < 26; ++i)
        Dawdle(5);
    ASSERT_EQ(consumer->Taken(), 26);
    {
        std::lock_guard<std::mutex> hold(heldLock);
        for (TranObj* t : held)
            Consumer::Answer(t, 0);
    }
    for (int i = 0; i < 26; ++i)
        EXPECT_TRUE(c.Recv(2000));
    const TranCounts after = TranGetCounts();
    EXPECT_EQ(after.freeListSize, kVdServerFreeListSize);
    // Of 26 objects released, 25 fill the free list and one goes back to memory. The counter is
    // compared with its value at the start, since earlier tests may have raised it.
    EXPECT_EQ(after.freedToMemory - before.freedToMemory, 1);
    EXPECT_EQ(after.live, 0);
}

TEST_F(DispatcherTest, NewestTransactionOfAStream) {
    fileServiceOpen = 1;
    std::mutex heldLock;
    std::vector<TranObj*> held;
    consumer = std::make_unique<Consumer>([&](TranObj* t) {
        std::lock_guard<std::mutex> hold(heldLock);
        held.push_back(t);
    });
    Client c;
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x900, 0x00010005, 9)));
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x902, 0x00010005, 9)));
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x904, 0x00010005, 10)));
    for (int i = 0; i < 400 && consumer->Taken() < 3; ++i)
        Dawdle(5);
    // The flag is put back before the first ASSERT below, which would leave the function on
    // failure and let the open state leak into later tests.
    fileServiceOpen = 0;
    std::lock_guard<std::mutex> hold(heldLock);
    ASSERT_EQ(held.size(), 3u);
    // 0x900 and 0x902 share stream 9, so the later one makes the earlier one stale. 0x904 is on
    // stream 10 and affects neither. The indexes rely on the consumer taking the requests in the
    // order they were sent.
    EXPECT_EQ(VdIsNewestTran(held[0]), 0);  // the client moved on
    EXPECT_EQ(VdIsNewestTran(held[1]), 1);
    EXPECT_EQ(VdIsNewestTran(held[2]), 1);  // another stream
    for (TranObj* t : held)
        VdSCanTran(t);
    EXPECT_FALSE(c.Recv(100)) << "a cancelled transaction is not answered";
}

// Read replies: the consumer plays the read path, calling the transaction's
// callbacks for each block the way SendBuffer does.
TEST_F(DispatcherTest, ReadRepliesStreamInPacketsThenTheTotal) {
    struct Case {
        const char* what;
        uint32_t bytes;
        int failAt;  // buffer whose read fails, -1 none
    };
    const Case cases[] = {{"3000 bytes", 3000, -1}, {"second block fails", 3000, 1}};
    uint16_t id = 0xA00;
    for (const Case& tc : cases) {
        consumer = std::make_unique<Consumer>([&](TranObj* t) {
            ReadCtx* ctx = VdTranTakeReadCtx(t);
            PutEmptyFsBuffer(ctx->request);  // what FsRead does with it
            ctx->request = nullptr;
            ctx->bytes = tc.bytes;
            for (int i = 0; i < 3; ++i) {
                FsBuffer* b = GetEmptyFsBuffer();
                // The blocks are tied to the read context through their owner, which is how
                // deliver, given only the buffer, can find the transaction.
                b->owner = static_cast<SendRequest*>(ctx);
                b->result = i == tc.failAt ? -109 : 0;
                // prepare has to come before the fill, because the fill takes its length from
                // FsBufCount. For 3000 bytes the third block gets 3000 - 2048 = 952.
                ctx->prepare(b, ctx);
                std::memset(FsBufData(b), 'a' + i, FsBufCount(b));
                ctx->deliver(b);
            }
            VdFlushReadReplies(t);  // what the FileService process does once the read returned
            // The replies went out through the callbacks, so no VdServerReply ends this
            // transaction and the consumer has to free the object itself.
            VdServerFreeTranObject(t);
        });
        Client c;
        FsMessage m = Request(VD_READ_REQUEST, id);
        m.count = tc.bytes;
        m.offset = 0;
        c.Send(Encode(m));
        std::vector<std::vector<uint8_t>> got;
        // The number of packets is part of what is tested, so the loop reads until 500 ms pass
        // without one, which would also catch a packet too many.
        while (auto p = c.Recv(500, id))
            got.push_back(*p);
        if (tc.failAt < 0) {
            ASSERT_EQ(got.size(), 3u) << tc.what;
            const uint8_t flags[] = {0, 0, 1};
            const uint32_t counts[] = {1024, 1024, 952};
            for (int i = 0; i < 3; ++i) {
                const uint8_t* l2 = got[i].data() + 4;
                // 28 bytes come before the data: the 4-byte packet header and a 24-byte level-two
                // header with count and offset.
                EXPECT_EQ(got[i].size(), counts[i] + 28);
                EXPECT_EQ(l2[0], flags[i]);
                EXPECT_EQ(l2[1], VD_READ_RESPONSE);
                EXPECT_EQ(GetBe16(l2, 2), i + 1);
                EXPECT_EQ(GetBe32(l2, 12), counts[i]);
                EXPECT_EQ(GetBe32(l2, 16), 1024u * i);
                EXPECT_EQ(l2[24], 'a' + i);
                // The status word has two uses: the first two packets carry the file id there, and
                // the last one carries the total of 3000 bytes.
                EXPECT_EQ(GetBe32(l2, 8), i < 2 ? 0x00010005u : 3000u);
            }
        } else {
            // The first block has already gone out when the second fails. The failure then becomes
            // a 16-byte status packet with the last flag, and the third block, though read without
            // error, is not sent.
            ASSERT_EQ(got.size(), 2u) << tc.what;
            EXPECT_EQ(got[1].size(), 16u);
            EXPECT_EQ(got[1][4], 1);
            EXPECT_EQ(static_cast<int32_t>(GetBe32(got[1].data() + 4, 8)), -109);
        }
        // The old consumer is stopped before the next round makes a new one; otherwise two would
        // take from the same mailbox for a moment.
        consumer.reset();
        EXPECT_EQ(LiveSettled(), 0) << tc.what;
        id += 2;
    }
}

// Answered creates stay queued 60 s with their kept reply; the work a packet
// costs (queue entries looked at) must not grow with them.
TEST_F(DispatcherTest, PacketWorkDoesNotGrowWithKeptReplies) {
    consumer = std::make_unique<Consumer>();
    Client c;
    uint16_t id = 0x2000;
    int64_t firstCost = -1;
    // The replies add up: 20 are kept in the first round and 3020 in the second. The clock moves 7
    // s per round, 14 s in all, so none reaches its 60 s.
    for (const int kept : {20, 3000}) {
        // In batches the client's socket holds, so no reply is lost.
        for (int done = 0; done < kept; done += 20) {
            for (int i = 0; i < 20; ++i)
                c.Send(Encode(Request(VD_CREATE_REQUEST, id + 2 * i)));
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(c.Recv(2000)) << done + i;
            id += 40;
        }
        ASSERT_GE(TranGetCounts().queued, kept);
        // A time-out scan falls due on the next packet; nothing has expired.
        fakeNow += 7;
        // The counter only has meaning as a difference. The three packets that follow take three
        // different paths: a new request, a retry answered from a kept reply, and a later packet
        // without a transaction.
        const int64_t before = TranGetCounts().visited;
        c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, id)));  // new, scanned
        ASSERT_TRUE(c.Recv(2000, id));
        // This is a retry of the very first create, 0x2000, the oldest kept reply, so a search
        // through the queue would show its full cost.
        c.Send(Encode(Request(VD_CREATE_REQUEST, 0x2001)));  // a kept reply looked up
        ASSERT_TRUE(c.Recv(2000, 0x2000));
        c.Send(WritePacket(id + 2, 2, true, std::vector<uint8_t>(8, 1)));  // of no transaction
        EXPECT_FALSE(c.Recv(100));
        const int64_t cost = TranGetCounts().visited - before;
        EXPECT_LE(cost, 16) << kept << " kept replies";
        if (firstCost < 0) firstCost = cost;
        // The first round compares the cost with itself. The second does the real check: the same
        // packets must cost exactly as much with 3020 kept replies as with 20, while the limit of
        // 16 bounds the cost itself.
        EXPECT_EQ(cost, firstCost) << "the same packets cost more with " << kept << " kept replies";
        id += 4;
    }
    // The creates and the two status requests. The two retries were served from the kept reply and
    // the stray write packets were dropped, so neither adds to the count.
    EXPECT_EQ(consumer->Taken(), 20 + 3000 + 2);
}

// Each lane of the queue is kept in deadline order as deadlines are
// renewed: a write that keeps sending outlives an older silent one.
TEST_F(DispatcherTest, RenewedWriteOutlivesASilentOne) {
    consumer = std::make_unique<Consumer>([](TranObj* t) { Consumer::Answer(t, 1024 + 8); });
    Client c;
    const std::vector<uint8_t> data(1024, 3);
    c.Send(WritePacket(0x3000, 1, false, data));  // goes silent
    c.Send(WritePacket(0x3002, 1, false, data));
    // Besides showing that no reply comes, the wait gives the dispatcher time to handle both
    // packets before the clock moves. Handled later, they would get later deadlines.
    EXPECT_FALSE(c.Recv(100));
    fakeNow += 10;
    c.Send(WritePacket(0x3002, 2, false, data));  // renewed to 30 s from now
    EXPECT_FALSE(c.Recv(100));
    EXPECT_EQ(TranGetCounts().collecting, 2);
    fakeNow += 21;  // past the silent write's deadline, not the renewed one's
    // With the start at T, the silent write expires at T+30 and the renewed one at T+40. It is now
    // T+31, so the first is overdue and the second has 9 s left.
    c.Send(WritePacket(0x3002, 3, true, std::vector<uint8_t>(8, 4)));
    auto reply = c.Recv(2000, 0x3002);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyHeader(*reply).status, 1032);
    // The packet would be the right next one for the silent write, so silence means that its
    // transaction no longer exists.
    c.Send(WritePacket(0x3000, 2, true, std::vector<uint8_t>(8, 4)));
    EXPECT_FALSE(c.Recv(200)) << "the silent write timed out";
    EXPECT_EQ(consumer->Taken(), 1);
    EXPECT_EQ(TranGetCounts().collecting, 0);
    EXPECT_EQ(LiveSettled(), 0);
}

// 100,000 random, truncated and mutated datagrams, then a valid request.
TEST_F(DispatcherTest, GarbageFloodLeaksNothing) {
    consumer = std::make_unique<Consumer>();
    Client c;
    // A fixed seed gives the same datagrams on each run, so a failure can be repeated.
    std::mt19937 rng(20240601);
    std::vector<std::vector<uint8_t>> templates;
    templates.push_back(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x10)));
    templates.push_back(Encode(Request(VD_CREATE_REQUEST, 0x12)));
    FsMessage rd = Request(VD_READ_REQUEST, 0x14);
    rd.count = 4096;
    templates.push_back(Encode(rd));
    const std::vector<uint8_t> data(1024, 9);
    templates.push_back(WritePacket(0x16, 1, false, data));
    templates.push_back(WritePacket(0x16, 2, true, data));
    templates.push_back(Encode(Request(VD_MAPNAME_REQUEST, 0x18)));
    for (int i = 0; i < 100000; ++i) {
        std::vector<uint8_t> d;
        const auto& t = templates[rng() % templates.size()];
        switch (rng() % 3) {
            case 0:
                // Pure noise of 0 to 1199 bytes, which also covers lengths above the 1076-byte
                // limit.
                d.resize(rng() % 1200);
                for (auto& b : d)
                    b = static_cast<uint8_t>(rng());
                break;
            case 1:
                // A proper prefix: the length runs from 0 to one byte less than the template, so
                // the packet is never whole.
                d.assign(t.begin(), t.begin() + rng() % t.size());
                break;
            default:
                d = t;
                // Changes one to four bytes at positions 2 to 39. The packet type in the first two
                // bytes is left alone, so these datagrams get past the type check and test the
                // header parsing. A template must be longer than 2 bytes, or the modulus would be
                // zero.
                for (int k = 1 + rng() % 4; k > 0; --k)
                    d[2 + rng() % (std::min<size_t>(d.size(), 40) - 2)] =
                        static_cast<uint8_t>(rng());
                break;
        }
        c.Send(d);
        // Many of these datagrams are answered. Reading the replies regularly keeps the client's
        // socket from filling up.
        if (i % 200 == 0) c.Drain();
        if (i % 2000 == 0) Dawdle(2);  // let the dispatcher keep up a little
    }
    c.Drain();
    Dawdle(200);
    c.Drain();
    // Guards the test itself: if the whole flood were refused at the door, the checks for leaks
    // below would prove nothing.
    EXPECT_GT(consumer->Taken(), 0) << "mutated requests reach the workers";
    EXPECT_GT(TranGetCounts().queued, 0) << "and leave kept or collecting transactions";
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0xFFF0, 0x00010005, 0xEEEE)));
    // Receiving by id passes over replies to the flood that still arrive late.
    EXPECT_TRUE(c.Recv(3000, 0xFFF0));

    // Once every deadline has passed, one more request runs the scan.
    fakeNow += 200;
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0xFFF2, 0x00010005, 0xEEEE)));
    EXPECT_TRUE(c.Recv(3000, 0xFFF2));
    EXPECT_EQ(LiveSettled(), 0);
    // The clock has moved 200 s, past both the 30 s of a collecting write and the 60 s of a kept
    // reply, so the scan must empty the queue. TearDown then checks that all packet buffers came
    // back too.
    EXPECT_EQ(TranGetCounts().queued, 0);
}

}  // namespace
