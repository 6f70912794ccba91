// The read path: FsRead walks one fork's block tree, gathers runs of up to
// ten contiguous blocks and hands each run to the cache's SendBuffer, whose
// callbacks prepare every block buffer (file id, fork offset, sequence
// number, byte count) and deliver it. Reads for a network client deliver to
// the transaction's own callbacks, which send each buffer as a reply packet;
// reads inside the server collect the buffers into a chain sorted by
// sequence number, because disk reads may complete out of order.
//
// Locks: only the cache locks of the descriptor and of indirect blocks, for
// the length of one FsRead. Any number of processes read at once.
#pragma once

#include <cstdint>

#include "diskserver/store/cache.h"
#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"

// Read modes.
inline constexpr int32_t kReadToClient = 1;  // deliver to a transaction's callbacks
inline constexpr int32_t kReadToChain = 2;   // a chain of buffers for a FileId
inline constexpr int32_t kReadHeldFd = 3;    // as 2, on a descriptor the caller holds

inline constexpr int32_t kReadChainBytes = 5120;  // cap of a chain read: five blocks
inline constexpr uint32_t kRunBlocks = 10;        // longest run handed to SendBuffer

// The read context. A client read's transaction carries one: the
// dispatcher sets `prepare` (null: FsReadPrepare) and `deliver`, and
// `request`, the request buffer that names the FileId, byte count and
// offset; FsRead fills the rest. Reads inside the server use their own.
struct ReadCtx : SendRequest {
    ReadCtx() : SendRequest{nullptr, nullptr} {}
    FsBuffer* head = nullptr;  // delivered buffers, sorted by sequence
    FsBuffer* tail = nullptr;
    uint32_t bytes = 0;      // byte count of the read after clamping
    uint16_t sequence = 1;   // number of the next buffer
    uint16_t blocks = 0;     // blocks to read
    uint16_t errorMark = 0;  // a delivered buffer carried a read error
    FileId fileId = 0;
    uint32_t offset = 0;          // fork offset of the next buffer
    uint32_t end = 0;             // the fork's size
    uint32_t block = 0;           // file block of the next run
    uint32_t remaining = 0;       // blocks still to read
    uint32_t fork = 0;            // 0 data, 1 options
    uint8_t containerRead = 0;    // fork 0 of a container: the data are DirEntries
    FsBuffer* request = nullptr;  // client reads: the request buffer (freed by FsRead)
    void* owner = nullptr;        // the transaction, for its callbacks
};

// What FsRead reads from: mode 1 a transaction, mode 2 a FileId, mode 3 the
// held descriptor buffer of the file.
struct ReadTarget {
    ReadCtx* transaction = nullptr;
    FileId fileId = 0;
    FsBuffer* fd = nullptr;
};

// Reads fork `fork` (0 data, 1 options).
// Mode 1: FileId, byte count and offset come from target.transaction's
// request buffer, which goes back to the free list at once; the data go to
// the transaction's callbacks. 0, or for the raw-volume id the byte count;
// -106 at or past the end of fork 0, -112 of fork 1; -110 an offset that is
// not a multiple of 1024 or a transaction without deliver.
// Modes 2 and 3: `offset` is rounded down to a block and the length plus the
// part of the first block before `offset` is capped at 5120. *chain gets the
// buffers (release each with PutBuffer, or all with FsFreeChain) and the
// result is the bytes they hold; 0 (no chain) at or past the end.
// Every mode: -110 bad mode, -111 negative offset, -112 negative length,
// -106 a data pointer missing before the end, -109 a block that could not be
// read (no buffer is kept), descriptor statuses.
int32_t FsRead(int32_t mode, const ReadTarget& target, int32_t offset, int32_t length, int32_t fork,
               FsBuffer** chain);

// The default callbacks of a read. FsReadPrepare gives `buf` the context's
// file id, current offset, next sequence number and byte count (1024, or
// what is left before the end) and advances the offset. FsReadSendProc
// inserts `buf` into its context's chain in sequence order (16-bit numbers),
// noting a read error it carries.
void FsReadPrepare(FsBuffer* buf, SendRequest* request);
int32_t FsReadSendProc(FsBuffer* buf);

// True for the block of `volume` that no raw read shows: block 3 of the
// System volume, which holds the password and security record (it reads as
// 1024 zero bytes).
bool FsBlockHiddenFromRawReads(int16_t volume, uint32_t block);

// Gives back every buffer of a read chain: those that hold a good block stay
// cached, the others are dropped. Null is ignored.
void FsFreeChain(FsBuffer* chain);

// The context that SendBuffer handed `buf` to.
inline ReadCtx* FsReadCtxOf(const FsBuffer* buf) {
    return static_cast<ReadCtx*>(static_cast<SendRequest*>(buf->owner));
}

// Processes waiting on a file for reads or writes (descriptor flags
// FS_FD_NOTIFY_READ / FS_FD_NOTIFY_WRITE) are woken through this hook after
// a successful read or write; the file service installs it. Null: none.
using FsFileWakeProc = void (*)(FileId fid);
void FsSetFileWake(FsFileWakeProc proc);
void FsWakeFile(FileId fid);
