/*
 * Connects the program to the optional desktop module. The first start loads the module, checks
 * its version and publishes its function table in an atomic pointer; until then, and after a
 * failed start, the calls that need the table return false. Requests go out through that table,
 * while clicks and tray events come back through the hooks as messages posted to the program's
 * window. The display-loss handler is shared between threads under a mutex and may be set before
 * the start.
 */
#include "platform/host/desktop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/host/desktopface.h"
#include "platform/host/environ.h"
#include "platform/host/library.h"
#include "platform/host/window.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTaskbarCreated[] = "TaskbarCreated";

// The face is stored only after a successful start and is never cleared, so readers need no lock.
struct DesktopState {
    std::once_flag started;
    std::atomic<const DesktopFace*> face{nullptr};
    std::mutex mutex;                   // handler
    HostDisplayLostHandler onLost = nullptr;
};

// Never destroyed: the desktop's thread may call the hooks while the program ends.
DesktopState& State() {
    static DesktopState& state = *new DesktopState;
    return state;
}

HostWindow* AsWindow(void* window) {
    return static_cast<HostWindow*>(window);
}

// Posting keeps the window's own handling of the command off the GTK thread that calls this hook.
void Command(void* window, int32_t id) {
    HostPostMessage(AsWindow(window), kWmCommand, static_cast<uintptr_t>(id), 0);
}

// The mouse message travels in the last parameter, as in a Windows notification icon's callback.
void Activate(void* window, uint32_t callbackMessage) {
    HostPostMessage(AsWindow(window), callbackMessage, 0, kWmLButtonDblClk);
}

// The message number is registered by name, so the window must register the same string to
// recognise it.
void TrayCreated(void* window) {
    HostPostMessage(AsWindow(window), HostRegisterWindowMessage(nullptr, kTaskbarCreated), 0, 0);
}

void DisplayLost() {
    HostDisplayLostHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it may itself call
        // HostDesktopOnDisplayLost without a deadlock.
        std::lock_guard<std::mutex> hold(State().mutex);
        handler = State().onLost;
    }
    std::fprintf(stderr, "desktop: the display connection is lost\n");
    std::fflush(stderr);
    if (handler != nullptr) handler();
    // Reached without a handler or when it returns. _Exit skips static destructors, which other
    // threads' data may still depend on.
    std::_Exit(1);
}

void Trace(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

const DesktopHooks kHooks = {Command, Activate, TrayCreated, DisplayLost, Trace};

// The module's file: the setting, else lib/ beside the bin/ (or lib/) folder
// of the program or library that holds this code, its links followed (an
// installation's bin may link the build's programs).
std::string ModulePath() {
    // An empty setting counts as unset; a non-empty one is taken without checking that the file
    // exists.
    if (const auto named = HostGetEnv("ZORLO_DESKTOP_MODULE"); named && !named->empty()) {
        return *named;
    }
    std::error_code ec;
    for (const fs::path& holder :
         {fs::path(HostModulePath(reinterpret_cast<const void*>(&HostDesktopStart))),
          fs::path("/proc/self/exe")}) {
        const fs::path real = fs::canonical(holder, ec);
        if (ec) continue;
        // With links resolved, /opt/z/bin/prog gives /opt/z/lib plus the module's file name.
        const fs::path module = real.parent_path().parent_path() / "lib" / kDesktopModuleFile;
        if (fs::exists(module, ec)) return module.string();
    }
    return kDesktopModuleFile;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const auto v = HostGetEnv(name); v && !v->empty()) return true;
    }
    return false;
}

void Start() {
    // Checked before loading, so a program without a display never brings in GTK.
    if (!HasDisplay()) return;
    const std::string path = ModulePath();
    HostLibrary lib;  // kept loaded for the process's life
    std::string why;
    if (!HostLoadLibrary(path.c_str(), &lib, &why)) {
        std::fprintf(stderr, "desktop: %s; going on without the desktop\n", why.c_str());
        return;
    }
    using Entry = const DesktopFace* (*)();
    const auto entry = reinterpret_cast<Entry>(HostGetProcAddress(lib, kDesktopFaceSymbol));
    const DesktopFace* face = entry != nullptr ? entry() : nullptr;
    // The version is compared before the table's functions are used, since another version may lay
    // them out differently. Unloading is still possible here because start has not run.
    if (face == nullptr || face->version != kDesktopFaceVersion) {
        std::fprintf(stderr, "desktop: %s is no desktop module of this version\n", path.c_str());
        HostFreeLibrary(&lib);
        return;
    }
    // A module at /opt/z/lib/x.so gives /opt/z/share/zorlo/icons.
    const std::string icons =
        (fs::path(path).parent_path().parent_path() / "share" / "zorlo" / "icons").string();
    if (face->start(&kHooks, icons.c_str()) == 0) {
        std::fprintf(stderr, "desktop: the display cannot be opened; going on without it\n");
        return;  // GTK may hold on to the module: it stays loaded
    }
    // Published last, so other threads cannot reach the face before GTK is running.
    State().face.store(face);
}

}  // namespace

const DesktopFace* HostActiveDesktopFace() {
    return State().face.load();
}

bool HostDesktopStart() {
    // Concurrent first callers wait for the one attempt; a failed start is not tried again.
    std::call_once(State().started, Start);
    return State().face.load() != nullptr;
}

void HostDesktopOnDisplayLost(HostDisplayLostHandler handler) {
    std::lock_guard<std::mutex> hold(State().mutex);
    State().onLost = handler;
}

// True means the request was accepted: the module raises the windows later on its own thread, and
// may find none.
bool HostRaiseWindowsOfProcess(uint32_t pid) {
    const DesktopFace* face = HostActiveDesktopFace();
    return face != nullptr && face->raiseWindowsOfProcess(pid) != 0;
}

bool HostDesktopShowWindow(const char* title, const char* text) {
    const DesktopFace* face = HostActiveDesktopFace();
    if (face == nullptr) return false;
    face->window(title != nullptr ? title : "", text != nullptr ? text : "");
    return true;
}

bool HostDesktopForm(const char* title, const std::vector<std::string>& names,
                     std::vector<std::string>* values) {
    const DesktopFace* face = HostActiveDesktopFace();
    // The loop below indexes the values by the names' positions, so the counts must agree.
    if (face == nullptr || values == nullptr || values->size() != names.size()) return false;
    struct Result {
        bool ok = false;
        std::vector<std::string> values;
    };
    DesktopAwaited<Result> result;
    // These pointers borrow from the caller's strings, which stay alive because this call waits
    // for the answer.
    std::vector<const char*> n, v;
    for (size_t i = 0; i < names.size(); ++i) {
        n.push_back(names[i].c_str());
        v.push_back((*values)[i].c_str());
    }
    // The callback has no captures so that it can be a plain function pointer; the result travels
    // as its context. The texts are copied because they last only for the callback. It normally
    // runs on the GTK thread, but on this one if the display is already lost.
    face->form(title != nullptr ? title : "", n.data(), v.data(), n.size(),
               [](void* context, int ok, const char* const* texts, size_t count) {
                   Result r;
                   r.ok = ok != 0;
                   r.values.assign(texts, texts + count);
                   static_cast<DesktopAwaited<Result>*>(context)->Give(std::move(r));
               },
               &result);
    Result r = result.Wait();
    // Only OK replaces the caller's values; a display loss may deliver no texts at all, which
    // would empty them.
    if (r.ok) *values = std::move(r.values);
    return r.ok;
}
