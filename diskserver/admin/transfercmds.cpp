// The FS console's backup and restore commands.
#include "diskserver/admin/transfercmds.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/slotnames.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slottransfer.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/xferdevice.h"

namespace {

// The prefix, with its '|', goes before a scope typed without it: /d:Sales becomes
// "Desktops|Sales".
constexpr char kDesktops[] = "Desktops|";
constexpr char kDrawers[] = "File Drawers|";
constexpr int32_t kDaysInWeek = 7;

// /i: the first of d, w or a digit after the letter decides; anything else
// is skipped. A number of 0 days is a week.
SwitchRefusal IncrementalSwitch(const char* text, TransferRequest& t) {
    // The flag is set before the rest of the text is looked at, so a bare /i is accepted and keeps
    // the days t already has.
    t.flags |= kBackupFlagIncremental;
    // The scan starts after the switch letter. "i:3" skips the colon and reads 3 days, "i14" reads
    // 14, "i0" is a week and "id" one day.
    for (const char* p = text + 1; *p != '\0'; ++p) {
        const char c = ConsoleSwitchLetter(p);
        if (c == 'd') {
            t.days = kDaysOneDay;
            return SwitchRefusal::kNone;
        }
        if (c == 'w') {
            t.days = kDaysOneWeek;
            return SwitchRefusal::kNone;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            const ConsoleNumber n = ConsoleReadNumber(p);
            if (!n.fits) return SwitchRefusal::kDaysTooLarge;
            t.days = n.value == 0 ? kDaysOneWeek : n.value;
            return SwitchRefusal::kNone;
        }
    }
    return SwitchRefusal::kNone;
}

SwitchRefusal Scope(const char* text, const char* prefix, TransferRequest& t, uint32_t bit) {
    return ConsoleScopeSwitch(text + 1, prefix, t, bit) ? SwitchRefusal::kNone
                                                        : SwitchRefusal::kScopeTooLong;
}

// Returns out so that the call can stand as a printf argument; the name also stays in the buffer
// for later lines. out needs kConsoleSlotNameBytes.
char* Name(char* out, const SlotRequest& half) {
    return ConsoleSlotName(out, half);
}

// The days an incremental backup looks back, as the confirmation says them.
int32_t DaysShown(int32_t days) {
    if (days == kDaysOneWeek) return kDaysInWeek;
    if (days == kDaysOneDay) return 1;
    return days;
}

// The subtree path a backup sends is the volume's name, '|' and the scope:
// true when it fits the body whole.
bool BackupPathFits(const TransferRequest& t) {
    if (t.scope[0] == '\0') return true;
    // The source must be parsed by now, since its letter and digit select the volume whose name
    // counts. ConsoleScopeSwitch has limited the scope alone; here the name joins it: "Work" and
    // "Desktops|Sales" need 4 + 1 + 14 = 19 characters.
    const int32_t index = SlotIndexOf(t.source.letter, t.source.digit);
    const std::string volume = VolumeNameText(SlotSnapshotOf(index).header);
    return volume.size() + 1 + std::strlen(t.scope) <= kConsoleScopeChars;
}

// Tells the operator what is about to run and asks; it starts nothing itself. A file backup needs
// one yes and a tape backup two, the second after the warning about changing tapes. The caller
// must stop on false.
bool ConfirmBackup(FsConsoleContext* context, const TransferRequest& t,
                   const std::string& hostPath) {
    ConsoleSession* s = &context->session;
    const bool toFile = t.destination.kind == kSlotKindHostFile;
    char source[kConsoleSlotNameBytes];
    char destination[kConsoleSlotNameBytes];
    if (toFile) {
        ConsolePrintf(s, "Backing up drive %s to file: %s.\r\n", Name(source, t.source),
                      hostPath.c_str());
    } else {
        ConsolePrintf(s, "Backing up drive %s to streamer in drive %s.\r\n", Name(source, t.source),
                      Name(destination, t.destination));
    }
    // Full is tested first because the backup command starts with the incremental flag, and /f
    // adds its own bit without clearing that one: both may be set.
    if ((t.flags & kBackupFlagFull) != 0) {
        ConsolePrintLine(s, "Backup type: FULL.");
    } else {
        ConsolePrintf(s, "Backup type: INCREMENTAL for the last %d day(s).\r\n",
                      static_cast<int>(DaysShown(t.days)));
    }
    if (toFile) {
        ConsolePrintLine(s, "Any existing file contents will be overwritten.");
    } else {
        ConsolePrintf(s, "Backup mode: ");
        ConsolePrintLine(s, (t.flags & kBackupFlagAppend) != 0 ? "append to end of data."
                                                               : "from beginning of tape.");
    }
    ConsolePrintf(s, "Backup scope: ");
    if ((t.flags & (kBackupFlagDesktops | kBackupFlagDrawers)) != 0) {
        ConsolePrintf(s, "%s.\r\n", t.scope);
    } else {
        // source still holds the slot name that the Name call in either branch above wrote.
        ConsolePrintf(s, "volume %s.\r\n", source);
    }
    if (!ConsoleAskYesNo(s, "Are you sure?")) return false;
    if (toFile) return true;
    ConsolePrintLine(s, "WARNING:");
    ConsolePrintLine(s, "If this backup requires multiple tapes, the File Server may");
    ConsolePrintLine(s, "stop responding between tapes.  Insert and continue the next tape");
    ConsolePrintLine(s, "promptly, or back up the disk while it is offline.");
    return ConsoleAskYesNo(s, "Do you wish to continue?");
}

// For a tape, ConsoleFindTapeHeader must have filled tapeHeaderText before this call, and hostPath
// is not used.
bool ConfirmRestore(FsConsoleContext* context, const TransferRequest& t,
                    const std::string& hostPath) {
    ConsoleSession* s = &context->session;
    char destination[kConsoleSlotNameBytes];
    char source[kConsoleSlotNameBytes];
    if (t.source.kind == kSlotKindHostFile) {
        ConsolePrintf(s, "Restoring drive %s from file backup.\r\n",
                      Name(destination, t.destination));
        ConsolePrintf(s, "Source file name: %s.\r\n", hostPath.c_str());
    } else {
        ConsolePrintf(s, "Restoring drive %s from streamer in drive %s.\r\n",
                      Name(destination, t.destination), Name(source, t.source));
        ConsolePrintf(s, "Source tape volume: %s.\r\n", t.source.tapeHeaderText);
    }
    ConsolePrintf(s, "Destination: ");
    if (t.scope[0] == '\0') {
        ConsolePrintf(s, "volume %s.\r\n", destination);
    } else {
        ConsolePrintf(s, "%s.\r\n", t.scope);
    }
    return ConsoleAskYesNo(s, "Do you wish to continue?");
}

// An earlier cancel may have left the stop flag set. It is cleared along with the outcome, so that
// neither is taken for something that happened in this restore.
void RunRestore(TransferRequest& t) {
    t.outcome = 0;
    StAbortClear();
    SlotRestore(t);
    ConsoleReportOutcome(t, "*** RESTORE: error code %d. ***\r\n");
}

// The slot or the disk that `text` names, into `half`: false after the
// range message `format`.
bool SlotOrDisk(FsConsoleContext* context, SlotRequest& half, const char* text,
                const char* format) {
    // A parse result of 0 is success. Otherwise format, which must have exactly one %s, gets the
    // name of the last slot, so SetLastSlot has to run on context->slot before this.
    if (ConsoleParseSlotOrDisk(half, text, context) == 0) return true;
    char last[kConsoleSlotNameBytes];
    ConsolePrintf(&context->session, format, ConsoleSlotName(last, context->slot));
    return false;
}

// A slot name is a streamer's slot; anything else names a host file (whose
// name is checked later, with the other host files, before any question).
bool IsSlotName(FsConsoleContext* context, SlotRequest& half, const char* text) {
    if (ConsoleParseSlotName(half, text, context) == 0) return true;
    // A failed parse just means that the text is a file name, so a code it may have left in result
    // must not survive as an error.
    half.result = kConsoleDone;
    return false;
}

}  // namespace

