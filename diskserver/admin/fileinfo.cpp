// The per-file information of the FS consoles: status and icon viewers and
// editors, the options fork and its dump.
#include "diskserver/admin/fileinfo.h"

#include <cstdio>
#include <string>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleformat.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/service/nametables.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/iconinfo.h"
#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/netinit.h"

namespace {

constexpr size_t kDumpRowBytes = 16;
// Everything except 0x0033. ShowFileStatus prints whichever of these bits are set as one
// hexadecimal number.
constexpr uint16_t kTrashMask = 0xFFCC;    // the protection bits that mean nothing
// The top bit of the 16-bit type is cleared before the name lookup, so 0x8005 and 5 get the same
// name.
constexpr uint16_t kIconTypeMark = 0x8000;  // not part of the icon type's name

// The system user as a user record of the request stubs (word 0 the id,
// words 11 and 12 the group masks).
const uint32_t* SuperUserRecord() {
    // Only word 0 is given, so the rest, group masks included, is zero. It is static because the
    // callers get a pointer that must outlive this function.
    static const uint32_t record[kSysUserWords] = {kSuperUserId};
    return record;
}

ConsoleSession* Session(FsConsoleContext* console) {
    return &console->session;
}

// True when the console's connection ended during the edit: the answers
// read as empty ones then, so a half-made edit is not stored.
bool SessionGone(const ConsoleSession* s) {
    return s->agent.sessionEnded != 0;
}

struct KnownOwner {
    uint32_t id;
    const char* name;
};
// The identifiers are decimal here, but the status display prints the owner in hexadecimal: 42
// appears as "2a (System)" and 3853 as "f0d (Superuser)".
constexpr KnownOwner kKnownOwners[] = {{9, "Operator"}, {42, "System"}, {3853, "Superuser"}};

std::string OwnerName(uint32_t owner) {
    for (const KnownOwner& known : kKnownOwners)
        if (known.id == owner) return std::string(" (") + known.name + ")";
    return "";
}

// ctime's text, with its line end.
std::string CTime(uint32_t time) {
    return TvCTimeText(time) + "\n";
}

struct ProtectionBit {
    uint16_t bit;
    const char* text;
};
// Each text brings its own " + ", so the display can append them in table order without caring
// which comes first.
constexpr ProtectionBit kProtectionBits[] = {{kProtPublicRO, " + PublicRO"},
                                             {kProtPublicRW, " + PublicRW"},
                                             {kProtInheritsRO, " + InheritsRO"},
                                             {kProtInheritsRW, " + InheritsRW"}};

// Reads the status of `file` into the console's area: 0, or -3 (also for a
// file on a volume that is not online).
int32_t ReadStatus(FileId file, FileWorkArea& work) {
    uint8_t raw[kFileStatusBytes];
    // The volume test comes first and, when it fails, no status is requested. The console's area
    // is written only after both succeed, so a failure leaves the status read before.
    if (FsCheckVolumeOnline(file) < 0 || DirGetFileStatus(file, raw) != 0) return kInfoNotRead;
    work.status = FileStatusDecode(raw);
    return 0;
}

// Reads the icon info of `file` from its container into the console's area.
int32_t ReadIcon(FileId file, FileWorkArea& work) {
    // The icon info is kept by the container, which only the file's status tells, so the status is
    // read first. This also replaces the status in the console's area. A failure here has its own
    // code, to tell it from an icon that cannot be read.
    if (ReadStatus(file, work) != 0) return kInfoNoContainer;
    if (DirGetIconInfo(work.status.container, file, &work.icon) != 0) return kInfoNotRead;
    // Remembered only after a successful read. EditIconInfo uses the container to write the icon
    // back where it came from.
    work.iconFile = file;
    work.iconContainer = work.status.container;
    return 0;
}

// An editor's field: the prompt with the current value, the answer read as
// hexadecimal; an empty answer keeps the value.
template <typename T>
void AskHex(ConsoleSession* session, const char* format, T* field, uint32_t shown) {
    // `format` must hold exactly one conversion, for an unsigned value.
    char prompt[128];
    std::snprintf(prompt, sizeof prompt, format, shown);
    uint32_t value = 0;
    // The field changes only when a number was read. The cast drops the bits a narrower field
    // cannot hold: 12345 typed for a 16-bit field is stored as 2345.
    if (ConsolePromptHex(session, prompt, &value) == 0) *field = static_cast<T>(value);
}
template <typename T>
void AskHex(ConsoleSession* session, const char* format, T* field) {
    AskHex(session, format, field, static_cast<uint32_t>(*field));
}
template <typename T>
void AskDecimal(ConsoleSession* session, const char* format, T* field) {
    char prompt[128];
    std::snprintf(prompt, sizeof prompt, format, static_cast<int>(*field));
    int32_t value = 0;
    if (ConsolePromptDecimal(session, prompt, &value) == 0) *field = static_cast<T>(value);
}

// The first failed print's result of a display (its prints run in order, as
// a braced list is evaluated), 0 when every print went.
template <size_t N>
int32_t FirstFailure(const int32_t (&results)[N]) {
    // By the time this runs every print has been tried; a failure does not stop the lines after
    // it, it only decides the result.
    for (int32_t r : results)
        if (r != 0) return r;
    return 0;
}

}  // namespace

