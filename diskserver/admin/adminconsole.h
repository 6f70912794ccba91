// Console output of the administration code. The SA handlers, the views,
// the statistics and the slot operations print to the FS console that made
// the request and send timestamped notices to every logged-in console; the
// consoles themselves live above this library. They install their print
// and broadcast calls here once at start (AdminSetConsoleOps); until then
// (and in a program without consoles, such as a slave server) a print goes
// to the host console and a broadcast goes nowhere.
//
// Thread safety: every call may be made from any light-weight process. The
// installed table is read on every call; it must stay valid while installed.
#pragma once

#include <cstddef>
#include <cstdint>

// A console's context, defined by the FS consoles; here it only names where
// output goes (null: no console, the ops decide; the default prints on the
// host console).
struct FsConsoleContext;

// The longest text one AdminPrintf writes; a longer one is cut.
inline constexpr size_t kAdminPrintChars = 1023;

struct AdminConsoleOps {
    // Writes `text` to the output of `console`: 0, or the console's failed
    // send (callers that print in loops stop at a nonzero result).
    int32_t (*print)(FsConsoleContext* console, const char* text);
    // Sends `text` as an asynchronous notice to the consoles that are logged
    // in (`console`: the caller's console, or null for every console): the
    // last send result, 0 when nothing was sent.
    int32_t (*broadcast)(FsConsoleContext* console, const char* text);
};

// Installs the consoles' calls; nullptr puts the defaults back (print on
// the host console with zoprintf, broadcast does nothing and gives 0). A
// null member of the table falls back to its default.
void AdminSetConsoleOps(const AdminConsoleOps* ops);

// Formats at most kAdminPrintChars characters and prints them to `console`:
// the print call's result.
int32_t AdminPrintf(FsConsoleContext* console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Hands `text` to the broadcast call: its result.
int32_t AdminBroadcast(FsConsoleContext* console, const char* text);
