// The SA function table and "SAProcess".
#include "diskserver/admin/safunctions.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/listingrequests.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t kShort = 1000;
constexpr uint32_t kLong = 16000;
constexpr uint32_t kTape = 600000;
constexpr uint8_t kFirst = 0;  // reply 0 before the handler runs
constexpr uint8_t kAfter = 1;  // reply the handler's result

constexpr SAFuncEntry kEmptyRow{0, 0, 0, nullptr, 0};

// The sequence of the last request handled, and those running now.
std::atomic<int32_t> lastHandled{-1};
std::mutex runningLock;
std::vector<uint32_t> running;

// Marks the sequence as running: false when it already is.
bool StartRunning(uint32_t sequence) {
    std::lock_guard<std::mutex> g(runningLock);
    if (std::find(running.begin(), running.end(), sequence) != running.end()) return false;
    running.push_back(sequence);
    return true;
}

void EndRunning(uint32_t sequence) {
    std::lock_guard<std::mutex> g(runningLock);
    running.erase(std::remove(running.begin(), running.end(), sequence), running.end());
}

// Hands the block back with `status`; the block belongs to the reply from
// then on.
void Reply(SARequest* block, int32_t status, SAReplyFn reply) {
    block->function = status;
    if (reply(block) != 0) TvFree(block);
}

bool TakesLock(int32_t function) {
    return function != kSaContinue && function != kSaStopOperation;
}

bool TapeFunction(int32_t function) {
    return function == kSaRetension || function == kSaRewind || function == kSaRewindWait ||
           function == kSaFormatTape;
}

// The slot's status code after the handler (step 9).
void RecordOutcome(PodEntry& slot, int32_t function, int32_t result, bool hostFile) {
    if (result < 0) {
        SASetStatusCode(slot, result);
        return;
    }
    if (slot.kind.load() != kSlotDisk) {
        SASetStatusCode(slot, result);
        return;
    }
    if (function == kSaInitialize || function == kSaRename) {
        SASetStatusCode(slot, result);
    } else if (TapeFunction(function)) {
        PodSignalSAMessage();  // the handler's -600 stands
    } else if (hostFile) {
        // The disk's slot is where a transfer with a host file reports.
        SASetStatusCode(slot, result);
    } else {
        SASetStatusCode(slot, slot.volume.diskState.load());
    }
}

}  // namespace

const SAFuncEntry saFuncTable[kSaLastFunction + 2] = {
    kEmptyRow,
    {1, kFirst, kShort, SABackup, kSaKindBody},          // backup
    {2, kAfter, kShort, SAContinue, kSaKindSlot},        // continue
    {3, kFirst, kShort, SAInitialize, kSaKindBody},      // initialise disk or tape
    {4, kAfter, kShort, SADiskOffline, kSaKindSlot},     // disk offline
    {5, kAfter, kShort, SADiskOnline, kSaKindSlot},      // disk online
    {6, kFirst, kShort, SARename, kSaKindBody},          // rename volume
    {7, kFirst, kShort, SARestore, kSaKindBody},         // restore
    {8, kFirst, kShort, SARetension, kSaKindSlot},       // retension tape
    {9, kFirst, kShort, SABogus, kSaKindSlot},           // none on this machine type
    {10, kAfter, kShort, SAStopOperation, kSaKindSlot},  // stop the running operation
    {11, kAfter, kLong, SABogus, kSaKindSlot},           // none on this machine type
    {12, kFirst, kShort, SABackupAppend, kSaKindBody},   // backup appended to the tape
    {13, kFirst, kShort, SARewind, kSaKindSlot},         // rewind, reply first
    {14, kAfter, kTape, SARewind, kSaKindSlot},          // rewind, reply when done
    {15, kAfter, kTape, SAPositionTape, kSaKindBody},    // position tape
    {16, kFirst, kShort, SATapeListing, kSaKindBody},    // tape listing
    {17, kFirst, kShort, SABackupListing, kSaKindBody},  // backup listing of a host file
    {18, kFirst, kShort, SAFormatTape, kSaKindSlot},     // format tape
    {19, kAfter, kShort, SADiskStop, kSaKindSlot},       // stop disk
    kEmptyRow,
};

const SAFuncEntry& SAFuncRow(int32_t function) {
    if (function < 1 || function > kSaLastFunction) return kEmptyRow;
    return saFuncTable[function];
}

void SAProcessRequest(SARequest* block, SAReplyFn reply) {
    // Everything the run needs, taken before the first reply.
    const uint32_t sequence = block->sequence;
    const int32_t function = block->function;
    const uint32_t slotNumber = block->slot;
    uint8_t body[kSaBodyBytes];
    std::memcpy(body, block->body, sizeof body);

    if (static_cast<int32_t>(sequence) == lastHandled.load()) {
        Reply(block, 0, reply);
        return;
    }
    if (!StartRunning(sequence)) {
        TvFree(block);
        return;
    }
    const SAFuncEntry& row = SAFuncRow(function);
    if (row.code == 0) {
        Reply(block, kSaBadFunction, reply);
        EndRunning(sequence);
        return;
    }
    if (slotNumber >= static_cast<uint32_t>(kLocalSlots)) {
        Reply(block, kSaBadSlot, reply);
        EndRunning(sequence);
        return;
    }
    PodEntry& slot = podTable[slotNumber];
    const bool locks = TakesLock(function);
    if (locks && PodLockSlot(slot) != 0) {
        Reply(block, kXferSlotInUse, reply);
        EndRunning(sequence);
        return;
    }
    if (slot.kind.load() == kSlotDisk) SASetStatusCode(slot, slot.volume.diskState.load());

    if (row.replyAfterRun == 0) {
        Reply(block, 0, reply);
        block = nullptr;
    }
    // A backup listing always lists a host file.
    const bool hostFile =
        ((function == kSaBackup || function == kSaRestore) && body[kSaHostFileAt] != 0) ||
        function == kSaBackupListing;
    const int32_t result = row.handler(slot, row.kind == kSaKindBody ? body : nullptr);
    if (block != nullptr) Reply(block, result, reply);

    RecordOutcome(slot, function, result, hostFile);
    if (locks) PodFreeSlot(slot);
    lastHandled.store(static_cast<int32_t>(sequence));
    EndRunning(sequence);
}

void SAProcess(intptr_t block) {
    SAProcessRequest(reinterpret_cast<SARequest*>(block), SASendReply);
}
