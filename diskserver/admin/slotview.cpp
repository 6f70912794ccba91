// Server and slot views.
#include "diskserver/admin/slotview.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "diskserver/admin/sastatus.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/hostconsole.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/vdstubs.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// Printed through %s on both sides of the damage text in ShowSlotLine and as the indent of the
// lines below a disk's line, so its length sets the layout of all of them.
constexpr char kTenSpaces[] = "          ";
constexpr uint32_t kBlocksPerMB = 976;
// Must equal the run of 17 dashes under each VOL heading in ShowServerHeader. ShowSlotCell pads or
// cuts to this width, so a change here also needs new widths in its two formats and in the
// heading.
constexpr size_t kCellChars = 17;
constexpr size_t kAnswerBytes = 16;

// Status codes the views tell apart.
constexpr int32_t kOnline = 10;
constexpr int32_t kOffline = 8;
constexpr int32_t kStopped = 1;
constexpr int32_t kDamaged = 6;
constexpr int32_t kChecking = 112;
constexpr int32_t kErasing = 113;
constexpr int32_t kMustErase = 130;
constexpr int32_t kScanning = 114;
constexpr int32_t kBackingUp = 116;
constexpr int32_t kRestoring = 119;

// Two characters and a terminator. SASlotName and FindSlotByName both return a pointer to it, so a
// second call on the same thread changes the text behind an earlier result; copy the name before
// asking for another, and never use two calls in one print.
thread_local char slotName[3];

// The share of a part of a disk as a percentage: part x 1005 / (whole x 10)
// in floating point, truncated; 0 when the whole is not above 0 (a damaged
// header), and never past what an integer holds.
int32_t Percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 0;
    const double p = static_cast<double>(part) * 1005.0 / (static_cast<double>(whole) * 10.0);
    // The clamp comes before the cast because converting a double outside the range of int32_t is
    // undefined behaviour.
    return static_cast<int32_t>(std::clamp(p, -2147483648.0, 2147483647.0));
}

// The state code of a disk slot for the start-up gate.
int32_t StateOf(const SlotSnapshot& slot) {
    if (slot.kind != kSlotDisk) return 1;
    switch (slot.status.code) {
        case kOnline:
            return 0;
        case kMustErase:
            return 2;
        case kOffline:
            return 3;
        case kChecking:
            return 4;
        default:
            return 1;
    }
}

// The tag of a disk's cell: from its status code, else from its state.
const char* DiskTag(const SlotSnapshot& slot) {
    switch (slot.status.code) {
        case kStopped:
            return "STP";
        case kDamaged:
            return "BAD";
        case kOffline:
            return "OFL";
        case kOnline:
            return "ONL";
        case kChecking:
            return "CHK";
        case kErasing:
            return "ERA";
        default:
            break;
    }
    // Reached for codes without a tag of their own, such as 130 (must be erased): the cell then
    // shows whether the volume is offline or online, and " ! " when it is neither.
    if (slot.diskState == kDiskOffline) return "OFL";
    if (slot.diskState == kDiskOnline) return "ONL";
    return " ! ";
}

// Returns a string by value because several branches build on buffers that do not last: the local
// text and the shared buffer of SASlotName. The text has no length limit here; ShowSlotCell fits
// it to the column.
std::string CellText(const SlotSnapshot& slot) {
    char text[kSaTextBytes + 32];
    switch (slot.kind) {
        case kSlotEmpty:
            return " !  Insert module";
        case kSlotBlank:
            return "Blank";
        case kSlotStopped:
            return "STP Stopped";
        case kSlotDisk:
            return std::string(DiskTag(slot)) + " " + VolumeNameText(slot.header);
        case kSlotStreamer:
            // The lock is tested before the status code, so a free streamer reads as idle whatever
            // code its status record still holds.
            if (slot.busy < 0) return "IDL Streamer";
            switch (slot.status.code) {
                case 0:
                    return "BSY Polling drive";
                case kScanning:
                    return "BSY Scanning tape";
                case kBackingUp:
                    // For backup and restore codes the first status argument is the slot index of
                    // the disk at the other end, which SASlotName turns into a name such as B2.
                    return std::string("BSY Backing up ") + SASlotName(slot.status.args[0]);
                case kRestoring:
                    return std::string("BSY Restoring ") + SASlotName(slot.status.args[0]);
                default:
                    return SAStatusText(slot.status, 0);
            }
        default:
            std::snprintf(text, sizeof text, "UNK Unknown %02d", slot.kind);
            return text;
    }
}

