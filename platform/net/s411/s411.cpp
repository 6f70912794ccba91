// The S411 client and the serving side of the directory stand-in: handler
// table, the end point's receiver and handler processes, requests with
// retries, and the library's own requests (find-root, broadcast, log, reset).
#include "platform/net/s411/s411.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/net/addr/s411realm.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

// ---------------------------------------------------------------------------
// Item tables of the library's own messages.

constexpr KdatItem Row(uint16_t id, uint16_t type, uint32_t size, uint32_t count, uint32_t offset,
                       uint16_t flags = 0, const KdatItem* sub = nullptr, uint32_t lengthAt = 0) {
    // The parameters are not in the order of KdatItem's fields: the length offset comes last here
    // because only the counted-bytes row needs it, while the structure holds it before the flags.
    return KdatItem{id, type, size, count, offset, lengthAt, flags, sub};
}
constexpr uint16_t kLast = kKdatFlagLast;

// The 30-byte stored TvNetAddr; the pointer word at 8 does not travel.
const KdatItem kTvNetAddrInside[] = {
    Row(1, kKdatU32, 4, 0, 0),
    Row(2, kKdatU32, 4, 0, 4),
    Row(4, kKdatU16, 2, 0, 12),
    Row(5, kKdatBytes, 1, kTvAddrAreaBytes, 14, kLast),
};
// One address as the file server's tables hold it (its TvNetAddrItems).
const KdatItem kAddrItems[] = {Row(1, kKdatRecord, 30, 0, 0, kLast, kTvNetAddrInside)};
// Five addresses of 30 bytes each end at 150, the size that the enclosing row 0x182 gives this
// record. Another address here would shift every later offset in kFindRootFsItems.
const KdatItem kServerAddrItems[] = {
    Row(0x150, kKdatRecord, 30, 1, 0, 0, kAddrItems),
    Row(0x151, kKdatRecord, 30, 1, 30, 0, kAddrItems),
    Row(0x152, kKdatRecord, 30, 1, 60, 0, kAddrItems),
    Row(0x153, kKdatRecord, 30, 1, 90, 0, kAddrItems),
    Row(0x154, kKdatRecord, 30, 1, 120, kLast, kAddrItems),
};
// The offsets follow on from each other: the addresses at 4 end at 154, the 64 two-byte units at
// 158 end at 286, and the last address ends at 316. FindRootBy writes the realm number straight to
// offset 154, so that row cannot move alone.
const KdatItem kFindRootFsItems[] = {
    Row(0x112, kKdatU32, 4, 0, 0),     Row(0x182, kKdatRecord, 150, 0, 4, 0, kServerAddrItems),
    Row(0x115, kKdatI16, 2, 0, 154),   Row(0x116, kKdatU16, 2, 0, 156),
    Row(0x117, kKdatMStr, 2, 64, 158), Row(0x183, kKdatRecord, 30, 1, 286, kLast, kAddrItems),
};
// The word at offset 4 is an item of its own and also the length of the bytes at 8, so
// S411LogEntry checks it before anything is encoded.
const KdatItem kLogItems[] = {
    Row(0x118, kKdatU32, 4, 0, 0),
    Row(0x119, kKdatU32, 4, 0, 4),
    Row(0x11A, kKdatLenBytes, 1, kS411LogBytes, 8, 11 | kLast, nullptr, 4),
};
const KdatItem kBroadcastItems[] = {Row(1, kKdatMStr, 2, kS411BroadcastUnits, 0, kLast)};
const KdatItem kResetItems[] = {Row(1, kKdatU32, 4, 0, 0), Row(2, kKdatU32, 4, 0, 4, kLast)};

constexpr uint16_t kFileServerDirPortType = 3;
// Counts all attempts, the first one included, for a request that waits for a reply.
constexpr int32_t kRetries = 3;
// Up to this many handlers can run at the same time, so handlers that share data need their own
// locking.
constexpr size_t kHandlerProcesses = 4;
constexpr size_t kMaxQueuedRequests = 256;
// The receiver looks at the stopping flag between polls, so this also bounds how long S411Shutdown
// waits for an idle receiver.
constexpr int kReceiverPollMs = 100;

// ---------------------------------------------------------------------------
// Small helpers.

