// The launcher's one state record, shared by the main thread (Core's
// supervision), the window thread (the icon, its menu and commands) and the
// workstation watchers. Flags are atomics; the texts and process handles are
// read and changed under the record's lock through the calls below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/hostproc.h"
#include "platform/host/trayicon.h"

struct HostWindow;

inline constexpr char kProductName[] = "Zorlo Solo Edition";

// Menu commands; 40004 to 40006 are also the screen sizes.
inline constexpr int32_t kCmdStop = 40001;
inline constexpr int32_t kCmdStartWorkstation = 40002;
inline constexpr int32_t kCmdAbout = 40003;
inline constexpr int32_t kScreenWindowed = 40004;
inline constexpr int32_t kScreenFull = 40005;
inline constexpr int32_t kScreenCustom = 40006;
inline constexpr int32_t kCmdConfigure = 40008;

// Icons (resource ids).
inline constexpr int32_t kIconRunning = kHostIconRunning;
inline constexpr int32_t kIconStarting = kHostIconStarting;

// Core's exit codes as the launcher reads them.
inline constexpr int32_t kCoreExitStop = 20003;
inline constexpr int32_t kCoreExitRestart = 20004;

struct LauncherState {
    std::mutex mutex;  // installDir, coreCmdLine, core, pane, notifyData
    std::string installDir;
    std::string coreCmdLine;
    HostProcess core;
    HostProcess pane;
    NotifyIconData notifyData;

    std::atomic<uint32_t> options{0};
    std::atomic<int32_t> firstRun{0};
    std::atomic<int32_t> updateRun{0};
    std::atomic<int32_t> servicesStarted{0};
    std::atomic<int32_t> restartNoticeShown{0};
    std::atomic<int32_t> configActive{0};
    std::atomic<uint32_t> screenSize{0};
    std::atomic<bool> jobHeld{false};
    // Set when a stop or restart of Core was asked for in this run (from the
    // menu, a signal or the end of the session): Core's end is then no
    // failed start.
    std::atomic<bool> stopOrRestartActive{false};
    std::atomic<bool> visible{false};  // /v

    std::atomic<HostWindow*> notifyWnd{nullptr};
    std::thread trayThread;

    // How this launcher was started (for its restart after an update).
    std::string programPath;
    std::vector<std::string> arguments;  // argv[1..]
};

LauncherState& Launcher();

// The installation folder and Core's command line, copied under the lock.
std::string InstallDir();
void SetInstallDir(const std::string& dir);
