// The file-service dispatcher and the reply path.
#include "diskserver/service/dispatcher.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "diskserver/service/newesttran.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/writeorder.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/vdstubs.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/wire/fstypes.h"

namespace {

// Receives datagrams on one end point, checks each against its header, class and layout, and turns
// it into a transaction, adds it to a collecting one, refuses it or drops it. When the last packet
// is in, the transaction takes a worker slot and goes to the FileService mailbox, or waits in the
// write order behind another write to its file. Replies return through VdServerSendReply, or for
// reads through the prepare and deliver callbacks, which fill an outbox in the transaction. The
// end point and stop flag are atomics shared by the listener, the repliers and shutdown.
// VdServerInitialize must come first.
constexpr uint32_t kSlotWaitMs = 500;  // a full worker pool is looked at again this often
constexpr int32_t kStopWaitMs = 5000;
// Space for the level-two header and its data together; packetLength is counted the same way, so
// the two compare directly.
constexpr size_t kL2Room = kFsMaxDatagramBytes - kFsPacketHeaderBytes;

// A value of -1 means no port is open, which makes VdServerShutdown return at once.
std::atomic<int> serverEp{-1};
std::atomic<bool> stopping{false};
MboxId fsMbox = 0;
EventId dispatcherDone = 0;

void ErrLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ErrLog(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut off, and the result is still terminated.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    InternalErrorLog(0, "Internal Error Log", text);
}

const char* AddrText(const TvNetAddr* a, char* out) {
    return TvNetAddrToStr(a, out, kTvNetAddrStrBytes);
}

uint8_t* L2(FsBuffer* b) {
    return b->packet + kFsPacketHeaderBytes;
}

// The types whose packets carry data words that the store reads in host
// order (read and write chains).
bool IsDataType(int32_t type) {
    return type == VD_READ_REQUEST || type == VD_WRITE_REQUEST || type == VD_GETOPTIONS_REQUEST ||
           type == VD_SETOPTIONS_REQUEST || type == VD_911_ERROR_LOG_REQUEST;
}

bool IsReadType(int32_t type) {
    return type == VD_READ_REQUEST || type == VD_GETOPTIONS_REQUEST;
}

// Words 8, 12, 16 and 20 of a data-carrying packet become host order.
void DataWordsToHost(FsBuffer* pkt, const FsMessage& m) {
    // In a request word 8 carries the FileId, which the decoder hands over in the header's status
    // field.
    FsBufSetFileId(pkt, static_cast<uint32_t>(m.hdr.status));
    FsBufSetCount(pkt, m.count);
    FsBufSetOffset(pkt, m.offset);
    const int32_t type = m.hdr.transactionType;
    // Word 20 is set to 0 for plain reads and writes rather than left as it came off the wire.
    uint32_t w20 = 0;
    if (type == VD_GETOPTIONS_REQUEST || type == VD_SETOPTIONS_REQUEST) w20 = m.user.userId;
    if (type == VD_911_ERROR_LOG_REQUEST) w20 = m.word20;
    TranSetPacketWord20(pkt, w20);
}

// Answers `pkt` with `status` alone, from its own request header.
void RefusePacket(FsBuffer* pkt, const TvNetAddr* client, int32_t status) {
    VdSetStatusReply(pkt, status);
    VdServerSendReply(pkt, nullptr, client, 1);
}

// A packet whose body does not fit its layout: a first packet is answered
// with the decode's status; a later one ends its transaction with that
// status, or is dropped when it belongs to none (as any stray later packet).
void RefuseBadPacket(FsBuffer* pkt, const TvNetAddr* sender, const LevelTwoHeader& h,
                     int32_t status) {
    if (h.sequenceNumber != 1) {
        TranObj* tran = FindTranObject(h.transactionId, sender, h.transactionType);
        // A complete transaction has already been handed on, so a bad late packet must not cancel
        // it.
        if (tran == nullptr || tran->complete) {
            PutEmptyFsBuffer(pkt);
            return;
        }
        VdSCanTran(tran);
    }
    RefusePacket(pkt, sender, status);
}

// Needs a transaction that already holds a packet, since it links through lastBuffer;
// VdServerMakeTranObject sets that up. Each packet moves the deadline to three base periods from
// now, so a slow sender is timed from its latest packet and not from its first.
void VdServerAddPacketToTranObj(TranObj* tran, FsBuffer* pkt, int32_t transClass) {
    zotrace(3, " adding pkt %p to tObj %p", static_cast<void*>(pkt), static_cast<void*>(tran));
    pkt->next = nullptr;
    tran->lastBuffer->next = pkt;
    tran->lastBuffer = pkt;
    ++tran->packets;
    ++tran->nextPacketSeqNumber;
    TranSetDeadline(tran, VdServerNow() + TranBase(transClass) * 3);
}

// A later packet of a multi-packet request: appended, or the transaction is
// cancelled. True when the packet now belongs to `*out`.
bool TakeLaterPacket(FsBuffer* pkt, const TvNetAddr* sender, const LevelTwoHeader& h,
                     int32_t transClass, TranObj** out) {
    TranObj* tran = FindTranObject(h.transactionId, sender, h.transactionType);
    if (tran == nullptr || tran->complete) {
        zotrace(3, " No tObj exists for old pkt. Ignoring.");
        PutEmptyFsBuffer(pkt);
        return false;
    }
    // The expected number starts at 2 and rises by one with each packet taken. If packet 3 arrives
    // while 2 is expected, the whole transaction goes, because the chain has no way to hold a gap.
    if (tran->nextPacketSeqNumber != h.sequenceNumber) {
        zotrace(2,
                "VdServerDispatcher: pkt out of sequence, tranPtr->ro.nextPacketSeqNumber=%d. "
                "l2ptr->sequenceNumber=%d..\n",
                tran->nextPacketSeqNumber, h.sequenceNumber);
        // The packet is not linked to the transaction yet, so it has to be given back on its own.
        PutEmptyFsBuffer(pkt);
        VdSCanTran(tran);
        return false;
    }
    // Tested before the append, so the chain never grows past kTranMaxPackets. The answer is built
    // from the packet's own header because the transaction is cancelled first.
    if (tran->packets >= kTranMaxPackets) {
        char src[kTvNetAddrStrBytes];
        ErrLog(
            "VdServerDispatcher: transactionType=%d. transactionId=%d. has more than %d "
            "packets, src=%s.\n",
            h.transactionType, h.transactionId, kTranMaxPackets, AddrText(sender, src));
        VdSCanTran(tran);
        RefusePacket(pkt, sender, kFsBadArgument);
        return false;
    }
    VdServerAddPacketToTranObj(tran, pkt, transClass);
    *out = tran;
    return true;
}

// The last packet came: the transaction goes to the FileService processes.
void PostTransaction(TranObj* tran, int32_t transClass) {
    zotrace(3, " Last packet.");
    // A streamed request leaves the queue here, so later retransmissions do not find it. The other
    // classes stay queued with an in-progress status and no deadline, so a retransmission is
    // answered with that status instead of running the request twice.
    if (transClass == kTransStreamed) {
        zotrace(3, " DEQUEUED tranPtr=%p", static_cast<void*>(tran));
        TranUnqueue(tran);
    } else {
        zotrace(3, " still Q'd; no timeout on tPtr=%p", static_cast<void*>(tran));
        TranKeepReply(tran, kFsInProgress, 0, kDeadlineNever);
    }
    TranComplete(tran);
    // SVdReadSendCallback numbers the reply packets from this value, so the first one gets
    // sequence 1.
    tran->ro.sequence = 1;
    tran->ro.blocks = 1;
    VdRecordNewestTran(tran);
    // Nonzero means no slot came free within kSlotWaitMs. The wait is cut into short turns so that
    // a shutdown is noticed; while it lasts this process receives no further datagrams.
    while (TranTakeSlot(tran, kSlotWaitMs) != 0) {
        if (stopping.load()) {
            VdSCanTran(tran);
            return;
        }
    }
    // A write whose file a FileService process writes now waits behind it.
    if (tran->transactionType == VD_WRITE_REQUEST && VdWriteOrderQueue(tran)) {
        TranCountPosted();
        return;
    }
    zotrace(3, " PutMsg...");
    if (PutMsg(fsMbox, tran) != 0) {
        ErrLog("VdServerDispatcher: cannot post transactionId=%d. to %s\n", tran->transactionId,
               kFileServiceMboxName);
        // Type and FileId are copied before the cancel, because the transaction must not be read
        // after it and the loop below still needs both.
        const bool write = tran->transactionType == VD_WRITE_REQUEST;
        const FileId file = tran->firstArg;
        VdSCanTran(tran);
        // No process runs the file's writes: those queued behind it go too.
        while (TranObj* queued = write ? VdWriteOrderNext(file) : nullptr)
            VdSCanTran(queued);
        return;
    }
    TranCountPosted();
    zotrace(3, "VdSrvrDisp() go get next request...");
}

// One received datagram of `l2len` bytes after its packet header; owns `pkt`.
void HandleDatagram(FsBuffer* pkt, const TvNetAddr* sender, uint32_t l2len) {
    char src[kTvNetAddrStrBytes];
    // Expired transactions are looked for as datagrams arrive, before this one is matched against
    // the queue.
    TranScanIfDue();
    pkt->packetLength = l2len;
    pkt->next = nullptr;
    const size_t bytes = l2len + kFsPacketHeaderBytes;
    // The length is tested first, so the level-two header is decoded only when all its bytes were
    // received.
    if (l2len < kLevelTwoHeaderBytes || FsPacketType(pkt->packet) != kFsPacketType) {
        ErrLog("VdServerDispatcher: bad pktType=%d. (not VD) in pkt 0x%p.\n",
               l2len >= 2 ? FsPacketType(pkt->packet) : -1, static_cast<void*>(pkt));
        PutEmptyFsBuffer(pkt);
        return;
    }
    const LevelTwoHeader h = LevelTwoHeaderDecode(L2(pkt));
    const int32_t type = h.transactionType;
    const int32_t transClass = VdTransClass(type);
    zotrace(3, "r%d-%d  tClass=%x; timeout=%d. secs", h.transactionId, h.sequenceNumber, transClass,
            TranBase(transClass));
    // What is never answered: a retry other than of a first packet, and a
    // later packet (or a first one that says more follow) of a type that has
    // none.
    if ((h.transactionId & kL2RetryBit) && h.sequenceNumber != 1) {
        ErrLog("VdServerDispatcher: retry pkt with transactionType=%d. seq#=%d., src=%s\n", type,
               h.sequenceNumber, AddrText(sender, src));
        PutEmptyFsBuffer(pkt);
        return;
    }
    const bool multi = VdMultiPacketType(type);
    // A single-packet type must arrive as sequence 1 with the last-packet flag; anything else
    // could never become a complete request.
    if (!multi && (h.sequenceNumber != 1 || h.flags != kL2LastPacket)) {
        ErrLog(
            "VdServerDispatcher: pkt with bad transactionType=%d. (not "
            "WRITE/SETOPTIONS_REQUEST), has seq#=%d., src=%s.\n",
            type, h.sequenceNumber, AddrText(sender, src));
        PutEmptyFsBuffer(pkt);
        return;
    }
    // A first packet that makes no transaction is answered with the reason:
    // a type of no class, or a body that does not fit its layout. The class
    // is known before any object is taken, so such packets cost nothing.
    // A reply (odd type) is never answered: two servers that answered each
    // other's answers would do so for ever.
    if (transClass == 0) {
        ErrLog("VdServerMakeTranObject: Unknown transClass=%d. for transactionType=%d. "
               "transactionId=%d. src=%s\n",
               transClass, type, h.transactionId, AddrText(sender, src));
        // Compared with 0 and not with 1, because in C++ the remainder of a negative odd number is
        // -1: a type of -3 counts as odd too.
        if (type % 2 != 0)
            PutEmptyFsBuffer(pkt);
        else
            RefusePacket(pkt, sender, kFsBadArgument);
        return;
    }
    FsMessage m;
    // The body is decoded before any lookup, so a malformed packet cannot join a transaction, and
    // m keeps the values that DataWordsToHost writes back later.
    if (const int32_t rc = FsDecodeDatagram(pkt->packet, bytes, &m); rc < 0) {
        ErrLog("VdServerDispatcher: bad packet of transactionType=%d. l2len=%u (%d), src=%s.\n",
               type, l2len, rc, AddrText(sender, src));
        RefuseBadPacket(pkt, sender, h, rc);
        return;
    }
    if (h.transactionId & kL2RetryBit) {
        zotrace(3, " retry");
        KeptReply kept;
        TranObj* found = nullptr;
        // A result of 1 means there is a kept status to send, 2 means a transaction that still
        // collects packets. Otherwise the retransmission is handled as a new request, which covers
        // the case where the first sending never arrived.
        const int32_t r = TranFindKept(h.transactionId, sender, h.transactionType, &kept, &found);
        if (r == 1) {
            zotrace(3, "***Retran of spcl exist tranObj");
            VdResendKeptReply(pkt, kept);
            return;
        }
        // Still collecting: nothing has run and no status was kept; the
        // client sends the request again, so it starts afresh.
        if (r == 2) VdSCanTran(found);
    }
    // From here on those words of the packet are no longer in wire order. This must precede
    // VdServerMakeTranObject, which reads the FileId and offset of a read through the host-order
    // accessors.
    if (IsDataType(type)) DataWordsToHost(pkt, m);

    TranObj* tran = nullptr;
    if (h.sequenceNumber == 1) {
        const bool collecting = multi && h.flags != kL2LastPacket;
        if (!TranMakeRoom(collecting) ||
            (tran = VdServerMakeTranObject(pkt, sender, transClass, h)) == nullptr) {
            // On both failures the packet still belongs to this function: VdServerMakeTranObject
            // returns null before it links the packet to anything.
            RefusePacket(pkt, sender, kKernNoMemory);
            return;
        }
        TranQueue(tran);
        TranCountTaken(IsLocalAddr(sender) != 0);
    } else if (!TakeLaterPacket(pkt, sender, h, transClass, &tran)) {
        return;
    }
    // More packets are to follow; the transaction owns this one now and waits in the queue for the
    // rest.
    if (h.flags != kL2LastPacket) {
        zotrace(3, "VdSrvrDisp() returning...");
        return;
    }
    PostTransaction(tran, transClass);
}

}  // namespace

