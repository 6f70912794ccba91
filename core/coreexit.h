// How Core ends: CoreExit for every fatal error and restart, the exit
// procedure CoreTerminate that the kernel runs on the way out, and the stop
// signals that make Core end from outside.
#pragma once

#include <cstdint>

// Ends Core through the kernel's ReturnWithCode (so the exit procedure runs):
// exit code 20004 for the reason kCoreRestartUpdate, 20003 for any other.
[[noreturn]] void CoreExit(int32_t reason);

// Installs CoreTerminate as the exit procedure (order 113). Stop signals are
// held while it runs.
void CoreSetExitProc();

// The exit procedure: returns at once when the system area is not attached;
// otherwise closes what Core opened, in order. Stop signals are held while it
// runs.
void CoreTerminate();

// The stop signals of Core: SIGTERM, SIGHUP and SIGINT end it with 20003,
// SIGUSR1 with 20004, each through ReturnWithCode on the stop-signal watch.
void CoreCatchStopSignals();
