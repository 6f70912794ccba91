// The disk commands of the FS consoles.
#include "diskserver/admin/diskcmds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consoleformat.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/slotnames.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/admin/statuscmds.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/servertable.h"

namespace {

// Carries out the console commands that act on disk slots: online, offline, stop, erase,
// information, rename, volume header and block dump. Each command reads its arguments from the
// context, fills a slot request, hands it to a slot operation and then reports the result left in
// that request. Walks over many slots keep quiet about slots with nothing to act on, while slots
// named by the user are reported whatever the result. SetLastSlot must run before a walk over all
// slots, because the walk takes its upper bound from the context's slot.
constexpr char kUnchanged[] = "unchanged or set to default if new drive.";
// 64 bits wide, so a block count multiplied by it does not wrap at 4 GB.
constexpr uint64_t kDiskBlockBytes = 1024;

// The outcomes a walk over every slot does not report: nothing to act on.
bool QuietInWalk(int32_t result) {
    return result == kConsoleSlotEmpty || result == kConsoleSlotBlank ||
           result == kConsoleSlotStopped;
}

SlotRequest RequestFor(FsConsoleContext* context, char letter, int32_t digit) {
    SlotRequest r;
    r.letter = letter;
    r.digit = digit;
    r.console = context;
    return r;
}

// The outcome stays in r.result and nothing is printed here: the caller decides whether it is
// worth a report.
void OnOrOff(SlotRequest& r, bool online) {
    if (online) {
        SlotOnline(r);
    } else {
        SlotOffline(r);
    }
}

// Stops the slots of one server in ascending order, digits counting from 1. A slot that fails is
// reported and the loop goes on to the next one.
void StopModules(FsConsoleContext* context, char letter) {
    for (int32_t digit = 1; digit <= kSlotsPerServer; ++digit) {
        SlotRequest r = RequestFor(context, letter, digit);
        SlotStop(r);
        if (!QuietInWalk(r.result)) ConsoleReportSlot(r);
    }
}

// The text of a switch after its letter and any ':'.
const char* SwitchValue(const char* text) {
    // The letter is skipped without a look, so the text must not be empty; callers have already
    // matched its first character. "#:12" and "#12" both give "12", and "n" alone gives an empty
    // text.
    ++text;
    while (*text == ':')
        ++text;
    return text;
}

// A number of the erase switches; one that does not fit an i32 is too
// large for the operation, which refuses or cuts it.
int32_t SwitchNumber(const char* text) {
    const ConsoleNumber n = ConsoleReadNumber(SwitchValue(text));
    if (n.digits && !n.fits) return INT32_MAX;
    return n.value;
}

// A flag is set only when its value is usable: a number or share above 0, or a name that is not
// empty. Without the flag, ConfirmErase tells the user that the setting stays unchanged or takes
// its default. A name longer than the request's field is cut to fit.
void ReadEraseSwitches(const ConsoleArgs& args, SlotRequest* r) {
    for (const char* s : args.switches) {
        switch (std::tolower(static_cast<unsigned char>(s[0]))) {
            case '#':
                r->volumeNumber = SwitchNumber(s);
                if (r->volumeNumber > 0) r->flags |= kEraseFlagNumber;
                break;
            case 'n':
                std::snprintf(r->name, sizeof r->name, "%s", SwitchValue(s));
                if (r->name[0] != '\0') r->flags |= kEraseFlagName;
                break;
            case 's':
                r->percentage = SwitchNumber(s);
                if (r->percentage > 0) r->flags |= kEraseFlagShare;
                break;
            case 'i':
                // With this switch the erase command becomes a request for information:
                // EraseOrInfo tests the flag and returns before the question and the erase.
                r->flags |= kEraseFlagInfo;
                break;
            default:
                break;
        }
    }
}

// The summary of an erase and its question: true on yes.
bool ConfirmErase(FsConsoleContext* context, SlotRequest& r) {
    ConsoleSession* s = &context->session;
    char name[kConsoleSlotNameBytes];
    ConsolePrintf(s, "ERASING drive %s.\r\n", ConsoleSlotName(name, r));
    // Number, name and descriptor share are shown for disks only; any other slot goes straight
    // from the heading to the question.
    if (ConsoleSlotIsDisk(r)) {
        ConsolePrintf(s, "Drive number: ");
        if ((r.flags & kEraseFlagNumber) != 0) {
            ConsolePrintf(s, "%d.\r\n", static_cast<int>(r.volumeNumber));
        } else {
            ConsolePrintLine(s, kUnchanged);
        }
        ConsolePrintf(s, "Drive name: ");
        if ((r.flags & kEraseFlagName) != 0) {
            ConsolePrintf(s, "%s.\r\n", r.name);
        } else {
            ConsolePrintLine(s, kUnchanged);
        }
        ConsolePrintf(s, "File descriptors share: ");
        if ((r.flags & kEraseFlagShare) != 0) {
            ConsolePrintf(s, "%d%% of total allocated space.\r\n", static_cast<int>(r.percentage));
        } else {
            ConsolePrintLine(s, kUnchanged);
        }
    }
    return ConsoleAskYesNo(s, "Are you sure?");
}

// Erase and disk information share their start: the slot, and the refusal
// of a disk below level 2.
void EraseOrInfo(FsConsoleContext* context, bool info) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (!ConsoleFirstSlot(context, args, r)) return;
    if (info) {
        r.flags |= kEraseFlagInfo;
    } else {
        ReadEraseSwitches(args, &r);
    }
    // The level is checked before either operation and before the question. Slots that are not
    // disks pass at any level. An erase command with the information switch gets the erase wording
    // here, since the text follows the command and not the flag.
    if (ConsoleLevel(context) < kConsoleLevelOperator && ConsoleSlotIsDisk(r)) {
        ConsolePrintLine(&context->session,
                         info ? "Sorry, you cannot retrieve information about a disk."
                              : "Sorry, you cannot erase a disk.");
        return;
    }
    // Tests the flag and not `info`, because both the information command and the erase switch i
    // lead here.
    if ((r.flags & kEraseFlagInfo) != 0) {
        SlotEraseInfo(r);
        // The information is printed only after a successful call; any other result is reported
        // like that of the other slot operations.
        if (r.result == kConsoleDone) {
            ConsolePrintDiskInfo(context, r);
        } else {
            ConsoleReportSlot(r);
        }
        return;
    }
    if (!ConfirmErase(context, r)) return;
    SlotErase(r);
    ConsoleReportSlot(r);
}

