// The FS console's FILEINFO (id 17) and SETFILEINFO (id 35): the icon
// values, the status values and the options fork of each file an argument
// names (every match of a pattern), shown or edited with the viewers and
// editors of fileinfo.h, always in that order.
#pragma once

#include <cstdint>

struct FsConsoleContext;

// Information bits, one switch each (read by its lower-cased first letter).
inline constexpr uint32_t kInfoIcon = 0x1;     // i
inline constexpr uint32_t kInfoStatus = 0x2;   // f
inline constexpr uint32_t kInfoOptions = 0x4;  // o
inline constexpr uint32_t kInfoAsk = 0x8;      // p: SETFILEINFO asks before each change

// FILEINFO target [/i] [/f] [/o] (the status values without a switch) and
// SETFILEINFO target [/i] [/f] [/o] [/p]. 1.
int32_t ConsoleFileInfoCommand(FsConsoleContext* context);
int32_t ConsoleSetFileInfoCommand(FsConsoleContext* context);
