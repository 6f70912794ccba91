// The DIR command: collecting, sorting and printing the matches of a
// container, and the walk into its sub-containers.
#include "diskserver/admin/dircmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consoleargs.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/datetimetext.h"
#include "platform/net/am/amlist.h"

namespace {

constexpr size_t kDateTextBytes = 32;
constexpr size_t kSizeTextBytes = 16;

// The sign rules of the a and o switches: each letter sets its positive or
// its negative bit.
struct SwitchLetter {
    char letter;
    uint32_t positive;
    uint32_t negative;
};
constexpr SwitchLetter kFilterLetters[] = {
    {'f', kDirDropContainers, kDirDropFiles},
    {'d', kDirDropFiles, kDirDropContainers},
};
constexpr SwitchLetter kOrderLetters[] = {
    {'n', kDirNameUp, kDirNameDown},
    {'d', kDirDateUp, kDirDateDown},
    {'s', kDirSizeUp, kDirSizeDown},
    {'g', kDirContainersFirst, kDirFilesFirst},
};

template <size_t N>
void SignedLetters(const char* text, const SwitchLetter (&letters)[N], uint32_t* flags) {
    bool positive = true;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (c == ':') {
            positive = true;
            continue;
        }
        if (c == '-') {
            positive = false;
            continue;
        }
        for (const SwitchLetter& l : letters)
            if (l.letter == c) *flags |= positive ? l.positive : l.negative;
        positive = true;
    }
}

int32_t Sign(bool before) {
    return before ? -1 : 1;
}

int32_t CompareItems(const uint8_t* a, const uint8_t* b, void* context) {
    return ConsoleDirCompare(DirMatchOf(a), DirMatchOf(b), *static_cast<const uint32_t*>(context));
}

DirMatch MatchOf(const DirScan& scan) {
    DirMatch m;
    m.id = scan.lastId;
    m.iconType = scan.iconType;
    m.dataSize = scan.dataSize;
    m.optionsSize = scan.optionsSize;
    m.kind = scan.kind;
    m.entryDate = scan.entryDate;
    m.modified = scan.modified;
    m.objectModified = scan.objectModified;
    return m;
}

// The list item of a match: its fields, then its name with the NUL.
int32_t AppendMatch(AmList* list, const DirScan& scan) {
    const DirMatch m = MatchOf(scan);
    const size_t nameBytes = strnlen(scan.name, kConsolePathChars) + 1;
    std::vector<uint8_t> item(sizeof m + nameBytes);
    std::memcpy(item.data(), &m, sizeof m);
    std::memcpy(item.data() + sizeof m, scan.name, nameBytes - 1);
    return AmListItemAppend(list, item.data(), static_cast<uint32_t>(item.size()));
}

const char* SizeText(int32_t size, char out[kSizeTextBytes]) {
    if (size == -1) return "     < ? >";
    std::snprintf(out, kSizeTextBytes, "%10ld", static_cast<long>(size));
    return out;
}

// A date as DateTimeText gives it, copied: a line may hold two.
const char* DateText(uint32_t date, char out[kDateTextBytes]) {
    std::snprintf(out, kDateTextBytes, "%s", DateTimeText(date));
    return out;
}

const char* KnownDateText(int32_t date, char out[kDateTextBytes]) {
    if (date == -1) return "           < ? >";
    return DateText(static_cast<uint32_t>(date), out);
}

const char* KindText(int32_t kind) {
    if (kind == kDirKindContainer) return "<DIR>";
    if (kind == kDirKindFile) return "     ";
    return " < ? > ";
}

constexpr char kNoMemoryForEntry[] = "***** DIR: Not enough memory (3). *****";

// A new list in *hold: false after the memory message numbered `which`.
bool CreateList(FsConsoleContext* context, char which, ListHold* hold) {
    if (AmListCreate(kDirListType, &hold->list) == 0) return true;
    ConsolePrintf(&context->session, "***** DIR: Not enough memory(%c). *****\r\n", which);
    return false;
}

