/*
 * Tests the transport calls over real loopback sockets, from single datagrams to framed messages,
 * pending events and disconnects. Bound and Connection own the descriptors they open and close
 * them in their destructors, so a test that leaves early at a failed ASSERT still releases those.
 * Most checks come in a fixed order: a call gives -1, then t_errno is read before another call can
 * change it, and t_look names the pending event when the error was TLOOK. Loopback delivery is not
 * instant, so many receives are preceded by a bounded poll.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/xti.h"

namespace {

// An end point bound to 127.0.0.1 on a port the system picks.
struct Bound {
    int fd = -1;
    TvNetAddr addr;
    // A constructor cannot use ASSERT, so failure is left visible in the members: `fd` below 0
    // when the open failed, a default `addr` when the bind failed.
    Bound(const char* transport, uint32_t qlen = 0, int oflag = O_RDWR) {
        fd = t_open(transport, oflag, nullptr);
        TBind req;
        // Port 0 asks the host for a free port. The real port is known only from `ret`, which is
        // why `addr` is copied from there and not from `req`.
        req.addr = TvNetAddrFromIPv4(0x7F000001, 0);
        req.qlen = qlen;
        TBind ret;
        if (fd >= 0 && t_bind(fd, &req, &ret) == 0) addr = ret.addr;
    }
    ~Bound() {
        if (fd >= 0) t_close(fd);
    }
    // Two copies would close the same descriptor number twice, and by the second close it could
    // belong to another end point.
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
};

// A connected pair: `client` connected to a listener, `server` accepted.
struct Connection {
    // A member initializer, so the listener is bound before the constructor body needs its
    // address, and it is closed after the destructor body has closed both ends.
    Bound listener{TvXTIGetConnTransportName(), 4};
    int client = -1;
    int server = -1;
    // One thread can do the whole handshake because t_connect returns once the connection is
    // queued at the listener, before anybody accepts it. Any failed step leaves `server` at -1,
    // which is what the tests assert on.
    Connection() {
        client = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TCall call;
        call.addr = listener.addr;
        if (t_connect(client, &call, nullptr) != 0) return;
        TCall in;
        if (t_listen(listener.fd, &in) != 0) return;
        server = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        if (t_bind(server, nullptr, nullptr) != 0 || t_accept(listener.fd, server, &in) != 0) {
            t_close(server);
            server = -1;
        }
    }
    // A test that closes an end itself must set the member to -1, or this would close that number
    // a second time.
    ~Connection() {
        if (client >= 0) t_close(client);
        if (server >= 0) t_close(server);
    }
};

// False covers both a timeout and a failed poll. True does not promise bytes: a pending
// connection, the peer's end or an error condition also wakes poll.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

int SendTo(int fd, const TvNetAddr& to, const std::vector<uint8_t>& data) {
    TUnitData ud;
    ud.addr = to;
    // TUnitData has one pointer for sending and receiving, hence the cast.
    ud.udata.buf = const_cast<uint8_t*>(data.data());
    ud.udata.len = static_cast<uint32_t>(data.size());
    return t_sndudata(fd, &ud);
}

class Xti : public ::testing::Test {
  protected:
    void SetUp() override { TvNetInit(); }
};

// The sender accepts 1077 bytes; it is the receive with a `maxlen` of 1076 that reports the error.
TEST_F(Xti, DatagramOfFullSizeRoundTripsAndLongerOneIsAnError) {
    Bound a(TvXTIGetCnlsTransportName());
    Bound b(TvXTIGetCnlsTransportName());
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    std::vector<uint8_t> full(1076), longer(1077), small = {1, 2, 3};
    // Neighbouring bytes differ, so a copy shifted by one byte fails the comparison; byte 37, for
    // instance, is 259 mod 256 = 3.
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(0, SendTo(a.fd, b.addr, full));
    ASSERT_EQ(0, SendTo(a.fd, b.addr, longer));
    ASSERT_EQ(0, SendTo(a.fd, b.addr, small));

    std::vector<uint8_t> buf(1076);
    TUnitData ud;
    ud.udata.buf = buf.data();
    ud.udata.maxlen = 1076;
    // Starts at a value the call should replace, so the 0 expected below proves that it was
    // written.
    int flags = -1;
    ASSERT_TRUE(Readable(b.fd, 2000));
    ASSERT_EQ(0, t_rcvudata(b.fd, &ud, &flags));
    EXPECT_EQ(1076u, ud.udata.len);
    EXPECT_EQ(full, buf);
    EXPECT_EQ(0, flags);
    // CmpTvNetAddrs gives non-zero for equal addresses, the reverse of memcmp.
    EXPECT_NE(0, CmpTvNetAddrs(&ud.addr, &a.addr)) << "the sender's address";

    ASSERT_TRUE(Readable(b.fd, 2000));
    EXPECT_EQ(-1, t_rcvudata(b.fd, &ud, &flags));
    EXPECT_EQ(TBUFOVFLW, t_errno);
    // `len` still held 1076 from the first receive, so 0 shows that the failing call reset it.
    EXPECT_EQ(0u, ud.udata.len);

    // The long one is gone; the next datagram arrives whole.
    ASSERT_TRUE(Readable(b.fd, 2000));
    ASSERT_EQ(0, t_rcvudata(b.fd, &ud, &flags));
    EXPECT_EQ(3u, ud.udata.len);
    EXPECT_EQ(0, std::memcmp(buf.data(), small.data(), 3));
}

// Many datagrams in one call arrive in order, to each one's own address;
// the batch stops at the first that t_sndudata would refuse.
TEST_F(Xti, ManyDatagramsInOneCallArriveInOrderUpToARefusal) {
    Bound a(TvXTIGetCnlsTransportName());
    Bound b(TvXTIGetCnlsTransportName());
    Bound c(TvXTIGetCnlsTransportName());
    ASSERT_GE(a.fd, 0);
    // Nothing is read until the whole batch has been sent, so the receive buffer of `b` has to
    // hold nearly all of it.
    ASSERT_GT(TvXTIServiceBuffer(b.fd), 0);
    constexpr int kCount = kTvXtiSendBatch + 10;  // more than one system call
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<TUnitData> uds(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Both length and fill byte depend on i (datagram 3 is 103 bytes of value 3), so a swapped
        // or merged datagram cannot pass for another.
        bodies.push_back(std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i)));
        uds[i].addr = i == 3 ? c.addr : b.addr;
        // The pointer stays valid while `bodies` grows: the inner vectors are moved, but their
        // heap blocks stay where they are.
        uds[i].udata.buf = bodies.back().data();
        uds[i].udata.len = static_cast<uint32_t>(bodies.back().size());
    }
    ASSERT_EQ(TvXTISndUDataMany(a.fd, uds.data(), kCount), kCount);
    std::vector<uint8_t> buf(2048);
    // Takes one datagram from `fd`. It uses EXPECT because ASSERT cannot be used in a lambda that
    // returns a value.
    auto next = [&](int fd) {
        TUnitData ud;
        ud.udata.buf = buf.data();
        ud.udata.maxlen = static_cast<uint32_t>(buf.size());
        EXPECT_TRUE(Readable(fd, 2000));
        EXPECT_EQ(0, t_rcvudata(fd, &ud, nullptr));
        return std::vector<uint8_t>(buf.begin(), buf.begin() + ud.udata.len);
    };
    EXPECT_EQ(next(c.fd), bodies[3]);
    for (int i = 0; i < kCount; ++i) {
        if (i != 3) {
            EXPECT_EQ(next(b.fd), bodies[i]) << i;
        }
    }

    // One byte above the largest UDP payload over IPv4: 65535 - 20 - 8 = 65507.
    std::vector<uint8_t> tooLong(65508);
    uds[2].udata.buf = tooLong.data();
    uds[2].udata.len = static_cast<uint32_t>(tooLong.size());
    // Entries 0 and 1 go out before entry 2 is refused, so the result is 2 and t_errno tells why
    // it stopped. With nothing sent, as in the next call, the result is -1.
    EXPECT_EQ(TvXTISndUDataMany(a.fd, uds.data(), 5), 2);
    EXPECT_EQ(t_errno, TBADDATA);
    EXPECT_EQ(TvXTISndUDataMany(-1, uds.data(), 1), -1);
    EXPECT_EQ(t_errno, TBADF);
}

// A service end point holds a burst its default buffer could not, and counts
// what the host drops when even its buffer is full.
TEST_F(Xti, ServiceEndPointHoldsABurstAndCountsDrops) {
    struct Case {
        const char* what;
        int bytes;
        bool drops;
    };
    // 200 datagrams of 1 KiB take some 450 KiB of the host's buffer space.
    const Case cases[] = {{"service buffer", kTvXtiServiceReceiveBytes, false},
                          {"small buffer", 16 << 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bound a(TvXTIGetCnlsTransportName());
        Bound b(TvXTIGetCnlsTransportName());
        ASSERT_GT(TvXTIServiceBuffer(b.fd, c.bytes), 0);
        const std::vector<uint8_t> d(1024, 0x5A);
        // The whole burst is sent before the first read, so the receive buffer alone decides how
        // much survives.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(0, SendTo(a.fd, b.addr, d));
        int received = 0;
        std::vector<uint8_t> buf(1076);
        TUnitData ud;
        ud.udata.buf = buf.data();
        ud.udata.maxlen = 1076;
        // A quiet 100 ms counts as an empty queue.
        while (Readable(b.fd, 100) && t_rcvudata(b.fd, &ud, nullptr) == 0)
            ++received;
        // The host's count travels with the next datagram it queues.
        ASSERT_EQ(0, SendTo(a.fd, b.addr, d));
        ASSERT_TRUE(Readable(b.fd, 2000));
        ASSERT_EQ(0, t_rcvudata(b.fd, &ud, nullptr));
        // The extra datagram is not in `received`, so the sum covers the burst alone: if 12
        // arrived, the count must be 188.
        EXPECT_EQ(received + static_cast<int>(TvXTIDropped(b.fd)), 200);
        EXPECT_EQ(TvXTIDropped(b.fd) > 0, c.drops);
    }
    Bound stream(TvXTIGetConnTransportName());
    EXPECT_EQ(TvXTIServiceBuffer(stream.fd), -1);
    EXPECT_EQ(t_errno, TNOTSUPPORT);
}

TEST_F(Xti, FramedMessagesArriveWhole) {
    Connection c;
    ASSERT_GE(c.server, 0);
    std::vector<uint8_t> big(64 * 1024);
    // Mixing in the high byte makes the 256-byte blocks differ (byte 0 is 0, byte 256 is 1), so a
    // lost or swapped block is noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const uint8_t one = 0x5A;
    // The large message may fill the socket buffers and block until the peer reads, so sending and
    // receiving need separate threads.
    std::thread sender([&] {
        EXPECT_EQ(0, TvXTISendMsg(c.client, &one, 1));
        EXPECT_EQ(0, TvXTISendMsg(c.client, big.data(), static_cast<uint32_t>(big.size())));
        EXPECT_EQ(0, TvXTISendMsg(c.client, nullptr, 0));
    });
    void* msg = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, TvXTIRcvMsg(c.server, &msg, &length));
    ASSERT_EQ(1u, length);
    EXPECT_EQ(one, *static_cast<uint8_t*>(msg));
    // Each received message is a block of its own, which the receiver has to free.
    TvFree(msg);
    ASSERT_EQ(0, TvXTIRcvMsg(c.server, &msg, &length));
    ASSERT_EQ(big.size(), length);
    EXPECT_EQ(0, std::memcmp(msg, big.data(), big.size()));
    TvFree(msg);
    ASSERT_EQ(0, TvXTIRcvMsg(c.server, &msg, &length));
    // An empty message is a success with length 0, which keeps it distinct from the -1 of an ended
    // connection.
    EXPECT_EQ(0u, length);
    TvFree(msg);
    sender.join();
}

TEST_F(Xti, FramedLengthAboveTheLimitIsRefused) {
    Connection c;
    ASSERT_GE(c.server, 0);
    // Four equal bytes give 4294967295 in either byte order.
    const uint8_t hugeHeader[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(4, t_snd(c.client, hugeHeader, 4, 0));
    // Both outputs start with junk, so the checks below show that a refused message clears them.
    void* msg = reinterpret_cast<void*>(1);
    uint32_t length = 7;
    EXPECT_EQ(-1, TvXTIRcvMsg(c.server, &msg, &length));
    EXPECT_EQ(TBADDATA, t_errno);
    EXPECT_EQ(nullptr, msg);
    EXPECT_EQ(0u, length);
    // Only 4 bytes lie behind this pointer, so the length has to be refused before the data are
    // touched.
    EXPECT_EQ(-1, TvXTISendMsg(c.client, hugeHeader, kTvXtiMaxMsg + 1));
    EXPECT_EQ(TBADDATA, t_errno);
}

TEST_F(Xti, PeerCloseOrResetIsReportedAsDisconnect) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Connection c;
        ASSERT_GE(c.server, 0);
        EXPECT_EQ(0, t_look(c.server));
        // Nothing follows these bytes, yet they must arrive within the 2 seconds below; T_MORE may
        // delay them but not hold them for good. The receiver's flags of 0 show that the mark does
        // not travel.
        ASSERT_EQ(3, t_snd(c.client, "abc", 3, T_MORE));
        ASSERT_TRUE(Readable(c.server, 2000));
        EXPECT_EQ(T_DATA, t_look(c.server));
        char buf[8];
        int flags = -1;
        ASSERT_EQ(3, t_rcv(c.server, buf, sizeof buf, &flags));
        EXPECT_EQ(0, flags);

        if (reset) {
            const linger abort{1, 0};  // close with a reset, not an orderly release
            setsockopt(c.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        t_close(c.client);
        c.client = -1;
        ASSERT_TRUE(Readable(c.server, 2000));
        EXPECT_EQ(T_DISCONNECT, t_look(c.server));
        EXPECT_EQ(-1, t_rcv(c.server, buf, sizeof buf, &flags));
        EXPECT_EQ(TLOOK, t_errno);
        // After an orderly close TCP by itself would still let this side send, but here the
        // pending disconnect stops both directions, just as after a reset.
        EXPECT_EQ(-1, t_snd(c.server, "x", 1, 0));
        EXPECT_EQ(TLOOK, t_errno);
        EXPECT_EQ(T_DISCONNECT, t_look(c.server)) << "stays reported";
    }
}

TEST_F(Xti, ReceiveAfterCloseWithoutLookAlsoFails) {
    Connection c;
    ASSERT_GE(c.server, 0);
    t_close(c.client);
    c.client = -1;
    void* msg = nullptr;
    uint32_t length = 0;
    // There is no poll or t_look first, so the receive itself has to discover the end and record
    // the event.
    EXPECT_EQ(-1, TvXTIRcvMsg(c.server, &msg, &length));
    EXPECT_EQ(TLOOK, t_errno);
    EXPECT_EQ(T_DISCONNECT, t_look(c.server));
}

TEST_F(Xti, ConnectToNobodyGivesLookWithDisconnect) {
    // A port that was bound and released has no listener.
    TvNetAddr nobody;
    {
        Bound probe(TvXTIGetConnTransportName());
        nobody = probe.addr;
    }
    const int fd = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TCall call;
    call.addr = nobody;
    // The refusal is reported as an event on the calling end point: TLOOK here, and T_DISCONNECT
    // from t_look.
    EXPECT_EQ(-1, t_connect(fd, &call, nullptr));
    EXPECT_EQ(TLOOK, t_errno);
    EXPECT_EQ(T_DISCONNECT, t_look(fd));
    t_close(fd);
}

TEST_F(Xti, ListenerStateAndErrors) {
    Bound listener(TvXTIGetConnTransportName(), 2);
    ASSERT_GE(listener.fd, 0);
    EXPECT_EQ(0, t_look(listener.fd));
    const int client = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TCall call;
    call.addr = listener.addr;
    ASSERT_EQ(0, t_connect(client, &call, nullptr));
    ASSERT_TRUE(Readable(listener.fd, 2000));
    EXPECT_EQ(T_LISTEN, t_look(listener.fd));

    TCall in;
    ASSERT_EQ(0, t_listen(listener.fd, &in));
    // The refusal must not use up the pending connection, because the same `in` is accepted
    // further down.
    EXPECT_EQ(-1, t_accept(listener.fd, listener.fd, &in)) << "the listener keeps listening";
    EXPECT_EQ(TBADF, t_errno);
    const int server = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TCall wrong = in;
    // The sequence number ties a t_accept to one connection that t_listen reported, so a changed
    // one matches none.
    wrong.sequence += 100;
    EXPECT_EQ(-1, t_accept(listener.fd, server, &wrong));
    EXPECT_EQ(TBADSEQ, t_errno);
    ASSERT_EQ(0, t_accept(listener.fd, server, &in));
    ASSERT_EQ(2, t_snd(server, "hi", 2, 0));
    char buf[2];
    ASSERT_EQ(2, t_rcv(client, buf, 2, nullptr));
    t_close(server);
    t_close(client);
}

TEST_F(Xti, OpenBindAndUnbindErrors) {
    EXPECT_EQ(-1, t_open("/dev/spx", O_RDWR, nullptr));
    EXPECT_EQ(TBADNAME, t_errno);
    EXPECT_EQ(-1, t_look(12345));
    EXPECT_EQ(TBADF, t_errno);
    EXPECT_EQ(-1, t_close(12345));

    Bound first(TvXTIGetCnlsTransportName());
    const int second = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
    TBind req;
    req.addr = first.addr;
    EXPECT_EQ(-1, t_bind(second, &req, nullptr));
    EXPECT_EQ(TADDRBUSY, t_errno);
    // After t_unbind the first end point's port is free for the second.
    ASSERT_EQ(0, t_unbind(first.fd));
    // The failed bind left `second` unbound, so the same request can be tried again.
    EXPECT_EQ(0, t_bind(second, &req, nullptr));
    t_close(second);

    int fd = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    char c = 0;
    // This end point is not connected either, so TNOTSUPPORT shows that the flag is checked before
    // the state.
    EXPECT_EQ(-1, t_snd(fd, &c, 1, T_EXPEDITED));
    EXPECT_EQ(TNOTSUPPORT, t_errno);
    TCall in;
    EXPECT_EQ(-1, t_listen(fd, &in));
    EXPECT_EQ(TOUTSTATE, t_errno);
    t_close(fd);
}

TEST_F(Xti, NonBlockingReceiveGivesNoData) {
    // Nobody sends to this end point; without O_NONBLOCK the receive would wait for ever.
    Bound a(TvXTIGetCnlsTransportName(), 0, O_RDWR | O_NONBLOCK);
    uint8_t buf[16];
    TUnitData ud;
    ud.udata.buf = buf;
    ud.udata.maxlen = sizeof buf;
    EXPECT_EQ(-1, t_rcvudata(a.fd, &ud, nullptr));
    EXPECT_EQ(TNODATA, t_errno);
}

TEST_F(Xti, PeekAndWaitSeeWhatIsPendingWithoutTakingIt) {
    EXPECT_EQ(0, tv_t_init());
    Connection c;
    ASSERT_GE(c.server, 0);
    char buf[8] = {};
    // 0 means connected but nothing there yet; once the connection has ended the same call gives
    // -1 with TLOOK.
    EXPECT_EQ(0, TvXTIPeek(c.server, buf, sizeof buf)) << "nothing pending";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, TvXTIWaitEvent(c.server, 100)) << "the bound ends the wait";
    // Allows 10 ms less than the 100 asked for, as room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    ASSERT_EQ(5, t_snd(c.client, "hello", 5, 0));
    EXPECT_EQ(T_DATA, TvXTIWaitEvent(c.server, 5000));
    EXPECT_EQ(2, TvXTIPeek(c.server, buf, 2));
    EXPECT_EQ(0, std::memcmp(buf, "he", 2));
    ASSERT_EQ(5, t_rcv(c.server, buf, sizeof buf, nullptr)) << "the peek took nothing";
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));

    t_close(c.client);
    c.client = -1;
    EXPECT_EQ(T_DISCONNECT, TvXTIWaitEvent(c.server, 5000));
    EXPECT_EQ(-1, TvXTIPeek(c.server, buf, sizeof buf));
    EXPECT_EQ(TLOOK, t_errno);
    EXPECT_EQ(-1, TvXTIPeek(12345, buf, sizeof buf));
    EXPECT_EQ(TBADF, t_errno);
}

TEST_F(Xti, ConnectionsAreKeptAliveAndAMessageInTwoSendsArrivesWhole) {
    Connection c;
    ASSERT_GE(c.server, 0);
    for (const int fd : {c.client, c.server}) {
        int on = 0;
        socklen_t n = sizeof on;
        ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &n));
        EXPECT_EQ(1, on);
        int idle = 0;
        n = sizeof idle;
        ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n));
        int interval = 0, probes = 0;
        n = sizeof interval;
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
        n = sizeof probes;
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &n);
        // A silent peer is given up after the idle time plus one interval for each unanswered
        // probe; 60 + 10 x 6 = 120 would just pass.
        EXPECT_LE(idle + interval * probes, 120) << "a vanished peer ends it within two minutes";
    }
    // A header held back by T_MORE goes with the payload that follows.
    std::vector<uint8_t> payload(1024, 0x5A);
    // The four bytes are 1024 in big-endian order. The literal holds zero bytes, so its length is
    // given explicitly.
    ASSERT_EQ(4, t_snd(c.client, "\x00\x00\x04\x00", 4, T_MORE));
    ASSERT_EQ(1024, t_snd(c.client, payload.data(), 1024, 0));
    std::vector<uint8_t> got(2048);
    size_t have = 0;
    // A stream may hand over the 4 + 1024 = 1028 bytes in several parts, so they are gathered
    // until complete or until 5 seconds pass in silence.
    while (have < 1028 && Readable(c.server, 5000)) {
        const int n =
            t_rcv(c.server, got.data() + have, static_cast<unsigned>(got.size() - have), nullptr);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    ASSERT_EQ(1028u, have);
    EXPECT_EQ(0, std::memcmp(got.data() + 4, payload.data(), payload.size()));
}

TEST_F(Xti, DisconnectWakesTheReceiverAndKeepsTheDescriptor) {
    Connection c;
    ASSERT_GE(c.server, 0);
    int32_t rc = 0;
    std::thread receiver([&] {
        void* msg = nullptr;
        uint32_t length = 0;
        rc = TvXTIRcvMsg(c.server, &msg, &length);
        // t_errno is read in the thread whose call failed. `rc` needs no lock because the main
        // thread looks at it only after join.
        rc = rc == 0 ? 0 : t_errno;
        TvFree(msg);
    });
    // Gives the receiver time to block, so that the disconnect has a waiting call to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(t_snddis(c.server, nullptr), 0);
    receiver.join();
    EXPECT_EQ(rc, TLOOK);
    EXPECT_EQ(t_look(c.server), T_DISCONNECT);
    EXPECT_EQ(t_snd(c.server, "x", 1, 0), -1);
    EXPECT_EQ(t_errno, TLOOK);
    // The peer sees the end; the descriptor stays this end point's until t_close.
    void* msg = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(TvXTIRcvMsg(c.client, &msg, &length), -1);
    EXPECT_EQ(t_errno, TLOOK);
    // A closed descriptor would give -1 here, so this shows that it is still open and still marked
    // close-on-exec.
    EXPECT_EQ(fcntl(c.server, F_GETFD), FD_CLOEXEC);
    Bound unconnected(TvXTIGetConnTransportName());
    EXPECT_EQ(t_snddis(unconnected.fd, nullptr), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
}

TEST_F(Xti, TimedSendGivesUpWhenThePeerTakesNothing) {
    Bound listener(TvXTIGetConnTransportName(), 4);
    const int client = t_open(TvXTIGetConnTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    TCall call;
    call.addr = listener.addr;
    ASSERT_EQ(t_connect(client, &call, nullptr), 0);
    // Chunks of 1 MiB: the socket buffers swallow the first ones, then a send makes no progress
    // for its 300 ms. The loop's cap of 256 chunks keeps the test finite if that does not happen.
    const std::vector<uint8_t> chunk(1 << 20, 7);
    int32_t rc = 0;
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 256 && rc == 0; ++i)
        rc = TvXTISendMsgTimed(client, chunk.data(), uint32_t(chunk.size()), 300);
    EXPECT_EQ(rc, -1) << "the listener never accepts: nothing is read";
    EXPECT_EQ(t_errno, TFLOW);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    t_close(client);
}

}  // namespace
