// The server and slot status commands.
#include "diskserver/admin/statuscmds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/serverstats.h"
#include "diskserver/admin/slotview.h"

namespace {

constexpr size_t kStateSlotChars = 8;

// The server letters a command walks: those named (upper-cased first
// characters of its parameters), or A to the last server's letter.
struct Letters {
    std::vector<char> letters;
    // Set when the operator gave letters. Servers that cannot be shown are reported in that case
    // alone; a walk over all servers passes them in silence.
    bool named = false;
};

// Without parameters the walk ends at context->slot.letter, so SetLastSlot must have run on that
// slot first: with H4 there, the walk is A to H. A parameter such as "c2" counts as C, and a
// repeated letter is walked twice.
Letters LettersOf(const FsConsoleContext* context) {
    Letters l;
    for (const char* p : ConsoleCommandArgs(context->command).parms)
        l.letters.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    l.named = !l.letters.empty();
    if (!l.named) {
        for (char c = 'A'; c <= context->slot.letter; ++c)
            l.letters.push_back(c);
    }
    return l;
}

// Why a named server or slot cannot be shown; "%c:%d" or "%c%d" names a pod.
void PrintViewResult(ConsoleSession* s, int32_t result, char letter, int32_t digit,
                     const char* podFormat, bool otherErrors) {
    switch (result) {
        case kConsoleBadServer:
            ConsolePrintf(s, "Unknown server %c.\r\n", letter);
            break;
        case kConsoleUnknownSlot:
            ConsolePrintf(s, "Unknown slot on server %c.\r\n", letter);
            break;
        case kConsoleNoServer:
            ConsolePrintf(s, "Server %c is not operational.\r\n", letter);
            break;
        // podFormat must take a char and an int, in that order: C and 2 give "C2" with "%c%d" and
        // "C:2" with "%c:%d".
        case kConsoleBadSlot: {
            char pod[32];
            std::snprintf(pod, sizeof pod, podFormat, letter, static_cast<int>(digit));
            ConsolePrintf(s, "Invalid pod %s.\r\n", pod);
            break;
        }
        default:
            // The server screen passes false and drops other codes without a word; the slot lines
            // pass true.
            if (otherErrors)
                ConsolePrintf(s, "Pod %c%d error: %d.\r\n", letter, static_cast<int>(digit),
                              static_cast<int>(result));
            break;
    }
}

SystemStateAnswer AnswerOf(int32_t state, const SlotView& view) {
    SystemStateAnswer a;
    a.state = state;
    a.letter = static_cast<int8_t>(view.letter);
    a.result = view.result;
    a.digit = view.digit;
    // A failed view has no slot data to copy, so the fields after digit keep the defaults of the
    // answer, and result tells why.
    if (view.result != 0) return a;
    a.moduleKind = view.slot.kind;
    a.statusCode = view.slot.status.code;
    std::memcpy(a.statusArgs, view.slot.status.args, sizeof a.statusArgs);
    a.volumeNumber = view.slot.header.volumeNumber;
    std::snprintf(a.volumeName, sizeof a.volumeName, "%s",
                  VolumeNameText(view.slot.header).c_str());
    return a;
}

}  // namespace

int32_t ConsoleServerStatusCommand(FsConsoleContext* context) {
    // The nothrow form turns a failed allocation into a null pointer, so the command ends with a
    // result code instead of an exception.
    std::unique_ptr<ServerView> view(new (std::nothrow) ServerView);
    if (view == nullptr) return kConsoleNoView;
    view->console = context;
    SetLastSlot(context->slot);
    ConsoleSession* s = &context->session;
    const Letters walk = LettersOf(context);
    // The head is printed once, from the first server that can be shown, and not at all when none
    // can.
    bool headShown = false;
    for (const char letter : walk.letters) {
        view->letter = letter;
        GetServerView(*view);
        if (view->result != 0) {
            if (walk.named) PrintViewResult(s, view->result, letter, 1, "%c:%d", false);
            continue;
        }
        if (!headShown) ShowServerHeader(*view);
        headShown = true;
        ConsolePrintf(s, "%c: ", letter);
        for (int32_t slot = 0; slot < 4; ++slot)
            ShowSlotCell(*view, slot);
        ConsolePrintLine(s, "");
    }
    return 1;
}

int32_t ConsoleSlotStatusCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    ConsoleSession* s = &context->session;
    const Letters walk = LettersOf(context);
    SlotView view;
    view.console = context;
    for (const char letter : walk.letters) {
        for (int32_t digit = 1; digit <= 4; ++digit) {
            view.letter = letter;
            view.digit = digit;
            GetSlotView(view);
            if (view.result != 0) {
                if (walk.named) PrintViewResult(s, view.result, letter, digit, "%c%d", true);
                // The first failure ends this server's slots, so a bad letter gets one message
                // rather than four; the walk goes on with the next letter.
                break;
            }
            ShowSlotLine(view);
        }
    }
    return 1;
}

int32_t ConsoleSystemStateCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotView view;
    view.console = context;
    int32_t state = 0;
    if (!args.parms.empty()) {
        char slot[kStateSlotChars + 1] = {};
        std::snprintf(slot, sizeof slot, "%s", args.parms[0]);
        view.letter = slot[0];
        // The digit is the distance from '0': "A3" gives 3. A lone letter meets the terminator
        // here and gives -48, outside 1 to 4.
        view.digit = slot[1] - '0';
        state = SlotState(view);  // upper-cases the letter
    } else {
        state = SystemDiskState();
        GetSlotView(view);  // slot A1, the view that goes with its state
    }
    // A bad slot prints nothing in this command: the message goes out all the same, with the
    // refusal in its result.
    const SystemStateAnswer answer = AnswerOf(state, view);
    FcCaRqstSend(&context->session.agent, context->session.replyConn, kConsoleSystemState, &answer);
    return 1;
}

int32_t ConsolePortsCommand(FsConsoleContext* context) {
    char letters[8] = {};
    ShowPortAddresses(letters, context);
    return 1;
}

int32_t ConsoleStatsCommand(FsConsoleContext* context) {
    ServerStats stats;
    GatherServerStats(stats);
    // PrintServerStats gets nothing but stats, so the console goes in before the call.
    stats.console = context;
    PrintServerStats(stats);
    return 1;
}
