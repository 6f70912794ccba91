// The file service end to end on loopback: VdFsInit with its dispatcher and
// workers on a fixture volume, spoken to by a datagram client.
#include "diskserver/service/fileservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "diskserver/service/fsservice_testkit.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/volumerecord.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/addr/test_netsettings.h"
#include "platform/vove/vovelocal.h"

namespace {

using fstest::Client;
using fstest::Encode;

// Runs the whole service inside the test process, so tests can set fileServiceOpen, change the
// volume's state or hold a descriptor while real workers serve datagrams. SetUp and TearDown bring
// it up and down around every test, so counters and files do not carry over by design of the order
// below.
class FileServiceTest : public FsCoreTest {
  protected:
    void SetUp() override {
        FsCoreTest::SetUp();
        runtimeDir = fstest::MakeRuntimeDir();
        // Static, so the port range is reserved once per process; tests can share it because
        // TearDown stops one server before the next SetUp starts another.
        static const uint16_t base = TestReservePortBase();
        fstest::SetPortBase(base);
        Vol().diskState = kDiskOnline;
        // Kind 1 makes "Home" a container, which `file` needs as its parent. The 3000 bytes
        // written below span three 1024-byte packets with a short last one.
        home = MakeFile(root, "Home", 1);
        file = MakeFile(home, "f");
        ASSERT_GT(WriteBytes(file, kForkData, 0, Pattern(3000, 1)), 0);
        FsInitSvcPorts();
        ASSERT_EQ(VdFsInit(), 0);
        // Workers cancel what they take while this is 0, so requests would go unanswered.
        fileServiceOpen = 1;
    }
    // The order matters: closing waits for running transactions, the dispatcher stops next so that
    // it can post nothing more, and then the mailbox the workers block on is deleted.
    void TearDown() override {
        VdFsClose();
        VdServerShutdown();
        VdFsShutdown();
        VdSetLocalOps(nullptr);
        // Counted after the shutdown calls, when no request should still hold a packet buffer; a
        // lower number means some path did not give its buffer back.
        EXPECT_EQ(CacheGetCounts().free, kCacheBuffers) << "packet buffers leaked";
        std::filesystem::remove_all(runtimeDir);
        FsCoreTest::TearDown();
    }

    FsMessage Request(int8_t type, uint16_t id, FileId fid) {
        return fstest::Request(type, id, fid);
    }
    // Packet `seq` of a write to `file`.
    std::vector<uint8_t> WritePacket(uint16_t id, uint16_t seq, bool last, uint32_t offset,
                                     const std::vector<uint8_t>& data) {
        FsMessage m = Request(VD_WRITE_REQUEST, id, file);
        m.hdr.sequenceNumber = seq;
        m.hdr.flags = last ? kL2LastPacket : 0;
        m.count = static_cast<uint32_t>(data.size());
        m.offset = offset;
        // The message borrows the caller's bytes; encoding before the return gives a vector that
        // owns its own copy.
        m.data = data.data();
        return Encode(m);
    }
    // The replies to transaction `id` until the last packet (at most 2 s
    // each), decoded.
    std::vector<FsMessage> Replies(const Client& c, uint16_t id) {
        std::vector<FsMessage> out;
        for (;;) {
            const auto d = c.Recv(2000, id);
            // A timeout also ends the loop, so a missing last packet gives a short or empty vector
            // instead of a hang. Callers therefore check the size first.
            if (!d) break;
            FsMessage m;
            EXPECT_EQ(FsDecodeDatagram(d->data(), d->size(), &m), 0);
            // The payload pointer must not outlive the datagram `d`, which is destroyed at the end
            // of this turn. Tests that need the bytes receive the packets themselves.
            m.data = nullptr;
            out.push_back(m);
            if (m.hdr.flags == kL2LastPacket) break;
        }
        return out;
    }

