// The result reporter and the console's slot names.
#include "diskserver/admin/slotreport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diskserver/admin/sastatus.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/servertable.h"
#include "platform/host/errorstring.h"
#include "platform/kernel/hosttime.h"

// Turns the outcome that a slot operation left in its SlotRequest into console text, and parses
// and prints the slot names that identify such requests. A report prints the time and slot, looks
// the result code up in this table, and lets the row's ResultArgs pick which fields of the request
// go into the row's text. Most texts are used as formats at run time, so a row's text and its
// ResultArgs must be changed together: the kind alone decides the number and types of the
// arguments passed.
const ConsoleResultText consoleResultTable[] = {
    {1, "remote operation is in progress.", ResultArgs::kNone},
    {0, "done.", ResultArgs::kNone},
    {-4, "invalid drive name.", ResultArgs::kNone},
    {-5, "system not ready.", ResultArgs::kNone},
    {-6, "file server not ready.", ResultArgs::kNone},
    {-7, "drive empty.", ResultArgs::kNone},
    {-8, "drive blank.", ResultArgs::kNone},
    {-9, "drive is not a streamer.", ResultArgs::kNone},
    {-10, "drive is not a disk.", ResultArgs::kNone},
    {-11, "ERROR... Inform Systems Engineer.", ResultArgs::kNone},
    {-12, "duplicate disk name.", ResultArgs::kNone},
    {-13, "must first place the \"System\" disk online.", ResultArgs::kNone},
    {-14, "drive stopped.", ResultArgs::kNone},
    {-15, "%s", ResultArgs::kStatusCopy},
    {-16, "", ResultArgs::kSaCode},
    {-17, "already offline.", ResultArgs::kNone},
    {-18, "must first place disks other than the \"System\" disk offline.", ResultArgs::kNone},
    {-19, "streamer empty.", ResultArgs::kNone},
    {-20, "remove the Diagnostic tape.", ResultArgs::kNone},
    {-21, "remove the Installation tape.", ResultArgs::kNone},
    {-22, "remove the Update tape.", ResultArgs::kNone},
    {-23, "cartridge error %d.", ResultArgs::kDetail},
    {-24, "not a backup tape.", ResultArgs::kNone},
    {-25, "not first tape of a backup.", ResultArgs::kNone},
    {-26, "disk drive is not offline.", ResultArgs::kNone},
    {-27, "all drives should be offline to erase the \"System\" disk.", ResultArgs::kNone},
    {-28, "volume number should be in the range between %d and %d.\r\n", ResultArgs::kRange},
    {-29, "volume number %d is not unique in the system.", ResultArgs::kNumber},
    {-30, "volume name %s is not unique in the system.", ResultArgs::kName},
    {-31, "file descriptors should be allocated between %d%% and %d%% of disk space.",
     ResultArgs::kPercentages},
    {-32, "the tape is either at end of data or erased.", ResultArgs::kNone},
    {-33, "nothing to continue.", ResultArgs::kNone},
    {-34, "streamer should be on PRIMARY file server.", ResultArgs::kNone},
    {-35, "failed to spawn a process, rc= %d.", ResultArgs::kDetail},
    {-37, "cannot find the \"System\" disk on primary file server.", ResultArgs::kNone},
    {-38, "tape drive is busy.", ResultArgs::kNone},
    {-39, "incorrect type of tape for this operation.", ResultArgs::kNone},
    {-40, "tape contains old KVQ version. Operation aborted.", ResultArgs::kNone},
    {-41, "failed to open streamer. Error: %s.", ResultArgs::kErrorText},
    {-42, "failed to erase tape. Error: %s.", ResultArgs::kErrorText},
    {-43, "failed to rewind tape. Error: %s.", ResultArgs::kErrorText},
    {-44, "failed to write header. Error: %s.", ResultArgs::kErrorText},
    {-46, "WARNING: approximately %d files lost due to tape problems.", ResultArgs::kDetail},
    {-47, "slot must be on local file server.", ResultArgs::kNone},
    {-48, "failed to obtain a buffer. Error code: %d.", ResultArgs::kDetail},
    {-49, "the \"System\" disk module may not be renamed.", ResultArgs::kNone},
    {-50, "use \"erase\" to rename a disk module to \"System\".", ResultArgs::kNone},
    {-51, "disk module not erased.", ResultArgs::kNone},
    {-52, "device is busy.", ResultArgs::kNone},
    {-53, "is idle.", ResultArgs::kNone},
    {-54, "unable to open file '%s'.\r\n%s", ResultArgs::kOpenFile},
    {-55, "failed to read file. Error: %s.\r\n", ResultArgs::kReadFile},
    {-56, "failed to write file. Error: %s.\r\n", ResultArgs::kWriteFile},
    {0, nullptr, ResultArgs::kNone},
};

