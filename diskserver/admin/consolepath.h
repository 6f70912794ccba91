// Console paths: the 8-bit texts by which operators name files of the disk
// server's file system, their file ids and back, the current directory of
// all consoles, container scans with wildcard patterns, and the
// current-directory command.
//
// Texts (NUL-terminated, at most 480 characters; buffers of 482 bytes):
//   "|"            the root container (the System volume's top container,
//                  whose entries are the disks; 0 while none is mounted)
//   "|a|b|c"       an absolute path; its first component names a disk
//   "0x1F", "0X1f" a file id (whatever follows the digits is ignored)
//   anything else  relative to the current directory
// Paths stay inside the file system: no text ever becomes a host path, and
// ".." stops at "|". Every file-system call runs as the superuser (3853).
//
// The current directory is one text shared by all consoles, under a lock
// of its own. A command works with the copy ConsoleDispatch takes when it
// starts (ConsoleCommandCwd), so that a change by another console does not
// move the ground under a running command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vove/wire/fileid.h"

struct FsConsoleContext;
struct ConsoleSession;

inline constexpr size_t kConsolePathChars = 480;
inline constexpr size_t kConsolePathBytes = 482;
inline constexpr size_t kConsoleComponentChars = 200;

// Argument kinds.
inline constexpr int32_t kArgumentPath = 1;
inline constexpr int32_t kArgumentFileId = 2;
inline constexpr int32_t kArgumentNone = 3;

// Path kinds and the results of argument resolution.
inline constexpr int32_t kPathContainer = 1;
inline constexpr int32_t kPathFile = 2;
inline constexpr int32_t kPathNotFound = 3;
inline constexpr int32_t kPathNotContainer = -2;
inline constexpr int32_t kPathMissing = -3;

// The file id of a text (>= 0), or a negative file-system status: -102 for
// a raw-volume id (it names a volume, not a file), an empty "|", or a path
// that does not fit. An empty or relative text is resolved against the
// current directory (the command's copy).
int32_t ConsolePathToId(const char* text);
// True with *id when ConsolePathToId gives an id.
bool ConsolePathFound(const char* text, FileId* id);
// The root container's id (0 while none is mounted).
FileId ConsoleRootId();
// True when the file's status can be read and its flags' low byte is not 0.
bool ConsoleIsContainer(FileId id);
// kPathContainer, kPathFile or kPathNotFound.
int32_t ConsolePathKind(const char* text);
// kArgumentPath, kArgumentFileId, or kArgumentNone for null.
int32_t ConsoleArgumentKind(const char* text);
// True for a text beginning with "|", "0x" or "0X".
bool ConsoleIsAbsolute(const char* text);

// Resolves `argument` against `current` into `out` (which may be the
// argument's buffer): 0 (out: an absolute path or a file-id text of a
// container), kPathNotContainer (a file that is no container),
// kPathMissing (not found, or a relative argument that makes a path longer
// than 480 characters).
int32_t ConsoleResolvePath(const char* current, const char* argument, char out[kConsolePathBytes]);
// kPathContainer (outPath: the container), kPathFile (outPath: the
// container part, outName: the last component, which may hold wildcards),
// or kPathNotFound.
int32_t ConsoleResolveArgument(const char* argument, char outPath[kConsolePathBytes],
                               char outName[kConsolePathBytes]);
// Splits at the last '|'; without one, a file id becomes the directory with
// an empty name, any other text the name with an empty directory.
void ConsoleSplitPath(const char* text, char directory[kConsolePathBytes],
                      char name[kConsolePathBytes]);
// out = directory, then "|" and name when name is not empty (cut to 480
// characters). Returns out.
char* ConsoleJoinPath(char out[kConsolePathBytes], const char* directory, const char* name);
// Appends a relative path to an absolute directory in place: '|' skipped,
// '.' skipped, ".." up one component (never above "|"), other components
// cut to 200 characters. False when a component does not fit in 480
// characters (the directory then holds what fitted).
bool ConsoleAppendPath(char directory[kConsolePathBytes], const char* relative);

// Builds the path of `id` in front of `text` (kept within 480 characters;
// the excess is cut): 0; kPathNotContainer (not a container and allowFile
// false); kPathMissing (no status, no entry in its container, or a chain
// of containers longer than 240, which only a damaged volume has).
int32_t ConsoleIdToPath(FileId id, char text[kConsolePathBytes], bool allowFile);
// As ConsoleIdToPath with allowFile false, from an empty text, for the id
// a file-id text names.
int32_t ConsoleIdToDirectory(const char* idText, char out[kConsolePathBytes]);
// The 8-bit name of the entry of `id` in `container`: 0; 2 at the end;
// -1 on a read error.
int32_t ConsoleFindEntryName(FileId container, FileId id, char name[kConsolePathBytes]);

// The cursor of a container scan and the record of one match.
struct DirScan {
    FileId container = 0;
    uint32_t blockOffset = 0;  // of the 1,024-byte block that held the last match
    FileId lastId = 0;         // 0 before the first match
    int32_t dataSize = -1;
    int32_t optionsSize = -1;
    int32_t kind = -1;  // 1 container, 2 file, -1 unknown
    uint32_t iconType = 0;
    uint32_t entryDate = 0;
    int32_t modified = -1;
    int32_t objectModified = -1;  // -1 also when it is 0
    char name[kConsolePathBytes] = {};
    char pattern[kConsolePathBytes] = {};
    uint32_t flags = 0;  // the caller's
};
// Results of the scan calls below.
inline constexpr int32_t kScanMatch = 0;
inline constexpr int32_t kScanEnd = 2;
inline constexpr int32_t kScanReadError = -1;
// The line of a name that matches no file.
inline constexpr char kConsoleFileNotFound[] = "The system cannot find the file specified.";

// The first match of `pattern` in the container `path` names: kScanMatch;
// kScanEnd (no match); kScanReadError; kPathNotContainer; kPathMissing.
int32_t ConsoleScanFirst(const char* path, const char* pattern, DirScan* scan);
// The next match after the last one: kScanMatch, kScanEnd (also when the
// last match was removed meanwhile) or kScanReadError.
int32_t ConsoleScanNext(DirScan* scan);
// Byte-wise, case-sensitive match with '*' (any run) and '?' (one
// character, or none at the end of the name).
bool WildcardMatch(const char* name, const char* pattern);

// "|System" into `out` when the root container has the entry "System"
// (0), else "|" (-102).
int32_t ConsoleSystemDirectory(char out[kConsolePathBytes]);
// The shared current directory: a copy, and its change.
void ConsoleGetCwd(char out[kConsolePathBytes]);
void ConsoleSetCwd(const char* path);
// Takes the copy of the current directory that the caller's command works
// with, and gives it (outside a command: a fresh copy).
void ConsoleTakeCommandCwd();
void ConsoleCommandCwd(char out[kConsolePathBytes]);

// The current-directory command: without a parameter the current directory
// as plain text; with one, it changes to the container the parameter
// names, or says why not. 1.
int32_t ConsoleCdCommand(FsConsoleContext* context);

// Ask for a line (mode 1) and read its first parameter as hexadecimal: 0,
// or -1 without a parameter; as a decimal number: 0, or 1 without one.
int32_t ConsolePromptHex(ConsoleSession* session, const char* prompt, uint32_t* value);
int32_t ConsolePromptDecimal(ConsoleSession* session, const char* prompt, int32_t* value);
