// Disk online, offline and stop.
#include "diskserver/store/diskstate.h"

#include <mutex>

#include "diskserver/store/cache.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/byteorder.h"

namespace {

std::mutex stopLock;  // one stop at a time, so a disk is stopped once

void SetStatus(PodEntry& entry, int32_t code) {
    entry.status = StatusRecord{code, {0, 0, 0}};
}

bool OtherOnlineWithNumber(const PodEntry& entry) {
    const int16_t number = entry.volume.header.volumeNumber & 31;
    for (int i = 0; i < kLocalSlots; ++i) {
        const PodEntry& other = podTable[i];
        if (&other == &entry || other.kind.load() != kSlotDisk) continue;
        if (other.volume.diskState.load() == kDiskOnline &&
            (other.volume.header.volumeNumber & 31) == number)
            return true;
    }
    return false;
}

// Writes the online word of block 3: 0 or the failed read's or write's status.
int32_t WriteOnlineWord(const PodEntry& entry, uint16_t value) {
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(entry.volume.header.volumeNumber, 3, &buf);
    if (rc < 0) return rc;
    PutLe16(FsBufData(buf), 0, value);
    buf->flags |= kBufDirty;
    return PutBuffer(buf);
}

}  // namespace

int32_t DiskOnline(PodEntry& entry) {
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOnline) return kDiskAlreadyOnline;
    if (state < kDiskOffline) return kDiskNotReady;
    if (OtherOnlineWithNumber(entry)) return kDiskNumberUsed;
    // The remembered choice is written first: a disk whose block 3 cannot be
    // written does not come online unremembered.
    const int32_t rc = WriteOnlineWord(entry, 1);
    if (rc < 0) return rc;
    entry.volume.diskState.store(kDiskOnline);
    SetStatus(entry, kDiskOnline);
    return 0;
}

int32_t DiskOffline(PodEntry& entry) {
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOffline) return kDiskAlreadyOffline;
    if (state < kDiskOffline) return kDiskNotReady;
    entry.volume.diskState.store(kDiskGoingOffline);
    SetStatus(entry, kDiskGoingOffline);
    entry.volume.diskState.store(kDiskOffline);
    SetStatus(entry, kDiskOffline);
    return WriteOnlineWord(entry, 0);
}

int32_t DiskStop(PodEntry& entry) {
    std::lock_guard<std::mutex> once(stopLock);
    VolumeRecord& vol = entry.volume;
    if (!PodLocalDisksMounted() || vol.diskState.load() < kDiskOffline) return 0;
    vol.diskState.store(kDiskOffline);
    SetStatus(entry, kDiskOffline);
    // The map is saved and the disk stopped under "bitMapSem": from then on
    // no bit of the map changes (bit changes refuse a stopped volume).
    std::lock_guard<FastSem> g(vol.bitMapSem);
    FsWriteMap(vol);
    vol.diskState.store(kDiskStopped);
    SetStatus(entry, kDiskStopped);
    return 0;
}

void DiskStopAll() {
    if (!PodLocalDisksMounted()) return;
    for (int slot = 0; slot < kLocalSlots; ++slot)
        DiskStop(podTable[slot]);
}

int32_t DiskAnyMounted() {
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        if (podTable[slot].volume.diskState.load() >= kDiskStopping) return 1;
    }
    return 0;
}
