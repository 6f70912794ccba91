// The disk slots of the disk server (`podTable`): four local pods, then four
// for each of up to seven slave servers. Each `PodEntry` says which module
// the slot holds, its last status and, for a disk, the volume's record.
//
// Locking: `kind` and the volume's `diskState` are atomic and may be read
// without a lock. Whoever changes a slot's kind, disk state or volume header
// holds `podTableSem` while doing so, and readers that need those together
// (DiskFindPod, PodFindDisk) take it too. The slots of a slave server are
// written whole under `podTableSem` from a decoded pod-status datagram
// (podstatusmsg.h), so that no reader sees half a slot. `podTableSem` is a
// leaf lock: nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "diskserver/store/tapeheader.h"
#include "diskserver/store/volumerecord.h"
#include "platform/kernel/kernel.h"

inline constexpr int kPodSlots = 32;
inline constexpr int kLocalSlots = 4;

// Module kinds of a slot.
inline constexpr int8_t kSlotEmpty = 0;
inline constexpr int8_t kSlotBlank = 1;    // no path configured
inline constexpr int8_t kSlotStopped = 2;  // the streamer could not be set up
inline constexpr int8_t kSlotDisk = 3;
inline constexpr int8_t kSlotStreamer = 4;

// Last status of a slot: a code and three arguments for the status texts.
struct StatusRecord {
    int32_t code = 0;
    int32_t args[3] = {0, 0, 0};
};

struct PodEntry;
using StreamerTapeChange = int32_t (*)(PodEntry* slot);

struct PodEntry {
    int16_t index = 0;
    std::atomic<int8_t> kind{kSlotEmpty};
    uint8_t reserved = 0;  // cleared when the pod is opened
    FastSem freeSem;       // "pod Free Sem", guards `busy`
    bool freeSemReady = false;
    int32_t busy = -1;  // slot lock: -1 free, 0 taken
    StatusRecord status;
    // For a streamer: the soft errors the driver counted in the current
    // transfer, and the second counter of the driver's errors; both are
    // cleared when an operator continues after a tape change.
    std::atomic<uint32_t> softErrors{0};
    std::atomic<uint32_t> otherErrors{0};
    // For a streamer during a transfer: the routine the driver calls when
    // the tape in the drive is full (writing) or its records end before the
    // stream does (reading). It gets the operator to put the next tape in
    // and gives 0 (or the streamer's status of the new tape's header) when
    // the transfer can go on on it, else a negative status that ends the
    // transfer. Installed for the length of one transfer, null otherwise.
    std::atomic<StreamerTapeChange> tapeChange{nullptr};
    // The status code shown again once a tape change is done (restoring,
    // listing).
    int32_t runningStatus = 0;
    // The console that hears a tape change's messages while an installation
    // tape is written (the admin layer's console; opaque here).
    void* console = nullptr;
    uint8_t slotWords[44] = {};
    VolumeRecord volume;
    // For a streamer: the copy of the header of the tape in its drive.
    TapeVolumeHeader tape;
    // For a streamer: the continue cell, on which a tape change or a wait
    // for a blank tape sleeps until the operator's continue wakes it.
    WaitCell continueCell;
    // A slave disk held back because another slot carried its volume number
    // first: it is not online to the disk finder and holds the number
    // against no other slot.
    bool heldBack = false;
};

// Clears a slot that holds no mounted volume (a slave's slot, or any slot
// before the local pods are set up): kind empty, index, lock word, status,
// volume record fields, tape copy, the streamer's counters, routine and
// console, and mark. The slot lock itself stays.
// The caller holds podTableSem when other processes may read the slot.
void PodSlotClear(PodEntry& entry);

extern PodEntry podTable[kPodSlots];
extern FastSem podTableSem;

// A slot's status record is written and read as one step (code and
// arguments together) under podTableSem, so that no reader sees the code of
// one change with the arguments of another.
void PodSetStatus(PodEntry& entry, const StatusRecord& status);
// Sets only the code; the arguments stay.
void PodSetStatusCode(PodEntry& entry, int32_t code);
StatusRecord PodStatusOf(const PodEntry& entry);
// A copy of the slot's tape header, taken under podTableSem.
TapeVolumeHeader PodTapeHeaderOf(const PodEntry& entry);