uint32_t RecordSize(const S411Msg& m) {
    // A size given by the caller wins over the table's extent. A table whose size cannot be
    // computed counts as 0 bytes.
    if (m.dataSize != 0) return m.dataSize;
    const int32_t n = m.items != nullptr ? KDATRecordSize(m.items) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Gives 0 when the realm is not known; requests and replies then still go out, with 0 in the
// header.
uint16_t LocalRealm() {
    RealmId realm;
    return CoreGetSysLocalRealmID(&realm) == kCoreOk ? realm.number : 0;
}

// Builds a datagram: header and, when the message has data, its KDAT stream.
// Gives the datagram's length, or a negative status.
int32_t BuildDatagram(const S411Header& header, const S411Msg& m, uint8_t* out) {
    S411EncodeHeader(header, out);
    // A message lacking either its table or its data is sent as a bare header, which is a valid
    // result here and not an error.
    if (m.items == nullptr || m.data == nullptr) return static_cast<int32_t>(kS411HeaderBytes);
    KdatBuilder b;
    int32_t rc = KDATConstruct(&b, out + kS411HeaderBytes, kS411MaxData, m.items, kKdatNoSchema);
    if (rc == kKdatOk) rc = KDATConstructData(&b, m.data, RecordSize(m));
    uint32_t length = 0;
    if (rc == kKdatOk) rc = KDATConstructDone(&b, &length);
    // Both ways of running out of room become one status. Other KDAT errors pass through
    // unchanged, and callers treat a negative length as a failure.
    if (rc == kKdatNoRoomHeader || rc == kKdatNoRoomData) return kS411TooBig;
    if (rc != kKdatOk) return rc;
    return static_cast<int32_t>(kS411HeaderBytes + length);
}

// Gives t_sndudata's result, 0 when the datagram was handed over. The cast only satisfies the
// buffer's type, since sending reads the bytes and does not change them.
int SendDatagram(int fd, const TvNetAddr& to, const uint8_t* bytes, size_t length) {
    TUnitData ud;
    ud.addr = to;
    ud.udata.buf = const_cast<uint8_t*>(bytes);
    ud.udata.len = static_cast<uint32_t>(length);
    return t_sndudata(fd, &ud);
}

// Waits up to ms for a datagram; 1 with it received, 0 on time-out, -1 on error.
int ReceiveDatagram(int fd, int ms, uint8_t* buf, size_t* length, TvNetAddr* from) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, ms);
    // An interrupted wait is reported like a time-out, so the calling loops check their stop flag
    // or deadline again instead of treating it as a broken end point.
    if (n <= 0) return n < 0 && errno != EINTR ? -1 : 0;
    TUnitData ud;
    ud.udata.buf = buf;
    ud.udata.maxlen = static_cast<uint32_t>(kS411MaxForwarded);
    // An over-long datagram also counts as nothing received, so it does not send ReceiverLoop into
    // its pause after an error.
    if (t_rcvudata(fd, &ud, nullptr) != 0) return t_errno == TBUFOVFLW ? 0 : -1;
    *length = ud.udata.len;
    *from = ud.addr;
    return 1;
}

// A connectionless end point bound to `addr` (len 0: this host, any port).
int OpenBound(const TvNetAddr& addr, TvNetAddr* bound) {
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
    if (fd < 0) return -1;
    TBind req;
    req.addr = addr;
    TBind ret;
    if (t_bind(fd, &req, &ret) != 0) {
        // The descriptor is not yet known to any caller, so it has to be closed here or it would
        // leak.
        t_close(fd);
        return -1;
    }
    // The address comes from the bind's answer and not from the request, because a request with
    // port 0 learns its real port only now.
    if (bound != nullptr) CpyTvNetAddrs(bound, &ret.addr);
    return fd;
}

