// pane: the stand-in for the Zorlo workstation (pane.exe), which the launcher
// starts and stops. It runs on KernelMain, so it holds the node's kernel
// library and is a member of the job it was started into; it prints one line
// with the screen size it was given (ZORLO_WS_ROWS and ZORLO_WS_COLS as it
// found them) and runs until it is asked to end: SIGTERM (the exit request
// for 20003) or SIGHUP end it through its exit procedures with 20003; Ctrl-C
// in its terminal is ignored. On a desktop it also opens a window titled
// "Zorlo Workstation" that shows the same two values.
#include <cstdlib>
#include <string>

#include "platform/host/desktop.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"

namespace {

constexpr int32_t kPaneStopped = 20003;
constexpr uint32_t kNap = 3600 * 1000;

std::string Shown(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string("\"") + value + "\"" : "(unset)";
}

void EndPane(StopSignal) {
    ReturnWithCode(kPaneStopped);
}

void PaneMain(int, char**) {
    StopSignalCatch(StopSignal::kTerminate, EndPane);
    StopSignalCatch(StopSignal::kHangUp, EndPane);
    StopSignalIgnore(StopSignal::kInterrupt);
    zoprintf("pane: process %u, ZORLO_WS_ROWS=%s ZORLO_WS_COLS=%s\n", GetProcPid(),
             Shown("ZORLO_WS_ROWS").c_str(), Shown("ZORLO_WS_COLS").c_str());
    // On a desktop the workstation is a window that shows the same.
    if (HostDesktopStart()) {
        const std::string text = "ZORLO_WS_ROWS=" + Shown("ZORLO_WS_ROWS") +
                                 "\nZORLO_WS_COLS=" + Shown("ZORLO_WS_COLS");
        HostDesktopShowWindow("Zorlo Workstation", text.c_str());
    }
    for (;;)
        Dawdle(kNap);
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, PaneMain);
}
