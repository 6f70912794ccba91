// Core's trace: texts filtered by the log level (corestate.h) into the local
// log (t611.h). Levels: 0 the copies of numbered messages, 1 errors and the
// entry and exit of functions, 2 the texts of command replies, 3 details, 4
// the time-of-day traffic. Thread safe.
#pragma once

#include <cstdint>

// Opens the local log LOGS/KVQLOCAL.LOG (old log KVQLOCAL.OLG) and takes the
// log level from ZORLO_LOG_LEVEL when it is set. A log that cannot be opened
// prints message 172 on the standard output and ends Core (exit 20003).
void CoreLogInit();
// Closes the local log.
void CoreLogTerm();
// True while the local log is open.
bool CoreIsLogReady();

// Writes the formatted text to the local log when `level` is at most the log
// level and the log is open; a leading line feed becomes a blank.
void CoreTrace(int32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
