// Set-up of the local pod slots (A1-A4) of `podTable`, the slot lock, and
// the linking of a disk's root container into the System volume's top
// container. The table and its records are defined in podentry.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "diskserver/store/dirent.h"
#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/podentry.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// Result of PodOpenSlot for a pod whose volume number another local pod
// already carries ("Number already used by another disk").
inline constexpr int32_t kPodNumberTaken = 109;

// File id of the System volume's top container (its descriptor 0), whose
// entries are the linked disks; 0 until the start-up mount sets it.
extern std::atomic<FileId> systemRootFid;

// Starts the local slots: reads the pod paths (without any, prints the two
// messages, waits 30 s and ends the program with 20003), then sets the path
// of each local slot and opens its pod. A slot that fails stays in the state
// its failure left.
void PodInitLocal();

// Slot set-up of PodInitLocal, one slot at a time: the drive letter and path
// (kind 3 with a letter, else kind 1) and the opening of a disk slot. The
// first local disk named "System" has its security record loaded (once).
// PodOpenSlot: 0; 109 (state 1, status code 1) when an opened local disk
// already carries the volume number (compared masked to 0-31); -110 when
// the slot lock cannot be made; DiskOpenPod's failure.
void PodSetPath(PodEntry& entry, uint8_t letter, const char* path);
int32_t PodOpenSlot(PodEntry& entry);

// Loader of the security record, called while the first System disk is
// opened (with systemRootFid naming its volume). The disk service installs
// it; without one nothing is loaded.
using SecurityLoadFn = int32_t (*)();
void PodSetSecurityLoad(SecurityLoadFn load);

// Takes the slot lock: 0 when the caller now holds the slot, -1 when the slot
// has no lock or stays taken over four tries 300 ms apart. The holder frees
// the slot by setting `busy` back to -1.
int32_t PodLockSlot(PodEntry& entry);
// Frees the slot lock (busy back to -1) under the slot's "pod Free Sem".
void PodFreeSlot(PodEntry& entry);
// The slot lock word (-1 free, 0 or more taken), read under the lock that
// its writers hold: "pod Free Sem" for a local slot, podTableSem for a
// slave's (written from its pod-status datagrams).
int32_t PodBusyWord(PodEntry& entry);

// Container calls that linking needs, supplied by the container layer.
struct PodRootDirOps {
    // Finds the entry named exactly `name` in `container`: 0 with its block
    // held in *buf and the entry's byte offset in the block in *offset; a
    // negative status when it is absent or the search failed.
    int32_t (*findName)(FileId container, const MChar* name, FsBuffer** buf, size_t* offset);
    // Adds `entry` to `container`: 0, or the directory layer's status.
    int32_t (*addEntry)(FileId container, const DirEntry& entry);
    // A slave disk's root `root` gets `container` as its container (through
    // the disk-service client): 0 or a negative status.
    int32_t (*setRemoteContainer)(FileId root, FileId container);
};
// Installs the container calls; nullptr restores the built-in ones, which
// find nothing and add nothing (-1).
void PodSetRootDirOps(const PodRootDirOps* ops);

// What linking needs of a disk slot: its index, its root file id and its
// volume name (terminated).
struct PodDiskRef {
    int16_t index = 0;
    FileId root = 0;
    MChar name[kVolumeNameUnits + 1] = {};
};
// The slot's reference, copied under podTableSem.
PodDiskRef PodDiskRefOf(const PodEntry& entry);

// Links the disk's name into the System top container. 0 (or the directory
// layer's positive value) when the entry is there now; -701 before the
// System volume is mounted; a negative status of the directory or of the
// root descriptor's update (for a slave disk: of the remote set-status,
// which is made again when the entry names this root already, so that a
// link whose remote step failed once is completed by the next).
int32_t PodLinkRoot(PodEntry& entry);
// The same for a reference taken earlier: a slave disk is linked on a
// process of its own while its slot may be rewritten.
int32_t PodLinkDisk(const PodDiskRef& disk);

// Removes the disk's entry from the System top container: 0 (also for the
// disk named "System"), or the search's status.
int32_t PodUnlinkRoot(PodEntry& entry);

// True when the volume name of a slot is exactly `name` (within 32 units).
bool PodNameIs(const PodEntry& entry, const MChar* name);
