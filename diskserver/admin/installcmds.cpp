// The FS console's installation and update commands.
#include "diskserver/admin/installcmds.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/installtape.h"
#include "diskserver/admin/slotnames.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/admin/transfercmds.h"
#include "diskserver/service/xferdevice.h"

namespace {

// The f switch hands this prefix to ConsoleScopeSwitch, so a scope typed after it is taken below
// the Overlays folder.
constexpr char kOverlays[] = "Overlays|";
constexpr int32_t kInstallSlotDigit = 4;  // the request of an install names A4
constexpr size_t kScopeListChars = 481;  // a list reaching this is too long

// Both commands end in the same InstallFromFile call; `update` changes nothing but the wording
// shown to the operator.
int32_t InstallOrUpdate(FsConsoleContext* context, bool update) {
    ConsoleSession* s = &context->session;
    StAbortClear();
    SlotRequest r;
    r.letter = 'A';
    // A refusal before the System disk is looked up is reported against A4. Once InstallFromFile
    // finds the disk, it puts the real slot in its place.
    r.digit = kInstallSlotDigit;
    r.console = context;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    std::string name = args.parms.empty() ? "" : args.parms[0];
    // A name cut to fit would name another file: a longer one is refused.
    if (name.size() > kInstallNameChars) {
        r.result = kConsoleFileOpenFailed;
        r.detail = -ENAMETOOLONG;
        ConsoleReportResult(r, name.c_str());
        return 1;
    }
    // The length test above applies to a typed name only. A configured name is taken here at its
    // full length, and an empty setting counts as none.
    if (name.empty()) {
        const char* configured = std::getenv(kInstallFileSetting);
        if (configured == nullptr || configured[0] == '\0') {
            ConsolePrintf(s, "The environment variable ZORLO_INSTALL_FILE is not defined\n");
            return 1;
        }
        name = configured;
    }
    std::string path;
    // The path found here serves the confirmation line and an early refusal. InstallFromFile is
    // given the name, not this path, and resolves it again.
    if (InstallFileHostPath(name.c_str(), &path) != 0) {
        r.result = kConsoleFileOpenFailed;
        r.detail = -EACCES;
        ConsoleReportResult(r, name.c_str());
        return 1;
    }
    ConsolePrintf(s, "Software will be %s from the file %s\n", update ? "updated" : "installed",
                  path.c_str());
    if (!ConsoleAskYesNo(s, update ? "Are you sure you wish to update the Zorlo software"
                                   : "Are you sure you wish to install the Zorlo software"))
        return 1;
    ConsolePrintLine(s, update ? "Updating Zorlo software. Please wait..."
                               : "Installing Zorlo software. Please wait...");
    // The restore runs inside this call, so the waiting line is flushed first; otherwise the
    // operator could sit before a silent console.
    ConsoleFlush(s);
    // InstallFromFile sets a result on each of its paths, so this value is only a starting point.
    r.result = kConsoleDone;
    InstallFromFile(r, name.c_str());
    ConsoleReportResult(r, name.c_str());
    return 1;
}

// The switches of an image command: false after the refusal's line.
bool ImageSwitches(FsConsoleContext* context, const ConsoleArgs& args, TransferRequest& t) {
    // Switches apply in the order typed, so of i and u the last one wins. No switch takes back p,
    // and the first scope that is too long ends the command.
    for (const char* s : args.switches) {
        if (!ConsoleImageSwitch(s, t)) {
            ConsolePrintRefusal(context, SwitchRefusal::kScopeTooLong);
            return false;
        }
    }
    return true;
}

// The three lines of an image's confirmation that both commands share in
// form, and the question. `target` is "File is: %s and will " or "Tape is
// in drive %s and will ".
bool ConfirmImage(FsConsoleContext* context, const TransferRequest& t, const char* kind,
                  const char* target, const char* what, const char* overwritten,
                  const char* scope) {
    ConsoleSession* s = &context->session;
    ConsolePrintf(s, "%s", kind);
    ConsolePrintLine(s, (t.flags & kImageUpdate) != 0 ? "UPDATE." : "INSTALLATION.");
    // `target` is itself the format and must hold exactly one %s, which `what` fills. With p the
    // pieces join as "File is: NAME and will NOT be overwritten."
    ConsolePrintf(s, target, what);
    if ((t.flags & kImageKeep) != 0) ConsolePrintf(s, "NOT ");
    ConsolePrintLine(s, overwritten);
    ConsolePrintf(s, "%s", scope);
    if ((t.flags & kImageScope) != 0) {
        ConsolePrintf(s, "%s.\r\n", t.scope);
    } else {
        ConsolePrintLine(s, "the |\"System\" volume.");
    }
    return ConsoleAskYesNo(s, "Do you wish to continue?");
}

// MakeInstallTape leaves the outcome in the request, and the done text follows only when
// ConsoleReportOutcome returns true for it.
void RunImage(TransferRequest& t, const char* errorFormat, const char* doneText) {
    t.outcome = 0;
    StAbortClear();
    MakeInstallTape(t);
    if (ConsoleReportOutcome(t, errorFormat)) ConsolePrintf(&t.console->session, "%s", doneText);
}

}  // namespace

