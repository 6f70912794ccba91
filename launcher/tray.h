// The launcher's window and notification icon: the window thread, its window
// procedure (the notice that Core's services started, the end of the log-on,
// the icon's double-click and popup menu, the menu's commands), the icon's
// looks, stopping and restarting the whole system, and the workstation.
//
// This is the state machine of the icon; how the icon, its menu and boxes
// look is the face of platform/host (trayicon.h, dialog.h, window.h): without
// a display the icon is a line on standard error, and terminal lines drive
// the menu: an empty line shows the popup menu, "open" is the icon's
// double-click, a line holding an item's letter (t, c, w, a, o, s) chooses
// that item as from the menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/trayicon.h"

// The icon's callback message (its mouse messages come as this message with
// the mouse message in lParam).
inline constexpr uint32_t kTrayCallbackMessage = 0x8001;
inline constexpr char kWindowClass[] = "ZoWndClass";

// Starts the window thread and waits until its window exists: true, or false
// when the window could not be made (the thread has ended silently; the
// launcher goes on without icon and menu).
bool StartTrayThread();
// Ends the window thread: the icon removed, the window destroyed (its
// presence released). Waits up to 30 s for the thread.
void EndTrayThread();

// Adds the icon in the starting or running look; removes it.
void AddNotifyIcon();
void RemoveNotifyIcon();
// A look of the launcher's own (first run, update run, restart): icon, tip
// and, with `withBalloon`, the balloon text.
void ModifyNotifyIcon(int32_t icon, const std::string& tip, const std::string& balloon,
                      bool withBalloon);
// The popup menu (resource 108) as it is built for the state as it is now.
std::vector<HostMenuItem> BuildPopupMenu();
// Tells the face that the menu's state (services started, update run,
// options, screen size) changed.
void TrayMenuChanged();

// Makes the workstation end with 20003 and Core with 20004 (`restart` 1) or
// 20003 (0), waiting up to 30 s for each. 1 returns; 0 removes the icon,
// closes the job and ends the launcher (it does not return).
void StopOrRestart(int32_t restart);
// Marks the running workstation as ended on purpose: its watcher then stops
// nothing when it ends.
void MarkWorkstationEnding();

// Starts the workstation (pane), or, when it runs, raises its windows.
void StartWorkstation();
// 1 when "Auto Start Workstation" reads nonzero.
int32_t ReadAutoStart();
void ShowAbout();
void ShowScreenSizeNotice();

// SIGTERM, SIGHUP and SIGINT are the end of the log-on: StopOrRestart(0),
// through the window when it exists. On a desktop the loss of the display
// connection is too (on the desktop's thread, directly).
void CatchEndOfSession();