// The counter is shared by all threads of the process, and its start mixes the process id with the
// clock so that a restarted program is unlikely to repeat recent ids. TakeReply tells replies
// apart by these ids.
std::atomic<uint32_t>& Sequence() {
    static std::atomic<uint32_t> seq{
        static_cast<uint32_t>(getpid()) << 16 ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return seq;
}

// ---------------------------------------------------------------------------
// The serving side.

struct HandlerEntry {
    // Null stands for a code without a registered handler; Serve tests this after its lookup.
    S411Handler handler = nullptr;
    // With a null table the handler gets no request data, even when the datagram carried some.
    const KdatItem* items = nullptr;
};

// A request waiting for a worker. The bytes are a copy because the receiver reuses its buffer, and
// the sender is already the origin sender when the datagram was forwarded.
struct Job {
    std::vector<uint8_t> datagram;
    TvNetAddr sender;
};

// State shared by the receiver, the workers, the forwarder's calls and the public functions. The
// mutex guards it, but it is not held while a handler runs, a datagram is sent or a thread is
// joined.
struct Server {
    std::mutex m;
    // Signalled for each queued job, and for all workers when stopping is set.
    std::condition_variable queued;
    std::map<uint16_t, HandlerEntry> handlers;
    std::deque<Job> jobs;
    uint16_t portType = 0;  // 0 until S411Init chose one
    int fd = -1;
    TvNetAddr addr;
    bool stopping = false;
    std::thread receiver;
    std::vector<std::thread> workers;
    // The forwarder's tap (attached by TvXTIFwdOpen).
    bool tapped = false;
    std::condition_variable tapQueued;
    std::deque<std::vector<uint8_t>> tap;  // datagrams as received
    // Runs parallel to tap: entry i is the sender of datagram i, so both queues must be pushed and
    // popped together.
    std::deque<TvNetAddr> tapFrom;
    uint32_t tapDropped = 0;
};

// Never destroyed: its processes may still run while the program exits.
Server& TheServer() {
    static Server* s = new Server;
    return *s;
}

// The reset that Core passes on to the services of its node (request 9 to
// their directory end points, S411Reset): a program that serves no handler
// of its own for it ends through its exit procedures when the request comes
// from its own node and its masks name the program's service type. Its entry
// keeps its state, so Core's monitor sees an end it did not ask for and acts
// on the entry's reset mark.
void PassOnReset(const Job& job) {
    uint32_t self = 0;
    // A reset from another node is ignored, as is one that arrives while this node's own address
    // cannot be found.
    if (TvLocalHost(&self) != 0 || TvNetAddrHost(job.sender) != self) return;
    uint32_t masks[2] = {};
    const size_t dataLength = job.datagram.size() - kS411HeaderBytes;
    if (dataLength == 0 ||
        KDATParseStream(job.datagram.data() + kS411HeaderBytes,
                        static_cast<uint32_t>(dataLength), kResetItems, masks, sizeof masks,
                        nullptr) < 0) {
        return;
    }
    SvcInfo info;
    SvcEntry entry;
    if (CoreGetSvcInfoByPid(0, &info, &entry, 3000) != kCoreOk) return;
    const auto type = static_cast<uint16_t>(entry.type);
    // One matching mask is enough. Type 5 is matched by 0x20 in the first mask, type 40 by 0x100
    // in the second.
    if ((SvcTypeToMask1(type) & masks[0]) == 0 && (SvcTypeToMask2(type) & masks[1]) == 0) return;
    ReturnWithCode(0);
}

// Runs on a worker thread and carries one request from header to reply. A handler is called on
// this thread, so it must not call S411Shutdown, which joins the workers and would wait for
// itself.
void Serve(Server& s, Job& job) {
    S411Header h;
    if (S411DecodeHeader(job.datagram.data(), job.datagram.size(), &h) != 0) return;
    HandlerEntry entry;
    {
        // The entry is copied out so that the handler runs without the lock and may itself
        // register handlers or send requests.
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.handlers.find(h.code);
        if (it != s.handlers.end()) entry = it->second;
    }
    if (entry.handler == nullptr) {
        // Outside the server's lock: the program may end here.
        if (h.code == kS411ResetReq) PassOnReset(job);
        return;
    }
    S411Msg request;
    request.code = h.code;
    request.dest.realm = h.srcRealm;
    request.dest.addr = job.sender;
    request.sequence = h.id;
    request.items = entry.items;
    std::unique_ptr<uint64_t[]> record;
    if (entry.items != nullptr) {
        const int32_t size = KDATRecordSize(entry.items);
        if (size < 0) return;
        // Whole 64-bit words give the record 8-byte alignment, and the added word covers the
        // remainder: 134 bytes need 17 words, or 136 bytes. The array starts zeroed, so a request
        // with only a header gives the handler an all-zero record.
        record = std::make_unique<uint64_t[]>(static_cast<size_t>(size) / 8 + 1);
        request.data = record.get();
        request.dataSize = static_cast<uint32_t>(size);
        const size_t dataLength = job.datagram.size() - kS411HeaderBytes;
        if (dataLength > 0 && KDATParseStream(job.datagram.data() + kS411HeaderBytes,
                                              static_cast<uint32_t>(dataLength), entry.items,
                                              request.data, request.dataSize, nullptr) < 0) {
            return;  // damaged data: the request is not served
        }
    }
    S411Msg reply;
    reply.dest = request.dest;
    int32_t status = 0;
    // Any other return value means silence. A sender that waits for a reply then runs through its
    // attempts and gets kS411NoAnswer.
    if (entry.handler(&request, &reply, &status) != kS411SendReply) return;
    S411Header rh;
    // The reply has to repeat the request's id, because the requester discards replies with any
    // other id.
    rh.id = h.id;
    rh.code = reply.code;
    // This status becomes the return value of S411RpcSendRequest at the requester.
    rh.status = status;
    rh.srcRealm = LocalRealm();
    rh.dstRealm = h.srcRealm;
    rh.flags = kS411FlagDirected | kS411FlagReply;
    uint8_t out[kS411MaxDatagram];
    // The reply's data is read only now, after the handler has returned, so it must not point to
    // the handler's local variables. The request's record is still alive and may be used for it.
    const int32_t length = BuildDatagram(rh, reply, out);
    if (length < 0) return;  // a reply that cannot be encoded is not sent
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(s.m);
        // Sending after the lock is released is possible because S411Shutdown joins the workers
        // before it closes this descriptor.
        fd = s.fd;
    }
    if (fd >= 0) SendDatagram(fd, job.sender, out, static_cast<size_t>(length));
}

void WorkerLoop(Server* s) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(s->m);
            s->queued.wait(lock, [s] { return s->stopping || !s->jobs.empty(); });
            // Stopping is tested before the queue, so jobs still waiting are dropped and not
            // served.
            if (s->stopping) return;
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        // The lock is released by now, so a slow handler blocks neither the receiver nor the other
        // workers.
        Serve(*s, job);
    }
}