    std::filesystem::path runtimeDir;
    FileId home = 0;
    FileId file = 0;
};

TEST_F(FileServiceTest, StartsTheConfiguredWorkers) {
    // Expects 6, the count for an unset ZORLO_VDP_THREAD_NUMBER or one outside 7 to 999; an
    // environment that sets 8 would break this test.
    EXPECT_EQ(VdFsGetCounts().started, kVdDefaultWorkers);
}

TEST_F(FileServiceTest, AReadIsStreamedInBlockSizedPackets) {
    Client c;
    FsMessage read = Request(VD_READ_REQUEST, 10, file);
    read.count = 3000;
    c.Send(Encode(read));
    std::vector<uint8_t> got;
    std::vector<FsMessage> replies;
    for (int i = 0; i < 3; ++i) {
        const auto d = c.Recv(2000, 10);
        ASSERT_TRUE(d) << "packet " << i;
        FsMessage m;
        ASSERT_EQ(FsDecodeDatagram(d->data(), d->size(), &m), 0);
        // Copies the payload while `d` is still alive; appending in arrival order means the
        // comparison at the end also checks that packets came in file order.
        got.insert(got.end(), m.data, m.data + m.count);
        m.data = nullptr;
        replies.push_back(m);
    }
    const uint8_t flags[] = {0, 0, 1};
    // 3000 = 1024 + 1024 + 952, at offsets 0, 1024 and 2048. The last packet alone has the flag
    // set, and its status is the total read.
    const uint32_t counts[] = {1024, 1024, 952};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i].hdr.flags, flags[i]);
        EXPECT_EQ(replies[i].hdr.transactionType, VD_READ_RESPONSE);
        EXPECT_EQ(replies[i].count, counts[i]);
        EXPECT_EQ(replies[i].offset, 1024u * i);
    }
    EXPECT_EQ(replies[2].hdr.status, 3000);
    EXPECT_EQ(got, Pattern(3000, 1));
}

TEST_F(FileServiceTest, AReadPastTheEndIsOneEmptyReply) {
    Client c;
    FsMessage read = Request(VD_READ_REQUEST, 12, file);
    read.count = 100;
    // 4096 lies beyond the file's 3000 bytes. That is no error: the answer is status 0 with no
    // data, and the silence checked at the end shows that nothing follows it.
    read.offset = 4096;
    c.Send(Encode(read));
    const auto d = c.Recv(2000, 12);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), kFsPacketHeaderBytes + kFsStatusReplyL2Len);
    EXPECT_EQ(fstest::ReplyHeader(*d).status, 0);
    EXPECT_FALSE(c.Recv(200, 12));
}

TEST_F(FileServiceTest, WritesLandAndAnOfflineVolumeRefusesThem) {
    Client c;
    const std::vector<uint8_t> one = Pattern(1024, 5), two = Pattern(500, 6);
    Vol().diskState = kDiskOffline;
    c.Send(WritePacket(20, 1, false, 0, one));
    c.Send(WritePacket(20, 2, true, 1024, two));
    auto r = Replies(c, 20);
    // Two packets make one transaction, so the refusal is a single reply, and neither packet's
    // data may reach the file.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].hdr.status, kFsVolumeOffline);
    Vol().diskState = kDiskOnline;
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), Pattern(3000, 1));

    // A new id makes this a new transaction rather than a repeat of the refused one.
    c.Send(WritePacket(22, 1, false, 0, one));
    c.Send(WritePacket(22, 2, true, 1024, two));
    r = Replies(c, 22);
    ASSERT_EQ(r.size(), 1u);
    // The status is the sum over both packets, 1024 + 500 = 1524. Bytes 1524 to 2999 must keep
    // their old pattern.
    EXPECT_EQ(r[0].hdr.status, 1524);
    std::vector<uint8_t> expect = Pattern(3000, 1);
    std::copy(one.begin(), one.end(), expect.begin());
    std::copy(two.begin(), two.end(), expect.begin() + 1024);
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), expect);
}

