/*
 * Defines the slot table with its lock, and the helpers that reset a slot or pass its status and
 * tape header in and out as copies. The status and tape helpers take podTableSem themselves, so a
 * caller must not already hold it; the reset takes no lock.
 */
#include "diskserver/store/podentry.h"

#include <cstring>
#include <mutex>

PodEntry podTable[kPodSlots];
FastSem podTableSem;

// Goes field by field because the atomics and semaphore rule out assigning a fresh entry.
// `freeSem`, `freeSemReady` and `continueCell` are left as they are.
void PodSlotClear(PodEntry& entry) {
    entry.index = 0;
    entry.kind.store(kSlotEmpty);
    entry.reserved = 0;
    entry.busy = -1;
    entry.status = StatusRecord{};
    std::memset(entry.slotWords, 0, sizeof entry.slotWords);
    VolumeRecord& vol = entry.volume;
    vol.driveLetter = 0;
    vol.header = VolumeHeader{};
    vol.dcb.groups = 0;
    vol.dcb.descriptors = 0;
    std::memset(vol.dcb.reserved, 0, sizeof vol.dcb.reserved);
    vol.dcb.fidFormat = 0;
    vol.dcb.mapBytes = 0;
    vol.dcb.rootFid = 0;
    vol.dcb.checksum = 0;
    vol.diskState.store(0);
    vol.descriptorsInUse.store(0);
    vol.blocksInUse.store(0);
    vol.allocCursor.store(0);
    vol.path[0] = '\0';
    entry.tape = TapeVolumeHeader{};
    entry.softErrors.store(0);
    entry.otherErrors.store(0);
    entry.tapeChange.store(nullptr);
    entry.runningStatus = 0;
    entry.console = nullptr;
    entry.heldBack = false;
}

void PodSetStatus(PodEntry& entry, const StatusRecord& status) {
    std::lock_guard<FastSem> g(podTableSem);
    entry.status = status;
}

void PodSetStatusCode(PodEntry& entry, int32_t code) {
    std::lock_guard<FastSem> g(podTableSem);
    entry.status.code = code;
}

StatusRecord PodStatusOf(const PodEntry& entry) {
    std::lock_guard<FastSem> g(podTableSem);
    // The copy is made before the guard is released.
    return entry.status;
}

TapeVolumeHeader PodTapeHeaderOf(const PodEntry& entry) {
    std::lock_guard<FastSem> g(podTableSem);
    return entry.tape;
}
