// The SA functions that move a volume or a subtree between a disk and a
// streamer, a host file or another server: backup (1), backup appended to
// the tape in the drive (12) and restore (7); the waits that talk the
// operator through a tape change ("continue <drive>" on the console wakes
// them through the slot's continue cell); and the check of a tape's header.
//
// Who watches what: every failure ends in a status code on the slot the
// operator watches: the disk's slot for host files and transfers to
// another server, the streamer's slot for tape transfers on this server.
// The busy locks taken here are those of the other slot of the transfer
// (the streamer of a backup, the disk of a restore); the SA target's own
// lock is held by "SAProcess".
//
// Host files: a name in the body is checked again here (backuppath.h), for
// the direct calls and for requests from another server: a refusal is 147
// ("Could not open file"). A backup file is written as NAME.partial and
// takes its name only when its stream was written to the end (0, or a
// count of files not backed up); a failed or stopped backup leaves an
// earlier file of that name as it was (backupfile.h).
#pragma once

#include <cstdint>

#include "diskserver/service/pipesvc.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/tapeheader.h"

// Status codes of the transfers (the texts of the status table).
inline constexpr int32_t kSaTapeNotErased = 121;      // continue erases it, or change the tape
inline constexpr int32_t kSaCanceled = 122;           // "Canceled"
inline constexpr int32_t kSaDiagnosticTape = 126;     // "That is a diagnostic tape. ..."
inline constexpr int32_t kSaInstallTape = 127;        // "That is an install tape. ..."
inline constexpr int32_t kSaUpdateTape = 128;         // "That is an update tape. ..."
inline constexpr int32_t kSaVerifying = 129;          // "Verifying backup of %s"
inline constexpr int32_t kSaControllerError = 135;    // "Streamer controller error. ..."
inline constexpr int32_t kSaCouldNotOpen = 147;       // "Could not open file"
inline constexpr int32_t kSaWriteError = 148;         // "Error writing to file"
inline constexpr int32_t kSaReadError = 149;          // "Error reading file"
inline constexpr int32_t kSaBackupStopped = 150;      // "Backup operation stopped"
inline constexpr int32_t kSaRestoreStopped = 151;     // "Restore operation stopped"
inline constexpr int32_t kSaTapeFinished = 1007;      // insert the next tape
inline constexpr int32_t kSaCannotReadHeader = 1008;  // "Cannot read tape header (%s) ..."
inline constexpr int32_t kSaWrongTape = 1009;         // "Wrong tape.  Please insert correct tape"
inline constexpr int32_t kSaTapeFull = 1010;          // "Tape full (%d soft errors). ..."
inline constexpr int32_t kSaCannotWriteHeader = 1011;  // "Cannot write tape header (%s). ..."
inline constexpr int32_t kSaNotBackedUp = 1012;       // "Approximately %d files were not backed up"
inline constexpr int32_t kSaCannotEraseTape = 1014;   // "Cannot erase tape (%s). ..."
inline constexpr int32_t kSaNoVerify = 1015;          // "Backup of (%s) doesn't verify ..."

// The drive's own cancel of a wait for a blank tape.
inline constexpr int32_t kStDriveCanceled = -634;
// The streamer command issued when a used tape is found for a backup.
inline constexpr int32_t kStCommandTapeNotErased = 0x81;

// Backup (1) of the disk in `disk` as the body (an SATransferBody) says:
// to a host file, to a streamer of this server, or to another server's
// streamer through its pipe service (request 2). -1504 at once (and as the
// disk's status code) when the transfer stop flag is set. To a host file:
// 147, 148 (the disk's status says why: -1 for the file's lead), 150 for a
// stopped backup, 117 done, 1012 with a count. To a streamer here: 0, with
// the outcome in the streamer's status. To another server: the pipe's or
// the writer's status, 0, or 1012 with a count.
int32_t SABackup(PodEntry& disk, uint8_t* body);
// Backup appended (12) behind the data on the tape: as SABackup without a
// host file; the streamer is positioned behind its recorded data.
int32_t SABackupAppend(PodEntry& disk, uint8_t* body);
// Restore (7): `slot` is the streamer, or the disk for a host file. From a
// host file: 147, 149 (the disk's status -1 for a file that is not a backup
// file), 151 stopped, 120, 1006 with a count (0 in mode 4). From a streamer
// into a disk here: 120, 1006, -1503 (the disk busy; then 0) or the error;
// into another server's disk (pipe request 1): 0 or the failure.
int32_t SARestore(PodEntry& slot, uint8_t* body);

// The wait for a blank tape in a streamer that holds a used one: status
// 121, then each continue reads the tape in the drive. A blank tape (or an
// unreadable header, -611) gives 0; a tape equal to the one in the drive
// when the wait began is erased (0); another tape becomes the one to
// compare with, 121 again, and the next continue with it erases it; a
// diagnostic, installation or update tape is refused (126-128); no tape
// (-607) or the drive's cancel (-634): 122 and -1504; -624: 135 and -624.
int32_t SAWaitForBlankTape(PodEntry& slot);
// The tape-change routine of a backup: 1010 with the soft errors, then
// each continue judges the tape as the wait above does, but never erases
// the full tape itself (it is the set's previous tape); with a blank or
// erased tape the next header of the set (sequence + 1), 116 again with
// the kept argument, and the write resumes (its result). 1011 when the
// header cannot be written (wait again), -624, -1504.
int32_t SABackupNextTape(PodEntry* slot);
// The tape-change routine of a restore: 1007, then each continue reads the
// tape in the drive until it is the set's next one (name, time and sequence
// + 1): the running status again, the read's result. 1009 for another tape,
// 1008 for an unreadable one; -607: 122 and -1504; -624: 135 and -624.
int32_t SARestoreNextTape(PodEntry* slot);
// Re-reads the tape's header and compares it with the copy the slot held:
// 0 for the same Backup header (name, time, sequence); else 1015 (with the
// read's error) and -1504. Status 129 while it reads.
int32_t SAVerifyTapeHeader(PodEntry& slot);

// Request 2's tape procedures of the pipe service (pipesvc.h): the wait for
// a blank tape, and the backup's tape-change routine.
const PipeStreamerHooks& SABackupPipeHooks();
