// Start-up steps of the disk server whose modules are not part of this
// build yet. Each is called by FileServerInit under the name of its real
// entry point and says in the trace that it stands in; the start-up order
// stays that of the finished server. A module that lands replaces its line
// here.
#pragma once

#include <cstdint>

// The FS console process "FSConsole": its spawn result (0 when none).
int32_t FsConsoleStart();