void PrintCTime(FsConsoleContext* console, const char* label, uint32_t seconds) {
    AdminPrintf(console, "%s%s\n\r", label, TvCTimeText(seconds).c_str());
}

}  // namespace

SlotSnapshot SlotSnapshotOf(int32_t index) {
    SlotSnapshot s;
    // An index out of range yields the default snapshot, which looks like an empty, free slot.
    // Callers that must tell the two apart check the index first, as GetSlotView does.
    if (index < 0 || index >= kPodSlots) return s;
    PodEntry& e = podTable[index];
    {
        // Holds off changes made under podTableSem while the fields are copied, so that the kind,
        // status, header and counts belong together. Only copying happens inside the scope;
        // formatting and printing work on the snapshot afterwards.
        std::lock_guard<FastSem> g(podTableSem);
        s.index = e.index;
        s.kind = e.kind.load();
        s.status = e.status;
        s.header = e.volume.header;
        s.diskState = e.volume.diskState.load();
        s.descriptors = e.volume.dcb.descriptors;
        s.descriptorsInUse = e.volume.descriptorsInUse.load();
        s.blocksInUse = e.volume.blocksInUse.load();
        s.rootFid = e.volume.dcb.rootFid;
        s.driveLetter = e.volume.driveLetter;
        s.heldBack = e.heldBack;
        s.tape = e.tape;
    }
    // Read after podTableSem is released, so the busy word can be slightly newer than the fields
    // above.
    s.busy = PodBusyWord(e);
    return s;
}

std::string VolumeNameText(const VolumeHeader& header) {
    std::string s;
    // The length bound is needed because a name that fills all its units has no terminating zero.
    for (size_t i = 0; i < kVolumeNameUnits && header.name[i] != 0; ++i)
        s.push_back(static_cast<char>(header.name[i] & 0xFF));
    return s;
}

bool SlotVolumeNamed(const SlotSnapshot& slot, const MChar* name) {
    // One unit longer than the header's field and zeroed, so that a name of full length is still
    // terminated when MStrCmp reads it. The caller's name must be terminated too.
    MChar own[kVolumeNameUnits + 1] = {};
    std::copy(std::begin(slot.header.name), std::end(slot.header.name), own);
    return MStrCmp(own, name) == 0;
}

int32_t SlotIndexOf(char letter, int32_t digit) {
    // Only capital letters pass, so callers fold the case first if they accept small ones. C2
    // gives 2 x 4 + 2 - 1 = 9, and H4 gives 31, the last slot.
    if (letter < 'A' || letter > kLastServerLetter || digit < 1 || digit > kSlotsPerServer)
        return -1;
    return (letter - 'A') * kSlotsPerServer + digit - 1;
}

int32_t CheckServerLetter(char letter) {
    if (letter < 'A' || letter > kLastServerLetter) return kConsoleBadServer;
    // This server is accepted without a look at its record, so 'A' passes even while record 0 has
    // no name; GetServerView makes that check itself.
    if (letter == 'A') return 0;
    std::lock_guard<FastSem> g(serverTableSem);
    return serverTable[letter - 'A'].name[0] != 0 ? 0 : kConsoleNoServer;
}

void GetSlotView(SlotView& view) {
    // The capital letter stays in the view, so later printing shows it. The cast matters because
    // toupper is undefined for a negative char.
    view.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(view.letter)));
    view.result = CheckServerLetter(view.letter);
    if (view.result != 0) return;
    const int32_t index = SlotIndexOf(view.letter, view.digit);
    // The letter has already passed, so only the digit can be wrong here. On either failure
    // view.slot keeps what it held before, and the caller must look at view.result before using
    // it.
    if (index < 0) {
        view.result = kConsoleBadSlot;
        return;
    }
    view.slot = SlotSnapshotOf(index);
}

void GetServerInfo(ServerView& view) {
    VdGetVersion(view.version);
    CoreGetSysVersion(&view.sysVersion);
    CoreGetSysTod(&view.now);
    view.upSince = DirSvc().startTime();
}

void GetServerView(ServerView& view) {
    view.result = CheckServerLetter(view.letter);
    if (view.result != 0) return;
    GetServerInfo(view);
    const int32_t server = view.letter - 'A';
    {
        std::lock_guard<FastSem> g(serverTableSem);
        // Needed although the letter was checked above: that check lets 'A' through unseen, and a
        // slave's record may have lost its name since.
        if (serverTable[server].name[0] == 0) view.result = kConsoleNoServer;
    }
    if (view.result != 0) return;
    // Each snapshot takes podTableSem separately, so every slot is consistent in itself but the
    // four may come from slightly different moments. Server B covers the indexes 4 to 7.
    for (int32_t i = 0; i < kSlotsPerServer; ++i)
        view.slots[i] = SlotSnapshotOf(server * kSlotsPerServer + i);
}

