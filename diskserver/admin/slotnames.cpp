// Server and slot names of the slot commands.
#include "diskserver/admin/slotnames.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotview.h"

namespace {

// Turns the names typed in slot commands into SlotRequest fields and prints the range message when
// a name is bad. The parsers return 0 or a refusal code; ConsoleNamedSlot and ConsoleFirstSlot
// build on them and answer the operator themselves. The upper end of a range message comes from a
// scratch request, which must hold the last slot before the message is printed.
constexpr size_t kServerNameBytes = 2;

}  // namespace

int32_t ConsoleParseServerName(SlotRequest& request, const char* text, FsConsoleContext* context) {
    request.console = context;
    if (text == nullptr || text[0] == '\0') return request.result = kConsoleBadSlot;
    // The cast matters: toupper is undefined for a negative char other than EOF.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > kLastServerLetter) return request.result = kConsoleBadSlot;
    request.letter = letter;
    request.digit = 1;
    return 0;
}

int32_t ConsoleParseSlotOrDisk(SlotRequest& request, const char* text, FsConsoleContext* context) {
    // A valid slot name wins, so a disk that is itself named "B2" is not looked for under that
    // name.
    if (ConsoleParseSlotName(request, text, context) == 0) return 0;
    const char* slot = FindSlotByName(text);
    if (slot == nullptr) return kConsoleBadSlot;
    // The slot's own name, copied before the next look-up can overwrite it.
    char name[kConsoleSlotNameBytes];
    std::snprintf(name, sizeof name, "%s", slot);
    if (const int32_t rc = ConsoleParseSlotName(request, name, context); rc != 0) return rc;
    request.result = kConsoleDone;  // the refused slot name is not this request's outcome
    return 0;
}

bool ConsoleNamedSlot(FsConsoleContext* context, const char* text, SlotRequest& request) {
    if (ConsoleParseSlotName(request, text, context) == 0) return true;
    // The message reads the console's scratch slot, not the refused request, so a direct caller
    // must have set it to the last slot.
    ConsoleBadSlotName(context, context->slot);
    return false;
}

bool ConsoleFirstSlot(FsConsoleContext* context, const ConsoleArgs& args, SlotRequest& request,
                      const char* missing) {
    // Done before the parameters are looked at, since ConsoleNamedSlot may need it for its
    // message.
    SetLastSlot(context->slot);
    if (args.parms.empty()) {
        if (missing != nullptr) ConsolePrintLine(&context->session, missing);
        return false;
    }
    return ConsoleNamedSlot(context, args.parms[0], request);
}

char* ConsoleServerName(char* out, const SlotRequest& request) {
    std::snprintf(out, kServerNameBytes, "%c", request.letter);
    return out;
}

bool ConsoleIsAll(const char* text) {
    if (text == nullptr) return false;
    for (const char c : {'A', 'L', 'L'}) {
        // A text that is too short fails here on its terminator, so nothing beyond it is read:
        // "al" stops at the third step.
        if (std::toupper(static_cast<unsigned char>(*text)) != c) return false;
        ++text;
    }
    return true;
}

bool ConsoleSlotIsDisk(SlotRequest& request) {
    // The kind counts only after GetSlotKind has returned 0, hence the order of the two tests.
    return GetSlotKind(request) == 0 && request.kind == kSlotDisk;
}

bool ConsoleStreamerFree(SlotRequest& request) {
    // A slot that cannot be checked gives false, the same answer as a busy one.
    return CheckStreamerBusy(request) == 0 && request.detail == 0;
}

void ConsoleBadSlotName(FsConsoleContext* console, const SlotRequest& scratch) {
    char name[kConsoleSlotNameBytes];
    ConsolePrintf(&console->session, "Volume name should be in the range from A1 to %s.\r\n",
                  ConsoleSlotName(name, scratch));
}

void ConsoleBadServerName(FsConsoleContext* console, const SlotRequest& scratch) {
    char name[kServerNameBytes];
    ConsolePrintf(&console->session, "Server name should be in the range from A to %s.\r\n",
                  ConsoleServerName(name, scratch));
}
