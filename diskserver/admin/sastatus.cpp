// Status texts of the slots.
#include "diskserver/admin/sastatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diskserver/admin/datetimetext.h"
#include "diskserver/store/podstatusmsg.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

namespace {

// Turns a status code and its three arguments into the text shown on a console. SAStatusText looks
// the code up in statusMsgTable, collects one insert for each argument kind of the row, and lets
// Compose fill the format. An argument may itself be a status code, in which case SAStatusText
// calls itself for the inner text. Results live in buffers that belong to the calling thread, so
// callers free nothing but must use a text before later calls overwrite it.
constexpr uint32_t kInform = 1;
constexpr char kInformTail[] = "          -- Inform Systems Engineer";

}  // namespace

// These macros give the kinds of a row's three arguments. Kind i feeds insert i, so the kinds must
// stand in the order of the placeholders in the format.
#define NESTED \
    { kArgNested, kArgNone, kArgNone }
#define INTEGER \
    { kArgInteger, kArgNone, kArgNone }
#define SLOT \
    { kArgSlotName, kArgNone, kArgNone }
#define NONE \
    { kArgNone, kArgNone, kArgNone }

// FindRow takes the first row with a matching code, so a second row with the same code would never
// be used. The row with the null format ends the search and must stay last. Formats may use only
// %d, %s and %%, because Compose knows no others.
const StatusMsgEntry statusMsgTable[] = {
    {1000, "Serious problem (%s).", kInform, NESTED},
    {1001, "Unexpected problem (%s)", kInform, NESTED},
    {1002, "Could not erase (%s)", kInform, NESTED},
    {1003, "Having trouble with file system (%s)", kInform, NESTED},
    {1004, "Could not create blank desktop/file drawer (%s)", kInform, NESTED},
    {1005, "Could not set desktop options (%s)", kInform, NESTED},
    {1006, "Approximately %d files were not restored", kInform, INTEGER},
    {1007, "Tape finished.\r\n          Please insert next tape and type \"continue <drive>\"", 0,
     NONE},
    {1008,
     "Cannot read tape header (%s)\r\n          Please insert another tape and type "
     "\"continue <drive>\"",
     0, NESTED},
    {1009, "Wrong tape.  Please insert correct tape", 0, NONE},
    {1010,
     "Tape full (%d soft errors).\r\n          Label it, insert next tape, and type "
     "\"continue <drive>\"",
     0, INTEGER},
    {1011, "Cannot write tape header (%s).  Please insert another tape", 0, NESTED},
    {1012, "Approximately %d files were not backed up", kInform, INTEGER},
    {1013, "Rename failed", 0, NONE},
    {1014, "Cannot erase tape (%s).  Please insert another tape", 0, NESTED},
    {1015, "Backup of (%s) doesn't verify\r\n          Backup aborted: check streamer drive", 0,
     NESTED},
    {100, "Already started", 0, NONE},
    {101, "Cannot start (%s)", 0, NESTED},
    {102, "Already stopped", 0, NONE},
    {103, "Must be offline", 0, NONE},
    {104, "Already offline", 0, NONE},
    {105, "Cannot place \"System\" offline until all other disks are offline", 0, NONE},
    {106, "Already online", 0, NONE},
    {107, "Cannot place online until \"System\" is online", 0, NONE},
    {108, "Name already used by another disk.  Choose another", 0, NONE},
    {109, "Number already used by another disk.  Choose another", 0, NONE},
    {110, "Not ready", 0, NONE},
    {111, "Label as \"%s\", #%d", 0, {kArgVolumeName, kArgVolumeNumber, kArgNone}},
    {112, "Checking", 0, NONE},
    {113, "Erasing", 0, NONE},
    {114, "Reading tape header", 0, NONE},
    {115, "Tape ready", 0, NONE},
    {116, "Backing up %s", 0, SLOT},
    {117, "Backup complete (%d soft errors)", 0, INTEGER},
    {118, "Label tape", 0, NONE},
    {119, "Restoring %s", 0, SLOT},
    {120, "Restore complete", 0, NONE},
    {121,
     "Tape not erased. -- Either type \"continue <drive>\" to erase and\r\n          proceed "
     "with backup, or replace tape and type \"continue <drive>\"",
     0, NONE},
    {122, "Canceled", 0, NONE},
    {123, "Erase complete", 0, NONE},
    {124, "Insert module", 0, NONE},
    {125, "Stopped", 0, NONE},
    {126,
     "That is a diagnostic tape.\r\n          Please insert another tape and type "
     "\"continue <drive>\"",
     0, NONE},
    {127,
     "That is an install tape.\r\n          Please insert another tape and type "
     "\"continue <drive>\"",
     0, NONE},
    {128,
     "That is an update tape.\r\n          Please insert another tape and type "
     "\"continue <drive>\"",
     0, NONE},
    {129, "Verifying backup of %s", 0, SLOT},
    {130, "This disk has been initialized.\r\n          Please erase it before continuing.", 0,
     NONE},
    {131, "Retensioning tape", 0, NONE},
    {132, "Retension tape complete", 0, NONE},
    {133, "Tapelisting", 0, NONE},
    {134, "Tapelist complete", 0, NONE},
    {135, "Streamer controller error. Operation has aborted.", 0, NONE},
    {136, "Rewinding tape", 0, NONE},
    {137, "Tape Volume List Complete", 0, NONE},
    {138, "Rewind Completed", 0, NONE},
    {139, "Unable to find |System file drawer.", 0, NONE},
    {140, "Unable to create |File Drawers file drawer.", 0, NONE},
    {141, "Unable to create listing file.", 0, NONE},
    {142, "Unable to read tape.", 0, NONE},
    {143, "Unable to write to listing file.", 0, NONE},
    {144, "Insufficient memory.", 0, NONE},
    {145, "Formatting tape", 0, NONE},
    {146, "Format Completed", 0, NONE},
    {147, "Could not open file", 0, NONE},
    {148, "Error writing to file", 0, NONE},
    {149, "Error reading file", 0, NONE},
    {150, "Backup operation stopped", 0, NONE},
    {151, "Restore operation stopped", 0, NONE},
    {1, "Stopped", 0, NONE},
    {2, "Stopping", 0, NONE},
    {3, "Starting", 0, NONE},
    {4, "Driver ready", 0, NONE},
    {5, "File system not ready", 0, NONE},
    {6, "File system damaged", 0, NONE},
    {7, "File system ready", 0, NONE},
    {8, "Offline", 0, NONE},
    {9, "Going offline", 0, NONE},
    {10, "Online", 0, NONE},
    {-700, "Not disk", 0, NONE},
    {-701, "Not ready", 0, NONE},
    {-702, "Not initialized", 0, NONE},
    {-704, "Controller error", 0, NONE},
    {-705, "Unknown drive", 0, NONE},
    {-706, "Not offline", 0, NONE},
    {-600, "Not a streamer module", 0, NONE},
    {-611, "Hard tape error", kInform, NONE},
    {-601, "Tape already in use", 0, NONE},
    {-607, "No tape present", 0, NONE},
    {-608, "Tape is write protected", 0, NONE},
    {-609, "Destination tape not erased", 0, NONE},
    {-612, "Not started", 0, NONE},
    {-102, "Could not find that file", 0, NONE},
    {-108, "Required file server disk is full", 0, NONE},
    {-105, "Required file server disk is offline", 0, NONE},
    {-109, "Hard disk error", kInform, NONE},
    {-1503, "Already in use", 0, NONE},
    {-1504, "Command canceled", 0, NONE},
    {-110, "Internal error", 0, NONE},
    {-100, "Timeout", 0, NONE},
    {-301, "Connection lost", 0, NONE},
    {-3, "Insufficient memory, try again later", 0, NONE},
    {-624, "Streamer controller error. Operation has aborted.", 0, NONE},
    {0, nullptr, 0, NONE},
};

