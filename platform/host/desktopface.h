// What the desktop module (libzorlo_desktop.so) and its loader (desktop.cpp)
// share: the one C entry of the module and the table of its calls. Records
// carry plain C data, copied by the module before a call returns. Every call
// but `start` posts its work to the module's GTK thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/host/window.h"

inline constexpr uint32_t kDesktopFaceVersion = 1;
inline constexpr char kDesktopFaceSymbol[] = "ZorloDesktopFace";
inline constexpr char kDesktopModuleFile[] = "libzorlo_desktop.so";

// What the module tells the loader (called on the GTK thread).
struct DesktopHooks {
    // A menu item chosen: `id` for `window`.
    void (*command)(void* window, int32_t id);
    // The icon's secondary activation (its double-click).
    void (*activate)(void* window, uint32_t callbackMessage);
    // The tray host came (back): the icon is to be added again.
    void (*trayCreated)(void* window);
    // The display went away; need not return.
    void (*displayLost)();
    // A line for the program's trace (boxes that were only logged, notices).
    void (*trace)(const char* line);
};

// Shell_NotifyIcon in the module's terms.
struct DesktopIcon {
    uint32_t message;  // kNimAdd, kNimModify, kNimDelete
    void* window;
    uint32_t callbackMessage;
    int32_t icon;         // resource id, 0 keeps the current one
    const char* tip;      // null keeps the current one
    const char* title;    // balloon title
    const char* balloon;  // null or empty: no balloon
};

struct DesktopMenuEntry {
    int32_t id;
    const char* text;  // '&' before the mnemonic
    uint8_t separator;
    uint8_t grayed;
    uint8_t checkable;
    uint8_t checked;
    uint8_t doubleClick;  // the secondary activation's item
};

// A box's answer, given on the GTK thread.
using DesktopAnswered = void (*)(void* context, int32_t answer);

using DesktopFormDone = void (*)(void* context, int ok, const char* const* values, size_t count);

struct DesktopFace {
    uint32_t version;
    // Opens the display and starts the GTK thread: 1, or 0 when there is no
    // display. `iconDir` holds the icons by their theme names.
    int (*start)(const DesktopHooks* hooks, const char* iconDir);
    void (*icon)(const DesktopIcon* icon);
    void (*menu)(void* window, const DesktopMenuEntry* items, size_t count);
    // A message box; `answered` gets the button id (IDOK, IDCANCEL, IDYES,
    // IDNO) once the user chose, or the box's safe answer when the display
    // went.
    void (*box)(const char* title, const char* text, uint32_t flags, DesktopAnswered answered,
                void* context);
    // A box that counts its title down and closes itself.
    void (*timedBox)(const char* title, const char* text, uint32_t flags);
    // 1 when windows of `pid` were looked for, 0 when the display cannot.
    int (*raiseWindowsOfProcess)(uint32_t pid);
    // A plain window with a title and a text.
    void (*window)(const char* title, const char* text);
    // A form of `count` named text values with OK and Cancel; `done` gets
    // whether OK was chosen and the values as they stand (on the GTK thread).
    void (*form)(const char* title, const char* const* names, const char* const* values,
                 size_t count, DesktopFormDone done, void* context);
};

extern "C" const DesktopFace* ZorloDesktopFace();

// The loader's side: the face in use, null when the program runs without a
// desktop (desktop.cpp; for the seams of this library).
const DesktopFace* HostActiveDesktopFace();

// An answer the caller awaits from the desktop's thread: Wait serves the
// caller's window meanwhile (HostModalWait) and returns what Give gave. Give
// wakes under the lock, so the waiter (who may then end the program) sees
// the answer only once the wake is over.
template <typename T>
struct DesktopAwaited {
    std::mutex mutex;
    bool done = false;
    T value{};

    void Give(T v) {
        std::lock_guard<std::mutex> hold(mutex);
        value = std::move(v);
        done = true;
        HostModalWake();
    }
    T Wait() {
        HostModalWait([this] {
            std::lock_guard<std::mutex> hold(mutex);
            return done;
        });
        return value;
    }
};
