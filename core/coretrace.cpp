/*
 * Opens Core's log, formats trace lines into it and closes it. CoreTrace drops its line while the
 * log is not open, so it may be called before CoreLogInit and after CoreLogTerm.
 */
#include "core/coretrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/coreexit.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/t611.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/corestate.h"
#include "platform/net/sysarea/corestatus.h"

namespace {

constexpr uint32_t kLogOptions = 12;  // the date in the stamp (4); 8 has no effect here
constexpr uint32_t kTraceLevelBits = 0x20000000;

}  // namespace

void CoreLogInit() {
    if (const auto level = HostGetEnv("ZORLO_LOG_LEVEL")) {
        long value = 0;
        if (std::sscanf(level->c_str(), "%ld", &value) == 1) {
            CoreLogLevelSet(static_cast<int32_t>(value));
        }
    }
    const std::string logs = GetLOGSPath();
    const std::string logPath = logs + "/" + CoreGetLogFileName();
    const std::string oldPath = logs + "/" + CoreGetOldLogFileName();
    const int32_t rc = T611Init(logPath.c_str(), oldPath.c_str(), nullptr, 0, kLogOptions,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    if (rc != 0) {
        // Printed plainly, as there is no log to write to yet.
        CorePrintMsgPlain(kMsgLogInitFailed, {CoreMsgArg(logPath), CoreMsgArg(rc)});
        CoreExit(kCoreFailed);
    }
    // The boxes Core shows go into its log too.
    HostDialogSetLog([](const char* line) { CoreTrace(0, "\n%s", line); });
}

void CoreLogTerm() {
    // The dialog hook goes first, so that no box is logged while the log closes.
    HostDialogSetLog(nullptr);
    T611Term();
}

bool CoreIsLogReady() {
    return T611IsOpen();
}

void CoreTrace(int32_t level, const char* fmt, ...) {
    // A line is written when its level is at most the log level: at log level 0, level 1 lines are
    // dropped.
    if (fmt == nullptr || CoreLogLevelGet() < level || !CoreIsLogReady()) return;
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up the argument list, so it works on a copy and args stays fresh for the real
    // formatting.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), fmt, args);
    va_end(args);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (!text.empty() && text[0] == '\n') text[0] = ' ';
    // Passed as an argument to "%s", so percent signs in the finished text are not read as
    // formats.
    T611Log(kT611ClassAlways, kTraceLevelBits, 0, 0, "%s", text.c_str());
}
