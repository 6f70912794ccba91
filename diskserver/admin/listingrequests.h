// The tape and backup listings as the consoles ask for them and as the SA
// functions run them: the commands make the listing log on this server and
// send SA function 16 (tape listing, to the streamer's slot, here or on a
// slave server) or 17 (backup listing of a host file, to a disk slot of this
// server); the handlers list into that log (listing.h).
//
// The log is always on this server: the body's reply address is this
// server's own pipe address. A streamer on a slave server sends its lines
// back over pipe request 8; a backup listing runs only here, since a slave
// would append to a file id of the master's disk. Token contexts are memory
// of one program, so each side makes its own: the commands free the one
// they made the log with, and the body's context field travels as 0.
//
// A listing's outcome is left in the slot's status: 134 ("Tapelist
// complete") after a whole listing, else the listing's failure (142, 143,
// 144, a negative error, or 149 for a file that holds no backup).
#pragma once

#include <cstdint>

#include "diskserver/admin/slotrequest.h"
#include "diskserver/admin/transferrequest.h"
#include "diskserver/store/podentry.h"

// Option flag of the listing commands: a detailed listing (kind 3).
inline constexpr uint32_t kListFlagDetailed = 0x1;

// A listing log for the tape in the streamer the request names, and SA 16
// to that streamer: -9 (and the other refusals of SlotLookup) for a slot
// that is not a streamer. Prints "Creating listing of NAME...\n" (or, for a
// detailed listing, "Creating System|File Drawers|Disk Statistics|NAME...\n")
// with the log's name, the tape's header text cut to 79 characters ('|'
// becomes '/'). A log that cannot be made: "Cannot create listing file.\n",
// result -2 with the error as detail. Otherwise result 1 when the streamer
// took the request, else -16 with the SA result as detail and the slot's
// status copy. The caller reports the result.
void TapeListingCommand(SlotRequest& request);

// A listing of the backup file that the first half names (its name, checked
// in the backup folder: -54 with -EACCES on the first half) into a new log
// "backuplisting of backup file NAME" (cut to 79 characters, '|' becomes
// '/'), by SA 17 to the disk slot of the second half: -47 for a slot of a
// slave server (before any log is made), the refusals of SlotLookup, -2 as
// above; result 1, or -16, on the second half. Flag kListFlagDetailed of
// the first half asks for a detailed listing. Reports the outcome on the
// console (the request's outcome names the half).
void BackupListingCommand(TransferRequest& t);

// Tape listing (16), on the streamer: opens it for reading ("Unable to open
// streamer.\r\n ", 135 and the open's error when it fails), shows 133 while
// it lists (again after a tape change, which SARestoreNextTape handles),
// lists into the log when the body's reply address is this host's, else
// over pipe request 8 to that address (a server of the realm only),
// followed by the listing's result (0x98 with 0, or 0xD0 with the error)
// and the end of the stream; closes the streamer ("Unable to close
// streamer.\r\n" and 135 when that fails), prints "Tapelisting done.\r\n".
// 134, or the listing's failure as above.
int32_t SATapeListing(PodEntry& slot, uint8_t* body);

// Backup listing of a host file (17): the body's file name, checked in the
// backup folder and opened for reading (147 when either fails), listed into
// the body's log with a context of its own; "Backuplisting done.\r\n". 134,
// 149 for a file that holds no backup, or the listing's failure.
int32_t SABackupListing(PodEntry& slot, uint8_t* body);