int32_t VdServerInitialize() {
    stopping.store(false);
    if (TranInit() != 0) return kFsBadArgument;
    fsMbox = LocateMbox(kFileServiceMboxName);
    if (fsMbox <= 0) {
        ErrLog("VdServerInitialize: no %s.\n", kFileServiceMboxName);
        return kFsBadArgument;
    }
    // The event is made once and reused when the server is started again. A failed creation is put
    // back to 0 so that the next call tries anew.
    if (dispatcherDone == 0) dispatcherDone = CreateEventProcSem(false);
    if (dispatcherDone <= 0) {
        dispatcherDone = 0;
        return kFsBadArgument;
    }
    // Clears a signal left from an earlier run, which would otherwise end the wait in
    // VdServerShutdown at once.
    TvResetEvent(dispatcherDone);
    // Opened last, because the listener may handle its first datagram before this call returns and
    // needs the queue, mailbox and event by then.
    const int ep = FsCreateSvcPort(kPortFileService, VdServerDispatcher);
    if (ep < 0) {
        ErrLog("VdServerInitialize: cannot Create VDP Network Port , err=%d.\n", ep);
        return kFsBadArgument;
    }
    serverEp.store(ep);
    return 0;
}

void VdServerShutdown() {
    const int ep = serverEp.load();
    if (ep < 0) return;
    // Set before the wake-up datagram goes out, so the dispatcher sees the flag when its receive
    // returns.
    stopping.store(true);
    // Wake the receive with a datagram of our own.
    TvNetAddr self;
    if (FsGetMySvcAddr(kPortFileService, &self)) {
        const int waker = t_open(TvXTIGetCnlsTransportName(), 2, nullptr);
        if (waker >= 0 && t_bind(waker, nullptr, nullptr) == 0) {
            // The content does not matter: the dispatcher tests the stop flag before it looks at
            // what it received.
            const uint8_t byte = 0;
            FsSndUData(waker, &self, &byte, 1);
        }
        if (waker >= 0) t_close(waker);
    }
    // The port is closed after this wait so that the dispatcher can leave its receive first; the
    // wait ends after kStopWaitMs at the latest.
    PSemEventProcTimer(dispatcherDone, kStopWaitMs);
    serverEp.store(-1);
    t_close(ep);
    TranShutdown();
}

