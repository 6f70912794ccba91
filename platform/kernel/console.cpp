// Console output, traces and the boxes shown to every user session.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/host/dialog.h"
#include "platform/kernel/kernel.h"

namespace {

// Marks that the environment has not been read yet. ZoSetTraceLevel stores 0 in its place, so a
// caller can't bring this state back.
constexpr int32_t kTraceUnread = INT32_MIN;
std::atomic<int32_t> gTraceLevel{kTraceUnread};

// Reads the environment on first use and keeps the result. A missing variable or text without a
// leading number gives 0, which turns traces off.
int32_t TraceLevel() {
    int32_t level = gTraceLevel.load();
    if (level != kTraceUnread) return level;
    const char* text = std::getenv("ZORLO_TRACE_LEVEL");
    level = text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
    // A ZoSetTraceLevel that came first wins over the environment.
    int32_t expected = kTraceUnread;
    // On failure the exchange loads the value already stored into expected, so racing threads all
    // return the same level.
    if (!gTraceLevel.compare_exchange_strong(expected, level)) level = expected;
    return level;
}

// The lock is recursive, so the stdio calls inside can take it again. The caller keeps ownership
// of args and ends it.
void WriteOut(const char* fmt, va_list args) {
    // stdout's own lock keeps one call's text together.
    flockfile(stdout);
    std::vfprintf(stdout, fmt, args);
    std::fflush(stdout);
    funlockfile(stdout);
}

}  // namespace

void zoprintf(const char* fmt, ...) {
    if (fmt == nullptr) return;
    va_list args;
    va_start(args, fmt);
    WriteOut(fmt, args);
    va_end(args);
}

bool ZoErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

// At a current level of 2, messages of level 1 and 2 pass and 3 does not. A current level of 0 or
// less silences everything, even messages of level 0.
bool ZoTraceOn(int32_t level) {
    const int32_t current = TraceLevel();
    return current > 0 && level <= current;
}

void ZoSetTraceLevel(int32_t level) {
    gTraceLevel.store(level == kTraceUnread ? 0 : level);
}

void zotrace(int32_t level, const char* fmt, ...) {
    if (fmt == nullptr || !ZoTraceOn(level)) return;
    va_list args;
    va_start(args, fmt);
    WriteOut(fmt, args);
    va_end(args);
}

int32_t ZoNotifyAllSessions(const char* title, const char* text, uint32_t flags, int32_t, int32_t) {
    return HostDialog(title, text, flags);
}

int32_t ZoMessageBoxRetryCancel(const char* title, const char* text) {
    return HostDialogWithDefault(title, text, kMbRetryCancel | kMbIconWarning, kIdRetry);
}

// Stores the line without a terminating zero; *length tells its size. The result is false when
// input ends before any byte is stored, or when the line is longer than maxBytes. A last line
// without a newline still counts.
bool ZoReadSecretLine(char* out, size_t maxBytes, size_t* length) {
    if (out == nullptr || length == nullptr) return false;
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Only the echo goes off, so the terminal still delivers whole lines and Backspace works.
        // TCSAFLUSH also drops input typed before the switch.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Read byte by byte, so that nothing after the line is taken from the
    // input.
    size_t n = 0;
    bool ended = false, fits = true;
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) {
            ended = n == 0;
            break;
        }
        if (c == '\n') break;
        if (n < maxBytes) {
            out[n++] = c;
        } else {
            // Keeps reading up to the newline, or the rest of the long line would be taken as the
            // next input.
            fits = false;
        }
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is moved to a new line here.
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    *length = n;
    return !ended && fits;
}

bool ZoConsoleInteractive() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void ZoDiscardTypedAhead() {
    if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

// A line over maxBytes is cut without notice: with maxBytes 3, "abcde" gives "abc" and true. An
// empty line also returns true; false means that no byte came before the end of input or an error.
bool ZoReadLine(std::string* line, size_t maxBytes) {
    if (line == nullptr) return false;
    line->clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line->size() < maxBytes) line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

namespace {

// True when a byte follows within `ms` milliseconds.
bool MoreWithin(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

// How long the rest of an escape sequence may take to follow its Esc.
constexpr int kSequenceMs = 50;

}  // namespace

int32_t ZoReadKey() {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        // Without ICANON a key arrives before Enter is pressed, and without ISIG Ctrl-C arrives as
        // byte 3. With ICRNL off as well, Enter reads as 13 instead of 10.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t got = 0;
    do {
        got = read(STDIN_FILENO, &c, 1);
    } while (got < 0 && errno == EINTR);
    int32_t key = got == 1 ? c : kZoKeyEnd;
    // An Esc with nothing behind it within the wait is returned as the Esc key itself. On piped
    // input there is no wait, and the bytes of a sequence come back one per call.
    if (key == 0x1B && terminal && MoreWithin(kSequenceMs)) {
        // The rest of the sequence, so that none of it counts as a key.
        while (MoreWithin(kSequenceMs) && read(STDIN_FILENO, &c, 1) == 1) {
        }
        key = kZoKeySequence;
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // ISIG was off during the read, so the signal has to be raised by hand. If a handler returns,
    // the caller still gets 3.
    if (terminal && key == 0x03) std::raise(SIGINT);  // Ctrl-C, with the terminal restored
    return key;
}
