// The program frame: KernelMain, the exit procedures and the program's end.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/kernel/procipc.h"

namespace {

struct ExitEntry {
    int32_t order;
    KExitProc proc;
};

std::mutex gExitProcMutex;
std::vector<ExitEntry> gExitProcs;  // in registration order

struct FirstStart {
    int argc;
    char** argv;
    KFirstProc first;
};

void FirstProcess(intptr_t arg) {
    const auto* start = reinterpret_cast<const FirstStart*>(arg);
    start->first(start->argc, start->argv);
}

}  // namespace

int32_t TvSetExitProc(KExitProc proc, int32_t order) {
    if (proc == nullptr) return kKernBadArg;
    std::lock_guard<std::mutex> hold(gExitProcMutex);
    gExitProcs.push_back(ExitEntry{order, proc});
    return kKernOk;
}

// The first caller runs the exit procedures and ends the program; a caller on
// another thread blocks on the run lock until the program is gone. An exit
// procedure that itself calls ReturnWithCode (same thread, the lock is
// re-entrant) carries on with the procedures not yet run and ends the program
// with its own code, so that no procedure runs twice.
[[noreturn]] void ReturnWithCode(int32_t code) {
    static std::recursive_mutex runLock;
    static std::vector<ExitEntry> procs;
    static size_t next = 0;
    static bool taken = false;
    runLock.lock();  // never released: the program ends below
    if (!taken) {
        std::lock_guard<std::mutex> hold(gExitProcMutex);
        procs = gExitProcs;
        std::stable_sort(procs.begin(), procs.end(),
                         [](const ExitEntry& a, const ExitEntry& b) { return a.order < b.order; });
        taken = true;
    }
    while (next < procs.size())
        procs[next++].proc();
    RemoveOwnedProcMboxFiles();  // _exit below runs no atexit procedures
    std::fflush(nullptr);
    ExitChannelReport(code);
    // _exit, not exit: other processes still run, and static destructors must
    // not pull their tables away under them.
    _exit(code & 0xFF);
}

[[noreturn]] void AbnormalExit() {
    ReturnWithCode(kAbnormalExitCode);
}

void KernelIgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void KernelMain(int argc, char** argv, KFirstProc first) {
    ExitChannelAdopt();
    KernelIgnoreBrokenPipes();
    KernelHoldLibrary();
    KernelWatchJob();
    static FirstStart start;
    start = FirstStart{argc, argv, first};
    if (first == nullptr ||
        Spawn(FirstProcess, reinterpret_cast<intptr_t>(&start), "FirstProcess", 0, 0) == 0) {
        std::fprintf(stderr, "KernelMain: the first process cannot be started\n");
        AbnormalExit();
    }
    WaitForAllProcesses();
    ReturnWithCode(0);
}
