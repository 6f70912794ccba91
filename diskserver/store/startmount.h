// The start-up mount of the local disks and the lookup of a disk by name or
// number.
#pragma once

#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "diskserver/store/podentry.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// Status codes of a slot during the start-up mount.
inline constexpr int32_t kStatusChecking = 112;
inline constexpr int32_t kStatusFsTrouble = 1003;  // first argument: the mount's status
inline constexpr int32_t kStatusOldFormat = 130;

// Mounts one local disk: status 112 while it runs; then state 8 (status 8),
// state 5 (status 130) for a volume older than version 16, or the mount's
// failure (status 1003 with the failure, state 6). The mount's result.
int32_t PodMountLocal(PodEntry& entry);

// The start-up mount: mounts every local disk, finds the System volume and
// resets its top container, and, when a realm name is set, brings online
// the disks whose block 3 says they were online (linking them into the
// System top container). Sets the local-disks-mounted flag.
void PodMountAll();

// True once PodMountAll has mounted the local disks.
bool PodLocalDisksMounted();

// Service calls the start-up mount and the lookup use, supplied by the disk
// service (port table, registration).
struct PodServiceOps {
    // This server's file-service (port type 8) and pipe (9) addresses.
    int32_t (*localAddresses)(TvNetAddr* file, TvNetAddr* pipe);
    // Registers a local disk's name with the directory.
    int32_t (*registerDisk)(const MChar* name, const TvNetAddr& file, const TvNetAddr& pipe);
    // Empties both forks of the descriptor held in `fdBuf` and writes it.
    int32_t (*clearForks)(FsBuffer* fdBuf);
};
// Installs the service calls; nullptr restores the built-in ones: empty
// addresses, no registration, and PodClearHeldForks.
void PodSetServiceOps(const PodServiceOps* ops);

// Empties both forks of the descriptor held in `fdBuf`: zeroes their
// pointers and sizes (keeping the rest of the status), marks the buffer
// dirty for the holder's PutBuffer, and then frees the blocks the forks held.
// 0, the volume lookup's status (nothing changed), or the status of an
// indirect block that could not be read (the forks are empty all the same;
// their blocks stay marked until a full check).
int32_t PodClearHeldForks(FsBuffer* fdBuf);

// Registers each local disk name with the directory, with this server's
// file-service and pipe addresses.
void PodRegisterDisks();

// The root file id of the online disk (local or slave) named `name` (when
// `byName`) or carrying volume `number`, with its file-service and pipe
// addresses in addresses[0] and addresses[1] (this server's for a local
// disk, the slave record's for a slave disk); -105 when there is none, it is
// not online, or its slave has no file-service address. A slave disk held
// back for a taken volume number is passed over. Reads the slots under
// podTableSem and the slave's addresses after it.
int32_t PodFindDisk(bool byName, const MChar* name, int32_t number, TvNetAddr addresses[2]);

// 0 when a slot carrying the volume of `fid` is online, else 1.
int32_t FsVolumeOnline(FileId fid);
