// Block-tree walks of descriptors.
#include "diskserver/store/blocktree.h"

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/filestatus.h"
#include "platform/kernel/byteorder.h"

namespace {

// Walks the block numbers of a descriptor: the direct ones of each fork and its indirect trees of
// one to three levels, read through the cache. Marking sets the map bits as it goes and carries on
// past a bad entry. Freeing first collects all the numbers without touching the map, and clears
// bits only when the whole walk has succeeded.
int16_t VolumeOf(const VolumeRecord& vol) {
    return vol.header.volumeNumber;
}

// Reads the 256 numbers of an indirect block.
int32_t ReadIndirect(const VolumeRecord& vol, uint32_t node,
                     uint32_t (&entries)[kIndirectEntries]) {
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(VolumeOf(vol), static_cast<int32_t>(node), &buf);
    if (rc < 0) return rc;
    const uint8_t* data = FsBufData(buf);
    for (int i = 0; i < kIndirectEntries; ++i)
        entries[i] = GetLe32(data, 4 * i);
    // The entries are copied and the buffer is given back before returning, so the recursive walks
    // hold no cache buffer while they go down a level.
    PutBuffer(buf);
    return 0;
}

int32_t MarkFork(VolumeRecord& vol, const uint8_t* fd, int fork) {
    int32_t result = 0;
    for (int i = 0; i < kForkDirect; ++i) {
        uint32_t b = GetLe32(fd, FdDirectOffset(fork, i));
        if (b == 0) continue;
        int32_t rc = FsSetBlockBit(vol, b);
        // The walk goes on after a failure, so the result is the last error met, not the first.
        if (rc < 0) result = rc;
    }
    for (int level = 1; level <= 3; ++level) {
        uint32_t node = GetLe32(fd, FdIndirectOffset(fork, level));
        if (node == 0) continue;
        int32_t rc = FsMarkTree(vol, node, level);
        if (rc < 0) result = rc;
    }
    return result;
}

// Appends in post-order: a level 2 node 50 whose only entry is 60, which lists 70 and 71, gives
// 70, 71, 60, 50. After an error `blocks` holds a partial list that must not be used for freeing.
int32_t CollectTree(const VolumeRecord& vol, uint32_t node, int level,
                    std::vector<uint32_t>& blocks) {
    // Checked before the read, and so also covers the entries of higher levels, which arrive here
    // through the recursion.
    if (node >= vol.header.blocks) return kFsBadBlockNumber;
    uint32_t entries[kIndirectEntries];
    int32_t rc = ReadIndirect(vol, node, entries);
    if (rc < 0) return rc;
    for (uint32_t b : entries) {
        if (b == 0) continue;
        if (level == 1) {
            if (b >= vol.header.blocks) return kFsBadBlockNumber;
            blocks.push_back(b);
        } else if ((rc = CollectTree(vol, b, level - 1, blocks)) < 0) {
            return rc;
        }
    }
    blocks.push_back(node);  // the indirect block itself, after its entries
    return 0;
}

// Unlike MarkFork it stops at the first error, since an incomplete list is of no use to the
// callers that free.
int32_t CollectFork(const VolumeRecord& vol, const uint8_t* fd, int fork,
                    std::vector<uint32_t>& blocks) {
    for (int i = 0; i < kForkDirect; ++i) {
        uint32_t b = GetLe32(fd, FdDirectOffset(fork, i));
        if (b == 0) continue;
        if (b >= vol.header.blocks) return kFsBadBlockNumber;
        blocks.push_back(b);
    }
    for (int level = 1; level <= 3; ++level) {
        uint32_t node = GetLe32(fd, FdIndirectOffset(fork, level));
        if (node == 0) continue;
        int32_t rc = CollectTree(vol, node, level, blocks);
        if (rc < 0) return rc;
    }
    return 0;
}

// The status of each clear is dropped, so a bit that is already clear does not keep the rest from
// being freed.
void ClearAll(VolumeRecord& vol, const std::vector<uint32_t>& blocks) {
    for (uint32_t b : blocks)
        FsClearBlockBit(vol, b);
}

}  // namespace

int32_t FsMarkTree(VolumeRecord& vol, uint32_t node, int level) {
    // The node is marked before it is read. A number out of range or already in use ends this
    // branch here, which also stops a tree that points back to one of its own indirect blocks from
    // recursing forever.
    int32_t rc = FsSetBlockBit(vol, node);
    if (rc < 0) return rc;
    uint32_t entries[kIndirectEntries];
    if ((rc = ReadIndirect(vol, node, entries)) < 0) return rc;
    int32_t result = 0;
    for (uint32_t b : entries) {
        if (b == 0) continue;
        // At level 1 the entries are the fork's blocks themselves; above that each one is the root
        // of a tree one level lower.
        rc = level == 1 ? FsSetBlockBit(vol, b) : FsMarkTree(vol, b, level - 1);
        if (rc < 0) result = rc;
    }
    return result;
}

int32_t FsMarkFile(VolumeRecord& vol, const uint8_t* fd) {
    int32_t rc = MarkFork(vol, fd, kForkData);
    if (rc < 0) return rc;
    return MarkFork(vol, fd, kForkOptions);
}

int32_t FsCollectFile(const VolumeRecord& vol, const uint8_t* fd, std::vector<uint32_t>& blocks) {
    int32_t rc = CollectFork(vol, fd, kForkData, blocks);
    if (rc < 0) return rc;
    return CollectFork(vol, fd, kForkOptions, blocks);
}

int32_t FsFreeFile(VolumeRecord& vol, const uint8_t* fd) {
    std::vector<uint32_t> blocks;
    int32_t rc = FsCollectFile(vol, fd, blocks);
    // One bad block number anywhere in either fork means that no bit of the file is cleared.
    if (rc < 0) return rc;
    ClearAll(vol, blocks);
    return 0;
}

// Frees the indirect block `node` along with everything below it, again only after the whole tree
// could be read.
int32_t FsFreeTree(VolumeRecord& vol, uint32_t node, int level) {
    std::vector<uint32_t> blocks;
    int32_t rc = CollectTree(vol, node, level, blocks);
    if (rc < 0) return rc;
    ClearAll(vol, blocks);
    return 0;
}
