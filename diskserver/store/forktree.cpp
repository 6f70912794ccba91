// Fork tree helpers.
#include "diskserver/store/forktree.h"

#include "diskserver/store/cache.h"
#include "diskserver/store/fsread.h"
#include "platform/kernel/byteorder.h"

// Unpacks little-endian block pointers into the caller's array, which needs room for 103 direct or
// 256 indirect entries.
void ForkDirectPointers(const uint8_t* fd, int fork, uint32_t* ptrs) {
    for (int i = 0; i < kForkDirect; ++i)
        ptrs[i] = GetLe32(fd, FdDirectOffset(fork, i));
}

int32_t ForkReadPointers(int16_t volume, uint32_t block, uint32_t* ptrs) {
    if (block == 0) return kFsPastEnd;
    FsBuffer* b = nullptr;
    int32_t rc = GetBuffer(volume, static_cast<int32_t>(block), &b);
    if (rc < 0) return rc;
    const uint8_t* data = FsBufData(b);
    for (int i = 0; i < kIndirectEntries; ++i)
        ptrs[i] = GetLe32(data, 4 * static_cast<size_t>(i));
    // The pointers are copied out first, because the block may be reused once the buffer is given
    // back.
    PutBuffer(b);
    return 0;
}
