// Peer connections over XTI: listener, receivers, handshakes, the sends of
// "CatMainProcess", and the notices to local clients.
#include "conduit/catxti.h"

#include <fcntl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "conduit/catapi.h"
#include "conduit/catkdat.h"
#include "conduit/catlog.h"
#include "conduit/catmain.h"
#include "conduit/catpw.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

// Used on both sides: CaXtiInit listens at this node's end point of this type, and ConsoleAgentOf
// takes the port of the same type when a host names none.
constexpr uint16_t kCaPortType = 10;
constexpr uint32_t kListenQueue = 5;
// Consecutive t_listen failures before the listener gives up. It waits 1000 ms after each but the
// last, so a lasting fault ends it after about ten seconds of waiting.
constexpr int32_t kListenerFailures = 11;
constexpr uint32_t kListenerRetryMs = 1000;
constexpr int32_t kXtiPriority = 34;
constexpr uint32_t kXtiStack = 0x10000;

std::atomic<SemId> gHsDSem{0};

const char* TypeName(uint32_t type) {
    return type == kCaAccessAnswer ? "CA_GETACCESS_ACK" : "CA_RELEASEACCESS_ACK";
}

void Notice(ProcMboxId box, uint32_t control, int32_t code, int32_t connID, const char* what) {
    CAMsg notice;
    CaMakeMsgHeader(&notice, 0, 0, kCaSendMsg, connID, control);
    notice.code = code;
    const int32_t rc = CaIPCPutMsg(box, notice, 0);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "%s: CaIPCPutMsg of the notice failed, rc=%ld", what,
                 static_cast<long>(rc));
        // A mailbox that no longer exists points to a client that is gone, so a look at the
        // clients is asked for.
        if (rc == kKernNotFound) CatWantClientLook();
    }
}

CaChannelRecord RecordOf(const CAXtiFd* channel) {
    CaChannelRecord r;
    r.fd = channel->fd;
    r.semId = channel->xtiSem;
    static_assert(sizeof r.name == sizeof channel->name);
    for (size_t i = 0; i < sizeof r.name; ++i)
        r.name[i] = channel->name[i];
    return r;
}

// Queues an answer for the peer, naming the channel it goes out on.
int32_t QueueAnswer(const CAXtiFd* channel, int32_t reqID, uint32_t type, uint32_t control,
                    int32_t code, int32_t connID) {
    // The record travels as the message's data from here to CaNetSendAck, which finds the channel
    // by its fd and semaphore id and strips it before sending. A descriptor number alone could by
    // then belong to another channel.
    std::array<uint8_t, kCaChannelBytes> record;
    EncodeCaChannelRecord(RecordOf(channel), record);
    return CaXtiPutAck(CatQueueRid(), reqID, type, control, code, connID, 0, record.data(),
                       kCaChannelBytes, 0);
}

bool StartReceiver(CAXtiFd* channel) {
    char name[32];
    std::snprintf(name, sizeof name, "CaXtiReceiver-%x", static_cast<unsigned>(channel->fd));
    // Taken before Spawn, since the new receiver may run and drop it before Spawn returns;
    // CaXtiReceiver adopts it. When Spawn answers 0 nobody adopts it, so it is given back here.
    CatRetain(channel);  // the receiver's own
    if (Spawn(CaXtiReceiver, reinterpret_cast<intptr_t>(channel), name, kXtiPriority, kXtiStack) ==
        0) {
        CatRelease(channel);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// What a receiver does with each peer message.

// A peer asks for access (CA_GETACCESS): the new connID, or an error.
int32_t CaNetInitProc(CAXtiFd* channel, const CAMsg& msg) {
    CatRoutine routine("CaNetInitProc", kCatLogXti);
    SvcInfo svc;
    int32_t rc = msg.dataLen != 0 ? CatKdatToSvcInfo(msg.data, msg.dataLen, &svc) : kCaFailed;
    // A positive result would be taken for a new connection id, so a positive error is turned into
    // kCaFailed.
    if (rc != kCaOk) return rc < 0 ? rc : kCaFailed;
    // Finding the entry also takes one of its accesses, which the failure path below gives back;
    // otherwise an entry with mAccess 1 would stay busy for good.
    CatRef<CAConnCtrl> entry = CatFindFreeCtrlBySvcInfo(svc, kCatRegistered);
    if (!entry) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetInitProc: CatFindFreeCtrlBySvcInfo failed, can't locate service control "
                 "entry or find a free entry for svcName = %s",
                 CatSvcName(svc).c_str());
        return kCaNoService;
    }
    // CatNewConnID answers an error code instead of an id when the tables are not made, hence the
    // test for a positive value. The peer's own connection id arrives in code and is kept as
    // dstConnID, by which its release will be matched.
    const int32_t connID = CatNewConnID();
    CatRef<CAConnObj> conn = connID > 0 ? CatAddConn(connID, channel, msg.code, 0, nullptr,
                                                     entry.get(), kCatConnAccepted)
                                        : CatRef<CAConnObj>();
    if (!conn) {
        CatGiveBackAccess(entry.get());
        return kCaFailed;
    }
    conn->flags.fetch_or(kCatConnOpen);
    return connID;
}