int VdServerEndPoint() {
    return serverEp.load();
}

void VdServerDispatcher(intptr_t endPoint) {
    const int ep = static_cast<int>(endPoint);
    // Replies may leave before FsCreateSvcPort has returned the end point.
    serverEp.store(ep);
    while (!stopping.load()) {
        // Each round takes a fresh buffer, because HandleDatagram takes over the one it is given.
        FsBuffer* pkt = GetEmptyFsBuffer();
        TvNetAddr sender;
        uint32_t l2len = 0;
        const int32_t rc = FsRcvPacket(ep, pkt, &sender, &l2len);
        if (stopping.load() || rc == TBADF) {
            PutEmptyFsBuffer(pkt);
            break;
        }
        if (rc != 0) {
            ErrLog("VdServerDispatcher: Receiving Error 0x%p\n", static_cast<void*>(pkt));
            PutEmptyFsBuffer(pkt);
            continue;
        }
        if (ZoTraceOn(3)) {
            char src[kTvNetAddrStrBytes];
            zotrace(3, "VdServerDispatcher got pkt from %s\n", AddrText(&sender, src));
        }
        HandleDatagram(pkt, &sender, l2len);
    }
    // Every way out of the loop comes through here, and VdServerShutdown waits for this signal.
    VSemEventProc(dispatcherDone);
}