// Queues a datagram of the shared end point for the forwarder, unless it is
// one this program's forwarder handed to its own end point. The tap sees
// every sender, so a datagram too short to hold a header (an empty one
// included) is dropped here: the forwarder could do nothing with it.
void Tap(Server& s, const uint8_t* buf, size_t length, const TvNetAddr& from) {
    if (length < kS411HeaderBytes) return;
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.tapped || CmpTvNetAddrs(&from, &s.addr) != 0) return;
    // A full tap loses its oldest datagram, so a forwarder that falls behind continues with the
    // most recent ones.
    if (s.tap.size() >= kS411FwdTapDepth) {
        s.tap.pop_front();
        s.tapFrom.pop_front();
        zotrace(13, "S411 forward tap full: %u datagram(s) dropped\n",
                static_cast<unsigned>(++s.tapDropped));
    }
    s.tap.emplace_back(buf, buf + length);
    s.tapFrom.push_back(from);
    s.tapQueued.notify_one();
}

// The one reader of the serving end point. Each datagram is offered to the tap, stripped of its
// origin, checked, and queued for the workers; handlers never run here, so a slow one does not
// stop reception.
void ReceiverLoop(Server* s, int fd) {
    uint8_t buf[kS411MaxForwarded];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            if (s->stopping) return;
        }
        size_t length = 0;
        TvNetAddr from;
        const int got = ReceiveDatagram(fd, kReceiverPollMs, buf, &length, &from);
        if (got < 0) {
            // Without this pause an end point that keeps failing would make the loop spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceiverPollMs));
            continue;
        }
        if (got == 0) continue;
        // The tap comes before S411TakeOrigin because the forwarder needs the datagram as
        // received; TvXTIFwdRcv takes the origin out for itself. It also comes before the checks
        // below, which concern only local serving.
        Tap(*s, buf, length, from);
        uint32_t originHost = 0;
        uint16_t originPort = 0;
        const int32_t forwarded = S411TakeOrigin(buf, &length, &originHost, &originPort);
        S411Header h;
        // Replies are dropped as well: this program's own requests leave from the per-thread end
        // points and are answered there.
        if (forwarded < 0 || S411DecodeHeader(buf, length, &h) != 0 ||
            (h.flags & kS411FlagReply) != 0) {
            continue;
        }
        // The test is on the host that sent this datagram, so it has to precede the replacement of
        // from by the origin sender.
        if (IsRealmHost(&from) == 0) continue;
        // A copy from a forwarder of the realm is served for its origin sender.
        if (forwarded == 1) from = TvNetAddrFromIPv4(originHost, originPort);
        std::lock_guard<std::mutex> lock(s->m);
        if (s->jobs.size() >= kMaxQueuedRequests) continue;  // overloaded: the sender retries
        s->jobs.push_back(Job{std::vector<uint8_t>(buf, buf + length), from});
        s->queued.notify_one();
    }
}

// Opens the end point of the chosen port type and starts serving (caller
// holds s.m). 0 or kS411NoEndPoint.
int32_t StartServing(Server& s) {
    // An end point that is already open is kept, which lets every registration call this function.
    if (s.fd >= 0) return kS411Ok;
    TvNetAddr want;
    if (GetMySvcEndPoint(s.portType, &want) != 0) return kS411NoEndPoint;
    TvNetAddr bound;
    const int fd = OpenBound(want, &bound);
    if (fd < 0) return kS411NoEndPoint;
    // The directory end point serves every node and workstation of the realm.
    TvXTIServiceBuffer(fd);
    s.fd = fd;
    s.addr = bound;
    s.stopping = false;
    // The caller still holds the mutex, so the new threads block at their first lock until the
    // state set here is complete.
    s.receiver = std::thread(ReceiverLoop, &s, fd);
    for (size_t i = 0; i < kHandlerProcesses; ++i)
        s.workers.emplace_back(WorkerLoop, &s);
    return kS411Ok;
}

// ---------------------------------------------------------------------------
// The requesting side: one end point per thread, bound to this node's host.

struct ClientEndPoint {
    int fd = -1;
    // The host address the end point was bound to, kept to notice when this node's address
    // changes.
    uint32_t host = 0;
    // Runs when the owning thread ends, so each requesting thread gives back its own descriptor.
    ~ClientEndPoint() {
        if (fd >= 0) t_close(fd);
    }
};

int ClientFd() {
    // With an end point of its own, a thread does not receive the replies meant for another
    // thread's request.
    thread_local ClientEndPoint ep;
    uint32_t host = 0;
    if (TvLocalHost(&host) != 0) return -1;
    if (ep.fd >= 0 && ep.host == host) return ep.fd;
    if (ep.fd >= 0) t_close(ep.fd);
    // Port 0 lets the transport choose. If this fails the descriptor stays negative, and the next
    // call tries again.
    ep.fd = OpenBound(TvNetAddrFromIPv4(host, 0), nullptr);
    ep.host = host;
    return ep.fd;
}

// Where a request goes: its destination, or that port on every realm host.
int32_t Targets(const S411Msg& request, int32_t mode, std::vector<TvNetAddr>* out) {
    if (request.dest.addr.family != kTvAfInet) return kS411BadArg;
    TvNetAddr to = request.dest.addr;
    // A destination without a port means the shared directory port.
    if (TvNetAddrPort(to) == 0 && GetTvSharedPort(&to) != 0) return kS411BadSetting;
    // A request for the whole realm is addressed to this node's own end point;
    // one addressed to another host goes only there.
    uint32_t self = 0;
    const uint32_t host = TvNetAddrHost(to);
    const bool toThisNode = host == 0 || (TvLocalHost(&self) == 0 && host == self);
    if ((mode & kS411ToRealm) == 0 || !toThisNode) {
        out->push_back(to);
        return kS411Ok;
    }
    // Each realm host gets the same port: with three hosts in the list, one request becomes three
    // datagrams per attempt.
    for (uint32_t host : S411RealmHosts()) {
        out->push_back(TvNetAddrFromIPv4(host, TvNetAddrPort(to)));
    }
    return out->empty() ? kS411BadSetting : kS411Ok;
}

