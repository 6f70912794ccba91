// Console output, traces and the boxes shown to every user session.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/host/dialog.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr int32_t kTraceUnread = INT32_MIN;
std::atomic<int32_t> gTraceLevel{kTraceUnread};

int32_t TraceLevel() {
    int32_t level = gTraceLevel.load();
    if (level != kTraceUnread) return level;
    const char* text = std::getenv("ZORLO_TRACE_LEVEL");
    level = text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
    // A ZoSetTraceLevel that came first wins over the environment.
    int32_t expected = kTraceUnread;
    if (!gTraceLevel.compare_exchange_strong(expected, level)) level = expected;
    return level;
}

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

bool ZoReadSecretLine(char* out, size_t maxBytes, size_t* length) {
    if (out == nullptr || length == nullptr) return false;
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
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
            fits = false;
        }
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    *length = n;
    return !ended && fits;
}
