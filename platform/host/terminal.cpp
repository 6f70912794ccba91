/*
 * Shares the terminal between this program's questions, its line sink and the output of other
 * programs. On the input side, one detached thread cuts standard input into lines and hands each
 * to the longest waiting HostTerminalAsk, else to the sink, else to a short backlog.
 * HostTerminalStart has to succeed before an ask can wait, and HostTerminalPause keeps the thread
 * off the input while another program uses it. The output side has its own lock and writes to
 * standard error, keeping relayed pieces and this program's lines from running into each other.
 */
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/window.h"

namespace {

// When a 65th line arrives with nobody to take it, the oldest one is dropped.
constexpr size_t kEarlyLines = 64;

// Lives on the stack of HostTerminalAsk and is queued by pointer, so it must be out of the queue
// before that call returns. Its fields are read and written under the Terminal mutex.
struct AskWaiter {
    bool answered = false;
    bool ended = false;
    std::string line;
};

struct Terminal {
    std::mutex mutex;
    std::condition_variable unpaused;
    // Set on the first attempt, even one that fails, so there is never a second reader thread.
    bool started = false;
    bool active = false;
    // A count, not a flag, so that pauses can nest.
    int pauses = 0;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::deque<AskWaiter*> asks;
    std::function<void(const std::string&)> sink;
    std::deque<std::string> early;
};

Terminal& T() {
    static auto* t = new Terminal;  // never destroyed: the reader may outlive main
    return *t;
}

// Pipes and sockets count as interactive because another program may be typing through them. A
// regular file or /dev/null does not, nor does a closed standard input, where fstat fails.
bool InputIsInteractive() {
    struct stat st;
    if (fstat(0, &st) != 0) return false;
    return isatty(0) == 1 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Hands one line to a waiting box, else to the sink, else keeps it.
void Deliver(const std::string& line) {
    Terminal& t = T();
    // The sink is copied under the lock and called after its release, so it may itself call
    // functions here that take the mutex.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (!t.asks.empty()) {
            AskWaiter* w = t.asks.front();
            t.asks.pop_front();
            w->answered = true;
            w->line = line;
        } else if (t.sink) {
            sink = t.sink;
        } else {
            t.early.push_back(line);
            if (t.early.size() > kEarlyLines) t.early.pop_front();
            return;
        }
    }
    if (sink) {
        sink(line);
    } else {
        HostModalWake();
    }
}

// Releases every waiting ask without an answer. With active cleared under the same lock, no later
// ask can queue up for a reader that is gone.
void EndOfInput() {
    Terminal& t = T();
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.active = false;
        for (AskWaiter* w : t.asks)
            w->ended = true;
        t.asks.clear();
    }
    HostModalWake();
}

void Reader() {
    Terminal& t = T();
    std::string buffer;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(t.mutex);
            t.unpaused.wait(hold, [&t] { return t.pauses == 0; });
        }
        // Waits on the wake pipe as well, since a poll of standard input alone would not notice a
        // pause that begins while nobody types.
        pollfd p[2] = {{0, POLLIN, 0}, {t.wakeRead, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[1].revents & POLLIN) != 0) {
            char drain[16];
            // The pipe is non-blocking, so this takes what is there and returns. Bytes left over
            // only cause another turn of the loop.
            [[maybe_unused]] const ssize_t n = read(t.wakeRead, drain, sizeof drain);
            continue;  // a pause began: look at it before reading
        }
        if (p[0].revents == 0) continue;
        char chunk[512];
        ssize_t n;
        {
            // Read only while no pause holds: a program that owns the
            // terminal gets every byte typed during its pause.
            std::lock_guard<std::mutex> hold(t.mutex);
            // A pause may have begun between the poll and this lock, so the count is checked
            // again.
            if (t.pauses > 0) continue;
            n = read(0, chunk, sizeof chunk);
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the end of the input. Any other error ends the reader in the same way.
        if (n <= 0) break;
        // Lines may be split across reads: "ab" followed by "c\nd" delivers "abc" and keeps "d"
        // for the next chunk.
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Deliver(line);
        }
    }
    // A last line without a line end still counts, and must go out before the waiting asks are
    // ended.
    if (!buffer.empty()) Deliver(buffer);
    EndOfInput();
}

}  // namespace

