/*
 * Carries X/Open transport calls over TCP and UDP sockets, keeping beside each open descriptor a
 * record of its type, mode and connection state. Calls that may wait copy the record under a
 * shared lock and use the socket outside it; changes take the exclusive lock and look the record
 * up again. A server calls t_open, t_bind with a queue length, t_listen, then t_accept onto a
 * second end point; a client calls t_open and t_connect. Once a connection is marked ended, t_snd
 * and t_rcv fail with TLOOK. Framed messages are built on those two.
 */
#include "platform/net/transport/xti.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr char kConnName[] = "/dev/tcp";
constexpr char kCnlsName[] = "/dev/udp";
constexpr int kConnectTimeoutMs = 10000;
// The 65535 bytes of the largest IPv4 packet less 20 for the IP header and 8 for the UDP header.
constexpr uint32_t kMaxDatagram = 65507;
// Keep-alive of every connection: the first probe after 30 s of silence, then
// one every 10 s; nine unanswered probes, or data unacknowledged for 90 s,
// end the connection (so a vanished peer is noticed within two minutes).
constexpr int kKeepIdleS = 30;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepProbes = 9;
constexpr unsigned kUnackedMs = 90000;

// What the library knows of an open end point beyond its socket.
struct EndPoint {
    int type = SOCK_DGRAM;
    // Kept here because a socket that dup3 puts under the descriptor does not take over
    // O_NONBLOCK: t_unbind and t_accept set it again from this.
    bool nonblocking = false;
    bool listening = false;
    bool connected = false;     // t_connect or t_accept made a connection
    // Also set by t_snddis and by a failed t_connect; it stays set until t_unbind or t_accept puts
    // another socket under the descriptor.
    bool disconnected = false;  // the peer closed or reset the connection
    // Starts at 1, so the 0 of an untouched TCall matches no indication.
    int32_t nextSequence = 1;
    // These sockets belong to the listener until t_accept takes one out; t_unbind and t_close
    // close the rest.
    std::map<int32_t, int> indications;  // accepted sockets waiting for t_accept
    bool countDrops = false;  // a service end point: datagrams dropped are counted
    uint32_t dropped = 0;     // the host's count as last received
};

// Never destroyed: end points may be closed by threads that outlive main.
// Sends and receives only read the table, so a service's receiver and its
// senders do not wait for each other.
std::shared_mutex& TableLock() {
    static auto* m = new std::shared_mutex;
    return *m;
}
std::unordered_map<int, EndPoint>& Table() {
    static auto* t = new std::unordered_map<int, EndPoint>;
    return *t;
}

// Gives -1 so that a caller can set the reason and return in one expression. Success does not
// clear t_errno, so it means something only after a failure.
int Fail(int error) {
    t_errno = error;
    return -1;
}

// The end point's record, or null (caller holds TableLock).
EndPoint* Find(int fd) {
    // The pointer holds only while the lock does: t_close in another thread may erase the record.
    auto it = Table().find(fd);
    return it == Table().end() ? nullptr : &it->second;
}

// Copies what the caller needs out of the table under its lock.
bool Lookup(int fd, EndPoint* out) {
    std::shared_lock<std::shared_mutex> lock(TableLock());
    EndPoint* ep = Find(fd);
    if (ep == nullptr) return false;
    // The waiting indications and the next sequence number are not copied; code that needs them
    // must hold the lock and use Find.
    out->countDrops = ep->countDrops;
    out->dropped = ep->dropped;
    out->type = ep->type;
    out->nonblocking = ep->nonblocking;
    out->listening = ep->listening;
    out->connected = ep->connected;
    out->disconnected = ep->disconnected;
    return true;
}

// Looks the record up again, since the end point may have been closed after the caller's Lookup;
// then nothing is marked.
void MarkConnected(int fd) {
    std::lock_guard<std::shared_mutex> lock(TableLock());
    if (EndPoint* ep = Find(fd)) ep->connected = true;
}

void MarkDisconnected(int fd) {
    std::lock_guard<std::shared_mutex> lock(TableLock());
    if (EndPoint* ep = Find(fd)) ep->disconnected = true;
}

