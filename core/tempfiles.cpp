/*
 * Picks and creates a temporary folder at start, then keeps it purged from a process that sleeps
 * until midnight. CoreInitTempDir settles the folder first, publishes it in the environment if it
 * chose the folder itself, and only then spawns the purge process. That process gets no argument:
 * it looks the folder up through the same variable before each purge.
 */
#include "core/tempfiles.h"

#include <cstdio>
#include <optional>
#include <string>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/purge.h"
#include "platform/host/environ.h"
#include "platform/kernel/hostfs.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr char kTempVariable[] = "ZORLO_TEMP";
constexpr char kTempPrefix[] = "zorlo-temp";
constexpr char kFailureTitle[] = "Zorlo Core: Temporary Directory Initialization Failure";
constexpr uint32_t kFailureStyle = 0x201010;
constexpr uint32_t kDayMs = 86400000;
constexpr uint32_t kHourMs = 3600000;

// A variable that is set but empty counts as unset, so callers never get an empty path.
std::optional<std::string> TempDir() {
    std::optional<std::string> dir = HostGetEnv(kTempVariable);
    if (dir && dir->empty()) dir.reset();
    return dir;
}

}  // namespace

void CoreInitTempDir() {
    std::string dir;
    int32_t rc;
    if (const std::optional<std::string> set = TempDir()) {
        dir = *set;
        rc = TvCreateDir(dir.c_str());
        // A configured folder that exists already is as good as a new one.
        if (rc == kTvErrAlreadyExists) rc = 0;
    } else {
        // Never the runtime folder: the purge would delete the node's objects.
        dir = TvUserTempPath(kTempPrefix);
        rc = TvCreatePrivateDir(dir.c_str());
        // Must come before the spawn below: the purge process finds the folder only through this
        // variable.
        if (rc == 0) HostSetEnv(kTempVariable, dir.c_str());
    }
    if (rc != 0) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Unable to create the Zorlo temporary directory \"%s\". (rc = %d)",
                      dir.c_str(), rc);
        CoreTrace(1, "\n%s", text);
        ZoNotifyAllSessions(kFailureTitle, text, kFailureStyle, 0, 0);
        CoreExit(rc);
    }
    if (Spawn(CoreTempFilesThread, 0, "CoreTempFilesThread", 32, 0x10000) == 0) {
        CoreTrace(1, "\nFailed to spawn CoreTempFilesThread");
        NineOneOneFunc(1, "CoreMainProcess: Failed to spawn CoreTempFilesThread", 0, "coremain",
                       __LINE__, __DATE__);
    }
}

void CoreTempFilesThread(intptr_t) {
    const std::optional<std::string> dir = TempDir();
    if (CorePurgeDir(dir ? dir->c_str() : nullptr, nullptr, 1) == 0) {
        CoreTrace(2, "%s", "Error deleting files in %ZORLO_TEMP% directory on startup");
    }
    for (;;) {
        const int32_t hour = TvLocalTime(TvTimeNow()).hour;
        if (hour == 0) {
            const std::optional<std::string> now = TempDir();
            if (CorePurgeDir(now ? now->c_str() : nullptr, nullptr, 2) == 0) {
                CoreTrace(2, "%s", "Error deleting files in TEMP directory on timer");
            }
            // A full day from hour 0 leads back to hour 0 without a second purge in the same hour.
            Dawdle(kDayMs);
        } else {
            // Sleeps whole hours, keeping the minutes: at 22:40 it waits 24 - 22 = 2 hours and
            // wakes at 00:40, still in hour 0. If the clock was shifted meanwhile, the loop just
            // computes a new wait.
            Dawdle(kDayMs - static_cast<uint32_t>(hour) * kHourMs);
        }
    }
}
