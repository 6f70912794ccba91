// The console's transfer operations: a backup of a disk to a streamer or a
// host file, a restore from either onto a disk, and the reading of tape and
// backup-file headers for display. Each checks the slots it is given
// (SlotLookup), refuses what cannot be done with a console result code in
// the half that carries the report, and otherwise sends the SA function
// that does the work on the slot's server, or calls the handler directly.
//
// Host-file names are checked in the backup folder (backuppath.h) before
// any SA request is sent or anything opened, with a line on the console
// that names the folder; a refusal is -54 ("unable to open file") with the
// system's "permission denied" as the detail.
#pragma once

#include <cstdint>

#include "diskserver/admin/sabody.h"
#include "diskserver/admin/slotrequest.h"
#include "diskserver/admin/transferrequest.h"
#include "diskserver/store/tapeheader.h"

// A backup of the source's disk (state 8 or more) to the destination: a
// streamer (positioned to its first header for a new backup; a tape that
// holds no header, a diagnostic, installation or update tape is refused
// with -19 to -22; a new backup with a slot on a slave server rewinds first
// and needs 138) or a host file. Then SA 1 to the disk's slot (the handler
// here with flag 0x20), or SA 12 for an appended backup: the source's
// result 1, or -16 with the SA result and the slot's status.
void SlotBackup(TransferRequest& t);

// The body of a backup: the pipe address of the server that holds the
// streamer (the disk's for a host file), the slots, the disk's root, the
// mode and time limit by the flags (0x1 full; 0x2 by the days: -2 mode 5,
// -1 mode 6, else files changed in the last `days` days, in mode 1), the
// subtree from the top ("Work|Desktops|Alpha") with its suffix (0x4 mode 2
// " Desktops", 0x8 mode 2 " File Drawer"; without either every backup is of
// the whole volume, mode 1), and the host file's name.
SATransferBody BuildBackupBody(const TransferRequest& t, const PodEntry& disk,
                               const PodEntry& other);

// The time limit of an incremental backup of `days` days before `now`: 0
// (no limit) when that would lie before time 0.
uint32_t BackupTimeLimit(uint32_t now, int32_t days);

// A restore from the source (a streamer whose tape holds the first tape of
// a backup set, or a host file) onto the destination's disk (state 8 or
// more). SA 7 to the streamer's slot, or to the disk's for a host file (the
// handler here with flag 0x10): the source's result 1 (0 for the direct
// call), or -16. A refused tape is rewound (SA 13).
void SlotRestore(TransferRequest& t);

// The restore mode of the command's flags: 5 to verify (0x8), 3 for a scope
// (0x2 or 0x4) with a path, else 2.
uint16_t BuildRestoreBody(const TransferRequest& t);

// The header of the tape in a streamer, positioned to the request's tape
// position (failure: -23 with the error as detail, and a rewind):
// SlotTapeHeaderCheck takes only the first tape of a backup set (-32 blank,
// -25 a later tape of a set, -24 no backup tape), SlotTapeHeaderInfo any
// header but a blank one (-32), SlotTapeInfo tells the tape's state in
// words (-36 for no tape, its end, or an operation in progress). The text
// goes into the request's tape header text.
void SlotTapeHeaderCheck(SlotRequest& r);
void SlotTapeHeaderInfo(SlotRequest& r);
void SlotTapeInfo(SlotRequest& r);

// The state of a tape by its header's type, in words: "no tape.", "end of
// tape.", "operation is in progress.", the header's text for a header that
// names a set, else "unknown tape format: %d". 0, or -36 when there is no
// usable tape.
int32_t TapeStateText(const TapeVolumeHeader& h, char* out, size_t room);

// The header of the backup file the request names: -54 (the host status as
// detail) when it cannot be opened, -55 (the bytes of its lead read as
// detail) when it holds no backup file's lead; else its text.
void HostFileHeaderInfo(SlotRequest& r);