void FailedAccess(FsConsoleContext* context) {
    ConsolePrintLine(&context->session, "***** DIR: Failed to access directory(1). *****");
}

// Appends a match to `list`; one that does not fit is said and passed over.
void AppendOrSay(FsConsoleContext* context, AmList* list, const DirScan& scan) {
    if (AppendMatch(list, scan) != 0) ConsolePrintLine(&context->session, kNoMemoryForEntry);
}

// One scan of every entry of `path`: the matches of `pattern` that the
// filter of `flags` keeps go to `matches`, every container to `containers`
// when there is that list (*missed counts the containers that did not fit).
// A scan that found a match of `pattern` and then failed says so. The last
// scan result.
int32_t CollectEntries(FsConsoleContext* context, const char* path, const char* pattern,
                       uint32_t flags, AmList* matches, AmList* containers, uint32_t* missed) {
    DirScan scan;
    int32_t rc = ConsoleScanFirst(path, "*", &scan);
    bool started = false;
    for (; rc == kScanMatch; rc = ConsoleScanNext(&scan)) {
        const bool match = WildcardMatch(scan.name, pattern);
        started = started || match;
        if (match && ConsoleDirFilter(flags, scan.kind)) AppendOrSay(context, matches, scan);
        if (containers != nullptr && scan.kind == kDirKindContainer &&
            AppendMatch(containers, scan) != 0)
            ++*missed;
    }
    if (started && rc != kScanEnd)
        ConsolePrintLine(&context->session, "*** FILE SERVICE IS NOT AVAILABLE ***");
    return rc;
}

// The line (two with kDirDetails) of one match: 0 or the failed print's
// result.
int32_t ConsoleDirLine(FsConsoleContext* context, const DirMatchView& view, uint32_t flags) {
    ConsoleSession* s = &context->session;
    const DirMatch& m = view.match;
    char size[kSizeTextBytes], date[kDateTextBytes];
    int32_t rc = ConsolePrintf(s, "[%08x] %3d", m.id, static_cast<int>(m.iconType));
    if (rc == 0) rc = ConsolePrintf(s, " %s", SizeText(m.dataSize, size));
    if (rc == 0)
        rc = ConsolePrintf(s, " %s %s %s\r\n", KnownDateText(m.modified, date), KindText(m.kind),
                           view.name);
    if (rc != 0 || (flags & kDirDetails) == 0) return rc;
    char entryDate[kDateTextBytes];
    rc = ConsolePrintf(s, "%s", DateText(m.entryDate, entryDate));
    if (rc == 0) rc = ConsolePrintf(s, " %s", SizeText(m.optionsSize, size));
    if (rc == 0) rc = ConsolePrintf(s, " %s\r\n", KnownDateText(m.objectModified, date));
    return rc;
}

// The heading, the lines and the totals of the matches in `list`: 0 or the
// failed print's result. With kDirRecursive an empty list prints nothing.
int32_t ConsoleDirPrint(FsConsoleContext* context, const char* path, AmList* list, uint32_t flags) {
    ConsoleSession* s = &context->session;
    const uint32_t count = AmListItemCountGet(list);
    if ((flags & kDirRecursive) != 0 && count == 0) return 0;
    if (const int32_t rc = ConsolePrintf(s, "\r\nDirectory of %s\r\n\r\n", path); rc != 0)
        return rc;
    if (count == 0) return ConsolePrintLine(s, kConsoleFileNotFound);
    int64_t dataBytes = 0, optionBytes = 0;
    AmListScanBegin(list);
    AmListItem* item = nullptr;
    int32_t rc = 0;
    while (rc == 0 && AmListScan(list, &item) == 0) {
        const DirMatchView view = DirMatchOf(AmListItemDataPtrGet(item));
        rc = ConsoleDirLine(context, view, flags);
        if (view.match.dataSize != -1) dataBytes += view.match.dataSize;
        if (view.match.optionsSize != -1) optionBytes += view.match.optionsSize;
    }
    AmListScanEnd(list);
    if (rc != 0) return rc;
    rc = ConsolePrintf(s, "%8ld file(s) %12ld data bytes %12ld option bytes\r\n",
                       static_cast<long>(count), static_cast<long>(dataBytes),
                       static_cast<long>(optionBytes));
    if (rc == 0)
        rc = ConsolePrintf(s, "                 %12ld bytes total\r\n",
                           static_cast<long>(dataBytes + optionBytes));
    return rc;
}

