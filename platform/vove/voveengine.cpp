// Client streams and transactions of the file-service protocol.
//
// Each light-weight process owns its client streams, each with its own UDP
// socket and stream number, so the server's newest-transaction rule (a
// client's older transaction is dropped once a newer one arrives) never hits
// two processes of one program, nor two parts of one large transfer. A
// stream runs one transaction at a time; a large read or write runs its
// parts on kVdTransfersInFlight streams at once. Transaction ids advance by
// 2 so that bit 0 stays free for the retry mark.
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
#include <memory>
#include <vector>

#include "platform/vove/vove.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> g_retryMs{kVdDefaultRetryMs};
std::atomic<uint32_t> g_giveUpMs{kVdDefaultGiveUpMs};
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

// The client streams of the calling process: the first serves every call,
// the others join it for the parts of a large read or write.
ClientStream& Stream(uint32_t i = 0) {
    thread_local ClientStream streams[kVdTransfersInFlight];
    return streams[i];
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

// What a transaction waits for: one reply (a request of one packet), the
// status of a request of several packets, or the data packets of a read.
enum class Kind { kOne, kPackets, kRead };

// One transaction on one client stream: its request datagrams, encoded once
// (a retransmission sends them as they are, the first with the retry mark),
// what has come back so far, and when to send again or give up.
struct Transaction {
    Kind kind = Kind::kOne;
    Link* link = nullptr;
    int8_t replyType = 0;
    uint16_t id = 0;
    uint32_t packets = 1;
    uint8_t dgrams[kVdWritePackets][kFsMaxDatagramBytes];
    int32_t sizes[kVdWritePackets] = {};
    Clock::time_point giveUp;
    Clock::time_point until;  // the next retransmission
    std::chrono::milliseconds wait{0};
    bool sent = false;
    bool done = false;
    int32_t result = 0;
    VoveReply* reply = nullptr;  // kOne: the reply, as received
    // kRead: `want` bytes at `start` into `buffer`.
    uint8_t* buffer = nullptr;
    uint32_t want = 0;
    uint32_t start = 0;
    uint32_t maxPackets = 0;
    std::vector<bool> got;
    uint32_t received = 0;  // distinct packets received
    uint32_t lastSeq = 0;   // sequence number of the last packet, once seen
    uint32_t total = 0;     // bytes of the reply, from the last packet
};

// Encodes `request` into `t` on stream `cs`: one packet (kOne, kRead) or the
// packets of `bytes` bytes of `data` (kPackets). 0 or a negative status.
int32_t Prepare(Transaction& t, ClientStream& cs, const TvNetAddr& server, FsMessage& request,
                Kind kind, const uint8_t* data = nullptr, uint32_t bytes = 0) {
    t.kind = kind;
    t.link = cs.LinkTo(server);
    if (t.link == nullptr) return kFsNoAnswer;
    t.id = cs.TakeId();
    t.replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    t.giveUp = GiveUpTime();
    t.wait = FirstWait();
    if (kind == Kind::kPackets) {
        t.packets = std::max<uint32_t>(1, (bytes + kFsMaxPacketData - 1) / kFsMaxPacketData);
        if (t.packets > kVdWritePackets) return kFsBadArgument;
        for (uint32_t i = 0; i < t.packets; ++i) {
            FsMessage m = request;
            m.hdr.flags = (i + 1 == t.packets) ? kL2LastPacket : 0;
            m.hdr.sequenceNumber = static_cast<uint16_t>(i + 1);
            m.hdr.transactionId = t.id;
            m.hdr.streamNumber = cs.stream();
            m.count = std::min<uint32_t>(bytes - i * kFsMaxPacketData, kFsMaxPacketData);
            m.offset = request.offset + i * static_cast<uint32_t>(kFsMaxPacketData);
            m.data = data + i * kFsMaxPacketData;
            if ((t.sizes[i] = Encode(m, t.dgrams[i])) < 0) return t.sizes[i];
        }
        return 0;
    }
    request.hdr.flags = kL2LastPacket;
    request.hdr.sequenceNumber = 1;
    request.hdr.transactionId = t.id;
    request.hdr.streamNumber = cs.stream();
    t.packets = 1;
    if ((t.sizes[0] = Encode(request, t.dgrams[0])) < 0) return t.sizes[0];
    if (kind == Kind::kRead) {
        t.want = request.count;
        t.start = request.offset;
        t.maxPackets = std::max<uint32_t>(1, (t.want + kFsMaxPacketData - 1) / kFsMaxPacketData);
        t.got.assign(t.maxPackets + 1, false);
    }
    return 0;
}

// Sends the request, the first time or again, and sets the next time-out.
void Send(Transaction& t) {
    if (t.sent) MarkRetry(t.dgrams[0]);
    t.sent = true;
    uint8_t* starts[kVdWritePackets];
    for (uint32_t i = 0; i < t.packets; ++i)
        starts[i] = t.dgrams[i];
    SendDatagrams(*t.link, starts, t.sizes, t.packets);
    t.until = std::min(Clock::now() + t.wait, t.giveUp);
}

void Finish(Transaction& t, int32_t result) {
    t.done = true;
    t.result = result;
}

// Takes a reply datagram of the transaction.
void Take(Transaction& t, const VoveReply& r) {
    const FsMessage& m = r.msg;
    // The server still works on it: the real answer comes later.
    if (m.hdr.status == kFsInProgress) return;
    if (t.kind == Kind::kOne) {
        Finish(t, 0);  // received into t.reply itself (RunOne)
        return;
    }
    if (t.kind == Kind::kPackets) {
        Finish(t, m.hdr.status);
        return;
    }
    const uint16_t seq = m.hdr.sequenceNumber;
    if (seq < 1 || seq > t.maxPackets || t.got[seq]) return;  // duplicate or foreign
    const bool last = (m.hdr.flags & kL2LastPacket) != 0;
    if (m.data == nullptr || m.count == 0) {
        // A status-only packet: the read failed (or started past the end,
        // answered as 0), or a data packet's disk read failed.
        if (m.hdr.status < 0) Finish(t, m.hdr.status);
        if (seq == 1 && last && m.hdr.status >= 0) Finish(t, 0);
        return;
    }
    if (m.offset < t.start || m.offset - t.start > t.want || m.count > t.want - (m.offset - t.start))
        return;  // data outside the request: not a reply to it
    std::memcpy(t.buffer + (m.offset - t.start), m.data, m.count);
    t.got[seq] = true;
    ++t.received;
    if (last) {
        if (m.hdr.status < 0) {
            Finish(t, m.hdr.status);
            return;
        }
        t.lastSeq = seq;
        t.total = std::min<uint32_t>(static_cast<uint32_t>(m.hdr.status), t.want);
    }
    if (t.lastSeq != 0 && t.received == t.lastSeq) {
        Finish(t, static_cast<int32_t>(t.total));
        return;
    }
    // Packets keep coming: each one extends the wait for the next.
    t.until = std::min(Clock::now() + t.wait, t.giveUp);
}

// The time-out of a transaction has come: it gives up, or sends again after
// a longer wait.
void Expire(Transaction& t) {
    if (Clock::now() >= t.giveUp) {
        Finish(t, kFsNoAnswer);
        return;
    }
    t.wait = std::min(t.wait * 2, LongestWait());
    Send(t);
}

// Runs one transaction to its end on its blocking socket.
int32_t RunOne(Transaction& t) {
    VoveReply scratch;
    VoveReply* into = t.kind == Kind::kOne ? t.reply : &scratch;
    Send(t);
    for (;;) {
        while (!t.done && ReceiveReply(*t.link, t.replyType, t.id, t.until, into))
            Take(t, *into);
        if (t.done) return t.result;
        Expire(t);
        if (t.done) return t.result;
    }
}

// Datagrams a large transfer takes from a socket in one call, and the
// room for them: the process's own, made at its first large transfer (the
// library runs on small stacks too).
constexpr unsigned kDrainBatch = 16;
struct DrainSpace {
    uint8_t dgrams[kDrainBatch][kFsMaxDatagramBytes];
    sockaddr_in src[kDrainBatch];
    iovec iov[kDrainBatch];
    mmsghdr msgs[kDrainBatch];
};
DrainSpace& Space() {
    thread_local std::unique_ptr<DrainSpace> space;
    if (!space) space = std::make_unique<DrainSpace>();
    return *space;
}

// Takes every datagram queued on the link of `t` without waiting.
void Drain(Transaction& t, VoveReply& scratch) {
    DrainSpace& sp = Space();
    while (!t.done) {
        for (unsigned i = 0; i < kDrainBatch; ++i) {
            sp.iov[i] = iovec{sp.dgrams[i], kFsMaxDatagramBytes};
            sp.msgs[i] = mmsghdr{};
            sp.msgs[i].msg_hdr.msg_name = &sp.src[i];
            sp.msgs[i].msg_hdr.msg_namelen = sizeof sp.src[i];
            sp.msgs[i].msg_hdr.msg_iov = &sp.iov[i];
            sp.msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(t.link->fd, sp.msgs, kDrainBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more now (or an error an earlier send left)
        }
        for (int i = 0; i < n && !t.done; ++i) {
            // Longer than any of ours, or from another sender: not a reply.
            if ((sp.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
            if (!SamePeer(sp.src[i], t.link->peer)) continue;
            // A one-packet reply is kept whole in the transaction's own
            // reply; data packets are taken from where they came.
            const bool one = t.kind == Kind::kOne;
            VoveReply& into = one ? *t.reply : scratch;
            into.bytes = sp.msgs[i].msg_len;
            if (one) std::memcpy(into.dgram, sp.dgrams[i], into.bytes);
            into.msg = FsMessage{};
            if (FsDecodeDatagram(one ? into.dgram : sp.dgrams[i], into.bytes, &into.msg) < 0)
                continue;
            const LevelTwoHeader& h = into.msg.hdr;
            if (h.transactionType != t.replyType || (h.transactionId & ~kL2RetryBit) != t.id)
                continue;
            Take(t, into);
        }
        if (n < static_cast<int>(kDrainBatch)) return;
    }
}

// Waits until a datagram comes for one of `running` or the first of their
// time-outs, then takes what has come and deals with the time-outs due.
void Step(Transaction* const* running, size_t count) {
    pollfd polls[kVdTransfersInFlight];
    Clock::time_point first = Clock::time_point::max();
    for (size_t i = 0; i < count; ++i) {
        polls[i] = pollfd{running[i]->link->fd, POLLIN, 0};
        first = std::min(first, running[i]->until);
    }
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(first - Clock::now()).count();
    const int ms = us <= 0 ? 0 : static_cast<int>(std::min<int64_t>((us + 999) / 1000, 60000));
    ::poll(polls, static_cast<nfds_t>(count), ms);
    VoveReply scratch;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        Transaction& t = *running[i];
        if (polls[i].revents & POLLIN) Drain(t, scratch);
        if (!t.done && now >= t.until) Expire(t);
    }
}

// One part of a large transfer.
struct Part {
    uint32_t offset = 0;
    uint32_t count = 0;
    enum State { kWaiting, kRunning, kDone, kAgain } state = kWaiting;
    int32_t result = 0;
    bool behind = false;  // started while a part before it was not done
};

// Runs `length` bytes at request.offset as parts of `chunk` bytes, up to
// kVdTransfersInFlight at once, each on a client stream of its own: reads
// (kRead) into `buffer`, writes (kPackets) from `data`. A read part that
// comes back short is the end of the file: no part after it is started. A
// write part refused as beyond the end (-106) while a part before it was
// still running was overtaken by it: it is sent again once every part before
// it has been written; from then on the call runs as appends run best, with
// no more than the oldest part not yet written and the one after it in
// flight (that one then waits at the server behind the other). After a
// failure no new part is started.
void RunParts(const TvNetAddr& server, const FsMessage& request, Kind kind, uint8_t* buffer,
              const uint8_t* data, uint32_t length, uint32_t chunk, std::vector<Part>& parts) {
    for (uint64_t at = 0; at < length; at += chunk)
        parts.push_back(Part{static_cast<uint32_t>(at),
                             std::min<uint32_t>(chunk, length - static_cast<uint32_t>(at))});
    struct Slot {
        Transaction t;
        size_t part = 0;
        bool busy = false;
    };
    std::vector<Slot> slots(kVdTransfersInFlight);
    size_t next = 0;            // the first part never started
    size_t endPart = SIZE_MAX;  // no part after it is wanted
    size_t settled = 0;         // parts before it are done
    size_t window = kVdTransfersInFlight;  // parts from `settled` on that may run
    bool failed = false;
    auto start = [&](Slot& s, size_t i) {
        Part& p = parts[i];
        s.t = Transaction{};
        s.part = i;
        FsMessage m = request;
        m.offset = request.offset + p.offset;
        m.count = p.count;
        int32_t rc = Prepare(s.t, Stream(static_cast<uint32_t>(&s - slots.data())), server, m, kind,
                             data != nullptr ? data + p.offset : nullptr, p.count);
        if (rc < 0) {
            p.state = Part::kDone;
            p.result = rc;
            failed = true;
            return;
        }
        s.t.buffer = buffer != nullptr ? buffer + p.offset : nullptr;
        p.state = Part::kRunning;
        p.behind = settled < i;
        s.busy = true;
        Send(s.t);
    };
    for (;;) {
        while (settled < parts.size() && parts[settled].state == Part::kDone)
            ++settled;
        for (Slot& s : slots) {
            if (s.busy) continue;
            // An overtaken write goes first once everything before it is in
            // (also after a failure: which failure comes first in the file
            // decides the result).
            size_t pick = SIZE_MAX;
            if (settled < parts.size() && parts[settled].state == Part::kAgain) {
                pick = settled;
            } else if (!failed && next < parts.size() && next <= endPart &&
                       next < settled + window) {
                pick = next++;
            }
            if (pick == SIZE_MAX) break;
            start(s, pick);
        }
        Transaction* running[kVdTransfersInFlight];
        size_t count = 0;
        for (Slot& s : slots)
            if (s.busy) running[count++] = &s.t;
        if (count == 0) return;
        Step(running, count);
        for (Slot& s : slots) {
            if (!s.busy || !s.t.done) continue;
            s.busy = false;
            Part& p = parts[s.part];
            p.result = s.t.result;
            p.state = Part::kDone;
            if (kind == Kind::kPackets && p.result == kFsPastEnd && p.behind) {
                p.state = Part::kAgain;
                window = 2;  // the file grows with each part: appends
                continue;
            }
            // A write part that took fewer bytes than it carried failed.
            if (kind == Kind::kPackets && p.result >= 0 && static_cast<uint32_t>(p.result) < p.count)
                p.result = kFsBadArgument;
            if (p.result < 0) {
                failed = true;
            } else if (kind == Kind::kRead && static_cast<uint32_t>(p.result) < p.count) {
                endPart = std::min(endPart, s.part);
            }
        }
    }
}

}  // namespace

void VoveTransactMany(uint32_t count, const VovePrepare& prepare, const VoveDone& done) {
    struct Slot {
        Transaction t;
        VoveReply reply;
        uint32_t index = 0;
        bool busy = false;
    };
    std::vector<Slot> slots(kVdTransfersInFlight);
    uint32_t next = 0;
    for (;;) {
        for (Slot& s : slots) {
            while (!s.busy && next < count) {
                const uint32_t i = next++;
                FsMessage request;
                TvNetAddr server;
                if (!prepare(i, &request, &server)) continue;
                s.t = Transaction{};
                const auto stream = static_cast<uint32_t>(&s - slots.data());
                if (const int32_t rc = Prepare(s.t, Stream(stream), server, request, Kind::kOne);
                    rc < 0) {
                    done(i, rc, s.reply);
                    continue;
                }
                s.t.reply = &s.reply;
                s.index = i;
                s.busy = true;
                Send(s.t);
            }
        }
        Transaction* running[kVdTransfersInFlight];
        size_t n = 0;
        for (Slot& s : slots)
            if (s.busy) running[n++] = &s.t;
        if (n == 0) return;
        Step(running, n);
        for (Slot& s : slots) {
            if (!s.busy || !s.t.done) continue;
            s.busy = false;
            done(s.index, s.t.result, s.reply);
        }
    }
}

void VoveSetTimeouts(uint32_t retryMs, uint32_t giveUpMs) {
    g_retryMs = std::max<uint32_t>(retryMs, 1);
    g_giveUpMs = std::max<uint32_t>(giveUpMs, 1);
}

int32_t VoveTransact(const TvNetAddr& server, FsMessage& request, VoveReply* reply) {
    Transaction t;
    if (int32_t rc = Prepare(t, Stream(), server, request, Kind::kOne); rc < 0) return rc;
    t.reply = reply;
    return RunOne(t);
}

int32_t VoveSendPackets(const TvNetAddr& server, FsMessage& request, const uint8_t* data,
                        uint32_t bytes) {
    Transaction t;
    if (int32_t rc = Prepare(t, Stream(), server, request, Kind::kPackets, data, bytes); rc < 0)
        return rc;
    return RunOne(t);
}

int32_t VoveReadStream(const TvNetAddr& server, FsMessage& request, uint8_t* buffer) {
    Transaction t;
    if (int32_t rc = Prepare(t, Stream(), server, request, Kind::kRead); rc < 0) return rc;
    t.buffer = buffer;
    return RunOne(t);
}

int32_t VoveReadMany(const TvNetAddr& server, const FsMessage& request, uint8_t* buffer) {
    std::vector<Part> parts;
    RunParts(server, request, Kind::kRead, buffer, nullptr, request.count, kVdReadChunk, parts);
    // The bytes up to the first short part; a failed part before it fails
    // the call.
    uint32_t done = 0;
    for (const Part& p : parts) {
        if (p.state != Part::kDone) break;  // not started: after the end
        if (p.result < 0) return p.result;
        done += static_cast<uint32_t>(p.result);
        if (static_cast<uint32_t>(p.result) < p.count) break;
    }
    return static_cast<int32_t>(done);
}

int32_t VoveWriteMany(const TvNetAddr& server, const FsMessage& request, const uint8_t* data,
                      uint32_t bytes) {
    std::vector<Part> parts;
    RunParts(server, request, Kind::kPackets, nullptr, data, bytes, kVdWriteChunk, parts);
    // The first failure in file order, or an overtaken part never sent again.
    for (const Part& p : parts) {
        if (p.state == Part::kAgain) return kFsPastEnd;
        if (p.state != Part::kDone) return kFsBadArgument;  // not started after a failure
        if (p.result < 0) return p.result;
    }
    return static_cast<int32_t>(bytes);
}