// Takes a reply to request `id` into `reply`: true when it decodes.
bool TakeReply(const uint8_t* buf, size_t length, const TvNetAddr& from, uint32_t id,
               S411Msg* reply) {
    S411Header h;
    // The id test discards late replies to an earlier request of the same thread, which arrive at
    // the same end point.
    if (S411DecodeHeader(buf, length, &h) != 0 || (h.flags & kS411FlagReply) == 0 || h.id != id) {
        return false;
    }
    // A caller that only wants to know whether an answer came passes no reply; the matching header
    // is then enough.
    if (reply == nullptr) return true;
    const size_t dataLength = length - kS411HeaderBytes;
    if (dataLength > 0 && reply->items != nullptr && reply->data != nullptr &&
        KDATParseStream(buf + kS411HeaderBytes, static_cast<uint32_t>(dataLength), reply->items,
                        reply->data, RecordSize(*reply), nullptr) < 0) {
        // The requester goes on waiting after this, so a later good reply can still be taken. The
        // data area may already be partly written.
        return false;
    }
    // The header's fields are set only after the data has parsed, so a caller can take a changed
    // code as the sign of a complete reply.
    reply->code = h.code;
    reply->status = h.status;
    reply->sequence = h.id;
    reply->dest.realm = h.srcRealm;
    reply->dest.addr = from;
    return true;
}

// The find-root requests: to `portType` of every realm host, reply into root.
int32_t FindRootBy(uint16_t code, uint16_t portType, int32_t mode,
                   uint8_t root[kS411RootRecordBytes]) {
    if (root == nullptr) return kS411BadArg;
    uint8_t ask[kS411RootRecordBytes] = {};
    const uint16_t realm = LocalRealm();
    std::memcpy(ask + 154, &realm, sizeof realm);  // host order, as the table reads it
    S411Msg request;
    request.code = code;
    request.dest.realm = realm;
    // This node's own address is what makes Targets spread the request over the realm; only the
    // port type decides which service is asked.
    if (GetMySvcEndPoint(portType, &request.dest.addr) != 0) return kS411BadSetting;
    request.data = ask;
    request.dataSize = sizeof ask;
    request.items = kFindRootFsItems;
    S411Msg reply;
    reply.data = root;
    reply.dataSize = kS411RootRecordBytes;
    reply.items = kFindRootFsItems;
    // Of the caller's mode only the long wait is used; the realm and reply bits are fixed.
    return S411RpcSendRequest(&request, &reply,
                              kS411ToRealm | kS411WantReply | (mode & kS411LongWait));
}

// Sends a request that wants no reply.
int32_t SendOneWay(uint16_t code, const TvNetAddr& to, int32_t mode, void* data, uint32_t size,
                   const KdatItem* items) {
    // With no reply and no reply bit in the mode there is a single attempt, and success means that
    // at least one datagram was sent, not that it arrived.
    S411Msg request;
    request.code = code;
    request.dest.realm = LocalRealm();
    request.dest.addr = to;
    request.data = data;
    request.dataSize = size;
    request.items = items;
    return S411RpcSendRequest(&request, nullptr, mode);
}

// The numbers have gaps, so a row's index is not its service number: index 10 holds number 13.
// GetS411ServiceEntry takes the index, FindS411Service the number.
const S411ServiceEntry kServices[] = {
    {1, 3, "FindRoot"},
    {2, 0, "RootInfo"},
    {3, 1, "FindUser"},
    {4, 0, "UserInfo"},
    {5, 3, "FindNodes"},
    {6, 0, "NodeInfo"},
    {7, 1, "FindDisk"},
    {8, 0, "DiskInfo"},
    {9, 4, "Reset"},
    {10, 4, "Broadcast"},
    {13, 4, "UpdateTOD"},
    {27, 1, "GetSecurity"},
    {28, 0, "SecurityInfo"},
    {29, 1, "Log"},
    {40, 1, "PasswordTest"},
    {41, 0, "PasswordResponse"},
    {44, 3, "FindVD"},
    {45, 0, "VDInfo"},
    {46, 4, "VDInfoBcast"},
    {49, 3, "RegisterSvc"},
    {50, 0, "RegisterRsp"},
    {76, 4, "CompatCheck"},
    {77, 0, "CompatInfo"},
    {80, 1, "FindRootFS"},
    {81, 0, "RootFSInfo"},
    {84, 1, "FindVolume"},
    {85, 0, "VolumeInfo"},
    {90, 1, "SetSecurity"},
    {92, 1, "SVolInfo"},
    {100, 1, "PasswdSaltFS"},
    {105, 4, "NotifySvc"},
    {109, 4, "NotifyClients"},
    {114, 1, "GetNetNumber"},
    {200, 4, "PFSInfo"},
    {201, 1, "AuxInfo"},
    {203, 4, "FindCA"},
    {204, 0, "CAInfo"},
    {205, 1, "LocateServers"},
    {206, 1, "FindFileDrawer"},
    {208, 1, "DesktopLogon"},
    {209, 0, "DesktopLogonRsp"},
    {210, 1, "DesktopLogoff"},
    {211, 4, "ForceLogoff"},
};

}  // namespace

