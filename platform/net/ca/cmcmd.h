// The parsed console command (CMCmd): the record a console program makes
// of one command line and sends to a service's console, which reads its
// command id, its positional parameters and its switches.
//
// Image, 8,488 bytes, little-endian:
//   0   u32 0 (not read)
//   4   i32 command id
//   8   u16 parameter count P
//   10  u16 switch count S
//   12  P parameter texts, then S switch texts, back to back, each ending
//       in a NUL; the rest of the record is zero. A switch's text begins
//       with the switch letter, followed by what was typed after it (a
//       colon, a number, a name).
//
// The record comes from outside: the accessors read only what lies inside
// it. A text whose NUL is missing before the end of the record, and every
// text after it, is not given; counts larger than the texts that are there
// give only the whole texts. Switches are given only when all P parameter
// texts are whole.
//
// Pure functions on the caller's records, safe from any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kCMCmdBytes = 8488;
inline constexpr size_t kCMCmdIdOffset = 4;
inline constexpr size_t kCMCmdParmCountOffset = 8;
inline constexpr size_t kCMCmdSwitchCountOffset = 10;
inline constexpr size_t kCMCmdTextOffset = 12;
inline constexpr size_t kCMCmdTextBytes = kCMCmdBytes - kCMCmdTextOffset;  // 8,476

struct CMCmd {
    uint8_t bytes[kCMCmdBytes] = {};
};

// The command id (the record's second 32-bit word).
int32_t CMCmdId(const CMCmd& cmd);

// A walk over the parameters or the switches of one record.
struct CMCursor {
    const CMCmd* cmd = nullptr;
    size_t offset = 0;  // where the next text begins
    uint32_t left = 0;  // texts still to give
};

// The first positional parameter (null when there is none) and the next
// ones (null after the last). The cursor belongs to the caller.
const char* CMCmdFirstParmGet(const CMCmd* cmd, CMCursor* cursor);
const char* CMCmdNextParmGet(CMCursor* cursor);
// The same for the switches.
const char* CMCmdFirstSwitchGet(const CMCmd* cmd, CMCursor* cursor);
const char* CMCmdNextSwitchGet(CMCursor* cursor);
// The NUL-terminated value text of a parameter or switch the calls above
// gave (null for null).
const char* CMParmValueGet(const char* parm);

// Builds a record for a console program: the id, the parameter texts and
// the switch texts (each beginning with its letter), in order. False, with
// *out untouched, when the texts do not fit the record, a text holds a NUL,
// or a count exceeds 65,535.
bool CMCmdBuild(int32_t id, const std::vector<std::string>& parms,
                const std::vector<std::string>& switches, CMCmd* out);
