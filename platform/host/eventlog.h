// The Windows application event log's stand-in: an error event is one line
// with the program, the message id and the text, written to the host's system
// log (syslog, LOG_ERR) and, when ZORLO_EVENT_LOG names a file, appended to
// that file as well (tests read it). Line feeds and tabs of the text become
// blanks, so an event is always one line. Thread safe.
#pragma once

#include <cstdint>

// Reports the event "<program>: <id>: <text>". Never fails the caller: a file
// that cannot be written is skipped.
void ZoReportErrorEvent(const char* program, int32_t id, const char* text);
