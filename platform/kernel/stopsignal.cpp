// Stop signals: a handler that records, a watch thread that acts.
#include "platform/kernel/stopsignal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/kernel/kernel.h"

namespace {

// Indexed by the value of StopSignal, so the order must match the enum.
constexpr int kHostSignals[kStopSignalCount] = {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2};

// What the handler touches: lock-free atomics and the pipe's write end.
std::atomic<uint32_t> gPending{0};
std::atomic<int> gWakeFd{-1};
// An atomic built on a lock could deadlock when the handler interrupts the thread that holds it.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<StopSignalAction> gActions[kStopSignalCount];
std::atomic<int32_t> gHolds{0};

std::mutex gStartMutex;
bool gWatchStarted = false;

int32_t IndexOfHostSignal(int host) {
    for (int32_t i = 0; i < kStopSignalCount; ++i) {
        if (kHostSignals[i] == host) return i;
    }
    return -1;
}

// Sets the bit before writing the byte, so the watch finds the bit once the byte wakes it. The
// interrupted code may be about to read errno, hence the save and restore around write.
extern "C" void OnStopSignal(int host) {
    const int saved = errno;
    const int32_t i = IndexOfHostSignal(host);
    if (i >= 0) {
        gPending.fetch_or(1u << i);
        const int fd = gWakeFd.load();
        if (fd >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);  // a full pipe wakes anyway
        }
    }
    errno = saved;
}

// Arrivals of one signal that pile up before the exchange share a bit and run the action once.
// Actions run one after another in enum order, so a slow one delays the rest.
void Watch(int fd) {
    pthread_setname_np(pthread_self(), "StopSignalWatch");
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        char drain[64];
        // The pipe is emptied before the bits are taken: a signal arriving in between leaves its
        // byte for another round. In the reverse order its byte could be drained and its bit left
        // waiting. The loop ends because the read end does not block.
        while (read(fd, drain, sizeof drain) > 0) {
        }
        const uint32_t bits = gPending.exchange(0);
        for (int32_t i = 0; i < kStopSignalCount; ++i) {
            // The bit is already cleared here, so a held signal is lost, not postponed.
            if ((bits & (1u << i)) == 0 || gHolds.load() > 0) continue;
            if (StopSignalAction action = gActions[i].load()) action(static_cast<StopSignal>(i));
        }
    }
}

// The pipe and the watch thread, once per program.
int32_t StartWatch() {
    std::lock_guard<std::mutex> hold(gStartMutex);
    if (gWatchStarted) return kKernOk;
    int fds[2];
    // Non-blocking on both ends: the handler must not stall on a full pipe, nor the watch on an
    // empty one.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return kKernNoMemory;
    try {
        std::thread(Watch, fds[0]).detach();
    } catch (const std::system_error&) {
        close(fds[0]);
        close(fds[1]);
        return kKernNoMemory;
    }
    // Published only once the thread runs; after a failure both globals are unchanged and a later
    // call tries again.
    gWakeFd.store(fds[1]);
    gWatchStarted = true;
    return kKernOk;
}

}  // namespace

int32_t StopSignalCatch(StopSignal sig, StopSignalAction action) {
    const auto i = static_cast<int32_t>(sig);
    if (action == nullptr || i < 0 || i >= kStopSignalCount) return kKernBadArg;
    if (const int32_t rc = StartWatch(); rc != kKernOk) return rc;
    // Stored before the handler is installed, so that the first arrival already finds its action.
    gActions[i].store(action);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kHostSignals[i], &sa, nullptr);
    return kKernOk;
}

int32_t StopSignalIgnore(StopSignal sig) {
    const auto i = static_cast<int32_t>(sig);
    if (i < 0 || i >= kStopSignalCount) return kKernBadArg;
    // A bit still pending from before finds no action and is dropped.
    gActions[i].store(nullptr);
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(kHostSignals[i], &sa, nullptr);
    return kKernOk;
}

void StopSignalsHold(bool hold) {
    if (hold) {
        gHolds.fetch_add(1);
    } else if (gHolds.fetch_sub(1) <= 0) {
        gHolds.fetch_add(1);  // a release without a hold changes nothing
    }
}

bool StopSignalForExitCode(int32_t exitCode, StopSignal* sig) {
    struct CodeSignal {
        int32_t code;
        StopSignal sig;
    };
    static constexpr CodeSignal kTable[] = {
        {20003, StopSignal::kTerminate},
        {20004, StopSignal::kUser1},
    };
    for (const CodeSignal& row : kTable) {
        if (row.code == exitCode) {
            if (sig != nullptr) *sig = row.sig;
            return true;
        }
    }
    return false;
}

int32_t StopSignalSendExitRequest(uint32_t pid, int32_t exitCode) {
    StopSignal sig;
    // To kill, pid 0 means the caller's own process group, and a value above 0x7FFFFFFF would turn
    // into a negative pid, which also addresses groups.
    if (pid == 0 || pid > 0x7FFFFFFF || !StopSignalForExitCode(exitCode, &sig)) return kKernBadArg;
    if (kill(static_cast<pid_t>(pid), kHostSignals[static_cast<int32_t>(sig)]) != 0) {
        return kKernNotFound;
    }
    return kKernOk;
}
