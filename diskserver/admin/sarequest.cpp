// The SA request/reply exchange.
#include "diskserver/admin/sarequest.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sanotice.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/servertable.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/xti.h"

namespace {

// Runs one administrative request at a time and brings its status back to the caller. SAExecute
// hands a block to a new local process or sends it to a slave as a datagram, then waits on one
// mailbox. For a slave, SAGetSlaveReply turns an accepted datagram back into a block, which
// SASendReply queues in that mailbox. SAInit has to run first, because it fills in the mailbox and
// the end point that the other functions read. A reply belongs to the call only if its sequence
// number matches.
constexpr int32_t kMessagePriority = 34;
constexpr uint32_t kMessageStack = 0x40000;
constexpr int32_t kProcessPriority = 35;
constexpr uint32_t kProcessStack = 0x30000;
constexpr int32_t kNoMessageProc = 100702;
constexpr int32_t kNoPort = 100704;
constexpr uint32_t kEmptyRowWaitMs = 1000;  // an unknown function still gets its -1500

// A message of "saStatusBox": the kernel's link, then the reply block.
struct ReplyMessage {
    uint8_t kernel[kMsgHeaderBytes];
    SARequest* block;
};

std::mutex callLock;  // one SAExecute at a time
// Incremented before use, so the first call has sequence 1. A call refused for its slot uses up a
// number too.
std::atomic<uint32_t> sequenceCounter{0};
std::atomic<MboxId> statusBox{0};
std::atomic<int> saEndPoint{-1};
// The host the reply of the request in flight may come from; 0 while no
// request to a slave is in flight.
std::atomic<uint32_t> replyHost{0};
std::atomic<uint32_t> timeouts{0};
std::atomic<uint32_t> dropped{0};

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "sarequest", line, __DATE__);
}

// The braces start the block from its default values, so a function whose body is null goes out
// with a zero body.
SARequest* NewBlock(const char* failure, int32_t line) {
    void* mem = Alloc(sizeof(SARequest));
    if (mem == nullptr) {
        Report(failure, kKernNoMemory, line);
        return nullptr;
    }
    return new (mem) SARequest{};
}

// Late replies of earlier requests are freed before a request goes out.
void Drain(MboxId box) {
    for (;;) {
        void* msg = nullptr;
        const int32_t rc = GetMsgMaybe(box, &msg);
        if (rc == kKernEmpty) return;
        if (rc != 0) {
            Report("SAExecute: GetMsgMaybe error", rc, __LINE__);
            return;
        }
        auto* m = static_cast<ReplyMessage*>(msg);
        // Message and block are separate allocations, and the reader of the mailbox owns both.
        TvFree(m->block);
        TvFree(m);
    }
}

// The slot's number from its place in the table (-1 outside it): a slave
// slot's index field is rewritten with its datagrams.
int32_t SlotNumberOf(const PodEntry& slot) {
    if (&slot < podTable || &slot >= podTable + kPodSlots) return -1;
    return static_cast<int32_t>(&slot - podTable);
}

// The SA address of the slave server that holds slot `number`.
TvNetAddr SlaveSaAddress(int32_t number) {
    // The address is copied under the lock, so the caller can use it after the lock is gone. With
    // four slots to a server, slot 9 gives entry 9 / 4 = 2.
    std::lock_guard<FastSem> g(serverTableSem);
    return serverTable[number / kSlotsPerServer].saAddr;
}

// One record of the drop trace.
void TraceDropped(const TvNetAddr& sender, uint32_t length, const char* why) {
    char from[kTvNetAddrStrBytes];
    zotrace(1, "\nSAGetSlaveReply: %u bytes from %s dropped (%s)", length,
            TvNetAddrToStr(&sender, from, sizeof from), why);
}

}  // namespace

int32_t SAInit() {
    const MboxId box = CreateMbox(kSaStatusBoxName);
    if (box < 0) Report("Unable to create saStatusBox", box, __LINE__);
    // 0 stands for no mailbox; SAExecute then returns kSaNoReply before it starts anything.
    statusBox.store(box > 0 ? box : 0);
    const SemId sem = CreateSem(kSaMessageSemName, 0);
    if (sem < 0) Report("Unable to create SAMessageSem", sem, __LINE__);
    if (Spawn(SAMessageProc, sem, "SAMessageProc", kMessagePriority, kMessageStack) == 0)
        Report("Failed to spawn SAMessageProc", kNoMessageProc, __LINE__);
    const int ep = FsCreateSvcPort(kPortSaReply, SAGetSlaveReply);
    if (ep < 0) {
        Report("Unable to create SA port", kNoPort, __LINE__);
        // Only slave requests need the port; local ones still work through the mailbox.
        return -1;
    }
    saEndPoint.store(ep);
    return ep;
}

