// Block cursor of the tree walks.
#include "diskserver/store/dirwalk.h"

#include <cstring>

#include "diskserver/store/cache.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"

namespace {

// Replaces the cursor's copy with the block at this fork offset and frees the chain, so no buffer
// stays held. A null chain leaves bytes at 0, which DirCursorNext takes as the end.
int32_t LoadBlock(DirCursor& c, uint32_t offset) {
    FsBuffer* chain = nullptr;
    const int32_t rc =
        FsRead(kReadToChain, ReadTarget{.fileId = c.container}, static_cast<int32_t>(offset),
               static_cast<int32_t>(kBlockBytes), 0, &chain);
    if (rc < 0) return rc;
    c.bytes = 0;
    c.pos = 0;
    c.forkOffset = offset;
    if (chain != nullptr) {
        c.bytes = FsBufCount(chain);
        if (c.bytes > kBlockBytes) c.bytes = kBlockBytes;
        std::memcpy(c.block, FsBufData(chain), c.bytes);
        c.volume = chain->volume;
        c.diskBlock = chain->block;
    }
    FsFreeChain(chain);
    return 0;
}

}  // namespace

int32_t DirCursorStart(DirCursor& c, FileId container) {
    c.container = container;
    return LoadBlock(c, 0);
}

int32_t DirCursorNext(DirCursor& c, FileId* fid, uint32_t* at, bool nextBlock) {
    for (;;) {
        while (c.pos + kDirEntryBytes <= c.bytes) {
            const uint32_t here = c.pos;
            c.pos += kDirEntryBytes;
            const FileId id = DirEntryFileId(c.block + here);
            // A file id of 0 marks an unused entry, which may lie between used ones.
            if (id == 0) continue;
            *fid = id;
            *at = here;
            return 1;
        }
        // A short block is the last one of the fork.
        if (c.bytes < kBlockBytes || !nextBlock) return 0;
        // With a fork of exactly 1024 bytes, the first block is full, so offset 0 + 1024 is
        // loaded. It yields 0 bytes, and the next pass ends the walk.
        if (int32_t rc = LoadBlock(c, c.forkOffset + c.bytes); rc < 0) return rc;
    }
}

int32_t DirCursorReplace(DirCursor& c, uint32_t at, FileId fid, FileId replacement) {
    DirEntrySetFileId(c.block + at, replacement);
    FsBuffer* b = nullptr;
    if (c.diskBlock >= 0 && GetBuffer(c.volume, c.diskBlock, &b) == 0) {
        // The copy may be older than the disk, so the entry is overwritten only if it still holds
        // the expected id.
        if (DirEntryFileId(FsBufData(b) + at) == fid) {
            DirEntrySetFileId(FsBufData(b) + at, replacement);
            // The index counts entries from the start of the fork, not of the block.
            DirIndexNote(c.container, (c.forkOffset + at) / static_cast<uint32_t>(kDirEntryBytes),
                         FsBufData(b) + at);
            b->flags |= kBufDirty;
            const int32_t rc = PutBuffer(b);
            // The index already has the replacement. If storing the block fails, it is dropped
            // rather than left to disagree with the disk.
            if (rc < 0) DirIndexDrop(c.container);
            return rc;
        }
        PutBuffer(b);
    }
    return DirReplaceEntry(c.container, fid, replacement);
}
