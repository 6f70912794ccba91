// Containers: a container (descriptor kind 1) keeps the names of the files
// below it as DirEntries in its data fork, four to a 1024-byte block; its
// size is always a multiple of 1024. A look-up finds what a scan of the fork
// in order finds, so of two entries with one name the first in fork order;
// the container index (dirindex.h) names the slot to read, and without an
// index the fork is scanned.
//
// Locks: a scan holds the container's descriptor and one chain of at most
// five block buffers; the buffer handed out with a found entry stays held
// until the caller releases it with PutBuffer (dirty when it changed the
// entry).
#pragma once

#include <cstdint>

#include "diskserver/store/dirent.h"
#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"

// A found entry: the buffer that holds it (held for the caller), the entry's
// 256 bytes inside that buffer's data, the fork offset just past the block
// that holds it, and its slot (its fork offset / 256).
struct DirHit {
    FsBuffer* buf = nullptr;
    uint8_t* entry = nullptr;
    uint32_t offset = 0;
    uint32_t slot = 0;
};

// The entry named exactly `name` in `container`. 0 with *hit filled; -102
// not found; -113 not a container; descriptor and read statuses.
int32_t DirFindName(FileId container, const MChar* name, DirHit* hit);

// The same, ignoring case: the names must match over the length of `name`
// and its terminator, so a longer entry name never matches a shorter one.
int32_t DirFindNameI(FileId container, const MChar* name, DirHit* hit);

// The file id of the entry DirFindName (`anyCase` false) or DirFindNameI
// (true) finds, in *fid; no buffer stays held. Statuses as DirFindName.
int32_t DirFindNameId(FileId container, const MChar* name, bool anyCase, FileId* fid);

// The entry of `fid` in the container whose descriptor the caller holds in
// `fdBuf` (not released here); `fid` 0 finds the first free slot. 0 with
// *hit filled; -102 none (hit->offset is then the fork's size); -113 not a
// container; read statuses.
int32_t DirFindFileId(FsBuffer* fdBuf, FileId fid, DirHit* hit);

// Adds an entry for `fid` named `name` (cut to 80 characters) to
// `container`, in the first free slot or in a new block at the end of the
// fork; the entry is marked new since the last backup. Adding does not test
// for an entry of the same name. 0; -113; descriptor, read and write
// statuses (-108 when the volume is full).
int32_t DirAddEntry(FileId container, FileId fid, const IconInfo& icon, uint32_t date,
                    const MChar* name);

// Installs DirFindName and DirAddEntry as the container calls with which
// the pod table links disk roots into the System top container (slave
// disks' remote container update stays unserved: -1). Called once at
// start-up, before the disks are mounted.
void DirInstallPodRootOps();