TranObj* VdServerMakeTranObject(FsBuffer* pkt, const TvNetAddr* client, int32_t transClass,
                                const LevelTwoHeader& hdr) {
    zotrace(3, " making new TranObj...");
    TranObj* t = TranTake();
    if (t == nullptr) return nullptr;
    t->deadline = VdServerNow() + TranBase(transClass) * TranFactor(transClass);
    pkt->next = nullptr;
    t->firstBuffer = t->lastBuffer = pkt;
    t->packets = 1;
    // Packet 1 is already in the chain, so the next one must carry sequence 2.
    t->nextPacketSeqNumber = 2;
    // The retry bit is removed, so an original and its retransmission are stored under the same
    // id.
    t->transactionId = static_cast<uint16_t>(hdr.transactionId & ~kL2RetryBit);
    t->streamNumber = hdr.streamNumber;
    t->transactionType = hdr.transactionType;
    TvNetAddrPrepare(&t->client);
    CpyTvNetAddrs(&t->client, client);
    // The callbacks receive only a buffer or a send request and get back to the transaction
    // through this pointer.
    t->ro.owner = t;
    if (IsReadType(hdr.transactionType)) {
        t->ro.prepare = VdDoRdInit;
        t->ro.deliver = SVdReadSendCallback;
        t->firstArg = FsBufFileId(pkt);
        t->bytesSent = 0;
        t->startOffset = FsBufOffset(pkt);
    } else {
        t->ro.prepare = nullptr;
        t->ro.deliver = nullptr;
    }
    return t;
}

