// Disk online, offline and stop.
#include "diskserver/store/diskstate.h"

#include <cstdio>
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

// A new state and its status code, as one change for the readers of the
// slot (pod status, consoles), who take the table's lock. podTableSem is a
// leaf lock: it may be taken while "bitMapSem" is held.
void SetState(PodEntry& entry, int32_t state) {
    std::lock_guard<FastSem> g(podTableSem);
    entry.volume.diskState.store(state);
    SetStatus(entry, state);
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

// Remembers the choice in the online word of block 3 for the next start. A
// block that cannot be read or written loses only the choice, not the state
// change; the loss is reported, not silent.
void RememberOnline(const PodEntry& entry, uint16_t value, const char* caller, int32_t line) {
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(entry.volume.header.volumeNumber, 3, &buf);
    if (rc >= 0) {
        PutLe16(FsBufData(buf), 0, value);
        buf->flags |= kBufDirty;
        rc = PutBuffer(buf);
    }
    if (rc < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: online word of block 3 not kept", caller);
        Report(text, rc, line);
    }
}

// The switch to online, one step with the checks that allow it: 0, or the
// code that refuses it. No I/O here: podTableSem is a leaf lock.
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
    const int32_t switched = SwitchOnline(entry);
    if (switched != 0) return switched;
    RememberOnline(entry, 1, "DiskOnline", __LINE__);
    return 0;
}

int32_t DiskOffline(PodEntry& entry) {
    const int32_t state = entry.volume.diskState.load();
    if (state == kDiskOffline) return kDiskAlreadyOffline;
    if (state < kDiskOffline) return kDiskNotReady;
    SetState(entry, kDiskGoingOffline);
    SetState(entry, kDiskOffline);
    DirIndexDropVolume(entry.volume.header.volumeNumber);
    RememberOnline(entry, 0, "DiskOffline", __LINE__);
    return 0;
}

int32_t DiskStop(PodEntry& entry) {
    std::lock_guard<std::mutex> once(stopLock);
    VolumeRecord& vol = entry.volume;
    if (!PodLocalDisksMounted() || vol.diskState.load() < kDiskOffline) return 0;
    SetState(entry, kDiskOffline);
    // The map is saved and the disk stopped under "bitMapSem": from then on
    // no bit of the map changes (bit changes refuse a stopped volume).
    std::lock_guard<FastSem> g(vol.bitMapSem);
    // A map file that cannot be written stays not valid, so the next start
    // checks the disk in full; nothing is lost, but the stop says so.
    const int32_t saved = FsWriteMap(vol);
    if (saved < 0) Report("DiskStop: map file not saved", saved, __LINE__);
    SetState(entry, kDiskStopped);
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
