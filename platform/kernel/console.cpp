// Console output, traces and the boxes shown to every user session.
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