#undef NESTED
#undef INTEGER
#undef SLOT
#undef NONE

namespace {

// Codes without a row that have a fixed text of their own.
struct FixedText {
    int32_t code;
    const char* format;
};
// The single %d in these texts is filled with the code itself, not with an argument of the record.
constexpr FixedText kFixedTexts[] = {
    {-1101, "File system block already allocated (%d)"},
    {-1102, "File system block is not allocated (%d)"},
    {-1103, "Invalid file descriptor block (%d)"},
    {-1104, "The volume number is invalid (%d)"},
    {-1105, "Invalid file system root (%d)"},
};
// Used for a code found in neither table: 42 gives "(42) Internal error - Try again and inform
// Systems Engineer".
constexpr char kInternalError[] = "(%d) Internal error - Try again and inform Systems Engineer";

// The texts of one light-weight process.
struct TextBuffers {
    // Four buffers in rotation let a text and the texts nested in it, or several results in one
    // print call, exist side by side.
    char ring[4][kSaTextBytes];
    int next = 0;
    // Kept apart from the ring, so making status texts does not overwrite a tape header text.
    char tapeHeader[kSaTextBytes];
};
thread_local TextBuffers texts;

const StatusMsgEntry* FindRow(int32_t code) {
    // The end is tested before the code, so code 0 does not match the closing row. It gets no row
    // and comes out as "(0) Internal error - ...".
    for (const StatusMsgEntry* row = statusMsgTable; row->format != nullptr; ++row)
        if (row->code == code) return row;
    return nullptr;
}

// One insert: a number for %d, a text for %s.
struct Insert {
    // The defaults are what a placeholder shows when nothing was filled in: 0 for %d, an empty
    // text for %s.
    int32_t number = 0;
    const char* text = "";
};

// The 8-bit name and the number of the volume in slot `index` (an empty
// name and 0 outside the table).
void VolumeOfSlot(int32_t index, char name[kVolumeNameUnits + 1], int32_t* number) {
    // Both results are set before the range check, so the caller has valid values on every path.
    name[0] = '\0';
    *number = 0;
    if (index < 0 || index >= kPodSlots) return;
    // Held while the header is read, so that name and number come from the same state of the slot.
    std::lock_guard<FastSem> g(podTableSem);
    const VolumeHeader& vh = podTable[index].volume.header;
    size_t n = 0;
    // A name that fills all its units has no terminator, hence the limit; the buffer has one more
    // byte for the zero. Only the low byte of each unit is kept.
    for (; n < kVolumeNameUnits && vh.name[n] != 0; ++n)
        name[n] = static_cast<char>(vh.name[n] & 0xFF);
    name[n] = '\0';
    *number = vh.volumeNumber & 31;
}

// Writes `format` with the inserts in order into `out` (room `bytes`): each
// %d takes the next insert's number, each %s its text, %% is a '%'. What
// does not fit is cut.
void Compose(const char* format, const Insert* inserts, size_t count, char* out, size_t bytes) {
    size_t at = 0, next = 0;
    auto put = [&](const char* piece) {
        // One byte is held back for the terminator. With 10 bytes, "Not %s" and "offline", four
        // are used when the insert comes, the room is 5, and the result is "Not offli".
        const size_t room = bytes - 1 - at;
        const size_t n = std::min(std::strlen(piece), room);
        std::memcpy(out + at, piece, n);
        at += n;
    };
    for (const char* f = format; *f != '\0' && at + 1 < bytes; ++f) {
        const char piece[2] = {*f, '\0'};
        // A '%' before any other character, or at the end of the format, is copied as it stands.
        // Inserted texts are not scanned, so a '%' in a volume name does no harm.
        if (*f != '%' || (f[1] != 'd' && f[1] != 's' && f[1] != '%')) {
            put(piece);
            continue;
        }
        ++f;
        if (*f == '%') {
            put("%");
            continue;
        }
        // Placeholders beyond the inserts given use the defaults instead of reading past the
        // array.
        const Insert in = next < count ? inserts[next] : Insert{};
        ++next;
        if (*f == 's') {
            put(in.text);
        } else {
            char number[16];
            std::snprintf(number, sizeof number, "%d", in.number);
            put(number);
        }
    }
    out[at] = '\0';
}

}  // namespace