bool ConsoleTransferDestination(FsConsoleContext* context, SlotRequest& half, const char* text) {
    return SlotOrDisk(context, half, text,
                      "Destination should be disk name or pod name in the range from A1 to %s.\r\n");
}

// Both halves get the console as well as the request, because the report of a half receives that
// half alone.
TransferRequest ConsoleTransferRequest(FsConsoleContext* context) {
    TransferRequest t;
    t.console = context;
    t.source.console = context;
    t.destination.console = context;
    return t;
}

bool ConsoleScopeSwitch(const char* text, const char* prefix, TransferRequest& t, uint32_t bit) {
    while (*text == ':')
        ++text;
    // The first scope switch decides the path; a later one leaves the text as it is.
    if (t.scope[0] == '\0') {
        const size_t prefixChars = std::strlen(prefix);
        const bool prefixed = std::strncmp(text, prefix, prefixChars) == 0;
        // The length is counted before the write, so a path that is too long is refused and not
        // cut. A bare /d gives the prefix alone, 9 characters, and a path of exactly
        // kConsoleScopeChars still passes.
        const size_t chars = (prefixed ? 0 : prefixChars) + std::strlen(text);
        if (chars > kConsoleScopeChars) return false;
        std::snprintf(t.scope, sizeof t.scope, "%s%s", prefixed ? "" : prefix, text);
    }
    if (t.scope[0] != '\0') t.flags |= bit;
    return true;
}

