// Allocation map bits.
#include "diskserver/store/bitmap.h"

#include <mutex>

#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"

namespace {

// Keeps the in-memory allocation map of a volume and its count of used blocks in step. FsInitMap
// has to run first, because it creates the semaphore that the other locking functions take. Those
// that change a bit check under that lock that a map exists and the volume is not stopped, then
// change bit and counter together. FsTestBlockBit reads without the lock.
bool MapUsable(const VolumeRecord& vol) {
    return vol.dcb.map != nullptr && vol.diskState.load() != kDiskStopped;
}

// Block 13 is bit 5 of byte 1. The range is not checked here, so callers must do that first.
bool BitAt(const uint8_t* map, uint32_t block) {
    return (map[block >> 3] >> (block & 7)) & 1;
}

}  // namespace

// The sum is made in 64 bits so that counts near the 32-bit limit do not wrap. For 100 blocks, 131
// >> 3 is 16 bytes, or 128 bits, of which 28 are padding.
uint32_t FsMapBytes(uint32_t blocks) {
    return static_cast<uint32_t>(((uint64_t{blocks} + 31) >> 3) & ~uint64_t{3});
}

int32_t FsInitMap(VolumeRecord& vol) {
    if (!vol.bitMapSemReady) {
        int32_t rc = CreateFastSem(vol.bitMapSem, "bitMapSem");
        if (rc != 0)
            NineOneOneFunc(1, "FsInitMap: Fail to CreateFastSem for bitMapSem", rc, "fsmap",
                           __LINE__, __DATE__);
        vol.bitMapSemReady = true;
    }
    std::lock_guard<FastSem> lock(vol.bitMapSem);
    // The old map is dropped before the new one is allocated, so a failed allocation leaves the
    // volume without a map and later bit changes give kStoreNotReady.
    TvFree(vol.dcb.map);
    vol.dcb.map = nullptr;
    vol.dcb.mapBytes = 0;
    const uint32_t blocks = vol.header.blocks;
    const uint32_t bytes = FsMapBytes(blocks);
    // A volume of 0 blocks still gets 4 bytes, while mapBytes stays 0.
    auto* map = static_cast<uint8_t*>(Alloc(bytes == 0 ? 4 : bytes));
    if (map == nullptr) return kKernNoMemory;
    // Padding: bits blocks..(32 * words - 1) are set so they are never taken.
    for (uint64_t b = blocks; b < uint64_t{bytes} * 8; ++b)
        map[b >> 3] |= 1u << (b & 7);
    vol.dcb.map = map;
    vol.dcb.mapBytes = bytes;
    return 0;
}

void FsDiscardMap(VolumeRecord& vol) {
    std::lock_guard<FastSem> lock(vol.bitMapSem);
    TvFree(vol.dcb.map);
    vol.dcb.map = nullptr;
    vol.dcb.mapBytes = 0;
}

int32_t FsSetBlockBit(VolumeRecord& vol, uint32_t block) {
    if (block >= vol.header.blocks) return kFsBadBlockNumber;
    std::lock_guard<FastSem> lock(vol.bitMapSem);
    if (!MapUsable(vol)) return kStoreNotReady;
    // Refusing a bit that is already set keeps the block from being counted twice.
    if (BitAt(vol.dcb.map, block)) return kFsBlockAllocated;
    vol.dcb.map[block >> 3] |= 1u << (block & 7);
    ++vol.blocksInUse;
    return 0;
}

int32_t FsClearBlockBit(VolumeRecord& vol, uint32_t block) {
    if (block >= vol.header.blocks) return kFsBadBlockNumber;
    std::lock_guard<FastSem> lock(vol.bitMapSem);
    if (!MapUsable(vol)) return kStoreNotReady;
    if (!BitAt(vol.dcb.map, block)) return kFsBlockNotAllocated;
    vol.dcb.map[block >> 3] &= static_cast<uint8_t>(~(1u << (block & 7)));
    --vol.blocksInUse;
    return 0;
}

bool FsTestBlockBit(const VolumeRecord& vol, uint32_t block) {
    // Without a map every block reads as set, so a caller does not mistake it for free.
    if (vol.dcb.map == nullptr || block >= vol.header.blocks) return true;
    return BitAt(vol.dcb.map, block);
}

int32_t FsTakeFirstClearBit(VolumeRecord& vol, uint32_t first, uint32_t last, uint32_t* block) {
    std::lock_guard<FastSem> lock(vol.bitMapSem);
    if (!MapUsable(vol)) return kStoreNotReady;
    // Must come before the clamp, where blocks - 1 would wrap around for 0 blocks.
    if (vol.header.blocks == 0) return kFsDiskFull;
    if (last >= vol.header.blocks) last = vol.header.blocks - 1;
    for (uint32_t b = first; b <= last; ++b) {
        // Whole bytes of set bits are skipped at once.
        if ((b & 7) == 0 && vol.dcb.map[b >> 3] == 0xFF && b + 7 <= last) {
            // The loop's own increment adds the eighth step: from block 8, b becomes 15 and then
            // 16.
            b += 7;
            continue;
        }
        if (!BitAt(vol.dcb.map, b)) {
            // Finding and taking happen under one lock, so two callers cannot get the same block.
            vol.dcb.map[b >> 3] |= 1u << (b & 7);
            ++vol.blocksInUse;
            *block = b;
            return 0;
        }
    }
    return kFsDiskFull;
}

uint32_t FsMapSum(const uint8_t* map, uint32_t bytes) {
    uint32_t sum = 0;
    for (uint32_t off = 0; off + 4 <= bytes; off += 4)
        sum += GetLe32(map, off);
    return sum;
}