// A peer releases (CA_RELEASEACCESS): the connection, or null with *rc.
CatRef<CAConnObj> CaNetCloseProc(CAXtiFd* channel, const CAMsg& msg, int32_t* noMoreConn,
                                 int32_t* rc) {
    CatRoutine routine("CaNetCloseProc", kCatLogXti);
    SvcInfo svc;
    *rc = msg.dataLen != 0 ? CatKdatToSvcInfo(msg.data, msg.dataLen, &svc) : kCaFailed;
    if (*rc != kCaOk) return {};
    // A release carries the peer's id in code, not ours. Peers count their ids independently, so
    // two of them may both send 7; the search is therefore tied to this channel and to the service
    // named.
    CatRef<CAConnObj> conn = CatFindConnByDstConnIDSvcInfo(msg.code, svc, kCatRegistered, channel);
    if (!conn) {
        *rc = kCaConnUnknown;
        return {};
    }
    // Marked before the client is told, so that CaNetRecvProc refuses whatever still arrives for
    // it. The mark does not unlink the connection, so the check for the last one on the channel
    // still counts it.
    conn->flags.fetch_or(kCatConnClosing);
    *noMoreConn = CatFindLastConnBySrcFdConnID(channel, conn->connID) ? 1 : 0;
    Notice(conn->ctrl->clntRid, kCaCtrlReleaseNotice, kCaReleaseNoticeCode, conn->connID,
           "CaNetCloseProc");
    return conn;
}

// A message for a local client (types 7, 8, 13): 0 or an error.
int32_t CaNetRecvProc(CAXtiFd* channel, CAMsg msg) {
    CatRoutine routine("CaNetRecvProc", kCatLogXti);
    // Closing connections are included only so that they get a log line of their own; both cases
    // answer kCaConnUnknown. An id that belongs to another channel is not found.
    CatRef<CAConnObj> conn = CatFindConnOnChannel(msg.connID, channel, true);
    if (!conn) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: CatFindConnByConnID failed, connID=%ld",
                 static_cast<long>(msg.connID));
        return kCaConnUnknown;
    }
    if ((conn->flags.load() & kCatConnClosing) != 0) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetRecvProc: message received while connection is closing, connID=%ld",
                 static_cast<long>(msg.connID));
        return kCaConnUnknown;
    }
    CAConnCtrl* own = conn->ctrl;
    CatRef<CAConnCtrl> target = CatRef<CAConnCtrl>::Share(own);
    // Attention traffic goes to the service's attention task when one is registered, and fd then
    // tells it which task the connection belongs to. With none registered the message goes to the
    // connection's own entry.
    if (msg.priority == kCaAttentionPriority) {
        if (CatRef<CAConnCtrl> attn = CatFindAttnTaskCtrl(own->svcInfo, own->clntType)) {
            target = attn;
            msg.fd = own->svcInfo.taskId;
        }
    }
    CatRef<CAClntEntry> client = CatFindClntByClntID(static_cast<int32_t>(target->ctrlID));
    if (!client) return kCaFailed;
    // aux is Conduit's word to its client: the level a password check
    // passed on this connection, never what the peer put there.
    msg.aux = conn->checkedLevel.load();
    // Console password requests and answers are Conduit's own business and
    // never reach the service.
    if (CatIsPasswordMsg(msg))
        return CatPasswordProc(channel, *conn.get(), *target.get(), *client.get(), msg);
    // Asynchronous messages reach the client under the request id given when the access was
    // opened; 0 means none was given, and the peer's id stays.
    if (msg.msgType == kCaSendAsyncMsg && conn->asyncReqID != 0) msg.reqID = conn->asyncReqID;
    const int32_t rc = CaIPCPutMsg(target->clntRid, msg, static_cast<int32_t>(msg.priority));
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: CaIPCPutMsg failed, rc=%ld",
                 static_cast<long>(rc));
        if (rc == kKernNotFound) CatWantClientLook();
        return kCaFailed;
    }
    return kCaOk;
}