// `text` is a format that must take an int and then a string, in that order. The product is formed
// before the division, so the share is exact down to a byte: 15 percent of 1,024,000 bytes gives
// 153,600. A percentage of 0 or below counts as 0 bytes, which also keeps a negative one from
// turning into a huge unsigned factor.
void PrintShare(ConsoleSession* s, const char* text, int32_t percentage, uint64_t maxBytes) {
    const uint64_t bytes = percentage > 0 ? maxBytes * static_cast<uint64_t>(percentage) / 100 : 0;
    ConsolePrintf(s, text, static_cast<int>(percentage), ConsoleBigNumber(bytes).text);
}

// The walk of ONLINE and OFFLINE.
void ConsoleOnOffline(FsConsoleContext* context, bool online) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    bool all = false;
    // One parameter meaning all, at any position, selects the full walk, and the slots named
    // beside it are not handled separately.
    for (const char* p : args.parms)
        all = all || ConsoleIsAll(p);
    if (all) {
        const char last = context->slot.letter;
        for (int32_t i = 0; i < (last - 'A' + 1) * kSlotsPerServer; ++i) {
            // Online from A1 up; offline from the last slot down to A1.
            const int32_t index = online ? i : (last - 'A' + 1) * kSlotsPerServer - 1 - i;
            // The index counts slots across servers: 0 is A1, and kSlotsPerServer is B1. The
            // quotient gives the letter, the remainder plus 1 the digit.
            SlotRequest r = RequestFor(context, static_cast<char>('A' + index / kSlotsPerServer),
                                       index % kSlotsPerServer + 1);
            OnOrOff(r, online);
            if (!QuietInWalk(r.result)) ConsoleReportSlot(r);
        }
        return;
    }
    for (const char* p : args.parms) {
        SlotRequest r;
        // A name that does not give a slot is passed over, and the remaining names are still
        // handled.
        if (!ConsoleNamedSlot(context, p, r)) continue;
        OnOrOff(r, online);
        ConsoleReportSlot(r);
    }
}

}  // namespace

