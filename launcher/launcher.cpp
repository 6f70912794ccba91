#include "launcher/launcher.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "launcher/corelog.h"
#include "launcher/helpers.h"
#include "launcher/launcherjob.h"
#include "launcher/launcherstate.h"
#include "launcher/settings.h"
#include "launcher/startcheck.h"
#include "launcher/tray.h"
#include "launcher/updlist.h"
#include "platform/host/debugout.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/errorstring.h"
#include "platform/host/job.h"
#include "platform/host/terminal.h"
#include "platform/host/window.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/corenames.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kCoreExitNone = 0;
constexpr int32_t kCoreExitEnded = 20002;
constexpr int32_t kCoreExitKilled = -1;  // 0xFFFFFFFF
constexpr int32_t kCoreExitSilent = 0x40010004;

// How long the end of Core waits for the tray's window to take in a notice
// Core sent just before it ended (the window may be showing a box).
constexpr int32_t kNoticeFlushMs = 5000;
constexpr uint32_t kStopBox = kMbSetForeground | kMbTaskModal | kMbIconError;

// What the launcher does after a run of Core: stop, run it again, or end
// with kLauncherStartFailed (a start that failed).
enum class After { kStop, kRestart, kFailed };

struct Switches {
    bool admin = false;
    bool configure = false;
    bool about = false;
    bool container = false;
};

// Reads the switches; false after the usage box.
bool ReadSwitches(const std::vector<std::string>& args, Switches* sw) {
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + a;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t end = line.find_first_of(" ,", pos);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty() || (token[0] != '/' && token[0] != '-')) continue;
        const char c =
            token.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(token[1])))
                             : '\0';
        switch (c) {
            case 'a':
                sw->admin = true;
                break;
            case 'c':
                sw->configure = true;
                break;
            case 'i':
                sw->about = true;
                break;
            case 'o':
                sw->container = true;
                break;
            case 'v':
                Launcher().visible.store(true);
                break;
            default:
                HostDialog("Zorlo.exe",
                           "Usage: Zorlo.exe [/a] [/c] [/v]\n"
                           "/a - run with administrator privileges\n"
                           "/c - run configuration tool; disables /a\n"
                           "/i - display the version information\n"
                           "/v - run with visible service windows",
                           kMbSetForeground | kMbIconError);
                return false;
        }
    }
    return true;
}

void Box(const std::string& text, uint32_t flags, const char* caption = kProductName) {
    HostDialog(caption, text.c_str(), flags);
}

// Stop: the icon goes, and the launcher ends with 0.
int32_t Stop() {
    RemoveNotifyIcon();
    return 0;
}

// Step 2: a launcher already runs: the settings, the screen size and the
// workstation, then the end.
int32_t SecondInstance() {
    std::string dir, unused;
    if (ApplySettings(&dir, &unused, nullptr, nullptr, nullptr) == 0) {
        return kLauncherSecondInstanceFailed;
    }
    LauncherState& s = Launcher();
    s.screenSize.store(ReadScreenSize());
    if (ApplyScreenSize(s.screenSize.load()) == 0) {
        s.screenSize.store(kScreenFull);
        ApplyScreenSize(kScreenFull);
        WriteScreenSize(kScreenFull);
    }
    StartWorkstation();
    return 0;
}

// How a run of Core begins.
enum class Begin { kGo, kStop, kRefused };

// Steps 4.1 and 4.2: the settings of this run, looked at first before the
// first start of Core (`firstStart`).
Begin SettingsOfRun(bool firstStart) {
    LauncherState& s = Launcher();
    std::string dir, cmd;
    uint32_t options = s.options.load();
    int32_t firstRun = 0, updateRun = 0;
    bool refused = false;
    const auto apply = [&] {
        if (firstStart && !CheckBeforeFirstStart()) {
            refused = true;
            return 0;
        }
        return ApplySettings(&dir, &cmd, &options, &firstRun, &updateRun);
    };
    const auto failed = [&] { return refused ? Begin::kRefused : Begin::kStop; };
    if (IsConfigured() != 0) {
        if (apply() == 0) return failed();
    } else if (s.configActive.load() == 0) {
        const std::string question = std::string(kProductName) +
                                     " has not been configured.  Do you want to run " +
                                     kProductName + " configuration now?";
        if (HostDialog(kProductName, question.c_str(),
                       kMbSetForeground | kMbIconWarning | kMbYesNo) != kIdYes) {
            Box("Zorlo Solo Edition cannot be used until it has been configured.",
                kMbSetForeground | kMbIconError);
            return Begin::kStop;
        }
        RunConfiguration();
        if (IsConfigured() == 0) {
            Box("Zorlo Solo Edition has not been configured correctly.  Please refer to the Zorlo "
                "documentation for assistance.",
                kMbSetForeground | kMbIconError);
            return Begin::kStop;
        }
        if (apply() == 0) return failed();
    } else {
        // A configuration dialog is open: the run goes on with the values held.
        return Begin::kGo;
    }
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.coreCmdLine = cmd;
    }
    s.options.store(options);
    s.firstRun.store(firstRun);
    s.updateRun.store(updateRun);
    TrayMenuChanged();
    return Begin::kGo;
}

