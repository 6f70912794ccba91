// The file service's workers: the "VdFileService" processes that take
// complete transactions from "fileServiceMbox", run them against the file
// system and answer; the request switch that maps each request type to its
// file operation; and the two operations that exist only for this protocol,
// OpenValidate and Replace.
//
// Reads, get options, writes, set options and 911 reports are handled by
// the worker itself (they stream or consume packet chains); every other type
// goes through the switch, one packet in, one reply out, built in the
// request packet.
//
// Concurrency: N identical workers block on one mailbox; two requests on one
// file may run at once, and the file operations do their own locking. The
// counters are atomic.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsbuffer.h"
#include "platform/vove/wire/fileid.h"

struct TranObj;

inline constexpr int32_t kVdDefaultWorkers = 6;
inline constexpr int32_t kVdMaxWorkers = 999;
inline constexpr char kVdWorkerName[] = "VdFileService";
inline constexpr char kVdWorkerCountVar[] = "ZORLO_VDP_THREAD_NUMBER";
// Access word of an open of a raw-volume id: kind 1 (a container), read only.
inline constexpr uint32_t kRawVolumeAccess = 0x10002;

// The record under which the in-process request stubs run: user 42, both
// group masks all ones. Set by VdInitLocalUser (it starts with those values).
extern UserAccess localUser;
void VdInitLocalUser();

// Counters for the server statistics screen.
struct VdFsCounts {
    uint16_t started = 0;  // FileService processes spawned
    int64_t taken = 0;     // transactions taken from the mailbox or behind a write
    int64_t run = 0;       // transactions run (open service, newest of their client)
};
VdFsCounts VdFsGetCounts();

// The number of workers for the value of ZORLO_VDP_THREAD_NUMBER (null when
// unset): the value when it is a number from 7 to 999, else 6.
int32_t VdFsWorkerCount(const char* value);

// File-service start-up: counters, "fileServiceMbox", the newest-transaction
// table, the dispatcher and its port (type 8), the disk-service client
// library (with this server's stubs registered as its in-process
// operations), the workers, and localUser. Returns 0; any failure prints its
// text and ends the program.
int32_t VdFsInit();

// Closes the file service for the stop: fileServiceOpen = 0, so that the
// workers cancel whatever they take from now on, then waits (at most 5 s)
// until no worker is inside a transaction. After it returns no request is
// acknowledged any more, and the writes that were are in the buffer cache,
// so stopping the disks keeps them.
void VdFsClose();

// Deletes "fileServiceMbox" and waits (at most 5 s) until every worker has
// ended. The dispatcher must be stopped first (VdServerShutdown): a
// transaction it posted after the mailbox was drained would be freed while
// still queued. For the exit path and tests.
void VdFsShutdown();

// Spawns `n` workers named "VdFileService"; the number spawned.
int32_t SpawnFileServices(int32_t n);

// The worker loop; returns only when "fileServiceMbox" is deleted.
void VdFileService(intptr_t arg);

// Runs the request packet `pkt` (a single-packet type other than read, get
// options, write, set options and 911 report; the packet as received, l2len
// in packetLength) and writes the reply into the same packet: the reply body
// by the type's reply layout (l2len from the switch, also when the status is
// negative), or the status alone (l2len 12) when the volume of word 8 is
// offline, the type has no operation, or the packet does not decode. The
// reply's header carries type + 1 and the status; the dispatcher's reply path
// completes it. Returns the status.
int32_t VdFsRunRequest(FsBuffer* pkt);

// A name a client gives to a new or renamed entry: 0, or -110 when it is
// empty. An entry under the empty name is the server's own (the drawer
// template "System|File Drawers|" that new log drawers are copied from); a
// client's would be a twin that no path finds, so create and rename refuse
// it, on the network and in the in-process stubs, before anything is made.
int32_t VdCheckClientName(const MChar* name);

// VdFsRunRequest on the transaction's request packet, then the reply.
void VdFsRequest(TranObj* tran);

// Checks that `user` may open `fid`: *accessWord = kind << 16 | rights, and
// *fileStatus (optional) the file's 60-byte status. The raw-volume id of a
// volume gets kRawVolumeAccess and leaves *fileStatus alone, for a
// privileged user only (FsRawVolumeAllowed), else -103. 0; the volume
// record's or the descriptor's status.
int32_t OpenValidate(FileId fid, uint32_t* accessWord, const UserAccess& user,
                     FileStatus* fileStatus);

// Puts a fresh file (same container, owner, kind, icon type, creation date,
// access block and options fork; empty data fork) in the place of `fid`.
// With `container` given (not 0), different from the file's container and
// on the file's volume, the old file is moved into it (and owned by the
// requester); with no container, or the file's own, the old file is deleted.
// A container on another volume does not keep the old file: it is deleted
// (and traced). The new FileId with *accessWord = kind << 16 | 3; -113 a
// target that is not a container; -103 no write right to the target or the
// file; the allocation's, copy's, move's or delete's status (the new
// descriptor is then freed).
int32_t Replace(FileId fid, FileId container, const UserAccess& user, uint32_t* accessWord);
