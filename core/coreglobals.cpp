/*
 * Keeps the shared state in file-local variables behind accessors; main's argument pointers are
 * stored, not copied, so the arrays must outlive their readers.
 */
#include "core/coreglobals.h"

#include <atomic>

namespace {

int gArgc = 0;
char** gArgv = nullptr;
char** gEnvp = nullptr;
CoreCmdLine gCmdLine;
std::atomic<bool> gJobHeld{false};
// The console-agent context record; its contents belong to the console-agent calls.
struct ConsoleAgentContext {
    uint32_t words[16] = {};
} gContext;

}  // namespace

void CoreKeepMainArgs(int argc, char** argv, char** envp) {
    gArgc = argc;
    gArgv = argv;
    gEnvp = envp;
}

int CoreArgc() {
    return gArgc;
}

char** CoreArgv() {
    return gArgv;
}

char** CoreEnvp() {
    return gEnvp;
}

// Gives out the one record itself, so a change through the reference is seen by later callers.
CoreCmdLine& CoreCmdLineRecord() {
    return gCmdLine;
}

void CoreSetJobHeld(bool held) {
    gJobHeld.store(held);
}

bool CoreJobHeld() {
    return gJobHeld.load();
}

void* CoreContext() {
    return &gContext;
}
