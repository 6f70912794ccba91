// Start-up steps of the disk server whose modules are not part of this
// build yet. Each is called by FileServerInit under the name of its real
// entry point and says in the trace that it stands in; the start-up order
// stays that of the finished server. A module that lands replaces its line
// here.
//
// The ports of the pending services (SA replies 7, pipe 9) are opened and
// marked up all the same, so that the server's five addresses are complete
// and its find-root answer can be given; datagrams that arrive on 7 are
// traced and dropped, and connections to 9 are not accepted.
#pragma once

#include <cstdint>

// System-administration start-up: status buffers, mailbox, the SA port (7).
void SAInit();
// The pipe service: the pipe listener on port type 9.
int32_t PipeInit();
// The FS console process "FSConsole": its spawn result (0 when none).
int32_t FsConsoleStart();