// There is one area for each console, shared by status, icon and options. The Show functions print
// what was last read or edited there, so a Load for the right file must come first.
FileWorkArea& ConsoleFileWork(FsConsoleContext* console) {
    return console->fileWork;
}

int32_t HexDump(const uint8_t* data, size_t length, uint32_t firstOffset,
                FsConsoleContext* console) {
    for (size_t row = 0; row < length; row += kDumpRowBytes) {
        // The last row may be short. With 20 bytes the second row has n = 4, and the padding of 12
        // * 3 = 36 spaces keeps its text column below that of the first.
        const size_t n = length - row < kDumpRowBytes ? length - row : kDumpRowBytes;
        // One print a row, so that no row is split between two messages.
        char line[128];
        // A full row needs at most 11 characters for an eight-digit offset and its spaces, 48 for
        // the bytes and 23 for the text column and line end. That is 82 of 128, so `at` stays
        // inside the buffer; a larger kDumpRowBytes needs a new count.
        int at = std::snprintf(line, sizeof line, "%06x   ",
                               static_cast<unsigned>(firstOffset + row));
        char text[kDumpRowBytes + 1];
        for (size_t i = 0; i < n; ++i) {
            at += std::snprintf(line + at, sizeof line - at, "%02X ", data[row + i]);
            text[i] = ConsoleShownChar(data[row + i]);
        }
        text[n] = '\0';
        const std::string padding((kDumpRowBytes - n) * 3, ' ');
        std::snprintf(line + at, sizeof line - at, "%s   *%s*\r\n", padding.c_str(), text);
        // The row goes through "%s" because its text column can contain a '%' from the file. The
        // first row that fails to print ends the dump.
        if (const int32_t rc = ConsolePrintf(Session(console), "%s", line); rc != 0) return rc;
    }
    return 0;
}

int32_t ShowOptions(FileId file, FsConsoleContext* console) {
    FileWorkArea& work = ConsoleFileWork(console);
    // The options are requested only when the volume is online. They land in the console's area,
    // where SetTrashOptions takes its bytes from.
    if (FsCheckVolumeOnline(file) < 0 ||
        SVdMUGetOptions(SuperUserRecord(), file, work.options,
                        static_cast<int32_t>(kOptionsAreaBytes)) < 0)
        return kInfoNotRead;
    return HexDump(work.options, kOptionsAreaBytes, 0, console);
}

// Stores the options area as it stands and puts nothing into it first, so what is written depends
// on what was last left there. A "no" returns 0, as a completed write does.
int32_t SetTrashOptions(FileId file, bool confirmed, FsConsoleContext* console) {
    FileWorkArea& work = ConsoleFileWork(console);
    if (!confirmed && !ConsoleAskYesNo(Session(console), "Setting TRASH options. Are you sure"))
        return 0;
    if (confirmed) ConsolePrintLine(Session(console), "Setting TRASH options!");
    if (FsCheckVolumeOnline(file) < 0 ||
        SVdMUSetOptions(SuperUserRecord(), file, work.options,
                        static_cast<int32_t>(kOptionsStoredBytes)) < 0)
        return kInfoNotRead;
    return 0;
}

