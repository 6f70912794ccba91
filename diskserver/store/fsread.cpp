// The read path.
#include "diskserver/store/fsread.h"

#include <atomic>

#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/forktree.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Null means that nobody is to be told about reads.
std::atomic<FsFileWakeProc> fileWake{nullptr};

constexpr uint32_t kSecurityBlock = 3;  // the System volume's password and security record

bool FsIsSystemVolume(int16_t volume) {
    const FileId root = systemRootFid;
    // A root id of 0 means no System volume is known, and then no volume matches.
    return root != 0 && FileIdVolume(root) == static_cast<uint32_t>(volume);
}

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "fsread", line, __DATE__);
}

// The walk below one tree level. `ptrs` are the level's `count` entries:
// data block numbers at levels 0 and 1, indirect blocks of the next level
// down at levels 2 and 3. `rel` is the file block relative to the level's
// first block; only the first entry visited starts inside its subtree.
int32_t ReadTree(ReadCtx* ctx, int16_t volume, int level, const uint32_t* ptrs, uint32_t count,
                 uint32_t rel) {
    // The shift is the number of block-number bits that one entry spans. With a shift of 8, rel
    // 600 starts at entry 2 and leaves 88 for the level below, since 600 = 2 * 256 + 88.
    const int shift = kForkLevelShift[level];
    uint32_t sub = shift == 0 ? 0 : rel & ((1u << shift) - 1);
    // A marked error stops the walk without a status of its own, so callers have to look at
    // errorMark as well as the result.
    for (uint32_t i = rel >> shift; i < count && ctx->remaining > 0 && !ctx->errorMark;
         ++i, sub = 0) {
        if (level >= 2) {
            uint32_t child[kIndirectEntries];
            int32_t rc = ForkReadPointers(volume, ptrs[i], child);
            if (rc < 0) return rc;
            // The level falls by one with each call and the recursion ends at level 1, so the
            // number of pointer arrays on the stack is bounded.
            rc = ReadTree(ctx, volume, level - 1, child, kIndirectEntries, sub);
            if (rc < 0) return rc;
            continue;
        }
        // A data pointer missing before the end: the tree is shorter than
        // the size says.
        if (ctx->offset >= ctx->end || ptrs[i] == 0) return kFsPastEnd;
        const uint32_t first = ptrs[i];
        // Neighbouring disk blocks go out as one request: pointers 50, 51, 52, 90 give a run of 3
        // and then one of 1. The run also stops at the end of this pointer array, of the blocks
        // wanted, of kRunBlocks and of the fork. The 64-bit sum keeps an offset near the 32-bit
        // limit from wrapping.
        uint32_t run = 1;
        while (i + run < count && run < ctx->remaining && run < kRunBlocks &&
               ptrs[i + run] == first + run &&
               uint64_t{ctx->offset} + uint64_t{run} * kBlockBytes < ctx->end)
            ++run;
        SendBuffer(volume, static_cast<int32_t>(first), ctx, static_cast<int32_t>(run));
        // The block position moves here, but ctx->offset does not: FsReadPrepare advances it as it
        // labels buffers.
        ctx->remaining -= run;
        ctx->block += run;
        // The loop's own increment accounts for the last block of the run.
        i += run - 1;
    }
    return 0;
}

// Walks the fork of the descriptor `fd` level by level from ctx->block.
int32_t ReadFork(ReadCtx* ctx, int16_t volume, const uint8_t* fd, int fork) {
    for (int level = 0; level < kForkLevels && ctx->remaining > 0; ++level) {
        // Levels that end at or before the current block are skipped. When a level is used up and
        // blocks remain, ctx->block has reached the next level, which then starts at its first
        // entry.
        if (ctx->block >= kForkLevelLimit[level]) continue;
        uint32_t ptrs[kIndirectEntries];
        uint32_t count = kIndirectEntries;
        if (level == 0) {
            count = kForkDirect;
            ForkDirectPointers(fd, fork, ptrs);
        } else {
            const uint32_t top = GetLe32(fd, FdIndirectOffset(fork, level));
            if (top == 0) return kFsPastEnd;
            int32_t rc = ForkReadPointers(volume, top, ptrs);
            if (rc < 0) return rc;
        }
        int32_t rc = ReadTree(ctx, volume, level, ptrs, count, ctx->block - kForkLevelBase[level]);
        if (rc < 0) return rc;
        // The 0 is no success here: for chain reads FsRead turns the mark into kFsIoError.
        if (ctx->errorMark) return 0;
    }
    return 0;
}