// Steps 4.3 to 4.8: Core started; false after a message (the launcher stops).
bool StartCore() {
    LauncherState& s = Launcher();
    if (s.firstRun.load() != 0) {
        ModifyNotifyIcon(kIconStarting, "Zorlo Solo Edition is initializing",
                         "Zorlo Solo Edition is starting for the first time.  Initialization is "
                         "in progress.  Please wait...",
                         true);
    } else if (s.updateRun.load() != 0) {
        ModifyNotifyIcon(kIconStarting, "Zorlo Solo Edition is updating",
                         "Zorlo Solo Edition is updating its software.  Please wait...", true);
    }
    DeleteOldLauncher();
    if (!s.visible.load()) HostSetEnv("ZORLO_CONSOLE_HIDDEN", "YES");
    s.screenSize.store(ReadScreenSize());
    if (ApplyScreenSize(s.screenSize.load()) == 0) {
        s.screenSize.store(kScreenFull);
        ApplyScreenSize(kScreenFull);
        WriteScreenSize(kScreenFull);
    }
    TrayMenuChanged();

    const std::string installDir = InstallDir();
    const std::string path = HostSearchPath(HostGetEnv("PATH").value_or(""), "core");
    if (path.empty()) {
        Box("Unable to locate core.exe in " + installDir + " directory tree.\n", kStopBox);
        return false;
    }
    std::string cmd;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        cmd = s.coreCmdLine;
    }
    if (cmd.size() > kCoreCmdLineChars) {
        // A longer line would be cut, and the cut would change Core's options.
        Box("Zorlo Solo Edition failed to start. Core's command line is longer than " +
                std::to_string(kCoreCmdLineChars) + " characters.",
            kMbSetForeground | kMbIconError);
        return false;
    }
    HostSpawnSpec spec;
    spec.program = path;
    spec.argv = HostSplitCommandLine(cmd.c_str());
    spec.env = HostEnvCopy();
    spec.currentDir = installDir;
    spec.ownProcessGroup = true;  // Ctrl-C in the launcher's terminal reaches the launcher only
    spec.in = HostStdIn::kNull;
    if (s.visible.load()) {
        // Core's console: its output (and its services') comes through the
        // launcher, so that the launcher's own lines begin on lines of their
        // own after a message of Core's that ended without a line feed.
        spec.joinJob = true;
        spec.out = HostStdOut::kPipe;
    } else {
        spec.joinJob = false;  // Core joins the job by name itself
        spec.out = HostStdOut::kNull;
        spec.err = HostStdErr::kNull;
    }
    HostProcess core;
    if (const int32_t rc = HostProcess::Start(spec, &core); rc != 0) {
        Box(std::string("Zorlo Solo Edition failed to start. ") + ErrorString(rc),
            kMbSetForeground | kMbIconError);
        return false;
    }
    HostTerminalRelay(core.TakeOutput());
    std::lock_guard<std::mutex> hold(s.mutex);
    s.core = core;
    return true;
}

// Core ended with a stop code before its services had started, and nobody
// asked it to: the start failed, and the box says how it ended.
void StartFailed(int32_t code) {
    const std::string log = GetLOGSPath() + "/" + CoreGetLogFileName();
    const std::string last = CoreLastWordsOfFile(log);
    char exit[48];
    std::snprintf(exit, sizeof exit, "%d (0x%08X)", static_cast<int>(code),
                  static_cast<unsigned>(code));
    Box(std::string(kProductName) + " did not start: core ended with exit code " + exit +
            " before its services had started." +
            (last.empty() ? " Its log " + log + " says nothing more."
                          : " It said last (in its log " + log + "):\n" + last),
        kMbSetForeground | kMbIconError);
}

// Whether Core's end is a failed start: before the services started, with
// no stop or restart asked for.
bool EndedEarly() {
    const LauncherState& s = Launcher();
    return s.servicesStarted.load() == 0 && !s.stopOrRestartActive.load();
}

After ActOnExitCode(int32_t code) {
    LauncherState& s = Launcher();
    switch (code) {
        case kCoreExitNone:
        case kCoreExitEnded:
        case kCoreExitStop:
        case kCoreExitKilled:
            if (s.updateRun.load() != 0) {
                HostUnsetEnv("ZORLO_UPDATE_FILE");
                return After::kRestart;
            }
            if (EndedEarly()) {
                StartFailed(code);
                return After::kFailed;
            }
            return After::kStop;
        case kCoreExitRestart:
            return After::kRestart;
        case kCoreExitSilent:
            return After::kStop;
        default: {
            char text[160];
            std::snprintf(text, sizeof text,
                          "An unrecognized core.exe exit code %d (0x%08X) was returned.  core.exe "
                          "will not be restarted.",
                          static_cast<int>(code), static_cast<unsigned>(code));
            Box(text, kMbSetForeground | kMbIconError);
            return EndedEarly() ? After::kFailed : After::kStop;
        }
    }
}

