// The file-service dispatcher: the listener on the file-service port (type
// 8) that turns datagrams into transactions (tranobj.h) and hands complete
// ones to the FileService processes through "fileServiceMbox", and the reply
// path those processes use, including the callbacks that stream read
// replies.
//
// What the dispatcher drops without a reply (each noted in the internal
// error log): a datagram that is not of packet type 20, longer than 1076
// bytes or shorter than its layout (fswire.h); a request type of class 0;
// a retransmission whose sequence number is not 1; a later packet of a
// single-packet type, or of no queued transaction; a single-packet request
// that does not carry the last-packet flag. A packet out of sequence
// cancels its whole transaction; so does a sixth packet (answered -110). A
// retransmitted first packet of a transaction still collecting packets
// starts it again; of a complete one it is answered with the kept status
// (-198 while it runs, the reply's status for 60 s after an unrepeatable
// request was answered).
#pragma once

#include <cstdint>

#include "diskserver/service/tranobj.h"
#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/fsread.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fswire.h"

inline constexpr const char* kFileServiceMboxName = "fileServiceMbox";

// Sets up the transaction queue and free list, finds "fileServiceMbox"
// (which must exist) and opens the file-service port with the dispatcher as
// its listener. 0, or -110 (after an internal error-log entry) when the
// mailbox is missing, a lock cannot be made or the port cannot be opened.
int32_t VdServerInitialize();

// Stops the dispatcher, waits for it to end (at most 5 s), closes the port
// and cancels every queued transaction. Replies go out on that port: the
// FileService processes must have settled what they held first (VdFsClose),
// or a reply could be sent on a closed descriptor, or on another socket that
// took its number. For the exit path and tests.
void VdServerShutdown();

// The file-service end point (-1 before VdServerInitialize).
int VdServerEndPoint();

// The listener process: receives on `endPoint` until VdServerShutdown.
void VdServerDispatcher(intptr_t endPoint);

// Makes the transaction of a first packet (class already checked): null
// when no object can be had.
TranObj* VdServerMakeTranObject(FsBuffer* pkt, const TvNetAddr* client, int32_t transClass,
                                const LevelTwoHeader& hdr);

// Writes a status-only reply body into `pkt`: word 8 = status (big-endian),
// l2len 12. The header is written by VdServerSendReply.
void VdSetStatusReply(FsBuffer* pkt, int32_t status);

// Sends the reply `pkt` (its packet image from level-two offset 8 on in wire
// order, `packetLength` its l2len) and settles the transaction by its class:
// streamed and repeatable ones leave the queue and, with release 1, are
// freed; an unrepeatable one keeps the reply's status (and word 16 of a
// replace reply) for 60 s and gives back its packets. The header gets flags
// 1, sequence 1, the request type + 1, the transaction's id (bit 0 clear)
// and stream number. With no transaction the header comes from `pkt`'s own
// request header and the reply goes to `client`. The packet is given back
// to the cache in every case; every other packet of the transaction too.
void VdServerSendReply(FsBuffer* pkt, TranObj* tran, const TvNetAddr* client, int32_t release);
inline void VdServerReply(FsBuffer* pkt, TranObj* tran, const TvNetAddr* client) {
    VdServerSendReply(pkt, tran, client, 1);
}

// Answers a retransmission (`pkt`) from a kept reply; the packet is sent
// and given back.
void VdResendKeptReply(FsBuffer* pkt, const KeptReply& kept);

// For a FileService process: the read context of a read or get-options
// transaction, ready for FsRead / FsGetOptions in send-to-client mode; the
// request packet moves from the transaction into the context (FsRead gives
// it back), so the transaction holds no packet afterwards.
ReadCtx* VdTranTakeReadCtx(TranObj* tran);
// For a FileService process: takes the packet chain out of the transaction
// (a write chain that FsWrite consumes); null when it holds none.
FsBuffer* VdTranTakeChain(TranObj* tran);

// The read reply callbacks (SendRequest prepare and deliver): VdDoRdInit
// gives each block buffer its share of the reply (at most 1024 bytes, its
// offset, the FileId); SVdReadSendCallback makes each buffer, in order, a
// reply packet (the last with flags 1 and the reply's total bytes in word 8;
// a failed block read as the last packet with status -109) and holds it in
// the transaction's outbox, which goes out (and its buffers back: a good
// block stays cached) when it holds kVdReplyBatch packets, before a failure's
// packet, and at VdFlushReadReplies. So the packets of a read of up to
// kVdReplyBatch blocks leave after the read has let go of the file's
// descriptor, and readers of one file send in parallel.
inline constexpr uint16_t kVdReplyBatch = 64;
void VdDoRdInit(FsBuffer* buf, SendRequest* request);
int32_t SVdReadSendCallback(FsBuffer* buf);
// Sends what the outbox of `tran` holds; called once the read returned.
void VdFlushReadReplies(TranObj* tran);
