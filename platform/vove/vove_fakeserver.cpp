// The test file server: one thread answering datagrams from a map of nodes.
#include "platform/vove/vove_fakeserver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Names a transaction by sender, stream, id and type. The retry bit is masked out so that a
// repeated request finds what its first sending left in `pending_` or `kept_`.
std::string KeyOf(const sockaddr_in& from, const LevelTwoHeader& h) {
    return std::to_string(from.sin_addr.s_addr) + ":" + std::to_string(from.sin_port) + ":" +
           std::to_string(h.streamNumber) + ":" + std::to_string(h.transactionId & ~kL2RetryBit) +
           ":" + std::to_string(h.transactionType);
}

}  // namespace

// Binds to port 0 and asks getsockname for the port the host chose. The thread starts last because
// Run uses the socket and the nodes at once.
FakeFileServer::FakeFileServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = TvNetAddrFromIPv4(0x7F000001, ntohs(sa.sin_port));
    Node root;
    root.kind = 1;
    nodes_[kRoot] = root;
    thread_ = std::thread([this] { Run(); });
}

// Run looks at `stop_` after each poll of at most 50 ms, so the join is short. The socket is
// closed after it, or the thread could poll a number already given to something else.
FakeFileServer::~FakeFileServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

// Returns a copy, because the server thread may change or erase the node as soon as the lock is
// released. An unknown file looks the same as an empty one.
std::vector<uint8_t> FakeFileServer::DataOf(FileId file) {
    std::lock_guard<std::mutex> hold(lock_);
    Node* n = Find(file);
    return n != nullptr ? n->data : std::vector<uint8_t>{};
}

// Reading also clears the set, so each call covers the read and write requests since the call
// before.
size_t FakeFileServer::DataSendersSeen() {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t n = dataSenders_.size();
    dataSenders_.clear();
    return n;
}

std::vector<std::vector<uint8_t>> FakeFileServer::ReportsReceived() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
}

void FakeFileServer::Run() {
    uint8_t dgram[2048];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            // A quiet spell means that no second write is coming to swap with. The held one is run
            // and answered now, or its client would get no reply.
            std::lock_guard<std::mutex> hold(lock_);
            for (HeldWrite& w : held_)
                ReplyStatus(w.h, Complete(w.p.packets[0], w.p), w.from);
            held_.clear();
            continue;
        }
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(fd_, dgram, sizeof dgram, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        // The lock covers the whole request, so the accessors see it either done or not begun.
        // Handle and its helpers must not lock again, since std::mutex is not recursive.
        std::lock_guard<std::mutex> hold(lock_);
        Handle(dgram, static_cast<size_t>(n), from);
    }
}

