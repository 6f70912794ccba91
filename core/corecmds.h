// Core's commands from consoles through the console agent: the command
// task's registration and the command process.
#pragma once

#include <cstdint>

// Start-up road step 37. Not part of this build: it traces that and gives 0.
int32_t CoreRegisterCoreConsole();
// The command process "CoreProcessCmds". Not part of this build: it traces
// that and ends.
void CoreProcessCmds(intptr_t arg);