// Options requests carry their user's group masks past the data, in the
// sender's byte order: a user with a shared key bit may read and write.
TEST_F(FileServiceTest, OptionsAreWrittenAndReadForTheRequestingUser) {
    AccessBlock shared;
    // Access rests on a bit shared between this key word and the user's first group mask: 0x4 &
    // 0x4 grants it, while the last request's 0x4 & 0 does not.
    shared.rwKeys[0] = 0x4;
    const FileId theirs = MakeFile(home, "theirs", 0, 7, &shared);
    Client c;
    const std::vector<uint8_t> opts = Pattern(600, 8);
    FsMessage set = Request(VD_SETOPTIONS_REQUEST, 70, theirs);
    set.count = 600;
    set.data = opts.data();
    set.user = UserAccess{500000002, {0x4, 0}};
    c.Send(Encode(set));
    auto r = Replies(c, 70);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].hdr.status, 600);

    FsMessage get = Request(VD_GETOPTIONS_REQUEST, 72, theirs);
    // Asks for more than the 600 bytes stored; the reply's count and status give what is there,
    // not what was asked for.
    get.count = 1000;
    get.user = set.user;
    c.Send(Encode(get));
    const auto d = c.Recv(2000, 72);
    ASSERT_TRUE(d);
    FsMessage m;
    ASSERT_EQ(FsDecodeDatagram(d->data(), d->size(), &m), 0);
    EXPECT_EQ(m.hdr.status, 600);
    ASSERT_EQ(m.count, 600u);
    EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.count), opts);

    get.hdr.transactionId = 74;
    get.user.groups[0] = 0;  // without the key bit: no right
    c.Send(Encode(get));
    const auto refused = c.Recv(2000, 74);
    ASSERT_TRUE(refused);
    EXPECT_EQ(fstest::ReplyHeader(*refused).status, -103);
}

TEST_F(FileServiceTest, RequestsOfTheSwitchAreAnswered) {
    Client c;
    FsMessage stat = Request(VD_GETFILESTATUS_REQUEST, 30, file);
    c.Send(Encode(stat));
    const auto d = c.Recv(2000, 30);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), kFsPacketHeaderBytes + 76);
    FsMessage m;
    ASSERT_EQ(FsDecodeDatagram(d->data(), d->size(), &m), 0);
    EXPECT_EQ(m.hdr.status, 0);
    // Matches the 3000 bytes SetUp wrote, so the reply body really describes `file` and is not
    // just a good status.
    EXPECT_EQ(m.fileStatus.size, 3000u);
    // Deref is not served on the network.
    c.Send(Encode(Request(VD_DEREFFILE_REQUEST, 32, file)));
    const auto deref = c.Recv(2000, 32);
    ASSERT_TRUE(deref);
    EXPECT_EQ(fstest::ReplyHeader(*deref).status, kFsBadArgument);
}

TEST_F(FileServiceTest, AClosedServiceDropsRequestsUntilItOpens) {
    Client c;
    fileServiceOpen = 0;
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 40, file)));
    // A closed service stays silent instead of sending an error, which leaves the client free to
    // retry.
    EXPECT_FALSE(c.Recv(300, 40));
    fileServiceOpen = 1;
    // The same transaction again, now marked as a retry. The dropped attempt must not have left
    // anything behind that keeps this one from being run; the reply is awaited under the plain id
    // 40.
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 40 | kL2RetryBit, file)));
    const auto d = c.Recv(2000, 40);
    ASSERT_TRUE(d);
    EXPECT_EQ(fstest::ReplyHeader(*d).status, 0);
}

TEST_F(FileServiceTest, AReportWithoutTheLogIsRefusedAndDropped) {
    Client c;
    FsMessage report = Request(VD_911_ERROR_LOG_REQUEST, 50, 0);
    const std::vector<uint8_t> text(100, 'r');
    report.count = 100;
    report.data = text.data();
    c.Send(Encode(report));
    const auto d = c.Recv(2000, 50);
    ASSERT_TRUE(d);
    EXPECT_NE(fstest::ReplyHeader(*d).status, 0);  // no "911 reports" mailbox here
}