// Leaves prepare, deliver and request alone, because FsRead has settled them before it calls this.
void ResetCtx(ReadCtx* ctx) {
    ctx->head = ctx->tail = nullptr;
    ctx->bytes = 0;
    ctx->sequence = 1;
    ctx->blocks = 0;
    ctx->errorMark = 0;
    ctx->fileId = 0;
    ctx->offset = ctx->end = ctx->block = ctx->remaining = 0;
    ctx->fork = 0;
    ctx->containerRead = 0;
}

// Block 3 of the System volume holds the password and security record; a
// raw read delivers zeros in its place.
void DeliverBlankBlock(ReadCtx* ctx) {
    FsBuffer* b = GetEmptyFsBuffer();
    BlockClear(FsBufData(b), kBlockBytes);
    b->result = 0;
    b->owner = static_cast<SendRequest*>(ctx);
    // The blank block is labelled like one that was read, because prepare also takes the next
    // sequence number and advances the offset for the blocks behind it.
    ctx->prepare(b, ctx);
    ctx->deliver(b);
}

// Mode 1 on the raw-volume id: the volume's own blocks.
int32_t ReadRawVolume(ReadCtx* ctx, VolumeRecord* vol, int16_t volume, uint32_t offset,
                      uint32_t length) {
    const uint32_t total = vol->header.blocks;
    const uint32_t start = offset / kBlockBytes;
    if (start >= total) return kFsPastEnd;
    // Rounds up to whole blocks, in 64 bits so that the sum cannot wrap; a length of 1 gives one
    // block and 0 gives none.
    uint32_t blocks = static_cast<uint32_t>((uint64_t{length} + kBlockBytes - 1) / kBlockBytes);
    if (blocks > total - start) blocks = total - start;
    // Fork offsets are 32-bit: the read ends at the last block they reach.
    const uint32_t reach = static_cast<uint32_t>((uint64_t{UINT32_MAX} - offset + 1) / kBlockBytes);
    if (blocks > reach) blocks = reach;
    // Counts whole blocks, so the result can be larger than the length asked for.
    ctx->bytes = blocks * static_cast<uint32_t>(kBlockBytes);
    ctx->offset = offset;
    ctx->end = offset + ctx->bytes;
    ctx->block = start;
    ctx->remaining = blocks;
    ctx->blocks = static_cast<uint16_t>(blocks);
    // Blocks are sent one at a time, so that a hidden one can be replaced at its place in the
    // sequence.
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t b = start + i;
        if (FsBlockHiddenFromRawReads(volume, b))
            DeliverBlankBlock(ctx);
        else
            SendBuffer(volume, static_cast<int32_t>(b), ctx, 1);
    }
    return static_cast<int32_t>(ctx->bytes);
}

}  // namespace

bool FsBlockHiddenFromRawReads(int16_t volume, uint32_t block) {
    // The same block number on any other volume is read normally.
    return block == kSecurityBlock && FsIsSystemVolume(volume);
}

void FsReadPrepare(FsBuffer* buf, SendRequest* request) {
    ReadCtx* ctx = static_cast<ReadCtx*>(request);
    buf->next = nullptr;
    FsBufSetFileId(buf, ctx->fileId);
    FsBufSetOffset(buf, ctx->offset);
    FsBufSetSequence(buf, ctx->sequence++);
    // The last buffer may be short: with 1024-byte blocks, an end of 2500 and an offset of 2048 it
    // gets 452 bytes. At or past the end the count is 0.
    const uint32_t left = ctx->end > ctx->offset ? ctx->end - ctx->offset : 0;
    const uint32_t n = left < kBlockBytes ? left : static_cast<uint32_t>(kBlockBytes);
    FsBufSetCount(buf, n);
    ctx->offset += n;
}