// The result stays valid until the same thread has made four more texts, nested ones included. A
// text with one nested text takes two of the four buffers.
const char* SAStatusText(const StatusRecord& record, int32_t depth) {
    char* out = texts.ring[texts.next];
    // Moved on before any nested call, which would otherwise write into this call's buffer.
    texts.next = (texts.next + 1) % 4;

    const StatusMsgEntry* row = FindRow(record.code);
    if (row == nullptr) {
        const char* format = kInternalError;
        for (const FixedText& f : kFixedTexts)
            if (f.code == record.code) format = f.format;
        // No row means no argument kinds, so the record's arguments are left out and only the code
        // is shown.
        Insert code;
        code.number = record.code;
        Compose(format, &code, 1, out, kSaTextBytes);
        return out;
    }

    Insert inserts[3];
    // Inserts only point to their texts, so these buffers are declared outside the loop to last
    // until Compose has run.
    char slotNames[3][3];
    char volumeName[kVolumeNameUnits + 1];
    for (int i = 0; i < 3; ++i) {
        switch (row->argumentKind[i]) {
            case kArgInteger:
                inserts[i].number = record.args[i];
                break;
            case kArgNested:
                // The limit stops the recursion. Beyond it the insert stays empty, so code 1002
                // would read "Could not erase ()".
                if (depth < kSaTextDepth) {
                    // The record that argument i starts: its code, then the
                    // arguments after it (0 past the third).
                    StatusRecord nested{record.args[i], {0, 0, 0}};
                    // With code 1000 and arguments {1002, -706, 0}, the nested record is code 1002
                    // with {-706, 0, 0}. Its own nested code is then -706, "Not offline".
                    for (int k = i + 1, j = 0; k < 3; ++k, ++j)
                        nested.args[j] = record.args[k];
                    inserts[i].text = SAStatusText(nested, depth + 1);
                }
                break;
            case kArgSlotName:
                SAFormatSlotName(record.args[i], slotNames[i]);
                inserts[i].text = slotNames[i];
                break;
            case kArgVolumeName:
            case kArgVolumeNumber: {
                int32_t number = 0;
                // Name and number both come from the slot in args[0], whatever their position.
                // Code 111 with slot 0 can so give "Label as "System", #1" from a single argument.
                VolumeOfSlot(record.args[0], volumeName, &number);
                if (row->argumentKind[i] == kArgVolumeName)
                    inserts[i].text = volumeName;
                else
                    inserts[i].number = number;
                break;
            }
            default:
                break;
        }
    }
    Compose(row->format, inserts, 3, out, kSaTextBytes);
    // Added only to the outermost text, and only by that text's own row. Code 1014 around -611
    // gets no tail, although the row of -611 asks for one.
    if (row->inform != 0 && depth == 0) {
        const size_t used = std::strlen(out);
        // Compose leaves at least the terminator's byte, so the size is never 0; a tail that does
        // not fit is cut.
        std::snprintf(out + used, kSaTextBytes - used, "%s", kInformTail);
    }
    return out;
}