// Applies the switches in order and stops at the first refusal. t is then partly filled, and the
// caller must not run it. Unknown letters are passed over.
SwitchRefusal ConsoleBackupSwitches(const std::vector<const char*>& switches, TransferRequest& t) {
    for (const char* s : switches) {
        SwitchRefusal refusal = SwitchRefusal::kNone;
        switch (ConsoleSwitchLetter(s)) {
            case 'f':
                t.flags |= kBackupFlagFull;
                break;
            case 'i':
                refusal = IncrementalSwitch(s, t);
                break;
            case 'd':
                refusal = Scope(s, kDesktops, t, kBackupFlagDesktops);
                break;
            case 'l':
                refusal = Scope(s, kDrawers, t, kBackupFlagDrawers);
                break;
            case 's':
                t.flags |= kBackupFlagDirect;
                break;
            default:
                break;
        }
        if (refusal != SwitchRefusal::kNone) return refusal;
    }
    return SwitchRefusal::kNone;
}

// Works like the backup switches but sets restore flags: /s, /d and /l have a constant of their
// own here, so a request must go through the function that matches its command.
SwitchRefusal ConsoleRestoreSwitches(const std::vector<const char*>& switches, TransferRequest& t) {
    for (const char* s : switches) {
        SwitchRefusal refusal = SwitchRefusal::kNone;
        switch (ConsoleSwitchLetter(s)) {
            case 'c':
                t.flags |= kRestoreFlagHere;
                break;
            case 't':
                t.flags |= kRestoreFlagVerify;
                break;
            case 's':
                t.flags |= kRestoreFlagDirect;
                break;
            case 'd':
                refusal = Scope(s, kDesktops, t, kRestoreFlagDesktops);
                break;
            case 'l':
                refusal = Scope(s, kDrawers, t, kRestoreFlagDrawers);
                break;
            default:
                break;
        }
        if (refusal != SwitchRefusal::kNone) return refusal;
    }
    return SwitchRefusal::kNone;
}

void ConsolePrintRefusal(FsConsoleContext* context, SwitchRefusal refusal) {
    switch (refusal) {
        case SwitchRefusal::kScopeTooLong:
            ConsolePrintf(&context->session,
                          "Scope is too long: the path may have at most %d characters.\r\n",
                          static_cast<int>(kConsoleScopeChars));
            break;
        case SwitchRefusal::kDaysTooLarge:
            ConsolePrintLine(&context->session, "Number of days is too large.");
            break;
        case SwitchRefusal::kNone:
            break;
    }
}

bool ConsoleHostFile(SlotRequest& half, const char* text, std::string* hostPath) {
    // A host file has no slot of its own, so the half is given A1.
    half.kind = kSlotKindHostFile;
    half.letter = 'A';
    half.digit = 1;
    // The whole typed name is checked: a name cut to fit the field would
    // name another file.
    const int32_t rc = BackupHostPath(text, hostPath);
    // name may be cut to its field, which is why the report below gets the whole text instead.
    // detail holds the negated rc: -2 is stored as 2.
    std::snprintf(half.name, sizeof half.name, "%s", text);
    if (rc == 0) {
        half.result = kConsoleDone;
        return true;
    }
    half.result = kConsoleFileOpenFailed;
    half.detail = -rc;
    ConsoleReportResult(half, text);
    return false;
}

void ConsoleReportHalf(const SlotRequest& half) {
    ConsoleReportResult(half, half.kind == kSlotKindHostFile ? half.name : nullptr);
}

bool ConsoleReportOutcome(const TransferRequest& t, const char* errorFormat) {
    // outcome tells which half holds the reason. The two half values are tested before the sign,
    // so they are not printed as bare numbers; other negative values go through errorFormat, which
    // must take one %d.
    if (t.outcome == kReportSource) {
        ConsoleReportHalf(t.source);
    } else if (t.outcome == kReportDestination) {
        ConsoleReportHalf(t.destination);
    } else if (t.outcome < 0) {
        ConsolePrintf(&t.console->session, errorFormat, static_cast<int>(t.outcome));
    }
    return t.outcome >= 0;
}

