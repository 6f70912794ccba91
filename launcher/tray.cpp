/*
 * Runs the window thread behind the notification icon and carries out what the user, the session
 * or Core's ready message asks for. StartTrayThread blocks until the window exists or could not be
 * made; from then on clicks, terminal lines and session messages arrive in NotifyWndProc and lead
 * to the commands. The icon's record and the process handles are shared with other threads under
 * the launcher state's lock, which is dropped before a process is waited for or a box is shown.
 * EndTrayThread ends the loop.
 */
#include "launcher/tray.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/helpers.h"
#include "launcher/launcher.h"
#include "launcher/launcherstate.h"
#include "launcher/settings.h"
#include "platform/host/debugout.h"
#include "platform/host/desktop.h"
#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/errorstring.h"
#include "platform/host/job.h"
#include "platform/host/terminal.h"
#include "platform/host/window.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/stopsignal.h"

namespace {

constexpr char kTaskbarCreated[] = "TaskbarCreated";
constexpr uint32_t kIconTimeout = 3;
constexpr int32_t kEndWaitMs = 30000;
constexpr auto kTrayEndWait = std::chrono::milliseconds(30000);
constexpr uint32_t kErrorBox = kMbSetForeground | kMbTaskModal | kMbIconError;

constexpr char kTipStarting[] = "Zorlo Solo Edition is starting";
constexpr char kTipRunning[] = "Zorlo Solo Edition is running";
constexpr char kBalloonStarting[] = "Zorlo Solo Edition is starting.  Please wait...";
constexpr char kBalloonReady[] =
    "Zorlo Solo Edition is ready for use.  Double-click this icon to start the workstation.";

// Both stay 0 until the window's create message registers them; the ids are made at run time, so
// they cannot be case labels.
std::atomic<uint32_t> gTaskbarCreatedId{0};
std::atomic<uint32_t> gServicesStartedId{0};

// The window thread's start and end.
struct TrayLife {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;  // the window exists, or making it failed
    bool ended = false;
    bool iconAdded = false;
};
TrayLife gTray;

// The pid of a workstation that is being ended on purpose (0: none).
std::atomic<uint32_t> gPaneEnding{0};

// The menu resource 108: position, id, text.
struct MenuRow {
    int32_t id;  // 0: separator
    const char* text;
};
// Positions count: BuildPopupMenu drops the separator at position 1 by its index, so a row
// inserted above it changes which line vanishes.
constexpr MenuRow kMenu[] = {
    {kCmdStartWorkstation, "S&tart Zorlo Workstation"},
    {0, ""},
    {kScreenCustom, "&Custom Screen Size"},
    {kScreenWindowed, "&Windowed Screen Size"},
    {kScreenFull, "&Full Screen"},
    {0, ""},
    {kCmdAbout, "&About..."},
    {0, ""},
    {kCmdConfigure, "C&onfigure Zorlo Solo Edition"},
    {kCmdStop, "&Stop Zorlo Solo Edition"},
};

// The icon, the menu and the double-click all ask this, so they agree on when the workstation may
// be started. It stays false throughout an update run.
bool RunningLook() {
    const LauncherState& s = Launcher();
    return s.servicesStarted.load() == 1 && s.updateRun.load() == 0;
}

// Shows the record as it is now with `message` (the caller holds the lock).
void NotifyLocked(uint32_t message) {
    HostShellNotifyIcon(message, Launcher().notifyData);
}

// The record's fixed fields.
void BaseRecordLocked(NotifyIconData& d) {
    d.window = Launcher().notifyWnd.load();
    d.id = 0;
    d.callbackMessage = kTrayCallbackMessage;
    d.timeout = kIconTimeout;
    d.infoFlags = kNiifInfo;
    d.infoTitle = kProductName;
}

// Hands out a copy, so the caller can wait for the process without the lock. WatchPane needs that
// lock to clear the handle when the workstation ends.
HostProcess Pane() {
    LauncherState& s = Launcher();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.pane;
}

HostProcess Core() {
    LauncherState& s = Launcher();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.core;
}

void Trace(const char* text) {
    HostOutputDebugString(text);
}

// ---------------------------------------------------------------------------
// Commands

void ChooseScreenSize(int32_t id) {
    LauncherState& s = Launcher();
    // The environment goes first: if the custom size cannot be applied, the state, the stored
    // value and the menu keep the old choice. A running workstation has its own copy of the
    // environment, hence the notice below.
    if (ApplyScreenSize(static_cast<uint32_t>(id)) == 0) return;
    s.screenSize.store(static_cast<uint32_t>(id));
    WriteScreenSize(static_cast<uint32_t>(id));
    TrayMenuChanged();
    if (Pane().Running()) ShowScreenSizeNotice();
}

void Configure() {
    LauncherState& s = Launcher();
    if (s.configActive.load() != 0) {
        HostDialog(kProductName, "A configuration dialog is already running.",
                   kMbSetForeground | kMbIconWarning);
        return;
    }
    if (RunConfiguration() != 0) {
        if (HostDialog(kProductName,
                       "The Zorlo Solo Edition configuration has been changed and requires a "
                       "restart.  Restart now?",
                       kMbSetForeground | kMbIconQuestion | kMbOkCancel) == kIdOk) {
            StopOrRestart(1);
        }
        return;
    }
    uint32_t options = s.options.load();
    // The null arguments leave out the folder, the command line and the first-run and update-run
    // handling, so Core's start is not touched. The number begins with the current options because
    // an absent value leaves it unchanged.
    ApplySettings(nullptr, nullptr, &options, nullptr, nullptr);
    s.options.store(options);
    TrayMenuChanged();
}

void RunCommand(int32_t id) {
    switch (id) {
        case kCmdStop:
            Trace("Menu select: Stop\n");
            if (HostDialog("Confirm Shutdown",
                           "Do you really want to shutdown the Zorlo Solo Edition?",
                           kMbSetForeground | kMbIconQuestion | kMbYesNo) == kIdYes) {
                StopOrRestart(0);
            }
            break;
        case kCmdStartWorkstation:
            Trace("Menu select: Start Workstation\n");
            StartWorkstation();
            break;
        case kCmdAbout:
            Trace("Menu select: About\n");
            ShowAbout();
            break;
        case kScreenWindowed:
        case kScreenFull:
        case kScreenCustom:
            ChooseScreenSize(id);
            break;
        case kCmdConfigure:
            Configure();
            break;
        default:
            break;
    }
}

void DoubleClick() {
    if (RunningLook()) {
        Trace("Left button pressed: Launching Workstation \n");
        StartWorkstation();
        return;
    }
    TimedMessageBox(
        "Zorlo Solo Edition is in the process of starting.  Please wait for the notification "
        "icon to change color before attempting to start a workstation.",
        "Zorlo Solo Edition Startup", kMbSetForeground | kMbIconInfo, 0);
}

void PopupMenu(HostWindow* window) {
    const int32_t chosen = HostTrackPopupMenu(window, BuildPopupMenu());
    if (chosen != 0) RunCommand(chosen);
}

// A line holding one letter chooses the item of that mnemonic, as from the menu.
void ChooseByMnemonic(char letter) {
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // Going through the built menu means a letter reaches only items now on offer: "t" picks
    // "S&tart Zorlo Workstation" and "o" picks "C&onfigure", while the custom and windowed sizes
    // answer only when their option is on.
    for (const HostMenuItem& item : BuildPopupMenu()) {
        if (item.separator || HostMenuMnemonic(item.text) != key) continue;
        if (item.grayed) {
            std::string plain;
            for (const char c : item.text) {
                if (c != '&') plain.push_back(c);
            }
            Trace(("menu: \"" + plain + "\" is greyed\n").c_str());
            return;
        }
        RunCommand(item.id);
        return;
    }
    Trace((std::string("menu: no item with the letter '") + key + "'\n").c_str());
}

void TerminalLine(HostWindow* window, const std::string& text) {
    // The two indexes close in on the text from both ends, so "  Open " becomes "open" and a line
    // of blanks becomes empty, which shows the menu.
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    std::string line = text.substr(a, b - a);
    for (char& c : line)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.empty()) {
        PopupMenu(window);
    } else if (line == "open") {
        DoubleClick();
    } else if (line.size() == 1) {
        ChooseByMnemonic(line[0]);
    } else {
        Trace("menu: an empty line shows the menu, \"open\" starts the workstation, an item's "
              "letter chooses it\n");
    }
}

