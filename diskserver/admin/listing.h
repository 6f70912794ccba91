// Tape and backup listings: one line per volume, folder and file found on a
// tape or in a backup host file, written into a listing log (a system log
// of kind 12 in "System|File Drawers|Disk Statistics" of the System disk),
// or, when the tape lies on another server than the log, sent line by line
// over pipe request 8 to the log's server, whose pipe service appends them.
//
// Lines: the volume lines of the tape's header (the kind of set and its
// date, the volume's name; for an installation or update tape of the old
// format its version record), the two heading lines of a detailed listing,
// then one line per entry of the stream. A names listing (kind 1) gives the
// entry's path ("Work", "Work|Plan"); a detailed one (kind 3) puts the
// type letter, owner, icon type, data size, keys, protection and the two
// dates in front of it. The texts of the volume and heading lines are those
// of catalogue 49165, variant 940617, of the default language; what a tape
// or a file holds reaches a line only as an insert or as text, never as a
// format. A line holds at most kListLineUnits - 1 characters (a longer one
// is cut); over a pipe at most kListPipeLineUnits - 1, the most that one
// pipe message carries.
//
// Each listing keeps its own state (device, log, context, connection,
// folder chain, line), so listings on several drives run at once without
// touching each other's logs. Dates are shown in the node's local time
// (system time plus CoreGetLocalOffset) for a backup file and a tape of
// header format 2, and as they lie otherwise (older tapes hold local
// times).
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenctx.h"
#include "diskserver/service/pipemsg.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/store/podentry.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

inline constexpr uint32_t kListCatalogue = 49165;
inline constexpr uint32_t kListCatalogueVariant = 940617;
inline constexpr int32_t kListLogKind = 12;
inline constexpr MChar kListFolder[] = u"System|File Drawers|Disk Statistics";
inline constexpr uint32_t kListFolderIconType = 9;
inline constexpr size_t kListLineUnits = 1024;
inline constexpr size_t kListPipeLineUnits = kPipeMaxPayload / 2;
inline constexpr size_t kListNameChars = 79;  // of a listing log's name

// Listing kinds.
inline constexpr int32_t kListNames = 1;
inline constexpr int32_t kListDetailed = 3;

// Where a listing's lines go: into the log (a tape here, a backup file),
// or over a pipe connection to the log's server.
inline constexpr uint16_t kListToLog = 1;
inline constexpr uint16_t kListToPipe = 2;

// Status codes of the listings.
inline constexpr int32_t kSaTapelisting = 133;        // "Tapelisting"
inline constexpr int32_t kSaTapelistComplete = 134;   // "Tapelist complete"
inline constexpr int32_t kSaCannotReadTape = 142;     // "Unable to read tape."
inline constexpr int32_t kSaCannotWriteListing = 143;  // "Unable to write to listing file."
inline constexpr int32_t kSaListNoMemory = 144;       // "Insufficient memory."

// Makes the listing log `name` (at most 80 units) in "System|File
// Drawers|Disk Statistics", making that folder (icon type 9) when it is
// missing, with a new token context (*ctx, the caller's to destroy; null
// after a failure). The log's file id, or the first failure.
int32_t ListLogCreate(const MChar* name, TokenCtx** ctx);

// Lists the tape in `slot`, a streamer opened for reading that stands at
// the first record of a set (its header copy is the set's header), as
// `kind`: device kListToLog appends the lines to `log` (which must be a
// log of kind 12) through `ctx`; kListToPipe sends them over `conn`. 0, or
// a negative status: -110 for a kind other than 1 and 3, a stream whose
// entry numbers skip or whose parent numbers do not follow its folders, or
// a header where file data belongs; kSLogNotALog for a log of another kind;
// the catalogue's, the time offset's, the stream's or the line's failure.
// A failed read sets the slot's status code 142, a line that could not be
// written 143, no memory for the folder chain 144.
int32_t StTapeList(PodEntry* slot, int32_t kind, FileId log, TokenCtx* ctx, uint16_t device,
                   XConn* conn);

// Lists the backup file `file` (open for reading at its start) into `log`
// as StTapeList does: 0; 1 when the file does not begin with the u32 210
// and a 210-byte header (nothing is listed); or the failures of StTapeList
// (-1 for a failed read of the file).
int32_t StBackupList(int32_t kind, FileId log, TokenCtx* ctx, XferFile* file);

// Appends `line` to the log as a record of kind 12 holding one text
// message: the append's result.
int32_t StListAppendLine(TokenCtx* ctx, FileId log, const MChar* line);

// The receiving side of pipe request 8 (PipeSetListingAppend): one message
// of listing lines, the units of one line in little-endian order up to a
// NUL or the message's end, appended to the log `logWord2` names with a
// context of its own; `logWord1` (the sender's context) means nothing here.
// The log's kind is checked at the connection's `first` message only. 0,
// kSLogNotALog when that file is not a log of kind 12, -3 without memory,
// or the append's failure.
int32_t ListPipeAppend(uint32_t logWord1, uint32_t logWord2, const uint8_t* data, uint32_t length,
                       bool first);
