// The write path.
#include "diskserver/store/fswrite.h"

#include <cstdlib>
#include <cstring>

#include "diskserver/store/access.h"
#include "diskserver/store/bitmap.h"
#include "diskserver/store/blocktree.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/forktree.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Descriptor fields that writing and emptying change.
constexpr size_t kFdModified = 12;
constexpr size_t kFdSize = 20;
constexpr size_t kFdOptionsSize = 50;
constexpr size_t kFdObjectModified = 54;
// The two block trees as byte ranges of the descriptor.
constexpr size_t kTreeStart[2] = {600, 88};
constexpr size_t kTreeBytes = 424;  // 103 direct and three level pointers

constexpr uint32_t kReserveVolume = 1;
constexpr uint32_t kFirstDataOrigin = 5;  // blocks 0-4 belong to the volume itself
// The most blocks one write can need: five data blocks and the indirect
// blocks of two neighbouring paths through the tree.
constexpr uint32_t kMaxNewBlocks = 16;

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "fswrite", line, __DATE__);
}

uint32_t DataReserve() {
    static const uint32_t reserve = [] {
        const char* v = std::getenv("ZORLO_VD_DATA_LIMIT");
        if (v == nullptr || *v == '\0') return kDefaultDataReserve;
        return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    }();
    return reserve;
}

// Free data blocks of a volume: descriptor blocks never hold data.
int64_t FreeDataBlocks(const VolumeRecord& vol) {
    const int64_t base = int64_t{vol.header.blocksPerTrack} + vol.header.offset;
    return int64_t{vol.header.blocks} - base - vol.dcb.descriptors - vol.blocksInUse +
           vol.descriptorsInUse;
}

void FreeBlocks(VolumeRecord& vol, const uint32_t* list) {
    for (; *list != 0; ++list)
        FsClearBlockBit(vol, *list);
}

// A whole data block placed but not yet written: its buffer, the tree entry
// that names it and whether that entry was empty before.
struct PendingBlock {
    FsBuffer* buf = nullptr;
    uint32_t* ptr = nullptr;
    uint32_t block = 0;
    bool isNew = false;
};

// State of one write. The same walk runs twice: `dry` validates the chain
// and counts the blocks needed without changing anything; the second pass
// writes, taking new blocks from `list`. Whole blocks that follow one another
// on the volume are written as one run (one transfer), before anything that
// comes after them in the tree is written.
struct WriteCtx {
    VolumeRecord* vol = nullptr;
    int16_t volume = 0;
    bool dry = true;
    uint32_t newSize = 0;  // the fork's size, growing with what is written
    uint32_t block = 0;    // file block of the next buffer
    uint32_t written = 0;
    uint32_t remaining = 0;   // buffers still to place
    FsBuffer* cur = nullptr;  // next buffer of the chain
    uint32_t needed = 0;      // dry: blocks the write needs
    const uint32_t* list = nullptr;
    uint32_t listPos = 0;
    PendingBlock run[kMaxRunBlocks];
    int32_t runLength = 0;
    uint32_t runSize = 0;  // newSize and written as the run began
    uint32_t runWritten = 0;
};

// Writes the pending run. On failure none of its blocks counts as written:
// new ones leave the tree and go back to the map, and the fork ends where it
// did before the run.
int32_t FlushRun(WriteCtx& c) {
    if (c.runLength == 0) return 0;
    for (int32_t i = 0; i + 1 < c.runLength; ++i)
        c.run[i].buf->next = c.run[i + 1].buf;
    c.run[c.runLength - 1].buf->next = nullptr;
    const int32_t rc = PutBufferRun(c.run[0].buf, c.runLength);
    if (rc < 0) {
        for (int32_t i = 0; i < c.runLength; ++i) {
            if (!c.run[i].isNew) continue;
            *c.run[i].ptr = 0;
            FsClearBlockBit(*c.vol, c.run[i].block);
        }
        c.newSize = c.runSize;
        c.written = c.runWritten;
    }
    c.runLength = 0;
    return rc;
}

