// The launcher's entry and its supervision of Core: the switches, the job,
// the second instance, the window thread, one run of Core after another
// with the settings applied before each, Core's exit codes, and the restart
// protocol with the update list between two runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kLauncherUsageExit = 1639;
inline constexpr int32_t kLauncherSecondInstanceFailed = 1;
// A start that cannot succeed (a check before Core's first start refused it)
// or that failed (Core ended with a stop code before its services started).
inline constexpr int32_t kLauncherStartFailed = 1;

// The launcher's whole run (Windows' wWinMain): its exit code, 0 after a stop
// or a handled switch, 1 when a second instance fails to apply the settings
// or a start cannot succeed or failed, 1639 after the usage box. `args` are the program's arguments
// after its name; `programPath` the path it was started from.
int32_t LauncherMain(const std::string& programPath, const std::vector<std::string>& args);

// Deletes the launcher's program file left by an update ("<name>.deleted"
// beside the launcher's own program file): true when one was deleted.
bool DeleteOldLauncher();

// The one way the launcher ends, whichever thread decides: the exit code
// reaches the parent through the exit channel; a second caller waits for the
// first.
[[noreturn]] void LauncherExit(int32_t code);
