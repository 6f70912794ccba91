// Online, offline and stop of the local disks. A mounted disk is offline
// (state 8: ready, but its files are refused) or online (state 10: served);
// the choice is kept in the online word (first u16) of its block 3, so that
// the next start restores it. A stopped disk (state 1) has its map saved to
// the map file and is not used again until the next start.
#pragma once

#include <cstdint>

#include "diskserver/store/podentry.h"

// Result codes of online and offline.
inline constexpr int32_t kDiskAlreadyOffline = 104;
inline constexpr int32_t kDiskAlreadyOnline = 106;
inline constexpr int32_t kDiskNumberUsed = 109;
inline constexpr int32_t kDiskNotReady = 110;

// Brings a local disk online: 0; 106 when it is online already; 110 below
// state 8; 109 when another local disk with its volume number is online
// (nothing changes). The checks and the switch to online are one step under
// podTableSem, so two disks with one number never come online together.
// Then the choice goes into the online word of block 3; a block that cannot
// be read or written loses only that (a 911 report says so): still 0.
int32_t DiskOnline(PodEntry& entry);

// Takes a local disk offline (10 -> 9 -> 8): 0; 104 when it is offline
// already; 110 below state 8. The choice goes into block 3 as for online; a
// failed block read or write is reported and the result is still 0.
int32_t DiskOffline(PodEntry& entry);

// Stops a local disk in state 8-10 once the start-up mount has run: state 8,
// the map saved with FsWriteMap, then state 1. Runs once for a disk even
// when two processes ask at the same time. 0; or, when the map file could
// not be saved, FsWriteMap's negative status after a 911 report (the disk
// is stopped all the same; its map file stays not valid, so the next start
// checks it in full).
int32_t DiskStop(PodEntry& entry);

// DiskStop of the four local slots, once the start-up mount has run.
void DiskStopAll();

// 1 when any local slot is in state 2 or higher, else 0.
int32_t DiskAnyMounted();