bool ToSockaddr(const TvNetAddr& a, sockaddr_in* sa) {
    if (a.family != kTvAfInet) return false;
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    // Port and host go from host to network order: port 29408 (0x72E0) is stored as the bytes 72
    // E0.
    sa->sin_port = htons(TvNetAddrPort(a));
    sa->sin_addr.s_addr = htonl(TvNetAddrHost(a));
    return true;
}

void FromSockaddr(const sockaddr_in& sa, TvNetAddr* a) {
    *a = TvNetAddrFromIPv4(ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
}

int ErrnoToT(int e) {
    switch (e) {
        case EADDRINUSE:
            return TADDRBUSY;
        case EADDRNOTAVAIL:
            return TNOADDR;
        case EACCES:
        case EPERM:
            return TACCES;
        // Fits a receive or a listen with nothing waiting; t_snd deals with its own EAGAIN before
        // it comes here and gives TFLOW.
        case EAGAIN:
            return TNODATA;
        case ENOBUFS:
        case ENOMEM:
        case EINTR:
            return TRESOURCE;
        case EBADF:
        case ENOTSOCK:
            return TBADF;
        default:
            return TSYSERR;
    }
}

bool IsConnectionGone(int e) {
    return e == ECONNRESET || e == EPIPE || e == ENOTCONN;
}

// SOCK_CLOEXEC is set as the socket is made, so a program started by another thread at that moment
// cannot inherit it.
int NewSocket(int type) {
    return socket(AF_INET, type | SOCK_CLOEXEC, 0);
}

// Options of every connection: no delay (the messages are small and
// answered) and keep-alive.
void SetConnectionOptions(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedMs, sizeof kUnackedMs);
}

// Waits until fd is readable (or writable) for at most ms (-1: for ever).
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, ms);
        // True can also mean an error or a hang-up, which poll reports unasked; the caller's next
        // socket call brings it out. False is a time-out or a failed poll.
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

}  // namespace

// The address is that of the calling thread's own variable, so it must not be handed to another
// thread.
int* t_errnoPtr() {
    return &t_errno;
}

int32_t tv_t_init() {
    // A trial socket, closed at once, shows whether TCP end points can be made; nothing is kept,
    // so repeating the call does no harm.
    const int fd = NewSocket(SOCK_STREAM);
    if (fd < 0) return Fail(ErrnoToT(errno));
    close(fd);
    return 0;
}

const char* TvXTIGetConnTransportName() {
    return kConnName;
}
const char* TvXTIGetCnlsTransportName() {
    return kCnlsName;
}
uint16_t TvXTIGetProtFamily() {
    return kTvAfInet;
}

