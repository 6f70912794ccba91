// Forwarding of the node's 911 reports to the file server's 911 log.
//
// The kernel library appends every report as its own 2048-byte record to
// "911.rpt" in the 911 folder. Once a minute Core takes that file as
// "911.inp" (only when no unsent "911.inp" waits, so reports keep their
// order), sends its records in order, each as one 2048-byte block, and keeps
// the file it has sent as "911.old".
#pragma once

#include <cstdint>
#include <string>

// The three files of the 911 folder.
struct Fwd911Paths {
    std::string inp;  // the reports being sent
    std::string rpt;  // the reports the kernel library writes
    std::string old;  // the reports sent last
};
Fwd911Paths Core911Paths(const std::string& folder);

// Sends one 2048-byte block: 0 when the file service accepted it.
using Fwd911Send = int32_t (*)(const void* data, uint32_t length);

// One forwarding step. Every 2048-byte record of "911.inp" is sent in order
// (a short last piece zero-padded to 2048 bytes). When a send fails, the
// records not yet accepted are kept as "911.inp" (written beside it and
// renamed over it) and are offered first at the next step; once all are
// accepted the file replaces "911.old". Returns 0 (all sent, or nothing to
// send) or the failed send's result.
int32_t Core911RptForwardOnce(const Fwd911Paths& paths, Fwd911Send send);

// The process "Core911RptsForward": one step, then 60000 ms, for ever. It
// ends at once when the installation has no 911 folder name or the folder
// can be neither found nor made.
void Core911RptsForward(intptr_t arg);