// Reports are taken only from this realm's nodes. The client speaks from
// 127.0.0.1; once this node calls itself 127.0.0.2 that host is foreign
// unless the realm lists it. A refused report gets -103; an accepted one
// goes on to the post, which fails here without the log's mailbox.
TEST_F(FileServiceTest, ReportsFromOutsideTheRealmAreRefused) {
    struct Case {
        const char* realmHosts;
        int32_t status;
    };
    const Case cases[] = {
        {nullptr, kFsNoAccess},
        {"127.0.0.3", kFsNoAccess},
        {"127.0.0.2,127.0.0.1", kKernBadId},
    };
    Client c;  // bound while this node is still 127.0.0.1
    ScopedNetSetting host("ZORLO_HOST_ADDR", "127.0.0.2");
    uint16_t id = 60;
    const std::vector<uint8_t> text(100, 'r');
    for (const Case& k : cases) {
        ScopedNetSetting realm("ZORLO_REALM_HOSTS", k.realmHosts);
        FsMessage report = Request(VD_911_ERROR_LOG_REQUEST, id, 0);
        report.count = static_cast<uint32_t>(text.size());
        report.data = text.data();
        c.Send(Encode(report));
        const auto d = c.Recv(2000, id);
        ASSERT_TRUE(d) << (k.realmHosts ? k.realmHosts : "(unset)");
        EXPECT_EQ(fstest::ReplyHeader(*d).status, k.status)
            << (k.realmHosts ? k.realmHosts : "(unset)");
        // Gives 60, 62 and 64, so no case can be taken for a repeat of the one before or match its
        // reply.
        id = static_cast<uint16_t>(id + 2);
    }
}

// The stop closes the service before the disks go: a write already in a
// worker finishes and is answered before VdFsClose returns, and nothing is
// answered after. Holding the file's descriptor keeps the write in its worker.
TEST_F(FileServiceTest, CloseWaitsForTheRunningWriteAndTakesNoMore) {
    Client c;
    FsBuffer* fd = nullptr;
    ASSERT_EQ(FsGetFdBuffer(file, &fd), 0);
    const std::vector<uint8_t> data = Pattern(1000, 7);
    const int64_t runBefore = VdFsGetCounts().run;
    c.Send(WritePacket(70, 1, true, 0, data));
    // Polls every 5 ms for at most about 2 s. The run counter moves once a worker has accepted the
    // write, so the close that follows cannot cancel it before it starts.
    for (int waited = 0; VdFsGetCounts().run == runBefore && waited < 2000; waited += 5)
        Dawdle(5);
    ASSERT_GT(VdFsGetCounts().run, runBefore) << "the write never reached a worker";

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        VdFsClose();
        closed = true;
    });
    // Gives a close that fails to wait time to show itself. The pause must stay well under the 5 s
    // after which VdFsClose stops waiting, or `closed` could be set with the write still blocked.
    Dawdle(200);
    EXPECT_FALSE(closed.load()) << "closed while a write was still running";
    // Lets the blocked write go on, which in turn lets VdFsClose return; joining before this would
    // wait for the close's time limit.
    PutBuffer(fd);
    closer.join();

    const auto reply = c.Recv(2000, 70);
    ASSERT_TRUE(reply);
    EXPECT_EQ(fstest::ReplyHeader(*reply).status, 1000);
    std::vector<uint8_t> expect = Pattern(3000, 1);
    std::copy(data.begin(), data.end(), expect.begin());
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), expect);

    // Sent with the service closed, so it must bring neither a reply nor a change. TearDown then
    // calls VdFsClose a second time, which therefore has to work on a closed service.
    c.Send(WritePacket(72, 1, true, 0, Pattern(1000, 8)));
    EXPECT_FALSE(c.Recv(300, 72));
    EXPECT_EQ(ReadBytes(file, kForkData, 0, 3000), expect);
}

}  // namespace