// Collects the buffers of a chain read in sequence order, whatever order they arrive in. Arrival
// in order is the quick case and appends at the tail.
int32_t FsReadSendProc(FsBuffer* buf) {
    ReadCtx* ctx = FsReadCtxOf(buf);
    buf->next = nullptr;
    // A failed buffer still joins the chain, so that FsFreeChain finds it and drops it.
    if (buf->result != 0) ctx->errorMark = 1;
    const uint16_t s = FsBufSequence(buf);
    if (ctx->head == nullptr) {
        ctx->head = ctx->tail = buf;
        return 0;
    }
    if (s >= static_cast<uint16_t>(FsBufSequence(ctx->tail) + 1)) {
        ctx->tail->next = buf;
        ctx->tail = buf;
        return 0;
    }
    if (s < FsBufSequence(ctx->head)) {
        buf->next = ctx->head;
        ctx->head = buf;
        return 0;
    }
    FsBuffer* p = ctx->head;
    // Stops at the last buffer whose number is not above s: with 1, 2, 5 in the list, 3 goes in
    // behind 2. Higher numbers than the tail's were appended above, so the tail is reached only
    // when s equals its number.
    while (p != ctx->tail && FsBufSequence(p->next) <= s)
        p = p->next;
    if (p == ctx->tail) {
        // A duplicate number: the buffer cannot be placed, so the read fails
        // rather than return a chain with a hole.
        Report("FsReadSendProc: no place in list", s, __LINE__);
        ctx->errorMark = 1;
        PutEmptyFsBuffer(buf);
        return 0;
    }
    buf->next = p->next;
    p->next = buf;
    return 0;
}

void FsFreeChain(FsBuffer* chain) {
    while (chain != nullptr) {
        // The link is read before the buffer is released, as it may be reused from then on. A null
        // chain is accepted.
        FsBuffer* next = chain->next;
        chain->next = nullptr;
        // A buffer whose read failed holds no valid block: drop it.
        if (chain->result != 0 || (chain->flags & kBufDirty))
            PutEmptyFsBuffer(chain);
        else
            PutBuffer(chain);
        chain = next;
    }
}

