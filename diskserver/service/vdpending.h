// Start-up steps of the disk server whose modules are not part of this
// build yet. Each is called by FileServerInit under the name of its real
// entry point and says in the trace that it stands in; the start-up order
// stays that of the finished server. A module that lands replaces its line
// here.
//
// The port of the pending SA service (SA replies 7) is opened and marked up
// all the same, so that the server's five addresses are complete and its
// find-root answer can be given; datagrams that arrive on it are traced and
// dropped.
#pragma once

#include <cstdint>

// System-administration start-up: status buffers, mailbox, the SA port (7).
void SAInit();
// The FS console process "FSConsole": its spawn result (0 when none).
int32_t FsConsoleStart();