int32_t ConsoleOnlineCommand(FsConsoleContext* context) {
    ConsoleOnOffline(context, true);
    return 1;
}

int32_t ConsoleOfflineCommand(FsConsoleContext* context) {
    ConsoleOnOffline(context, false);
    return 1;
}

// Stops the slots of one server, or of all of them. Only the first parameter counts, and without
// one nothing happens. The return value is 1 except when there is no memory for the server view.
int32_t ConsoleStopServerCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    if (args.parms.empty()) return 1;
    const char* text = args.parms[0];
    if (ConsoleIsAll(text)) {
        // The other servers first: this server's own System disk goes last.
        for (char letter = 'B'; letter <= kLastServerLetter; ++letter)
            StopModules(context, letter);
        StopModules(context, 'A');
        return 1;
    }
    SlotRequest r;
    if (ConsoleParseServerName(r, text, context) != 0) {
        ConsoleBadServerName(context, context->slot);
        return 1;
    }
    // The view lives on the heap, and a failed allocation gives null instead of an exception, so
    // it can be returned as a result code.
    std::unique_ptr<ServerView> view(new (std::nothrow) ServerView);
    if (view == nullptr) return kConsoleNoView;
    view->letter = r.letter;
    view->console = context;
    GetServerView(*view);
    // Only this result ends the command. It spares the user a report per slot for a server that is
    // not running; the walk over all servers makes no such check.
    if (view->result == kConsoleNoServer) {
        ConsolePrintf(&context->session, "Server %c is not operational.\r\n", r.letter);
        return 1;
    }
    StopModules(context, r.letter);
    return 1;
}

int32_t ConsolePodsCheckCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    if (DiskAnyMounted() != 0)
        ConsolePrintLine(&context->session, "WARNING: Disk pods have not been shutdown.");
    return 1;
}

int32_t ConsoleEraseCommand(FsConsoleContext* context) {
    EraseOrInfo(context, false);
    return 1;
}

int32_t ConsoleDiskInfoCommand(FsConsoleContext* context) {
    EraseOrInfo(context, true);
    return 1;
}

// Expects a request that SlotEraseInfo has filled with success, as EraseOrInfo ensures before
// calling.
void ConsolePrintDiskInfo(FsConsoleContext* context, const SlotRequest& r) {
    ConsoleSession* s = &context->session;
    char name[kConsoleSlotNameBytes];
    ConsolePrintf(s, "Disk %s Information:\r\n", ConsoleSlotName(name, r));
    ConsolePrintf(s, "Volume name:   %s\r\n", r.name);
    if (r.volumeNumber == -1) {
        ConsolePrintLine(s, "Drive status: new disk drive");
    } else {
        ConsolePrintf(s, "Volume number: %4d\r\n", static_cast<int>(r.volumeNumber));
    }
    const uint64_t usable = r.usableBlocks;
    const uint64_t used = r.blocksInUse;
    // The comparison keeps the unsigned difference from wrapping when more blocks are in use than
    // are usable. With 1000 usable and 250 used, 750 are free, which prints as 75.00%.
    const uint64_t free = usable > used ? usable - used : 0;
    // A slot without usable blocks has nothing free: no division.
    const float percentFree =
        usable != 0 ? static_cast<float>(free) / static_cast<float>(usable) * 100.0f : 0.0f;
    ConsolePrintf(s, "Maximum usable blocks: %u (%s bytes)\r\n", r.usableBlocks,
                  ConsoleBigNumber(usable * kDiskBlockBytes).text);
    ConsolePrintf(s, "Used blocks:           %u (%s bytes)\r\n", r.blocksInUse,
                  ConsoleBigNumber(used * kDiskBlockBytes).text);
    ConsolePrintf(s, "Percent free:          %5.2f%% (%s bytes)\r\n",
                  static_cast<double>(percentFree), ConsoleBigNumber(free * kDiskBlockBytes).text);
    // All four shares below are taken of the usable space, not of the free space.
    const uint64_t maxBytes = usable * kDiskBlockBytes;
    PrintShare(s, "Minimum disk space allocatable to file descriptors: %4d%% (%s bytes)\r\n",
               r.minPercentage, maxBytes);
    PrintShare(s, "Maximum disk space allocatable to file descriptors: %4d%% (%s bytes)\r\n",
               r.maxPercentage, maxBytes);
    PrintShare(s, "Disk space currently allocated to file descriptors: %4d%% (%s bytes)\r\n",
               r.percentage, maxBytes);
    PrintShare(s, "Recommended disk space for file descriptors:        %4d%% (%s bytes)\r\n",
               r.suggestedPercentage, maxBytes);
}

