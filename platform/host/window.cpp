/*
 * Gives a program a window without a display: a locked file marks its presence, and one queue
 * collects what other threads, the terminal and other programs send. Feeder threads move datagrams
 * from the listeners' sockets into that queue. The owning thread takes messages out, in
 * HostGetMessage or inside HostModalWait, and HostDispatchMessage runs the procedure.
 * HostWindowFlush sends a numbered mark through the same queue to learn when earlier arrivals are
 * done. Where locks nest, the order is listenersMutex, then a listener's `taking`, then the
 * window's mutex.
 */
#include "platform/host/window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/terminal.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/runtimedir.h"

namespace {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr int32_t kListenSliceMs = 200;  // how soon a feeder sees its window go
// The mark a flush posts behind what arrived: its dispatch ends the flush.
// Never reaches the window procedure.
constexpr uint32_t kWmFlushMark = kWmUser + 0x101;

// One registered message the window listens for, and the thread that
// posts each arrival to the window. `taking` is held while a datagram is
// taken from the socket and posted, so a flush never finds one taken but
// not yet in the queue.
struct Listening {
    uint32_t id = 0;
    WindowMessageListener listener;
    std::mutex taking;
    std::thread feeder;
};

}  // namespace

// `mutex` guards the queue, `alive`, `quitPending` and the flush counters. `proc` and `userData`
// are set before any other thread can learn of the window and do not change afterwards, so they
// are read without it.
struct HostWindow {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<HostMsg> queue;
    bool alive = true;
    // Set when a modal wait took the kWmQuit out of the queue. It is not reset: from then on
    // HostGetMessage returns false.
    bool quitPending = false;
    HostWndProc proc = nullptr;
    void* userData = nullptr;
    int lockFd = -1;
    std::atomic<bool> listening{true};
    // The last ticket handed to a flush; flushesDispatched is the highest ticket whose mark the
    // window's thread has come to.
    uint64_t flushesPosted = 0;      // under mutex
    uint64_t flushesDispatched = 0;  // under mutex
    std::condition_variable flushed;
    std::mutex listenersMutex;  // the list; a flush reads it from another thread
    std::vector<std::unique_ptr<Listening>> listeners;
};

namespace {

// The window this thread owns, null for none. It decides which way HostModalWait waits and lets
// HostWindowFlush refuse the owner.
thread_local HostWindow* tWindow = nullptr;

std::mutex gModalMutex;
std::condition_variable gModalWoken;
uint64_t gModalGeneration = 0;
// Every window made, under gModalMutex: a destroyed one stays (posts to it are
// refused), since another thread may still hold its pointer.
std::vector<HostWindow*>& gWindows = *new std::vector<HostWindow*>;  // never destroyed

std::mutex gNamesMutex;
std::map<std::string, uint32_t> gMessageIds;

std::string PresencePath(const char* className) {
    return RuntimeObjectPath("window", className);
}

// A message for a destroyed window is dropped without a word; HostPostMessage is the call that
// reports it.
void Post(HostWindow* w, HostMsg msg) {
    {
        std::lock_guard<std::mutex> hold(w->mutex);
        if (!w->alive) return;
        w->queue.push_back(std::move(msg));
    }
    w->posted.notify_one();
}

// The next message of the queue (waits for one).
HostMsg Take(HostWindow* w) {
    std::unique_lock<std::mutex> hold(w->mutex);
    w->posted.wait(hold, [w] { return !w->queue.empty(); });
    HostMsg msg = std::move(w->queue.front());
    w->queue.pop_front();
    return msg;
}

// Posts every datagram waiting on the listener's socket.
void TakeArrivals(HostWindow* w, Listening* l) {
    // Wait with 0 does not block, so the loop ends once the socket is empty. Finding nothing is
    // normal: a flush and the feeder may both come for the same datagram, and the later one posts
    // nothing.
    std::lock_guard<std::mutex> hold(l->taking);
    uint32_t wParam = 0, lParam = 0;
    while (l->listener.Wait(0, &wParam, &lParam) == kKernOk) {
        HostMsg msg;
        msg.message = l->id;
        msg.wParam = wParam;
        msg.lParam = static_cast<intptr_t>(lParam);
        Post(w, std::move(msg));
    }
}

void Feed(HostWindow* w, Listening* l) {
    while (w->listening.load()) {
        // The waiting is done without `taking`, so a flush need not sit out the slice before it
        // can empty the socket itself.
        if (l->listener.Readable(kListenSliceMs)) TakeArrivals(w, l);
    }
}

}  // namespace