// The next block of the allocated list, 0 when it ran short.
uint32_t TakeBlock(WriteCtx& c, const char* text) {
    const uint32_t b = c.list[c.listPos];
    if (b == 0) {
        Report(text, 0, __LINE__);
        return 0;
    }
    ++c.listPos;
    return b;
}

// Places the next buffer of the chain in the data block `*ptr` (0: a new
// one, linked on success and `*changed` set).
int32_t WriteData(WriteCtx& c, uint32_t* ptr, bool* changed) {
    FsBuffer* b = c.cur;
    const uint32_t off = FsBufOffset(b);
    const uint32_t p = off % kBlockBytes;
    uint32_t n = FsBufCount(b);
    if (n > kBlockBytes - p) n = static_cast<uint32_t>(kBlockBytes) - p;
    const bool isNew = *ptr == 0;
    // Each buffer lies in its own block, within or just at the end of what
    // the fork holds so far, and a new block is only ever begun at its start.
    if (off / kBlockBytes != c.block || off > c.newSize || (isNew && n > 0 && p != 0))
        return kFsBadArgument;
    c.cur = b->next;
    --c.remaining;
    ++c.block;
    if (c.dry) {
        if (isNew && n > 0) ++c.needed;
        if (off + n > c.newSize) c.newSize = off + n;
        return 0;
    }
    b->next = nullptr;
    if (n == 0) {
        PutEmptyFsBuffer(b);
        return 0;
    }
    // A cached block handed in as data (a copied or re-written block) is
    // taken out of the cache first, so it stands for no block but the target.
    if (b->flags & kBufHashed) DisableBuffer(b);
    const uint32_t blk = isNew ? TakeBlock(c, "WriteBuffers: Too few blks alloced") : *ptr;
    if (blk == 0) {
        PutEmptyFsBuffer(b);
        return kFsDiskFull;
    }
    int32_t rc = 0;
    if (n == kBlockBytes) {
        const bool follows = c.runLength > 0 && c.runLength < kMaxRunBlocks &&
                             c.run[c.runLength - 1].block + 1 == blk;
        if (c.runLength > 0 && !follows) rc = FlushRun(c);
        if (rc < 0) {
            PutEmptyFsBuffer(b);
            if (isNew) FsClearBlockBit(*c.vol, blk);
            return rc;
        }
        b->volume = c.volume;
        b->block = static_cast<int32_t>(blk);
        b->flags |= kBufDirty;
        if (c.runLength == 0) {
            c.runSize = c.newSize;
            c.runWritten = c.written;
        }
        c.run[c.runLength++] = PendingBlock{b, ptr, blk, isNew};
        if (isNew) {
            *ptr = blk;
            *changed = true;
        }
        c.written += n;
        if (off + n > c.newSize) c.newSize = off + n;
        return 0;
    }
    // A part block is merged in place; what was placed before it is on disk
    // first.
    if ((rc = FlushRun(c)) < 0) {
        PutEmptyFsBuffer(b);
        if (isNew) FsClearBlockBit(*c.vol, blk);
        return rc;
    }
    FsBuffer* t = nullptr;
    if (isNew) {
        t = GetEmptyFsBuffer();
        t->volume = c.volume;
        t->block = static_cast<int32_t>(blk);
        BlockClear(FsBufData(t) + n, kBlockBytes - n);
    } else if ((rc = GetBuffer(c.volume, static_cast<int32_t>(blk), &t)) < 0) {
        PutEmptyFsBuffer(b);
        return rc;
    }
    BlockMove(FsBufData(b), FsBufData(t) + p, n);
    t->flags |= kBufDirty;
    rc = PutBuffer(t);
    PutEmptyFsBuffer(b);
    if (rc < 0) {
        // Not on disk: a new block is not linked and goes back to the map.
        if (isNew) FsClearBlockBit(*c.vol, blk);
        return rc;
    }
    if (isNew) {
        *ptr = blk;
        *changed = true;
    }
    c.written += n;
    if (off + n > c.newSize) c.newSize = off + n;
    return 0;
}