// The peer's answer to this side's access or release request. True when
// the channel lost its last connection (the receiver then ends).
bool AnswerProc(CAXtiFd* channel, const CAMsg& msg) {
    CatRoutine routine("CaXtiReceiver answer", kCatLogXti);
    CatRef<CAConnObj> conn = CatFindConnOnChannel(msg.connID, channel, true);
    // No connection gives flags 0, which fails both tests below, so an answer for an unknown id
    // returns early and conn is set from there on.
    const uint32_t flags = conn ? conn->flags.load() : 0;
    // An outgoing connection is 0x28 while its access waits, 0x09 once granted and 0x29 while its
    // release waits. Closing is set in both waits and the open bit tells them apart, so a late or
    // repeated answer matches nothing.
    const bool outgoing = (flags & kCatConnOpened) != 0 && (flags & kCatConnClosing) != 0;
    const bool waiting = outgoing && (flags & kCatConnOpen) == 0;
    const bool releasing = outgoing && (flags & kCatConnOpen) != 0;
    if ((msg.msgType == kCaAccessAnswer && !waiting) ||
        (msg.msgType == kCaReleaseAnswer && !releasing)) {
        CaDebug_(kCatLogInfo, kCatLogXti, "CaXtiReceiver: %s for no waiting connection, connID=%ld",
                 TypeName(msg.msgType), static_cast<long>(msg.connID));
        return false;
    }
    CAConnCtrl* ctrl = conn->ctrl;
    int32_t answer = msg.code;
    int32_t last = 0;
    // A positive code is the peer's id for the connection. It is stored before the open bit is
    // set, so whoever sees the connection open finds a valid dstConnID. The client is answered
    // with this side's id instead.
    if (msg.msgType == kCaAccessAnswer && msg.code > 0) {
        conn->dstConnID.store(msg.code);
        conn->flags.fetch_and(~kCatConnClosing);
        conn->flags.fetch_or(kCatConnOpen);
        answer = conn->connID;
    } else {
        // A refusal, or any answer to a release, ends the connection. ctrl stays valid after the
        // delete because conn still holds it; the entry itself goes when this was its last
        // connection.
        CatDeleteConn(conn.get(), &last);
        CatDeleteCtrlIfUnused(ctrl);
    }
    if (ctrl->ackRid != 0) {
        CAMsg header = msg;
        header.aux = 0;  // no password check marks a connection this side opened
        const int32_t rc = CatSendSyncAPIAck(ctrl->ackRid, header, answer);
        if (rc != 0) {
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiReceiver: CatSendSyncAPIAck failed, rc=%ld",
                     static_cast<long>(rc));
            if (rc == kKernNotFound) CatWantClientLook();
        }
    }
    return last != 0;
}

