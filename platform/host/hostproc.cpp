/*
 * Starts programs with posix_spawn and follows them to their end. HostSpawnProgram prepares the
 * pipe, the exit channel, the environment and the child's descriptors, then starts the child and
 * leaves the reaping to its caller. HostProcess builds on it: Start hands a shared State to a
 * detached reaper thread, which records the exit code and wakes the waiters. The State's mutex
 * guards the end mark, the code and the output descriptor, and the signalling methods hold it
 * while they check that the child is not yet reaped.
 */
#include "platform/host/hostproc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"

namespace {

// Matches only the whole name followed by '=', so a variable whose name merely begins like one of
// the two is kept.
bool IsPlatformVariable(const std::string& entry) {
    for (const char* name : {kExitFdVariable, kJobFdVariable}) {
        const size_t n = std::strlen(name);
        if (entry.compare(0, n, name) == 0 && entry.size() > n && entry[n] == '=') return true;
    }
    return false;
}

// The pointers refer to the strings' own buffers, so `strings` must outlive the result and stay
// unchanged; the closing null ends the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    ptrs.reserve(strings.size() + 1);
    for (std::string& s : strings)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> HostSplitCommandLine(const char* text) {
    std::vector<std::string> args;
    if (text == nullptr) return args;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char* p = text; *p != '\0'; ++p) {
        // Quotes only switch the blank rule, even inside a word: the text a "b c"d "" gives three
        // arguments, a, then b cd, then an empty one. A backslash does not escape a quote, and an
        // unclosed quote takes the rest of the text.
        if (*p == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (inWord) args.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    if (inWord) args.push_back(word);
    return args;
}

std::string HostSearchPath(const std::string& pathList, const std::string& fileName) {
    if (fileName.empty()) return "";
    if (fileName.find('/') != std::string::npos) return IsRegularFile(fileName) ? fileName : "";
    const std::string_view list(pathList);
    size_t pos = 0;
    // The `<=` lets the empty entry after a trailing ':' count: "/a:" tries /a, then the current
    // folder, and an empty list tries the current folder once.
    while (pos <= list.size()) {
        const size_t colon = std::min(list.find(':', pos), list.size());
        const std::string_view folder = list.substr(pos, colon - pos);
        pos = colon + 1;
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(fileName);
        if (IsRegularFile(candidate)) return candidate;
    }
    return "";
}

HostSpawnFailure HostSpawnFailureOf(int32_t hostError) {
    switch (hostError) {
        case 0:
            return HostSpawnFailure::kNone;
        case ENOMEM:
        case EAGAIN:
            return HostSpawnFailure::kNoResources;
        case ENOENT:
            return HostSpawnFailure::kNotFound;
        case ENOTDIR:
            return HostSpawnFailure::kNotDirectory;
        case ENOEXEC:
            return HostSpawnFailure::kBadFormat;
        case EACCES:
        case EPERM:
            return HostSpawnFailure::kAccess;
        default:
            return HostSpawnFailure::kOther;
    }
}

int32_t HostSpawnProgram(const HostSpawnSpec& spec, ExitChannel* channel, int32_t* pid,
                         int* output) {
    if (channel == nullptr || spec.program.empty()) return EINVAL;
    if (spec.out == HostStdOut::kPipe && output == nullptr) return EINVAL;
    int pipeFds[2] = {-1, -1};
    if (spec.out == HostStdOut::kPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    std::vector<std::string> args = spec.argv;
    if (args.empty()) args.push_back(spec.program);

    if (const int32_t rc = ExitChannelOpen(*channel); rc != 0) return -rc;
    std::vector<std::string> env;
    env.reserve(spec.env.size() + 2);
    for (const std::string& e : spec.env) {
        if (!IsPlatformVariable(e)) env.push_back(e);
    }
    env.push_back(ExitChannelEnvEntry(*channel));
    if (spec.joinJob) {
        if (std::string job = JobChildEnvEntry(); !job.empty()) env.push_back(std::move(job));
    }
    // Taken only now that both lists are complete: a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.in == HostStdIn::kNull) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (spec.out == HostStdOut::kNull) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (spec.err == HostStdErr::kNull) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child carries the actions out in the order added, so standard error is settled first:
    // with kToError and a null standard error, the output goes to /dev/null too.
    if (spec.out == HostStdOut::kToError) posix_spawn_file_actions_adddup2(&actions, 2, 1);
    if (spec.out == HostStdOut::kPipe) {
        // dup2 gives descriptors 1 and 2 copies without close-on-exec, while the pipe's own two
        // descriptors, opened with O_CLOEXEC, vanish when the program starts.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        if (spec.err == HostStdErr::kInherit)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    if (!spec.currentDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, spec.currentDir.c_str());
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so these are put back to their default by name;
    // a caught one would be reset by exec anyway.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, spec.ownProcessGroup ? 0 : getpgrp());
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    // Both calls return the error number rather than set errno, so the clean-up below cannot
    // disturb it.
    const int err = spec.program.find('/') != std::string::npos
                        ? posix_spawn(&child, spec.program.c_str(), &actions, &attr, argv.data(),
                                      envp.data())
                        : posix_spawnp(&child, spec.program.c_str(), &actions, &attr, argv.data(),
                                       envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ExitChannelAfterSpawn(*channel);
    // While this copy stayed open, a reader of the pipe would never see its end.
    if (pipeFds[1] >= 0) close(pipeFds[1]);  // the child's alone now
    if (err != 0) {
        ExitChannelCode(*channel, 0);  // closes the channel
        if (pipeFds[0] >= 0) close(pipeFds[0]);
        return err;
    }
    if (pipeFds[0] >= 0) *output = pipeFds[0];
    if (pid != nullptr) *pid = child;
    return 0;
}

// ---------------------------------------------------------------------------
// HostProcess

struct HostProcess::State {
    std::mutex mutex;
    std::condition_variable ended;
    pid_t pid = 0;
    ExitChannel channel;
    bool done = false;  // reaped: the pid is no longer ours
    int32_t code = 0;
    int output = -1;  // the output pipe's read end until taken
    ~State() {
        if (output >= 0) close(output);
    }
};

int32_t HostProcess::Start(const HostSpawnSpec& spec, HostProcess* out) {
    if (out == nullptr) return EINVAL;
    auto state = std::make_shared<State>();
    int32_t pid = 0;
    if (const int32_t rc = HostSpawnProgram(spec, &state->channel, &pid, &state->output); rc != 0)
        return rc;
    state->pid = pid;
    try {
        // The thread's own reference keeps the State alive until the child is reaped, even when
        // every handle has been dropped.
        std::thread(Reap, state).detach();
    } catch (const std::system_error&) {
        // Without its reaper the handle cannot work: end the child at once.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ExitChannelCode(state->channel, status);
        return EAGAIN;
    }
    out->state_ = std::move(state);
    return 0;
}

// Waits for the child without reaping it, then, under the state's lock,
// reaps it and keeps its code: a signal sent under that lock therefore
// always reaches our child (at worst a zombie), never a recycled pid.
void HostProcess::Reap(std::shared_ptr<State> s) {
    siginfo_t info{};
    // Waits without the lock, so that Terminate, RequestExit and timed waits can go on while the
    // child runs; WNOWAIT leaves the ended child a zombie for the waitpid below.
    while (waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard<std::mutex> hold(s->mutex);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(s->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // As a wait status, the bare signal number reads as "killed by that signal".
    if (r != s->pid) status = SIGKILL;  // reaped elsewhere: counted as an abnormal end
    s->code = ExitChannelCode(s->channel, status);
    s->done = true;
    s->ended.notify_all();
}

uint32_t HostProcess::pid() const {
    // Needs no lock, since Start sets the pid before the reaper starts and nothing changes it
    // later; after the end it still gives the old number, which the host may reuse.
    return state_ ? static_cast<uint32_t>(state_->pid) : 0;
}

int HostProcess::TakeOutput() const {
    if (!state_) return -1;
    // Read and cleared under the lock, so of several callers only one gets the descriptor, and the
    // State's destructor no longer closes it.
    std::lock_guard<std::mutex> hold(state_->mutex);
    const int fd = state_->output;
    state_->output = -1;
    return fd;
}

bool HostProcess::Wait(int32_t timeoutMs, int32_t* exitCode) const {
    if (!state_) return false;
    std::unique_lock<std::mutex> hold(state_->mutex);
    if (timeoutMs < 0) {
        state_->ended.wait(hold, [this] { return state_->done; });
    } else {
        // The check of `done` comes first, so a timeout of 0 is a mere look, and a wake-up without
        // cause does not end the wait.
        state_->ended.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [this] { return state_->done; });
    }
    if (!state_->done) return false;
    if (exitCode != nullptr) *exitCode = state_->code;
    return true;
}

int32_t HostProcess::RequestExit(int32_t exitCode) const {
    StopSignal sig;
    // The signal found here is not used further; the lookup only rejects a code without one before
    // anything is sent.
    if (!state_ || !StopSignalForExitCode(exitCode, &sig)) return kKernBadArg;
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->done) return kKernNotFound;
    return StopSignalSendExitRequest(static_cast<uint32_t>(state_->pid), exitCode);
}

int32_t HostProcess::Terminate() const {
    if (!state_) return kKernBadArg;
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->done) return kKernNotFound;
    return kill(state_->pid, SIGKILL) == 0 ? kKernOk : kKernNotFound;
}

bool HostUserIsAdmin() {
    return geteuid() == 0;
}