int32_t WriteNode(WriteCtx& c, int level, uint32_t node, uint32_t rel, uint32_t* out);

// Gives back the entries of a node at `level` that this write added (those
// of `ptrs` that differ from `kept`) and that never became reachable because
// the node did not reach the disk: data blocks at level 1, nodes (on disk,
// with their own trees) above. None of them belongs to another file.
void FreeUnlinkedEntries(VolumeRecord& vol, int level, const uint32_t* ptrs, const uint32_t* kept) {
    for (int i = 0; i < kIndirectEntries; ++i) {
        if (ptrs[i] == kept[i]) continue;
        if (level == 1) {
            FsClearBlockBit(vol, ptrs[i]);
        } else if (int32_t rc = FsFreeTree(vol, ptrs[i], level - 1); rc < 0) {
            // Left marked: the next full check finds them free.
            Report("FsWriteBuffers: blocks below a lost node left allocated", rc, __LINE__);
        }
    }
}

// What the fork held when a node's first new entry was begun: a node that
// does not reach the disk takes the fork back to this.
struct FirstNew {
    bool seen = false;
    uint32_t size = 0;
    uint32_t written = 0;
};

// The entries of one tree node from file block `rel` (relative to the
// node's first block) on; `firstNew`, when given, records the fork's state as
// the first empty entry is begun.
int32_t WriteEntries(WriteCtx& c, int level, uint32_t* ptrs, uint32_t count, uint32_t rel,
                     bool* changed, FirstNew* firstNew = nullptr) {
    const int shift = kForkLevelShift[level];
    uint32_t sub = shift == 0 ? 0 : rel & ((1u << shift) - 1);
    for (uint32_t i = rel >> shift; i < count && c.remaining > 0; ++i, sub = 0) {
        if (firstNew != nullptr && !firstNew->seen && ptrs[i] == 0)
            *firstNew = {.seen = true, .size = c.newSize, .written = c.written};
        int32_t rc = 0;
        if (level >= 2) {
            uint32_t child = 0;
            rc = WriteNode(c, level - 1, ptrs[i], sub, &child);
            if (!c.dry && ptrs[i] == 0 && child != 0) {
                ptrs[i] = child;
                *changed = true;
            }
        } else {
            rc = WriteData(c, &ptrs[i], changed);
        }
        if (rc < 0) {
            // What was placed before the failure is still written.
            FlushRun(c);
            return rc;
        }
    }
    // The node's entries are on disk before the node itself is written.
    return FlushRun(c);
}

// An indirect node at `level` (1-3) in block `node` (0: not there yet).
// *out is its block number once it is on disk, else 0.
int32_t WriteNode(WriteCtx& c, int level, uint32_t node, uint32_t rel, uint32_t* out) {
    *out = 0;
    uint32_t ptrs[kIndirectEntries] = {};
    bool changed = false;
    if (c.dry) {
        if (node == 0)
            ++c.needed;
        else if (int32_t rc = ForkReadPointers(c.volume, node, ptrs); rc < 0)
            return rc;
        *out = node;
        return WriteEntries(c, level, ptrs, kIndirectEntries, rel, &changed);
    }
    FsBuffer* nb = nullptr;
    uint32_t blk = node;
    if (node == 0) {
        blk = TakeBlock(c, "FsWriteBuffers: Too few blocks allocated");
        if (blk == 0) return kFsDiskFull;
        nb = GetEmptyFsBuffer();
        nb->volume = c.volume;
        nb->block = static_cast<int32_t>(blk);
        changed = true;
    } else {
        if (int32_t rc = GetBuffer(c.volume, static_cast<int32_t>(node), &nb); rc < 0) return rc;
        for (int i = 0; i < kIndirectEntries; ++i)
            ptrs[i] = GetLe32(FsBufData(nb), 4 * static_cast<size_t>(i));
    }
    // The entries as the disk holds them: what differs afterwards was added
    // by this write and is only reachable once the node is written.
    uint32_t kept[kIndirectEntries];
    std::memcpy(kept, ptrs, sizeof kept);
    FirstNew firstNew;
    int32_t rc = WriteEntries(c, level, ptrs, kIndirectEntries, rel, &changed, &firstNew);
    if (changed) {
        for (int i = 0; i < kIndirectEntries; ++i)
            PutLe32(FsBufData(nb), 4 * static_cast<size_t>(i), ptrs[i]);
        nb->flags |= kBufDirty;
    }
    const int32_t put = PutBuffer(nb);
    if (put < 0) {
        // The disk keeps the node as it was (a new one is not linked at
        // all): everything this write added below it goes back to the map,
        // and the fork ends where it did before the first added entry. What
        // went into blocks already linked stays written.
        FreeUnlinkedEntries(*c.vol, level, ptrs, kept);
        if (node == 0) FsClearBlockBit(*c.vol, blk);
        if (firstNew.seen) {
            c.newSize = firstNew.size;
            c.written = firstNew.written;
        }
        return rc < 0 ? rc : put;
    }
    *out = blk;
    return rc;
}