// The receiver of one channel; true when it goes on reading.
bool ReceiveOne(CAXtiFd* channel) {
    void* frame = nullptr;
    uint32_t length = 0;
    if (TvXTIRcvMsg(channel->fd, &frame, &length, CatMaxPeerFrame()) != 0) {
        int32_t notLook = 0, event = 0;
        CaXtiLookError(channel->fd, &notLook, &event);
        // A disconnect, or an error with no pending event, ends the receiver; any other event is
        // logged and reading goes on. The clean-up also runs for a channel already ended, where it
        // picks up connections still linked.
        if (notLook != 0 || event == T_DISCONNECT) {
            if (channel->ended.load()) {
                CaDebug_(kCatLogInfo, kCatLogXti, "CaXtiReceiver: channel %s ended", channel->name);
            } else {
                CaDebug_(kCatLogInfo, kCatLogXti,
                         "CaXtiReceiver: *** Partner hung up on us, clean up and die");
            }
            CaNetSuspendProc(channel);
            return false;
        }
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaXtiReceiver: TvXTIRcvMsg, invalid return code, rc = %d", event);
        return true;
    }
    CatPeerMsg peer;
    const int32_t decoded = CatKdatToCAMsg(frame, length, &peer);
    TvFree(frame);
    if (decoded != kCaOk) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiReceiver: CatKdatToCAMsg failed, rc=%ld",
                 static_cast<long>(decoded));
        return true;
    }
    const CAMsg& msg = peer.msg;
    switch (msg.msgType) {
        case kCaGetAccess: {
            CaDebug_(kCatLogInfo, kCatLogXti, "CaXtiReceiver-%s: CA_GETACCESS", channel->name);
            // Positive is the new connection's id, anything else an error code; either travels as
            // the answer's code, with the peer's own id as connID. For a request with code 6 that
            // got connection 9, the answer has code 9 and connID 6, and AnswerProc on the other
            // side finds 6 and stores 9.
            const int32_t result = CaNetInitProc(channel, msg);
            // A refusal that leaves the channel without connections ends it:
            // the receiver stops now, and "CatMainProcess" ends the channel
            // once the refusal has gone out.
            const bool deny = result <= 0 && !CatFindConnBySrcFd(channel);
            // Set before the refusal is queued, because the main process may send it before this
            // thread runs again and must then know that the channel is to end.
            if (deny) channel->receiverDone.store(true);
            const int32_t put = QueueAnswer(channel, msg.reqID, kCaAccessAnswer,
                                            result > 0 ? 0 : kCaCtrlRefusalBit, result, msg.code);
            // No answer will go out, so what it would have settled is undone here: the peer never
            // learns of the connection, and a refused channel has no send left to end it.
            if (put != 0) {
                int32_t last = 0;
                if (result > 0) CatDeleteConnByConnID(result, &last);
                if (deny) CatEndChannel(channel);
            }
            if (deny) {
                CaDebug_(kCatLogInfo, kCatLogXti,
                         "CaXtiReceiver: CA_GETACCESS deny, Kill this thread");
                return false;
            }
            return true;
        }
        case kCaReleaseAccess: {
            int32_t noMoreConn = 0, rc = 0;
            CatRef<CAConnObj> conn = CaNetCloseProc(channel, msg, &noMoreConn, &rc);
            // A release that matches nothing is answered too, so that the
            // releaser's wait ends.
            const int32_t put = QueueAnswer(channel, msg.reqID, kCaReleaseAnswer, msg.control,
                                            conn ? conn->connID : rc, msg.code);
            // A queued answer leaves the connection linked and marked closing; without one no send
            // follows, so it is deleted at once.
            if (put != 0 && conn) CatDeleteConn(conn.get(), nullptr);
            if (conn && noMoreConn != 0) {
                CaDebug_(kCatLogInfo, kCatLogXti,
                         "CaXtiReceiver: CA_RELEASEACCESS no more conn Kill this thread");
                return false;
            }
            return true;
        }
        case kCaSendMsg:
        case kCaSendAsyncMsg:
        case kCaPasswordAnswer:
            CaNetRecvProc(channel, msg);
            return true;
        case kCaAccessAnswer:
        case kCaReleaseAnswer:
            if (AnswerProc(channel, msg)) {
                CaDebug_(kCatLogInfo, kCatLogXti, "CaXtiReceiver: %s last conn Kill this thread",
                         TypeName(msg.msgType));
                return false;
            }
            return true;
        default:
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiReceiver: invalid msgType %lu",
                     static_cast<unsigned long>(msg.msgType));
            return true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// End points.

int32_t CaXtiInit() {
    CatRoutine routine("CaXtiInit", kCatLogXti);
    const SemId hs = CreateSem("hsDSem", 1);
    if (hs <= 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiInit: CreateSem failed on hsData");
        return kCaFailed;
    }
    gHsDSem.store(hs);
    const int fd = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    if (fd < 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiInit: t_open failed, t_errno=%d", t_errno);
        return kCaXtiFailed;
    }
    TBind req, bound;
    if (GetMySvcEndPoint(kCaPortType, &req.addr) != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiInit: no end point %u", kCaPortType);
        t_close(fd);
        return kCaXtiFailed;
    }
    req.qlen = kListenQueue;
    if (t_bind(fd, &req, &bound) != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiInit: t_bind failed, t_errno=%d", t_errno);
        t_close(fd);
        return kCaXtiFailed;
    }
    CoreSetCALocalAddr(bound.addr);
    if (Spawn(CaXtiListener, fd, "CaXtiListener", kXtiPriority, kXtiStack) == 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiInit: Spawn CaXtiListener failed");
        t_close(fd);
        return kCaXtiFailed;
    }
    // The caller keeps the descriptor for CatXtiExit to close; the listener only uses it.
    return fd;
}

void CatXtiExit(int32_t listenFd) {
    CatRoutine routine("CatXtiExit", kCatLogXti);
    if (const SemId hs = gHsDSem.exchange(0); hs > 0) DeleteSem(hs);
    if (listenFd > 0) {
        t_unbind(listenFd);
        t_close(listenFd);
    }
    CatWaitConnTable();
}

