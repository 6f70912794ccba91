/*
 * Lets the program configure itself through a separate executable, behind calls shaped like COM
 * activation. ConnectConfigureComponent finds the executable through CLSIDFromProgID and wraps it
 * in a ComponentDispatch made by CoCreateInstance. A caller then turns names into ids with
 * GetIDsOfNames and passes them to Invoke. Property puts only collect command-line arguments, so
 * they must come before the ShowConfig call that starts the program, waits for it and returns its
 * exit code.
 */
#include "platform/host/component.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/host/dialog.h"
#include "platform/host/environ.h"
#include "platform/host/hostproc.h"
#include "platform/host/terminal.h"
#include "platform/host/window.h"

namespace {

// The two exit codes that Invoke accepts from the program; it hands them on as the result of
// ShowConfig.
constexpr int32_t kNoRestartNeeded = 0;
constexpr int32_t kRestartNeeded = 1;

struct Member {
    const char* name;
    int32_t id;
};

constexpr Member kMembers[] = {
    {"ShowConfig", kDispIdShowConfig},
    {"AdminMode", kDispIdAdminMode},
    {"DiagnosticMode", kDispIdDiagnosticMode},
};

bool SameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    // At least one text has ended here, so they are equal only if both have: "Admin" does not
    // match "AdminMode".
    return *a == *b;
}

const char* MemberName(int32_t id) {
    for (const Member& m : kMembers) {
        if (m.id == id) return m.name;
    }
    return nullptr;
}

// Runs the program and waits for it, serving the caller's window meanwhile.
int32_t RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                   int32_t* exitCode) {
    HostSpawnSpec spec;
    spec.program = program;
    // By convention the first argument is the program itself; the collected ones follow it.
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.env = HostEnvCopy();
    // The component reads its answers from standard input when nothing else
    // does meanwhile: a terminal (the reader pauses), or a pipe that no reader
    // of this program takes lines from (zorlo /c, the applet's host), so that
    // it can be scripted. A reader's pipe may hold lines it read ahead.
    const bool ownsTerminal = HostTerminalIsTty();
    const bool handedOver =
        ownsTerminal || (!HostTerminalActive() && HostTerminalInputIsInteractive());
    spec.in = handedOver ? HostStdIn::kInherit : HostStdIn::kNull;
    // The reader must pause before the start, or it could take input meant for the new program.
    // Each way out after this resumes it.
    if (ownsTerminal) HostTerminalPause(true);
    HostProcess process;
    const int32_t rc = HostProcess::Start(spec, &process);
    if (rc != 0) {
        if (ownsTerminal) HostTerminalPause(false);
        return HResultFromHostError(rc);
    }
    std::atomic<bool> ended{false};
    // The blocking wait runs in its own thread so that this one can go on serving the window. The
    // flag is set before the wake, so the woken wait finds it true.
    std::thread waker([&] {
        process.Wait(-1);
        ended.store(true);
        HostModalWake();
    });
    HostModalWait([&] { return ended.load(); });
    // The thread uses locals of this function by reference, so it must end before they do.
    waker.join();
    if (ownsTerminal) HostTerminalPause(false);
    // The process has already ended; this wait only fetches the exit code.
    process.Wait(-1, exitCode);
    return kSOk;
}

}  // namespace

int32_t CLSIDFromProgID(const char* progId, const std::string& defaultProgram,
                        ComponentClass* out) {
    if (progId == nullptr || out == nullptr || !SameName(progId, kConfigureProgId)) {
        return kCoEClassString;
    }
    std::string program = defaultProgram;
    // A non-empty setting replaces the default program and must pass the same tests; there is no
    // falling back to the default if it fails them.
    if (const auto setting = HostGetEnv("ZORLO_CONFIGURE_PROGRAM"); setting && !setting->empty()) {
        program = *setting;
    }
    struct stat st;
    // Directories often carry the execute permission too, so the test for a regular file is needed
    // beside access().
    if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(program.c_str(), X_OK) != 0) {
        return kCoEClassString;
    }
    out->program = program;
    return kSOk;
}

