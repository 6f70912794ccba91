// Client streams and transactions of the file-service protocol.
//
// Each light-weight process owns one UDP socket and one stream number, so
// the server's newest-transaction rule (a client's older transaction is
// dropped once a newer one arrives) never hits two processes of one program.
// A stream runs one transaction at a time; transaction ids advance by 2 so
// that bit 0 stays free for the retry mark.
#include "platform/vove/voveengine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/vove/vove.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> g_retryMs{300};
std::atomic<uint32_t> g_giveUpMs{30000};
std::atomic<uint32_t> g_nextStream{0};

constexpr int kSocketBufferBytes = 4 << 20;
// Servers a process keeps a socket open to; a call to another one closes the
// socket used least recently.
constexpr size_t kLinksPerStream = 4;

// A process's connected UDP socket to one server. Connecting fixes the route
// once (no lookup per datagram) and makes the kernel drop datagrams from any
// other sender (the receive still checks the sender, for what came before a
// connect that failed). The socket blocks on receive with a receive
// time-out, so that a reply costs one call and no poll.
struct Link {
    int fd = -1;
    bool connected = false;  // a failed connect is tried again at the next send
    sockaddr_in peer{};
    int64_t timeoutUs = 0;  // the receive time-out set on the socket (0: none yet)
    uint64_t lastUse = 0;
};

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool Connect(Link& link) {
    link.connected =
        ::connect(link.fd, reinterpret_cast<const sockaddr*>(&link.peer), sizeof link.peer) == 0;
    return link.connected;
}

// Opens `link` to `peer`: false when no socket could be made. A connect that
// fails (no route yet) leaves the link open, and its datagrams count as lost
// until a later send connects it.
bool OpenLink(Link& link, const sockaddr_in& peer) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int bytes = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    link.fd = fd;
    link.peer = peer;
    link.timeoutUs = 0;
    Connect(link);
    return true;
}

void CloseLink(Link& link) {
    if (link.fd >= 0) ::close(link.fd);
    link = Link{};
}

// A process's client stream: its stream number, next id and its sockets.
class ClientStream {
  public:
    ClientStream() {
        uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u +
                        static_cast<uint32_t>(Clock::now().time_since_epoch().count());
        stream_ = static_cast<uint16_t>(seed + g_nextStream.fetch_add(1) * 40503u);
        nextId_ = static_cast<uint16_t>((seed >> 16) & ~kL2RetryBit);
    }
    ~ClientStream() {
        for (Link& l : links_)
            CloseLink(l);
    }
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    uint16_t stream() const { return stream_; }
    uint16_t TakeId() {
        uint16_t id = nextId_;
        nextId_ = static_cast<uint16_t>(nextId_ + 2);
        return id;
    }

    // The socket to `server`, opened on first use; null when none can be made.
    Link* LinkTo(const TvNetAddr& server) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(TvNetAddrPort(server));
        peer.sin_addr.s_addr = htonl(TvNetAddrHost(server));
        Link* pick = &links_[0];
        for (Link& l : links_) {
            if (l.fd >= 0 && SamePeer(l.peer, peer)) {
                l.lastUse = ++uses_;
                return &l;
            }
            if (pick->fd >= 0 && (l.fd < 0 || l.lastUse < pick->lastUse)) pick = &l;
        }
        CloseLink(*pick);
        if (!OpenLink(*pick, peer)) return nullptr;
        pick->lastUse = ++uses_;
        return pick;
    }

  private:
    uint16_t stream_ = 0;
    uint16_t nextId_ = 0;
    uint64_t uses_ = 0;
    Link links_[kLinksPerStream];
};

ClientStream& Stream() {
    thread_local ClientStream stream;
    return stream;
}