bool HostFindWindow(const char* className) {
    if (className == nullptr || EnsureRuntimeDir() != 0) return false;
    // The file stays behind after a window is gone, so its existence says nothing; only the lock
    // counts. O_CLOEXEC keeps the descriptor, and with it the lock, from programs started later by
    // exec.
    const int fd = open(PresencePath(className).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // flock conflicts between separate opens even within one process, so a program also finds its
    // own window. When the lock was free, the close gives it back.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

int32_t HostCreateWindow(const char* className, HostWndProc proc, void* userData,
                         HostWindow** out) {
    if (className == nullptr || proc == nullptr || out == nullptr) return kKernBadArg;
    if (EnsureRuntimeDir() != 0) return kKernBadArg;
    const int fd = open(PresencePath(className).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return kKernBadArg;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kKernExists;
    }
    auto* w = new HostWindow;  // kept for the program's life: other threads may still post
    w->proc = proc;
    w->userData = userData;
    w->lockFd = fd;
    {
        std::lock_guard<std::mutex> hold(gModalMutex);
        gWindows.push_back(w);
    }
    tWindow = w;
    *out = w;
    // Called directly, not queued, so it precedes every dispatched message. The thread's window
    // and *out are already set, so the procedure may register messages or wait modally here.
    HostMsg create;
    create.message = kWmCreate;
    proc(w, create);
    return kKernOk;
}

void* HostWindowUserData(HostWindow* window) {
    return window != nullptr ? window->userData : nullptr;
}

uint32_t HostRegisterWindowMessage(HostWindow* window, const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    uint32_t id;
    {
        std::lock_guard<std::mutex> hold(gNamesMutex);
        // Ids follow the order of first registration in this process: the first name gets 0xC000,
        // the second 0xC001, and a known name keeps its number. Programs therefore meet by name,
        // not by number.
        auto [it, added] = gMessageIds.try_emplace(
            name, kFirstRegisteredMessage + static_cast<uint32_t>(gMessageIds.size()));
        id = it->second;
    }
    if (window == nullptr) return id;
    // Registering a name again must not open a second listener for the same window.
    for (const auto& l : window->listeners) {
        if (l->id == id) return id;
    }
    auto l = std::make_unique<Listening>();
    l->id = id;
    if (l->listener.Open(name) != kKernOk) return id;
    try {
        // The feeder keeps a plain pointer to the record; it stays good when the vector grows,
        // because only the unique_ptr moves.
        l->feeder = std::thread(Feed, window, l.get());
    } catch (const std::system_error&) {
        return id;
    }
    std::lock_guard<std::mutex> hold(window->listenersMutex);
    window->listeners.push_back(std::move(l));
    return id;
}

void HostWindowAttachTerminal(HostWindow* window) {
    // The sink holds the bare pointer. A line that comes late finds the record still there, and
    // Post drops it.
    HostTerminalSetSink([window](const std::string& line) {
        HostMsg msg;
        msg.message = kWmConsoleLine;
        msg.text = line;
        Post(window, std::move(msg));
    });
}

bool HostGetMessage(HostWindow* window, HostMsg* msg) {
    {
        std::lock_guard<std::mutex> hold(window->mutex);
        // This goes before the queue, so messages still waiting are left undelivered once a modal
        // wait has seen the quit.
        if (window->quitPending) return false;
    }
    *msg = Take(window);
    return msg->message != kWmQuit;
}

intptr_t HostDispatchMessage(HostWindow* window, const HostMsg& msg) {
    if (msg.message == kWmFlushMark) {
        {
            std::lock_guard<std::mutex> hold(window->mutex);
            // Several flushes may wait at once, so the count only rises and all of them are woken
            // to compare their own ticket.
            window->flushesDispatched = std::max<uint64_t>(window->flushesDispatched, msg.wParam);
        }
        window->flushed.notify_all();
        return 0;
    }
    return window->proc(window, msg);
}

int32_t HostPostMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(window->mutex);
        if (!window->alive) return kKernBadId;
    }
    HostMsg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Post(window, std::move(msg));
    return kKernOk;
}

