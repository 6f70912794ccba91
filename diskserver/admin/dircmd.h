// The FS console's DIR command (id 20): the entries of a container, one
// line each (file id, icon type, data size, date, kind, name), optionally a
// second line of details, the totals, a filter by kind, a sort order and
// the sub-containers' listings.
//
// The matches of a container are kept in a list of the network library
// (amlist.h, data type 90) as compact records: what a line prints and the
// sort reads, and the name; so a container of 20,000 entries costs a few
// MB, not a full scan record per entry.
#pragma once

#include <cstdint>

#include "diskserver/admin/consolepath.h"
#include "platform/net/am/amlist.h"

struct FsConsoleContext;

// The list data type of the matches.
inline constexpr int32_t kDirListType = 90;

// Frees a list at the end of the scope.
struct ListHold {
    AmList* list = nullptr;
    ~ListHold() { AmListDestroy(list); }
};

// DIR flags, set by the switches.
inline constexpr uint32_t kDirDetails = 0x8000;         // f: a second line per entry
inline constexpr uint32_t kDirRecursive = 0x4000;       // s: every sub-container too
inline constexpr uint32_t kDirSorted = 0x2000;          // o: sort the entries
inline constexpr uint32_t kDirFiltered = 0x1000;        // a: filter by kind
inline constexpr uint32_t kDirDropContainers = 0x0008;  // a with f, or with -d
inline constexpr uint32_t kDirDropFiles = 0x0004;       // a with d, or with -f
inline constexpr uint32_t kDirKeepContainers = 0x0002;  // (internal)
inline constexpr uint32_t kDirKeepFiles = 0x0001;       // (internal)
inline constexpr uint32_t kDirContainersFirst = 0x0080;
inline constexpr uint32_t kDirFilesFirst = 0x0800;
inline constexpr uint32_t kDirNameUp = 0x0010;
inline constexpr uint32_t kDirNameDown = 0x0100;
inline constexpr uint32_t kDirSizeUp = 0x0040;
inline constexpr uint32_t kDirSizeDown = 0x0400;
inline constexpr uint32_t kDirDateUp = 0x0020;
inline constexpr uint32_t kDirDateDown = 0x0200;

// Kinds of a match (DirScan::kind).
inline constexpr int32_t kDirKindContainer = 1;
inline constexpr int32_t kDirKindFile = 2;
inline constexpr int32_t kDirKindUnknown = -1;

// One match as the list keeps it; the name follows these fields in the
// list item (NUL-terminated).
struct DirMatch {
    FileId id = 0;
    uint32_t iconType = 0;
    int32_t dataSize = -1;     // -1 unknown
    int32_t optionsSize = -1;  // -1 unknown
    int32_t kind = kDirKindUnknown;
    uint32_t entryDate = 0;
    int32_t modified = -1;        // -1 unknown
    int32_t objectModified = -1;  // -1 unknown or 0
};

// A match read back from a list item: its fields and its name, which stays
// valid while the list does.
struct DirMatchView {
    DirMatch match;
    const char* name = "";
};
DirMatchView DirMatchOf(const uint8_t* item);

// Adds the switch `text` (its letter first, as typed after the '/') to
// *flags. f, s, a and o are known; any other letter is ignored. After a and
// o, ':' makes the next letter positive and '-' negative; the sign is
// positive again after each letter.
void ConsoleDirSwitch(const char* text, uint32_t* flags);

// True when a match of `kind` stays in a listing of `flags`.
bool ConsoleDirFilter(uint32_t flags, int32_t kind);

// The order of two matches under `flags`: kinds (containers or files
// first), names (byte order), data sizes (unsigned, so an unknown size is
// the largest), modified dates (signed), each key only when the ones before
// are equal; where a key has both its bits, the ascending one applies.
// -1, 0 or 1.
int32_t ConsoleDirCompare(const DirMatchView& a, const DirMatchView& b, uint32_t flags);

// Appends every match of `pattern` in `path` that the filter of `flags`
// keeps to `list`: the last scan result (2 at a normal end). A scan that
// started and then failed says so.
int32_t ConsoleDirCollect(FsConsoleContext* context, const char* path, const char* pattern,
                          uint32_t flags, AmList* list);

// DIR [path or pattern] [/f] [/s] [/a:...] [/o:...]. 1.
int32_t ConsoleDirCommand(FsConsoleContext* context);
