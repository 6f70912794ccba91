// File-service transactions: the transaction object (`TranObj`), the free
// list that keeps at most 25 of them for reuse, and the server transaction
// queue with its time-out scans.
//
// A transaction is made by the dispatcher at its first packet and queued;
// while a multi-packet request collects its packets it stays queued with a
// renewed deadline; when complete it is posted to "fileServiceMbox" (class 1
// leaves the queue then, classes 2 and 4 stay queued without deadline so
// that retransmissions find them); a FileService process settles it with
// VdServerSendReply, VdServerFreeTranObject or VdSCanTran. Only the
// dispatcher cancels transactions that no FileService process holds; only
// the FileService process that took a transaction settles it.
//
// Packet buffers of a transaction (linked through their `next` word) hold
// the datagrams as received, with `packetLength` the l2len, except the
// packets of the data-carrying types (read, write, get and set options, 911
// report): in those, words 8, 12, 16 and 20 of the level-two header are in
// host order (FsBufFileId, FsBufCount, FsBufOffset, TranPacketWord20), so
// that they are the read request and write chain buffers of the store.
//
// Locks: "serverTranQHeadSem" guards the queue, its index and the kept
// replies; "tranSem" the free list and the counters. Neither is held while
// a buffer is given back to the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/fsread.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"

inline constexpr int32_t kVdServerFreeListSize = 25;
// A multi-packet request pins at most this many buffers: a write, a set
// options and a 911 report take at most five packets.
inline constexpr uint16_t kTranMaxPackets = 5;
// Transactions collecting packets at once; at the limit the oldest is
// cancelled to make room, so that a stream of unfinished requests cannot
// pin the buffer cache.
inline constexpr int32_t kTranMaxCollecting = 32;
// Complete transactions in the FileService processes' hands at once; the
// dispatcher waits for one to settle beyond that, so that queued requests
// never take the buffers the workers need.
inline constexpr int32_t kTranMaxPosted = 100;
// Live transaction objects; at the limit the oldest kept reply is dropped
// early, and when there is none a new request is refused with -3.
inline constexpr int32_t kTranMaxLive = 8192;

inline constexpr int32_t kDeadlineNever = 0x7FFFFFFF;

struct TranObj {
    uint8_t mboxWords[kMsgHeaderBytes];  // the kernel's while posted
    TranObj* qNext = nullptr;            // its lane of the queue, or the free list
    TranObj* qPrev = nullptr;
    TranObj* hNext = nullptr;  // its bucket of the queue's index
    // The read context of a read or get-options request in send-to-client
    // mode: its callbacks are VdDoRdInit and SVdReadSendCallback and its
    // owner is this transaction.
    ReadCtx ro;
    FsBuffer* firstBuffer = nullptr;  // the request packets in order
    FsBuffer* lastBuffer = nullptr;
    // A read's reply packets made and not yet sent (VdFlushReadReplies).
    FsBuffer* outFirst = nullptr;
    FsBuffer* outLast = nullptr;
    uint16_t outCount = 0;
    uint16_t nextPacketSeqNumber = 2;  // sequence number expected next
    uint16_t packets = 0;              // packets taken
    uint32_t bytesSent = 0;            // read reply bytes prepared so far
    uint32_t startOffset = 0;          // word 16 of a read request
    uint16_t transactionId = 0;        // bit 0 clear
    uint32_t streamNumber = 0;
    int8_t transactionType = 0;
    uint32_t firstArg = 0;    // the FileId of a read or a write
    TranObj* writeNext = nullptr;  // the next write of its file (writeorder.h)
    int32_t keptStatus = 0;   // -198 while running; a class-4 reply's status
    uint32_t keptWord16 = 0;  // word 16 of a replace reply
    TvNetAddr client;
    int64_t deadline = 0;            // seconds of the server clock
    uint8_t complete = 0;            // the last packet came
    uint8_t queued = 0;              // on the server transaction queue
    uint8_t lane = 0;                // which lane of the queue
    uint8_t indexed = 0;             // found by its key (not taken over)
    std::atomic<uint8_t> posted{0};  // held by a FileService process
};

// Word 20 of a data-carrying packet (user id of get and set options, the
// 911 report's word), host order.
inline uint32_t TranPacketWord20(const FsBuffer* b) {
    uint32_t v;
    std::memcpy(&v, b->packet + 24, sizeof v);
    return v;
}
inline void TranSetPacketWord20(FsBuffer* b, uint32_t v) {
    std::memcpy(b->packet + 24, &v, sizeof v);
}

// The server clock in seconds: Core's clock (CoreGetSysSeconds) when the
// program is attached to a system area, else the host's monotonic clock.
// Tests install their own with VdServerSetClock (null: the default).
using VdClockProc = uint32_t (*)();
void VdServerSetClock(VdClockProc proc);
int64_t VdServerNow();

