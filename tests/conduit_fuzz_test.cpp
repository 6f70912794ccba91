// Bad input for Conduit: random, truncated and mutated CAT datagrams and
// framed peer messages; afterwards Conduit still serves, and once the raw
// peers are gone its receivers and descriptors are back where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/ca/caclient.h"
#include "tests/conduitnode.h"

namespace {

constexpr char16_t kService[] = u"Fuzz Svc";
constexpr int kMessages = 10000;

using Bytes = std::vector<uint8_t>;

class FuzzTest : public ::testing::Test {
  protected:
    // Some fuzzed messages are console password requests on a granted
    // connection: the receiver asks the file server for each and waits for
    // the directory's answer, and this node has no file server. A short wait
    // keeps the receivers' work bounded as the test expects.
    ScopedEnv s411Wait{"ZORLO_S411_TIMEOUT_MS", "50"};
    void SetUp() override {
        ASSERT_TRUE(node.ready());
        ASSERT_TRUE(node.Start()) << node.Output();
        ASSERT_EQ(LocateProcMbox(CaQueueName(node.pid()).c_str(), &queue), 0);
    }
    void TearDown() override {
        DeleteProcMbox(queue);
        EXPECT_EQ(node.Output().find("AddressSanitizer"), std::string::npos);
        EXPECT_EQ(node.Output().find("runtime error"), std::string::npos);
    }

    // A session that serves kService and takes whatever arrives, answers
    // included.
    void Serve() {
        ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
        drainer = std::thread([this] {
            while (!stop.load()) {
                CAMsg* m = nullptr;
                int32_t code = 0;
                uint32_t length = 0;
                if (CARecvMsg(&service, &code, &m, &length, 2, 200) == kCaOk) CARecvMsgDone(m);
                // The answers to the fuzzed requests in the session's name.
                void* block = nullptr;
                while (CaIPCGetMsg(service.ackBox, 0, &block, &length) == 0)
                    CaIPCFreeMem(service.ackBox, block);
            }
        });
    }
    void StopServing() {
        stop.store(true);
        if (drainer.joinable()) drainer.join();
    }

    // A client's message image: the header and `data`.
    static Bytes Image(uint32_t type, int32_t connID, int32_t reqID, const Bytes& data) {
        CAMsg m;
        CaMakeMsgHeader(&m, reqID, 0, type, connID, 0);
        m.dataSize = m.dataLen = uint32_t(data.size());
        Bytes out(kCaHeaderBytes);
        EncodeCAMsgHeader(m, std::span<uint8_t, kCaHeaderBytes>(out.data(), kCaHeaderBytes));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    // Valid requests of every type, from a live client and from strangers.
    std::vector<Bytes> Seeds(int32_t liveClntID) {
        std::vector<Bytes> seeds;
        auto put32 = [](Bytes& b, size_t at, int32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
        };
        Bytes init(kCaInitBytes, 0);
        put32(init, 0, 0x7ABC0001);
        seeds.push_back(Image(kCaInit, 0, 1, init));
        Bytes id(4, 0);
        put32(id, 0, liveClntID);
        seeds.push_back(Image(kCaReleaseAccess, 99, 2, id));
        CaRegisterData reg;
        reg.svc = Identity(u"Fuzzed Registration", 3);
        reg.mAccess = 2;
        reg.clntID = liveClntID;
        Bytes regData(kCaRegisterBytes);
        EncodeCaRegisterData(
            reg, std::span<uint8_t, kCaRegisterBytes>(regData.data(), kCaRegisterBytes));
        seeds.push_back(Image(kCaRegisterService, 0, 3, regData));
        CaGetAccessData access;
        access.clntID = 0x7ABC0002;  // a stranger: no access is opened for it
        access.svc = Identity(kService, 0);
        access.host = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 0);
        Bytes accessData(kCaGetAccessBytes);
        EncodeCaGetAccessData(
            access, std::span<uint8_t, kCaGetAccessBytes>(accessData.data(), kCaGetAccessBytes));
        seeds.push_back(Image(kCaGetAccess, 0, 4, accessData));
        CaDeregisterData dereg;
        dereg.clntID = liveClntID;
        dereg.pid = 1;  // no process of the test
        Bytes deregData(kCaDeregisterBytes);
        EncodeCaDeregisterData(
            dereg, std::span<uint8_t, kCaDeregisterBytes>(deregData.data(), kCaDeregisterBytes));
        seeds.push_back(Image(kCaDeregisterService, 0, 5, deregData));
        seeds.push_back(Image(kCaSendMsg, 1, 6, Bytes{'a', 'b', 'c'}));
        seeds.push_back(Image(kCaSendAsyncMsg, liveClntID, 7, Bytes{'x'}));
        Bytes channel(kCaChannelBytes, 0);
        put32(channel, 0, 3);
        put32(channel, 4, 1);
        seeds.push_back(Image(kCaAccessAnswer, 1, 8, channel));
        seeds.push_back(Image(kCaReleaseAnswer, 1, 9, channel));
        seeds.push_back(Image(kCaPasswordAnswer, 1, 10, Bytes{1, 2}));
        return seeds;
    }

