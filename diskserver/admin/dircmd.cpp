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

constexpr int32_t kScanMatch = 0;
constexpr int32_t kScanEnd = 2;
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

// Frees a list at the end of the scope.
struct ListHold {
    AmList* list = nullptr;
    ~ListHold() { AmListDestroy(list); }
};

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

// A new list of the matches: false (after the message numbered `which`) when
// it cannot be made or the scan does not end normally.
bool CollectList(FsConsoleContext* context, const char* path, const char* pattern, uint32_t flags,
                 char which, ListHold* hold) {
    ConsoleSession* s = &context->session;
    if (AmListCreate(kDirListType, &hold->list) != 0) {
        ConsolePrintf(s, "***** DIR: Not enough memory(%c). *****\r\n", which);
        return false;
    }
    if (ConsoleDirCollect(context, path, pattern, flags, hold->list) != kScanEnd) {
        ConsolePrintf(s, "***** DIR: Failed to access directory(%c). *****\r\n", which);
        return false;
    }
    return true;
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
    for (; rc == kScanMatch; rc = ConsoleScanNext(&scan)) {
        if (!ConsoleDirFilter(flags, scan.kind)) continue;
        if (AppendMatch(list, scan) != 0)
            ConsolePrintLine(&context->session, "***** DIR: Not enough memory (3). *****");
    }
    if (started && rc != kScanEnd)
        ConsolePrintLine(&context->session, "*** FILE SERVICE IS NOT AVAILABLE ***");
    return rc;
}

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

int32_t ConsoleDirPrint(FsConsoleContext* context, const char* path, AmList* list, uint32_t flags) {
    ConsoleSession* s = &context->session;
    const uint32_t count = AmListItemCountGet(list);
    if ((flags & kDirRecursive) != 0 && count == 0) return 0;
    if (const int32_t rc = ConsolePrintf(s, "\r\nDirectory of %s\r\n\r\n", path); rc != 0)
        return rc;
    if (count == 0) return ConsolePrintLine(s, "The system cannot find the file specified.");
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

int32_t ConsoleDirList(FsConsoleContext* context, const char* path, const char* pattern,
                       uint32_t flags) {
    ListHold matches;
    if (!CollectList(context, path, pattern, flags, '1', &matches)) return 0;
    if ((flags & kDirSorted) != 0) AmListSort(matches.list, CompareItems, &flags);
    int32_t rc = ConsoleDirPrint(context, path, matches.list, flags);
    if (rc == 0 && (flags & kDirRecursive) != 0) {
        AmListDestroy(matches.list);  // not needed below, and the walk may go deep
        matches.list = nullptr;
        rc = ConsoleDirRecurse(context, path, pattern, flags);
    }
    return rc;
}

int32_t ConsoleDirRecurse(FsConsoleContext* context, const char* path, const char* pattern,
                          uint32_t flags) {
    // Every entry with no filter, as far as the walk goes: only the
    // containers are kept, the files are never looked at again.
    constexpr uint32_t kContainersOnly = kDirFiltered | kDirKeepContainers | kDirDropFiles;
    ListHold containers;
    if (!CollectList(context, path, "*", kContainersOnly, '2', &containers)) return 0;
    const size_t pathLength = std::strlen(path);
    const bool root = std::strcmp(path, "|") == 0;
    int32_t rc = 0;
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