int32_t CaXtiOpen() {
    CatRoutine routine("CaXtiOpen", kCatLogXti);
    const int fd = t_open(TvXTIGetConnTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    if (fd < 0) return kCaXtiFailed;
    if (t_bind(fd, nullptr, nullptr) != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiOpen: t_bind failed, t_errno=%d", t_errno);
        t_close(fd);
        return kCaXtiFailed;
    }
    return fd;
}

void CaXtiLookError(int32_t fd, int32_t* notLook, int32_t* event) {
    // Read first, since t_look may change it; for the same reason callers must come here right
    // after the failing call.
    const int err = t_errno;
    // TLOOK means that an event waits on the end point, and t_look names it. If t_look itself
    // fails, the outcome is the same as for other errors: notLook 1 and the error number in event.
    if (err == TLOOK) {
        const int look = t_look(fd);
        if (look >= 0) {
            *notLook = 0;
            *event = look;
            return;
        }
    }
    *notLook = 1;
    *event = err;
}

// ---------------------------------------------------------------------------
// Listener and receivers.

void CaXtiListener(intptr_t listenFd) {
    CatRoutine routine("CaXtiListener", kCatLogXti);
    const int fd = static_cast<int>(listenFd);
    int32_t failures = 0;
    for (;;) {
        TCall call;
        if (t_listen(fd, &call) != 0) {
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiListener: t_listen failed, t_errno=%d",
                     t_errno);
            if (++failures >= kListenerFailures) return;
            Dawdle(kListenerRetryMs);
            continue;
        }
        failures = 0;
        const int peer = t_open(TvXTIGetConnTransportName(), O_RDWR | O_NONBLOCK, nullptr);
        // After t_accept the call lives on this second end point and fd goes on listening. A
        // failure here drops one call and does not count towards the listener's limit.
        if (peer < 0 || t_bind(peer, nullptr, nullptr) != 0) {
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiListener: t_open/t_bind failed, t_errno=%d",
                     t_errno);
            if (peer >= 0) t_close(peer);
            continue;
        }
        if (t_accept(fd, peer, &call) != 0) {
            if (t_errno == TLOOK) {
                CaDebug_(kCatLogError, kCatLogXti, "CaXtiListener: t_accept,TLOOK - not expected!");
            } else {
                CaDebug_(kCatLogError, kCatLogXti, "CaXtiListener: t_accept failed, t_errno=%d",
                         t_errno);
            }
            t_close(peer);
            continue;
        }
        if (IsRealmHost(&call.addr) == 0) {
            char text[kTvNetAddrStrBytes];
            CaDebug_(kCatLogError, kCatLogXti,
                     "CaXtiListener: call from %s closed, not a host of the realm",
                     TvNetAddrToStr(&call.addr, text, sizeof text));
            t_close(peer);
            continue;
        }
        // Until the record exists the descriptor is closed by hand; from here on it goes with the
        // record's last reference.
        CAXtiFd* channel = CatAllocCAXtiFd(peer);
        if (channel == nullptr) {
            t_close(peer);
            continue;
        }
        // Listed before the receiver starts: answers find their channel through the list, so one
        // to a quick first request would otherwise be dropped.
        CatAddChannel(channel);
        if (!StartReceiver(channel)) {
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiListener: Spawn CaXtiReceiver failed");
            // This takes away the list's reference; the release below is then the last one and
            // closes the descriptor.
            CatEndChannel(channel);
        }
        CatRelease(channel);  // the list and the receiver hold it now
    }
}

void CaXtiReceiver(intptr_t arg) {
    CatRoutine routine("CaXtiReceiver", kCatLogXti);
    char name[sizeof CAXtiFd::name];
    {
        // The scope ends before the heap is measured, so that this thread's reference, perhaps the
        // last, no longer counts. The name is copied out because the record may be gone by then.
        CatRef<CAXtiFd> channel = CatRef<CAXtiFd>::Adopt(reinterpret_cast<CAXtiFd*>(arg));
        std::memcpy(name, channel->name, sizeof name);
        while (ReceiveOne(channel.get())) {
        }
    }
    // What the peer's messages left behind shows in the heap once its
    // receiver is done.
    CaDebug_(kCatLogInfo, kCatLogXti, "CaXtiReceiver-%s: done, heap in use %zu bytes", name,
             HeapInUseBytes());
}

// ---------------------------------------------------------------------------
// Sends (on "CatMainProcess").