int32_t CoCreateInstance(const ComponentClass& cls, std::shared_ptr<ComponentDispatch>* out) {
    if (out == nullptr) return kEPointer;
    // The program is started by ShowConfig; here it must still be a file the
    // host can start.
    struct stat st;
    // The file may have changed since CLSIDFromProgID looked, so it is tested again, this time
    // with the host's own error as the result.
    if (stat(cls.program.c_str(), &st) != 0) return HResultFromHostError(errno);
    if (!S_ISREG(st.st_mode) || access(cls.program.c_str(), X_OK) != 0) {
        return HResultFromHostError(EACCES);
    }
    *out = std::make_shared<ComponentDispatch>(cls.program);
    return kSOk;
}

int32_t ComponentDispatch::GetIDsOfNames(const char* name, int32_t* dispId) const {
    if (name == nullptr || dispId == nullptr) return kDispEUnknownName;
    for (const Member& m : kMembers) {
        if (SameName(m.name, name)) {
            *dispId = m.id;
            return kSOk;
        }
    }
    return kDispEUnknownName;
}

int32_t ComponentDispatch::Invoke(int32_t dispId, uint16_t kind, const std::vector<Variant>& args,
                                  Variant* result) {
    const char* name = MemberName(dispId);
    if (name == nullptr) return kDispEUnknownName;
    if (dispId == kDispIdShowConfig) {
        if (kind != kDispatchMethod) return kDispEException;
        if (!args.empty()) return kDispEBadParamCount;
        int32_t code = 0;
        if (const int32_t hr = RunAndWait(program_, arguments_, &code); hr != kSOk) return hr;
        // Any other exit code counts as a failure, and `result` is left as it was.
        if (code != kNoRestartNeeded && code != kRestartNeeded) return kDispEException;
        if (result != nullptr) {
            result->vt = kVtI4;
            result->lVal = code;
        }
        return kSOk;
    }
    if (kind != kDispatchPropertyPut) return kDispEException;
    if (args.size() != 1) return kDispEBadParamCount;
    if (args[0].vt != kVtI4) return kDispETypeMismatch;
    // Putting AdminMode to 1 adds "AdminMode=1". Arguments are kept in the order of the puts and
    // not cleared by ShowConfig; a second put of the same property adds another argument instead
    // of replacing the first.
    arguments_.push_back(std::string(name) + "=" + std::to_string(args[0].lVal));
    return kSOk;
}

namespace {

void StepFailed(const char* step, int32_t hr) {
    char text[96];
    // The cast shows a negative status in its usual form: -2147467259 prints as 0x80004005.
    std::snprintf(text, sizeof text, "%s failed. (HRESULT = 0x%08X)", step,
                  static_cast<unsigned>(hr));
    HostDialog("Solo Edition Configuration", text, kMbSetForeground | kMbIconError);
}

}  // namespace

bool ConnectConfigureComponent(const std::string& defaultProgram,
                               std::shared_ptr<ComponentDispatch>* out) {
    // CoInitialize has nothing to set up here and cannot fail.
    ComponentClass cls;
    int32_t hr = CLSIDFromProgID(kConfigureProgId, defaultProgram, &cls);
    // A missing program gets its own message, since the user can act on it; other failures show
    // the step and its code. `out` is set only when the function returns true.
    if (hr == kCoEClassString) {
        HostDialog("ActiveX Activation Error",
                   "An error occurred while attempting to activate an ActiveX component.  The "
                   "ActiveX component ZorloConfigure.dll is not installed.",
                   kMbSetForeground | kMbIconWarning);
        return false;
    }
    if (hr != kSOk) {
        StepFailed("CLSIDFromProgID", hr);
        return false;
    }
    if ((hr = CoCreateInstance(cls, out)) != kSOk) {
        StepFailed("CoCreateInstance", hr);
        return false;
    }
    // The instance is its own IDispatch: QueryInterface cannot fail here.
    return true;
}
