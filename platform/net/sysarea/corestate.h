// Values the network library keeps for Core's own process (not shared with
// the node's other programs): the log level of Core's trace, the mark that
// Core has finished the early part of its start-up, and the instance
// character of the program. Thread safe.
#pragma once

#include <cstdint>

// The log level: a trace call at a level above it is not written. 1 until
// set (errors and the entry and exit of functions).
inline constexpr int32_t kCoreDefaultLogLevel = 1;
void CoreLogLevelSet(int32_t level);
int32_t CoreLogLevelGet();

// Core's started mark: 0 until Core sets it (1) once its built-in service
// entries exist.
void CoreStartedSet(int32_t started);
int32_t CoreStartedGet();

// The instance character: the first character of ZORLO_KVQ_INSTANCE, '0'
// when it is unset or empty (read afresh on every call).
char CoreGetInstance();