// The same table that PassOnReset parses with, so a program with its own reset handler reads the
// masks in the same layout.
const KdatItem* const reqITResetPtr = kResetItems;

// Gives the rows inside an address and not the one-row kAddrItems that wraps them as a record.
const KdatItem* GetPtrSDTvNetAddrTbl() {
    return kTvNetAddrInside;
}
const KdatItem* S411FindRootFsItems() {
    return kFindRootFsItems;
}

// The first port type chosen holds until S411Shutdown; a later call naming another type gets the
// existing one. With type 0 and nothing open, the call succeeds without opening an end point and
// leaves addr unchanged.
int32_t S411Init(int32_t, int32_t, uint16_t portType, TvNetAddr* addr) {
    Server& s = TheServer();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.portType == 0) s.portType = portType != 0 ? portType : kSharedDirPortType;
    if (portType == 0 && s.fd < 0) return kS411Ok;  // the shared end point opens on demand
    const int32_t rc = StartServing(s);
    if (rc == kS411Ok && addr != nullptr) CpyTvNetAddrs(addr, &s.addr);
    return rc;
}

// Opens the end point if needed and then stores the handler; a second registration for a code
// replaces the first. The table is kept by pointer, so it must stay valid for as long as the
// handler is registered.
int32_t S411RegisterHandler(uint16_t code, int32_t, S411Handler handler,
                            const KdatItem* requestItems) {
    if (handler == nullptr) return kS411RegisterFailed;
    // A table without a computable size is refused here, where the caller can see it, because
    // Serve could only drop each request.
    if (requestItems != nullptr && KDATRecordSize(requestItems) < 0) return kS411RegisterFailed;
    Server& s = TheServer();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.portType == 0) s.portType = kSharedDirPortType;
    if (StartServing(s) != kS411Ok) return kS411RegisterFailed;
    s.handlers[code] = HandlerEntry{handler, requestItems};
    return kS411Ok;
}

// Stops in three steps: set the flag and take the thread objects under the lock, wake and join
// without it, then clear the state under it again. Joining with the lock held would deadlock, as
// the threads need it to see the flag.
int32_t S411Shutdown() {
    Server& s = TheServer();
    std::thread receiver;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stopping = true;
        receiver = std::move(s.receiver);
        workers = std::move(s.workers);
        s.workers.clear();
    }
    s.queued.notify_all();
    // Also wakes a forwarder blocked in TvXTIFwdRcv, which then returns -1.
    s.tapQueued.notify_all();
    if (receiver.joinable()) receiver.join();
    for (auto& w : workers)
        w.join();
    std::lock_guard<std::mutex> lock(s.m);
    // Closed only after the joins, so no thread is still polling or sending on the descriptor.
    if (s.fd >= 0) t_close(s.fd);
    s.fd = -1;
    s.portType = 0;
    // Handlers do not survive a shutdown; a program that serves again has to register them again.
    s.handlers.clear();
    s.jobs.clear();
    s.tapped = false;
    s.tap.clear();
    s.tapFrom.clear();
    // A forwarder that wakes only after this still leaves its wait, because tapped is false by
    // now.
    s.stopping = false;
    return kS411Ok;
}

int32_t S411GetEffectiveRetries() {
    return kRetries;
}
int32_t S411GetEffectiveTimeout() {
    return S411TimeoutMs();
}

