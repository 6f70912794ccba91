// Start of the network library in a program, the system user record and the
// library's critical section.
#pragma once

#include <cstdint>

// Starts the network library in Vd, Conduit and the consoles (TvNetInit) or
// in Core (TvNetInitCore, with the node's transport type): a write to a closed
// connection then fails with an error instead of ending the program. 0; may be
// called more than once. TvNetInitCore answers kTvNetNoTransport for XNS
// (transport 6), which this library does not carry; TCP/IP (2) and other
// types give 0 (Core itself judges a transport type it does not know).
inline constexpr int32_t kTvNetNoTransport = -11002;
int32_t TvNetInit();
int32_t TvNetInitCore(uint16_t transportType);

// The system user record for the library's in-process file operations:
// kSysUserWords u32 words, word 0 the user id (0 until the program writes the
// administrator's id into it), words 11 and 12 the two group masks (all ones).
// The record lives for the whole program; writers are start-up code only.
inline constexpr int kSysUserWords = 32;
uint32_t* ReturnsysUserPtr();
// Sets the system user record's user id: with `fromSystemArea` nonzero the
// node's administrator id (CoreGetSysAdminUserId), else 0. 0, or the system
// area's code (the record is left alone) when the program is not attached.
int32_t CoreSetGlobalSysUserId(int32_t fromSystemArea);

// One program-wide re-entrant lock, taken by exit procedures around their
// shutdown work. Every Enter is paired with an Exit on the same thread.
void TvEnterCriticalSection();
void TvExitCriticalSection();
