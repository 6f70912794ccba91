// The slot names of the console and the result reporter of the slot
// operations: the table of console result codes with their texts, the
// report of one request, and the parsing of a slot name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/slotrequest.h"

// How a result's text takes its arguments.
enum class ResultArgs {
    kNone,         // a line of its own
    kDetail,       // %d: the detail
    kRange,        // %d and %d: 1 and 31
    kNumber,       // %d: the volume number
    kName,         // %s: the name
    kPercentages,  // %d%% and %d%%: the minimum and maximum percentage
    kErrorText,    // %s: the text of the detail (ErrorString)
    kStatusCopy,   // the text of the status copy
    kSaCode,       // the detail's status text with the status copy's first argument
    kOpenFile,     // the file name and the host's text of the detail
    kReadFile,     // "Command canceled." for -1504, else the detail's text
    kWriteFile,
};

struct ConsoleResultText {
    int32_t code;
    const char* text;
    ResultArgs args;
};

// The table, ended by a row with a null text.
extern const ConsoleResultText consoleResultTable[];

// Prints "\r\n[HH:MM:SS] Slot XN: " (local time) and the text of the
// request's result on its console; `fileName` (or null) is the file that
// -54 names. A code without a row prints the TvERROR line.
void ConsoleReportResult(const SlotRequest& request, const char* fileName);
void ConsoleReportSlot(const SlotRequest& request);

// "%c%1d" of the request's letter and digit into `out` (room for 16).
inline constexpr size_t kConsoleSlotNameBytes = 16;
char* ConsoleSlotName(char* out, const SlotRequest& request);

// Parses a slot name (a letter A to H in either case, then a decimal 1 to
// 4) into the request: 0, or -4 (also its result). The request's console
// becomes `context`, also on failure.
int32_t ConsoleParseSlotName(SlotRequest& request, const char* text, FsConsoleContext* context);