// Walks fork `fork` of descriptor `fd` level by level from c.block.
int32_t WriteFork(WriteCtx& c, uint8_t* fd, int fork) {
    for (int level = 0; level < kForkLevels && c.remaining > 0; ++level) {
        if (c.block >= kForkLevelLimit[level]) continue;
        const uint32_t rel = c.block - kForkLevelBase[level];
        int32_t rc = 0;
        if (level == 0) {
            uint32_t ptrs[kForkDirect];
            ForkDirectPointers(fd, fork, ptrs);
            bool changed = false;
            rc = WriteEntries(c, 0, ptrs, kForkDirect, rel, &changed);
            if (changed)
                for (int i = 0; i < kForkDirect; ++i)
                    PutLe32(fd, FdDirectOffset(fork, i), ptrs[i]);
        } else {
            const size_t at = FdIndirectOffset(fork, level);
            const uint32_t top = GetLe32(fd, at);
            uint32_t out = 0;
            rc = WriteNode(c, level, top, rel, &out);
            if (!c.dry && top == 0 && out != 0) PutLe32(fd, at, out);
        }
        if (rc < 0) return rc;
    }
    return 0;
}

// Checks the chain: 0 with the buffer count and byte total, or a status.
int32_t CountChain(FsBuffer* chain, uint32_t offset, uint32_t* buffers) {
    uint64_t total = 0;
    uint32_t n = 0;
    for (FsBuffer* b = chain; b != nullptr; b = b->next) {
        if (++n > static_cast<uint32_t>(kWriteMaxBuffers)) return kFsBadArgument;
        total += FsBufCount(b);
    }
    if (total < 1) return kFsBadLength;
    // Fork sizes are 32-bit, and the tree holds 16,843,111 blocks.
    if (offset + total > UINT32_MAX ||
        (offset + total) / kBlockBytes >= uint64_t{kForkMaxBlocks} + 1)
        return kFsBadArgument;
    *buffers = n;
    return 0;
}

// Sizes and dates after a write of `newSize` bytes into `fork`.
void StampWrite(uint8_t* fd, int fork, uint32_t newSize) {
    const uint32_t now = StoreSysTod();
    PutLe32(fd, kFdModified, now);
    const FileStatus st = FileStatusDecode(fd);
    if (fork == kForkData) {
        if (newSize > st.size) PutLe32(fd, kFdSize, newSize);
        if ((st.flags & kFdKindMask) != kFdKindContainer) PutLe32(fd, kFdObjectModified, now);
    } else {
        if (newSize > st.optionsSize) PutLe32(fd, kFdOptionsSize, newSize);
        PutLe32(fd, kFdObjectModified, now);
    }
}