void ServicesStarted() {
    LauncherState& s = Launcher();
    if (s.updateRun.load() != 0) return;
    // Stored before the menu is rebuilt, because the start item stays grey while RunningLook is
    // false.
    s.servicesStarted.store(1);
    TrayMenuChanged();
    bool balloon = true;
    {
        // The lock is held in two pieces, because StartWorkstation in between takes the same
        // non-recursive mutex and would block on itself. The record is filled here and shown below
        // in one change.
        std::lock_guard<std::mutex> hold(s.mutex);
        NotifyIconData& d = s.notifyData;
        BaseRecordLocked(d);
        d.flags = kNifMessage | kNifIcon | kNifTip;
        d.icon = kIconRunning;
        d.tip = kTipRunning;
        d.info.clear();
    }
    // The balloon invites the user to start the workstation, so it is left out when that is done
    // automatically.
    if (ReadAutoStart() != 0) {
        StartWorkstation();
        balloon = false;
    }
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        NotifyIconData& d = s.notifyData;
        if (balloon) {
            d.flags |= kNifInfo;
            d.info = kBalloonReady;
        }
        NotifyLocked(kNimModify);
    }
    s.restartNoticeShown.store(0);
}

intptr_t NotifyWndProc(HostWindow* window, const HostMsg& msg) {
    switch (msg.message) {
        case kWmCreate:
            gTaskbarCreatedId.store(HostRegisterWindowMessage(window, kTaskbarCreated));
            gServicesStartedId.store(HostRegisterWindowMessage(window, kServicesStartedMessage));
            return 0;
        case kWmQueryEndSession:
            return 1;
        case kWmEndSession:
            // A zero parameter means the session is not ending after all, so the node keeps
            // running.
            if (msg.wParam != 0) StopOrRestart(0);
            return 0;
        case kTrayCallbackMessage:
            if (msg.lParam == kWmLButtonDblClk) DoubleClick();
            if (msg.lParam == kWmRButtonUp) PopupMenu(window);
            return 0;
        case kWmCommand:
            RunCommand(static_cast<int32_t>(msg.wParam & 0xFFFF));
            return 0;
        case kWmConsoleLine:
            TerminalLine(window, msg.text);
            return 0;
        default:
            break;
    }
    // The shell broadcasts this when its taskbar was made anew and the icon is gone, so it is
    // added again. The test against 0 keeps a zero message from matching an id that is not
    // registered yet.
    if (msg.message != 0 && msg.message == gTaskbarCreatedId.load()) AddNotifyIcon();
    if (msg.message != 0 && msg.message == gServicesStartedId.load()) ServicesStarted();
    return 0;
}