void HostPostQuitMessage(HostWindow* window) {
    HostPostMessage(window, kWmQuit, 0, 0);
}

// Empties the sockets into the queue, adds a mark behind them and waits for its dispatch. The
// window's loop must pass every message to HostDispatchMessage, or the mark is lost and the flush
// times out.
int32_t HostWindowFlush(HostWindow* window, int32_t timeoutMs) {
    if (window == nullptr) return kKernBadId;
    if (tWindow == window) return kKernBadArg;
    {
        std::lock_guard<std::mutex> hold(window->listenersMutex);
        for (auto& l : window->listeners)
            TakeArrivals(window, l.get());
    }
    HostMsg mark;
    mark.message = kWmFlushMark;
    std::unique_lock<std::mutex> hold(window->mutex);
    if (!window->alive) return kKernBadId;
    // Ticket and mark are made under one lock, so marks stand in the queue in ticket order. A
    // flush with ticket 3 is satisfied by a count of 3 or more.
    const uint64_t ticket = ++window->flushesPosted;
    mark.wParam = static_cast<uintptr_t>(ticket);
    window->queue.push_back(std::move(mark));
    window->posted.notify_one();
    const bool done = window->flushed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return !window->alive || window->flushesDispatched >= ticket;
    });
    // Destruction also ends the wait, so it is tested before `done`.
    if (!window->alive) return kKernBadId;
    return done ? kKernOk : kKernTimeout;
}

void HostDestroyWindow(HostWindow* window) {
    if (window == nullptr) return;
    HostMsg destroy;
    destroy.message = kWmDestroy;
    window->proc(window, destroy);
    HostTerminalSetSink({});
    // Cleared before the first join, so all feeders run out their slice together rather than one
    // after another.
    window->listening.store(false);
    {
        std::lock_guard<std::mutex> hold(window->listenersMutex);
        for (auto& l : window->listeners) {
            // The feeder uses the listener until it ends, so the join precedes Close. Holding
            // listenersMutex here cannot block it, as a feeder never takes that lock.
            if (l->feeder.joinable()) l->feeder.join();
            l->listener.Close();
        }
        window->listeners.clear();
    }
    {
        std::lock_guard<std::mutex> hold(window->mutex);
        window->alive = false;
        window->queue.clear();
    }
    window->flushed.notify_all();
    // Released last: another window of this class can be made only after this one has stopped
    // listening.
    if (window->lockFd >= 0) close(window->lockFd);  // the presence goes with the lock
    window->lockFd = -1;
    if (tWindow == window) tWindow = nullptr;
}

void HostModalWait(const std::function<bool()>& done) {
    HostWindow* w = tWindow;
    if (w != nullptr) {
        // A modal loop: the window goes on being served. A quit that arrives
        // meanwhile ends the window's own loop once this wait is over.
        while (!done()) {
            // Take sleeps without a limit; the kWmNull that HostModalWake posts is what brings the
            // loop back to ask `done` again.
            HostMsg msg = Take(w);
            if (msg.message == kWmQuit) {
                std::lock_guard<std::mutex> hold(w->mutex);
                w->quitPending = true;
                continue;
            }
            HostDispatchMessage(w, msg);
        }
        return;
    }
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> hold(gModalMutex);
            // The count is read before `done` is asked. If it is 4 and a wake makes it 5 before
            // the sleep begins, the wait returns at once instead of missing that wake.
            seen = gModalGeneration;
        }
        // Asked without the lock, so `done` may take locks of its own.
        if (done()) return;
        std::unique_lock<std::mutex> hold(gModalMutex);
        gModalWoken.wait(hold, [seen] { return gModalGeneration != seen; });
    }
}

void HostModalWake() {
    std::vector<HostWindow*> windows;
    {
        std::lock_guard<std::mutex> hold(gModalMutex);
        ++gModalGeneration;
        // Copied so that posting happens outside gModalMutex. Every window gets the message, since
        // it is not known which one waits.
        windows = gWindows;
    }
    gModalWoken.notify_all();
    for (HostWindow* w : windows)
        HostPostMessage(w, kWmNull, 0, 0);
}