    // Random, truncated, extended and byte-mutated versions of the seeds.
    static Bytes Mutate(std::mt19937& rng, const std::vector<Bytes>& seeds) {
        Bytes b = seeds[rng() % seeds.size()];
        switch (rng() % 4) {
            case 0:  // random bytes
                b.resize(rng() % 300);
                for (uint8_t& x : b)
                    x = uint8_t(rng());
                break;
            case 1:  // truncated
                b.resize(rng() % (b.size() + 1));
                break;
            case 2:  // extended
                b.resize(b.size() + 1 + rng() % 64, uint8_t(rng()));
                break;
            default:  // bytes changed
                for (int i = 0, n = 1 + int(rng() % 6); i < n && !b.empty(); ++i)
                    b[rng() % b.size()] = uint8_t(rng());
        }
        return b;
    }

    ConduitNode node;
    ProcMboxId queue = 0;
    CASession service;
    std::thread drainer;
    std::atomic<bool> stop{false};
};

TEST_F(FuzzTest, UnknownTypeIsLoggedAndTheNextMessageHandled) {
    const Bytes odd = Image(11, 0, 1, {});
    ASSERT_EQ(PutProcMsg(queue, odd.data(), uint32_t(odd.size()), 0), 0);
    CASession s;
    EXPECT_EQ(CARegisterSvcTask(&s, kService, 0, 255), kCaOk);
    EXPECT_TRUE(node.WaitFor("Invalid CA msg type 11", 5000));
}

TEST_F(FuzzTest, DamagedDatagramsAndFramesLeaveConduitServing) {
    Serve();
    std::mt19937 rng(20);

    // CAT datagrams.
    const std::vector<Bytes> seeds = Seeds(service.clntID);
    for (int i = 0; i < kMessages; ++i) {
        Bytes b = Mutate(rng, seeds);
        // A host in a get-access request stays on this node: a connect to
        // anywhere else could take 10 s.
        if (b.size() >= kCaHeaderBytes + kCaGetAccessBytes && b[12] == kCaGetAccess) {
            for (size_t k = 168; k < 198; ++k)
                b[kCaHeaderBytes + k] = 0;
        }
        ASSERT_EQ(PutProcMsg(queue, b.data(), uint32_t(b.size()), 0), 0) << i;
    }

    // Once the queue is worked off and one peer came and went: what Conduit
    // holds without raw peers (the fuzzed registrations of the live client
    // hold handles of its mailbox; the first answer a receiver queued made
    // the queue's own sender).
    CASession sync;
    ASSERT_EQ(CARegisterSvcTask(&sync, u"After The Datagrams", 0, 1), kCaOk);
    {
        RawPeer warmUp(Ip(127, 0, 0, 1));
        ASSERT_TRUE(warmUp.Handshake(kCaGetAccess, Identity(kService, 0), 1, 1));
        CatPeerMsg answer;
        ASSERT_TRUE(warmUp.Receive(&answer));
    }
    ASSERT_TRUE(WaitUntil(5000, [&] { return node.Threads("CaXtiReceiver") == 0; }));
    const int receivers = node.Threads("CaXtiReceiver");
    // The warm-up channel's descriptor goes when its last holder lets go of
    // it, a moment after its receiver ended: the count is taken once it
    // holds still.
    int descriptors = node.Descriptors();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = node.Descriptors();
        if (now == descriptors) break;
        descriptors = now;
    }

