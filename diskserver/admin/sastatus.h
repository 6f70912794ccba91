// The status texts of the slots: the status message table (`StatusMsgEntry`)
// that turns a slot's StatusRecord (a code and three arguments) into text,
// the console prints of a status, the slot names, the text of a tape volume
// header, and the console text handed to the directory's broadcast.
//
// Texts are kept per light-weight process: SAStatusText writes into a ring
// of four 200-byte buffers of the calling process (a text stays valid until
// that process has formatted three more), SATapeHeaderText and the slot
// names into a buffer of the process that the next call overwrites. One
// process's texts are never overwritten by another's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/tapeheader.h"

inline constexpr size_t kSaTextBytes = 200;  // 199 characters and the NUL
inline constexpr int32_t kSaTextDepth = 3;   // nesting ends at this depth

// How an argument of a status record becomes an insert of its text.
inline constexpr uint32_t kArgNone = 0;        // no insert (0)
inline constexpr uint32_t kArgInteger = 1;     // the argument (%d)
inline constexpr uint32_t kArgNested = 2;      // the text of the record it starts (%s)
inline constexpr uint32_t kArgSlotName = 3;    // the slot name of the argument (%s)
inline constexpr uint32_t kArgVolumeName = 4;  // the volume name of the slot argument 1 names (%s)
inline constexpr uint32_t kArgVolumeNumber = 5;  // that slot's volume number (%d)

struct StatusMsgEntry {
    int32_t code;
    const char* format;  // its conversions are %s and %d only
    uint32_t inform;     // 1: the top-level text gets the "Inform Systems Engineer" tail
    uint32_t argumentKind[3];
};

// The table in its order, ended by an all-zero row.
extern const StatusMsgEntry statusMsgTable[];
inline constexpr size_t kStatusMsgRows = 102;

// The text of `record` at nesting `depth` (0 for a top-level call).
const char* SAStatusText(const StatusRecord& record, int32_t depth);

// Writes the record's text and ".\r\n" to the console's output.
void SAPrintStatus(FsConsoleContext* console, const StatusRecord& record);
// The same for the record {code, argument, 0, 0}.
void SAPrintCode(FsConsoleContext* console, int32_t code, int32_t argument);

// The name of slot `index` ("A1" to "H4"; "??" outside 0-31) into `out`.
void SAFormatSlotName(int32_t index, char out[3]);

// The header as '"NAME #SEQUENCE: HH:MM:SS MM/DD/YY"' (local time, the year
// modulo 100).
const char* SATapeHeaderText(const TapeVolumeHeader& header);

// Hands at most 199 characters of `text` to the directory's broadcast as an
// MStr: its result.
int32_t SABroadcastText(const char* text);
