/*
 * Exercises the S411 client and its serving side inside one process over real loopback UDP, so a
 * request leaves through the client, arrives at the end point the same program opened, runs a
 * handler and comes back as a reply. Tests on the node fixture first fix a port base, then call
 * S411Init, register handlers and only then send. Raw sockets supply datagrams or sender addresses
 * that the client would not produce, and a child program plays the second program or second node.
 * Since the library's state belongs to the whole process, the fixture shuts it down after each
 * test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/kernel/test_process.h"
#include "platform/net/addr/test_netsettings.h"
#include "platform/net/s411/s411_test_echo.h"
#include "platform/net/s411/s411wire.h"
#include "platform/net/s411/test_consolepw.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr uint32_t kLoopback2 = 0x7F000002;
const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/s411_test_child";

// A node of its own for each test: runtime folder, a port base of this test
// process's own, short reply waits. The library's serving side is stopped
// afterwards.
class S411Node : public ::testing::Test {
  protected:
    // Call this before computing an end point or starting the library, because port numbers are
    // derived from the base. The static reserves one base on the first call and every later test
    // of the process reuses it; only the environment setting is renewed for each fixture.
    void UseBase() {
        static const uint16_t base = TestReservePortBase();
        base_ = std::make_unique<ScopedEnv>("ZORLO_PORT_BASE", std::to_string(base));
    }
    void SetUp() override { TvNetInit(); }
    // Runs before the fixture's members are destroyed, so the library stops while the runtime
    // folder and the port base it uses are still in place.
    void TearDown() override { S411Shutdown(); }

    // Declared first and therefore destroyed last, after the settings below have been put back.
    TempRuntimeDir runtime_;
    // A test that expects no answer sits through every try, so this wait sets how long such tests
    // take.
    ScopedEnv timeout_{"ZORLO_S411_TIMEOUT_MS", "100"};
    std::unique_ptr<ScopedEnv> base_;
};

// A folder of its own for one test, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zorlo-realm-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        // With an error code argument, a failed removal is reported in ec instead of being thrown
        // out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

EchoRecord Echo(uint32_t value, const char16_t* text) {
    EchoRecord r;
    r.value = value;
    // Copies two bytes a unit and leaves out the terminator: u"hello" copies 10 bytes. The text
    // must be shorter than the record's field, since no length is checked here.
    std::memcpy(r.text, text, std::char_traits<char16_t>::length(text) * 2);
    return r;
}

// Sends an echo request to `to` and gives the result; the reply in *out.
int32_t AskEcho(const TvNetAddr& to, uint16_t code, uint32_t value, EchoRecord* out,
                S411Msg* replyOut = nullptr, int32_t mode = kS411WantReply) {
    EchoRecord ask = Echo(value, u"hello");
    S411Msg request;
    request.code = code;
    request.dest.addr = to;
    request.data = &ask;
    request.dataSize = sizeof ask;
    request.items = kEchoItems;
    S411Msg reply;
    // The reply's buffer, size and item table are inputs to the call: the library parses the
    // incoming data straight into *out with them.
    reply.data = out;
    reply.dataSize = sizeof *out;
    reply.items = kEchoItems;
    // The result is either one of the library's own codes or, when a reply came, that reply's
    // status word; callers that must tell them apart look at replyOut.
    const int32_t rc = S411RpcSendRequest(&request, &reply, mode);
    // Copied on failure too. The copy's data pointer still refers to *out, which stays valid for
    // the caller, while the request record ends with this function.
    if (replyOut != nullptr) *replyOut = reply;
    return rc;
}

// An echo request (code 500, directed, wanting a reply) as the library's
// client builds it: its length (0 when the data cannot be encoded).
size_t EchoDatagram(uint32_t id, uint32_t value, const char16_t* text,
                    uint8_t out[kS411MaxDatagram]) {
    S411Header h;
    h.id = id;
    h.code = 500;
    h.flags = kS411FlagDirected | kS411FlagWantReply;
    S411EncodeHeader(h, out);
    EchoRecord ask = Echo(value, text);
    uint32_t streamLength = 0;
    // The stream is written directly behind the header, so the datagram's length is the sum of the
    // two parts.
    if (KDATConstructStream(out + kS411HeaderBytes, kS411MaxData, kEchoItems, &ask,
                            &streamLength) != 0) {
        // Callers check that the length is greater than kS411HeaderBytes, which catches this 0 as
        // well as a datagram without data.
        return 0;
    }
    return kS411HeaderBytes + streamLength;
}

TvNetAddr EndPoint(uint16_t type) {
    TvNetAddr a;
    GetMySvcEndPoint(type, &a);
    return a;
}

// Addresses are compared as text so that a failed check prints something readable. The std::string
// is built before buf goes out of scope.
std::string Text(const TvNetAddr& a) {
    char buf[kTvNetAddrStrBytes];
    return TvNetAddrToStr(&a, buf, sizeof buf);
}

// A raw UDP socket for datagrams the library would never send.
struct RawSocket {
    // This initializer runs before the constructor's body, so the socket exists by the time it is
    // bound.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    explicit RawSocket(uint32_t host) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(host);
        // The port is left at 0, so the kernel picks a free one. Binding to a chosen host sets the
        // source address the server sees, which is what the realm-host check judges.
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ~RawSocket() { close(fd); }
    void SendTo(const TvNetAddr& to, const uint8_t* p, size_t n) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(TvNetAddrPort(to));
        sa.sin_addr.s_addr = htonl(TvNetAddrHost(to));
        sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // Only looks whether a datagram is waiting and does not take it out. A reply that was not
    // received with recv makes the next call return true again, so read it before expecting
    // silence.
    bool Answered(int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
};

// ---------------------------------------------------------------------------

TEST(S411Wire, HeaderRoundTripsAndBadHeadersAreRefused) {
    S411Header h;
    h.id = 0x01020304;
    h.code = 81;
    h.status = -1428;
    h.srcRealm = 7;
    h.dstRealm = kS411AnyRealm;
    h.flags = kS411FlagReply | kS411FlagDirected;
    // Four zero bytes follow the header, so decoding and swapping are also tried on a datagram
    // with something behind the header.
    uint8_t d[kS411HeaderBytes + 4] = {};
    S411EncodeHeader(h, d);
    EXPECT_EQ(0x53, d[0]);
    EXPECT_EQ(0x01, d[4]);  // big-endian id
    EXPECT_EQ(0x04, d[8]);  // 1041 = 0x0411
    EXPECT_EQ(0x11, d[9]);
    S411Header back;
    ASSERT_EQ(0, S411DecodeHeader(d, sizeof d, &back));
    EXPECT_EQ(h.id, back.id);
    EXPECT_EQ(h.code, back.code);
    EXPECT_EQ(h.status, back.status);
    EXPECT_EQ(h.srcRealm, back.srcRealm);
    EXPECT_EQ(h.dstRealm, back.dstRealm);
    EXPECT_EQ(h.flags, back.flags);

    struct Case {
        size_t byte;
        uint8_t value;
        size_t length;
    };
    // The first three rows spoil one byte at full length. The last two write back the magic byte
    // that is already there, so only their length is wrong: one byte too short for a header, one
    // byte above the largest datagram.
    const Case bad[] = {{0, 0x54, sizeof d},  // magic
                        {9, 0x12, sizeof d},  // packet type
                        {17, 3, sizeof d},    // protocol version
                        {0, 0x53, kS411HeaderBytes - 1},
                        {0, 0x53, kS411MaxDatagram + 1}};
    for (const Case& c : bad) {
        // One byte larger than the largest datagram, so the over-long case still describes memory
        // that exists.
        uint8_t copy[kS411MaxDatagram + 1] = {};
        std::memcpy(copy, d, sizeof d);
        copy[c.byte] = c.value;
        EXPECT_EQ(-1, S411DecodeHeader(copy, c.length, &back)) << c.byte << " " << c.length;
    }

    // InSwap turns the header words to host order for code reading offsets;
    // OutSwap restores the datagram exactly.
    uint8_t swapped[sizeof d];
    std::memcpy(swapped, d, sizeof d);
    S411InSwap(swapped, sizeof swapped);
    uint32_t id = 0;
    // Copied out with memcpy because a byte array gives no promise of alignment for a 32-bit read.
    std::memcpy(&id, swapped + 4, 4);
    EXPECT_EQ(h.id, id);
    S411OutSwap(swapped, sizeof swapped);
    EXPECT_EQ(0, std::memcmp(swapped, d, sizeof d));
}

TEST(S411Tables, RecordSizesAndMasks) {
    EXPECT_EQ(static_cast<int32_t>(kS411RootRecordBytes), KDATRecordSize(S411FindRootFsItems()));
    EXPECT_EQ(30, KDATRecordSize(GetPtrSDTvNetAddrTbl()));
    EXPECT_EQ(8, KDATRecordSize(reqITResetPtr));
    // The low byte picks the bit: 0x05 is bit 5 of word 1, while 0x22 is 34 and so bit 34 - 32 = 2
    // of word 2. 0xFF is 255, beyond both words, and gives 0 in each.
    EXPECT_EQ(1u << 5, SvcTypeToMask1(0xD005));
    EXPECT_EQ(0u, SvcTypeToMask2(0xD005));
    EXPECT_EQ(1u << 2, SvcTypeToMask2(0xD022));
    EXPECT_EQ(0u, SvcTypeToMask1(0xD022));
    EXPECT_EQ(0u, SvcTypeToMask1(0xD0FF) | SvcTypeToMask2(0xD0FF));
    S411ServiceEntry e{};
    ASSERT_EQ(0, FindS411Service(80, &e));
    EXPECT_EQ(1, e.kind);
    EXPECT_EQ(-1, FindS411Service(999, &e));
    uint32_t n = 0;
    // Indexes run without gaps from 0, and the first -1 marks the end of the table.
    while (GetS411ServiceEntry(n, &e) == 0)
        ++n;
    // A lower bound and not an exact count, so that entries can be added without touching this
    // test.
    EXPECT_GT(n, 20u);
}

// The wait of one try follows the realm's hosts unless it is set.
TEST(S411Wait, ShortOnlyWhenEveryRealmHostIsOnThisMachine) {
    struct Case {
        const char* hosts;  // ZORLO_REALM_HOSTS (null: unset)
        const char* self;   // ZORLO_HOST_ADDR (null: unset, 127.0.0.1)
        const char* wait;   // ZORLO_S411_TIMEOUT_MS (null: unset)
        int32_t expected;
    };
    // The rows without a usable wait test the realm rule: one host that is not this machine is
    // enough for 1000. A number that is set wins over the rule, except that 5 is raised to 10,
    // while 20 stands. The text "lots" counts as unset, giving 100 or 1000 by the hosts.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 100},
        {"127.0.0.1,127.0.0.2", nullptr, nullptr, 100},
        {"10.1.2.3", "10.1.2.3", nullptr, 100},  // one host, this node's own
        {"127.0.0.1,10.1.2.4", nullptr, nullptr, 1000},
        {"10.1.2.3,10.1.2.4", "10.1.2.3", nullptr, 1000},
        {"127.0.0.1", nullptr, "2500", 2500},
        {"10.1.2.4", nullptr, "20", 20},
        {"127.0.0.1", nullptr, "5", 10},
        {"127.0.0.1", nullptr, "lots", 100},
        {"10.1.2.4", nullptr, "lots", 1000},
    };
    for (const Case& c : cases) {
        // The three settings last for one pass of the loop, so no row inherits a value from the
        // row before it.
        ScopedEnv wait("ZORLO_S411_TIMEOUT_MS", c.wait);
        ScopedNetSetting self("ZORLO_HOST_ADDR", c.self);
        ScopedNetSetting hosts("ZORLO_REALM_HOSTS", c.hosts);
        EXPECT_EQ(S411GetEffectiveTimeout(), c.expected)
            << (c.hosts ? c.hosts : "-") << " " << (c.self ? c.self : "-") << " "
            << (c.wait ? c.wait : "-");
    }
}

TEST_F(S411Node, RequestReachesHandlerAndReplyCarriesDataAndStatus) {
    UseBase();
    TvNetAddr self;
    // The third argument makes the library open port type 3 at once, which is why the address is
    // already known here, before a handler exists.
    ASSERT_EQ(0, S411Init(5, 0, 3, &self));
    EXPECT_EQ(Text(EndPoint(3)), Text(self));
    ASSERT_EQ(0, S411RegisterHandler(500, 1, EchoHandler, kEchoItems));

    struct Case {
        uint32_t value;
        int32_t result;
    };
    // The second case shows that a nonzero status word does not cost the reply its data: the call
    // returns -9428 and the record still arrives with 9428 + 1000 = 10428.
    for (const Case c : {Case{41, 0}, Case{9428, -9428}}) {
        EchoRecord got;
        S411Msg reply;
        EXPECT_EQ(c.result, AskEcho(self, 500, c.value, &got, &reply));
        EXPECT_EQ(501, reply.code);
        EXPECT_EQ(c.result, reply.status);
        EXPECT_EQ(c.value + 1000, got.value);
        EXPECT_EQ(std::u16string(u"hello"), std::u16string(got.text));
        // CmpTvNetAddrs gives nonzero for equal addresses, the opposite of memcmp, so EXPECT_NE(0,
        // ...) here means that they match.
        EXPECT_NE(0, CmpTvNetAddrs(&reply.dest.addr, &self)) << "the reply names its sender";
    }
}

TEST_F(S411Node, NoReplyUnknownCodeAndNobodyListeningGiveNoAnswer) {
    UseBase();
    ASSERT_EQ(0, S411Init(5, 0, 3, nullptr));
    ASSERT_EQ(0, S411RegisterHandler(
                     600, 1, [](S411Msg*, S411Msg*, int32_t*) { return kS411NoReply; }, nullptr));
    EchoRecord got;
    const auto start = std::chrono::steady_clock::now();
    // Three silent cases follow: a handler that declines to reply, a code without a handler, and a
    // port type nobody has opened. The caller cannot tell them apart, and each uses up all its
    // tries.
    EXPECT_EQ(kS411NoAnswer, AskEcho(EndPoint(3), 600, 1, &got));
    EXPECT_EQ(kS411NoAnswer, AskEcho(EndPoint(3), 601, 1, &got));
    EXPECT_EQ(kS411NoAnswer, AskEcho(EndPoint(5), 600, 1, &got));
    // A generous limit for three full rounds of tries; it shows that the retries end, not how fast
    // they are.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Without a reply to wait for, a request is only sent.
    S411Msg oneWay;
    oneWay.code = 600;
    oneWay.dest.addr = EndPoint(3);
    // Returns 0 although this handler gives no reply, because with no reply record and no
    // kS411WantReply the result speaks only of the sending.
    EXPECT_EQ(0, S411RpcSendRequest(&oneWay, nullptr, 0));
}

TEST_F(S411Node, RealmRequestsGoToEveryHostOnlyWhenAddressedToThisNode) {
    UseBase();
    ScopedNetSetting hosts("ZORLO_REALM_HOSTS", "127.0.0.2 127.0.0.1");
    ASSERT_EQ(0, S411Init(5, 0, 3, nullptr));
    ASSERT_EQ(0, S411RegisterHandler(500, 1, EchoHandler, kEchoItems));
    EchoRecord got;
    const int32_t realmMode = kS411ToRealm | kS411WantReply;
    EXPECT_EQ(0, AskEcho(EndPoint(3), 500, 1, &got, nullptr, realmMode));
    TvNetAddr any = EndPoint(3);
    // The host takes four bytes from offset 2 of the stored address; the port is left as it was,
    // so the request still goes to port type 3.
    std::memset(any.addr + 2, 0, 4);  // host 0
    EXPECT_EQ(0, AskEcho(any, 500, 1, &got, nullptr, realmMode));
    // Nobody serves 127.0.0.2; this node is not asked in its place.
    TvNetAddr other = TvNetAddrFromIPv4(kLoopback2, TvNetAddrPort(EndPoint(3)));
    EXPECT_EQ(kS411NoAnswer, AskEcho(other, 500, 1, &got, nullptr, realmMode));
}

TEST_F(S411Node, DamagedAndForeignDatagramsAreDropped) {
    UseBase();
    TvNetAddr self;
    ASSERT_EQ(0, S411Init(5, 0, 3, &self));
    ASSERT_EQ(0, S411RegisterHandler(500, 1, EchoHandler, kEchoItems));

    // A good request as the library builds it, taken from its own client.
    uint8_t good[kS411MaxDatagram];
    // The datagram is built once and reused, so each later case differs from a served request in
    // just one respect.
    const size_t goodLength = EchoDatagram(77, 5, u"x", good);
    ASSERT_GT(goodLength, kS411HeaderBytes);

    RawSocket local(0x7F000001);
    local.SendTo(self, good, goodLength);
    // The control for the rest of the test: since these bytes are answered, the silence further
    // down comes from the damage or the sender and not from a bad fixture.
    ASSERT_TRUE(local.Answered(2000)) << "the fixture's request is served";
    uint8_t sink[kS411MaxDatagram];
    // Takes the reply off the socket; left there, it would make the check for silence below fail.
    recv(local.fd, sink, sizeof sink, 0);

    uint8_t damaged[kS411MaxDatagram];
    std::memcpy(damaged, good, goodLength);
    damaged[goodLength - 1] ^= 0xFF;  // the stream's checksum no longer holds
    uint8_t asReply[kS411MaxDatagram];
    std::memcpy(asReply, good, goodLength);
    // Sets the reply flag in the encoded header, where the low byte of the flags is at offset 27.
    // A reply that reaches a serving end point must not run a handler.
    asReply[27] |= kS411FlagReply;
    const uint8_t garbage[] = {1, 2, 3, 4, 5};
    local.SendTo(self, damaged, goodLength);
    local.SendTo(self, asReply, goodLength);
    local.SendTo(self, garbage, sizeof garbage);
    // The header is whole and valid here, but only three bytes of the data stream follow it.
    local.SendTo(self, good, kS411HeaderBytes + 3);  // cut stream
    // One wait covers all four datagrams, since an answer to any of them would arrive on this
    // socket.
    EXPECT_FALSE(local.Answered(300));

    RawSocket foreign(0x7F000003);  // not a host of the realm
    // The same bytes that were answered above, so only the sender's host can be the reason for the
    // silence.
    foreign.SendTo(self, good, goodLength);
    EXPECT_FALSE(foreign.Answered(300));

    EchoRecord got;
    EXPECT_EQ(0, AskEcho(self, 500, 1, &got)) << "the server still serves";
}

// A forwarded copy from a realm host is served for its origin sender: the
// reply goes to the origin, not to the forwarder. A copy from a host outside
// the realm, or one cut inside its origin part, is not served.
TEST_F(S411Node, ForwardedRequestIsAnsweredToItsOrigin) {
    UseBase();
    TvNetAddr self;
    ASSERT_EQ(0, S411Init(5, 0, 3, &self));
    ASSERT_EQ(0, S411RegisterHandler(500, 1, EchoHandler, kEchoItems));
    uint8_t request[kS411MaxDatagram];
    const size_t requestLength = EchoDatagram(78, 9, u"fwd", request);
    ASSERT_GT(requestLength, kS411HeaderBytes);
    // The origin has another host and port than the forwarder, so a reply sent to the wrong one of
    // them shows up.
    RawSocket origin(kLoopback2);
    sockaddr_in sa{};
    socklen_t saLength = sizeof sa;
    // The kernel chose the port when the socket was bound; it has to be read back so that it can
    // be written into the origin part.
    getsockname(origin.fd, reinterpret_cast<sockaddr*>(&sa), &saLength);
    uint8_t copy[kS411MaxForwarded];
    const size_t copyLength =
        S411PutOrigin(request, requestLength, kLoopback2, ntohs(sa.sin_port), copy);
    ASSERT_EQ(copyLength, requestLength + kS411OriginBytes);

    RawSocket forwarder(0x7F000001);
    RawSocket outsider(0x7F000003);  // not a host of the realm
    outsider.SendTo(self, copy, copyLength);
    forwarder.SendTo(self, copy, kS411HeaderBytes + 5);  // cut in the origin part
    // The origin is the socket to watch, because a copy served by mistake would be answered there
    // and not to its sender.
    EXPECT_FALSE(origin.Answered(300));

    forwarder.SendTo(self, copy, copyLength);
    ASSERT_TRUE(origin.Answered(2000));
    EXPECT_FALSE(forwarder.Answered(100));
    uint8_t reply[kS411MaxDatagram];
    const ssize_t n = recv(origin.fd, reply, sizeof reply, 0);
    ASSERT_GT(n, static_cast<ssize_t>(kS411HeaderBytes));
    S411Header rh;
    ASSERT_EQ(0, S411DecodeHeader(reply, static_cast<size_t>(n), &rh));
    // The id of the original request comes back, which is how the origin can match the reply to
    // what it asked.
    EXPECT_EQ(rh.id, 78u);
    EXPECT_NE(rh.flags & kS411FlagReply, 0u);
}

TEST_F(S411Node, BroadcastReachesTheSharedEndPoint) {
    UseBase();
    // With port type 0 nothing is opened yet; registering the handler below is what opens the
    // shared end point.
    ASSERT_EQ(0, S411Init(1, 0, 0, nullptr));
    static const KdatItem items[] = {
        {1, kKdatMStr, 2, kS411BroadcastUnits, 0, 0, kKdatFlagLast, nullptr}};
    // Static because a handler is a plain function pointer: its lambda can capture nothing and
    // reaches only objects of static lifetime.
    static char16_t text[kS411BroadcastUnits];
    static std::atomic<int> seen{0};
    // Statics outlive the test, so the mark is cleared in case the test runs more than once in one
    // process.
    seen = 0;
    ASSERT_EQ(0, S411RegisterHandler(
                     kS411BroadcastReq, 2,
                     [](S411Msg* request, S411Msg*, int32_t*) {
                         // The request's record lives only during the call, so the text is copied
                         // out. The mark is set after the copy, so a test thread that sees 1 also
                         // sees the whole text.
                         std::memcpy(text, request->data, sizeof text);
                         seen = 1;
                         return kS411NoReply;
                     },
                     items));
    std::u16string longText(300, u'a');
    longText[0] = u'Z';
    ASSERT_EQ(0, S411Broadcast(longText.c_str()));
    // A broadcast brings no reply to wait on, so the mark is polled, for at most 200 x 10 ms = 2
    // s.
    for (int i = 0; i < 200 && seen == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1, seen.load());
    const std::u16string got(text);
    // 300 units go in and 199 arrive; the last of the 200 places holds the terminator.
    EXPECT_EQ(kS411BroadcastUnits - 1, got.size()) << "cut to fit with its terminator";
    EXPECT_EQ(u'Z', got[0]);
}

TEST_F(S411Node, LogEntryAndResetReachTheFileServerEndPoint) {
    UseBase();
    ASSERT_EQ(0, S411Init(5, 0, 3, nullptr));
    static const KdatItem logItems[] = {
        {0x118, kKdatU32, 4, 0, 0, 0, 0, nullptr},
        {0x119, kKdatU32, 4, 0, 4, 0, 0, nullptr},
        {0x11A, kKdatLenBytes, 1, kS411LogBytes, 8, 4, 11 | kKdatFlagLast, nullptr},
    };
    static uint8_t logged[kS411LogEntryBytes];
    static uint32_t masks[2];
    // Bit 1 stands for the log entry and bit 2 for the reset, so 3 means that both arrived, in
    // either order. Handlers may run at the same time, hence the atomic OR.
    static std::atomic<int> seen{0};
    seen = 0;
    ASSERT_EQ(0, S411RegisterHandler(
                     kS411LogReq, 1,
                     [](S411Msg* request, S411Msg*, int32_t*) {
                         std::memcpy(logged, request->data, sizeof logged);
                         seen |= 1;
                         return kS411NoReply;
                     },
                     logItems));
    // This handler has to be in place before the reset is sent: without one, the library handles
    // request 9 itself and may end the program, here the test.
    ASSERT_EQ(0, S411RegisterHandler(
                     kS411ResetReq, 1,
                     [](S411Msg* request, S411Msg*, int32_t*) {
                         std::memcpy(masks, request->data, sizeof masks);
                         seen |= 2;
                         return kS411NoReply;
                     },
                     reqITResetPtr));

    uint8_t entry[kS411LogEntryBytes] = {};
    const uint32_t fileId = 0xABCD, length = kS411LogBytes;
    std::memcpy(entry, &fileId, 4);
    std::memcpy(entry + 4, &length, 4);
    // The step 13 is odd, so the values repeat only after 256 bytes (1, 14, 27, ...) and bytes
    // that arrive shifted or missing show up in the comparison.
    for (uint32_t i = 0; i < length; ++i)
        entry[8 + i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(0, S411LogEntry(entry));
    TvNetAddr local;
    ASSERT_EQ(0, GetTvNetAddrLocal(&local));
    // The reason, 106, is not sent, so only the two masks can be checked on arrival.
    ASSERT_EQ(0, S411Reset(&local, 0x20, 0x4, 106));
    for (int i = 0; i < 200 && seen != 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(3, seen.load());
    EXPECT_EQ(0, std::memcmp(entry, logged, sizeof entry)) << "996 bytes arrive whole";
    EXPECT_EQ(0x20u, masks[0]);
    EXPECT_EQ(0x4u, masks[1]);

    // 997 is one above the limit; the length word alone decides, and the entry is refused.
    const uint32_t tooLong = kS411LogBytes + 1;
    std::memcpy(entry + 4, &tooLong, 4);
    EXPECT_EQ(kS411BadArg, S411LogEntry(entry));
}

TEST_F(S411Node, ConsolePasswordsAreAskedOfTheFileServerEndPoint) {
    UseBase();
    ASSERT_TRUE(PasswordServer::Register());
    const std::u16string service = u"Primary File Svc";

    ConsolePwRecord check;
    check.level = 2;
    std::memcpy(check.form, PasswordServer::kForm, sizeof PasswordServer::kForm);
    std::memcpy(check.name, service.data(), service.size() * 2);
    EXPECT_EQ(43, ConsolePw(check));
    EXPECT_EQ(PasswordServer::level.load(), 2u);
    EXPECT_EQ(PasswordServer::Name(), service);
    // One changed character of the form is enough to turn the result from 43 into -45.
    check.form[5] = 'X';
    EXPECT_EQ(-45, ConsolePw(check));

    ConsolePwSaltRecord salt;
    salt.code = 3;
    std::memcpy(salt.name, service.data(), service.size() * 2);
    EXPECT_EQ(0, ConsolePwGetSalt(&salt));
    // The server keeps the code of a salt request in the same place as the level of a password
    // test, so the 3 set above is read back here.
    EXPECT_EQ(PasswordServer::level.load(), 3u);
    EXPECT_EQ(salt.salt[0], 'a');
    EXPECT_EQ(salt.salt[1], '3');

    // No file server: -100 once the directory's tries are over, salt kept.
    S411Shutdown();
    // Marks the salt so that a write by the failing call would be seen.
    salt.salt[0] = salt.salt[1] = 'q';
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kConsolePwNoAnswer, ConsolePwGetSalt(&salt));
    EXPECT_EQ(kConsolePwNoAnswer, ConsolePw(check));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(salt.salt[0], 'q');
    EXPECT_EQ(salt.salt[1], 'q');
}

// The console agent's image of the password-test record, against a hand-made one.
TEST(ConsolePwRecordImage, LittleEndianAtTheRecordsOffsets) {
    ConsolePwRecord r;
    r.flags = 0x04030201;
    std::memcpy(r.form, "form", 5);
    std::memcpy(r.newForm, "new", 4);
    r.level = 6;
    // A unit with two different nonzero bytes, so that the byte order shows: U+0141 is stored as
    // 0x41, 0x01.
    r.name[0] = u'\u0141';
    r.spare = 0xA1B2C3D4;
    r.result = -45;
    std::array<uint8_t, kPasswdTestBytes> image;
    EncodeConsolePwRecord(r, image);
    std::array<uint8_t, kPasswdTestBytes> expected{};
    const uint8_t flags[] = {1, 2, 3, 4};
    std::memcpy(expected.data(), flags, 4);
    std::memcpy(expected.data() + 4, "form", 5);
    std::memcpy(expected.data() + 40, "new", 4);
    expected[76] = 6;
    expected[80] = 0x41;
    expected[81] = 0x01;
    // -45 is 0xFFFFFFD3 as a 32-bit word, so its low byte 0xD3 comes first.
    const uint8_t spare[] = {0xD4, 0xC3, 0xB2, 0xA1}, result[] = {0xD3, 0xFF, 0xFF, 0xFF};
    std::memcpy(expected.data() + 208, spare, 4);
    std::memcpy(expected.data() + 212, result, 4);
    // Compares the whole image, so the bytes behind the short strings and between the fields must
    // be zero too.
    EXPECT_EQ(image, expected);
    const ConsolePwRecord back = DecodeConsolePwRecord(image);
    EXPECT_EQ(back.flags, r.flags);
    EXPECT_EQ(std::string(back.form), "form");
    EXPECT_EQ(back.name[0], r.name[0]);
    EXPECT_EQ(back.result, -45);
}

TEST_F(S411Node, BadRequestsAreRefused) {
    UseBase();
    EchoRecord got;
    EXPECT_EQ(kS411BadArg, S411RpcSendRequest(nullptr, nullptr, 0));
    S411Msg request;
    request.code = 1;
    EXPECT_EQ(kS411BadArg, S411RpcSendRequest(&request, nullptr, 0)) << "no address";
    request.dest.addr = EndPoint(3);
    // 0x40 is none of the defined mode bits, and an unknown bit is refused rather than ignored.
    EXPECT_EQ(kS411BadArg, S411RpcSendRequest(&request, nullptr, 0x40));

    static const KdatItem bigItems[] = {{1, kKdatBytes, 1, 1100, 0, 0, kKdatFlagLast, nullptr}};
    uint8_t big[1100] = {};
    request.data = big;
    request.dataSize = sizeof big;
    request.items = bigItems;
    EXPECT_EQ(kS411TooBig, S411RpcSendRequest(&request, nullptr, 0));

    // Covers the fixture's valid base until the end of the test. The setting matters only when the
    // library has to work out a port, hence the destination port 0 below.
    ScopedEnv badBase("ZORLO_PORT_BASE", "x");
    request.dest.addr = TvNetAddrFromIPv4(0x7F000001, 0);  // port 0: the shared port
    // Drops the oversized data, which would otherwise be a second reason to refuse the request.
    request.items = nullptr;
    EXPECT_EQ(kS411BadSetting, S411RpcSendRequest(&request, nullptr, 0));
}

// A UDP socket bound to this node's end point of `type`, or -1.
int Occupy(uint16_t type) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(TvNetAddrPort(EndPoint(type)));
    sa.sin_addr.s_addr = htonl(0x7F000001);
    // On success the caller owns the socket and must close it to free the port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    close(fd);
    return -1;
}

TEST_F(S411Node, EndPointInUseIsReported) {
    UseBase();
    const int holder = Occupy(3);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(kS411NoEndPoint, S411Init(5, 0, 3, nullptr));
    // The end point chosen by the failed start is still held by the other socket, so registering
    // cannot open it either.
    EXPECT_EQ(kS411RegisterFailed, S411RegisterHandler(500, 1, EchoHandler, kEchoItems));
    close(holder);
    // Forgets port type 3. Without this the next S411Init would keep that choice instead of
    // starting as a client only.
    S411Shutdown();

    // A client-only start does not take the shared end point.
    ASSERT_EQ(0, S411Init(1, 0, 0, nullptr));
    // Binding the port here succeeds only if the library has not taken it, which is the proof
    // wanted.
    const int shared = Occupy(1);
    EXPECT_GE(shared, 0);
    if (shared >= 0) close(shared);
}

// ---------------------------------------------------------------------------
// Names.

TEST_F(S411Node, NamesAreFoundIgnoringCaseAndTakenOver) {
    UseBase();
    const TvNetAddr first = TvNetAddrFromIPv4(0x7F000001, 1111);
    const TvNetAddr second = TvNetAddrFromIPv4(0x7F000002, 2222);
    uint32_t handle = 0;
    ASSERT_EQ(0, DirApiInit());
    ASSERT_EQ(0, S411RegisterService(&handle, u"vdp-System", 0, &first, 32, 0, 0));
    TvNetAddr found;
    uint32_t kind = 0;
    ASSERT_EQ(0, FindS411ServiceName(u"VDP-system", &found, &kind));
    EXPECT_NE(0, CmpTvNetAddrs(&found, &first));
    EXPECT_EQ(32u, kind);
    // One letter short: a name has to match as a whole, and a prefix finds nothing.
    EXPECT_EQ(kS411NameNotFound, FindS411ServiceName(u"vdp-Syste", &found, nullptr));

    // Another program takes the name over; our deregistration then leaves it.
    uint32_t other = 0;
    // The second registration comes from this same process and stands in for the other program;
    // what counts is that the name now holds another address.
    ASSERT_EQ(0, S411RegisterService(&other, u"vdp-system", 0, &second, 32, 0, 0));
    ASSERT_EQ(0, FindS411ServiceName(u"vdp-System", &found, nullptr));
    EXPECT_NE(0, CmpTvNetAddrs(&found, &second));
    // The handle is known, so the result is 0 although the name stays. The handle is used up all
    // the same, as the second attempt below shows.
    EXPECT_EQ(0, S411DeregisterService(handle));
    EXPECT_EQ(0, FindS411ServiceName(u"vdp-System", &found, nullptr));
    EXPECT_EQ(kS411NameNotFound, S411DeregisterService(handle)) << "spent";
    EXPECT_EQ(kS411NameNotFound, S411DeregisterService(999));

    // Removes the registration made under the second handle, which was not given back one by one.
    ASSERT_EQ(0, S411ResetRegistration());
    EXPECT_EQ(kS411NameNotFound, FindS411ServiceName(u"vdp-System", &found, nullptr));
}

TEST_F(S411Node, NameLimitsAndDamagedFiles) {
    UseBase();
    const TvNetAddr a = TvNetAddrFromIPv4(0x7F000001, 1);
    TvNetAddr found;
    // Exactly 128 units, the longest name allowed. The accented letter and the bar check that
    // units which are awkward in a file name survive the way to the registry and back.
    std::u16string longest(kS411MaxNameUnits, u'n');
    longest[3] = u'\u00e9';  // a unit outside ASCII
    longest[4] = u'|';
    ASSERT_EQ(0, S411RegisterService(nullptr, longest.c_str(), 0, &a, 32, 0, 0));
    EXPECT_EQ(0, FindS411ServiceName(longest.c_str(), &found, nullptr));
    const std::u16string tooLong(kS411MaxNameUnits + 1, u'n');
    EXPECT_EQ(kS411BadArg, S411RegisterService(nullptr, tooLong.c_str(), 0, &a, 32, 0, 0));
    EXPECT_EQ(kS411BadArg, S411RegisterService(nullptr, u"", 0, &a, 32, 0, 0));
    EXPECT_EQ(kS411BadArg, S411RegisterService(nullptr, u"x", 0, nullptr, 32, 0, 0));
    // A default address names no end point and is refused just like a null pointer.
    TvNetAddr none;
    EXPECT_EQ(kS411BadArg, S411RegisterService(nullptr, u"x", 0, &none, 32, 0, 0));
    EXPECT_EQ(kS411BadArg, FindS411ServiceName(u"", &found, nullptr));

    // A name file that was cut or overwritten is no registration.
    ASSERT_EQ(0, S411RegisterService(nullptr, u"pipe-Data", 0, &a, 32, 0, 0));
    // The registry lies in the runtime folder because no realm folder is set, and the file carries
    // the name in lower case.
    const std::string file = runtime_.path() + "/s411.pipe-data";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::resize_file(file, 20);
    EXPECT_EQ(kS411NameNotFound, FindS411ServiceName(u"pipe-Data", &found, nullptr));
    // Opening the stream empties the file first, and the temporary is closed at the end of the
    // statement, so the look-up below reads all 300 bytes.
    std::ofstream(file, std::ios::binary) << std::string(300, 'Z');
    EXPECT_EQ(kS411NameNotFound, FindS411ServiceName(u"pipe-Data", &found, nullptr));
}

TEST_F(S411Node, DirectoryServiceDefaultsToTheSharedEndPoint) {
    UseBase();
    TvNetAddr vd;
    ASSERT_EQ(0, S411FindVD(&vd));
    EXPECT_EQ(Text(EndPoint(1)), Text(vd));
    // Port 31001 on the second loopback host. Nothing listens there and nothing needs to, since
    // the look-up only returns what was registered.
    const TvNetAddr elsewhere = TvNetAddrFromIPv4(kLoopback2, 30000 + 1001);
    ASSERT_EQ(0, S411RegisterService(nullptr, kS411DirectoryName, 0, &elsewhere, 32, 0, 0));
    ASSERT_EQ(0, S411FindVD(&vd));
    EXPECT_EQ(Text(elsewhere), Text(vd));
}

// ---------------------------------------------------------------------------
// Two programs, and two nodes of one realm.

// Starts the child with `args`; fails the test unless it reports ready.
std::unique_ptr<TestChild> StartChild(const std::vector<std::string>& args) {
    std::vector<std::string> all = {kChild};
    all.insert(all.end(), args.begin(), args.end());
    auto child = std::make_unique<TestChild>(all);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions. The wait for the line, up to 10 s, also keeps the caller from asking before the
    // child serves.
    EXPECT_EQ("ready", child->ReadLine(10000));
    return child;
}

TEST_F(S411Node, AnotherProgramsHandlerNameAndRoot) {
    UseBase();
    uint8_t root[kS411RootRecordBytes] = {};
    // Mode 3 does not contain kS411LongWait (8), so the ordinary wait applies and the other bits
    // are ignored.
    EXPECT_EQ(kS411NoAnswer, S411FindRootFS(3, root)) << "no file service yet";

    // The child takes port type 3 of this node, so this process must not open it; here it acts
    // purely as a client.
    auto child = StartChild({"3", "echo=700", "root", "name=vdp-Child"});
    TvNetAddr childAddr;
    ASSERT_EQ(0, FindS411ServiceName(u"vdp-child", &childAddr, nullptr));
    EXPECT_EQ(Text(EndPoint(3)), Text(childAddr));

    EchoRecord got;
    S411Msg reply;
    ASSERT_EQ(0, AskEcho(childAddr, 700, 12, &got, &reply));
    EXPECT_EQ(701, reply.code);
    EXPECT_EQ(1012u, got.value);

    ASSERT_EQ(0, S411FindRootFS(3, root));
    uint32_t rootId = 0;
    std::memcpy(&rootId, root, 4);
    EXPECT_EQ(0x5150u, rootId);
    // The file service is the second address of the record: 4 bytes of root id and one address of
    // 30 bytes precede it, which gives offset 34.
    const TvNetAddr fileService =
        DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(root + 34, kTvNetAddrBytes));
    EXPECT_EQ(Text(EndPoint(8)), Text(fileService)) << "addresses travel inside the reply";
    // The realm name starts at offset 158 and is read up to its terminator.
    EXPECT_EQ(std::u16string(u"Test Realm"),
              std::u16string(reinterpret_cast<const char16_t*>(root + 158)));
    uint8_t viaRoot[kS411RootRecordBytes] = {};
    EXPECT_EQ(0, S411FindRoot(3, viaRoot));
    EXPECT_EQ(0, std::memcmp(root, viaRoot, sizeof root));
}

TEST_F(S411Node, SecondNodeOfTheRealmIsSeenAndReached) {
    UseBase();
    TempDir realmDir;
    ScopedEnv realm("ZORLO_REALM_DIR", realmDir.path);
    ScopedNetSetting hosts("ZORLO_REALM_HOSTS", "127.0.0.1, 127.0.0.2");
    // Declared outside the block so that the child goes on running after the host setting has been
    // taken back.
    std::unique_ptr<TestChild> child;
    {
        // The child takes over the environment when it starts. StartChild returns only after the
        // child has reported, so the setting can be undone right afterwards.
        ScopedEnv host("ZORLO_HOST_ADDR", "127.0.0.2");  // the child's, not read here
        child = StartChild({"3", "echo=700", "root", "name=vdp-Second"});
    }
    TvNetAddr second;
    ASSERT_EQ(0, FindS411ServiceName(u"vdp-Second", &second, nullptr));
    EXPECT_EQ(kLoopback2, TvNetAddrHost(second));
    EXPECT_EQ(TvNetAddrPort(EndPoint(3)), TvNetAddrPort(second)) << "the same port base";

    EchoRecord got;
    S411Msg reply;
    ASSERT_EQ(0, AskEcho(second, 700, 1, &got, &reply));
    EXPECT_EQ(1001u, got.value);
    // The reply's sender is the second host, so the answer did not come from this node.
    EXPECT_EQ(kLoopback2, TvNetAddrHost(reply.dest.addr));

    // The realm's broadcast finds the second node's file service.
    uint8_t root[kS411RootRecordBytes] = {};
    // This process opened no end point of port type 3, so only the second host can answer.
    ASSERT_EQ(0, S411FindRootFS(3, root));
    const TvNetAddr fileService =
        DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(root + 34, kTvNetAddrBytes));
    EXPECT_EQ(kLoopback2, TvNetAddrHost(fileService));

    // A node with a registry folder of its own does not see the names.
    {
        TempDir own;
        ScopedEnv ownRealm("ZORLO_REALM_DIR", own.path);
        // The child still runs and its name is still registered in the shared folder; only the
        // folder searched has changed.
        EXPECT_EQ(kS411NameNotFound, FindS411ServiceName(u"vdp-Second", &second, nullptr));
    }
}

}  // namespace
