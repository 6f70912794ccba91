// Stop signals: how a program learns that it is asked to stop from outside
// (the POSIX stand-in for the end of the Windows session, a console's Ctrl-C
// or Ctrl-Break, and the launcher making a program exit with a chosen code).
//
// A program registers an action per stop signal. The signal handler only
// records the signal (a lock-free atomic bit set and one byte on a pipe); the
// action runs on the light-weight process "StopSignalWatch", never inside the
// handler, so it may do anything a process does (end the program through
// ReturnWithCode, set a named event). Signals that arrive while the watch is
// held (StopSignalsHold) are dropped: a program holds them while its exit
// procedure runs, so a second stop does not interrupt the first.
//
// Every call is thread safe.
#pragma once

#include <cstdint>

// The stop signals a program can react to.
enum class StopSignal : int32_t {
    kTerminate = 0,  // SIGTERM: the stop of the session or of the node
    kHangUp = 1,     // SIGHUP: the terminal went away (Ctrl-Break's stand-in)
    kInterrupt = 2,  // SIGINT: Ctrl-C in the program's terminal
    kUser1 = 3,      // SIGUSR1: the launcher's restart request
    kUser2 = 4,      // SIGUSR2: a harness's own request (vdslave: a disk online or offline)
};
inline constexpr int32_t kStopSignalCount = 5;

using StopSignalAction = void (*)(StopSignal sig);

// Catches `sig` and runs `action` on the watch process for each arrival (the
// watch is started by the first call). Registering again replaces the
// action. 0; kKernBadArg for a null action; kKernNoMemory when the watch
// cannot be started.
int32_t StopSignalCatch(StopSignal sig, StopSignalAction action);

// Makes the program ignore `sig` altogether (the signal does not reach it,
// nor, as an ignored signal, the programs it starts). 0.
int32_t StopSignalIgnore(StopSignal sig);

// Holds (true) or releases (false) the watch: while held, caught signals are
// dropped without running their actions. Holds nest: each hold needs its own
// release.
void StopSignalsHold(bool hold);

// The code-to-signal table of exit requests: the signal that makes a program
// of the node end with `exitCode` through its registered action (20003, the
// stop, is kTerminate; 20004, the restart, is kUser1). False for a code that
// has no signal.
bool StopSignalForExitCode(int32_t exitCode, StopSignal* sig);

// Sends the exit request for `exitCode` to the program `pid` (a process id of
// the host, as CoreSpawnProc gives): 0; kKernBadArg for a code without a
// signal or a pid that is not positive; kKernNotFound when no such process
// exists or it may not be signalled.
int32_t StopSignalSendExitRequest(uint32_t pid, int32_t exitCode);