void TrayThread() {
    LauncherState& s = Launcher();
    HostWindow* window = nullptr;
    const bool made = HostCreateWindow(kWindowClass, NotifyWndProc, nullptr, &window) == 0;
    if (made) {
        s.notifyWnd.store(window);
        TrayMenuChanged();  // a desktop's icon carries its menu from the start
        AddNotifyIcon();
        if (HostTerminalActive()) HostWindowAttachTerminal(window);
    }
    {
        std::lock_guard<std::mutex> hold(gTray.mutex);
        // Set even when the window could not be made, since StartTrayThread waits for it without a
        // time limit and then tells the cases apart by the window pointer. On success
        // AddNotifyIcon has already run.
        gTray.ready = true;
    }
    gTray.changed.notify_all();
    if (made) {
        HostMsg msg;
        while (HostGetMessage(window, &msg))
            HostDispatchMessage(window, msg);
        // Cleared before the window is destroyed, so that a thread looking it up from now on finds
        // none.
        s.notifyWnd.store(nullptr);
        HostDestroyWindow(window);
    }
    {
        std::lock_guard<std::mutex> hold(gTray.mutex);
        gTray.ended = true;
    }
    gTray.changed.notify_all();
}

void WatchPane(HostProcess pane) {
    pane.Wait(-1);
    LauncherState& s = Launcher();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // By now StartWorkstation may have stored a newer workstation; comparing pids keeps that
        // one's handle from being wiped.
        if (s.pane.pid() == pane.pid()) s.pane = HostProcess();
    }
    if (gPaneEnding.load() == pane.pid()) return;  // ended by a stop or restart
    // With automatic start, closing the workstation stops the whole launcher. Otherwise the node
    // goes on without it.
    if (ReadAutoStart() != 0) StopOrRestart(0);
}

void EndOfSession(StopSignal) {
    if (HostWindow* w = Launcher().notifyWnd.load();
        w != nullptr && HostPostMessage(w, kWmEndSession, 1, 0) == 0) {
        return;
    }
    StopOrRestart(0);
}

}  // namespace