// Encodes the request once, sends it to its targets, and for a request that wants a reply waits
// and repeats. The first reply that decodes ends the call.
int32_t S411RpcSendRequest(S411Msg* request, S411Msg* reply, int32_t mode) {
    if (request == nullptr || (mode & ~(kS411ToRealm | kS411WantReply | kS411LongWait)) != 0) {
        return kS411BadArg;
    }
    std::vector<TvNetAddr> targets;
    if (const int32_t rc = Targets(*request, mode, &targets); rc != kS411Ok) return rc;
    // Passing a reply is enough to make the call wait, even without the mode bit.
    const bool wait = reply != nullptr || (mode & kS411WantReply) != 0;
    S411Header h;
    // All attempts and targets share one id, so a late answer to the first attempt still counts
    // during the second. A handler may therefore see the same request more than once.
    h.id = Sequence().fetch_add(1);
    h.code = request->code;
    h.srcRealm = LocalRealm();
    h.dstRealm = request->dest.realm;
    h.flags =
        ((mode & kS411ToRealm) == 0 ? kS411FlagDirected : 0) | (wait ? kS411FlagWantReply : 0);
    uint8_t out[kS411MaxDatagram];
    const int32_t length = BuildDatagram(h, *request, out);
    if (length < 0) return length;
    request->sequence = h.id;
    const int fd = ClientFd();
    if (fd < 0) return kS411BadSetting;

    const int32_t tries = wait ? kRetries : 1;
    // The wait applies to each attempt. With a time-out of T an unanswered request takes about 3T
    // in all, or 9T with the long wait.
    const int32_t waitMs = S411TimeoutMs() * ((mode & kS411LongWait) != 0 ? 3 : 1);
    for (int32_t attempt = 0; attempt < tries; ++attempt) {
        size_t sent = 0;
        for (const TvNetAddr& to : targets) {
            if (SendDatagram(fd, to, out, static_cast<size_t>(length)) == 0) ++sent;
        }
        // One datagram sent is enough for success. When waiting, failed sends are not reported;
        // they end as kS411NoAnswer.
        if (!wait) return sent > 0 ? kS411Ok : kS411SendFailed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            // The remaining time is worked out afresh for each receive, so stray datagrams cannot
            // stretch the attempt beyond its deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            uint8_t buf[kS411MaxDatagram];
            size_t got = 0;
            TvNetAddr from;
            const int rc = ReceiveDatagram(fd, static_cast<int>(left), buf, &got, &from);
            if (rc < 0) break;
            if (rc > 0 && TakeReply(buf, got, from, h.id, reply)) {
                // The header is decoded again for its status, which TakeReply cannot hand back
                // when reply is null. The value returned is thus the handler's and may be nonzero
                // although an answer came.
                S411Header rh;
                S411DecodeHeader(buf, got, &rh);
                return rh.status;
            }
        }
    }
    return kS411NoAnswer;
}

int32_t S411FindRootFS(int32_t mode, uint8_t root[kS411RootRecordBytes]) {
    return FindRootBy(kS411FindRootFsReq, kFileServerDirPortType, mode, root);
}

int32_t S411FindRoot(int32_t mode, uint8_t root[kS411RootRecordBytes]) {
    return S411FindRootFS(mode, root);
}

// Differs from S411FindRootFS in asking the shared directory port, with another request code.
int32_t S411FindRootAM(int32_t mode, uint8_t root[kS411RootRecordBytes]) {
    return FindRootBy(kS411FindRootReq, kSharedDirPortType, mode, root);
}

int32_t S411Broadcast(const char16_t* text) {
    if (text == nullptr) return kS411BadArg;
    char16_t units[kS411BroadcastUnits] = {};
    // Stops one unit short of the array, so a longer text is cut and the last unit stays zero.
    for (size_t i = 0; i + 1 < kS411BroadcastUnits && text[i] != 0; ++i)
        units[i] = text[i];
    TvNetAddr to;
    if (FindSvcEndPoint(kSharedDirPortType, &to) != 0) return kS411BadSetting;
    return SendOneWay(kS411BroadcastReq, to, kS411ToRealm, units, sizeof units, kBroadcastItems);
}

int32_t S411LogEntry(const void* entry) {
    if (entry == nullptr) return kS411BadArg;
    uint32_t length = 0;
    // Copied bytewise because the entry may have any alignment.
    std::memcpy(&length, static_cast<const uint8_t*>(entry) + 4, sizeof length);
    if (length > kS411LogBytes) return kS411BadArg;
    // Only the bytes the entry counts are read: callers may pass a shorter record.
    uint8_t record[kS411LogEntryBytes] = {};
    // An entry that counts 10 bytes has 18 read, the two leading words included; the rest of the
    // record stays zero.
    std::memcpy(record, entry, 8 + length);
    TvNetAddr to;
    if (S411RootDirEndPoint(&to) != kS411Ok) return kS411BadSetting;
    return SendOneWay(kS411LogReq, to, 0, record, sizeof record, kLogItems);
}

int32_t S411RootDirEndPoint(TvNetAddr* out) {
    if (out == nullptr) return kS411BadArg;
    TvNetAddr to;
    // An unset root address, with host 0, is treated like a failed query: this node then stands in
    // for the root's host.
    if (CoreGetSysRootAddr(&to) != kCoreOk || TvNetAddrHost(to) == 0) {
        if (GetTvNetAddrLocal(&to) != 0) return kS411BadSetting;
    }
    uint16_t port = 0;
    if (TvPortOfType(kFileServerDirPortType, &port) != 0) return kS411BadSetting;
    // Whatever port the address carried is replaced, so the request reaches the file server's
    // directory end point.
    TvNetAddrSetPort(&to, port);
    *out = to;
    return kS411Ok;
}

int32_t S411Reset(const TvNetAddr* addr, uint32_t mask1, uint32_t mask2, int32_t) {
    if (addr == nullptr || addr->family != kTvAfInet) return kS411BadArg;
    uint16_t port = 0;
    if (TvPortOfType(kFileServerDirPortType, &port) != 0) return kS411BadSetting;
    // Only the host of the given address counts; its port is ignored.
    TvNetAddr to = TvNetAddrFromIPv4(TvNetAddrHost(*addr), port);
    uint32_t masks[2] = {mask1, mask2};
    return SendOneWay(kS411ResetReq, to, 0, masks, sizeof masks, kResetItems);
}