int32_t LoadFileStatus(FileId file, bool show, FsConsoleContext* console) {
    if (const int32_t rc = ReadStatus(file, ConsoleFileWork(console)); rc != 0) return rc;
    return show ? ShowFileStatus(console) : 0;
}

int32_t ShowFileStatus(FsConsoleContext* console) {
    const FileStatus& st = ConsoleFileWork(console).status;
    ConsoleSession* s = Session(console);
    // The lookup can return null for a type without a name; the print below then says "undefined".
    const char* iconName = GetIconTypeName(static_cast<uint16_t>(st.iconType) & ~kIconTypeMark);
    std::string protection;
    for (const ProtectionBit& p : kProtectionBits)
        if ((st.protection & p.bit) != 0) protection += p.text;
    if ((st.protection & kTrashMask) != 0) {
        char trash[32];
        // Example: a protection of 0x0104 has both bits inside the mask and adds " + <TRASH=104>".
        std::snprintf(trash, sizeof trash, " + <TRASH=%02x>", st.protection & kTrashMask);
        protection += trash;
    }
    // The elements of a braced list are evaluated from left to right, which keeps the lines in
    // order; as arguments of a function call they would have no fixed order. The date lines end
    // with '\r' alone because CTime has already added the '\n'.
    const int32_t rc[] = {
        ConsolePrintLine(s, "FileStatus values:"),
        ConsolePrintf(s, "flags=%08x  instance=%6d  container=%08x iconType=%6d (%s)\r\n", st.flags,
                      st.instance, st.container, st.iconType,
                      iconName != nullptr ? iconName : "undefined"),
        ConsolePrintf(s, "Date created=         %s\r", CTime(st.created).c_str()),
        ConsolePrintf(s, "Last modified=        %s\r", CTime(st.modified).c_str()),
        ConsolePrintf(s, "Last read=            %s\r", CTime(st.lastRead).c_str()),
        ConsolePrintf(s, "Object last modified= %s\r", CTime(st.objectModified).c_str()),
        ConsolePrintf(s, "File size= %10d     Owner Id= %8x%s\r\n", static_cast<int>(st.size),
                      st.owner, OwnerName(st.owner).c_str()),
        ConsolePrintf(s, "Protection(=%02x)=%s\r\n", st.protection, protection.c_str()),
        ConsolePrintf(s, "Read/Write Keys:  [0]-->%08x [1]-->%08x\r\n", st.rwKeys[0], st.rwKeys[1]),
        ConsolePrintf(s, "Read Only  Keys:  [0]-->%08x [1]-->%08x\r\n", st.roKeys[0], st.roKeys[1]),
    };
    return FirstFailure(rc);
}

int32_t EditFileStatus(FileId file, bool confirmed, FsConsoleContext* console) {
    FileWorkArea& work = ConsoleFileWork(console);
    // The status is read afresh because the whole record is written back at the end: a field that
    // gets an empty answer must hold the file's present value, not that of a file shown earlier.
    if (const int32_t rc = ReadStatus(file, work); rc != 0) return rc;
    FileStatus& st = work.status;
    ConsoleSession* s = Session(console);
    ConsolePrintLine(s, "Enter FileStatus hex values (<return> to not modify).");
    AskHex(s, "Creation date (%x): ", &st.created);
    AskHex(s, "Last modified date (%x): ", &st.modified);
    AskHex(s, "Object last modified date (%x): ", &st.objectModified);
    AskHex(s, "Last read date (%x): ", &st.lastRead);
    ConsolePrintf(s, "Note: PublicRO=%x, PublicRW=%x, InheritsRO=%x, InheritsRW=%x\r\n",
                  kProtPublicRO, kProtPublicRW, kProtInheritsRO, kProtInheritsRW);
    // The prompt shows only the low byte, but a typed value replaces the whole field. With 0x0133
    // it shows 33: an empty answer keeps 0x0133, while typing 33 stores 0x0033.
    AskHex(s, "Protection (%x): ", &st.protection, st.protection & 0xFFu);
    AskHex(s, "Owner id (%x): ", &st.owner);
    AskHex(s, "Read/Write Keys [0] (%08x): ", &st.rwKeys[0]);
    AskHex(s, "Read/Write Keys [1] (%08x): ", &st.rwKeys[1]);
    AskHex(s, "Read Only Keys [0] (%08x): ", &st.roKeys[0]);
    AskHex(s, "Read Only Keys [1] (%08x): ", &st.roKeys[1]);
    // This must stand before the question and the write. With `confirmed` set no question is
    // asked, and a lost connection would otherwise store the answers given so far.
    if (SessionGone(s)) return kConsoleSessionGone;
    // A "no" returns 0 and leaves the edited values in the console's area, so ShowFileStatus would
    // print them, not the stored ones, until the next load.
    if (!confirmed && !ConsoleAskYesNo(s, "Changing file status. Are you sure")) return 0;
    // The volume is tested again because it can go offline while the prompts wait for answers.
    if (FsCheckVolumeOnline(file) < 0 || DirSetFileStatus(file, st, kSuperUserId) != 0)
        return kInfoNotRead;
    return 0;
}

