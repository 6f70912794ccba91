// The FS console's tape commands on the streamer slots: continue (id 6) or
// cancel (id 38) a waiting tape operation, or without a slot clear or set
// the transfer stop flag; format (id 16), retension (id 32) and rewind
// (id 33) a tape; the tape listing (id 39) and the list of a tape's volumes
// (id 40); the listing of a backup file (id 47) and its volume header
// (id 48). Each first sets the console's slot scratch to the last slot; a
// bad slot name gets the range message. All return 1.
#pragma once

#include <cstdint>

struct FsConsoleContext;

int32_t ConsoleContinueCommand(FsConsoleContext* context);
int32_t ConsoleCancelCommand(FsConsoleContext* context);
int32_t ConsoleFormatTapeCommand(FsConsoleContext* context);
int32_t ConsoleRetensionCommand(FsConsoleContext* context);
int32_t ConsoleRewindCommand(FsConsoleContext* context);
// TAPELIST slot [/v] [/c]: a listing log of the set the operator takes,
// header after header from the tape's start (or, with /c, from where it
// stands); /v a detailed one.
int32_t ConsoleTapeListCommand(FsConsoleContext* context);
// BACKUPLIST file [disk] [/v]: a listing log of the backup file, made by
// the disk's server (A1 without one).
int32_t ConsoleBackupListCommand(FsConsoleContext* context);
// TAPEVOLUMES slot: "#   1: header" for each set on the tape, from its start.
int32_t ConsoleTapeVolumesCommand(FsConsoleContext* context);
// BACKUPHEADER file: the text of the backup file's volume header, or the
// report of why it cannot be read.
int32_t ConsoleBackupHeaderCommand(FsConsoleContext* context);