// Steps after the descriptor is held: validation, counting, allocation and
// the write itself. The chain is consumed.
int32_t WriteHeld(int32_t mode, FsBuffer* fdBuf, VolumeRecord* vol, FsBuffer* chain, int fork,
                  bool* wake) {
    uint8_t* fd = FsBufData(fdBuf);
    const FileStatus st = FileStatusDecode(fd);
    const uint32_t offset = FsBufOffset(chain);
    if (!DcbValid(vol->dcb)) {
        // The volume's geometry cannot be trusted: nothing is written.
        Report("FsWrite: DCB checksum error", kStoreNotReady, __LINE__);
        PutEmptyFsBufferChain(chain);
        return kStoreNotReady;
    }
    const bool container = (st.flags & kFdKindMask) == kFdKindContainer;
    const uint32_t size = fork == kForkData ? st.size : st.optionsSize;
    // Entries added by DirAddEntry (mode 3) keep the container's image
    // exact; entries written any other way are not followed by it.
    if (container && fork == kForkData && mode != kWriteHeldFd) DirIndexDropHeld(fdBuf);
    int32_t rc = 0;
    uint32_t buffers = 0;
    if (mode == kWriteFromClient && fork == kForkData && container)
        rc = kFsNoAccess;
    else if (offset > size)
        rc = kFsPastEnd;
    else
        rc = CountChain(chain, offset, &buffers);
    if (rc < 0) {
        PutEmptyFsBufferChain(chain);
        return rc;
    }
    *wake = (st.flags & kFdNotifyWrite) != 0;

    WriteCtx c;
    c.vol = vol;
    c.volume = static_cast<int16_t>(FileIdVolume(FsBufFileId(fdBuf)));
    c.newSize = size;
    c.block = offset / kBlockBytes;
    c.remaining = buffers;
    c.cur = chain;
    const uint32_t zero = 0;
    c.list = &zero;
    if ((rc = WriteFork(c, fd, fork)) < 0) {
        PutEmptyFsBufferChain(chain);
        return rc;
    }
    const uint32_t reserve = DataReserve();
    if (static_cast<uint32_t>(vol->header.volumeNumber) == kReserveVolume && reserve >= 1 &&
        st.owner != kSuperUserId && FreeDataBlocks(*vol) - c.needed < int64_t{reserve}) {
        PutEmptyFsBufferChain(chain);
        return kFsDiskFull;
    }
    uint32_t list[kMaxNewBlocks + 1] = {};
    if (c.needed > kMaxNewBlocks) {
        PutEmptyFsBufferChain(chain);
        return kFsBadArgument;
    }
    if (c.needed > 0 && FsAllocDataBlocks(*vol, c.needed, list) < c.needed) {
        FreeBlocks(*vol, list);
        PutEmptyFsBufferChain(chain);
        return kFsDiskFull;
    }

    c.dry = false;
    c.newSize = size;
    c.block = offset / kBlockBytes;
    c.remaining = buffers;
    c.cur = chain;
    c.list = list;
    c.listPos = 0;
    rc = WriteFork(c, fd, fork);
    FreeBlocks(*vol, list + c.listPos);  // blocks a failed write did not use
    PutEmptyFsBufferChain(c.cur);
    StampWrite(fd, fork, c.newSize);
    fdBuf->flags |= kBufDirty;
    return rc < 0 ? rc : static_cast<int32_t>(c.written);
}

// Empties the forks chosen by `which` of the held descriptor: the tree is
// cut from the descriptor, the descriptor written, and only then the blocks
// given back.
int32_t EmptyForks(FileId fid, uint32_t which) {
    FsBuffer* fdBuf = nullptr;
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetFdBuffer(fid, &fdBuf, &vol);
    if (rc < 0) return rc;
    uint8_t* fd = FsBufData(fdBuf);
    uint8_t cut[kFdBytes] = {};
    for (int fork = 0; fork < 2; ++fork) {
        if (!(which & (fork == kForkData ? kTruncData : kTruncOptions))) continue;
        std::memcpy(cut + kTreeStart[fork], fd + kTreeStart[fork], kTreeBytes);
        std::memset(fd + kTreeStart[fork], 0, kTreeBytes);
        PutLe32(fd, fork == kForkData ? kFdSize : kFdOptionsSize, 0);
    }
    PutLe32(fd, kFdModified, StoreSysTod());
    fdBuf->flags |= kBufDirty;
    if (which & kTruncData) DirIndexDropHeld(fdBuf);
    if ((rc = PutBuffer(fdBuf)) < 0) return rc;
    if (int32_t freed = FsFreeFile(*vol, cut); freed < 0)
        Report("FsTruncate: blocks left allocated", freed, __LINE__);
    return 0;
}

}  // namespace