// Every pass of the loop uses up a try, whether it ends in a time-out, a mailbox error or a reply
// with the wrong sequence. With a 1000 ms time-out and no answer, the call holds callLock for
// about three seconds.
int32_t SAExecute(int32_t function, const PodEntry& slot, const uint8_t* body) {
    std::lock_guard<std::mutex> one(callLock);
    const SAFuncEntry& row = SAFuncRow(function);
    const uint32_t sequence = ++sequenceCounter;
    const int32_t number = SlotNumberOf(slot);
    const MboxId box = statusBox.load();
    if (number < 0) return kSaBadSlot;
    if (box <= 0) return kSaNoReply;
    const bool local = number < kLocalSlots;
    TvNetAddr dest;
    if (!local) {
        dest = SlaveSaAddress(number);
        // Nothing could answer a request that cannot go out.
        if (!ServerAddrKnown(dest) || saEndPoint.load() < 0) return kSaNoReply;
    }
    const uint32_t waitMs = row.timeout != 0 ? row.timeout : kEmptyRowWaitMs;
    const bool withBody = row.kind == kSaKindBody;

    bool started = false;  // a local request is started once
    for (int32_t attempt = 0; attempt < kSaTries; ++attempt) {
        // A slave gets a fresh datagram on each try, because the request or its reply may have
        // been lost. Starting a local request twice would run its function twice.
        if (!local || !started) {
            SARequest* block = NewBlock("SAExecute: Out of memory", __LINE__);
            if (block == nullptr) return kKernNoMemory;
            block->sequence = sequence;
            block->function = row.code;
            // The receiver counts its own slots from 0, so slot 9 of the table is sent as slot 1
            // of server 2.
            block->slot = static_cast<uint32_t>(number % kSlotsPerServer);
            if (withBody && body != nullptr) std::memcpy(block->body, body, kSaBodyBytes);
            // Must come before the request leaves; afterwards it could throw away the very reply
            // awaited below.
            Drain(box);
            if (local) {
                if (Spawn(SAProcess, reinterpret_cast<intptr_t>(block), "SAProcess",
                          kProcessPriority, kProcessStack) == 0) {
                    // The new process owns the block only if it was started, so a failed start
                    // frees it here.
                    TvFree(block);
                    return kKernNoMemory;
                }
                started = true;
            } else {
                uint8_t datagram[kSaRequestBytes];
                const size_t n = SARequestEncode(*block, withBody, datagram);
                TvFree(block);
                // Set before the send, or a quick reply would reach the listener while no host is
                // expected and be dropped.
                replyHost.store(TvNetAddrHost(dest));
                FsSndUData(saEndPoint.load(), &dest, datagram, static_cast<uint32_t>(n));
            }
        }
        void* msg = nullptr;
        const int32_t rc = GetMsgTimer(box, waitMs, &msg);
        if (rc == kKernTimeout) {
            ++timeouts;
            continue;
        }
        if (rc != 0) {
            Report("SAExecute: GetMsgTimer error", rc, __LINE__);
            continue;
        }
        auto* m = static_cast<ReplyMessage*>(msg);
        SARequest* reply = m->block;
        TvFree(m);
        const bool matches = reply->sequence == sequence;
        // In a reply the function field carries the status. It is read before the block is freed.
        const int32_t status = reply->function;
        TvFree(reply);
        // For a local request `started` stays true, so the next try only waits again.
        if (!matches) continue;  // the request goes out again
        replyHost.store(0);
        // The pause runs with callLock still held, so it also spaces out the requests of waiting
        // callers.
        Dawdle(kSaReplyPauseMs);
        return status;
    }
    replyHost.store(0);
    return kSaNoReply;
}

int32_t SASendReply(SARequest* block) {
    void* mem = Alloc(sizeof(ReplyMessage));
    if (mem == nullptr) {
        Report("SASendReply: Out of memory", kKernNoMemory, __LINE__);
        return kKernNoMemory;
    }
    auto* m = new (mem) ReplyMessage{};
    m->block = block;
    const int32_t rc = PutMsg(statusBox.load(), m);
    // Only the wrapper is freed on failure; the block stays with the caller, who may free it.
    if (rc != 0) TvFree(m);
    return rc;
}

void SAGetSlaveReply(intptr_t endPoint) {
    const int ep = static_cast<int>(endPoint);
    saEndPoint.store(ep);
    uint8_t buf[kMaxDatagram];
    for (;;) {
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        const int32_t rc = FsRcvUData(ep, buf, &sender, &length);
        if (rc == TBUFOVFLW) {
            TraceDropped(sender, length, "too long");
            continue;
        }
        if (rc != 0) {
            Report("SAGetSlaveReply: Error on t_rcvudata", 1, __LINE__);
            continue;
        }
        // Read once, so both tests below see the same host even if SAExecute clears it meanwhile.
        const uint32_t host = replyHost.load();
        if (length < kSaHeaderBytes || host == 0 || TvNetAddrHost(sender) != host) {
            ++dropped;
            TraceDropped(sender, length, length < kSaHeaderBytes ? "short" : "no request to it");
            continue;
        }
        SARequest* block = NewBlock("SAGetSlaveReply: No memory", __LINE__);
        // The reply is lost here, which SAExecute sees as a time-out.
        if (block == nullptr) continue;
        // Only the header is decoded, since the sequence and the status are all that SAExecute
        // reads.
        SARequestDecode(buf, kSaHeaderBytes, block);
        if (SASendReply(block) != 0) TvFree(block);
    }
}

uint32_t SAExecuteTimeouts() {
    return timeouts.load();
}

uint32_t SARepliesDropped() {
    return dropped.load();
}