    // Framed messages on raw channels: sound streams with random words,
    // streams with changed bytes, garbage, and frames the framing refuses.
    std::vector<RawPeer> peers;
    for (int i = 0; i < 4; ++i)
        peers.emplace_back(Ip(127, 0, 0, 1));
    std::vector<uint8_t> svcStream;
    ASSERT_EQ(CatSvcInfoToKdat(Identity(kService, 0), &svcStream), kCaOk);
    for (int i = 0; i < kMessages; ++i) {
        RawPeer& peer = peers[rng() % peers.size()];
        if (!peer.connected()) peer = RawPeer(Ip(127, 0, 0, 1));
        CAMsg m;
        const uint32_t types[] = {3, 4, 7, 8, 9, 10, 13, 1, 99};
        CaMakeMsgHeader(&m, int32_t(rng()), uint32_t(rng() % 3), types[rng() % 9],
                        int32_t(rng() % 8), uint32_t(rng() % 0x200));
        m.priority = rng() % 3;
        m.code = int32_t(rng() % 8) - 2;
        Bytes data;
        if (rng() % 2 == 0) {
            data = svcStream;
        } else {
            data.resize(rng() % 64);
            for (uint8_t& x : data)
                x = uint8_t(rng());
        }
        m.dataSize = m.dataLen = uint32_t(data.size());
        m.data = data.data();
        std::vector<uint8_t> stream;
        ASSERT_EQ(CatCAMsgToKdat(m, uint32_t(kCaHeaderBytes + data.size()), &stream), kCaOk);
        switch (rng() % 8) {
            case 0:
                stream[rng() % stream.size()] ^= uint8_t(1 + rng() % 255);
                break;
            case 1:
                stream.resize(rng() % stream.size());
                break;
            case 2:
                for (uint8_t& x : stream)
                    x = uint8_t(rng());
                break;
            case 3:
                if (rng() % 16 == 0) {
                    // A length the framing refuses: the channel ends.
                    const uint8_t huge[4] = {0x7F, 0xFF, 0xFF, 0xFF};
                    t_snd(peer.fd(), huge, 4, 0);
                    peer.SeesEnd(5000);
                    peer.Close();
                    continue;
                }
                break;
            default:
                break;
        }
        if (!peer.SendFrame(stream.data(), uint32_t(stream.size()))) peer.Close();
        peer.TakeAnswers();
    }
    peers.clear();

    // Once the peers have gone, Conduit holds nothing for them.
    EXPECT_TRUE(WaitUntil(10000,
                          [&] {
                              return node.Threads("CaXtiReceiver") == receivers &&
                                     node.Descriptors() == descriptors;
                          }))
        << node.Threads("CaXtiReceiver") << " receivers (" << receivers << "), "
        << node.Descriptors() << " descriptors (" << descriptors << ")";

    // A valid client is still served.
    CASession opener;
    int32_t conn = 0;
    ASSERT_EQ(CAOpenAccess(&opener, ConduitAddress(), kService, 0, 0, &conn), kCaOk);
    EXPECT_EQ(CAReleaseAccess(&opener, conn), kCaOk);
    StopServing();
}

// What Conduit's heap holds, as it logs it when a receiver is done: the
// figure of the next receiver to be done after `after` such lines.
constexpr char kHeapMark[] = ": done, heap in use ";

long HeapAfter(const ConduitNode& node, size_t after) {
    long heap = -1;
    WaitUntil(10000, [&] {
        const std::string out = node.Output();
        size_t seen = 0;
        for (size_t at = out.find(kHeapMark); at != std::string::npos;
             at = out.find(kHeapMark, at + 1)) {
            if (++seen > after) {
                heap = std::atol(out.c_str() + at + std::strlen(kHeapMark));
                return true;
            }
        }
        return false;
    });
    return heap;
}

// A channel that comes and goes: the heap figure once its receiver is done.
long ProbeHeap(const ConduitNode& node) {
    const size_t before = node.Count(kHeapMark);
    {
        RawPeer probe(Ip(127, 0, 0, 1));
        EXPECT_TRUE(probe.connected());
        const uint8_t garbage[8] = {0, 0, 0, 4, 1, 2, 3, 4};
        t_snd(probe.fd(), garbage, sizeof garbage, 0);
        probe.SeesEnd(5000);
    }
    return HeapAfter(node, before);
}

