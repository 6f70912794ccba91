// The block cursor of the tree walks (delete, copy, tree size): a container
// read one 1024-byte block at a time into a copy, so that a walk holds no
// cache buffer while it works on the entries or descends, however deep the
// tree. The cursor remembers the volume block of its copy, so that a walk can
// rewrite an entry in place.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fileid.h"

struct DirCursor {
    FileId container = 0;
    uint8_t block[kBlockBytes] = {};
    uint32_t bytes = 0;       // bytes in `block`; 0 at the end of the fork
    uint32_t pos = 0;         // offset in `block` of the next entry
    uint32_t forkOffset = 0;  // fork offset of `block`
    int16_t volume = -1;      // where `block` lies on disk
    int32_t diskBlock = -1;
};

// Starts the cursor at the first block of `container`'s data fork. 0 or a
// descriptor or read status.
int32_t DirCursorStart(DirCursor& c, FileId container);

// The next used entry: 1 with its file id in *fid and its offset in the
// cursor's block in *at; 0 at the end of the fork (or, without `nextBlock`,
// at the end of the current block); a read status. Reads the next block when
// the current one is used up and was full.
int32_t DirCursorNext(DirCursor& c, FileId* fid, uint32_t* at, bool nextBlock = true);

// Rewrites the file id of the entry at `at` of the cursor's current block on
// disk, from `fid` to `replacement`, and in the copy. When the block no
// longer holds `fid` there (the container changed meanwhile), the entry is
// looked up in the container instead. 0 or a status.
int32_t DirCursorReplace(DirCursor& c, uint32_t at, FileId fid, FileId replacement);