// Sorts the matches with kDirSorted, prints them and frees them (a walk
// below may go deep): 0 or the failed print's result.
int32_t PrintMatches(FsConsoleContext* context, const char* path, ListHold* matches,
                     uint32_t flags) {
    if ((flags & kDirSorted) != 0) AmListSort(matches->list, CompareItems, &flags);
    const int32_t rc = ConsoleDirPrint(context, path, matches->list, flags);
    AmListDestroy(matches->list);
    matches->list = nullptr;
    return rc;
}

int32_t ConsoleDirRecurse(FsConsoleContext* context, const char* path, const char* pattern,
                          uint32_t flags);

// Lists the container `path` with `pattern` (and, with kDirRecursive, its
// sub-containers): 0, or the failed print's result that stopped it.
int32_t ConsoleDirList(FsConsoleContext* context, const char* path, const char* pattern,
                       uint32_t flags) {
    if ((flags & kDirRecursive) != 0) return ConsoleDirRecurse(context, path, pattern, flags);
    ListHold matches;
    if (!CreateList(context, '1', &matches)) return 0;
    if (ConsoleDirCollect(context, path, pattern, flags, matches.list) != kScanEnd) {
        FailedAccess(context);
        return 0;
    }
    return PrintMatches(context, path, &matches, flags);
}

// The listing of `path` and then those of its sub-containers in scan order
// (those whose path would pass 480 characters are skipped), from one scan
// of every entry per container: 0 or the failed print's result. Only the
// containers' list is held while the walk goes below.
int32_t ConsoleDirRecurse(FsConsoleContext* context, const char* path, const char* pattern,
                          uint32_t flags) {
    ConsoleSession* s = &context->session;
    ListHold matches;
    if (!CreateList(context, '1', &matches)) return 0;
    ListHold containers;
    const bool walk = AmListCreate(kDirListType, &containers.list) == 0;
    uint32_t missed = 0;
    if (CollectEntries(context, path, pattern, flags, matches.list, containers.list, &missed) !=
        kScanEnd) {
        FailedAccess(context);
        return 0;
    }
    int32_t rc = PrintMatches(context, path, &matches, flags);
    if (rc != 0) return rc;
    // The walk's own troubles are told where it begins, after the listing.
    if (!walk) {
        ConsolePrintLine(s, "***** DIR: Not enough memory(2). *****");
        return 0;
    }
    for (; missed > 0; --missed)
        ConsolePrintLine(s, kNoMemoryForEntry);
    const size_t pathLength = std::strlen(path);
    const bool root = std::strcmp(path, "|") == 0;
    AmListScanBegin(containers.list);
    AmListItem* item = nullptr;
    while (rc == 0 && AmListScan(containers.list, &item) == 0) {
        const DirMatchView view = DirMatchOf(AmListItemDataPtrGet(item));
        if (pathLength + 1 + std::strlen(view.name) > kConsolePathChars) continue;
        char sub[kConsolePathBytes];
        std::snprintf(sub, sizeof sub, "%s%s%s", path, root ? "" : "|", view.name);
        rc = ConsoleDirList(context, sub, pattern, flags);
    }
    AmListScanEnd(containers.list);
    return rc;
}

}  // namespace

DirMatchView DirMatchOf(const uint8_t* item) {
    DirMatchView v;
    std::memcpy(&v.match, item, sizeof v.match);
    v.name = reinterpret_cast<const char*>(item + sizeof v.match);
    return v;
}