// Seeded mutated peer messages on many channels, among them frames whose
// length words promise up to 16 MB. Whatever the messages were, Conduit's
// heap holds no more than a small bound beyond where it began: while some
// channels still sit in the middle of such a frame, and once every channel
// has gone.
TEST_F(FuzzTest, MutatedPeerMessagesLeaveTheHeapAsItWas) {
    constexpr long kBoundBytes = 1 << 20;
    constexpr int kChannels = 200;
    constexpr int kPerChannel = 15;
    Serve();
    std::vector<uint8_t> svcStream;
    ASSERT_EQ(CatSvcInfoToKdat(Identity(kService, 0), &svcStream), kCaOk);
    {
        RawPeer warmUp(Ip(127, 0, 0, 1));
        ASSERT_TRUE(warmUp.Handshake(kCaGetAccess, Identity(kService, 0), 1, 1));
        CatPeerMsg answer;
        ASSERT_TRUE(warmUp.Receive(&answer));
    }
    ASSERT_TRUE(WaitUntil(5000, [&] { return node.Threads("CaXtiReceiver") == 0; }));
    const long before = ProbeHeap(node);
    ASSERT_GT(before, 0) << node.Output();

    std::mt19937 rng(35);
    std::vector<RawPeer> held;  // each in the middle of a frame that promises megabytes
    for (int c = 0; c < kChannels; ++c) {
        RawPeer peer(Ip(127, 0, 0, 1));
        ASSERT_TRUE(peer.connected());
        for (int i = 0; i < kPerChannel && peer.connected(); ++i) {
            CAMsg m;
            const uint32_t types[] = {3, 4, 7, 8, 9, 10, 13, 99};
            CaMakeMsgHeader(&m, int32_t(rng()), uint32_t(rng() % 3), types[rng() % 8],
                            int32_t(rng() % 8), uint32_t(rng() % 0x200));
            m.priority = rng() % 3;
            m.code = int32_t(rng() % 8) - 2;
            Bytes data = svcStream;
            if (rng() % 2 == 0) {
                data.resize(rng() % 2000);
                for (uint8_t& x : data)
                    x = uint8_t(rng());
            }
            m.dataSize = m.dataLen = uint32_t(data.size());
            m.data = data.data();
            Bytes stream;
            ASSERT_EQ(CatCAMsgToKdat(m, uint32_t(kCaHeaderBytes + data.size()), &stream), kCaOk);
            const uint32_t shape = rng() % 6;
            if (shape == 0) stream[rng() % stream.size()] ^= uint8_t(1 + rng() % 255);
            if (shape == 1) stream.resize(rng() % stream.size());
            if (shape == 2) {
                for (uint8_t& x : stream)
                    x = uint8_t(rng());
            }
            if (shape == 3) {
                // A length word of up to 16 MB and part of what it promises.
                const uint32_t promised = (1u << 20) + rng() % (15u << 20);
                const uint8_t word[4] = {uint8_t(promised >> 24), uint8_t(promised >> 16),
                                         uint8_t(promised >> 8), uint8_t(promised)};
                t_snd(peer.fd(), word, 4, 0);
                t_snd(peer.fd(), stream.data(), unsigned(stream.size()), 0);
                if (c % 20 == 0) held.push_back(std::move(peer));
                break;
            }
            if (!peer.SendFrame(stream.data(), uint32_t(stream.size()))) break;
            peer.TakeAnswers();
        }
    }
    ASSERT_FALSE(held.empty());
    // The other channels have gone; the held ones stay while the heap is looked at.
    ASSERT_TRUE(WaitUntil(10000, [&] {
        return node.Threads("CaXtiReceiver") <= static_cast<int>(held.size());
    }));
    const long whileHeld = ProbeHeap(node);
    ASSERT_GT(whileHeld, 0) << node.Output();
    EXPECT_LT(whileHeld - before, kBoundBytes)
        << held.size() << " channels in the middle of a frame of megabytes";
    held.clear();
    ASSERT_TRUE(WaitUntil(10000, [&] { return node.Threads("CaXtiReceiver") == 0; }));
    const long after = ProbeHeap(node);
    ASSERT_GT(after, 0) << node.Output();
    EXPECT_LT(after - before, kBoundBytes) << before << " bytes before, " << after << " after";
    StopServing();
}

}  // namespace
