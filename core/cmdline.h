// Core's command line: options matched case-insensitively down to a minimum
// abbreviation through a table of CoreOption rows, parsed once at start-up
// into the command-line record. Arguments that match no option are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCmdTextBytes = 260;  // /parent and /updlist: at most 259 characters
inline constexpr uint16_t kTransportTypeTcpIp = 2;
inline constexpr uint16_t kTransportTypeXns = 6;

// The command-line record, fields in the options' order.
struct CoreCmdLine {
    int16_t adapter = 0;  // 0: not given
    char parent[kCmdTextBytes] = {};
    int32_t pid = 0;
    uint8_t privateCfg = 0;
    int16_t realm = 0;
    uint8_t skip = 0;
    uint16_t version = 0;
    char updList[kCmdTextBytes] = {};
    uint16_t transport = 0;
    uint8_t workstation = 0;
    uint8_t console = 0;
    uint8_t noConsole = 0;
    uint8_t updateOnly = 0;
    uint8_t service = 0;
    uint8_t base = 0;
};

// A handler of an option: 0, or kCoreBadArg (8007) for a usage error. One
// that takes a value moves *index to it.
using CoreOptionHandler = int32_t (*)(int argc, char** argv, int* index, CoreCmdLine* rec);

inline constexpr size_t kOptionNameBytes = 15;
struct CoreOption {
    char name[kOptionNameBytes];  // with its slash
    uint16_t minimum;             // characters that must match at least
    CoreOptionHandler handler;    // null: accepted without effect
    uint16_t usageId;
    uint16_t zero;
};
inline constexpr size_t kCoreOptionCount = 19;
extern const CoreOption kCoreOptions[kCoreOptionCount];

// The row `arg` matches: with n the larger of the argument's length and the
// row's minimum, the first n characters of the argument and of the row's name
// (its terminating zero included) are equal ignoring case; the first such row
// wins. -1 when none matches.
int32_t CoreMatchOption(const char* arg);

// Clears `rec`, sets the defaults (realm 1, version 0x65, transport TCP/IP,
// workstation 1) and runs the handler of every argument's row: 0, or the
// first handler's failure (8007).
int32_t CoreParseCmdLineRecord(int argc, char** argv, CoreCmdLine* rec);

// The same; a failure ends Core (exit 20003), as /help does.
void CoreParseCmdLine(int argc, char** argv, CoreCmdLine* rec);

// Prints usage text `id` (0 to 19) formatted with `arg` (null: the text as it
// stands). Ids 2, 5, 6, 7, 9, 10, 11 and 12 print nothing.
void CoreUsagePrint(uint16_t id, const char* arg);
