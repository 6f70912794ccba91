// FILEINFO and SETFILEINFO.
#include "diskserver/admin/fileinfocmds.h"

#include <cctype>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/filecmds.h"
#include "diskserver/admin/fileinfo.h"

namespace {

using InfoStep = int32_t (*)(FsConsoleContext* console, FileId file, uint32_t bits);

struct InfoCommand {
    const char* name;  // for the scan's error line
    uint32_t known;    // the switches it reads
    InfoStep step;
    bool edits;  // an edit names what it changes
};

uint32_t BitsOf(const ConsoleArgs& args, uint32_t known) {
    uint32_t bits = 0;
    for (const char* s : args.switches) {
        switch (std::tolower(static_cast<unsigned char>(s[0]))) {
            case 'i':
                bits |= kInfoIcon;
                break;
            case 'f':
                bits |= kInfoStatus;
                break;
            case 'o':
                bits |= kInfoOptions;
                break;
            case 'p':
                bits |= kInfoAsk;
                break;
            default:
                break;
        }
    }
    return bits & known;
}

// The displays of `bits` for one file: icon values, status values, options;
// the first nonzero result ends the step and is given.
int32_t ConsoleShowInfo(FsConsoleContext* console, FileId file, uint32_t bits) {
    int32_t rc = 0;
    if ((bits & kInfoIcon) != 0) rc = LoadIconInfo(file, true, console);
    if (rc == 0 && (bits & kInfoStatus) != 0) rc = LoadFileStatus(file, true, console);
    if (rc == 0 && (bits & kInfoOptions) != 0) rc = ShowOptions(file, console);
    return rc;
}

// The editors of `bits`, in the same order; they ask before they store only
// with kInfoAsk.
int32_t ConsoleSetInfo(FsConsoleContext* console, FileId file, uint32_t bits) {
    const bool confirmed = (bits & kInfoAsk) == 0;
    int32_t rc = 0;
    if ((bits & kInfoIcon) != 0) rc = EditIconInfo(file, confirmed, console);
    if (rc == 0 && (bits & kInfoStatus) != 0) rc = EditFileStatus(file, confirmed, console);
    if (rc == 0 && (bits & kInfoOptions) != 0) rc = SetTrashOptions(file, confirmed, console);
    return rc;
}

// A command's step and its switches, as the data of the walk's step.
struct InfoRun {
    const InfoCommand* command;
    uint32_t bits;
};

// The step on one file, and what its result means: 0, the walk goes on.
int32_t RunStep(FsConsoleContext* context, FileId file, const void* data) {
    const InfoRun& run = *static_cast<const InfoRun*>(data);
    ConsoleSession* s = &context->session;
    const int32_t rc = run.command->step(context, file, run.bits);
    if (rc == kInfoNotRead) {
        ConsolePrintLine(s, kConsoleFileNotFound);
    } else if (rc == kInfoNoContainer) {
        ConsolePrintLine(s, "The system cannot find the file container.");
    } else if (rc != 0) {
        ConsolePrintf(s, "*** GETINFO: error code %d ***\r\n", static_cast<int>(rc));
    }
    return 0;
}

void RunInfo(FsConsoleContext* context, const InfoCommand& command, uint32_t bits,
             const char* argument) {
    const InfoRun run = {&command, bits};
    // An edit that names nothing to change is refused once the argument is found.
    const char* refusal =
        command.edits && (bits & ~kInfoAsk) == 0 ? "Information type is not specified." : nullptr;
    const NamedFileStep step = {command.name, RunStep, &run, false, refusal};
    ConsoleForEachNamedFile(context, argument, step);
}

const char* FirstParm(const ConsoleArgs& args) {
    return args.parms.empty() ? nullptr : args.parms[0];
}

}  // namespace

int32_t ConsoleFileInfoCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    const char* argument = FirstParm(args);
    if (argument == nullptr) return 1;
    constexpr InfoCommand kShow = {"FILEINFO", kInfoIcon | kInfoStatus | kInfoOptions,
                                   ConsoleShowInfo, false};
    uint32_t bits = BitsOf(args, kShow.known);
    if (bits == 0) bits = kInfoStatus;
    RunInfo(context, kShow, bits, argument);
    return 1;
}

int32_t ConsoleSetFileInfoCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    const char* argument = FirstParm(args);
    if (argument == nullptr) return 1;
    constexpr InfoCommand kSet = {"SETFILEINFO", kInfoIcon | kInfoStatus | kInfoOptions | kInfoAsk,
                                  ConsoleSetInfo, true};
    RunInfo(context, kSet, BitsOf(args, kSet.known), argument);
    return 1;
}