int t_open(const char* name, int oflag, void* /*info*/) {
    if (name == nullptr) return Fail(TBADNAME);
    int type = 0;
    if (std::strcmp(name, kConnName) == 0) {
        type = SOCK_STREAM;
    } else if (std::strcmp(name, kCnlsName) == 0) {
        type = SOCK_DGRAM;
    } else {
        return Fail(TBADNAME);
    }
    const int fd = NewSocket(type);
    if (fd < 0) return Fail(ErrnoToT(errno));
    // O_NONBLOCK is the one bit of oflag that counts here: a socket is open for reading and
    // writing anyway.
    if ((oflag & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::shared_mutex> lock(TableLock());
    EndPoint ep;
    ep.type = type;
    ep.nonblocking = (oflag & O_NONBLOCK) != 0;
    // Assigning replaces the record whole, so no flag or count of an earlier user of this number
    // carries over.
    Table()[fd] = ep;
    return fd;
}

int t_bind(int fd, const TBind* req, TBind* ret) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    sockaddr_in sa{};
    if (req != nullptr && req->addr.len != 0) {
        if (!ToSockaddr(req->addr, &sa)) return Fail(TBADADDR);
    } else {
        // The port in sa stays 0 here, which lets bind choose a free one.
        uint32_t host = 0;
        if (TvLocalHost(&host) != 0) return Fail(TNOADDR);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(host);
    }
    const uint32_t qlen = req != nullptr ? req->qlen : 0;
    if (ep.type == SOCK_STREAM && qlen > 0) {
        // A listener of a restarted program must not wait for old connections.
        const int on = 1;
        // Must come before bind, which is where the kernel looks at it.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return Fail(ErrnoToT(errno));
    }
    if (ep.type == SOCK_STREAM && qlen > 0) {
        if (listen(fd, static_cast<int>(qlen)) != 0) return Fail(ErrnoToT(errno));
        // Marked only once listen has succeeded; until then t_listen refuses the end point with
        // TOUTSTATE.
        std::lock_guard<std::shared_mutex> lock(TableLock());
        if (EndPoint* e = Find(fd)) e->listening = true;
    }
    if (ret != nullptr) {
        sockaddr_in bound{};
        socklen_t n = sizeof bound;
        // Asked of the kernel, because for a requested port 0 only the kernel knows which port was
        // chosen.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
        FromSockaddr(bound, &ret->addr);
        ret->qlen = qlen;
    }
    return 0;
}

int t_unbind(int fd) {
    std::lock_guard<std::shared_mutex> lock(TableLock());
    EndPoint* ep = Find(fd);
    if (ep == nullptr) return Fail(TBADF);
    // A socket cannot give up its address: put a fresh one under the same fd.
    const int fresh = NewSocket(ep->type);
    if (fresh < 0) return Fail(ErrnoToT(errno));
    // dup3 swaps the sockets in one step, so the number is never free for another thread's open to
    // take. If it fails, the old socket and its record stay as they were.
    const int rc = dup3(fresh, fd, O_CLOEXEC);
    close(fresh);
    if (rc < 0) return Fail(ErrnoToT(errno));
    if (ep->nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Callers not yet accepted lose their connections. The sequence counter is not reset, so an
    // old number cannot match a later caller: it gives TBADSEQ.
    for (auto& [seq, sock] : ep->indications)
        close(sock);
    ep->indications.clear();
    ep->listening = false;
    ep->connected = false;
    ep->disconnected = false;
    return 0;
}

int t_listen(int fd, TCall* call) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (!ep.listening) return Fail(TOUTSTATE);
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    int sock = -1;
    for (;;) {
        // Waits without the table lock, so other end points go on working. TCP has finished its
        // handshake by now: the caller is connected before t_accept runs.
        sock = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_CLOEXEC);
        if (sock >= 0 || errno != EINTR) break;
    }
    if (sock < 0) return Fail(ErrnoToT(errno));
    std::lock_guard<std::shared_mutex> lock(TableLock());
    EndPoint* e = Find(fd);
    // The listener may have been closed while accept4 waited; no record would then own the new
    // socket, so it is closed here.
    if (e == nullptr) {
        close(sock);
        return Fail(TBADF);
    }
    const int32_t seq = e->nextSequence++;
    e->indications[seq] = sock;
    if (call != nullptr) {
        FromSockaddr(peer, &call->addr);
        call->sequence = seq;
    }
    return 0;
}

int t_accept(int fd, int resfd, const TCall* call) {
    if (call == nullptr) return Fail(TBADSEQ);
    if (fd == resfd) return Fail(TBADF);
    std::lock_guard<std::shared_mutex> lock(TableLock());
    EndPoint* listener = Find(fd);
    EndPoint* target = Find(resfd);
    // Checked before the indication is looked up, so a wrong resfd leaves the caller waiting and
    // t_accept can be tried again with another.
    if (listener == nullptr || target == nullptr || target->type != SOCK_STREAM) {
        return Fail(TBADF);
    }
    auto it = listener->indications.find(call->sequence);
    if (it == listener->indications.end()) return Fail(TBADSEQ);
    const int sock = it->second;
    // Taken out before dup3 because the socket is closed below in either case: after a failed dup3
    // the caller is gone and the sequence is used up.
    listener->indications.erase(it);
    // The accepted connection takes the place of resfd's socket.
    const int rc = dup3(sock, resfd, O_CLOEXEC);
    close(sock);
    if (rc < 0) return Fail(ErrnoToT(errno));
    if (target->nonblocking) fcntl(resfd, F_SETFL, fcntl(resfd, F_GETFL) | O_NONBLOCK);
    SetConnectionOptions(resfd);
    target->listening = false;
    target->connected = true;
    target->disconnected = false;
    return 0;
}

