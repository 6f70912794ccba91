// Disk online, offline and stop.
#include "diskserver/store/diskstate.h"

#include <mutex>

#include "diskserver/store/cache.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex stopLock;  // one stop at a time, so a disk is stopped once

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "diskstate", line, __DATE__);
}

void SetStatus(PodEntry& entry, int32_t code) {
    entry.status = StatusRecord{code, {0, 0, 0}};
}

// Reads slot states and volume numbers: callers that act on the answer
// hold podTableSem.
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

// Writes the online word of block 3, giving the word it held in *previous
// when asked: 0 or the failed read's or write's status.
int32_t WriteOnlineWord(const PodEntry& entry, uint16_t value, uint16_t* previous = nullptr) {
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(entry.volume.header.volumeNumber, 3, &buf);
    if (rc < 0) return rc;
    if (previous != nullptr) *previous = GetLe16(FsBufData(buf), 0);
    PutLe16(FsBufData(buf), 0, value);
    buf->flags |= kBufDirty;
    return PutBuffer(buf);
}

// The switch to online, one step with the checks that allow it: 0, or the
// code that refuses it now (the state or another disk changed while block
// 3 was written). No I/O here: podTableSem is a leaf lock.
int32_t SwitchOnline(PodEntry& entry) {
    std::lock_guard<FastSem> g(podTableSem);
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOnline) return kDiskAlreadyOnline;
    if (state < kDiskOffline) return kDiskNotReady;
    if (OtherOnlineWithNumber(entry)) return kDiskNumberUsed;
    entry.volume.diskState.store(kDiskOnline);
    SetStatus(entry, kDiskOnline);
    return 0;
}

}  // namespace

int32_t DiskOnline(PodEntry& entry) {
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOnline) return kDiskAlreadyOnline;
    if (state < kDiskOffline) return kDiskNotReady;
    {
        std::lock_guard<FastSem> g(podTableSem);
        if (OtherOnlineWithNumber(entry)) return kDiskNumberUsed;
    }
    // The remembered choice is written first: a disk whose block 3 cannot be
    // written does not come online unremembered.
    uint16_t previous = 0;
    const int32_t rc = WriteOnlineWord(entry, 1, &previous);
    if (rc < 0) return rc;
    // Another process may have brought a disk with this number online (or
    // changed this one) meanwhile: the checks are made again with the switch.
    const int32_t switched = SwitchOnline(entry);
    if (switched != 0 && switched != kDiskAlreadyOnline && previous != 1) {
        // Refused: block 3 gets back the choice it held.
        if (int32_t back = WriteOnlineWord(entry, previous); back < 0)
            Report("DiskOnline: online word not restored", back, __LINE__);
    }
    return switched;
}

int32_t DiskOffline(PodEntry& entry) {
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOffline) return kDiskAlreadyOffline;
    if (state < kDiskOffline) return kDiskNotReady;
    entry.volume.diskState.store(kDiskGoingOffline);
    SetStatus(entry, kDiskGoingOffline);
    entry.volume.diskState.store(kDiskOffline);
    SetStatus(entry, kDiskOffline);
    DirIndexDropVolume(entry.volume.header.volumeNumber);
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
    // A map file that cannot be written stays not valid, so the next start
    // checks the disk in full; nothing is lost, but the stop says so.
    const int32_t saved = FsWriteMap(vol);
    if (saved < 0) Report("DiskStop: map file not saved", saved, __LINE__);
    vol.diskState.store(kDiskStopped);
    SetStatus(entry, kDiskStopped);
    DirIndexDropVolume(vol.header.volumeNumber);
    return saved < 0 ? saved : 0;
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