void SAPrintStatus(FsConsoleContext* console, const StatusRecord& record) {
    // The text goes in as an argument, not as the format, so a '%' in it is printed as it is. The
    // period is added here: code 123 prints "Erase complete."
    AdminPrintf(console, "%s.\r\n", SAStatusText(record, 0));
}

// For codes that need one argument at most: code 117 with argument 3 prints "Backup complete (3
// soft errors)."
void SAPrintCode(FsConsoleContext* console, int32_t code, int32_t argument) {
    SAPrintStatus(console, StatusRecord{code, {argument, 0, 0}});
}

void SAFormatSlotName(int32_t index, char out[3]) {
    if (index < 0 || index >= kPodSlots) {
        // Three bytes, so the terminator is copied too. The index may come straight from a status
        // record, hence the range check before PodSlotName.
        std::memcpy(out, "??", 3);
        return;
    }
    PodSlotName(index, out);
}

// Each thread has one buffer for this, so the next call in the same thread overwrites the text.
const char* SATapeHeaderText(const TapeVolumeHeader& header) {
    char name[kTapeNameUnits];
    MStrToNC(name, header.name, sizeof name);
    // The quotes enclose the whole text: a tape "Daily" with sequence 2 starts as "Daily #2: and
    // the closing quote follows the time.
    std::snprintf(texts.tapeHeader, sizeof texts.tapeHeader, "\"%s #%d: %s\"", name,
                  header.sequence, DateTimeText(header.time));
    return texts.tapeHeader;
}

int32_t SABroadcastText(const char* text) {
    MChar wide[kSaTextBytes];
    size_t n = 0;
    // Stops one unit early to leave room for the final zero; longer texts are cut. Going through
    // unsigned char keeps a byte such as 0xE9 at 0x00E9, where a signed char would be extended to
    // a different unit.
    for (; n + 1 < kSaTextBytes && text[n] != '\0'; ++n)
        wide[n] = static_cast<unsigned char>(text[n]);
    wide[n] = 0;
    return S411Broadcast(wide);
}