int t_connect(int fd, const TCall* sndcall, TCall* rcvcall) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    sockaddr_in sa{};
    if (sndcall == nullptr || !ToSockaddr(sndcall->addr, &sa)) return Fail(TBADADDR);
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking for the length of this call, whatever the end point's mode, so that connect
    // returns at once and the wait can be limited.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        err = errno;
        // An interrupted connect goes on in the kernel, so it is waited for like one in progress,
        // not called again.
        if (err == EINPROGRESS || err == EINTR) {
            // Stands if the wait runs out; otherwise SO_ERROR overwrites it with the outcome, 0
            // for a connection made.
            err = ETIMEDOUT;
            if (WaitFor(fd, POLLOUT, kConnectTimeoutMs)) {
                socklen_t n = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n);
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    if (err == ECONNREFUSED || err == ETIMEDOUT || err == ENETUNREACH || err == EHOSTUNREACH) {
        // Makes t_look report T_DISCONNECT. A later successful connect does not clear the mark, so
        // call t_unbind before trying again on this end point.
        MarkDisconnected(fd);
        return Fail(TLOOK);
    }
    if (err != 0) return Fail(ErrnoToT(err));
    if (ep.type == SOCK_STREAM) SetConnectionOptions(fd);
    MarkConnected(fd);
    if (rcvcall != nullptr) CpyTvNetAddrs(&rcvcall->addr, &sndcall->addr);
    return 0;
}

int t_snd(int fd, const void* buf, unsigned nbytes, int flags) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if ((flags & T_EXPEDITED) != 0) return Fail(TNOTSUPPORT);
    if (ep.disconnected) return Fail(TLOOK);
    if (buf == nullptr && nbytes != 0) return Fail(TBADDATA);
    const auto* p = static_cast<const uint8_t*>(buf);
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process; this way it is EPIPE.
    const int sendFlags = MSG_NOSIGNAL | ((flags & T_MORE) != 0 ? MSG_MORE : 0);
    unsigned sent = 0;
    // send may take only a part: if it takes 600 of 1000 bytes, the next round offers the 400 from
    // p + 600.
    while (sent < nbytes) {
        const ssize_t n = send(fd, p + sent, nbytes - sent, sendFlags);
        if (n > 0) {
            sent += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // What has gone so far is returned as a short count; only when nothing went does the
            // check after the loop turn it into TFLOW.
            if (ep.nonblocking) break;
            WaitFor(fd, POLLOUT, -1);
            continue;
        }
        // Fails even if earlier rounds sent something: that count is lost, but the connection is
        // over.
        if (n < 0 && IsConnectionGone(errno)) {
            MarkDisconnected(fd);
            return Fail(TLOOK);
        }
        return Fail(ErrnoToT(errno));
    }
    // A call with nbytes 0 skips the loop and gives 0, not TFLOW.
    if (sent == 0 && nbytes != 0) return Fail(TFLOW);
    return static_cast<int>(sent);
}

int t_rcv(int fd, void* buf, unsigned nbytes, int* flags) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (flags != nullptr) *flags = 0;
    if (ep.disconnected) return Fail(TLOOK);
    // Zero bytes must be refused: recv would give 0 for them, which is read below as the end of
    // the connection.
    if (buf == nullptr || nbytes == 0) return Fail(TBADDATA);
    for (;;) {
        const ssize_t n = recv(fd, buf, nbytes, 0);
        if (n > 0) return static_cast<int>(n);
        // The 0 is tested first, since an orderly end sets no errno.
        if (n == 0 || IsConnectionGone(errno)) {
            MarkDisconnected(fd);
            return Fail(TLOOK);
        }
        if (errno != EINTR) return Fail(ErrnoToT(errno));
    }
}

int t_sndudata(int fd, const TUnitData* ud) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (ud == nullptr) return Fail(TBADDATA);
    // A null buffer with length 0 is allowed and sends an empty datagram.
    if (ud->udata.len > kMaxDatagram || (ud->udata.buf == nullptr && ud->udata.len != 0)) {
        return Fail(TBADDATA);
    }
    sockaddr_in sa{};
    if (!ToSockaddr(ud->addr, &sa)) return Fail(TBADADDR);
    // Tries 0, 1 and 2 may be repeated, so sendto runs at most four times before its error is
    // reported.
    for (int tries = 0;; ++tries) {
        const ssize_t n = sendto(fd, ud->udata.buf, ud->udata.len, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return 0;
        // A refusal left by an earlier datagram belongs to that one, not to this.
        if ((errno == EINTR || errno == ECONNREFUSED) && tries < 3) continue;
        return Fail(ErrnoToT(errno));
    }
}