void DeleteRunValues(bool firstRun, bool updateRun) {
    RegKey key;
    if (OpenSettings(kKeyQueryValue | kKeySetValue, &key) != kRegOk) {
        HostOutputDebugString("Restart: the settings cannot be opened to delete the run values\n");
        return;
    }
    std::vector<const char*> names;
    if (firstRun) names = {"First Run", "Pod Size"};
    if (updateRun) names.push_back("Update Run");
    for (const char* name : names) {
        const int32_t rc = HostRegDeleteValue(key, name);
        if (rc != kRegOk && rc != kRegNotFound) {
            HostOutputDebugString((std::string("Restart: \"") + name +
                                   "\" was not deleted from the settings (" +
                                   std::to_string(rc) + ")\n")
                                      .c_str());
        }
    }
}

// The restart protocol: true when the next run begins.
bool Restart() {
    LauncherState& s = Launcher();
    s.servicesStarted.store(0);
    const bool firstRun = s.firstRun.load() != 0;
    const bool updateRun = s.updateRun.load() != 0;
    if (updateRun) s.updateRun.store(0);
    if (firstRun || updateRun) DeleteRunValues(firstRun, updateRun);
    TrayMenuChanged();
    const bool balloon = s.restartNoticeShown.load() == 0;
    ModifyNotifyIcon(kIconStarting, "Zorlo Solo Edition is restarting",
                     "Zorlo Solo Edition is restarting.  Please wait...", balloon);
    if (balloon) s.restartNoticeShown.store(1);

    if (WaitForKernelRelease() != 0) {
        if (ApplyUpdateList() == 0) {
            Box("The Zorlo Solo Edition components failed to update.  Zorlo Solo Edition is "
                "terminating.",
                kStopBox, "Zorlo Update Failed");
            return false;
        }
        return true;
    }
    // Something of the node still holds the kernel library: end the job's
    // members (a workstation ended so is no stop of the system).
    MarkWorkstationEnding();
    TerminateJobMembers(GetProcPid());
    if (WaitForKernelRelease() != 0) return true;  // the list waits for the next restart
    Box("The Zorlo Solo Edition software failed to completely shutdown.  Please restart Zorlo "
        "Solo Edition to continue updating.",
        kStopBox);
    if (s.jobHeld.load()) {
        RemoveNotifyIcon();
        JobTerminate(0);
    }
    return false;
}

}  // namespace

LauncherState& Launcher() {
    static auto* state = new LauncherState;  // never destroyed: threads may outlive main
    return *state;
}

std::string InstallDir() {
    LauncherState& s = Launcher();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.installDir;
}

void SetInstallDir(const std::string& dir) {
    LauncherState& s = Launcher();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.installDir = dir;
}

bool DeleteOldLauncher() {
    const fs::path self(Launcher().programPath);
    if (self.empty()) return false;
    const fs::path old = self.parent_path() / (self.filename().string() + ".deleted");
    std::error_code ec;
    return fs::remove(old, ec);
}

void LauncherExit(int32_t code) {
    ReturnWithCode(code);
}

int32_t LauncherMain(const std::string& programPath, const std::vector<std::string>& args) {
    LauncherState& s = Launcher();
    s.programPath = programPath;
    s.arguments = args;

    Switches sw;
    if (!ReadSwitches(args, &sw)) return kLauncherUsageExit;
    if (sw.container) {
        Box("To open this Zorlo Container file, drag it to the Zorlo Workstation Desktop.  You "
            "can then open it within the Zorlo Workstation.",
            kMbIconInfo, "Zorlo Container File");
        return 0;
    }
    if (sw.about) {
        ShowAbout();
        return 0;
    }
    if (sw.configure) {
        RunConfiguration();
        return 0;
    }
    if (sw.admin && IsUserAdmin() == 0) {
        std::string line;
        for (const std::string& a : args)
            line += (line.empty() ? "" : " ") + a;
        RelaunchElevated(line);
    }

    HostTerminalStart();
    CatchEndOfSession();
    s.jobHeld.store(CreateLauncherJob(true));
    if (HostFindWindow(kWindowClass)) return SecondInstance();
    StartTrayThread();

    for (bool firstStart = true;; firstStart = false) {
        const Begin begin = SettingsOfRun(firstStart);
        if (begin == Begin::kRefused) {
            RemoveNotifyIcon();
            return kLauncherStartFailed;
        }
        s.stopOrRestartActive.store(false);
        if (begin == Begin::kStop || !StartCore()) return Stop();
        HostProcess core;
        {
            std::lock_guard<std::mutex> hold(s.mutex);
            core = s.core;
        }
        int32_t code = 0;
        core.Wait(-1, &code);
        // Core may send its notice and end a moment later: the tray's window
        // takes the notice in before the end is judged.
        if (HostWindow* window = s.notifyWnd.load()) HostWindowFlush(window, kNoticeFlushMs);
        const After after = ActOnExitCode(code);
        if (after == After::kFailed) {
            RemoveNotifyIcon();
            return kLauncherStartFailed;
        }
        if (after == After::kStop || !Restart()) return Stop();
    }
}
