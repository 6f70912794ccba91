// Console paths: texts to file ids and back, the current directory,
// container scans and the current-directory command.
#include "diskserver/admin/consolepath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/service/pwhash.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "platform/vove/wire/fsrecords.h"
#include "platform/vove/wire/fsstatus.h"
#include "strings/mstr.h"

namespace {

// One entry name in two widths: the 16-bit text is looked up in the store, the 8-bit one goes into
// the console path. A change to one needs the same change to the other.
constexpr char kSystemName[] = "System";
constexpr char16_t kSystemMName[] = u"System";
// No sound volume nests containers this deep: a longer chain is a loop of
// damaged container fields.
constexpr int kMaxPathSteps = 240;
constexpr uint32_t kEntryBlockBytes = kBlockBytes;

// Held while cwd is copied out or replaced, so that no reader gets half of another console's text.
// ConsoleGetCwd locks it itself and the mutex is not recursive, so it must not be called with the
// lock held.
std::mutex cwdLock;
char cwd[kConsolePathBytes] = "|";  // under cwdLock

// Flag and copy belong to one thread and need no lock. Until ConsoleTakeCommandCwd has run on a
// thread, ConsoleCommandCwd reads the shared text there.
thread_local bool commandCwdTaken = false;
thread_local char commandCwd[kConsolePathBytes];

// Reads at most 480 characters, so the NUL lands at index 480 at the latest, inside the 482 bytes.
// With memmove, text and out may overlap.
void CopyPath(char out[kConsolePathBytes], const char* text) {
    const size_t n = strnlen(text, kConsolePathChars);
    std::memmove(out, text, n);
    out[n] = '\0';
}

// The prefix alone decides, so a file named "0xabc" in the current directory has to be written
// ".|0xabc" to be taken as a path.
bool IsFileIdText(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A path text as an MStr for the store (8-bit characters widened).
std::u16string Wide(const char* text, size_t n) {
    // The cast through unsigned char below keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes U+00E9, not U+FFE9.
    std::u16string out(n, u'\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

// After a failed read the returned fields are mere defaults, so callers test *rc before they use
// one.
FileStatus StatusOf(FileId id, int32_t* rc) {
    uint8_t raw[kFileStatusBytes];
    *rc = DirGetFileStatus(id, raw);
    return *rc == 0 ? FileStatusDecode(raw) : FileStatus{};
}

// An absolute text to its file id.
int32_t MapAbsolute(const char* text) {
    const FileId root = systemRootFid.load();
    if (text[1] == '\0') return root != 0 ? static_cast<int32_t>(root) : kFsNotFound;
    const char* first = text + 1;
    const char* bar = std::strchr(first, '|');
    if (root != 0 && FsCheckVolumeOnline(root) != 0) {
        // Without the System volume the first component names a disk.
        const std::u16string disk =
            Wide(first, bar != nullptr ? size_t(bar - first) : std::strlen(first));
        TvNetAddr addresses[2];
        const int32_t diskRoot = PodFindDisk(true, disk.c_str(), 0, addresses);
        // With no second '|' the disk's root is the answer. Otherwise the rest is mapped from
        // there: "|Other|Work|plan" finds the disk "Other", then "Work|plan" inside it.
        if (diskRoot < 0 || bar == nullptr) return diskRoot;
        const std::u16string rest = Wide(bar + 1, std::strlen(bar + 1));
        return DirMapName(static_cast<FileId>(diskRoot), rest.c_str(), kSuperUser);
    }
    const std::u16string path = Wide(first, std::strlen(first));
    return DirMapName(root, path.c_str(), kSuperUser);
}

// Cuts at the last '|' after the first character; "|" when there is none.
void ConsolePathUp(char directory[kConsolePathBytes]) {
    char* bar = std::strrchr(directory + 1, '|');
    if (directory[0] == '\0' || bar == nullptr) {
        std::strcpy(directory, "|");
        return;
    }
    *bar = '\0';
}

// Appends "|" (none after "|") and a component when the result stays
// within 480 characters.
bool ConsoleAddComponent(char directory[kConsolePathBytes], const char* component, size_t length) {
    const size_t have = std::strlen(directory);
    // Tested before anything is written, so a refused component leaves the directory as it was:
    // 409 characters plus a bar plus 100 make 510 and are refused.
    if (have + 1 + length >= kConsolePathChars + 1) return false;
    char* at = directory + have;
    if (std::strcmp(directory, "|") != 0) *at++ = '|';
    std::memcpy(at, component, length);
    at[length] = '\0';
    return true;
}

// Puts "|" + name in front of text, the tail cut at 480 characters.
void Prepend(char text[kConsolePathBytes], const char* name) {
    // Joined in a separate buffer, because the name goes in front of a text that is also the
    // target.
    char joined[2 * kConsolePathBytes];
    std::snprintf(joined, sizeof joined, "|%s%s", name, text);
    CopyPath(text, joined);
}

// Owns the chain of one block and frees it at the end of its scope, which in the scan loops is the
// end of each round. Pointers into the block's entries end with it, and a copy of this struct
// would free the chain twice.
struct EntryBlock {
    FsBuffer* chain = nullptr;
    ~EntryBlock() { FsFreeChain(chain); }
};

// Reads the container block at `offset`: 1 with the block, 0 at the end,
// -1 on a read error.
int32_t ReadEntryBlock(FileId container, uint32_t offset, EntryBlock* block) {
    ReadTarget target;
    target.fileId = container;
    const int32_t got = FsRead(kReadToChain, target, static_cast<int32_t>(offset),
                               static_cast<int32_t>(kEntryBlockBytes), kForkData, &block->chain);
    if (got < 0) return -1;
    // Bytes without a chain count as the end, so callers may use the chain whenever the result is
    // 1.
    return got > 0 && block->chain != nullptr ? 1 : 0;
}

void NarrowName(const DirEntry& e, char name[kConsolePathBytes]) {
    MStrToNC(name, e.name, static_cast<int32_t>(kConsolePathBytes));
}

// Fills the record and moves the cursor to this entry. Id, icon, date and name come from the entry
// and are set even when the file's status cannot be read.
void FillScan(DirScan* scan, const DirEntry& e) {
    scan->lastId = e.fileId;
    scan->iconType = e.icon.type;
    scan->entryDate = e.date;
    NarrowName(e, scan->name);
    int32_t rc = 0;
    const FileStatus st = StatusOf(e.fileId, &rc);
    if (rc != 0) {
        scan->dataSize = scan->optionsSize = scan->kind = scan->modified = scan->objectModified =
            -1;
        return;
    }
    scan->dataSize = static_cast<int32_t>(st.size);
    scan->optionsSize = static_cast<int32_t>(st.optionsSize);
    scan->kind = (st.flags & kFdKindMask) != 0 ? 1 : 2;
    scan->modified = static_cast<int32_t>(st.modified);
    scan->objectModified = st.objectModified != 0 ? static_cast<int32_t>(st.objectModified) : -1;
}

}  // namespace

int32_t ConsolePathToId(const char* text) {
    if (text == nullptr) text = "";
    if (IsFileIdText(text)) {
        const FileId id = ParseHex(text + 2);
        return FsIsRawVolumeId(id) ? kFsNotFound : static_cast<int32_t>(id);
    }
    if (text[0] == '|') return MapAbsolute(text);
    char path[kConsolePathBytes];
    ConsoleCommandCwd(path);
    // On failure path holds only the components that fitted. Looking that up would return the id
    // of a parent directory for a text that names something else.
    if (!ConsoleAppendPath(path, text)) return kFsNotFound;
    return MapAbsolute(path);
}

bool ConsolePathFound(const char* text, FileId* id) {
    const int32_t rc = ConsolePathToId(text);
    if (rc < 0) return false;
    *id = static_cast<FileId>(rc);
    return true;
}

FileId ConsoleRootId() {
    return systemRootFid.load();
}

bool ConsoleIsContainer(FileId id) {
    int32_t rc = 0;
    const FileStatus st = StatusOf(id, &rc);
    return rc == 0 && (st.flags & kFdKindMask) != 0;
}

int32_t ConsolePathKind(const char* text) {
    FileId id = 0;
    if (!ConsolePathFound(text, &id)) return kPathNotFound;
    int32_t rc = 0;
    const FileStatus st = StatusOf(id, &rc);
    // A path that maps to an id whose status cannot be read is reported like one that does not
    // exist.
    if (rc != 0) return kPathNotFound;
    return (st.flags & kFdKindMask) != 0 ? kPathContainer : kPathFile;
}

int32_t ConsoleArgumentKind(const char* text) {
    if (text == nullptr) return kArgumentNone;
    return IsFileIdText(text) ? kArgumentFileId : kArgumentPath;
}

bool ConsoleIsAbsolute(const char* text) {
    return text != nullptr && (text[0] == '|' || IsFileIdText(text));
}

bool ConsoleAppendPath(char directory[kConsolePathBytes], const char* relative) {
    // Each way through the loop moves p itself, over one '|' or to the end of a component, so
    // doubled, leading and trailing bars add nothing.
    for (const char* p = relative; *p != '\0';) {
        if (*p == '|') {
            ++p;
            continue;
        }
        const char* end = std::strchr(p, '|');
        if (end == nullptr) end = p + std::strlen(p);
        const size_t length = static_cast<size_t>(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            ConsolePathUp(directory);
        } else if (!(length == 1 && p[0] == '.') &&
                   !ConsoleAddComponent(directory, p, std::min(length, kConsoleComponentChars))) {
            return false;
        }
        p = end;
    }
    return true;
}

// The work is done on a local path and out is written only on success, so a failed try leaves the
// caller's buffer alone. An absolute argument is taken as written, its "." and ".." not worked out
// here; a null or empty one means current itself.
int32_t ConsoleResolvePath(const char* current, const char* argument, char out[kConsolePathBytes]) {
    char path[kConsolePathBytes];
    if (ConsoleIsAbsolute(argument)) {
        CopyPath(path, argument);
    } else {
        CopyPath(path, current);
        if (!ConsoleAppendPath(path, argument != nullptr ? argument : "")) return kPathMissing;
    }
    FileId id = 0;
    if (!ConsolePathFound(path, &id)) return kPathMissing;
    if (!ConsoleIsContainer(id)) return kPathNotContainer;
    CopyPath(out, path);
    return 0;
}

int32_t ConsoleResolveArgument(const char* argument, char outPath[kConsolePathBytes],
                               char outName[kConsolePathBytes]) {
    char current[kConsolePathBytes];
    ConsoleCommandCwd(current);
    // The whole argument is tried as a container first; failing that, the part before the last '|'
    // must be one. From "|System", "Users|rep*" gives "|System|Users" and "rep*". The name is not
    // looked up, so kPathFile does not say that such a file exists.
    if (ConsoleResolvePath(current, argument, outPath) == 0) return kPathContainer;
    char directory[kConsolePathBytes], name[kConsolePathBytes];
    ConsoleSplitPath(argument != nullptr ? argument : "", directory, name);
    // The id of a plain file ends here as kPathNotFound, because the split makes it the directory
    // part.
    if (ConsoleResolvePath(current, directory, outPath) != 0) return kPathNotFound;
    CopyPath(outName, name);
    return kPathFile;
}

void ConsoleSplitPath(const char* text, char directory[kConsolePathBytes],
                      char name[kConsolePathBytes]) {
    char copy[kConsolePathBytes];
    // Splitting a copy lets text share a buffer with directory or name.
    CopyPath(copy, text);
    const char* bar = std::strrchr(copy, '|');
    if (bar == nullptr) {
        const bool id = IsFileIdText(copy);
        CopyPath(directory, id ? copy : "");
        CopyPath(name, id ? "" : copy);
        return;
    }
    CopyPath(name, bar + 1);
    if (bar == copy) {
        std::strcpy(directory, "|");  // a component of the root
    } else {
        copy[bar - copy] = '\0';
        CopyPath(directory, copy);
    }
}

char* ConsoleJoinPath(char out[kConsolePathBytes], const char* directory, const char* name) {
    char joined[2 * kConsolePathBytes];
    // The root already ends in the separator; without this test "|" and "a" would give "||a".
    const bool root = std::strcmp(directory, "|") == 0;
    if (name[0] == '\0') {
        std::snprintf(joined, sizeof joined, "%s", directory);
    } else {
        std::snprintf(joined, sizeof joined, "%s%s%s", directory, root ? "" : "|", name);
    }
    CopyPath(out, joined);
    return out;
}

// Climbs the container fields and puts each name in front: "|report", "|Users|report", then
// "|System|Users|report" at the disk's root. The shortest component, "|a", takes two characters,
// so 480 characters hold at most 240 components and the step limit turns away no path that would
// fit.
int32_t ConsoleIdToPath(FileId id, char text[kConsolePathBytes], bool allowFile) {
    const FileId root = ConsoleRootId();
    // Built on a copy, so that a failed walk leaves the caller's text alone.
    char path[kConsolePathBytes];
    CopyPath(path, text);
    for (int step = 0; step < kMaxPathSteps; ++step) {
        int32_t rc = 0;
        const FileStatus st = StatusOf(id, &rc);
        if (rc != 0) return kPathMissing;
        // Only the starting id is tested; the later ones come from container fields.
        if (step == 0 && (st.flags & kFdKindMask) == 0 && !allowFile) return kPathNotContainer;
        char name[kConsolePathBytes];
        if (st.container == id) {
            // A volume root: the root container itself, or a disk, whose
            // name is its entry in the root container.
            if (id != root) {
                if (ConsoleFindEntryName(root, id, name) != 0) return kPathMissing;
                Prepend(path, name);
            } else if (path[0] == '\0') {
                std::strcpy(path, "|");
            }
            CopyPath(text, path);
            return 0;
        }
        if (ConsoleFindEntryName(st.container, id, name) != 0) return kPathMissing;
        Prepend(path, name);
        id = st.container;
    }
    return kPathMissing;
}

int32_t ConsoleIdToDirectory(const char* idText, char out[kConsolePathBytes]) {
    // Emptied first because ConsoleIdToPath keeps the text it finds as the tail of the path. For
    // the same reason idText must not share out's buffer.
    out[0] = '\0';
    const int32_t id = ConsolePathToId(idText);
    if (id < 0) return kPathMissing;
    return ConsoleIdToPath(static_cast<FileId>(id), out, false);
}

int32_t ConsoleFindEntryName(FileId container, FileId id, char name[kConsolePathBytes]) {
    for (uint32_t offset = 0;; offset += kEntryBlockBytes) {
        EntryBlock block;
        const int32_t got = ReadEntryBlock(container, offset, &block);
        if (got <= 0) return got < 0 ? kScanReadError : kScanEnd;
        const uint8_t* data = FsBufData(block.chain);
        for (size_t i = 0; i < kEntriesPerBlock; ++i) {
            const uint8_t* entry = data + i * kDirEntryBytes;
            // Scans treat an entry with id 0 as unused, so a search for id 0 must match none of
            // them and runs to kScanEnd.
            if (DirEntryFileId(entry) != id || id == 0) continue;
            NarrowName(DirEntryDecode(entry), name);
            return 0;
        }
    }
}

int32_t ConsoleScanFirst(const char* path, const char* pattern, DirScan* scan) {
    // Clearing 482 bytes and copying at most 481 keeps the pattern terminated. A null pattern
    // becomes "", which matches only an empty name, not every name.
    std::memset(scan->pattern, 0, sizeof scan->pattern);
    std::strncpy(scan->pattern, pattern != nullptr ? pattern : "", kConsolePathBytes - 1);
    const int32_t container = ConsolePathToId(path);
    if (container < 0) return kPathMissing;
    if (!ConsoleIsContainer(static_cast<FileId>(container))) return kPathNotContainer;
    scan->container = static_cast<FileId>(container);
    scan->blockOffset = 0;
    scan->lastId = 0;
    return ConsoleScanNext(scan);
}

// Reads the block of the last match again, runs past that entry and gives the next match. With
// "b*" over b1, a1, b2, the second call meets b1 and sets takeNext, passes over a1 by the pattern
// and gives b2.
int32_t ConsoleScanNext(DirScan* scan) {
    bool takeNext = scan->lastId == 0;
    for (uint32_t offset = scan->blockOffset;; offset += kEntryBlockBytes) {
        EntryBlock block;
        const int32_t got = ReadEntryBlock(scan->container, offset, &block);
        if (got <= 0) return got < 0 ? kScanReadError : kScanEnd;
        const uint8_t* data = FsBufData(block.chain);
        for (size_t i = 0; i < kEntriesPerBlock; ++i) {
            const uint8_t* raw = data + i * kDirEntryBytes;
            const FileId fid = DirEntryFileId(raw);
            if (fid == 0) continue;
            const DirEntry entry = DirEntryDecode(raw);
            char name[kConsolePathBytes];
            NarrowName(entry, name);
            if (!WildcardMatch(name, scan->pattern)) continue;
            if (takeNext) {
                FillScan(scan, entry);
                // This block's offset, not the next one's: further entries in it may still match.
                scan->blockOffset = offset;
                return kScanMatch;
            }
            // Only entries that pass the pattern get here, so the pattern must stay the same
            // between calls, or the last match is not recognised and the scan ends.
            takeNext = fid == scan->lastId;
        }
    }
}

// A '*' is only remembered in star; the literal run after it may then start anywhere further on.
// For "report.txt" and "*.txt" the run of 4 characters is compared with the last 4 of 10, at index
// 6.
bool WildcardMatch(const char* name, const char* pattern) {
    const char* n = name;
    const char* p = pattern;
    bool star = false;
    for (;;) {
        if (*p == '*') {
            star = true;
            ++p;
        } else if (*p == '?') {
            ++p;
            // At the end of the name '?' takes nothing (the name is never
            // read past its end).
            if (!star && *n != '\0') ++n;
        } else if (*p == '\0') {
            // A pending star takes whatever is left of the name. Without one the name must be used
            // up: "ab?" leaves the "d" of "abcd" and fails.
            return *n == '\0' || star;
        } else {
            size_t run = std::strcspn(p, "*?");
            bool toEnd = p[run] == '\0';
            // A longer run is compared in pieces of 200. Such a piece is not the pattern's end, so
            // it is not tied to the name's end; star is off after it, so the next piece must
            // follow directly.
            if (run > kConsoleComponentChars) {
                run = kConsoleComponentChars;
                toEnd = false;
            }
            const char* at = nullptr;
            if (toEnd) {
                // The run and the pattern's end must meet the name's end.
                const size_t left = std::strlen(n);
                // The length is tested first, since in a shorter name n + left - run would lie
                // before n.
                if (left >= run && std::memcmp(n + left - run, p, run) == 0) at = n + left - run;
            } else {
                for (const char* c = n; *c != '\0' && at == nullptr; ++c)
                    if (std::strncmp(c, p, run) == 0) at = c;
            }
            // Without a pending star the run must begin right here: "rep*" finds "rep" at index 1
            // of "xreport" and fails.
            if (at == nullptr || (!star && at != n)) return false;
            n = at + run;
            p += run;
            star = false;
        }
    }
}

int32_t ConsoleSystemDirectory(char out[kConsolePathBytes]) {
    std::strcpy(out, "|");
    FileId system = 0;
    const FileId root = ConsoleRootId();
    if (root == 0 || DirFindNameId(root, kSystemMName, false, &system) != 0) return kFsNotFound;
    std::snprintf(out, kConsolePathBytes, "|%s", kSystemName);
    return 0;
}

void ConsoleGetCwd(char out[kConsolePathBytes]) {
    std::lock_guard<std::mutex> hold(cwdLock);
    CopyPath(out, cwd);
}

// Copies already taken do not change, not even that of the command making the change; the new text
// counts from the next take.
void ConsoleSetCwd(const char* path) {
    std::lock_guard<std::mutex> hold(cwdLock);
    CopyPath(cwd, path);
}

void ConsoleTakeCommandCwd() {
    ConsoleGetCwd(commandCwd);
    commandCwdTaken = true;
}

void ConsoleCommandCwd(char out[kConsolePathBytes]) {
    if (commandCwdTaken) {
        CopyPath(out, commandCwd);
    } else {
        ConsoleGetCwd(out);
    }
}

int32_t ConsoleCdCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    CMCursor cursor;
    const char* argument = CMParmValueGet(CMCmdFirstParmGet(&context->command, &cursor));
    char current[kConsolePathBytes];
    ConsoleCommandCwd(current);
    if (argument == nullptr) {
        // Printed through "%s", since a directory name may contain '%'.
        ConsolePrintf(s, "%s", current);
        return 1;
    }
    char out[kConsolePathBytes];
    // A file id is turned into its path before it is stored. ConsoleResolvePath would give the id
    // text back, and relative paths can only be built on a directory that begins with '|'.
    const int32_t rc = ConsoleArgumentKind(argument) == kArgumentFileId
                           ? ConsoleIdToDirectory(argument, out)
                           : ConsoleResolvePath(current, argument, out);
    if (rc == 0) {
        ConsoleSetCwd(out);
    } else if (rc == kPathNotContainer) {
        ConsolePrintLine(s, "The file is not a directory.");
    } else {
        ConsolePrintLine(s, "Cannot find the path specified.");
    }
    return 1;
}

int32_t ConsolePromptHex(ConsoleSession* session, const char* prompt, uint32_t* value) {
    CMCmd answer;
    const char* word = nullptr;
    ConsoleAskWord(session, prompt, &answer, &word);  // a failed request: no word
    if (word == nullptr) return -1;
    *value = ParseHex(word);
    return 0;
}

// strtol stops at the first character that is no digit: "12ab" gives 12, and a word without digits
// gives 0 with result 0, just like a typed 0.
int32_t ConsolePromptDecimal(ConsoleSession* session, const char* prompt, int32_t* value) {
    CMCmd answer;
    const char* word = nullptr;
    ConsoleAskWord(session, prompt, &answer, &word);  // a failed request: no word
    if (word == nullptr) return 1;
    *value = static_cast<int32_t>(std::strtol(word, nullptr, 10));
    return 0;
}
