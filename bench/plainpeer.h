// A plain UDP responder on loopback that answers the file service's
// datagram patterns as the file service would, and the plain clients of
// those patterns: the baselines of the file-service benchmarks.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bench/udp.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fswire.h"

// One encoded datagram of `type` carrying `count` data bytes (the layout's
// shortest packet when `count` is 0).
inline std::vector<uint8_t> Datagram(int8_t type, uint8_t flags, uint32_t count, uint16_t seq = 1) {
    static const std::vector<uint8_t> zeros(kFsMaxPacketData, 0);
    FsMessage m;
    m.hdr.flags = flags;
    m.hdr.transactionType = type;
    m.hdr.sequenceNumber = seq;
    m.count = count;
    m.data = zeros.data();
    m.name[0] = u'f';  // the names of the small files are a few units long
    m.name[1] = u'1';
    std::vector<uint8_t> d(kFsMaxDatagramBytes);
    const int32_t n = FsEncodeDatagram(m, d.data(), d.size());
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
}

// A status-sized reply of `requestType`.
inline std::vector<uint8_t> StatusReply(int8_t requestType) {
    std::vector<uint8_t> d = Datagram(static_cast<int8_t>(requestType + 1), kL2LastPacket, 0);
    d.resize(kFsPacketHeaderBytes + kFsStatusReplyL2Len);
    return d;
}

// The reply datagrams of `requestType` as the file service sends them.
inline std::vector<std::vector<uint8_t>> Burst(int8_t requestType, uint32_t dataPackets = 0) {
    if (dataPackets > 0) {
        std::vector<std::vector<uint8_t>> b;
        for (uint32_t i = 0; i < dataPackets; ++i)
            b.push_back(Datagram(static_cast<int8_t>(requestType + 1),
                                 i + 1 == dataPackets ? kL2LastPacket : 0, kFsMaxPacketData,
                                 static_cast<uint16_t>(i + 1)));
        return b;
    }
    if (requestType == VD_OPENVALIDATE_REQUEST || requestType == VD_GETFILESTATUS_REQUEST)
        return {Datagram(static_cast<int8_t>(requestType + 1), kL2LastPacket, 0)};
    return {StatusReply(requestType)};
}

// How the responder answers one request type: after `packets` datagrams of
// a sender, with `burst`.
struct Answer {
    uint32_t packets = 1;
    std::vector<std::vector<uint8_t>> burst;
};