int32_t CaNetSendMsg(CAXtiFd* channel, const CAMsg& msg) {
    std::vector<uint8_t> stream;
    if (CatCAMsgToKdat(msg, static_cast<uint32_t>(kCaHeaderBytes + msg.dataLen), &stream) !=
        kCaOk) {
        return kCaFailed;
    }
    bool timedOut = false;
    {
        // Keeps two frames from mixing on the stream. A sender that waited here while the channel
        // ended finds ended set and sends nothing.
        std::lock_guard<std::mutex> hold(channel->sendLock);
        if (channel->ended.load()) return kCaXtiFailed;
        if (TvXTISendMsgTimed(channel->fd, stream.data(), static_cast<uint32_t>(stream.size()),
                              kCatSendTimeoutMs) == 0) {
            return kCaOk;
        }
        // Noted under the lock and acted on after it, so that the hang-up, which notifies clients
        // and ends the channel, does not run with sendLock held. Errors other than a time-out only
        // fail this send.
        timedOut = t_errno == TFLOW;
    }
    if (timedOut) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetSendMsg: the peer of channel %s took nothing for %d ms, hung up",
                 channel->name, kCatSendTimeoutMs);
        CaNetSuspendProc(channel);
    }
    return kCaXtiFailed;
}

int32_t CaXtiHandShake(CAXtiFd* channel, int32_t reqID, uint32_t msgType, const SvcInfo& svc,
                       int32_t connID) {
    CatRoutine routine("CaXtiHandShake", kCatLogXti);
    std::vector<uint8_t> stream;
    if (int32_t rc = CatSvcInfoToKdat(svc, &stream); rc != kCaOk) {
        return rc == kCaNoMemory ? rc : kCaFailed;
    }
    CAMsg msg;
    CaMakeMsgHeader(&msg, 0, 0, msgType, 0, kCaCtrlHandshake);
    // The peer keeps this id as its dstConnID; the same value in the later release lets it find
    // the connection again.
    msg.code = connID;
    if (reqID != 0) msg.reqID = reqID;
    msg.dataSize = msg.dataLen = static_cast<uint32_t>(stream.size());
    msg.data = stream.data();
    const int32_t rc = CaNetSendMsg(channel, msg);
    if (rc != kCaOk) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiHandShake: TvXTISendMsg failed, event=%ld",
                 static_cast<long>(t_errno));
    }
    return rc;
}

int32_t CaXtiOpenConn(CAXtiFd* channel, int32_t reqID, int32_t connID, const TvNetAddr& host,
                      const SvcInfo& svc, bool newChannel) {
    CatRoutine routine("CaXtiOpenConn", kCatLogXti);
    if (newChannel) {
        TCall call;
        CpyTvNetAddrs(&call.addr, &host);
        call.addr.family = TvXTIGetProtFamily();
        // The receiver is started only on a connected end point, and before the request goes out,
        // so that the answer has a reader. A channel already in use has had its receiver started.
        // On failure the caller deletes the connection, which ends the new channel.
        if (t_connect(channel->fd, &call, nullptr) != 0) {
            CaDebug_(kCatLogError, kCatLogXti, "CaXtiOpenConn: t_connect timeout");
            return kCaConnectFailed;
        }
        if (!StartReceiver(channel)) return kCaXtiFailed;
    }
    return CaXtiHandShake(channel, reqID, kCaGetAccess, svc, connID);
}

// ---------------------------------------------------------------------------
// Client requests.

namespace {

// The host's end point 10: its own port when it carries one, else this
// node's port base + 10 (the nodes of a realm share the base).
TvNetAddr ConsoleAgentOf(const TvNetAddr& host) {
    TvNetAddr to = TvNetAddrFromIPv4(TvNetAddrHost(host), TvNetAddrPort(host));
    uint16_t port = 0;
    if (TvNetAddrPort(to) == 0 && TvPortOfType(kCaPortType, &port) == 0)
        TvNetAddrSetPort(&to, port);
    return to;
}

// The client's outgoing entry, made when it has none; *made tells.
CatRef<CAConnCtrl> OutgoingEntry(CAClntEntry* client, const SvcInfo& svc, bool* made) {
    *made = false;
    // One entry serves all accesses of a client; its svcInfo is that of the first, which is why
    // each connection keeps its own for the release.
    if (CatRef<CAConnCtrl> ctrl =
            CatFindCtrlByCtrlID(static_cast<uint32_t>(client->clntID), kCatOutgoing)) {
        return ctrl;
    }
    CAConnCtrl* ctrl = CatAllocCAConnCtrl();
    if (ctrl == nullptr) return {};
    ctrl->ctrlID = static_cast<uint32_t>(client->clntID);
    CatCopySvcInfo(&ctrl->svcInfo, svc);
    ctrl->currAccess = 1;
    ctrl->pid = static_cast<uint32_t>(client->pid);
    ctrl->clntType = kCatOutgoing;
    LocateProcMbox(CaClientMboxName(client->clntID).c_str(), &ctrl->clntRid);
    LocateProcMbox(CaAckMboxName(client->clntID).c_str(), &ctrl->ackRid);
    // CatAddCtrl gives the allocation's reference to the list, and another thread may delete the
    // entry as soon as it is listed, so the caller's reference is taken first.
    CatRef<CAConnCtrl> held = CatRef<CAConnCtrl>::Share(ctrl);
    CatAddCtrl(ctrl);
    *made = true;
    return held;
}

}  // namespace