void VdSetStatusReply(FsBuffer* pkt, int32_t status) {
    LevelTwoHeader h = LevelTwoHeaderDecode(L2(pkt));
    h.status = status;
    pkt->packetLength = static_cast<uint32_t>(FsEncodeStatusReply(h, L2(pkt)));
}

void VdServerSendReply(FsBuffer* pkt, TranObj* tran, const TvNetAddr* client, int32_t release) {
    if (ZoTraceOn(3)) {
        char to[kTvNetAddrStrBytes];
        zotrace(3, "\nSvrSendReply(pPtr=%p, tPtr=%p, to client %s)...", static_cast<void*>(pkt),
                static_cast<void*>(tran), AddrText(tran ? &tran->client : client, to));
    }
    // Copied first: a kept transaction may be cancelled by the dispatcher
    // as soon as it is settled.
    TvNetAddr dest = tran != nullptr ? tran->client : *client;
    LevelTwoHeader h = LevelTwoHeaderDecode(L2(pkt));
    if (tran == nullptr) {
        // A reply's type is the request's plus one, so even requests give odd replies, the kind
        // the dispatcher does not answer.
        h.transactionType = static_cast<int8_t>(h.transactionType + 1);
        h.transactionId = static_cast<uint16_t>(h.transactionId & ~kL2RetryBit);
    } else {
        h.transactionType = static_cast<int8_t>(tran->transactionType + 1);
        h.transactionId = tran->transactionId;
        h.streamNumber = static_cast<uint16_t>(tran->streamNumber);
    }
    h.flags = kL2LastPacket;
    h.sequenceNumber = 1;
    // With a bad length nothing is encoded or sent, but the transaction is still settled below, so
    // it does not stay queued as in progress.
    const bool badLength = pkt->packetLength < kLevelTwoHeaderBytes || pkt->packetLength > kL2Room;
    if (!badLength) LevelTwoHeaderEncode(h, L2(pkt));

    int32_t transClass = 0;
    if (tran != nullptr) {
        transClass = VdTransClass(tran->transactionType);
        // The reply is named so that it is spared: it may be one of the request's own packets and
        // is still to be sent.
        TranFreeChain(tran, pkt);
        if (transClass == kTransRepeatable) {
            zotrace(3, " long-op=%d. DeQ'd; del'd", tran->transactionType);
            TranUnqueue(tran);
        } else if (transClass == kTransUnrepeatable) {
            zotrace(3, " unrepeatable=%d. not del'd; leaving q'ed...", tran->transactionType);
            uint32_t word16 = 0;
            FsMessage m;
            // Decoding works on the finished reply, so it relies on the header having been encoded
            // above.
            if (tran->transactionType == VD_REPLACE_REQUEST && !badLength &&
                FsDecodePacket(L2(pkt), pkt->packetLength, &m) == 0)
                word16 = m.accessWord;
            // The status is stored before TranSettle, since after that the dispatcher may cancel
            // the transaction and nothing here may read it.
            TranKeepReply(tran, h.status, word16,
                          VdServerNow() + TranBase(transClass) * TranFactor(transClass));
            TranSettle(tran);
        } else {
            zotrace(3, " sndpkt: tPtr already deQ'd; just DEL'd ");
        }
    }
    if (badLength) {
        ErrLog("VdServerSendReply: bad l2len=%u for transactionType=%d. transactionId=%d.\n",
               pkt->packetLength, h.transactionType, h.transactionId);
        PutEmptyFsBuffer(pkt);
    } else {
        zotrace(3, "x%d-%d ", h.transactionId, h.sequenceNumber);
        FsSndPacketAndFree(serverEp.load(), &dest, kFsPacketType, pkt);
    }
    // Uses the local copy of the class, because an unrepeatable transaction may already be gone.
    if (tran != nullptr && release == 1 && transClass != kTransUnrepeatable)
        VdServerFreeTranObject(tran);
}