void ConsoleDirSwitch(const char* text, uint32_t* flags) {
    if (text == nullptr) return;
    switch (std::tolower(static_cast<unsigned char>(text[0]))) {
        case 'f':
            *flags |= kDirDetails;
            break;
        case 's':
            *flags |= kDirRecursive;
            break;
        case 'a':
            *flags |= kDirFiltered;
            SignedLetters(text + 1, kFilterLetters, flags);
            break;
        case 'o':
            *flags |= kDirSorted;
            SignedLetters(text + 1, kOrderLetters, flags);
            break;
        default:
            break;
    }
}

bool ConsoleDirFilter(uint32_t flags, int32_t kind) {
    if ((flags & kDirFiltered) == 0) return true;
    const bool file = kind == kDirKindFile;
    const bool container = kind == kDirKindContainer;
    if ((flags & kDirKeepFiles) != 0 && file) return true;
    if ((flags & kDirKeepContainers) != 0 && container) return true;
    const bool dropped =
        ((flags & kDirDropFiles) != 0 && file) || ((flags & kDirDropContainers) != 0 && container);
    return !dropped;
}

int32_t ConsoleDirCompare(const DirMatchView& a, const DirMatchView& b, uint32_t flags) {
    const DirMatch& x = a.match;
    const DirMatch& y = b.match;
    if (x.kind != y.kind) {
        if ((flags & kDirContainersFirst) != 0) {
            if (x.kind == kDirKindContainer) return -1;
            if (y.kind == kDirKindContainer) return 1;
        } else if ((flags & kDirFilesFirst) != 0) {
            if (x.kind == kDirKindFile) return -1;
            if (y.kind == kDirKindFile) return 1;
        }
    }
    if ((flags & (kDirNameUp | kDirNameDown)) != 0) {
        const int c = std::strcmp(a.name, b.name);
        if (c != 0) return Sign(((flags & kDirNameUp) != 0) == (c < 0));
    }
    const auto xs = static_cast<uint32_t>(x.dataSize);
    const auto ys = static_cast<uint32_t>(y.dataSize);
    if (xs != ys) {
        if ((flags & kDirSizeUp) != 0) return Sign(xs < ys);
        if ((flags & kDirSizeDown) != 0) return Sign(xs > ys);
    }
    if (x.modified != y.modified) {
        if ((flags & kDirDateUp) != 0) return Sign(x.modified < y.modified);
        if ((flags & kDirDateDown) != 0) return Sign(x.modified > y.modified);
    }
    return 0;
}

int32_t ConsoleDirCollect(FsConsoleContext* context, const char* path, const char* pattern,
                          uint32_t flags, AmList* list) {
    DirScan scan;
    int32_t rc = ConsoleScanFirst(path, pattern, &scan);
    const bool started = rc == kScanMatch;
    for (; rc == kScanMatch; rc = ConsoleScanNext(&scan))
        if (ConsoleDirFilter(flags, scan.kind)) AppendOrSay(context, list, scan);
    if (started && rc != kScanEnd)
        ConsolePrintLine(&context->session, "*** FILE SERVICE IS NOT AVAILABLE ***");
    return rc;
}

int32_t ConsoleDirCommand(FsConsoleContext* context) {
    const ConsoleArgs args = ConsoleCommandArgs(context->command);
    uint32_t flags = 0;
    char path[kConsolePathBytes] = {};
    char pattern[kConsolePathBytes] = "*";
    int32_t kind = kArgumentNone;
    if (args.parms.empty()) {
        ConsoleCommandCwd(path);
    } else {
        kind = ConsoleArgumentKind(args.parms[0]);
        const int32_t found = ConsoleResolveArgument(args.parms[0], path, pattern);
        if (found == kPathNotFound) {
            ConsolePrintLine(&context->session, "Cannot find the path specified.");
            return 1;
        }
    }
    for (const char* s : args.switches)
        ConsoleDirSwitch(s, &flags);
    // A file identifier names one container: its listing alone.
    if (kind == kArgumentFileId) flags &= ~kDirRecursive;
    ConsoleDirList(context, path, pattern, flags);
    return 1;
}