// Sends `count` datagrams in as few calls as the kernel allows. A datagram
// whose send fails counts as lost (the retransmission covers it).
void SendDatagrams(Link& link, uint8_t* const* dgrams, const int32_t* sizes, uint32_t count) {
    if (!link.connected && !Connect(link)) return;
    const int fd = link.fd;
    iovec iov[kVdWritePackets];
    mmsghdr msgs[kVdWritePackets];
    uint32_t done = 0;
    while (done < count) {
        const uint32_t batch = std::min<uint32_t>(count - done, kVdWritePackets);
        for (uint32_t i = 0; i < batch; ++i) {
            iov[i] = iovec{dgrams[done + i], static_cast<size_t>(sizes[done + i])};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int n = ::sendmmsg(fd, msgs, batch, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
            // The send queue is full for a moment: let it drain.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        ++done;  // this one is lost; go on with the rest
    }
}

void SendDatagram(Link& link, uint8_t* dgram, int32_t bytes) {
    SendDatagrams(link, &dgram, &bytes, 1);
}

// Sets the socket's receive time-out for a wait of `remainingUs` (> 0). Waits
// of a millisecond or more are cut to whole milliseconds, so that the waits of
// one length keep one setting and no call is needed; a wait cut short only
// makes the caller look again. False when the socket refused the setting.
bool SetReceiveTimeout(Link& link, int64_t remainingUs) {
    const int64_t us = remainingUs >= 1000 ? remainingUs / 1000 * 1000 : remainingUs;
    if (us == link.timeoutUs) return true;
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    link.timeoutUs = us;
    return true;
}

// Waits until `until` for the next datagram of this transaction from the
// server: 1 with *reply decoded, 0 when the time is up. Datagrams from other
// senders, of other transactions, or that do not decode are skipped; one
// already queued when the time is up is still taken.
int ReceiveReply(Link& link, int8_t replyType, uint16_t id, Clock::time_point until,
                 VoveReply* reply) {
    for (;;) {
        const int64_t remainingUs =
            std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        int flags = MSG_TRUNC;
        if (remainingUs <= 0) {
            flags |= MSG_DONTWAIT;
        } else if (!SetReceiveTimeout(link, remainingUs)) {
            // No time-out on the socket: wait here so that the receive never blocks.
            pollfd p{link.fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<int64_t>(remainingUs / 1000, 1)));
            flags |= MSG_DONTWAIT;
        }
        sockaddr_in src{};
        socklen_t srcLen = sizeof src;
        ssize_t n = ::recvfrom(link.fd, reply->dgram, sizeof reply->dgram, flags,
                               reinterpret_cast<sockaddr*>(&src), &srcLen);
        if (n < 0) {
            // EAGAIN: the time-out ran out; EINTR, or an error the network
            // reported for an earlier send: look at the time again.
            if (remainingUs <= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            continue;
        }
        if (!SamePeer(src, link.peer)) continue;
        if (static_cast<size_t>(n) > sizeof reply->dgram) continue;  // over 1076: not ours
        reply->bytes = static_cast<size_t>(n);
        reply->msg = FsMessage{};
        if (FsDecodeDatagram(reply->dgram, static_cast<size_t>(n), &reply->msg) < 0) continue;
        const LevelTwoHeader& h = reply->msg.hdr;
        if (h.transactionType != replyType) continue;
        if ((h.transactionId & ~kL2RetryBit) != id) continue;
        return 1;
    }
}

// The first wait and the longest one between retransmissions.
std::chrono::milliseconds FirstWait() {
    return std::chrono::milliseconds(g_retryMs.load());
}
std::chrono::milliseconds LongestWait() {
    return 8 * FirstWait();
}
Clock::time_point GiveUpTime() {
    return Clock::now() + std::chrono::milliseconds(g_giveUpMs.load());
}

// Encodes `m` into `dgram`; the datagram's size or a negative status.
int32_t Encode(const FsMessage& m, uint8_t* dgram) {
    return FsEncodeDatagram(m, dgram, kFsMaxDatagramBytes);
}

// Sets the retry mark in an encoded datagram (transactionId at datagram
// offset 8, big-endian): the rest of the packet stays as it was sent.
void MarkRetry(uint8_t* dgram) {
    dgram[9] |= static_cast<uint8_t>(kL2RetryBit);
}

}  // namespace

void VoveSetTimeouts(uint32_t retryMs, uint32_t giveUpMs) {
    g_retryMs = std::max<uint32_t>(retryMs, 1);
    g_giveUpMs = std::max<uint32_t>(giveUpMs, 1);
}

int32_t VoveTransact(const TvNetAddr& server, FsMessage& request, VoveReply* reply) {
    ClientStream& cs = Stream();
    Link* link = cs.LinkTo(server);
    if (link == nullptr) return kFsNoAnswer;
    request.hdr.flags = kL2LastPacket;
    request.hdr.sequenceNumber = 1;
    request.hdr.transactionId = cs.TakeId();
    request.hdr.streamNumber = cs.stream();
    uint8_t dgram[kFsMaxDatagramBytes];
    int32_t bytes = Encode(request, dgram);
    if (bytes < 0) return bytes;

    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgram);
        SendDatagram(*link, dgram, bytes);
        const Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(*link, replyType, request.hdr.transactionId, until, reply)) {
            // The server still works on it: the real answer comes later.
            if (reply->msg.hdr.status != kFsInProgress) return 0;
        }
        if (Clock::now() >= giveUp) return kFsNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}

