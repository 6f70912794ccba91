// Child programs of the node: Core starts each service with CoreSpawnProc,
// stops it with CoreKillProc and learns of its end with CoreWaitProcChild.
//
// A child is started with posix_spawn in the caller's process group (the
// node's), with the environment it is given (or the caller's own), plus two
// variables of the platform: ZORLO_EXIT_FD (the exit channel that carries the
// child's full 32-bit exit code back, see exitcode.h) and ZORLO_JOB_FD when the
// child joins the node's job (job.h). Any copy of those two in the given
// environment is replaced. Thread safe.
#pragma once

#include <cstddef>
#include <cstdint>

// Spawn modes: 0 plain; 1 plain, breaking away from the job (the child does not
// join it); 4 session spawn (title and console mode, which have no meaning
// here) and 8 its console mode bit: both accepted and otherwise plain.
inline constexpr int32_t kSpawnPlain = 0;
inline constexpr int32_t kSpawnBreakaway = 1;
inline constexpr int32_t kSpawnSession = 4;
inline constexpr int32_t kSpawnConsoleMode = 8;

// Spawn failures.
inline constexpr int32_t kSpawnNoMemory = -6;
inline constexpr int32_t kSpawnNotFound = -19;  // no such program
inline constexpr int32_t kSpawnBadProgram =
    -12;                                      // not a directory on the path, not executable format
inline constexpr int32_t kSpawnAccess = -24;  // permission denied
inline constexpr int32_t kSpawnFailed = -1;   // any other failure

// Stop results.
inline constexpr int32_t kKillGone = -31;  // not a running child of this program

// Starts `exe` with the blank-separated arguments of `argText` (double quotes
// group blanks; null or empty: none). An empty `exe` takes the program from the
// first word of `argText`. A name without '/' is searched on PATH.
// `envBlock`: null for the caller's environment, else "NAME=value" strings each
// ended by a zero byte, the block ended by one more zero byte (Windows style).
// `nameOut` (may be null) receives the program's path, cut to `nameBytes`.
// 0 with *pid set; kSpawnNoMemory, kSpawnNotFound, kSpawnBadProgram,
// kSpawnAccess or kSpawnFailed. `title` is accepted and not used.
int32_t CoreSpawnProc(const char* exe, const char* argText, int32_t mode, char* nameOut,
                      size_t nameBytes, uint32_t* pid, const char* envBlock, const char* title);

// Stops the child `pid` as a stop from outside does: SIGTERM, so that its exit
// procedures run, then SIGKILL when it has not ended within 5 s. Blocks until
// then; the child is left for CoreWaitProcChild to reap. `flag` is accepted
// and not used. 0 when it has ended or was killed; kKillGone when it is not a
// running child of this program (ended and reaped already, or never ours: a
// pid of another program is never signalled); kSpawnFailed when it cannot be
// signalled.
int32_t CoreKillProc(uint32_t pid, int32_t flag);

// Waits up to `timeoutMs` for the child `pid` to end, without reaping it and
// without relying on CoreWaitProcChild: true once it has ended (or is no
// child of this program), false after the time.
bool CoreWaitProcEnd(uint32_t pid, int32_t timeoutMs);

// Blocks until a child started by CoreSpawnProc ends (also while there is
// none yet) and gives its pid and its full 32-bit exit code: the code it wrote
// through the exit channel, else its POSIX exit status, or kAbnormalExitCode
// (kernel.h) for a death by signal. 0, or kSpawnFailed when waiting failed.
int32_t CoreWaitProcChild(uint32_t* pid, uint32_t* exitCode);

// Looks, without blocking, whether the child `pid` has ended: 0 with its full
// exit code (as CoreWaitProcChild gives it) once it has, and it is reaped;
// kChildRunning while it runs; kKillGone when it is no child of this program
// (never one, or reaped already).
inline constexpr int32_t kChildRunning = 1;
int32_t CoreTakeProcChild(uint32_t pid, uint32_t* exitCode);
