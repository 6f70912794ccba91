// The built-in entries of the service table that Core enters itself, the
// service types started under a debugger, and a trace of the table's index.
// Every Enter call ends Core (exit 20003) after its message when the entry
// cannot be made.
#pragma once

#include <cstdint>

#include "platform/net/sysarea/svctable.h"

// Flag words of the built-in entries.
inline constexpr uint32_t kCoreSvcFlags = 0xCC000000;
inline constexpr uint32_t kRoutingSvcFlags = 0xDC000000;
inline constexpr uint32_t kConsoleAgentFlags = 0xCC000000;
inline constexpr uint32_t kQelstartFlags = 0xC8000000;
inline constexpr uint32_t kWorkstationFlags = 0x9C100000;
inline constexpr uint32_t kCoreAgentFlags = 0xDC000000;

// "Core Svc@<local address>", running, with Core's pid and, when Core has
// arguments, the block of its arguments 1..argc-1 each followed by a blank.
void CoreEnterCoreSvc(int argc, char** argv);
void CoreEnterRoutingSvc();
void CoreEnterConsoleAgent();
// "Qelstart", with Core's arguments as for Core Svc.
void CoreEnterQelstart(int argc, char** argv);
void CoreEnterWorkstation();
// "Core Agent", its block holding the core agent's semaphore name.
void CoreEnterCoreAgent();
// Core Svc, Routing Svc, Console Agent and Qelstart, in this order.
void CoreEnterBaseSvcs(int argc, char** argv);

// A built-in entry's common part: id and asset id the type's reserved id,
// reserved word 1, the given name and flags, plus the debugger flag for a
// debugger type.
SvcEntry CoreBuiltinEntry(uint32_t type, const char* name, uint32_t flags);

// The debugger list: up to 20 decimal service types, separated by commas,
// read once from ZORLO_DEBUGGER_SVC_TYPES (further values are ignored).
inline constexpr int32_t kMaxDebuggerTypes = 20;
void CoreReadDebuggerSvcTypes();
bool CoreIsDebuggerSvcType(uint32_t type);
// The number of types the list holds.
int32_t CoreDebuggerSvcTypeCount();

// Traces the table's index, one "[index]=id" line per slot, under the
// table's lock.
void CorePrintIndexTbl();
