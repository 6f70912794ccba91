// The in-memory record of one disk volume (`VolumeRecord`), its geometry
// block (`DCB`), its handle pool and the disk states, with the codecs of the
// stored forms: the map file keeps the first 8422 bytes of a volume record,
// little-endian at fixed offsets. Pointers and semaphore handles are written
// as 0 and ignored on reading; they exist only in memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diskserver/store/podfile.h"
#include "diskserver/store/podheader.h"
#include "platform/kernel/kernel.h"

inline constexpr size_t kVolumeRecordBytes = 8422;
inline constexpr size_t kDcbBytes = 38;
inline constexpr size_t kPodPathChars = 260;  // longest host path of a pod directory
inline constexpr int32_t kMaxDataFiles = 1000;

// Disk states of a slot (texts in the status display).
inline constexpr int32_t kDiskStopped = 1;
inline constexpr int32_t kDiskStopping = 2;
inline constexpr int32_t kDiskStarting = 3;
inline constexpr int32_t kDiskDriverReady = 4;
inline constexpr int32_t kDiskFsNotReady = 5;
inline constexpr int32_t kDiskFsDamaged = 6;
inline constexpr int32_t kDiskFsReady = 7;
inline constexpr int32_t kDiskOffline = 8;
inline constexpr int32_t kDiskGoingOffline = 9;
inline constexpr int32_t kDiskOnline = 10;

// One open data file of a pod, idle in the pool or in use by one transfer.
struct DiskHandle {
    DiskHandle* next = nullptr;  // links of the pool's circular list
    DiskHandle* prev = nullptr;
    PodFile file;
    uint8_t* transfer = nullptr;  // 10-block transfer buffer, allocated with the handle
};

// Idle handles of a pod, one circular list per data-file number; `sem`
// ("HandlePoolSem") guards the lists and is taken after "DiskIoSem".
struct HandlePool {
    FastSem sem;
    bool semReady = false;
    DiskHandle* lists[kMaxDataFiles] = {};  // head of each list, nullptr when empty
};

// Geometry block of a mounted volume.
struct Dcb {
    uint32_t groups = 0;
    uint32_t descriptors = 0;
    uint32_t* groupStart = nullptr;  // groups + 1 entries (Alloc)
    uint32_t* groupEnd = nullptr;    // groups entries (Alloc)
    uint8_t reserved[6] = {};
    uint16_t fidFormat = 0;  // 65, 1 or 0
    uint32_t mapBytes = 0;
    uint8_t* map = nullptr;  // allocation map (Alloc)
    uint32_t rootFid = 0;
    uint16_t checksum = 0;
};

// Codec of the 38-byte stored form (pointer words 0). Decoding gives null
// pointers.
void DcbEncode(const Dcb& dcb, uint8_t* p);
Dcb DcbDecode(const uint8_t* p);
// Sets `checksum` so that the stored form sums to 0; DcbValid checks that.
void DcbSeal(Dcb& dcb);
bool DcbValid(const Dcb& dcb);

struct VolumeRecord {
    uint8_t driveLetter = 0;  // 0: no pod path
    VolumeHeader header;      // identity copy of the pod header
    HandlePool handles;
    Dcb dcb;
    FastSem bitMapSem;  // "bitMapSem" of the allocation map, taken alone
    bool bitMapSemReady = false;
    std::atomic<int32_t> diskState{0};  // kDisk*; readable without a lock
    // Counters and the group cursor are changed by every file-service
    // process at once (blocksInUse under "bitMapSem", the others under no
    // lock), so they are atomic: an update is never lost.
    std::atomic<uint32_t> descriptorsInUse{0};
    std::atomic<uint32_t> blocksInUse{0};
    std::atomic<uint32_t> allocCursor{0};  // allocation cursor of the write path
    char path[kPodPathChars + 1] = {};     // host path of the pod directory
};

// Writes the 8422 stored bytes of a volume record.
void VolumeRecordEncode(const VolumeRecord& rec, uint8_t* p);
// Reads the stored fields of 8422 bytes into `rec`: drive letter, header,
// the DCB's numbers, disk state, counters and path (NUL-terminated within its
// 260 bytes). The handle pool, semaphores and the DCB's pointers of `rec` are
// left as they are.
void VolumeRecordDecode(const uint8_t* p, VolumeRecord& rec);
