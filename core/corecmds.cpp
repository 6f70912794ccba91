#include "core/corecmds.h"

#include "core/coretrace.h"

int32_t CoreRegisterCoreConsole() {
    CoreTrace(1, "\nCoreRegisterCoreConsole: Core's console commands are not built yet.");
    return 0;
}

void CoreProcessCmds(intptr_t) {
    CoreTrace(1, "\nCoreProcessCmds: Core's console commands are not built yet.");
}
