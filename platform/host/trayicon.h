// The notification icon and its popup menu (Shell_NotifyIcon and
// TrackPopupMenuEx). Each change of the icon is a line on standard error and
// the popup menu is written one item a line; without a display the menu's
// choice comes later, as a terminal line of the program (terminal.h). On the
// desktop (desktop.h) the icon is also a StatusNotifierItem (or a system-tray
// icon), a balloon a desktop notification, and the menu set by
// HostSetTrayMenu is the icon's menu: a chosen item comes to the window as
// kWmCommand with its id, the icon's secondary activation (a middle click,
// which the hosts offer only while the item marked doubleClick is enabled)
// as the callback message with WM_LBUTTONDBLCLK, a returning tray host as
// "TaskbarCreated". Every call is thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostWindow;

// Shell_NotifyIcon messages and record flags (Windows values).
inline constexpr uint32_t kNimAdd = 0;
inline constexpr uint32_t kNimModify = 1;
inline constexpr uint32_t kNimDelete = 2;
inline constexpr uint32_t kNifMessage = 0x01;
inline constexpr uint32_t kNifIcon = 0x02;
inline constexpr uint32_t kNifTip = 0x04;
inline constexpr uint32_t kNifInfo = 0x10;
inline constexpr uint32_t kNiifInfo = 0x01;  // the balloon's information icon

// The icons a face can show, by resource id: the running and the starting
// icon of the Solo Edition.
inline constexpr int32_t kHostIconRunning = 101;
inline constexpr int32_t kHostIconStarting = 102;

// The notification icon record (NOTIFYICONDATA): the icon is a resource id.
struct NotifyIconData {
    HostWindow* window = nullptr;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t callbackMessage = 0;
    int32_t icon = 0;  // 0: none
    std::string tip;
    std::string infoTitle;
    std::string info;
    uint32_t infoFlags = 0;
    uint32_t timeout = 0;
};

// Adds, changes or deletes the icon: true. The line written: the message,
// the icon, the tip and, with kNifInfo, the balloon's title and text, e.g.
//   tray: NIM_MODIFY icon 101 tip "Zorlo Solo Edition is running" balloon
//   "Zorlo Solo Edition": "Zorlo Solo Edition is ready for use. ..."
bool HostShellNotifyIcon(uint32_t message, const NotifyIconData& data);

// One item of a popup menu; the letter after '&' in `text` is its mnemonic.
struct HostMenuItem {
    int32_t id = 0;
    std::string text;
    bool separator = false;
    bool grayed = false;
    bool checkable = false;  // a check item (checked or not)
    bool checked = false;
    // The item the icon's double-click stands for: a desktop's secondary
    // activation (a middle click) activates it, as the double-click.
    bool doubleClick = false;
};

// The mnemonic of a menu text (the letter after '&', lowered), 0 for none.
char HostMenuMnemonic(const std::string& text);

// TrackPopupMenuEx with TPM_RETURNCMD: the command chosen, 0 for none. Here
// the menu is written (one line an item: its text without '&', its
// mnemonic in brackets, "greyed" or "checked") and 0 is returned.
int32_t HostTrackPopupMenu(HostWindow* window, const std::vector<HostMenuItem>& items);

// The menu as it stands now, for a face that keeps its menu on screen all
// the time; a face without a display keeps nothing.
void HostSetTrayMenu(HostWindow* window, const std::vector<HostMenuItem>& items);
