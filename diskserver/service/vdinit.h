// Start-up and exit of the disk server: the first light-weight process, the
// ordered start-up FileServerInit and the exit procedure FileServerExit, and
// the globals of the program frame that other modules read.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/svctable.h"

// Vd's entry id in Core's service table, from the command line.
extern std::atomic<int32_t> svcId;
// Vd's service identity as Core gives it (filled by start-up step 2).
extern SvcInfo svcInfo;
// Core's time of day when the disks were set up; read by the announcement to
// Core and the server status screens.
extern std::atomic<uint32_t> startTime;
// `fileServiceOpen` (0 until the disks are registered with the directory,
// then 1) belongs to the file service's transaction table (newesttran.h).
// -1 until national-language support is started, then GlossaStartUp's result.
extern std::atomic<int32_t> glossaState;

inline constexpr int32_t kVdNoDiskPathExitCode = 20003;

// The banner lines, exactly as the console shows them (console lines end in
// "\n", as a POSIX terminal expects).
inline constexpr char kVdServiceTitle[] = "Zorlo Disk Service";
inline constexpr char kVdVersionLine[] = "\nVersion 4.3.5\n";

// The first light-weight process (KernelMain's entry): prints the banner,
// opens the node's job and spawns FileServerInit as "SecondProcess".
void VdFirstProcess(int argc, char** argv);

// Start-up, run as "SecondProcess": every part of the disk server, in its
// fixed order; a failing step files a 911 report (module "initserv") and
// start-up goes on. Returns when start-up is complete. `arg` is not used.
void FileServerInit(intptr_t arg);

// The exit procedure (order 0): stops the disks, national-language support,
// the streamer and the buffer cache under the kernel's critical section, then
// lets go of the job.
void FileServerExit();
