// The per-file information of the FS consoles: the viewers and editors of a
// file's FileStatus and of the IconInfo in its container's entry, the
// options fork ("TRASH options") and the hexadecimal dump it is shown with.
// The FILEINFO and SETFILEINFO commands run them on one file at a time.
//
// Each console keeps its own working areas (FileWorkArea, in its context):
// what a Load fills is what the same console's Show and Edit use, whatever
// another console loads meanwhile. Everything works as the system user
// (3853); a file on a volume that is not online is neither read nor
// changed.
//
// Results: 0; -3 the file's status, icon info or options could not be read
// or stored (also on a volume that is not online); -4 (LoadIconInfo and
// EditIconInfo) the file's own status could not be read, so its container
// is unknown; a failed print's result; kConsoleSessionGone (-9004) for an
// edit whose console went away before its end (nothing is stored).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vove/wire/fsrecords.h"

struct FsConsoleContext;

inline constexpr size_t kOptionsAreaBytes = 1024;
inline constexpr size_t kOptionsStoredBytes = 512;  // what SetTrashOptions writes back

inline constexpr int32_t kInfoNotRead = -3;
inline constexpr int32_t kInfoNoContainer = -4;

// A console's working areas: the last status and icon info it loaded (with
// the file and container they belong to) and its options buffer, which
// holds zeros until that console's own ShowOptions fills it.
struct FileWorkArea {
    FileStatus status;
    FileId iconFile = 0;
    FileId iconContainer = 0;
    IconInfo icon;
    uint8_t options[kOptionsAreaBytes] = {};
};

// The working areas of `console`.
FileWorkArea& ConsoleFileWork(FsConsoleContext* console);

// Prints `length` bytes, 16 a row: "%06x   " with the row's offset (from
// `firstOffset`), each byte as two upper-case hexadecimal digits and a
// space, then the bytes as text between '*', where every byte that would act
// on a terminal (below 0x20, 0x7F to 0x9F, 0xFF) shows as '.'. A short last
// row is padded to full width. 0, or the first failed print's result.
int32_t HexDump(const uint8_t* data, size_t length, uint32_t firstOffset,
                FsConsoleContext* console);

// Reads 1024 bytes of the options fork of `file` into the console's options
// buffer and dumps them from offset 0.
int32_t ShowOptions(FileId file, FsConsoleContext* console);
// Writes the first 512 bytes of the console's options buffer as the options
// fork of `file`: at once when `confirmed` (saying "Setting TRASH options!"),
// else after a yes to "Setting TRASH options. Are you sure". A no stores
// nothing (0).
int32_t SetTrashOptions(FileId file, bool confirmed, FsConsoleContext* console);

// Reads the status of `file` into the console's area; shows it when `show`.
int32_t LoadFileStatus(FileId file, bool show, FsConsoleContext* console);
// Shows the status in the console's area. 0 or a failed print's result.
int32_t ShowFileStatus(FsConsoleContext* console);
// Loads the status of `file`, asks for each field in hexadecimal (an empty
// answer keeps it) and stores the result as the system user: at once when
// `confirmed`, else after a yes to "Changing file status. Are you sure".
int32_t EditFileStatus(FileId file, bool confirmed, FsConsoleContext* console);

// Reads the icon info of `file` from its container's entry into the
// console's area; shows it when `show`.
int32_t LoadIconInfo(FileId file, bool show, FsConsoleContext* console);
// Shows the icon info in the console's area. 0 or a failed print's result.
int32_t ShowIconInfo(FsConsoleContext* console);
// Loads the icon info of `file`, asks for each shown field (decimal, or
// hexadecimal where the prompt says so; an empty answer keeps it) and
// stores it in the entry: at once when `confirmed`, else after a yes to
// "Changing icon info. Are you sure".
int32_t EditIconInfo(FileId file, bool confirmed, FsConsoleContext* console);
