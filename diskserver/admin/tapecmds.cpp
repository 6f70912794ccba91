// The FS console's tape commands.
#include "diskserver/admin/tapecmds.h"

#include <string>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/listingrequests.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/slotnames.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slottransfer.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/admin/transfercmds.h"
#include "diskserver/service/xferdevice.h"

namespace {

// Shares the flags word with kListFlagDetailed, so the two must not have a bit in common.
constexpr uint32_t kListFlagHere = 0x2;  // the tape listing starts where the tape stands

using SlotOperation = void (*)(SlotRequest& request);

// The operation returns nothing and answers through r.result. That is set to kConsoleDone first,
// so an operation that leaves it alone is reported as done, and a code from an earlier step is not
// reported again.
void RunOnSlot(SlotRequest& r, SlotOperation operation) {
    r.result = kConsoleDone;
    operation(r);
    ConsoleReportSlot(r);
}

// A command on one named slot.
int32_t OnSlot(FsConsoleContext* context, SlotOperation operation) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (ConsoleFirstSlot(context, args, r)) RunOnSlot(r, operation);
    return 1;
}

// Continue and cancel: a named slot's operation, or the stop flag.
int32_t OnSlotOrFlag(FsConsoleContext* context, SlotOperation operation, void (*flag)()) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) {
        // This path goes round ConsoleFirstSlot, so the last slot is set here.
        SetLastSlot(context->slot);
        flag();
        return 1;
    }
    return OnSlot(context, operation);
}

}  // namespace

int32_t ConsoleContinueCommand(FsConsoleContext* context) {
    return OnSlotOrFlag(context, SlotContinue, StAbortClear);
}

// Without a slot, the stop flag stays set after the command has returned; a later continue without
// a slot, backup or restore clears it.
int32_t ConsoleCancelCommand(FsConsoleContext* context) {
    return OnSlotOrFlag(context, SlotStopOperation, StAbortSet);
}

int32_t ConsoleFormatTapeCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (!ConsoleFirstSlot(context, args, r)) return 1;
    ConsolePrintLine(&context->session, "WARNING: Format will destroy all data on tape.");
    // The slot is settled before the warning, and the format starts after a yes. A no ends the
    // command without a report.
    if (ConsoleAskYesNo(&context->session, "Do you wish to continue?")) RunOnSlot(r, SlotFormat);
    return 1;
}

int32_t ConsoleRetensionCommand(FsConsoleContext* context) {
    return OnSlot(context, SlotRetension);
}

int32_t ConsoleRewindCommand(FsConsoleContext* context) {
    return OnSlot(context, SlotRewind);
}

int32_t ConsoleTapeVolumesCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (!ConsoleFirstSlot(context, args, r, "Volume is not specified.")) return 1;
    r.tapePosition = kTapeFirstHeader;
    for (int32_t n = 1;; ++n) {
        r.result = kConsoleDone;
        r.tapeHeaderText[0] = '\0';  // a failed read shows no earlier set's text
        SlotTapeInfo(r);
        // The line comes before the check of the result, so the read that ends the list is
        // numbered too: on a tape of two sets it is #3, with whatever text that read left.
        ConsolePrintf(&context->session, "#%4d: %s\r\n", static_cast<int>(n), r.tapeHeaderText);
        if (r.result != kConsoleDone) break;
        r.tapePosition = kTapeNextHeader;
    }
    // The end of the tape's sets ends the list quietly.
    if (r.result != kConsoleNoUsableTape) ConsoleReportSlot(r);
    return 1;
}

int32_t ConsoleTapeListCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (!ConsoleFirstSlot(context, args, r, "Volume is not specified.")) return 1;
    for (const char* s : args.switches) {
        const char c = ConsoleSwitchLetter(s);
        // The switches add up in any order, and other letters are passed over.
        if (c == 'v') r.flags |= kListFlagDetailed;
        if (c == 'c') r.flags |= kListFlagHere;
    }
    r.tapePosition = (r.flags & kListFlagHere) != 0 ? kTapeHere : kTapeFirstHeader;
    // Each turn reads one header. A declined set leads to the next header; the loop ends when the
    // operator takes a set or when a header cannot be read, which ConsoleFindTapeHeader has then
    // already reported.
    for (;;) {
        const int32_t found =
            ConsoleFindTapeHeader(r, "Do you wish to list this volume?", SlotTapeHeaderInfo);
        if (found == kHeaderUnread) return 1;
        if (found == kHeaderAccepted) {
            RunOnSlot(r, TapeListingCommand);
            return 1;
        }
        r.tapePosition = kTapeNextHeader;
    }
}

int32_t ConsoleBackupListCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) {
        ConsolePrintLine(&context->session, "Source volume is not specified.");
        return 1;
    }
    TransferRequest t = ConsoleTransferRequest(context);
    std::string hostPath;
    // hostPath is wanted for the check alone: the listing gets t, whose source holds the name as
    // typed.
    if (!ConsoleHostFile(t.source, args.parms[0], &hostPath)) return 1;
    // Without a disk, the listing runs on this server's first slot.
    if (args.parms.size() >= 2 && !ConsoleTransferDestination(context, t.destination, args.parms[1]))
        return 1;
    // Only the first switch counts.
    if (!args.switches.empty() && ConsoleSwitchLetter(args.switches[0]) == 'v')
        t.source.flags |= kListFlagDetailed;
    BackupListingCommand(t);
    return 1;
}

int32_t ConsoleBackupHeaderCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) {
        ConsolePrintLine(&context->session, "File is not specified.");
        return 1;
    }
    SlotRequest r;
    // The console is set before ConsoleHostFile, because a refused name is reported from r alone.
    r.console = context;
    std::string hostPath;
    if (!ConsoleHostFile(r, args.parms[0], &hostPath)) return 1;
    // ConsoleHostFile left result at kConsoleDone, so another value after this call comes from
    // reading the file.
    HostFileHeaderInfo(r);
    // A file that cannot be opened or read is reported, never shown as an
    // empty header.
    if (r.result != kConsoleDone) {
        ConsoleReportHalf(r);
        return 1;
    }
    ConsolePrintLine(&context->session, r.tapeHeaderText);
    return 1;
}