int32_t FsWrite(int32_t mode, FsBuffer* buf, VolumeRecord* vol, int32_t fork) {
    if (mode < kWriteFromClient || mode > kWriteHeldFd || buf == nullptr) {
        if (mode != kWriteHeldFd) PutEmptyFsBufferChain(buf);
        return kFsBadArgument;
    }
    FsBuffer* fdBuf = nullptr;
    FsBuffer* chain = buf;
    if (mode == kWriteHeldFd) {
        fdBuf = buf;
        chain = buf->next;
        buf->next = nullptr;
        if (chain == nullptr) return kFsBadLength;
        if (FsBufFileId(chain) != FsBufFileId(fdBuf)) {
            PutEmptyFsBufferChain(chain);
            return kFsBadArgument;
        }
    }
    if (fork != kForkData && fork != kForkOptions) {
        PutEmptyFsBufferChain(chain);
        return kFsBadArgument;
    }
    if (static_cast<int32_t>(FsBufOffset(chain)) < 0) {
        PutEmptyFsBufferChain(chain);
        return kFsBadOffset;
    }
    const FileId fid = FsBufFileId(chain);
    if (mode != kWriteHeldFd) {
        if (int32_t rc = FsGetFdBuffer(fid, &fdBuf, &vol); rc < 0) {
            PutEmptyFsBufferChain(chain);
            return rc;
        }
    } else if (vol == nullptr) {
        if (int32_t rc = FsGetVolumeRecord(FileIdVolume(fid), &vol); rc < 0) {
            PutEmptyFsBufferChain(chain);
            return rc;
        }
    }
    bool wake = false;
    int32_t rc = WriteHeld(mode, fdBuf, vol, chain, fork, &wake);
    if (mode != kWriteHeldFd) {
        // The descriptor carries the new sizes: a write that could not store
        // it has failed.
        const int32_t put = PutBuffer(fdBuf);
        if (rc >= 0 && put < 0) rc = put;
    }
    if (rc >= 0 && wake) FsWakeFile(fid);
    return rc;
}

uint32_t FsAllocBits(VolumeRecord& vol, uint32_t count, uint32_t first, uint32_t last,
                     uint32_t* list) {
    while (*list != 0)
        ++list;
    uint32_t taken = 0;
    uint32_t from = first;
    while (taken < count && from <= last) {
        uint32_t b = 0;
        if (FsTakeFirstClearBit(vol, from, last, &b) < 0) break;
        list[taken++] = b;
        list[taken] = 0;
        from = b + 1;
    }
    return taken;
}