// Only the low byte of the type counts: 5 gives 0x20, and 32 or above gives 0 and belongs to
// SvcTypeToMask2.
uint32_t SvcTypeToMask1(uint16_t serviceType) {
    const unsigned n = serviceType & 0xFF;
    return n < 32 ? (1u << n) : 0;
}

// Covers 32 to 63: type 40 gives bit 8, 0x100. From 64 on both masks are 0, so no reset mask can
// name such a type.
uint32_t SvcTypeToMask2(uint16_t serviceType) {
    const unsigned n = serviceType & 0xFF;
    return (n >= 32 && n < 64) ? (1u << (n - 32)) : 0;
}

int32_t GetS411ServiceEntry(uint32_t index, S411ServiceEntry* out) {
    if (out == nullptr || index >= std::size(kServices)) return -1;
    *out = kServices[index];
    return 0;
}

// With a null out this only tests whether the number is listed.
int32_t FindS411Service(uint16_t number, S411ServiceEntry* out) {
    for (const S411ServiceEntry& e : kServices) {
        if (e.number != number) continue;
        if (out != nullptr) *out = e;
        return 0;
    }
    return -1;
}

int TvXTIFwdOpen() {
    Server& s = TheServer();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.portType == 0) s.portType = kSharedDirPortType;
    // The tap works on the shared directory port alone; a program already serving another port
    // type cannot also forward.
    if (s.portType != kSharedDirPortType) {
        *t_errnoPtr() = TBADF;
        return -1;
    }
    if (StartServing(s) != kS411Ok) {
        *t_errnoPtr() = TADDRBUSY;
        return -1;
    }
    s.tapped = true;
    // This is the server's own descriptor, which ReceiverLoop keeps reading. Datagrams are
    // therefore taken through TvXTIFwdRcv, and S411Shutdown closes it.
    return s.fd;
}

int TvXTIFwdRcv(int fd, TUnitData* ud, int* flags, TvNetAddr* pktSrc, TvNetAddr* origSender) {
    Server& s = TheServer();
    std::vector<uint8_t> datagram;
    TvNetAddr from;
    {
        std::unique_lock<std::mutex> lock(s.m);
        const auto open = [&] { return s.tapped && s.fd == fd && !s.stopping; };
        // There is no time limit: the call returns on a datagram, or when the tap or end point is
        // shut down.
        s.tapQueued.wait(lock, [&] { return !open() || !s.tap.empty(); });
        if (!open()) {
            *t_errnoPtr() = s.fd == fd && s.tapped ? TOUTSTATE : TBADF;
            return -1;
        }
        datagram = std::move(s.tap.front());
        from = s.tapFrom.front();
        s.tap.pop_front();
        s.tapFrom.pop_front();
    }
    if (flags != nullptr) *flags = 0;
    size_t length = datagram.size();
    uint32_t originHost = 0;
    uint16_t originPort = 0;
    const int32_t forwarded = S411TakeOrigin(datagram.data(), &length, &originHost, &originPort);
    // The datagram has already left the queue, so one too long for the caller's buffer is lost and
    // a second call gets the next one.
    if (length > ud->udata.maxlen) {
        *t_errnoPtr() = TBUFOVFLW;
        return -1;
    }
    std::memcpy(ud->udata.buf, datagram.data(), length);
    ud->udata.len = static_cast<uint32_t>(length);
    // The address is that of the host that sent the packet, perhaps another forwarder; origSender
    // gets the sender recorded in the datagram when there is one.
    ud->addr = from;
    if (pktSrc != nullptr) *pktSrc = from;
    if (origSender != nullptr) {
        *origSender = forwarded == 1 ? TvNetAddrFromIPv4(originHost, originPort) : from;
    }
    return 0;
}

int FwdDatagram(int fd, const void* datagram, uint32_t length, const TvNetAddr* origSender,
                const TvNetAddr* dest) {
    if (datagram == nullptr || origSender == nullptr || dest == nullptr) {
        *t_errnoPtr() = TBADDATA;
        return -1;
    }
    uint8_t out[kS411MaxForwarded];
    // The original sender travels inside the datagram, because the receiving host sees only the
    // forwarder's address; ReceiverLoop there restores it. A length of 0 means that the origin
    // could not be added.
    const size_t n = S411PutOrigin(static_cast<const uint8_t*>(datagram), length,
                                   TvNetAddrHost(*origSender), TvNetAddrPort(*origSender), out);
    if (n == 0) {
        *t_errnoPtr() = TBADDATA;
        return -1;
    }
    return SendDatagram(fd, *dest, out, n);
}

// The mailbox is created on the first call and shared by later ones; the lock keeps two first
// calls from creating it twice.
int32_t GetS411FwdSvcHandle(ProcMboxId* box) {
    static std::mutex m;
    static ProcMboxId created = 0;
    std::lock_guard<std::mutex> lock(m);
    if (created == 0) {
        if (const int32_t rc = CreateProcMbox(kS411FwdSvcMboxName, &created); rc != 0) {
            // Cleared so that a failed creation is not remembered and the next call tries again.
            created = 0;
            return rc;
        }
    }
    *box = created;
    return 0;
}