int32_t SystemDiskState() {
    return StateOf(SlotSnapshotOf(0));
}

int32_t SlotState(SlotView& view) {
    GetSlotView(view);
    // A refused letter or digit also gives 1, the same as a disk in some other state; view.result
    // tells them apart.
    return view.result == 0 ? StateOf(view.slot) : 1;
}

const char* SASlotName(int32_t index) {
    SAFormatSlotName(index, slotName);
    return slotName;
}

const char* FindSlotByName(const char* name) {
    // An empty name is refused because it would otherwise match the first disk whose volume has no
    // name.
    if (name == nullptr || name[0] == '\0') return nullptr;
    MChar wanted[kVolumeNameUnits + 1] = {};
    // Widened through unsigned char so that bytes from 0x80 up become units 0x80 to 0xFF rather
    // than sign-extended values, which would match no such name.
    for (size_t i = 0; i < kVolumeNameUnits && name[i] != '\0'; ++i)
        wanted[i] = static_cast<unsigned char>(name[i]);
    // The copy above stops at the field's length, so without this test a longer name would match a
    // volume named by its first 32 characters.
    if (std::strlen(name) > kVolumeNameUnits) return nullptr;
    // Slots are tried in index order, so of two volumes with the same name the one in the lower
    // slot is found.
    for (int32_t i = 0; i < kPodSlots; ++i) {
        const SlotSnapshot slot = SlotSnapshotOf(i);
        if (slot.kind == kSlotDisk && SlotVolumeNamed(slot, wanted)) return SASlotName(i);
    }
    return nullptr;
}

void SetLastSlot(SlotRequest& request) {
    request.letter = kLastServerLetter;
    request.digit = kLastSlotDigit;
}

void CopySlotStatus(SlotRequest& request, const PodEntry& entry) {
    request.statusCopy = PodStatusOf(entry);
}

int32_t GetSlotKind(SlotRequest& request) {
    const int32_t index = SlotIndexOf(request.letter, request.digit);
    if (index < 0) return kConsoleBadSlot;
    // A single atomic read, so podTableSem is not taken. For a bad slot the request's kind is left
    // as it was.
    request.kind = podTable[index].kind.load();
    return 0;
}

// The return value speaks only of the slot's address; the busy answer is in the detail, which a
// bad slot leaves untouched. Any module other than a streamer counts as not busy. The lock is
// looked at, not taken, so the answer can be out of date by the time it is used.
int32_t CheckStreamerBusy(SlotRequest& request) {
    const int32_t index = SlotIndexOf(request.letter, request.digit);
    if (index < 0) return kConsoleBadSlot;
    PodEntry& e = podTable[index];
    request.detail = 0;
    if (e.kind.load() == kSlotStreamer && PodBusyWord(e) >= 0) request.detail = kConsoleTapeBusy;
    return 0;
}

// Writes request.result only when it refuses; on success the old value stays, so the returned
// pointer is the test to use. The pointer leads into the live table with no lock held, and the
// module's kind can change after the check.
PodEntry* SlotLookup(SlotRequest& request, int32_t wanted) {
    const int32_t index = SlotIndexOf(request.letter, request.digit);
    if (index < 0) {
        request.result = kConsoleBadSlot;
        return nullptr;
    }
    PodEntry& e = podTable[index];
    int32_t refusal = 0;
    switch (e.kind.load()) {
        case kSlotEmpty:
            refusal = kConsoleSlotEmpty;
            break;
        case kSlotBlank:
            refusal = kConsoleSlotBlank;
            break;
        case kSlotStopped:
            // A negative wanted value lets a stopped module through, for commands that work on any
            // module; the disk and streamer cases below test for one exact kind and so pass it
            // too.
            if (wanted >= 0) refusal = kConsoleSlotStopped;
            break;
        case kSlotDisk:
            if (wanted == kWantStreamer) refusal = kConsoleNotStreamer;
            break;
        case kSlotStreamer:
            if (wanted == kWantDisk) refusal = kConsoleNotDisk;
            break;
        default:
            refusal = kConsoleUnknownKind;
            break;
    }
    if (refusal != 0) {
        request.result = refusal;
        return nullptr;
    }
    return &e;
}