int32_t ConsoleInstallCommand(FsConsoleContext* context) {
    return InstallOrUpdate(context, false);
}

int32_t ConsoleUpdateCommand(FsConsoleContext* context) {
    return InstallOrUpdate(context, true);
}

bool ConsoleImageSwitch(const char* text, TransferRequest& t) {
    // An empty switch has NUL as its first character and falls to the default, which accepts it.
    // The cast matters because tolower is undefined for negative char values.
    switch (std::tolower(static_cast<unsigned char>(text[0]))) {
        case 'i':
            t.flags &= ~kImageUpdate;
            return true;
        case 'u':
            t.flags |= kImageUpdate;
            return true;
        case 'p':
            t.flags |= kImageKeep;
            return true;
        case 'f':
            // The scope starts right behind the letter: "fnt" passes "nt" with the prefix
            // "Overlays|".
            return ConsoleScopeSwitch(text + 1, kOverlays, t, kImageScope);
        default:
            return true;
    }
}

int32_t ConsoleMakeFileImageCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    TransferRequest t = ConsoleTransferRequest(context);
    // The switches are settled before the question, because the confirmation is worded from their
    // flags.
    if (!ImageSwitches(context, args, t)) return 1;
    std::string hostPath;
    if (!ConsoleHostFile(t.destination, args.parms[0], &hostPath)) return 1;
    if (ConfirmImage(context, t, "Image type: ", "File is: %s and will ", hostPath.c_str(),
                     "be overwritten.", "File image scope: "))
        RunImage(t, "*** MAKEFILEIMAGETAPE: error code %d ***\r\n",
                 "MAKEFILEIMAGE completed no error\r\n");
    return 1;
}

int32_t ConsoleMakeTapeCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    TransferRequest t = ConsoleTransferRequest(context);
    // The slot is resolved before the switches here, so a bad slot is refused first whatever the
    // switches say.
    if (!ConsoleNamedSlot(context, args.parms[0], t.destination)) return 1;
    if (!ImageSwitches(context, args, t)) return 1;
    StAbortClear();
    char slot[kConsoleSlotNameBytes];
    if (ConfirmImage(context, t, "Tape type: ", "Tape is in drive %s and will ",
                     ConsoleSlotName(slot, t.destination), "be erased.", "Tape scope: "))
        RunImage(t, "*** MAKETAPE: error code %d ***\r\n", "MAKETAPE completed no error\r\n");
    return 1;
}

// The list is built in place in the request. A scope already there is dropped, and names accepted
// before the input ends are kept.
void ConsoleScopeList(TransferRequest& t) {
    ConsoleSession* s = &t.console->session;
    t.scope[0] = '\0';
    ConsolePrintLine(s, "Press Enter when done...");
    for (;;) {
        CMCmd answer;
        if (ConsoleRequestInput(s, kConsoleInputLine, "File name: ", &answer) != 0) return;
        const ConsoleArgs names = ConsoleCommandArgs(answer);
        if (names.parms.empty()) return;
        for (const char* name : names.parms) {
            const size_t used = std::strlen(t.scope);
            // Counts the list as it would become, with its comma. With 470 characters used, a name
            // of 9 gives 470 + 1 + 9 = 480 and is taken; a name of 10 gives 481 and is left out.
            // The buffer must therefore hold 480 characters and the NUL.
            const size_t chars = used + (used != 0 ? 1 : 0) + std::strlen(name);
            if (chars >= kScopeListChars) {
                ConsolePrintLine(s, "Sorry, input line is too long!");
                ConsolePrintf(s, "File: %s not included.\r\n", name);
                // Only this name is dropped: a shorter one later in the same answer may still fit.
                continue;
            }
            if (used != 0) std::strcat(t.scope, ",");
            std::strcat(t.scope, name);
        }
    }
}