int32_t CaNetOpenConn(CAClntEntry* client, int32_t reqID, const CaGetAccessData& access) {
    CatRoutine routine("CaNetOpenConn", kCatLogXti);
    const TvNetAddr host = ConsoleAgentOf(access.host);
    // An outgoing entry may lose its last connection to a receiver at any
    // time, and a deleted entry takes no connection: then a new one is made.
    for (int tries = 0; tries < 2; ++tries) {
        bool made = false;
        CatRef<CAConnCtrl> ctrl = OutgoingEntry(client, access.svc, &made);
        if (!ctrl) {
            CaDebug_(kCatLogError, kCatLogXti, "CaNetOpenConn: memory alloc failed");
            return kCaNoMemory;
        }
        CatRef<CAXtiFd> channel;
        bool newChannel = false;
        // Accesses to one host share a channel, but only an open connection qualifies: a second
        // access made while the first still waits opens a channel of its own. The shared reference
        // keeps the channel record even if the existing connection ends in between.
        if (CatRef<CAConnObj> existing = CatFindConnByHostInfo(host)) {
            channel = CatRef<CAXtiFd>::Share(existing->channel);
            CaDebug_(kCatLogInfo, kCatLogXti, "CaNetOpenConn: use the existing channel = %ld",
                     static_cast<long>(channel->fd));
        } else {
            const int32_t fd = CaXtiOpen();
            if (fd < 0) {
                if (made) CatDeleteCtrl(ctrl.get());
                return kCaXtiFailed;
            }
            CAXtiFd* fresh = CatAllocCAXtiFd(fd);
            if (fresh == nullptr) {
                t_close(fd);
                if (made) CatDeleteCtrl(ctrl.get());
                return kCaFailed;
            }
            channel = CatRef<CAXtiFd>::Adopt(fresh);
            CatAddChannel(fresh);
            newChannel = true;
        }
        const int32_t connID = CatNewConnID();
        CatRef<CAConnObj> conn = connID > 0
                                     ? CatAddConn(connID, channel.get(), 0, access.asyncReqID,
                                                  &host, ctrl.get(), kCatConnOpened)
                                     : CatRef<CAConnObj>();
        if (!conn) {
            if (newChannel) CatEndChannel(channel.get());
            if (made) CatDeleteCtrl(ctrl.get());
            // CatAddConn refuses a deleted entry. The next round no longer finds it listed and
            // makes a fresh one; an entry made in this round is not retried.
            if (!made && ctrl->deleted) continue;  // lost to a receiver: once more
            return kCaFailed;
        }
        CatCopySvcInfo(&conn->svcInfo, access.svc);
        // Must be set before the request goes out: the answer may reach the receiver at once, and
        // AnswerProc takes it only while opened and closing are set and open is not.
        conn->flags.fetch_or(kCatConnClosing);  // waiting for the peer's answer
        const int32_t rc =
            CaXtiOpenConn(channel.get(), reqID, connID, host, access.svc, newChannel);
        if (rc != kCaOk) {
            // Ends the channel too when this was its only connection, so a new channel needs no
            // clean-up of its own. If a hang-up deleted the connection first, this second delete
            // does nothing.
            CatDeleteConn(conn.get(), nullptr);
            CatDeleteCtrlIfUnused(ctrl.get());
            return rc;
        }
        return kCaOk;
    }
    return kCaFailed;
}