int32_t HostYesNo(const HostConsole* console, const char* format, ...) {
    char question[kAdminPrintChars + 1];
    va_list args;
    va_start(args, format);
    // Formatted once, before the loop, because a va_list cannot be read again when the question is
    // repeated. A question longer than the buffer is cut.
    std::vsnprintf(question, sizeof question, format, args);
    va_end(args);
    for (;;) {
        // The finished question is passed as an argument, not as the format, so a percent sign in
        // it is printed as it stands.
        zoprintf("%s (y/n)? ", question);
        char answer[kAnswerBytes];
        if (FsGetLine(console, answer, sizeof answer) == nullptr) return 0;
        // Only the first character counts, in either case: "Yes" is taken as y.
        switch (std::tolower(static_cast<unsigned char>(answer[0]))) {
            case 'y':
                return 1;
            case 'n':
                return 0;
            case '!':
                return -1;
            default:
                break;
        }
    }
}

void ShowPortAddresses(char letters[8], FsConsoleContext* console) {
    // The position in this array, not the port number, tells ServerSetOwnAddresses which address
    // is which, so the order must match what that function expects.
    constexpr uint16_t kOrder[kServerAddrs] = {kPortPodStatus, kPortFileService, kPortSaReply,
                                               kPortPipe, kPortDirectory};
    TvNetAddr own[kServerAddrs];
    for (size_t i = 0; i < kServerAddrs; ++i)
        FsGetMySvcAddr(kOrder[i], &own[i]);
    // Done before the loop so that the entry for server A shows the addresses just fetched.
    ServerSetOwnAddresses(own);
    for (int32_t server = 0; server < kServerRecords; ++server) {
        ServerEntry e;
        {
            // The record is copied under the lock and printed from the copy, so that
            // serverTableSem is not held during console output.
            std::lock_guard<FastSem> g(serverTableSem);
            e = serverTable[server];
        }
        letters[server] = 0;
        if (e.name[0] == 0) continue;
        const char letter = static_cast<char>('A' + server);
        letters[server] = letter;
        char text[kTvNetAddrStrBytes];
        AdminPrintf(console, "The port addresses of %c are:\n", letter);
        AdminPrintf(console, "     S411 comm address - %s\n",
                    TvNetAddrToStr(&e.dirAddr, text, sizeof text));
        AdminPrintf(console, "     Pod comm address - %s\n",
                    TvNetAddrToStr(&e.podAddr, text, sizeof text));
        AdminPrintf(console, "     SA console address - %s\n",
                    TvNetAddrToStr(&e.saAddr, text, sizeof text));
        AdminPrintf(console, "     Pipe address - %s\n",
                    TvNetAddrToStr(&e.pipeAddr, text, sizeof text));
        AdminPrintf(console, "     VDP address - %s\n",
                    TvNetAddrToStr(&e.fileAddr, text, sizeof text));
    }
}

// Does not look at view.result: a view that was never filled prints as an empty slot, so the
// caller checks the result first.
void ShowSlotLine(const SlotView& view) {
    FsConsoleContext* console = view.console;
    const SlotSnapshot& slot = view.slot;
    AdminPrintf(console, "Slot %c%d:  ", view.letter, view.digit);
    switch (slot.kind) {
        case kSlotEmpty:
            AdminPrintf(console, "empty");
            break;
        case kSlotBlank:
            AdminPrintf(console, "blank");
            break;
        case kSlotStopped:
            AdminPrintf(console, "stopped");
            break;
        case kSlotDisk: {
            AdminPrintf(console, "Disk module ");
            const std::string name = VolumeNameText(slot.header);
            if (!name.empty())
                AdminPrintf(console, "\"%s, #%d\" ", name.c_str(), slot.header.volumeNumber);
            switch (slot.diskState) {
                case kDiskStopped:
                    AdminPrintf(console, "is stopped");
                    break;
                case kDiskFsDamaged: {
                    // For a damaged file system the reason is packed into the status arguments.
                    // They move down one place to form a record of their own: arguments (a, b, c)
                    // become code a with arguments (b, c, 0), which SAStatusText then puts into
                    // words.
                    const StatusRecord why{slot.status.args[0],
                                           {slot.status.args[1], slot.status.args[2], 0}};
                    AdminPrintf(console,
                                "has%sdamaged file system (%s)%s -- Inform Systems Engineer.\r\n",
                                kTenSpaces, SAStatusText(why, 1), kTenSpaces);
                    break;
                }
                case kDiskOffline:
                    AdminPrintf(console, "is offline");
                    break;
                case kDiskOnline:
                    AdminPrintf(console, "is online");
                    break;
                default:
                    AdminPrintf(console, "is in undefined state");
                    break;
            }
            AdminPrintf(console, "\r\n");
            // The usage counts are shown only for these two states; a stopped or damaged volume
            // gets no usage line.
            if (slot.diskState == kDiskOffline || slot.diskState == kDiskOnline)
                ShowDiskUsage(slot, console);
            if (slot.header.newBadBlocks != 0)
                AdminPrintf(console, "%s%d bad blocks added since last formatted.\r\n", kTenSpaces,
                            slot.header.newBadBlocks);
            // Returns rather than breaks because the disk's lines have already been ended; the
            // line end after the switch would add a blank one.
            return;
        }
        case kSlotStreamer:
            AdminPrintf(console, "streamer module %s", slot.busy >= 0 ? "in use " : "available ");
            if (slot.status.code == kScanning) AdminPrintf(console, "scanning tape ");
            if (slot.status.code == kBackingUp)
                AdminPrintf(console, "backing up %s ", SASlotName(slot.status.args[0]));
            if (slot.status.code == kRestoring)
                AdminPrintf(console, "restoring %s ", SASlotName(slot.status.args[0]));
            break;
        default:
            break;
    }
    AdminPrintf(console, "\r\n");
}

