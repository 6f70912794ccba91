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

// A process's client stream: its socket, stream number and next id.
class ClientStream {
  public:
    ClientStream() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0) {
            int bytes = kSocketBufferBytes;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u +
                        static_cast<uint32_t>(Clock::now().time_since_epoch().count());
        stream_ = static_cast<uint16_t>(seed + g_nextStream.fetch_add(1) * 40503u);
        nextId_ = static_cast<uint16_t>((seed >> 16) & ~kL2RetryBit);
    }
    ~ClientStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    int fd() const { return fd_; }
    uint16_t stream() const { return stream_; }
    uint16_t TakeId() {
        uint16_t id = nextId_;
        nextId_ = static_cast<uint16_t>(nextId_ + 2);
        return id;
    }

  private:
    int fd_ = -1;
    uint16_t stream_ = 0;
    uint16_t nextId_ = 0;
};

ClientStream& Stream() {
    thread_local ClientStream stream;
    return stream;
}

sockaddr_in SockAddrOf(const TvNetAddr& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(TvNetAddrPort(a));
    sa.sin_addr.s_addr = htonl(TvNetAddrHost(a));
    return sa;
}

bool SendDatagram(int fd, const sockaddr_in& to, const uint8_t* dgram, size_t bytes) {
    for (;;) {
        ssize_t n =
            ::sendto(fd, dgram, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        if (errno == ENOBUFS || errno == EAGAIN) {
            // The send queue is full for a moment: let it drain.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        return false;  // a failed send counts as a lost datagram
    }
}

// Waits until `until` for the next datagram of this transaction from the
// server: 1 with *reply decoded, 0 when the time is up. Datagrams from other
// senders, of other transactions, or that do not decode are skipped.
int ReceiveReply(int fd, const sockaddr_in& from, int8_t replyType, uint16_t id,
                 Clock::time_point until, VoveReply* reply) {
    for (;;) {
        sockaddr_in src{};
        socklen_t srcLen = sizeof src;
        ssize_t n = ::recvfrom(fd, reply->dgram, sizeof reply->dgram, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&src), &srcLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto now = Clock::now();
            if (now >= until) return 0;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
            continue;
        }
        if (src.sin_addr.s_addr != from.sin_addr.s_addr || src.sin_port != from.sin_port) continue;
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
    if (cs.fd() < 0) return kVdNoAnswer;
    request.hdr.flags = kL2LastPacket;
    request.hdr.sequenceNumber = 1;
    request.hdr.transactionId = cs.TakeId();
    request.hdr.streamNumber = cs.stream();
    uint8_t dgram[kFsMaxDatagramBytes];
    int32_t bytes = Encode(request, dgram);
    if (bytes < 0) return bytes;

    const sockaddr_in to = SockAddrOf(server);
    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgram);
        SendDatagram(cs.fd(), to, dgram, static_cast<size_t>(bytes));
        const Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(cs.fd(), to, replyType, request.hdr.transactionId, until, reply)) {
            // The server still works on it: the real answer comes later.
            if (reply->msg.hdr.status != kVdStatusInProgress) return 0;
        }
        if (Clock::now() >= giveUp) return kVdNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}

int32_t VoveSendPackets(const TvNetAddr& server, FsMessage& request, const uint8_t* data,
                        uint32_t bytes) {
    ClientStream& cs = Stream();
    if (cs.fd() < 0) return kVdNoAnswer;
    const uint32_t packets =
        std::max<uint32_t>(1, (bytes + kFsMaxPacketData - 1) / kFsMaxPacketData);
    if (packets > kVdWritePackets) return kVdBadArg;

    // Every packet is encoded once; a retransmission resends them as they are,
    // only the first with the retry mark.
    uint8_t dgrams[kVdWritePackets][kFsMaxDatagramBytes];
    int32_t sizes[kVdWritePackets];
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
        sizes[i] = Encode(m, dgrams[i]);
        if (sizes[i] < 0) return sizes[i];
    }

    const sockaddr_in to = SockAddrOf(server);
    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    VoveReply reply;
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgrams[0]);
        for (uint32_t i = 0; i < packets; ++i)
            SendDatagram(cs.fd(), to, dgrams[i], static_cast<size_t>(sizes[i]));
        const Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(cs.fd(), to, replyType, id, until, &reply)) {
            if (reply.msg.hdr.status != kVdStatusInProgress) return reply.msg.hdr.status;
        }
        if (Clock::now() >= giveUp) return kVdNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}

int32_t VoveReadStream(const TvNetAddr& server, FsMessage& request, uint8_t* buffer) {
    ClientStream& cs = Stream();
    if (cs.fd() < 0) return kVdNoAnswer;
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
    const sockaddr_in to = SockAddrOf(server);
    const int8_t replyType = static_cast<int8_t>(request.hdr.transactionType + 1);
    const Clock::time_point giveUp = GiveUpTime();
    auto wait = FirstWait();
    VoveReply reply;
    for (bool first = true;; first = false) {
        if (!first) MarkRetry(dgram);
        SendDatagram(cs.fd(), to, dgram, static_cast<size_t>(bytes));
        Clock::time_point until = std::min(Clock::now() + wait, giveUp);
        while (ReceiveReply(cs.fd(), to, replyType, request.hdr.transactionId, until, &reply)) {
            const FsMessage& m = reply.msg;
            const uint16_t seq = m.hdr.sequenceNumber;
            if (seq < 1 || seq > maxPackets || got[seq]) continue;  // duplicate or foreign
            const bool last = (m.hdr.flags & kL2LastPacket) != 0;
            if (m.data == nullptr || m.count == 0) {
                // A status-only packet: the read failed (or started past the
                // end, answered as 0), or a data packet's disk read failed.
                if (m.hdr.status < 0 && m.hdr.status != kVdStatusInProgress) return m.hdr.status;
                if (m.hdr.status == kVdStatusInProgress) continue;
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
        if (Clock::now() >= giveUp) return kVdNoAnswer;
        wait = std::min(wait * 2, LongestWait());
    }
}
