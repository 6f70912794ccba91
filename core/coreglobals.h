// Process-wide state of Core that its modules share: the arguments `main`
// received, the command-line record and the job. Written during start-up by
// the main process; the job mark is atomic as the exit procedure may read it
// on another process.
#pragma once

#include <cstdint>

#include "core/cmdline.h"

// What `main` received.
void CoreKeepMainArgs(int argc, char** argv, char** envp);
int CoreArgc();
char** CoreArgv();
char** CoreEnvp();

// The command-line record (filled at start-up step 8).
CoreCmdLine& CoreCmdLineRecord();

// Whether Core holds the node's job object.
void CoreSetJobHeld(bool held);
bool CoreJobHeld();

// Core's console-agent context, handed to the calls that take one.
void* CoreContext();