bool HostTerminalStart() {
    Terminal& t = T();
    // Held until active is set. The new thread needs this mutex first, so it can't reach
    // EndOfInput and have its cleared flag overwritten here.
    std::lock_guard<std::mutex> hold(t.mutex);
    if (t.started) return t.active;
    t.started = true;
    if (!InputIsInteractive()) return false;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    t.wakeRead = wake[0];
    t.wakeWrite = wake[1];
    try {
        std::thread(Reader).detach();
    } catch (const std::system_error&) {
        return false;
    }
    t.active = true;
    return true;
}

bool HostTerminalActive() {
    Terminal& t = T();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.active;
}

// Narrower than HostTerminalInputIsInteractive: a pipe gives false here and true there.
bool HostTerminalIsTty() {
    return isatty(0) == 1;
}

bool HostTerminalInputIsInteractive() {
    return InputIsInteractive();
}

bool HostTerminalAsk(std::string* line) {
    Terminal& t = T();
    AskWaiter w;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (!t.active) return false;
        t.asks.push_back(&w);
    }
    // The condition takes the mutex itself, so the wait must start with it released; std::mutex
    // can't be locked twice by one thread.
    HostModalWait([&] {
        std::lock_guard<std::mutex> hold(t.mutex);
        return w.answered || w.ended;
    });
    std::lock_guard<std::mutex> hold(t.mutex);
    // Does nothing when the reader has already taken the entry out. Otherwise it keeps a pointer
    // to this stack frame from staying in the queue.
    t.asks.erase(std::remove(t.asks.begin(), t.asks.end(), &w), t.asks.end());
    if (!w.answered) return false;
    if (line != nullptr) *line = w.line;
    return true;
}

void HostTerminalSetSink(std::function<void(const std::string& line)> sink) {
    Terminal& t = T();
    std::deque<std::string> early;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        t.sink = sink;
        // A null sink leaves the backlog in place for a later one.
        if (sink) early.swap(t.early);
    }
    for (const std::string& line : early)
        sink(line);
}

// The reader reads under this same mutex, so once a pause call returns, no read is under way and
// none starts until the count is back at zero. A resume without a matching pause is ignored.
void HostTerminalPause(bool pause) {
    Terminal& t = T();
    std::lock_guard<std::mutex> hold(t.mutex);
    if (pause) {
        ++t.pauses;
        if (t.wakeWrite >= 0) {
            const char byte = 1;
            // A failed write on a full pipe does no harm, as the pipe is then readable and wakes
            // the reader anyway.
            [[maybe_unused]] const ssize_t n = write(t.wakeWrite, &byte, 1);
        }
    } else if (t.pauses > 0 && --t.pauses == 0) {
        t.unpaused.notify_all();
    }
}

namespace {

// What reaches standard error: one piece at a time, and whether relayed
// output left its last line unfinished.
struct Output {
    std::mutex mutex;
    bool relayedLineOpen = false;
};

Output& Out() {
    static auto* o = new Output;  // never destroyed: relays may outlive main
    return *o;
}

// Loops because write may take only part of the data. Callers hold the Output mutex so that pieces
// don't mix.
void WriteRaw(const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(STDERR_FILENO, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal is gone: nothing to tell
        data += n;
        bytes -= static_cast<size_t>(n);
    }
}

// Owns fd and closes it at its end or on an error. The lock is taken after each read, so a silent
// program doesn't hold up other output.
void Relay(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Output& o = Out();
        std::lock_guard<std::mutex> hold(o.mutex);
        WriteRaw(buf, static_cast<size_t>(n));
        o.relayedLineOpen = buf[n - 1] != '\n';
    }
    close(fd);
}

}  // namespace

void HostTerminalWrite(const std::string& text) {
    Output& o = Out();
    std::lock_guard<std::mutex> hold(o.mutex);
    std::fflush(stderr);  // what stdio holds of this program's own goes first
    // If a relayed program left "50%" without a line end, writing "Done\n" gives "50%\nDone\n" and
    // not "50%Done".
    if (o.relayedLineOpen) WriteRaw("\n", 1);
    o.relayedLineOpen = false;
    WriteRaw(text.data(), text.size());
}

void HostTerminalWriteLine(const std::string& line) {
    HostTerminalWrite(line + "\n");
}

// Takes over fd: the caller must not close or use it afterwards, whether or not the thread starts.
void HostTerminalRelay(int fd) {
    if (fd < 0) return;
    try {
        std::thread(Relay, fd).detach();
    } catch (const std::system_error&) {
        close(fd);  // the program's writes then fail, and nothing waits
    }
}