void VdResendKeptReply(FsBuffer* pkt, const KeptReply& kept) {
    FsMessage m;
    // The request's fields are decoded into m before the packet is overwritten with the reply. A
    // negative kept status, such as in progress, takes the status-only form.
    const bool replace = kept.type == VD_REPLACE_REQUEST && kept.status >= 0 &&
                         FsDecodePacket(L2(pkt), pkt->packetLength, &m) == 0;
    LevelTwoHeader h = LevelTwoHeaderDecode(L2(pkt));
    h.flags = kL2LastPacket;
    h.transactionType = static_cast<int8_t>(kept.type + 1);
    h.sequenceNumber = 1;
    h.transactionId = kept.transactionId;
    h.streamNumber = static_cast<uint16_t>(kept.streamNumber);
    h.status = kept.status;
    int32_t l2len = -1;
    if (replace) {
        // The request's container and user travel back as received.
        m.hdr = h;
        m.accessWord = kept.word16;
        l2len = FsEncodePacket(m, L2(pkt), kL2Room);
    }
    // Reached with -1 both when no replace reply is due and when encoding one failed, so a status
    // always goes out.
    if (l2len < 0) l2len = FsEncodeStatusReply(h, L2(pkt));
    pkt->packetLength = static_cast<uint32_t>(l2len);
    FsSndPacketAndFree(serverEp.load(), &kept.client, kFsPacketType, pkt);
}