int32_t CaNetCloseConn(int32_t clntID, int32_t connID, int32_t reqID) {
    CatRoutine routine("CaNetCloseConn", kCatLogXti);
    CatRef<CAConnObj> conn = CatFindConnByConnID(connID, false);
    // A client may release only what it opened itself: not an accepted connection, another
    // client's, or one still waiting or already releasing, which the search leaves out.
    if (!conn || (conn->flags.load() & kCatConnOpened) == 0 ||
        conn->ctrl->ctrlID != static_cast<uint32_t>(clntID)) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetCloseConn: CatFindConnByConnID failed");
        return kCaFailed;
    }
    conn->flags.fetch_or(kCatConnClosing);
    // The service sent is the one this access was opened for, since the peer matches it against
    // its own entry. After a successful send the connection stays linked until AnswerProc gets the
    // answer.
    const int32_t rc =
        CaXtiHandShake(conn->channel, reqID, kCaReleaseAccess, conn->svcInfo, connID);
    if (rc != kCaOk) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetCloseConn: CaXtiHandShake rc=%ld, we'll continue",
                 static_cast<long>(rc));
    }
    return kCaOk;
}

// ---------------------------------------------------------------------------
// Answers.

int32_t CaXtiPutAck(ProcMboxId rid, int32_t reqID, uint32_t msgType, uint32_t control, int32_t code,
                    int32_t connID, uint32_t aux, const void* data, uint32_t dataLen,
                    int32_t fdWord) {
    CAMsg msg;
    CaMakeMsgHeader(&msg, reqID, aux, msgType, connID, control | kCaCtrlAnswerBits);
    msg.fd = fdWord;
    msg.code = code;
    // Null data forces the length to 0, so a header-only answer cannot announce bytes that are not
    // there.
    msg.dataSize = msg.dataLen = data != nullptr ? dataLen : 0;
    msg.data = static_cast<const uint8_t*>(data);
    const int32_t rc = CaIPCPutMsg(rid, msg, 0);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaXtiPutAck: CaIPCPutMsg failed, rc=%ld",
                 static_cast<long>(rc));
    }
    return rc;
}

int32_t CaNetSendAck(const CAMsg& msg, CatRef<CAXtiFd>* sentOn) {
    CatRoutine routine("CaNetSendAck", kCatLogXti);
    CaChannelRecord record;
    if (!DecodeCaChannelRecord(msg, &record)) return kCaFailed;
    CatRef<CAXtiFd> channel = CatFindChannel(record.fd, record.semId);
    if (!channel) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetSendAck: channel %x (%d) is gone, the answer is dropped",
                 static_cast<unsigned>(record.fd), static_cast<int>(record.semId));
        return kCaXtiFailed;
    }
    CAMsg header = msg;
    header.data = nullptr;
    header.dataSize = header.dataLen = 0;
    const int32_t rc = CaNetSendMsg(channel.get(), header);
    // Filled even when the send failed, so the caller can still finish with the channel; on the
    // early returns above it stays untouched.
    if (sentOn != nullptr) *sentOn = channel;
    return rc;
}

int32_t CaNetSendQueuedMsg(const CAMsg& msg) {
    CatRef<CAXtiFd> channel = CatFindChannel(msg.fd, static_cast<SemId>(msg.aux));
    if (!channel) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetSendMsg: channel %x (%lu) is gone, the message is dropped",
                 static_cast<unsigned>(msg.fd), static_cast<unsigned long>(msg.aux));
        return kCaXtiFailed;
    }
    CAMsg out = msg;
    out.aux = 0;  // the semaphore id is this Conduit's own
    return CaNetSendMsg(channel.get(), out);
}

void CaNetSuspendProc(CAXtiFd* channel) {
    CatRoutine routine("CaNetSuspendProc", kCatLogXti);
    // Each pass deletes the connection it found, so the loop ends with the channel empty. conn
    // keeps ctrl readable after the delete. A receiver and a timed-out send may both get here, and
    // a second delete of one connection has no effect.
    while (CatRef<CAConnObj> conn = CatFindConnBySrcFd(channel)) {
        CAConnCtrl* ctrl = conn->ctrl;
        if (ctrl != nullptr) {
            const bool outgoing = ctrl->clntType == kCatOutgoing;
            const bool closing = (conn->flags.load() & kCatConnClosing) != 0;
            // A client whose access or release still waits expects its answer in the ack mailbox,
            // so the hang-up goes there and ends the wait; others get it in the client mailbox.
            // Accepted connections are named by id, while outgoing ones carry 0.
            Notice(outgoing && closing ? ctrl->ackRid : ctrl->clntRid, kCaCtrlHangUpNotice,
                   kCaHangUpNoticeCode, outgoing ? 0 : conn->connID, "CaNetSuspendProc");
        }
        CatDeleteConn(conn.get(), nullptr);
        if (ctrl != nullptr && ctrl->clntType == kCatOutgoing) CatDeleteCtrlIfUnused(ctrl);
    }
    CatEndChannel(channel);
}
