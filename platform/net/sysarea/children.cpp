#include "platform/net/sysarea/children.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/environ.h"
#include "platform/host/hostproc.h"
#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex gChildMutex;
std::condition_variable gChildAdded;
std::map<pid_t, ExitChannel> gChildren;

// The child's environment: the given block, or this program's own.
std::vector<std::string> ChildEnvironment(const char* envBlock) {
    if (envBlock == nullptr) return HostEnvCopy();
    std::vector<std::string> env;
    for (const char* p = envBlock; *p != '\0'; p += std::strlen(p) + 1)
        env.emplace_back(p);
    return env;
}

int32_t SpawnStatus(int32_t err) {
    switch (HostSpawnFailureOf(err)) {
        case HostSpawnFailure::kNoResources:
            return kSpawnNoMemory;
        case HostSpawnFailure::kNotFound:
            return kSpawnNotFound;
        case HostSpawnFailure::kNotDirectory:
        case HostSpawnFailure::kBadFormat:
            return kSpawnBadProgram;
        case HostSpawnFailure::kAccess:
            return kSpawnAccess;
        default:
            return kSpawnFailed;
    }
}

void CopyName(char* nameOut, size_t nameBytes, const std::string& name) {
    if (nameOut == nullptr || nameBytes == 0) return;
    const size_t n = std::min(name.size(), nameBytes - 1);
    std::memcpy(nameOut, name.data(), n);
    nameOut[n] = '\0';
}

// Reaps the child `pid` if it has ended: true with its raw status and its
// exit channel, taken out of the table. The caller holds gChildMutex: a child
// is reaped and forgotten in one step, so CoreKillProc (which signals under
// the same lock) never signals a pid that the system may have given to
// another process after the reaping.
bool ReapLocked(pid_t pid, int* status, ExitChannel* ch) {
    auto it = gChildren.find(pid);
    if (it == gChildren.end()) return false;
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r != pid && !(r < 0 && errno == ECHILD)) return false;
    *status = r == pid ? st : SIGKILL;  // reaped elsewhere: counted as an abnormal end
    *ch = it->second;
    gChildren.erase(it);
    return true;
}

// Reaps one ended child of the table without blocking: true with its pid,
// status and channel.
bool PollChildren(pid_t* pid, int* status, ExitChannel* ch) {
    std::lock_guard<std::mutex> hold(gChildMutex);
    for (const auto& entry : gChildren) {
        const pid_t p = entry.first;
        if (ReapLocked(p, status, ch)) {
            *pid = p;
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t CoreSpawnProc(const char* exe, const char* argText, int32_t mode, char* nameOut,
                      size_t nameBytes, uint32_t* pid, const char* envBlock,
                      const char* /*title*/) {
    std::vector<std::string> args = HostSplitCommandLine(argText);
    HostSpawnSpec spec;
    spec.program = exe != nullptr ? exe : "";
    if (spec.program.empty()) {
        if (args.empty()) return kSpawnNotFound;
        spec.program = args.front();
        args.erase(args.begin());
    }
    CopyName(nameOut, nameBytes, spec.program);
    args.insert(args.begin(), spec.program);
    spec.argv = std::move(args);
    spec.env = ChildEnvironment(envBlock);
    spec.joinJob = (mode & kSpawnBreakaway) == 0;

    ExitChannel ch;
    int32_t child = 0;
    int32_t err;
    {
        // The table lock keeps CoreWaitProcChild from seeing the child before it is listed.
        std::lock_guard<std::mutex> hold(gChildMutex);
        err = HostSpawnProgram(spec, &ch, &child);
        if (err == 0) gChildren[child] = ch;
    }
    if (err != 0) return SpawnStatus(err);
    gChildAdded.notify_all();
    if (pid != nullptr) *pid = static_cast<uint32_t>(child);
    return 0;
}

namespace {

constexpr auto kKillGraceTime = std::chrono::seconds(5);
constexpr auto kEndPollTime = std::chrono::milliseconds(20);
constexpr int32_t kKillEndMs = 2000;

// True when the child `p` has ended: it is no longer listed (reaped), or it
// is a zombie waiting to be reaped by CoreWaitProcChild. The caller holds
// gChildMutex. The child is never reaped here.
bool EndedLocked(pid_t p) {
    if (gChildren.count(p) == 0) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid == p;
}

// Sends `sig` to the listed child `p`: 0, kKillGone, or kSpawnFailed.
int32_t SignalLocked(pid_t p, int sig) {
    if (gChildren.count(p) == 0) return kKillGone;
    if (kill(p, sig) != 0) return errno == ESRCH ? kKillGone : kSpawnFailed;
    return 0;
}

}  // namespace

int32_t CoreKillProc(uint32_t pid, int32_t /*flag*/) {
    const auto p = static_cast<pid_t>(pid);
    if (pid == 0) return kKillGone;
    {
        // Under the table's lock a listed child is not yet reaped, so its pid
        // is still its own (at worst a zombie) when the signal goes.
        std::lock_guard<std::mutex> hold(gChildMutex);
        if (const int32_t rc = SignalLocked(p, SIGTERM); rc != 0) return rc;
    }
    if (CoreWaitProcEnd(pid, static_cast<int32_t>(
                                 std::chrono::milliseconds(kKillGraceTime).count()))) {
        return 0;
    }
    int32_t rc;
    {
        std::lock_guard<std::mutex> hold(gChildMutex);
        if (EndedLocked(p)) return 0;
        rc = SignalLocked(p, SIGKILL);
    }
    if (rc == kKillGone) return 0;
    if (rc == 0) CoreWaitProcEnd(pid, kKillEndMs);  // SIGKILL is not refused: it ends soon
    return rc;
}

bool CoreWaitProcEnd(uint32_t pid, int32_t timeoutMs) {
    const auto p = static_cast<pid_t>(pid);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(gChildMutex);
            if (EndedLocked(p)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kEndPollTime);
    }
}

int32_t CoreWaitProcChild(uint32_t* pid, uint32_t* exitCode) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(gChildMutex);
            gChildAdded.wait(hold, [] { return !gChildren.empty(); });
        }
        // Sleep until some child of this program has ended, without reaping it:
        // it may belong to another part of the program.
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0 && errno != ECHILD && errno != EINTR) {
            return kSpawnFailed;
        }
        pid_t ended = 0;
        int status = 0;
        ExitChannel ch;
        if (info.si_pid != 0) {
            std::lock_guard<std::mutex> hold(gChildMutex);
            if (ReapLocked(info.si_pid, &status, &ch)) ended = info.si_pid;
        }
        // Another part's child is waiting to be reaped by its owner: look at ours
        // alone until one of them ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (ended == 0 && !PollChildren(&ended, &status, &ch) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ended == 0) continue;
        const int32_t code = ExitChannelCode(ch, status);
        if (pid != nullptr) *pid = static_cast<uint32_t>(ended);
        if (exitCode != nullptr) *exitCode = static_cast<uint32_t>(code);
        return 0;
    }
}

int32_t CoreTakeProcChild(uint32_t pid, uint32_t* exitCode) {
    int status = 0;
    ExitChannel ch;
    {
        std::lock_guard<std::mutex> hold(gChildMutex);
        const auto p = static_cast<pid_t>(pid);
        if (pid == 0 || gChildren.count(p) == 0) return kKillGone;
        if (!ReapLocked(p, &status, &ch)) return kChildRunning;
    }
    const int32_t code = ExitChannelCode(ch, status);
    if (exitCode != nullptr) *exitCode = static_cast<uint32_t>(code);
    return 0;
}