bool StartTrayThread() {
    LauncherState& s = Launcher();
    try {
        s.trayThread = std::thread(TrayThread);
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> hold(gTray.mutex);
    gTray.changed.wait(hold, [] { return gTray.ready; });
    return s.notifyWnd.load() != nullptr;
}

void EndTrayThread() {
    LauncherState& s = Launcher();
    RemoveNotifyIcon();
    if (HostWindow* w = s.notifyWnd.load()) HostPostQuitMessage(w);
    if (!s.trayThread.joinable()) return;
    std::unique_lock<std::mutex> hold(gTray.mutex);
    // A join has no time limit, so the end flag is waited for first. A thread still busy after 30
    // seconds is detached, because destroying a joinable std::thread ends the program.
    if (gTray.changed.wait_for(hold, kTrayEndWait, [] { return gTray.ended; })) {
        hold.unlock();
        s.trayThread.join();
    } else {
        s.trayThread.detach();
    }
}

void AddNotifyIcon() {
    LauncherState& s = Launcher();
    if (s.notifyWnd.load() == nullptr) return;
    std::lock_guard<std::mutex> hold(s.mutex);
    NotifyIconData& d = s.notifyData;
    BaseRecordLocked(d);
    d.flags = kNifMessage | kNifIcon | kNifTip | kNifInfo;
    // The icon may be added again long after the start, so its look follows the present state:
    // once running, it comes back with an empty balloon text.
    if (RunningLook()) {
        d.icon = kIconRunning;
        d.tip = kTipRunning;
        d.info.clear();
    } else {
        d.icon = kIconStarting;
        d.tip = kTipStarting;
        d.info = kBalloonStarting;
    }
    NotifyLocked(kNimAdd);
    // Taken inside the record's lock, in the same order as in RemoveNotifyIcon; opposite orders
    // could deadlock.
    std::lock_guard<std::mutex> tray(gTray.mutex);
    gTray.iconAdded = true;
}

void RemoveNotifyIcon() {
    LauncherState& s = Launcher();
    std::lock_guard<std::mutex> hold(s.mutex);
    {
        std::lock_guard<std::mutex> tray(gTray.mutex);
        // Both StopOrRestart and EndTrayThread come here; the flag makes a second removal do
        // nothing.
        if (!gTray.iconAdded) return;
        gTray.iconAdded = false;
    }
    NotifyIconData& d = s.notifyData;
    d.icon = 0;
    d.tip.clear();
    d.flags = kNifMessage;
    NotifyLocked(kNimDelete);
}

void ModifyNotifyIcon(int32_t icon, const std::string& tip, const std::string& balloon,
                      bool withBalloon) {
    LauncherState& s = Launcher();
    if (s.notifyWnd.load() == nullptr) return;
    std::lock_guard<std::mutex> hold(s.mutex);
    NotifyIconData& d = s.notifyData;
    BaseRecordLocked(d);
    d.flags = kNifMessage | kNifIcon | kNifTip | (withBalloon ? kNifInfo : 0);
    d.icon = icon;
    d.tip = tip;
    d.info = balloon;
    NotifyLocked(kNimModify);
}

std::vector<HostMenuItem> BuildPopupMenu() {
    const LauncherState& s = Launcher();
    const bool sizes = (s.options.load() & 1) != 0;
    const uint32_t screen = s.screenSize.load();
    std::vector<HostMenuItem> items;
    for (size_t position = 0; position < std::size(kMenu); ++position) {
        const MenuRow& row = kMenu[position];
        if (row.id == kScreenFull) continue;  // never offered
        // Without the size option the separator at position 1 goes along with the size rows, or
        // two separators would meet. The ten rows of the table give nine items with the option and
        // six without.
        if (!sizes && (position == 1 || row.id == kScreenCustom || row.id == kScreenWindowed)) {
            continue;
        }
        HostMenuItem item;
        item.id = row.id;
        item.text = row.text;
        item.separator = row.id == 0;
        item.grayed = row.id == kCmdStartWorkstation && !RunningLook();
        item.checkable = sizes && (row.id == kScreenCustom || row.id == kScreenWindowed);
        item.doubleClick = row.id == kCmdStartWorkstation;
        // A separator's id 0 would match a screen size of 0, hence the test. With the full size
        // chosen no item is checked, as its row is skipped.
        item.checked = sizes && row.id != 0 && static_cast<uint32_t>(row.id) == screen;
        items.push_back(item);
    }
    return items;
}

void TrayMenuChanged() {
    if (HostWindow* w = Launcher().notifyWnd.load()) HostSetTrayMenu(w, BuildPopupMenu());
}

void MarkWorkstationEnding() {
    // Must come before the workstation ends, because WatchPane looks at the mark once and would
    // otherwise stop the launcher under automatic start.
    gPaneEnding.store(Pane().pid());
}

// With 1 it returns once both programs have ended or had up to 30 seconds each, and Core's exit
// code carries the restart request. With another value it ends the launcher and does not return.
void StopOrRestart(int32_t restart) {
    LauncherState& s = Launcher();
    s.stopOrRestartActive.store(true);
    const HostProcess pane = Pane();
    if (pane.Running()) {
        // Noted before the request, since the watcher wakes as soon as the workstation is gone
        // and, with automatic start, would turn a restart into a stop.
        gPaneEnding.store(pane.pid());
        pane.RequestExit(kCoreExitStop);
        pane.Wait(kEndWaitMs);
    }
    const HostProcess core = Core();
    if (core.Running()) {
        core.RequestExit(restart == 1 ? kCoreExitRestart : kCoreExitStop);
        core.Wait(kEndWaitMs);
    }
    if (restart == 1) return;
    RemoveNotifyIcon();
    // The job has kill-on-close among its limits, so it is closed only after both programs had
    // their time to end by themselves.
    JobClose();
    s.jobHeld.store(false);
    LauncherExit(0);
}

void StartWorkstation() {
    LauncherState& s = Launcher();
    // Custom rows and columns are read from the settings again at each start, so a change made
    // since is picked up. If the key cannot be opened, nothing starts.
    if (s.screenSize.load() == kScreenCustom && ApplyScreenSize(kScreenCustom) == 0) return;
    if (const HostProcess pane = Pane(); pane.Running()) {
        if (!HostRaiseWindowsOfProcess(pane.pid())) {
            Trace(("RestoreWindowsOfProcess: the workstation (process " +
                   std::to_string(pane.pid()) + ") has no window this display can raise\n")
                      .c_str());
        }
        return;
    }
    const std::string installDir = InstallDir();
    const std::string path = HostSearchPath(HostGetEnv("PATH").value_or(""), "pane");
    if (path.empty()) {
        const std::string text = "Unable to locate pane.exe in " + installDir + " directory tree.\n";
        HostDialog(kProductName, text.c_str(), kErrorBox);
        return;
    }
    HostSpawnSpec spec;
    spec.program = path;
    spec.argv = {path};
    spec.env = HostEnvCopy();
    spec.currentDir = installDir;
    spec.in = HostStdIn::kNull;
    HostProcess pane;
    if (const int32_t rc = HostProcess::Start(spec, &pane); rc != 0) {
        const std::string text = std::string("The Zorlo Workstation failed to start. ") +
                                 ErrorString(rc);
        HostDialog(kProductName, text.c_str(), kErrorBox);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // Stored before the watcher starts, which could otherwise look for the record first and
        // leave an ended workstation standing in it.
        s.pane = pane;
    }
    try {
        std::thread(WatchPane, pane).detach();
    } catch (const std::system_error&) {
        // The workstation runs on unwatched: its end then stops nothing, even with automatic
        // start.
        Trace("StartWorkstation: the workstation's watcher cannot be started\n");
    }
}

// Read from the settings at each call, so a change counts without a restart; a missing key or
// value means no.
int32_t ReadAutoStart() {
    RegKey key;
    if (OpenSettings(kKeyQueryValue, &key) != kRegOk) return 0;
    return SettingDword(key, "Auto Start Workstation").value_or(0) != 0 ? 1 : 0;
}

void ShowAbout() {
    HostDialog("About...",
               "Zorlo Solo Edition version 4.3.5\nZorlo Server version 4.3.5\n"
               "The launcher of the Zorlo server system for a single host.",
               kMbSetForeground | kMbUserIcon);
}

void ShowScreenSizeNotice() {
    HostDialog(kProductName,
               "Please close the Zorlo Workstation and restart it for the screen size changes to "
               "take effect.",
               kMbSetForeground | kMbIconInfo);
}

void CatchEndOfSession() {
    // On a desktop the log-out is the loss of the display connection.
    HostDesktopOnDisplayLost([] { StopOrRestart(0); });
    // The signals share one handler, so each of them leads to the same orderly stop as the end of
    // the session.
    for (const StopSignal sig : {StopSignal::kTerminate, StopSignal::kHangUp,
                                 StopSignal::kInterrupt}) {
        StopSignalCatch(sig, EndOfSession);
    }
}