int32_t FsRead(int32_t mode, const ReadTarget& target, int32_t offset, int32_t length, int32_t fork,
               FsBuffer** chain) {
    if (chain != nullptr) *chain = nullptr;
    ReadCtx local;
    ReadCtx* ctx = &local;
    FileId fid = 0;
    int32_t requested = offset;
    if (mode == kReadToClient) {
        ctx = target.transaction;
        if (ctx == nullptr || ctx->request == nullptr) return kFsBadArgument;
        FsBuffer* req = ctx->request;
        // The request is taken out of the transaction at once, so later failures cannot leave it
        // there. Its id, length and offset are copied before it is released, and they replace the
        // caller's arguments.
        ctx->request = nullptr;
        fid = FsBufFileId(req);
        length = static_cast<int32_t>(FsBufCount(req));
        offset = static_cast<int32_t>(FsBufOffset(req));
        requested = offset;
        PutEmptyFsBuffer(req);
        if (ctx->deliver == nullptr) return kFsBadArgument;
        if (ctx->prepare == nullptr) ctx->prepare = FsReadPrepare;
        if (offset < 0) return kFsBadOffset;
        // A client must ask from a block boundary, whereas the chain modes below round the offset
        // down.
        if (offset % static_cast<int32_t>(kBlockBytes) != 0) return kFsBadArgument;
        if (length < 0) return kFsBadLength;
    } else if (mode == kReadToChain || mode == kReadHeldFd) {
        if (chain == nullptr) return kFsBadArgument;
        if (mode == kReadHeldFd && target.fd == nullptr) return kFsBadArgument;
        local.prepare = FsReadPrepare;
        local.deliver = FsReadSendProc;
        if (offset < 0) return kFsBadOffset;
        if (length < 0) return kFsBadLength;
        const int32_t within = offset % static_cast<int32_t>(kBlockBytes);
        requested = offset;  // the end test uses the offset asked for
        offset -= within;
        // The length grows by the bytes in front of the offset: with 1024-byte blocks, offset 1030
        // and length 10 become 1024 and 16. The caller has to skip those first 6 bytes. Comparing
        // before adding keeps a large length from overflowing.
        length = length > kReadChainBytes - within ? kReadChainBytes : length + within;
        fid = mode == kReadHeldFd ? FsBufFileId(target.fd) : target.fileId;
    } else {
        return kFsBadArgument;
    }
    if (fork != kForkData && fork != kForkOptions) return kFsBadArgument;
    ResetCtx(ctx);
    ctx->fileId = fid;
    ctx->fork = static_cast<uint32_t>(fork);
    const auto volume = static_cast<int16_t>(FileIdVolume(fid));

    VolumeRecord* vol = nullptr;
    if (mode == kReadToClient && fork == kForkData && static_cast<int32_t>(fid) >= 0) {
        // The record is needed first, because the test for the raw-volume id depends on the
        // volume's id format.
        int32_t rc = FsGetVolumeRecord(FileIdVolume(fid), &vol);
        if (rc < 0) return rc;
        if (FileIdIsRawVolume(vol->dcb.fidFormat, fid))
            return ReadRawVolume(ctx, vol, volume, static_cast<uint32_t>(offset),
                                 static_cast<uint32_t>(length));
    }

    FsBuffer* fdBuf = target.fd;
    if (mode != kReadHeldFd) {
        int32_t rc = FsGetFdBuffer(fid, &fdBuf, &vol);
        if (rc < 0) return rc;
    }
    const uint8_t* fd = FsBufData(fdBuf);
    const FileStatus st = FileStatusDecode(fd);
    const uint32_t size = fork == kForkData ? st.size : st.optionsSize;
    const auto start = static_cast<uint32_t>(offset);
    int32_t result = 0;
    bool notify = false;
    // An empty fork ends up here even at offset 0. Chain reads then return 0 with a null chain,
    // which callers such as ReadBytes take as the end.
    if (static_cast<uint32_t>(requested) >= size) {
        if (mode == kReadToClient) result = fork == kForkData ? kFsPastEnd : kFsBadLength;
    } else {
        ctx->containerRead = fork == kForkData && (st.flags & kFdKindContainer) ? 1 : 0;
        notify = (st.flags & kFdNotifyRead) != 0;
        uint32_t len = static_cast<uint32_t>(length);
        // The subtraction cannot wrap, since start is at or below the requested offset, which is
        // below size.
        if (len > size - start) len = size - start;
        ctx->bytes = len;
        ctx->blocks = static_cast<uint16_t>((len + kBlockBytes - 1) / kBlockBytes);
        ctx->remaining = (len + kBlockBytes - 1) / kBlockBytes;
        ctx->offset = start;
        ctx->block = start / kBlockBytes;
        // The end is that of the fork, not of the request, so the last buffer's count can go past
        // the length asked for; the returned byte count does not.
        ctx->end = size;
        result = ReadFork(ctx, volume, fd, fork);
        if (mode != kReadToClient) {
            if (result == 0 && ctx->errorMark) result = kFsIoError;
            if (result < 0) {
                // A failed read returns no partial chain: the buffers collected so far are
                // released.
                FsFreeChain(ctx->head);
            } else {
                *chain = ctx->head;
                result = static_cast<int32_t>(ctx->bytes);
            }
            ctx->head = ctx->tail = nullptr;
        }
    }
    // The descriptor is kept until here because fd points into its buffer during the walk. A held
    // one stays with the caller.
    if (mode != kReadHeldFd) PutBuffer(fdBuf);
    // Runs after the descriptor is released, and a failed read wakes nobody.
    if (result >= 0 && notify) FsWakeFile(fid);
    return result;
}

void FsSetFileWake(FsFileWakeProc proc) {
    fileWake.store(proc);
}

void FsWakeFile(FileId fid) {
    // Loaded once, so the null test and the call use the same pointer even if another is installed
    // in between.
    FsFileWakeProc proc = fileWake.load();
    if (proc != nullptr) proc(fid);
}
