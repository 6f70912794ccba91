// The launcher's job ("Local\Zorlo Job Object") and the kernel library's
// release between two runs of Core.
#pragma once

#include <cstdint>

// Creates or opens the job with kill-on-close and breakaway allowed added to
// its limits and, with `assign`, makes the launcher a member: true when the
// launcher holds the job (it runs without one otherwise).
bool CreateLauncherJob(bool assign);

// Ends every member of the job but `exceptPid` at once: 1 when the job's
// process list was read and listed a process, else 0 (no job, no list, no
// member).
int32_t TerminateJobMembers(uint32_t exceptPid);

// 1 once no program of the node holds the kernel library (at most 30 looks,
// 1000 ms apart), 0 after the last look.
int32_t WaitForKernelRelease();
