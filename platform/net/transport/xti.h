// The X/Open transport interface on sockets.
//
// The connectionless transport (TvXTIGetCnlsTransportName, "/dev/udp") is UDP,
// the connection-mode transport (TvXTIGetConnTransportName, "/dev/tcp") TCP.
// An end point is a socket descriptor. Calls give -1 on failure with the
// reason in t_errno (per thread); on success what X/Open gives. Addresses are
// TvNetAddr records (IPv4).
//
// Departures from a streams provider, kept on purpose:
// - A datagram longer than the receiver's data buffer is an error (TBUFOVFLW)
//   and is dropped, never cut: T_MORE is never set by t_rcvudata.
// - The end of a connection, orderly or by reset, is reported as T_DISCONNECT;
//   a t_rcv or t_snd on such a connection fails with TLOOK.
// - Expedited data (T_EXPEDITED) is not carried: TNOTSUPPORT. A peer that
//   must be heard while the other side streams sends a frame of its own,
//   which the streaming side sees with TvXTIPeek before each send.
// - Every connection (t_connect, t_accept) is kept alive by the transport: a
//   peer host that vanished ends the connection within about two minutes,
//   also while this side waits in t_rcv or has data in flight.
// - T_MORE on t_snd holds the bytes back until the next send without it, so
//   a message's header and its payload leave in one segment even on a
//   connection that sends at once (no-delay).
// - TRESOURCE (30): a transient shortage (no buffers, interrupted call); the
//   caller may wait and try again.
//
// Every call is thread safe; one end point is used by one receiver at a time.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"

// t_errno values (X/Open numbering).
inline constexpr int TBADADDR = 1;
inline constexpr int TBADOPT = 2;
inline constexpr int TACCES = 3;
inline constexpr int TBADF = 4;
inline constexpr int TNOADDR = 5;
inline constexpr int TOUTSTATE = 6;
inline constexpr int TBADSEQ = 7;
inline constexpr int TSYSERR = 8;
inline constexpr int TLOOK = 9;
inline constexpr int TBADDATA = 10;
inline constexpr int TBUFOVFLW = 11;
inline constexpr int TFLOW = 12;
inline constexpr int TNODATA = 13;
inline constexpr int TNOTSUPPORT = 18;
inline constexpr int TBADNAME = 21;
inline constexpr int TADDRBUSY = 23;
inline constexpr int TRESOURCE = 30;

// t_look events.
inline constexpr int T_LISTEN = 0x0001;
inline constexpr int T_CONNECT = 0x0002;
inline constexpr int T_DATA = 0x0004;
inline constexpr int T_EXDATA = 0x0008;
inline constexpr int T_DISCONNECT = 0x0010;

// t_snd / t_rcv flags.
inline constexpr int T_MORE = 0x0001;
inline constexpr int T_EXPEDITED = 0x0002;

// The calling thread's transport error.
inline thread_local int t_errno = 0;
int* t_errnoPtr();

// A buffer descriptor: room, used length and the caller's bytes.
struct TNetbuf {
    uint32_t maxlen = 0;
    uint32_t len = 0;
    void* buf = nullptr;
};

struct TBind {
    TvNetAddr addr;     // requested address; used length 0: any port on this host
    uint32_t qlen = 0;  // connect indications a listener queues
};

struct TCall {
    TvNetAddr addr;
    TNetbuf opt;    // ignored
    TNetbuf udata;  // ignored
    int32_t sequence = 0;
};

struct TUnitData {
    TvNetAddr addr;
    TNetbuf opt;  // ignored; its used length is set to 0 on receipt
    TNetbuf udata;
};

// Readies the connection transport for the program: 0 when connection-mode
// end points can be made, -1 with t_errno otherwise. May be called more than
// once.
int32_t tv_t_init();

const char* TvXTIGetConnTransportName();
const char* TvXTIGetCnlsTransportName();
uint16_t TvXTIGetProtFamily();  // kTvAfInet

