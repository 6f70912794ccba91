// The desktop face of the host's user-interface seams (dialog.h, trayicon.h,
// the workstation's windows). A program with a user interface calls
// HostDesktopStart at its start: when a display can be opened (DISPLAY or
// WAYLAND_DISPLAY set, the desktop module loads and GTK initialises), boxes
// become GTK message dialogs, the notification icon a StatusNotifierItem
// (or, where the desktop has no StatusNotifierItem host, an icon in its
// system tray) with its menu, and balloons desktop notifications. Otherwise
// nothing of the desktop is loaded and every seam keeps its terminal face.
//
// The desktop module is libzorlo_desktop.so in the lib folder beside the
// program's bin folder (or the folder of a library that starts it);
// ZORLO_DESKTOP_MODULE names another file. GTK runs on a thread of the
// module's own; the calls below post to it and are thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts the desktop face once per process: true when it is in use.
bool HostDesktopStart();

// The program's answer to the loss of the display (a log-out on a desktop):
// runs on the desktop's thread, need not return. Without one the process
// ends with 1. While it runs, boxes posted to the desktop are not waited for.
using HostDisplayLostHandler = void (*)();
void HostDesktopOnDisplayLost(HostDisplayLostHandler handler);

// Brings the top-level windows of process `pid` to the front, restored from
// an icon: false when the display offers no means to (no desktop, Wayland).
bool HostRaiseWindowsOfProcess(uint32_t pid);

// A plain window titled `title` showing `text` (a stand-in program's face):
// true when it is on the desktop. It stays until the process ends.
bool HostDesktopShowWindow(const char* title, const char* text);

// A dialog of named text values with OK and Cancel (a stand-in's form):
// waits for the user; true for OK with `values` as the user left them, false
// for Cancel (or without a desktop). `values` holds one text per name.
bool HostDesktopForm(const char* title, const std::vector<std::string>& names,
                     std::vector<std::string>* values);
