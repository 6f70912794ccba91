// Test support for programs on a desktop: a private X server (Xvfb, on a
// display number it picks itself) and a private session bus, set in this
// process's environment for the life of the record (so that the programs a
// test starts find them), with the leak-check suppressions of the GTK stack.
// Also small X helpers through xdotool and screenshots of the root window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_process.h"

class DesktopSession {
  public:
    // Why a desktop cannot be had here ("" when it can).
    static std::string Missing() {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/xdotool"}) {
            if (!std::filesystem::exists(tool)) return std::string(tool) + " is not installed";
        }
        const std::string module =
            std::filesystem::path(ZORLO_BIN_DIR).parent_path().string() + "/lib/libzorlo_desktop.so";
        if (!std::filesystem::exists(module)) return "the desktop module was not built (no GTK 3)";
        return "";
    }

    DesktopSession() {
        xvfb_ = std::make_unique<TestChild>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp",
            "-noreset"});
        const std::string number = xvfb_->ReadLine(15000);
        bus_ = std::make_unique<TestChild>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        address_ = bus_->ReadLine(15000);
        if (number.empty() || address_.empty()) return;
        display_ = ":" + number;
        env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", display_));
        env_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr));
        env_.push_back(std::make_unique<ScopedEnv>("GDK_BACKEND", "x11"));
        env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_));
        env_.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
        env_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
        env_.push_back(std::make_unique<ScopedEnv>("ZORLO_DESKTOP_MODULE", nullptr));
        env_.push_back(std::make_unique<ScopedEnv>(
            "LSAN_OPTIONS", "suppressions=" ZORLO_SOURCE_DIR "/tests/desktop_lsan.supp"));
        ok_ = true;
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& display() const { return display_; }
    const std::string& busAddress() const { return address_; }

    // Ends the X server (a log-out's loss of the display).
    void KillDisplay() { xvfb_->Kill(SIGKILL), xvfb_->Wait(5000); }

  private:
    std::unique_ptr<TestChild> xvfb_;
    std::unique_ptr<TestChild> bus_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::string display_, address_;
    bool ok_ = false;
};

// The lines a command writes on its standard output (at most 10 s).
inline std::vector<std::string> CommandLines(const std::vector<std::string>& args) {
    TestChild child(args);
    std::vector<std::string> lines;
    for (std::string line; !(line = child.ReadLine(10000)).empty();)
        lines.push_back(line);
    child.Wait(10000);
    return lines;
}

// The ids of the windows on screen (mapped) whose title matches `pattern` (a
// regular expression).
inline std::vector<std::string> WindowsNamed(const std::string& pattern) {
    return CommandLines({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", pattern});
}

inline std::string WindowName(const std::string& id) {
    const std::vector<std::string> lines = CommandLines({"/usr/bin/xdotool", "getwindowname", id});
    return lines.empty() ? "" : lines[0];
}

// Waits up to `timeoutMs` for a window titled like `pattern`: its id or "".
inline std::string WaitForWindow(const std::string& pattern, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<std::string> ids = WindowsNamed(pattern);
        if (!ids.empty()) return ids.front();
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Sends key `key` (an X key name) to window `id`: the window gets the input
// focus and the key is pressed and released through the XTEST device. (With
// "key --window" xdotool chooses the way for the press and for the release
// apart: a key that closes the window is pressed through XTEST, its release
// then goes to the gone window and fails, and the server, which still holds
// the key down, auto-repeats it into whichever window has the focus next.)
inline void SendKey(const std::string& id, const std::string& key) {
    CommandLines({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", key});
}