// One turn of a header search. The caller sets tapePosition before each call and moves it on after
// a declined header. On kHeaderUnread the reason is already printed, so the caller just leaves.
int32_t ConsoleFindTapeHeader(SlotRequest& request, const char* question, TapeHeaderReader reader) {
    ConsoleSession* s = &request.console->session;
    ConsolePrintLine(s, "Searching for a tape volume header. Please wait...");
    // Flushed so that the operator sees the notice before the read, which may take long.
    ConsoleFlush(s);
    request.result = kConsoleDone;
    reader(request);
    if (request.result != kConsoleDone) {
        ConsoleReportSlot(request);
        return kHeaderUnread;
    }
    ConsolePrintf(s, "Tape volume header: %s.\r\n", request.tapeHeaderText);
    return ConsoleAskYesNo(s, question) ? kHeaderAccepted : kHeaderDeclined;
}

int32_t ConsoleBackupCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    TransferRequest t = ConsoleTransferRequest(context);
    t.flags = kBackupFlagIncremental;
    // Set before the arguments are looked at, since the range messages quote this slot.
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) {
        ConsolePrintLine(s, "Source volume is not specified.");
        return 1;
    }
    if (!SlotOrDisk(context, t.source, args.parms[0],
                    " Source should be disk name or pod name in the range from A1 to %s.\r\n"))
        return 1;
    if (args.parms.size() < 2) {
        ConsolePrintLine(s, "Destination volume is not specified.");
        return 1;
    }
    const bool toFile = !IsSlotName(context, t.destination, args.parms[1]);
    SwitchRefusal refusal = ConsoleBackupSwitches(args.switches, t);
    // The path is checked once the switches have passed, because it needs the finished scope and
    // the source parsed above.
    if (refusal == SwitchRefusal::kNone && !BackupPathFits(t))
        refusal = SwitchRefusal::kScopeTooLong;
    if (refusal != SwitchRefusal::kNone) {
        ConsolePrintRefusal(context, refusal);
        return 1;
    }
    std::string hostPath;
    if (toFile && !ConsoleHostFile(t.destination, args.parms[1], &hostPath)) return 1;
    // The switches, the scope and the file name are all checked by now, so the operator is not
    // asked to confirm a backup that its arguments would stop.
    if (!ConfirmBackup(context, t, hostPath)) return 1;
    t.outcome = 0;
    if (!toFile && (t.flags & kBackupFlagAppend) == 0) {
        ConsolePrintLine(s, "Tape rewind may take some time. Please wait...");
        ConsoleFlush(s);
    }
    // Cleared after the questions, right before the start, so a stop flag set earlier does not end
    // this backup.
    StAbortClear();
    SlotBackup(t);
    ConsoleReportOutcome(t, "*** BACKUP: error code %d ***\r\n");
    return 1;
}

int32_t ConsoleRestoreCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    TransferRequest t = ConsoleTransferRequest(context);
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) {
        ConsolePrintLine(s, "Source volume is not specified.");
        return 1;
    }
    const bool fromFile = !IsSlotName(context, t.source, args.parms[0]);
    if (args.parms.size() < 2) {
        ConsolePrintLine(s, "Destination volume is not specified.");
        return 1;
    }
    if (!ConsoleTransferDestination(context, t.destination, args.parms[1])) return 1;
    if (const SwitchRefusal refusal = ConsoleRestoreSwitches(args.switches, t);
        refusal != SwitchRefusal::kNone) {
        ConsolePrintRefusal(context, refusal);
        return 1;
    }
    if (fromFile) {
        std::string hostPath;
        if (!ConsoleHostFile(t.source, args.parms[0], &hostPath)) return 1;
        if (ConfirmRestore(context, t, hostPath)) RunRestore(t);
        return 1;
    }
    // From a tape: header after header, until one is taken or none can be
    // read.
    StAbortClear();
    t.source.tapePosition = (t.flags & kRestoreFlagHere) != 0 ? kTapeHere : kTapeFirstHeader;
    for (;;) {
        const int32_t found = ConsoleFindTapeHeader(t.source, "Do you wish to restore this volume?",
                                                    SlotTapeHeaderCheck);
        if (found == kHeaderUnread) return 1;
        // Two answers are needed, one for the tape set and one for the restore itself. A no to
        // either goes on to the next header, so the loop ends with a restore or with a header that
        // cannot be read.
        if (found == kHeaderAccepted && ConfirmRestore(context, t, "")) {
            RunRestore(t);
            return 1;
        }
        t.source.tapePosition = kTapeNextHeader;
    }
}
