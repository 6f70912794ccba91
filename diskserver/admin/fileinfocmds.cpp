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

constexpr int32_t kScanMatch = 0;
constexpr int32_t kScanEnd = 2;
constexpr char kNotFound[] = "The system cannot find the file specified.";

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

// The step on one file, and what its result means.
void RunStep(FsConsoleContext* context, const InfoCommand& command, FileId file, uint32_t bits) {
    ConsoleSession* s = &context->session;
    const int32_t rc = command.step(context, file, bits);
    if (rc == kInfoNotRead) {
        ConsolePrintLine(s, kNotFound);
    } else if (rc == kInfoNoContainer) {
        ConsolePrintLine(s, "The system cannot find the file container.");
    } else if (rc != 0) {
        ConsolePrintf(s, "*** GETINFO: error code %d ***\r\n", static_cast<int>(rc));
    }
}

void RunInfo(FsConsoleContext* context, const InfoCommand& command, uint32_t bits,
             const char* argument) {
    ConsoleSession* s = &context->session;
    FileCommandRequest r;
    r.console = context;
    ConsoleFillRequest(&r, argument, false);
    if (r.resolution == kRequestNotFound) {
        ConsolePrintLine(s, kNotFound);
        return;
    }
    if (command.edits && (bits & ~kInfoAsk) == 0) {
        ConsolePrintLine(s, "Information type is not specified.");
        return;
    }
    if (r.argumentKind == kRequestPathText && r.resolution == kRequestInContainer) {
        DirScan scan;
        int32_t rc = ConsoleScanFirst(r.path, r.name, &scan);
        for (; rc == kScanMatch; rc = ConsoleScanNext(&scan)) {
            ConsolePrintf(s, "%s|%s:\r\n", r.path, scan.name);
            RunStep(context, command, scan.lastId, bits);
        }
        if (rc != kScanEnd)
            ConsolePrintf(s, "*** %s: error code %d ***\r\n", command.name, static_cast<int>(rc));
        return;
    }
    ConsolePrintf(s, "%s:\r\n", r.path);
    FileId file = 0;
    if (!ConsolePathFound(r.path, &file)) {
        ConsolePrintLine(s, kNotFound);
        return;
    }
    RunStep(context, command, file, bits);
}

const char* FirstParm(const ConsoleArgs& args) {
    return args.parms.empty() ? nullptr : args.parms[0];
}

}  // namespace

int32_t ConsoleShowInfo(FsConsoleContext* console, FileId file, uint32_t bits) {
    int32_t rc = 0;
    if ((bits & kInfoIcon) != 0) rc = LoadIconInfo(file, true, console);
    if (rc == 0 && (bits & kInfoStatus) != 0) rc = LoadFileStatus(file, true, console);
    if (rc == 0 && (bits & kInfoOptions) != 0) rc = ShowOptions(file, console);
    return rc;
}

int32_t ConsoleSetInfo(FsConsoleContext* console, FileId file, uint32_t bits) {
    const bool confirmed = (bits & kInfoAsk) == 0;
    int32_t rc = 0;
    if ((bits & kInfoIcon) != 0) rc = EditIconInfo(file, confirmed, console);
    if (rc == 0 && (bits & kInfoStatus) != 0) rc = EditFileStatus(file, confirmed, console);
    if (rc == 0 && (bits & kInfoOptions) != 0) rc = SetTrashOptions(file, confirmed, console);
    return rc;
}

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