int32_t LoadIconInfo(FileId file, bool show, FsConsoleContext* console) {
    if (const int32_t rc = ReadIcon(file, ConsoleFileWork(console)); rc != 0) return rc;
    return show ? ShowIconInfo(console) : 0;
}

int32_t ShowIconInfo(FsConsoleContext* console) {
    const IconInfo& icon = ConsoleFileWork(console).icon;
    ConsoleSession* s = Session(console);
    const int32_t rc[] = {
        ConsolePrintLine(s, "IconType values:"),
        ConsolePrintf(s, "On desktop grid: row= %6d column= %6d\r\n", icon.row, icon.column),
        ConsolePrintf(s, "Icon info flags= %08x\r\n", icon.flags),
        ConsolePrintf(s, "Open window position: X=     %6d Y=      %6d\r\n", icon.windowX,
                      icon.windowY),
        ConsolePrintf(s, "                      Width= %6d Height= %6d\r\n", icon.windowWidth,
                      icon.windowHeight),
        ConsolePrintf(s, "Icon Type= %4d   Color= %4d   Icon-specific bits= %08x\r\n",
                      static_cast<int>(icon.type), static_cast<int>(icon.color), icon.bits),
    };
    return FirstFailure(rc);
}

// Works as EditFileStatus does: read the present icon info, change the answered fields in the
// console's area, then write the whole record back.
int32_t EditIconInfo(FileId file, bool confirmed, FsConsoleContext* console) {
    FileWorkArea& work = ConsoleFileWork(console);
    if (const int32_t rc = ReadIcon(file, work); rc != 0) return rc;
    IconInfo& icon = work.icon;
    ConsoleSession* s = Session(console);
    ConsolePrintLine(s, "Enter IconType's values (<return> to not modify):");
    AskDecimal(s, "Row on desktop grid (%d):", &icon.row);
    AskDecimal(s, "Column on desktop grid (%d):", &icon.column);
    AskHex(s, "Icon info flags (hex)(%x):", &icon.flags);
    AskDecimal(s, "Icon Type (%d):", &icon.type);
    AskDecimal(s, "Open window position X (%d):", &icon.windowX);
    AskDecimal(s, "Open window position Y (%d):", &icon.windowY);
    AskDecimal(s, "Open window position width (%d):", &icon.windowWidth);
    AskDecimal(s, "Open window position height (%d):", &icon.windowHeight);
    AskDecimal(s, "Color (%d):", &icon.color);
    AskHex(s, "Icon-specific bits (hex) (%x):", &icon.bits);
    if (SessionGone(s)) return kConsoleSessionGone;
    if (!confirmed && !ConsoleAskYesNo(s, "Changing icon info. Are you sure")) return 0;
    // Uses the container that ReadIcon stored during this call, so the record returns to the
    // container it was read from.
    if (FsCheckVolumeOnline(file) < 0 || DirSetIconInfo(work.iconContainer, file, icon) != 0)
        return kInfoNotRead;
    return 0;
}