void FakeFileServer::Send(const uint8_t* dgram, size_t bytes, const sockaddr_in& to) {
    // Counts datagrams, not whole replies: with a value of 1, a read answered in three packets
    // loses just the first.
    if (dropReplies > 0) {
        --dropReplies;
        return;
    }
    for (int i = 0; i < (duplicate ? 2 : 1); ++i)
        ::sendto(fd_, dgram, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeFileServer::Reply(const FsMessage& m, const sockaddr_in& to) {
    uint8_t out[kFsMaxDatagramBytes];
    int32_t n = FsEncodeDatagram(m, out, sizeof out);
    if (n > 0) Send(out, static_cast<size_t>(n), to);
}

// Starts from the request's header so that the remaining fields go back unchanged. A reply's type
// is the request's plus one, and its id has no retry bit, so first sending and retry get the same
// answer.
void FakeFileServer::ReplyStatus(const LevelTwoHeader& req, int32_t status, const sockaddr_in& to) {
    LevelTwoHeader h = req;
    h.flags = kL2LastPacket;
    h.sequenceNumber = 1;
    h.transactionType = static_cast<int8_t>(req.transactionType + 1);
    h.transactionId = req.transactionId & ~kL2RetryBit;
    h.status = status;
    // One shot, as exchange clears the flag. A reply with another id and status 999 goes ahead of
    // the real one, so a client that does not compare ids would take the wrong result.
    if (strayFirst.exchange(false)) {
        LevelTwoHeader stray = h;
        stray.transactionId = static_cast<uint16_t>(h.transactionId + 2);
        stray.status = 999;
        uint8_t out[kFsPacketHeaderBytes + kFsStatusReplyL2Len] = {};
        FsPutPacketType(out, kFsPacketType);
        FsEncodeStatusReply(stray, out + kFsPacketHeaderBytes);
        Send(out, sizeof out, to);
    }
    uint8_t out[kFsPacketHeaderBytes + kFsStatusReplyL2Len] = {};
    FsPutPacketType(out, kFsPacketType);
    FsEncodeStatusReply(h, out + kFsPacketHeaderBytes);
    Send(out, sizeof out, to);
}

// The pointer leads into `nodes_`: use it under the lock and not after the node is erased.
FakeFileServer::Node* FakeFileServer::Find(FileId f) {
    auto it = nodes_.find(f);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Follows one name per step. For "a|b" the bar is at 1, so "a" is looked up in `start` and `pos`
// becomes 2; then "b" is looked up in that result and the loop ends. An empty path gives `start`
// itself, and a trailing bar searches for an empty name.
int32_t FakeFileServer::MapName(FileId start, const MChar* path) {
    FileId at = start;
    std::u16string rest(path);
    size_t pos = 0;
    while (pos <= rest.size() && !rest.empty()) {
        size_t bar = rest.find(u'|', pos);
        std::u16string part =
            rest.substr(pos, bar == std::u16string::npos ? std::u16string::npos : bar - pos);
        FileId found = 0;
        for (auto& [fid, n] : nodes_)
            if (fid != kRoot && n.container == at && n.name == part) found = fid;
        if (found == 0) return -102;
        at = found;
        if (bar == std::u16string::npos) break;
        pos = bar + 1;
    }
    return static_cast<int32_t>(at);
}

// Built anew from the nodes for each request, so a container's data follow creates, renames and
// deletes without being stored.
std::vector<uint8_t> FakeFileServer::ContainerData(FileId c) {
    std::vector<uint8_t> out;
    for (auto& [fid, n] : nodes_) {
        if (fid == kRoot || n.container != c) continue;
        DirEntry e;
        e.fileId = fid;
        e.icon = n.icon;
        size_t len = std::min<size_t>(n.name.size(), 80);
        std::memcpy(e.name, n.name.data(), len * 2);
        // The vector grows first and the address is worked out afterwards, because resize may move
        // the block.
        out.resize(out.size() + kDirEntryWireBytes);
        DirEntryWireEncode(e, out.data() + out.size() - kDirEntryWireBytes);
    }
    return out;
}

// Cuts the answer into packets of 1024 bytes. With 3500 bytes of data, offset 1000 and count 5000,
// `total` is 2500 and (2500 + 1023) / 1024 gives 3 packets of 1024, 1024 and 452 bytes.
void FakeFileServer::StreamRead(const FsMessage& req, const std::vector<uint8_t>& src,
                                const sockaddr_in& to) {
    // Reading at or past the end is a plain success with 0 bytes. Leaving here also keeps the
    // subtraction below from wrapping round.
    if (req.offset >= src.size()) {
        ReplyStatus(req.hdr, 0, to);
        return;
    }
    uint32_t total = std::min<uint32_t>(req.count, static_cast<uint32_t>(src.size()) - req.offset);
    // A count of 0 inside the file still needs one packet, or the client would get no answer.
    uint32_t packets = std::max<uint32_t>(1, (total + 1023) / 1024);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < packets; ++i) {
        FsMessage m;
        m.hdr = req.hdr;
        m.hdr.transactionType = static_cast<int8_t>(req.hdr.transactionType + 1);
        m.hdr.transactionId = req.hdr.transactionId & ~kL2RetryBit;
        m.hdr.sequenceNumber = static_cast<uint16_t>(i + 1);
        bool last = i + 1 == packets;
        m.hdr.flags = last ? kL2LastPacket : 0;
        // The byte total travels in the last packet; earlier ones still carry the request's status
        // field, which holds the file id.
        m.hdr.status = last ? static_cast<int32_t>(total) : req.hdr.status;
        m.offset = req.offset + i * 1024;
        m.count = std::min<uint32_t>(1024, total - i * 1024);
        m.data = src.data() + m.offset;
        uint8_t dgram[kFsMaxDatagramBytes];
        int32_t n = FsEncodeDatagram(m, dgram, sizeof dgram);
        // Sequence numbers start at 1, so 0 drops nothing. Resetting it loses the packet once, and
        // a repeated read then comes whole.
        if (static_cast<int>(i + 1) == dropReadSeq) {
            dropReadSeq = 0;
            continue;
        }
        out.emplace_back(dgram, dgram + n);
    }
    // The packet with the last-packet flag now arrives first, so the client cannot take the flag
    // as proof that it has everything.
    if (reverseReads) std::reverse(out.begin(), out.end());
    for (auto& d : out)
        Send(d.data(), d.size(), to);
}

// Runs a multi-packet request once all its packets are in, and returns the status for the reply: a
// byte count or a negative code.
int32_t FakeFileServer::Complete(const FsMessage& first, Pending& p) {
    const int8_t type = first.hdr.transactionType;
    // Handled before the lookup because a report names no file.
    if (type == VD_911_ERROR_LOG_REQUEST) {
        std::vector<uint8_t> report;
        for (auto& d : p.data)
            report.insert(report.end(), d.begin(), d.end());
        reports_.push_back(report);
        return 0;
    }
    Node* n = Find(static_cast<FileId>(first.hdr.status));
    if (n == nullptr) return -101;
    std::vector<uint8_t>& fork = type == VD_WRITE_REQUEST ? n->data : n->options;
    // Options written from offset 0 replace the old ones, so a shorter set leaves no tail behind.
    // Later offsets continue the same set.
    if (type == VD_SETOPTIONS_REQUEST && first.offset == 0) fork.clear();
    // Fails the write whose range holds `failWriteAt`, before anything is stored: five packets at
    // offset 5120 cover 5120 to 10239.
    if (type == VD_WRITE_REQUEST && failWriteAt >= first.offset &&
        failWriteAt < first.offset + 1024 * p.packets.size())
        return -108;
    uint32_t written = 0;
    for (size_t i = 0; i < p.packets.size(); ++i) {
        const FsMessage& m = p.packets[i];
        if (m.offset > fork.size()) return -106;  // no holes: past the end, as the server answers
        if (fork.size() < m.offset + m.count) fork.resize(m.offset + m.count);
        // The bytes come from the copies made on arrival. FsMessage holds just a pointer to its
        // data, and the receive buffer is reused for the next datagram.
        std::memcpy(fork.data() + m.offset, p.data[i].data(), m.count);
        written += m.count;
    }
    ++writesRun;
    return static_cast<int32_t>(written);
}

void FakeFileServer::Handle(const uint8_t* dgram, size_t bytes, const sockaddr_in& from) {
    FsMessage m;
    if (FsDecodeDatagram(dgram, bytes, &m) < 0) return;
    const LevelTwoHeader& h = m.hdr;
    const std::string key = KeyOf(from, h);
    const bool retry = (h.transactionId & kL2RetryBit) != 0;
    if (retry) {
        if (h.sequenceNumber != 1) return;
        ++retriesSeen;
        // Creates and deletes keep their result here. Running a repeated create again would find
        // its own file and give -104, and a repeated delete would give -101, so the kept status is
        // sent instead.
        auto kept = kept_.find(key);
        if (kept != kept_.end()) {
            ReplyStatus(h, kept->second, from);
            return;
        }
    }
    const int8_t type = h.transactionType;
    if (VdMultiPacketType(type)) {
        if (h.sequenceNumber == 1) {
            // A first packet starts the transaction afresh, replacing any unfinished one with the
            // same key.
            Pending p;
            p.packets.push_back(m);
            p.data.emplace_back(m.data, m.data + m.count);
            pending_[key] = p;
        } else {
            auto it = pending_.find(key);
            if (it == pending_.end()) return;
            if (it->second.nextSeq != h.sequenceNumber) {
                pending_.erase(it);  // out of sequence: the whole transaction goes
                return;
            }
            ++it->second.nextSeq;
            it->second.packets.push_back(m);
            it->second.data.emplace_back(m.data, m.data + m.count);
        }
        if ((h.flags & kL2LastPacket) == 0) return;
        Pending p = pending_[key];
        pending_.erase(key);
        if (type == VD_WRITE_REQUEST) dataSenders_.insert(from.sin_port);
        // Holds the first complete write, then runs and answers the second before it, so that
        // replies come out of order. As the second really runs first, it gets -106 if it starts
        // past the file's present end.
        if (type == VD_WRITE_REQUEST && swapWrites) {
            if (held_.empty()) {
                held_.push_back(HeldWrite{p, h, from});
                return;
            }
            ReplyStatus(h, Complete(p.packets[0], p), from);
            for (HeldWrite& w : held_)
                ReplyStatus(w.h, Complete(w.p.packets[0], w.p), w.from);
            held_.clear();
            return;
        }
        ReplyStatus(h, Complete(p.packets[0], p), from);
        return;
    }
    // Null for an unknown id; the cases differ in the status they give for it, so each tests for
    // itself.
    Node* n = Find(static_cast<FileId>(h.status));
    switch (type) {
        case VD_READ_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -101, from);
            dataSenders_.insert(from.sin_port);
            // True when the byte at `failReadAt` lies in the requested range: 70000 fails a read
            // of 65536 bytes at offset 65536.
            if (failReadAt >= m.offset && failReadAt - m.offset < m.count)
                return ReplyStatus(h, -109, from);
            return StreamRead(m, n->kind == 1 ? ContainerData(h.status) : n->data, from);
        case VD_GETOPTIONS_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -101, from);
            return StreamRead(m, n->options, from);
        case VD_MAPNAME_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -105, from);
            return ReplyStatus(h, MapName(h.status, m.name), from);
        case VD_CREATE_REQUEST:
        case VD_CREATE_WITH_DATE_REQUEST: {
            if (n == nullptr || n->kind != 1) return ReplyStatus(h, -113, from);
            for (auto& [fid, x] : nodes_)
                if (x.container == static_cast<FileId>(h.status) && x.name == m.name)
                    return ReplyStatus(h, -104, from);
            Node c;
            c.name = m.name;
            c.container = h.status;
            c.kind = m.kind;
            c.icon = m.icon;
            // Combining the counter with the root's id gives every new file the root's bits, and
            // so the same volume.
            FileId fid = kRoot | nextIndex_++;
            nodes_[fid] = c;
            ++createsRun;
            kept_[key] = static_cast<int32_t>(fid);
            return ReplyStatus(h, static_cast<int32_t>(fid), from);
        }
        case VD_DELETE_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -101, from);
            // `n` points to an erased node from here on and must not be used.
            nodes_.erase(h.status);
            kept_[key] = 0;
            return ReplyStatus(h, 0, from);
        case VD_GETFILESTATUS_REQUEST: {
            if (n == nullptr) return ReplyStatus(h, -101, from);
            FsMessage r = m;
            r.hdr.transactionType = static_cast<int8_t>(type + 1);
            r.hdr.transactionId &= ~kL2RetryBit;
            r.fileStatus = FileStatus{};
            r.fileStatus.flags = n->kind;
            r.fileStatus.container = n->container;
            // Uses the function that also serves container reads, so size and data agree: three
            // children at 256 bytes each give 768.
            r.fileStatus.size = static_cast<uint32_t>(n->kind == 1 ? ContainerData(h.status).size()
                                                                   : n->data.size());
            r.fileStatus.optionsSize = static_cast<uint32_t>(n->options.size());
            r.hdr.status = 0;
            return Reply(r, from);
        }
        case VD_OPENVALIDATE_REQUEST: {
            if (n == nullptr) return ReplyStatus(h, -101, from);
            FsMessage r = m;
            r.hdr.transactionType = static_cast<int8_t>(type + 1);
            r.hdr.transactionId &= ~kL2RetryBit;
            // Kind in bits 16-23, write and read rights in the low two: a container gives 0x10003.
            r.accessWord = (static_cast<uint32_t>(n->kind) << 16) | 3;
            r.size = static_cast<uint32_t>(n->kind == 1 ? ContainerData(h.status).size()
                                                        : n->data.size());
            r.hdr.status = 0;
            return Reply(r, from);
        }
        case VD_TRUNCATE_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -101, from);
            if (m.forks & 1) n->data.clear();
            if (m.forks & 2) n->options.clear();
            return ReplyStatus(h, 0, from);
        case VD_RENAME_REQUEST:
            if (n == nullptr) return ReplyStatus(h, -101, from);
            // Children refer to their container by id, so renaming it leaves them in place.
            n->name = m.name;
            return ReplyStatus(h, 0, from);
        case VD_GETTREESIZE_REQUEST: {
            FsMessage r = m;
            r.hdr.transactionType = static_cast<int8_t>(type + 1);
            r.hdr.transactionId &= ~kL2RetryBit;
            r.hdr.status = 0;
            // Counts every node but the root, whichever file was asked about; the block count is a
            // fixed value for tests to compare.
            r.files = static_cast<uint32_t>(nodes_.size() - 1);
            r.blocks = 7;
            return Reply(r, from);
        }
        // An unknown request gets an answer, so the client fails at once and does not wait out its
        // retries.
        default:
            return ReplyStatus(h, -110, from);
    }
}
