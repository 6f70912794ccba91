// Core's entry chain and start-up road: FirstProcess (the kernel's first
// process) starts "CoreMainProcess", which sets the node up step by step in a
// fixed order. Any step that fails ends Core (exit 20003) after its message.
#pragma once

#include <cstdint>

// The first process: registers Core's module for 911 reports, catches the
// stop signals and spawns "CoreMainProcess".
void FirstProcess(int argc, char** argv);

// The start-up road; returns when it is done (Core's other processes go on).
void CoreMainProcess(intptr_t arg);

// Steps 22 to 48: the root, the services and Core's own processes.
struct CoreCmdLine;
void CoreMainRoadRest(CoreCmdLine& cmd);

// The end of start-up: the named event "Local\Zorlo Services Started Event"
// is created, set and closed, and the window message "ZorloServicesStarted"
// is broadcast (platform/host/windowmsg.h), which the launcher waits for.
void CoreSignalStarted();

// The banner on the console.
void CorePrintBanner();