// With 100000 blocks, 100 per track, 10000 descriptors of which 2000 are used, and 50000 blocks in
// use, the data blocks are 50000 + 100 - 2000 = 48100 out of 100000 - 100 - 10000 = 89900. The
// line shows 102MB, 20% and 53%.
void ShowDiskUsage(const SlotSnapshot& slot, FsConsoleContext* console) {
    const int64_t size = slot.header.blocks;
    const int64_t reserved = slot.header.blocksPerTrack;
    const int64_t descriptors = slot.descriptors;
    const int64_t used = slot.descriptorsInUse;
    // Worked in 64 bits so that a count below zero from a damaged header stays negative instead of
    // wrapping round as unsigned. Percent likewise copes with a capacity that is zero or less.
    const int64_t data = int64_t{slot.blocksInUse} + reserved - used;
    AdminPrintf(console, "%sSize %dMB: %d file descriptors (%d%%), %d data blocks (%d%%)\r\n",
                kTenSpaces, static_cast<int32_t>(size / kBlocksPerMB), static_cast<int32_t>(used),
                Percent(used, descriptors), static_cast<int32_t>(data),
                Percent(data, size - reserved - descriptors));
}

void ShowServerHeader(const ServerView& view) {
    FsConsoleContext* console = view.console;
    const uint32_t* v = view.version;
    AdminPrintf(console, "The volumes of each file server, by slot.\r\n");
    // Below 100 all three version parts are printed with the system version in hex and decimal.
    // Otherwise trailing zero parts are dropped: 4, 1, 0 reads 4.1 and 4, 0, 0 reads 4, but 4, 0,
    // 2 keeps its middle zero.
    if (view.sysVersion < 100) {
        AdminPrintf(console, "File Server -- Software Version %u.%u.%u, sysVersion 0x%x=%d.\r\n",
                    v[0], v[1], v[2], view.sysVersion, view.sysVersion);
    } else if (v[2] != 0) {
        AdminPrintf(console, "File Server -- Software Version %u.%u.%u\r\n", v[0], v[1], v[2]);
    } else if (v[1] != 0) {
        AdminPrintf(console, "File Server -- Software Version %u.%u\r\n", v[0], v[1]);
    } else {
        AdminPrintf(console, "File Server -- Software Version %u\r\n", v[0]);
    }
    PrintCTime(console, "Current time:     ", view.now);
    PrintCTime(console, "Server up since:  ", view.upSince);
    // Both times are in seconds. An uptime of 93784 is one day with 7384 seconds left over,
    // printed as 1 02:03:04.
    const uint32_t up = view.now - view.upSince;
    AdminPrintf(console, "Uptime:           %u %02u:%02u:%02u\r\n\r\n", up / 86400, up / 3600 % 24,
                up / 60 % 60, up % 60);
    AdminPrintf(
        console,
        "FS      VOL 1              VOL 2              VOL 3              VOL 4       \r\n");
    AdminPrintf(
        console,
        "-- -----------------  -----------------  -----------------  -----------------\r\n");
}

void ShowSlotCell(const ServerView& view, int32_t slot) {
    if (slot < 0 || slot >= kSlotsPerServer) return;
    const std::string text = CellText(view.slots[slot]);
    // Both formats give 17 characters and two spaces, which keeps the columns in line. A disk's
    // tag and space take four, so a volume name of up to 13 characters is shown whole, and a
    // longer one as its first 10 and three dots.
    if (text.size() <= kCellChars)
        AdminPrintf(view.console, "%-17.17s  ", text.c_str());
    else
        AdminPrintf(view.console, "%-14.14s...  ", text.c_str());
}
