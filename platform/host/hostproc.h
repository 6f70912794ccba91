// Starting programs and waiting for them: the one posix_spawn of the system
// (CoreSpawnProc starts Core's services through it, the launcher Core, the
// workstation, volprep and the configuration component), and a process
// handle that several threads can wait on, as on a Windows process handle.
//
// A program is started with an explicit argument vector and environment,
// never through a shell. The child gets the exit channel (exitcode.h:
// ZORLO_EXIT_FD), through which its full 32-bit exit code comes back, and,
// when it joins the caller's job, ZORLO_JOB_FD (job.h); copies of those two
// in the given environment are replaced. Signals the caller ignores or blocks
// reach the child with their default handling. Every call is thread safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/exitcode.h"

// Splits `text` at blanks and tabs into arguments; a double-quoted run keeps
// its blanks (the quotes themselves go). Null or empty: no argument.
std::vector<std::string> HostSplitCommandLine(const char* text);

// SearchPath: the first folder of `pathList` (':' separated, an empty entry
// is the current folder) that holds a regular file `fileName`, as that
// folder joined with the name; "" when none does. A name holding '/' is
// looked at as it is.
std::string HostSearchPath(const std::string& pathList, const std::string& fileName);

enum class HostStdIn : int32_t { kInherit, kNull };
// kToError: onto standard error; kPipe: standard output and (when inherited)
// standard error onto a pipe whose read end the caller takes (HostProcess's
// TakeOutput), as a console of the program's own that the caller shows.
enum class HostStdOut : int32_t { kInherit, kNull, kToError, kPipe };
enum class HostStdErr : int32_t { kInherit, kNull };

struct HostSpawnSpec {
    std::string program;            // a path; a name without '/' is searched on the caller's PATH
    std::vector<std::string> argv;  // the arguments, argv[0] first; empty: the program alone
    std::vector<std::string> env;   // the child's whole environment, "NAME=value" each
    std::string currentDir;         // "": the caller's
    bool joinJob = true;            // the child joins the caller's job when it holds one
    bool ownProcessGroup = false;   // a process group of its own (else the caller's)
    HostStdIn in = HostStdIn::kInherit;
    HostStdOut out = HostStdOut::kInherit;
    HostStdErr err = HostStdErr::kInherit;
};

// What a failed start comes to, from the host's error number.
enum class HostSpawnFailure : int32_t {
    kNone,
    kNoResources,   // ENOMEM, EAGAIN
    kNotFound,      // ENOENT: no such program
    kNotDirectory,  // ENOTDIR: a part of the path is no folder
    kBadFormat,     // ENOEXEC: not a program this host runs
    kAccess,        // EACCES, EPERM
    kOther,
};
HostSpawnFailure HostSpawnFailureOf(int32_t hostError);

// Starts `spec`: 0 with *pid, the exit channel open for the child (the caller
// reads the code with ExitChannelCode once it has reaped the child); else
// the host's error number (positive): nothing started, the channel closed.
// The caller reaps the child itself (CoreSpawnProc does; HostProcess below
// does it for its own).
// With HostStdOut::kPipe *output gets the read end of the output pipe (the
// caller closes it); else it is left alone (it may be null then).
int32_t HostSpawnProgram(const HostSpawnSpec& spec, ExitChannel* channel, int32_t* pid,
                         int* output = nullptr);

// A started program. Copies share the one process; the handle reaps only its
// own child, on a thread of its own, and never signals a pid it has reaped.
class HostProcess {
  public:
    HostProcess() = default;

    // Starts `spec`: 0, or the host's error number (*out left invalid).
    static int32_t Start(const HostSpawnSpec& spec, HostProcess* out);

    bool valid() const { return state_ != nullptr; }
    uint32_t pid() const;
    // The read end of the output pipe of a program started with
    // HostStdOut::kPipe, handed over once (the caller closes it); -1 after.
    int TakeOutput() const;

    // Waits up to `timeoutMs` (-1: without limit; 0: a look) for the end:
    // true with the full exit code (ExitChannelCode's reading) in *exitCode
    // (may be null); false while it runs or for an invalid handle.
    bool Wait(int32_t timeoutMs, int32_t* exitCode = nullptr) const;
    bool Running() const { return valid() && !Wait(0); }

    // Sends the exit request for `exitCode` (the stop-signal table,
    // stopsignal.h) while the program runs: 0; kKernNotFound when it has
    // ended; kKernBadArg for a code without a signal or an invalid handle.
    int32_t RequestExit(int32_t exitCode) const;
    // Ends it at once, without its exit procedures (TerminateProcess): 0, or
    // kKernNotFound when it has ended.
    int32_t Terminate() const;

  private:
    struct State;
    // The handle's reaper thread.
    static void Reap(std::shared_ptr<State> s);
    std::shared_ptr<State> state_;
};

// True when the calling program runs with the rights of the host's
// administrator (the effective user is root).
bool HostUserIsAdmin();