ReadCtx* VdTranTakeReadCtx(TranObj* tran) {
    tran->ro.request = tran->firstBuffer;
    if (tran->firstBuffer != nullptr) tran->firstBuffer->next = nullptr;
    // The transaction lets go of the packet, so TranFreeChain cannot give back what the read
    // context now owns.
    tran->firstBuffer = tran->lastBuffer = nullptr;
    tran->ro.owner = tran;
    return &tran->ro;
}

FsBuffer* VdTranTakeChain(TranObj* tran) {
    FsBuffer* chain = tran->firstBuffer;
    tran->firstBuffer = tran->lastBuffer = nullptr;
    return chain;
}

void VdDoRdInit(FsBuffer* buf, SendRequest* request) {
    ReadCtx* ctx = static_cast<ReadCtx*>(request);
    TranObj* tran = static_cast<TranObj*>(ctx->owner);
    zotrace(3, "VdDoRdInit(pkt=%p, tranPtr=%p)", static_cast<void*>(buf), static_cast<void*>(tran));
    // Guards the unsigned subtraction against wrapping. A 2500-byte read gives shares of 1024,
    // 1024 and 452 bytes at 0, 1024 and 2048 past the start offset; a further buffer would get 0.
    const uint32_t left = ctx->bytes > tran->bytesSent ? ctx->bytes - tran->bytesSent : 0;
    const uint32_t count = left < kFsMaxPacketData ? left : static_cast<uint32_t>(kFsMaxPacketData);
    buf->next = nullptr;
    FsBufSetFileId(buf, tran->firstArg);
    FsBufSetCount(buf, count);
    FsBufSetOffset(buf, tran->startOffset + tran->bytesSent);
    buf->packetLength = count + static_cast<uint32_t>(kFsDataOffset);
    tran->bytesSent += count;
    ctx->offset += count;
    zotrace(3, " leaving with: l2len=%u, tPtr->bytesSent=%u, tPtr->totalBytesToSend=%u",
            buf->packetLength, tran->bytesSent, ctx->bytes);
}