uint32_t FsAllocDataBlocks(VolumeRecord& vol, uint32_t count, uint32_t* list) {
    const uint32_t groups = vol.dcb.groups;
    if (groups == 0 || vol.dcb.groupStart == nullptr || vol.dcb.groupEnd == nullptr) return 0;
    const uint32_t at = vol.allocCursor.load();
    uint32_t cursor = at < groups ? at : 0;
    uint32_t got = 0;
    for (;;) {
        const uint32_t started = cursor;
        for (uint32_t g = cursor; g < groups && got < count; ++g) {
            const uint32_t first = vol.dcb.groupEnd[g] + 1;
            const uint32_t next = vol.dcb.groupStart[g + 1];
            if (next == 0 || first > next - 1) continue;
            const uint32_t n = FsAllocBits(vol, count - got, first, next - 1, list);
            if (n > 0) {
                got += n;
                vol.allocCursor = g;
            }
        }
        if (got < count && vol.header.offset > 0) {
            // Blocks between the reserved area and group 0. Blocks 0-4 (the
            // header, the online word and the security record) never hold
            // data, even when blocksPerTrack is below 5.
            const uint32_t origin = vol.header.blocksPerTrack < kFirstDataOrigin
                                        ? kFirstDataOrigin
                                        : vol.header.blocksPerTrack;
            const uint32_t before = vol.dcb.groupStart[0];
            if (before > origin) {
                const uint32_t n = FsAllocBits(vol, count - got, origin, before - 1, list);
                if (n > 0) {
                    got += n;
                    vol.allocCursor = 0;
                }
            }
        }
        if (got >= count || started == 0) break;
        cursor = 0;
    }
    return got;
}

int32_t FsTruncate(FileId fid, uint32_t which) {
    return EmptyForks(fid, which & (kTruncData | kTruncOptions));
}

int32_t FsClearForks(FileId fid) {
    return EmptyForks(fid, kTruncData | kTruncOptions);
}

int32_t FsCopyFork(FsBuffer* srcFd, FsBuffer* dstFd, VolumeRecord* dstVol, int32_t fork) {
    const FileId dst = FsBufFileId(dstFd);
    if (fork == kForkData) DirIndexDropHeld(dstFd);
    int32_t offset = 0;
    for (;;) {
        FsBuffer* chain = nullptr;
        const int32_t got =
            FsRead(kReadHeldFd, ReadTarget{.fd = srcFd}, offset, kReadChainBytes, fork, &chain);
        if (got <= 0) return got;
        for (FsBuffer* b = chain; b != nullptr; b = b->next)
            FsBufSetFileId(b, dst);
        dstFd->next = chain;
        const int32_t rc = FsWrite(kWriteHeldFd, dstFd, dstVol, fork);
        if (rc < 0) return rc;
        if (got < kReadChainBytes) return 0;
        offset += got;
    }
}

namespace {

// Copies the options fork of `src` into `dst`, and the data fork after it
// when `withData`, holding both descriptors.
int32_t CopyHeldForks(FileId src, FileId dst, bool withData) {
    if (src == dst) return kFsBadArgument;
    // Two descriptors are held: take them in block order, so that two
    // copies between the same files in opposite directions cannot deadlock.
    const int32_t srcBlock = FsFdBlock(src);
    if (srcBlock < 0) return srcBlock;
    const int32_t dstBlock = FsFdBlock(dst);
    if (dstBlock < 0) return dstBlock;
    const bool srcFirst = FileIdVolume(src) != FileIdVolume(dst)
                              ? FileIdVolume(src) < FileIdVolume(dst)
                              : srcBlock < dstBlock;
    FsBuffer* srcFd = nullptr;
    FsBuffer* dstFd = nullptr;
    VolumeRecord* dstVol = nullptr;
    int32_t rc = srcFirst ? FsGetFdBuffer(src, &srcFd) : FsGetFdBuffer(dst, &dstFd, &dstVol);
    if (rc < 0) return rc;
    rc = srcFirst ? FsGetFdBuffer(dst, &dstFd, &dstVol) : FsGetFdBuffer(src, &srcFd);
    if (rc < 0) {
        PutBuffer(srcFirst ? srcFd : dstFd);
        return rc;
    }
    rc = FsCopyFork(srcFd, dstFd, dstVol, kForkOptions);
    if (rc >= 0 && withData) rc = FsCopyFork(srcFd, dstFd, dstVol, kForkData);
    PutBuffer(srcFd);
    const int32_t put = PutBuffer(dstFd);
    return rc < 0 ? rc : put;
}

}  // namespace

int32_t FsCopyForks(FileId src, FileId dst) {
    return CopyHeldForks(src, dst, true);
}

int32_t FsCopyOptionsFork(FileId src, FileId dst) {
    return CopyHeldForks(src, dst, false);
}
