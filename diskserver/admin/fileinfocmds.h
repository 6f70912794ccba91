// The FS console's FILEINFO (id 17) and SETFILEINFO (id 35): the icon
// values, the status values and the options fork of each file an argument
// names (every match of a pattern), shown or edited with the viewers and
// editors of fileinfo.h, always in that order.
#pragma once

#include <cstdint>

#include "platform/vove/wire/fileid.h"

struct FsConsoleContext;

// Information bits, one switch each (read by its lower-cased first letter).
inline constexpr uint32_t kInfoIcon = 0x1;     // i
inline constexpr uint32_t kInfoStatus = 0x2;   // f
inline constexpr uint32_t kInfoOptions = 0x4;  // o
inline constexpr uint32_t kInfoAsk = 0x8;      // p: SETFILEINFO asks before each change

// The displays of `bits` for one file: icon values, status values, options;
// the first nonzero result ends the step and is given.
int32_t ConsoleShowInfo(FsConsoleContext* console, FileId file, uint32_t bits);
// The editors of `bits`, in the same order; they ask before they store only
// with kInfoAsk.
int32_t ConsoleSetInfo(FsConsoleContext* console, FileId file, uint32_t bits);

// FILEINFO target [/i] [/f] [/o] (the status values without a switch) and
// SETFILEINFO target [/i] [/f] [/o] [/p]. 1.
int32_t ConsoleFileInfoCommand(FsConsoleContext* context);
int32_t ConsoleSetFileInfoCommand(FsConsoleContext* context);