void VdFlushReadReplies(TranObj* tran) {
    FsBuffer* first = tran->outFirst;
    if (first == nullptr) return;
    FsSndPacketChain(serverEp.load(), &tran->client, kFsPacketType, first, tran->outCount);
    // A block sent as it is stays cached; converted container entries and
    // blocks of no volume do not.
    const bool keep = tran->ro.containerRead == 0;
    // The outbox is emptied before the buffers are given back, so it never points at released
    // ones. The send leaves them with this function, which is why the loop must release them.
    tran->outFirst = tran->outLast = nullptr;
    tran->outCount = 0;
    while (first != nullptr) {
        FsBuffer* next = first->next;
        first->next = nullptr;
        if (keep)
            PutBuffer(first);
        else
            PutEmptyFsBuffer(first);
        first = next;
    }
}

int32_t SVdReadSendCallback(FsBuffer* buf) {
    ReadCtx* ctx = FsReadCtxOf(buf);
    TranObj* tran = static_cast<TranObj*>(ctx->owner);
    buf->next = nullptr;
    if (ctx->errorMark) {
        // An earlier packet failed and ended the reply.
        PutEmptyFsBuffer(buf);
        return 0;
    }
    const uint32_t count = FsBufCount(buf);
    // Bytes covered up to the end of this packet. For 2500 bytes from offset 4096, the third
    // packet has offset 6144 and count 452, so 6144 - 4096 + 452 = 2500 and it is the last.
    const uint32_t done = FsBufOffset(buf) - tran->startOffset + count;
    const bool last = done >= ctx->bytes;
    LevelTwoHeader h;
    h.transactionType = static_cast<int8_t>(tran->transactionType + 1);
    h.sequenceNumber = ctx->sequence++;
    h.transactionId = tran->transactionId;
    h.streamNumber = static_cast<uint16_t>(tran->streamNumber);
    zotrace(3, "s%d-%d-l%d ", h.transactionId, h.sequenceNumber, last ? 1 : 0);
    if (buf->result != 0 || count > kFsMaxPacketData) {
        ErrLog("VdServerReadSendCallback: error=0x%x, fileId=0x%x, block=0x%x, volume=0x%x.\n",
               static_cast<uint32_t>(buf->result), tran->firstArg,
               static_cast<uint32_t>(buf->block), static_cast<uint32_t>(buf->volume));
        // Later buffers of this read are then only given back, because the client has already been
        // sent a last packet.
        ctx->errorMark = 1;
        h.flags = kL2LastPacket;
        h.status = kFsIoError;
        buf->packetLength = static_cast<uint32_t>(FsEncodeStatusReply(h, L2(buf)));
        // The packets already numbered go out first, so the failure packet follows them in
        // sequence.
        VdFlushReadReplies(tran);
        FsSndPacketAndFree(serverEp.load(), &tran->client, kFsPacketType, buf);
        return 0;
    }
    const bool container = ctx->containerRead != 0;
    if (container) FsSwapDirEntries(FsBufData(buf), count);
    FsMessage m;
    h.flags = last ? kL2LastPacket : 0;
    // Word 8 holds the FileId in all but the last packet, where it holds the total: the 2500-byte
    // read sends FileId, FileId, 2500.
    h.status = static_cast<int32_t>(last ? done : tran->firstArg);
    m.hdr = h;
    m.count = count;
    m.offset = FsBufOffset(buf);
    m.data = FsBufData(buf);
    const int32_t l2len = FsEncodePacket(m, L2(buf), kL2Room);
    if (l2len < 0) {
        PutEmptyFsBuffer(buf);
        return 0;
    }
    buf->packetLength = static_cast<uint32_t>(l2len);
    // A longer read sends each full batch as the next packet comes.
    if (tran->outCount >= kVdReplyBatch) VdFlushReadReplies(tran);
    if (tran->outLast != nullptr)
        tran->outLast->next = buf;
    else
        tran->outFirst = buf;
    tran->outLast = buf;
    // The flush test comes before the append, so the outbox holds at most 64 packets: the 65th
    // sends the first 64 and then starts a new batch. What remains at the end waits for
    // VdFlushReadReplies.
    ++tran->outCount;
    return 0;
}