namespace {

constexpr char kCanceled[] = "Command canceled.\r\n";

// The search ends at the null text and not at a code, because the closing row has code 0 like the
// "done." row. The first matching row wins. The row for -16 has an empty text, which is not null,
// so it is still found.
const ConsoleResultText* FindResult(int32_t code) {
    for (const ConsoleResultText* row = consoleResultTable; row->text != nullptr; ++row)
        if (row->code == code) return row;
    return nullptr;
}

// The text of a result whose format takes its arguments from the request.
void PrintWithArgs(const ConsoleResultText& row, const SlotRequest& r, const char* fileName) {
    FsConsoleContext* c = r.console;
    // Only the kNone case adds a line end. The other texts print as they stand, so one that is to
    // end its line carries its own "\r\n", as the text for -28 does.
    switch (row.args) {
        case ResultArgs::kDetail:
            AdminPrintf(c, row.text, r.detail);
            break;
        case ResultArgs::kRange:
            // The bounds are constants, so a request refused with -28 needs no field filled
            // besides its result.
            AdminPrintf(c, row.text, 1, 31);
            break;
        case ResultArgs::kNumber:
            AdminPrintf(c, row.text, r.volumeNumber);
            break;
        case ResultArgs::kName:
            AdminPrintf(c, row.text, r.name);
            break;
        case ResultArgs::kPercentages:
            // The minimum must come first. With 20 and 50 the doubled percent signs give "between
            // 20% and 50% of disk space."
            AdminPrintf(c, row.text, r.minPercentage, r.maxPercentage);
            break;
        case ResultArgs::kErrorText:
            AdminPrintf(c, row.text, ErrorString(r.detail));
            break;
        case ResultArgs::kStatusCopy:
            AdminPrintf(c, row.text, SAStatusText(r.statusCopy, 0));
            break;
        case ResultArgs::kSaCode:
            // The row's own text is not printed here; the wording comes from the SA result in the
            // detail and the first argument of the status copy.
            SAPrintCode(c, r.detail, r.statusCopy.args[0]);
            break;
        // A null file name prints as an empty name between the quotes, since a null pointer must
        // not reach %s. The detail's sign is dropped, so EACCES and -EACCES give the same text.
        case ResultArgs::kOpenFile:
            // Host statuses are negative error numbers (hostfile.h).
            AdminPrintf(c, row.text, fileName != nullptr ? fileName : "",
                        std::strerror(r.detail < 0 ? -r.detail : r.detail));
            break;
        case ResultArgs::kReadFile:
        case ResultArgs::kWriteFile:
            // A cancelled transfer arrives as a read or write failure, but the user asked for it,
            // so the whole error text gives way to the cancel line.
            if (r.detail == kXferCanceled)
                AdminPrintf(c, "%s", kCanceled);
            else
                AdminPrintf(c, row.text, ErrorString(r.detail));
            break;
        case ResultArgs::kNone:
            // The text is passed as an argument and not as the format, so a percent sign in a row
            // of this kind would print literally.
            AdminPrintf(c, "%s\r\n", row.text);
            break;
    }
}

}  // namespace

// The time and slot are printed before the code is looked up, so a code without a row still shows
// which slot it came from.
void ConsoleReportResult(const SlotRequest& request, const char* fileName) {
    const TvTimeParts t = TvLocalTime(TvTimeNow());
    char name[kConsoleSlotNameBytes];
    AdminPrintf(request.console, "\r\n[%02d:%02d:%02d] Slot %s: ", t.hour, t.minute, t.second,
                ConsoleSlotName(name, request));
    const ConsoleResultText* row = FindResult(request.result);
    if (row == nullptr) {
        // Both numbers are printed raw: result -45 with detail 7 gives "-45:7".
        AdminPrintf(request.console,
                    "*** FS CONSOLE REPORTS TvERROR: %d:%d. Inform Systems Engineer ***\r\n",
                    request.result, request.detail);
        return;
    }
    PrintWithArgs(*row, request, fileName);
}

void ConsoleReportSlot(const SlotRequest& request) {
    ConsoleReportResult(request, nullptr);
}

// Returns `out` itself, so the call can stand inside an argument list. The caller's buffer must
// hold kConsoleSlotNameBytes; even the longest int32_t, 11 characters with its sign, fits there
// with the letter and the terminator.
char* ConsoleSlotName(char* out, const SlotRequest& request) {
    std::snprintf(out, kConsoleSlotNameBytes, "%c%1d", request.letter, request.digit);
    return out;
}

// The letter and digit change only when the whole check passes, and the result only on a refusal.
// A request used again therefore keeps an earlier result after a successful parse.
int32_t ConsoleParseSlotName(SlotRequest& request, const char* text, FsConsoleContext* context) {
    request.console = context;
    if (text == nullptr || std::strlen(text) < 2) return request.result = kConsoleBadSlot;
    // The cast to unsigned char is needed because toupper and isdigit are undefined for negative
    // char values, which 8-bit input can produce.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // The second character must itself be a digit, because strtol would otherwise skip a space or
    // accept a sign: "B 1" and "B+1" are refused here.
    if (letter < 'A' || letter > kLastServerLetter ||
        !std::isdigit(static_cast<unsigned char>(text[1])))
        return request.result = kConsoleBadSlot;
    char* end = nullptr;
    // The whole run of digits is read, so "B12" is refused as 12 and not taken for B1, while "B02"
    // gives slot 2. A number too large for long comes back as the largest long and fails the range
    // check.
    const long digit = std::strtol(text + 1, &end, 10);
    if (end == text + 1 || digit < 1 || digit > kSlotsPerServer)
        return request.result = kConsoleBadSlot;
    request.letter = letter;
    request.digit = static_cast<int32_t>(digit);
    return 0;
}