int TvXTISndUDataMany(int fd, const TUnitData* uds, int count) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (uds == nullptr && count != 0) return Fail(TBADDATA);
    int done = 0;
    // Counted over the whole call, not for each datagram or batch: three repeats in all.
    int refusals = 0;
    while (done < count) {
        // When the kernel takes full batches, 150 datagrams go as 64, 64 and 22.
        const int batch = std::min(count - done, kTvXtiSendBatch);
        sockaddr_in sa[kTvXtiSendBatch];
        iovec iov[kTvXtiSendBatch];
        mmsghdr msgs[kTvXtiSendBatch];
        int ready = 0;
        // Stops at the first datagram that cannot be sent, so those before it still go. If uds[5]
        // is bad, 0 to 4 leave in this round, and the next starts at 5 with ready 0.
        for (; ready < batch; ++ready) {
            const TUnitData& ud = uds[done + ready];
            if (ud.udata.len > kMaxDatagram || (ud.udata.buf == nullptr && ud.udata.len != 0)) break;
            if (!ToSockaddr(ud.addr, &sa[ready])) break;
            iov[ready] = iovec{ud.udata.buf, ud.udata.len};
            msgs[ready] = mmsghdr{};
            // The headers point into sa and iov, so these arrays must live until sendmmsg returns.
            msgs[ready].msg_hdr.msg_name = &sa[ready];
            msgs[ready].msg_hdr.msg_namelen = sizeof sa[ready];
            msgs[ready].msg_hdr.msg_iov = &iov[ready];
            msgs[ready].msg_hdr.msg_iovlen = 1;
        }
        if (ready == 0) {
            // The next one is refused as t_sndudata refuses it.
            if (t_sndudata(fd, &uds[done]) != 0) return done;
            ++done;
            continue;
        }
        // sendmmsg fails only if its first datagram does. A short count means a later one stopped
        // it; that one comes first in the next round and shows its own error.
        const int n = sendmmsg(fd, msgs, static_cast<unsigned>(ready), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        // A refusal left by an earlier datagram belongs to that one, not to this.
        if ((errno == EINTR || errno == ECONNREFUSED) && refusals++ < 3) continue;
        // Called only to set t_errno; the result is the count, not -1.
        Fail(ErrnoToT(errno));
        return done;
    }
    return done;
}

namespace {

// The host's count of datagrams dropped at a service end point comes with
// each datagram received: a count that grew goes into the trace.
void NoteDrops(int fd, uint32_t known, msghdr& mh) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        uint32_t count = 0;
        std::memcpy(&count, CMSG_DATA(c), sizeof count);
        // The host's count is a running total, so an equal value means nothing was dropped since
        // the last receive.
        if (count == known) return;
        {
            // The lock ends with this block, so the trace is written without holding up other end
            // points.
            std::lock_guard<std::shared_mutex> lock(TableLock());
            if (EndPoint* e = Find(fd)) e->dropped = count;
        }
        // The unsigned difference is right even when the count wraps: from 4294967290 to 4 it
        // gives 10.
        zotrace(1, "XTI end point %d: %u datagrams dropped at the socket (%u in all)\n", fd,
                count - known, count);
        return;
    }
}

}  // namespace

int TvXTIServiceBuffer(int fd, int bytes) {
    {
        std::lock_guard<std::shared_mutex> lock(TableLock());
        EndPoint* ep = Find(fd);
        if (ep == nullptr) return Fail(TBADF);
        if (ep->type != SOCK_DGRAM) return Fail(TNOTSUPPORT);
        ep->countDrops = true;
    }
    // Beyond the system's limit for others only a privileged program may go.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // The size is read back because the system may have capped it. Linux doubles the value set to
    // cover its overhead, so an uncapped 4194304 reads as 8388608.
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) return Fail(ErrnoToT(errno));
    return got;
}

// An end point that is not open gives 0 as well, with t_errno untouched.
uint32_t TvXTIDropped(int fd) {
    EndPoint ep;
    return Lookup(fd, &ep) ? ep.dropped : 0;
}

