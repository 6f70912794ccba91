// The SA function table and "SAProcess", which runs one request on a slot
// of this server: it checks the request, takes the slot's busy lock, runs
// the function's handler, keeps the slot's status record up to date and
// replies. A slave server runs the requests it gets the same way.
//
// Before its first reply "SAProcess" takes the sequence, function, slot and
// a copy of the body from the request block: the reply hands the block
// back to whoever waits for it, and it is never touched after that.
#pragma once

#include <cstdint>

#include "diskserver/admin/sawire.h"
#include "diskserver/store/podentry.h"

// Function codes.
inline constexpr int32_t kSaBackup = 1;
inline constexpr int32_t kSaContinue = 2;
inline constexpr int32_t kSaInitialize = 3;
inline constexpr int32_t kSaDiskOffline = 4;
inline constexpr int32_t kSaDiskOnline = 5;
inline constexpr int32_t kSaRename = 6;
inline constexpr int32_t kSaRestore = 7;
inline constexpr int32_t kSaRetension = 8;
inline constexpr int32_t kSaStopOperation = 10;
inline constexpr int32_t kSaBackupAppend = 12;
inline constexpr int32_t kSaRewind = 13;      // reply first
inline constexpr int32_t kSaRewindWait = 14;  // reply when done
inline constexpr int32_t kSaPosition = 15;
inline constexpr int32_t kSaTapeListing = 16;
inline constexpr int32_t kSaBackupListing = 17;
inline constexpr int32_t kSaFormatTape = 18;
inline constexpr int32_t kSaDiskStop = 19;
inline constexpr int32_t kSaLastFunction = 19;

// What a handler gets: the slot and, for a function of kind 2, a private
// copy of the request's body (null for kind 1). It returns a status (0, a
// positive status code or a negative error) and may set the slot's status
// record on the way (each change followed by a signal of "SA message").
using SAHandler = int32_t (*)(PodEntry& slot, uint8_t* body);

inline constexpr uint32_t kSaKindSlot = 1;  // the handler gets the slot only
inline constexpr uint32_t kSaKindBody = 2;  // and the 958-byte body

struct SAFuncEntry {
    uint8_t code;           // 0 in an empty row
    uint8_t replyAfterRun;  // 0: reply 0 before the handler runs; 1: its result after
    uint32_t timeout;       // ms that SAExecute waits for each reply
    SAHandler handler;
    uint32_t kind;
};

// Indexed by the function code; row 0 and the row after 19 are empty.
extern const SAFuncEntry saFuncTable[kSaLastFunction + 2];

// The row of `function`: the empty row for any code outside 1-19.
const SAFuncEntry& SAFuncRow(int32_t function);

// Hands a reply block on: 0 when it took the block, else the caller frees it.
using SAReplyFn = int32_t (*)(SARequest* block);

// Runs one request block, which it owns from now on, and replies through
// `reply` (the block carries the status in its function field):
// 1. the sequence last handled: status 0, not run again (a request that
//    repeats one still running is dropped without a reply: the running
//    one answers);
// 2. a function outside 1-19: -1500; 3. a slot outside 0-3: -1501;
// 4. the slot's busy lock (not for continue and stop operation) held:
//    -1503 at once, the status record untouched;
// 5. a disk slot shows its disk state as its status code;
// 6. a reply-first row replies 0 now; 7. the handler runs;
// 8. a reply-after-run row replies the handler's result;
// 9. the status code afterwards: a negative result; else for a disk slot
//    the result after initialise and rename (with the arguments the
//    handler set), what the handler left after the tape functions (8, 13,
//    14, 18), the result after a backup or restore with a host file and
//    after a backup listing, and the disk state otherwise; for any other
//    slot the result;
// 10. the busy lock freed; 11. the sequence recorded as handled.
void SAProcessRequest(SARequest* block, SAReplyFn reply);

// The process "SAProcess" of a local request (`block` its SARequest),
// replying with SASendReply.
void SAProcess(intptr_t block);