int32_t ConsoleVolumeNameCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    SlotRequest r;
    if (!ConsoleFirstSlot(context, args, r)) return 1;
    if (args.parms.size() < 2) {
        ConsolePrintLine(&context->session, "New volume name is not specified.");
        return 1;
    }
    std::snprintf(r.name, sizeof r.name, "%s", args.parms[1]);
    // The result is preset before the call, and the report tells whatever SlotRename leaves there.
    r.result = kConsoleDone;
    SlotRename(r);
    ConsoleReportSlot(r);
    return 1;
}

int32_t ConsoleVolumeHeaderCommand(FsConsoleContext* context) {
    SetLastSlot(context->slot);
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    for (const char* p : args.parms) {
        // A new request for each name, so no status or header of one slot carries over to the
        // next.
        VolumeHeaderRequest vr;
        if (!ConsoleNamedSlot(context, p, vr.request)) continue;
        SlotVolumeHeader(vr);
        if (vr.status != 0) {
            ConsoleReportSlot(vr.request);
            continue;
        }
        char name[kConsoleSlotNameBytes];
        ConsolePrintf(&context->session, "%s: volume header information:\r\n",
                      ConsoleSlotName(name, vr.request));
        ShowVolumeHeader(context, vr.header);
    }
    return 1;
}

int32_t ConsoleDumpBlocksCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    DiskBlockRequest block;
    if (!ConsoleFirstSlot(context, args, block.request)) return 1;
    if (args.parms.size() >= 2) {
        const ConsoleNumber first = ConsoleReadNumber(args.parms[1]);
        // Negative numbers are refused before the cast to unsigned, where -1 would become block
        // 4294967295.
        if (!first.fits || first.value < 0) {
            ConsolePrintLine(s, "Invalid block number.");
            return 1;
        }
        block.block = static_cast<uint32_t>(first.value);
    }
    char name[kConsoleSlotNameBytes];
    ConsoleSlotName(name, block.request);
    // The loop has no upper bound of its own. It ends when a read fails, which is reported, when a
    // print fails, or when the user declines the next block. Starting at 7 with two yes answers
    // shows blocks 7, 8 and 9.
    for (;; ++block.block) {
        SlotReadBlock(block);
        if (block.status != 0) {
            ConsoleReportSlot(block.request);
            return 1;
        }
        int32_t rc =
            ConsolePrintf(s, "%s: data block # %d.\r\n", name, static_cast<int>(block.block));
        // A hidden block gets a notice in place of its data, and the user can still go on to the
        // block after it.
        if (rc == 0 && block.hidden) {
            rc = ConsolePrintLine(s, "Block 3 holds the security record and is not shown.");
        } else if (rc == 0) {
            rc = ConsoleHexLines(s, block.data, sizeof block.data);
        }
        // After a failed print the question is not asked, and the command ends.
        if (rc != 0) return 1;
        if (!ConsoleAskYesNo(s, "Do you wish to read next block?")) return 1;
    }
}