int t_rcvudata(int fd, TUnitData* ud, int* flags) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (flags != nullptr) *flags = 0;
    if (ud == nullptr || (ud->udata.buf == nullptr && ud->udata.maxlen != 0)) {
        return Fail(TBADDATA);
    }
    for (;;) {
        // Set up afresh in each round, because recvmsg overwrites the lengths in the header.
        sockaddr_in from{};
        iovec iov{ud->udata.buf, ud->udata.maxlen};
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        if (ep.countDrops) {
            mh.msg_control = control;
            mh.msg_controllen = sizeof control;
        }
        // MSG_TRUNC makes the call give the datagram's real length.
        const ssize_t got = recvmsg(fd, &mh, MSG_TRUNC);
        if (got < 0) {
            // ECONNREFUSED here is the echo of an earlier send to a closed port, not a failure to
            // receive.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            return Fail(ErrnoToT(errno));
        }
        // Done before the length check, so that drops are noted even when this datagram is too
        // long.
        if (ep.countDrops) NoteDrops(fd, ep.dropped, mh);
        FromSockaddr(from, &ud->addr);
        ud->opt.len = 0;
        // With room for 512, a datagram of 600 gives got 600: 512 bytes are already in the buffer,
        // but the length is set to 0 and the rest is gone. The sender's address is still filled
        // in.
        if (static_cast<size_t>(got) > ud->udata.maxlen) {
            ud->udata.len = 0;
            return Fail(TBUFOVFLW);
        }
        ud->udata.len = static_cast<uint32_t>(got);
        return 0;
    }
}

int t_look(int fd) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (ep.disconnected) return T_DISCONNECT;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (ep.listening) return (p.revents & POLLIN) != 0 ? T_LISTEN : 0;
    if (ep.type == SOCK_DGRAM) return (p.revents & POLLIN) != 0 ? T_DATA : 0;
    // Linux reports a hang-up on a stream socket that was never connected; this keeps it from
    // being taken for a disconnect.
    if (!ep.connected) return 0;
    uint8_t probe = 0;
    // Readable can mean data or the end, and one peeked byte tells which. It stays in place for
    // t_rcv, and data still unread are reported before the end.
    const ssize_t n = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return T_DATA;
    if (n == 0 || (n < 0 && IsConnectionGone(errno)) || (p.revents & (POLLHUP | POLLERR)) != 0) {
        MarkDisconnected(fd);
        return T_DISCONNECT;
    }
    return 0;
}

int TvXTIPeek(int fd, void* buf, unsigned nbytes) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (ep.disconnected) return Fail(TLOOK);
    if (buf == nullptr || nbytes == 0) return Fail(TBADDATA);
    for (;;) {
        const ssize_t n = recv(fd, buf, nbytes, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        // Here 0 means nothing pending, unlike recv's 0, which is the end and becomes TLOOK below.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n == 0 || IsConnectionGone(errno)) {
            MarkDisconnected(fd);
            return Fail(TLOOK);
        }
        return Fail(ErrnoToT(errno));
    }
}

int TvXTIWaitEvent(int fd, int32_t ms) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (ep.disconnected) return T_DISCONNECT;
    // A failed poll also gives 0, as if the time had run out.
    if (!WaitFor(fd, POLLIN, ms < 0 ? -1 : ms)) return 0;
    const int event = t_look(fd);
    // Readable but nothing to look at (a datagram socket, a listener): data.
    return event == 0 ? T_DATA : event;
}

int t_snddis(int fd, const TCall* /*call*/) {
    EndPoint ep;
    if (!Lookup(fd, &ep)) return Fail(TBADF);
    if (ep.type != SOCK_STREAM || !ep.connected) return Fail(TOUTSTATE);
    // Marked before the shutdown wakes a waiting receive, so calls that start after it already
    // find the end in the record.
    MarkDisconnected(fd);
    shutdown(fd, SHUT_RDWR);
    return 0;
}

int t_close(int fd) {
    {
        std::lock_guard<std::shared_mutex> lock(TableLock());
        auto it = Table().find(fd);
        if (it == Table().end()) return Fail(TBADF);
        for (auto& [seq, sock] : it->second.indications)
            close(sock);
        Table().erase(it);
    }
    // The record goes before the number is free. In the other order, t_open in another thread
    // could be given the same number and have its new record erased here.
    close(fd);
    return 0;
}