// Base seconds of a class (10 for streamed, 2 otherwise) and its factor at
// creation (3, 10, 30; 0 for class 0).
int32_t TranBase(int32_t transClass);
int32_t TranFactor(int32_t transClass);

// Sets up the locks, empties the queue and the free list and zeroes the
// counters. 0, or -110 when a lock cannot be made.
int32_t TranInit();
// Cancels every queued transaction and frees the objects on the free list
// (objects posted to a FileService process are theirs to settle first).
void TranShutdown();

// A fresh object from the free list or from memory (null when memory is
// exhausted), marked live.
TranObj* TranTake();
// VdServerFreeTranObject: gives back any packets still chained (buffers to
// the cache), releases the FileService slot it held and returns the object
// to the free list, or to memory when the list holds 25.
void VdServerFreeTranObject(TranObj* tran);
// Takes one of the kTranMaxPosted FileService slots for `tran` and marks it
// posted: 0, or kKernTimeout after `ms` without a free slot.
int32_t TranTakeSlot(TranObj* tran, uint32_t ms);
// Releases the FileService slot of a posted transaction (once).
void TranSettle(TranObj* tran);
// Gives back every packet buffer of the chain, except `keep`.
void TranFreeChain(TranObj* tran, FsBuffer* keep);

// The queue. Its index finds a transaction by id (bit 0 ignored), client
// end point and type in constant time; a new transaction with the key of a
// queued one takes the key over. Queued transactions sit in three lanes,
// each in deadline order: open (collecting packets, at most
// kTranMaxCollecting of them), running (no deadline) and kept (answered
// unrepeatable ones), so that neither a look-up nor a scan walks the
// transactions that are still live.
void TranQueue(TranObj* tran);
// Unlinks a queued transaction; false when it was not queued.
bool TranUnqueue(TranObj* tran);
// FindTranObject: the live queued transaction of that key; null when none.
// One whose deadline has passed counts as gone (the scan cancels it).
TranObj* FindTranObject(uint16_t transactionId, const TvNetAddr* client, int8_t type);
// CheckTranQTimeout: cancels every queued transaction whose deadline is not
// after now; it visits the expired ones and one live one per lane.
void CheckTranQTimeout();
// CheckTranQTimeout when more than 6 seconds have passed since the last scan.
void TranScanIfDue();
// VdSCanTran: unlinks, gives back every packet and frees the object.
void VdSCanTran(TranObj* tran);

// What a retransmission of a complete queued transaction is answered with,
// copied under the queue lock (the transaction may be settled right after).
struct KeptReply {
    int32_t status = 0;
    uint32_t word16 = 0;
    int8_t type = 0;
    uint16_t transactionId = 0;
    uint32_t streamNumber = 0;
    TvNetAddr client;
};
// Looks up the key like FindTranObject: 1 with *kept filled when the
// transaction is complete (-198 while it runs, its reply status when
// answered), 2 when it is still collecting packets (its kept status was
// never set), 0 when none is found.
int32_t TranFindKept(uint16_t transactionId, const TvNetAddr* client, int8_t type, KeptReply* kept,
                     TranObj** found);
// Sets the deadline of a transaction (under the queue lock: the scans read
// it).
void TranSetDeadline(TranObj* tran, int64_t deadline);
// Keeps a class-4 reply in its transaction and renews its deadline.
void TranKeepReply(TranObj* tran, int32_t status, uint32_t word16, int64_t deadline);

// Room for new work, called by the dispatcher before it makes a transaction:
// at kTranMaxLive live objects the oldest answered class-4 transaction is
// cancelled (false when there is none); with `collecting` at
// kTranMaxCollecting collecting transactions the oldest collecting one is.
bool TranMakeRoom(bool collecting);
// Marks the transaction complete (its last packet came): it no longer
// counts as collecting.
void TranComplete(TranObj* tran);

// Counters for the server statistics and tests.
struct TranCounts {
    int64_t queuedToWorkers = 0;  // posted to "fileServiceMbox"
    int64_t allocated = 0;        // objects taken from memory
    int64_t freedToMemory = 0;
    int32_t freeListSize = 0;
    int32_t live = 0;    // objects neither free nor given back
    int32_t queued = 0;  // on the server transaction queue
    int32_t collecting = 0;
    // Queue entries looked at by look-ups, scans and room-making, for tests
    // that show the work per packet does not grow with the queue.
    int64_t visited = 0;
    // Transactions taken from another host, and from this node.
    int64_t remote = 0;
    int64_t local = 0;
};
TranCounts TranGetCounts();
// Counts a transaction the dispatcher took, by where its client is.
void TranCountTaken(bool fromThisNode);
// Counts a transaction posted to "fileServiceMbox" (after the post).
void TranCountPosted();