int32_t VoveSendPackets(const TvNetAddr& server, FsMessage& request, const uint8_t* data,
                        uint32_t bytes) {
    ClientStream& cs = Stream();
    Link* link = cs.LinkTo(server);
    if (link == nullptr) return kFsNoAnswer;
    const uint32_t packets =
        std::max<uint32_t>(1, (bytes + kFsMaxPacketData - 1) / kFsMaxPacketData);
    if (packets > kVdWritePackets) return kFsBadArgument;

    // Every packet is encoded once; a retransmission resends them as they are,
    // only the first with the retry mark.
    uint8_t dgrams[kVdWritePackets][kFsMaxDatagramBytes];
    int32_t sizes[kVdWritePackets];
    uint8_t* starts[kVdWritePackets];
    const uint16_t id = cs.TakeId();
    const uint32_t baseOffset = request.offset;
    for (uint32_t i = 0; i < packets; ++i) {
        FsMessage m = request;
        m.hdr.flags = (i + 1 == packets) ? kL2LastPacket : 0;
        m.hdr.sequenceNumber = static_cast<uint16_t>(i + 1);
        m.hdr.transactionId = id;
        m.hdr.streamNumber = cs.stream();
        m.count = std::min<uint32_t>(bytes - i * kFsMaxPacketData, kFsMaxPacketData);
        m.offset = baseOffset + i * static_cast<uint32_t>(kFsMaxPacketData);
        m.data = data + i * kFsMaxPacketData;
        starts[i] = dgrams[i];
        sizes[i] = Encode(m, dgrams[i]);
        if (sizes[i] < 0) return sizes[i];
    }

    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    VoveReply reply;
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgrams[0]);
        SendDatagrams(*link, starts, sizes, packets);
        const Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(*link, replyType, id, until, &reply)) {
            if (reply.msg.hdr.status != kFsInProgress) return reply.msg.hdr.status;
        }
        if (Clock::now() >= giveUp) return kFsNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}

int32_t VoveReadStream(const TvNetAddr& server, FsMessage& request, uint8_t* buffer) {
    ClientStream& cs = Stream();
    Link* link = cs.LinkTo(server);
    if (link == nullptr) return kFsNoAnswer;
    const uint32_t want = request.count;
    const uint32_t start = request.offset;
    const uint32_t maxPackets =
        std::max<uint32_t>(1, (want + kFsMaxPacketData - 1) / kFsMaxPacketData);
    request.hdr.flags = kL2LastPacket;
    request.hdr.sequenceNumber = 1;
    request.hdr.transactionId = cs.TakeId();
    request.hdr.streamNumber = cs.stream();
    uint8_t dgram[kFsMaxDatagramBytes];
    int32_t bytes = Encode(request, dgram);
    if (bytes < 0) return bytes;

    std::vector<bool> got(maxPackets + 1, false);
    uint32_t received = 0;  // distinct packets received
    uint32_t lastSeq = 0;   // sequence number of the last packet, once seen
    uint32_t total = 0;     // bytes of the reply, from the last packet
    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    VoveReply reply;
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgram);
        SendDatagram(*link, dgram, bytes);
        Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(*link, replyType, request.hdr.transactionId, until, &reply)) {
            const FsMessage& m = reply.msg;
            const uint16_t seq = m.hdr.sequenceNumber;
            if (seq < 1 || seq > maxPackets || got[seq]) continue;  // duplicate or foreign
            const bool last = (m.hdr.flags & kL2LastPacket) != 0;
            if (m.data == nullptr || m.count == 0) {
                // A status-only packet: the read failed (or started past the
                // end, answered as 0), or a data packet's disk read failed.
                if (m.hdr.status < 0 && m.hdr.status != kFsInProgress) return m.hdr.status;
                if (m.hdr.status == kFsInProgress) continue;
                if (seq == 1 && last) return 0;
                continue;
            }
            if (m.offset < start || m.offset - start > want || m.count > want - (m.offset - start))
                continue;  // data outside the request: not a reply to it
            std::memcpy(buffer + (m.offset - start), m.data, m.count);
            got[seq] = true;
            ++received;
            if (last) {
                if (m.hdr.status < 0) return m.hdr.status;
                lastSeq = seq;
                total = std::min<uint32_t>(static_cast<uint32_t>(m.hdr.status), want);
            }
            if (lastSeq != 0 && received == lastSeq) return static_cast<int32_t>(total);
            // Packets keep coming: each one extends the wait for the next.
            until = std::min(Clock::now() + wait, giveUp);
        }
        if (Clock::now() >= giveUp) return kFsNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}