namespace {

// Sends every byte, waiting at most until `deadline` when `timed`; -1 with
// t_errno (TFLOW when the time ran out). `more`: the bytes are held back
// until the next send, so that a frame's length and body leave as one segment.
int32_t SendAll(int fd, const uint8_t* p, uint32_t n, bool more, bool timed = false,
                std::chrono::steady_clock::time_point deadline = {}) {
    while (n > 0) {
        const int sent = t_snd(fd, p, n, more ? T_MORE : 0);
        if (sent < 0) {
            // TFLOW only says that a non-blocking end point is full; any other reason ends the
            // message.
            if (t_errno != TFLOW) return -1;
            int ms = -1;
            if (timed) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // The time left is worked out again for each wait, so the waits together keep to
                // the deadline. It is looked at only when nothing fits: a timeout of 0 still sends
                // what the socket takes at once.
                if (left.count() <= 0) return Fail(TFLOW);
                ms = static_cast<int>(left.count());
            }
            // The result is not needed: the next t_snd, or the deadline, decides.
            WaitFor(fd, POLLOUT, ms);
            continue;
        }
        p += sent;
        n -= static_cast<uint32_t>(sent);
    }
    return 0;
}

// Receives exactly n bytes, waiting on a non-blocking end point; -1 with t_errno.
int32_t RecvAll(int fd, uint8_t* p, uint32_t n) {
    // For n 0 it returns without calling t_rcv, which would refuse an empty request; a 0-byte
    // message relies on this.
    while (n > 0) {
        const int got = t_rcv(fd, p, n, nullptr);
        if (got < 0) {
            if (t_errno != TNODATA) return -1;
            WaitFor(fd, POLLIN, -1);
            continue;
        }
        p += got;
        n -= static_cast<uint32_t>(got);
    }
    return 0;
}

}  // namespace

int32_t TvXTISendMsg(int fd, const void* msg, uint32_t length) {
    if (length > kTvXtiMaxMsg || (msg == nullptr && length != 0)) return Fail(TBADDATA);
    uint8_t header[4];
    PutBe32(header, 0, length);
    // The length 300 goes out as 00 00 01 2C. An empty message has no second send, so its header
    // must not be held back. Header and body are separate sends with no lock around them: threads
    // sharing a connection must take turns.
    if (SendAll(fd, header, sizeof header, length != 0) != 0) return -1;
    return SendAll(fd, static_cast<const uint8_t*>(msg), length, false);
}

int32_t TvXTISendMsgTimed(int fd, const void* msg, uint32_t length, int32_t timeoutMs) {
    if (length > kTvXtiMaxMsg || (msg == nullptr && length != 0)) return Fail(TBADDATA);
    // One deadline covers header and body together, on a clock that changes to the system time do
    // not move.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    uint8_t header[4];
    PutBe32(header, 0, length);
    if (SendAll(fd, header, sizeof header, length != 0, true, deadline) != 0) return -1;
    return SendAll(fd, static_cast<const uint8_t*>(msg), length, false, true, deadline);
}

int32_t TvXTIRcvMsg(int fd, void** msg, uint32_t* length, uint32_t maxLength) {
    if (msg == nullptr || length == nullptr) return Fail(TBADDATA);
    *msg = nullptr;
    *length = 0;
    uint8_t header[4];
    if (RecvAll(fd, header, sizeof header) != 0) return -1;
    const uint32_t n = GetBe32(header, 0);
    // The refused body stays unread in the stream, so a further call would take its first four
    // bytes for a length.
    if (n > kTvXtiMaxMsg || n > maxLength) return Fail(TBADDATA);
    // At least one byte is asked for, so that success gives a block to free even for an empty
    // message.
    auto* block = static_cast<uint8_t*>(Alloc(n == 0 ? 1 : n));
    if (block == nullptr) return Fail(TRESOURCE);
    if (RecvAll(fd, block, n) != 0) {
        // Kept so that whatever TvFree does to t_errno cannot hide why the receive failed.
        const int err = t_errno;
        TvFree(block);
        return Fail(err);
    }
    *msg = block;
    *length = n;
    return 0;
}