// Opens an end point of the named transport. oflag: O_RDWR, optionally
// O_NONBLOCK (then receives give TNODATA and listens TNODATA when nothing is
// waiting). `info` may be null (it is not filled). TBADNAME for another name.
int t_open(const char* name, int oflag, void* info);
// Binds to req->addr (null req or used length 0: this node's host, any port)
// and, for a connection-mode end point with qlen > 0, listens. ret (may be
// null) gets the bound address and queue length. TADDRBUSY when taken.
int t_bind(int fd, const TBind* req, TBind* ret);
// Drops the binding: the end point is open and unbound again.
int t_unbind(int fd);
// Waits for a connect indication on a listening end point; `call` gets the
// caller's address and the sequence number for t_accept.
int t_listen(int fd, TCall* call);
// Accepts indication call->sequence of listener fd onto end point resfd
// (opened by t_open, possibly bound). resfd == fd is refused (TBADF): the
// listener keeps listening. TBADSEQ for an unknown sequence.
int t_accept(int fd, int resfd, const TCall* call);
// Connects to sndcall->addr (at most 10 s). A refusal or time-out gives TLOOK
// with T_DISCONNECT pending. rcvcall (may be null) gets the peer address.
int t_connect(int fd, const TCall* sndcall, TCall* rcvcall);
// Sends all nbytes (blocking end point), or what fits (O_NONBLOCK; TFLOW when
// nothing fits). Gives the bytes sent. T_MORE: more of the same message
// follows (the bytes wait for it); T_EXPEDITED is not accepted.
int t_snd(int fd, const void* buf, unsigned nbytes, int flags);
// Receives up to nbytes; *flags (may be null) gets 0. 0 bytes never: a
// closed connection gives TLOOK (T_DISCONNECT).
int t_rcv(int fd, void* buf, unsigned nbytes, int* flags);
// Sends one datagram of ud->udata.len bytes to ud->addr. 0 or -1.
int t_sndudata(int fd, const TUnitData* ud);
// Sends `count` datagrams, each as t_sndudata would, in as few system calls
// as the host allows (at most kTvXtiSendBatch at a time). Gives how many went
// out before the first that failed (t_errno then tells why); a datagram the
// network refused for an earlier send is sent again, as t_sndudata does.
inline constexpr int kTvXtiSendBatch = 64;
int TvXTISndUDataMany(int fd, const TUnitData* uds, int count);
// Receives one datagram into ud->udata (room ud->udata.maxlen) and the
// sender into ud->addr. A longer datagram: TBUFOVFLW, datagram dropped.
int t_rcvudata(int fd, TUnitData* ud, int* flags);
// Makes a connectionless end point a service end point: a receive buffer of
// `bytes` (as much of it as the system allows) for a burst of its clients'
// datagrams, and a count of the datagrams the host drops at it when the
// buffer is full, which each receive that finds it grown puts in the trace
// (level 1). The buffer's size in the host's terms (bytes and overhead), or
// -1 with t_errno (TBADF; TNOTSUPPORT for a connection-mode end point).
inline constexpr int kTvXtiServiceReceiveBytes = 4 << 20;
int TvXTIServiceBuffer(int fd, int bytes = kTvXtiServiceReceiveBytes);
// Datagrams the host dropped at a service end point, as of the last receive.
uint32_t TvXTIDropped(int fd);
// The pending event: T_DISCONNECT, T_LISTEN, T_DATA, or 0; -1 with TBADF.
int t_look(int fd);
// Copies up to nbytes of the data pending on a connection without taking
// them and without waiting: the bytes copied (0 when nothing is pending), or
// -1 with TLOOK when the connection has ended (TBADF, TBADDATA as t_rcv).
int TvXTIPeek(int fd, void* buf, unsigned nbytes);
// Waits at most `ms` milliseconds (negative: for ever) until data or the end
// of the connection is pending on fd: T_DATA, T_DISCONNECT, or 0 when the
// time ran out; -1 with TBADF.
int TvXTIWaitEvent(int fd, int32_t ms);
// Ends the connection of fd from this side: data already sent still go out,
// then the peer sees the end; a receive waiting on fd here wakes, and every
// later t_rcv and t_snd fail with TLOOK (T_DISCONNECT). The end point stays
// open (its descriptor is not reused) until t_close. `call` is ignored.
int t_snddis(int fd, const TCall* call);
int t_close(int fd);

// Framed messages on a connection: a u32 big-endian length, then the bytes.
inline constexpr uint32_t kTvXtiMaxMsg = 16u << 20;
// Sends one whole message (length <= kTvXtiMaxMsg). 0, or -1 with t_errno.
int32_t TvXTISendMsg(int fd, const void* msg, uint32_t length);
// The same within timeoutMs on a non-blocking end point (t_open with
// O_NONBLOCK): -1 with TFLOW when the peer did not take the whole message in
// that time (part of it may have gone: the connection is then not usable).
int32_t TvXTISendMsgTimed(int fd, const void* msg, uint32_t length, int32_t timeoutMs);
// Receives one whole message into a block from Alloc (the caller frees it with
// TvFree; a 0-byte message gives a 1-byte block). 0, or -1 with t_errno
// (TLOOK when the connection ended; TBADDATA for a length above `maxLength`
// or kTvXtiMaxMsg, refused before anything is allocated for it, after which
// the connection is not usable).
int32_t TvXTIRcvMsg(int fd, void** msg, uint32_t* length, uint32_t maxLength = kTvXtiMaxMsg);