// A peer on loopback that answers each request as the file service would,
// by its type: the last packet of a transaction from a sender gets the
// burst of its type, each datagram to the sender. One thread on one socket,
// one system call a datagram: the plainest responder.
class PlainPeer {
  public:
    explicit PlainPeer(std::map<int8_t, Answer> answers) : answers_(std::move(answers)) {
        fd_ = OpenUdp(&addr_, kStopLookMs);
        TvXTIServiceBuffer(fd_);  // as large as the file service's own
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainPeer() {
        stop_ = true;
        thread_.join();
        t_close(fd_);
    }
    const TvNetAddr& addr() const { return addr_; }

  private:
    void Run() {
        uint8_t buf[kFsMaxDatagramBytes];
        std::map<uint32_t, uint32_t> seen;  // packets per sender port
        while (!stop_) {
            TUnitData in;
            in.udata.buf = buf;
            in.udata.maxlen = sizeof buf;
            if (t_rcvudata(fd_, &in, nullptr) != 0 || in.udata.len < 16) continue;
            const int8_t type = LevelTwoHeaderDecode(buf + kFsPacketHeaderBytes).transactionType;
            const auto a = answers_.find(type);
            if (a == answers_.end()) continue;
            uint32_t& n = seen[TvNetAddrPort(in.addr)];
            if (++n < a->second.packets) continue;
            n = 0;
            for (const std::vector<uint8_t>& d : a->second.burst) {
                TUnitData out;
                out.addr = in.addr;
                out.udata.buf = const_cast<uint8_t*>(d.data());
                out.udata.len = static_cast<uint32_t>(d.size());
                t_sndudata(fd_, &out);
            }
        }
    }
    static constexpr int kStopLookMs = 50;  // an idle receive looks at stop_ this often
    std::map<int8_t, Answer> answers_;
    int fd_ = -1;
    TvNetAddr addr_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline void Send(int fd, const TvNetAddr& to, const std::vector<uint8_t>& d) {
    TUnitData ud;
    ud.addr = to;
    ud.udata.buf = const_cast<uint8_t*>(d.data());
    ud.udata.len = static_cast<uint32_t>(d.size());
    t_sndudata(fd, &ud);
}

// The next datagram; false after 2 s (a datagram was lost) or on an error.
inline bool Receive(int fd, uint8_t* buf) {
    TUnitData ud;
    ud.udata.buf = buf;
    ud.udata.maxlen = kFsMaxDatagramBytes;
    return t_rcvudata(fd, &ud, nullptr) == 0;
}

// One exchange of a plain pattern: `request` datagrams out, `replies` back.
struct Exchange {
    std::vector<std::vector<uint8_t>> request;
    uint32_t replies = 1;
};

inline bool RunExchange(int fd, const TvNetAddr& to, const Exchange& e) {
    uint8_t in[kFsMaxDatagramBytes];
    for (const std::vector<uint8_t>& d : e.request)
        Send(fd, to, d);
    for (uint32_t i = 0; i < e.replies; ++i)
        if (!Receive(fd, in)) return false;
    return true;
}

// Write transactions of `packets` packets, as VdWrite sends them.
inline std::vector<std::vector<uint8_t>> WritePackets(uint32_t packets) {
    std::vector<std::vector<uint8_t>> w;
    for (uint32_t i = 0; i < packets; ++i)
        w.push_back(Datagram(VD_WRITE_REQUEST, i + 1 == packets ? kL2LastPacket : 0,
                             kFsMaxPacketData, static_cast<uint16_t>(i + 1)));
    return w;
}

// `streams` sockets, each with one transaction in flight, until `total`
// bytes have moved in transactions of `chunk` bytes.
inline bool PlainStreams(const TvNetAddr& to, const Exchange& e, uint32_t streams, uint32_t chunk,
                         uint32_t total) {
    std::vector<int> fds;
    for (uint32_t i = 0; i < streams; ++i) {
        fds.push_back(OpenUdp(nullptr));
        TvXTIServiceBuffer(fds.back());  // as large as the client library's
    }
    std::vector<uint32_t> waiting(streams, 0);
    uint32_t started = 0;
    uint32_t done = 0;
    const uint32_t transactions = total / chunk;
    bool ok = true;
    auto start = [&](uint32_t s) {
        for (const std::vector<uint8_t>& d : e.request)
            Send(fds[s], to, d);
        waiting[s] = e.replies;
        ++started;
    };
    for (uint32_t s = 0; s < streams && started < transactions; ++s)
        start(s);
    uint8_t in[kFsMaxDatagramBytes];
    std::vector<pollfd> polls(streams);
    while (done < transactions && ok) {
        for (uint32_t s = 0; s < streams; ++s)
            polls[s] = pollfd{fds[s], static_cast<short>(waiting[s] > 0 ? POLLIN : 0), 0};
        if (poll(polls.data(), streams, 2000) <= 0) {
            ok = false;
            break;
        }
        for (uint32_t s = 0; s < streams; ++s) {
            if (!(polls[s].revents & POLLIN)) continue;
            TUnitData ud;
            ud.udata.buf = in;
            ud.udata.maxlen = sizeof in;
            while (waiting[s] > 0 && t_rcvudata(fds[s], &ud, nullptr) == 0) {
                if (--waiting[s] == 0) {
                    ++done;
                    if (started < transactions) start(s);
                    break;
                }
                // Only what has already arrived; the next poll waits.
                pollfd q{fds[s], POLLIN, 0};
                if (poll(&q, 1, 0) <= 0) break;
            }
        }
    }
    for (int fd : fds)
        t_close(fd);
    return ok;
}

// The plain pattern of a large read or write against a responder of its
// own: read requests answered with kVdReadChunk bytes in data packets, or
// write transactions of kVdWritePackets packets each answered with a status.
class PlainTransfer {
  public:
    static std::map<int8_t, Answer> Answers(bool write) {
        std::map<int8_t, Answer> answers;
        if (write)
            answers[VD_WRITE_REQUEST] = Answer{kVdWritePackets, Burst(VD_WRITE_REQUEST)};
        else
            answers[VD_READ_REQUEST] = Answer{1, Burst(VD_READ_REQUEST, kReadPackets)};
        return answers;
    }
    explicit PlainTransfer(bool write)
        : write_(write),
          peer_(Answers(write)),
          exchange_(write ? Exchange{WritePackets(kVdWritePackets), 1}
                          : Exchange{{Datagram(VD_READ_REQUEST, kL2LastPacket, 0)}, kReadPackets}) {}
    // Moves `total` bytes (whole transactions of it) on `streams` streams;
    // false when a reply was lost.
    bool Run(uint32_t streams, uint32_t total) const {
        const uint32_t chunk = write_ ? kVdWriteChunk : kVdReadChunk;
        return PlainStreams(peer_.addr(), exchange_, streams, chunk, total / chunk * chunk);
    }

  private:
    static constexpr uint32_t kReadPackets = kVdReadChunk / kFsMaxPacketData;
    bool write_;
    PlainPeer peer_;
    Exchange exchange_;
};

// A plain pattern of several exchanges, one after the other, against a
// responder of its own, from one client socket.
class PlainSequence {
  public:
    PlainSequence(std::map<int8_t, Answer> answers, std::vector<Exchange> steps)
        : peer_(std::move(answers)), steps_(std::move(steps)), fd_(OpenUdp(nullptr)) {}
    ~PlainSequence() { t_close(fd_); }
    PlainSequence(const PlainSequence&) = delete;
    PlainSequence& operator=(const PlainSequence&) = delete;

    // One pass through the steps; false when a reply was lost.
    bool RunOnce() const {
        for (const Exchange& e : steps_)
            if (!RunExchange(fd_, peer_.addr(), e)) return false;
        return true;
    }

    // A small file of `bytes` made: create, open-validate, one write of its
    // packets.
    static std::unique_ptr<PlainSequence> SmallCreate(uint32_t bytes) {
        const uint32_t packets = (bytes + kFsMaxPacketData - 1) / kFsMaxPacketData;
        std::map<int8_t, Answer> answers;
        answers[VD_CREATE_REQUEST] = Answer{1, Burst(VD_CREATE_REQUEST)};
        answers[VD_OPENVALIDATE_REQUEST] = Answer{1, Burst(VD_OPENVALIDATE_REQUEST)};
        answers[VD_WRITE_REQUEST] = Answer{packets, Burst(VD_WRITE_REQUEST)};
        return std::make_unique<PlainSequence>(
            std::move(answers),
            std::vector<Exchange>{{{Datagram(VD_CREATE_REQUEST, kL2LastPacket, 0)}, 1},
                                  {{Datagram(VD_OPENVALIDATE_REQUEST, kL2LastPacket, 0)}, 1},
                                  {WritePackets(packets), 1}});
    }
    // A small file of `bytes` read: open-validate, then a read answered with
    // its data packets.
    static std::unique_ptr<PlainSequence> SmallRead(uint32_t bytes) {
        const uint32_t packets = (bytes + kFsMaxPacketData - 1) / kFsMaxPacketData;
        std::map<int8_t, Answer> answers;
        answers[VD_OPENVALIDATE_REQUEST] = Answer{1, Burst(VD_OPENVALIDATE_REQUEST)};
        answers[VD_READ_REQUEST] = Answer{1, Burst(VD_READ_REQUEST, packets)};
        return std::make_unique<PlainSequence>(
            std::move(answers),
            std::vector<Exchange>{{{Datagram(VD_OPENVALIDATE_REQUEST, kL2LastPacket, 0)}, 1},
                                  {{Datagram(VD_READ_REQUEST, kL2LastPacket, 0)}, packets}});
    }

  private:
    PlainPeer peer_;
    std::vector<Exchange> steps_;
    int fd_ = -1;
};
