// The stop of the disk server: the node's termination event "Local\Zorlo
// Disk Service Termination Event", set by Core (or the node harness) and, on
// this host, by SIGTERM and SIGHUP (the stand-in for the end of the logon
// session). The process "TerminationEventThread" waits on the event and then
// stops the disks, marks Vd's service entry stopped and ends the program with
// exit code 0.
#pragma once

#include <cstdint>

// SIGTERM and SIGHUP set the termination event, from the moment main calls
// this (before anything else runs), so that a stop asked for early in
// start-up is not lost: the stop-signal watch (stopsignal.h) sets the event,
// and TerminationEventThread finds it set when it starts.
void TerminationSignalsCatch();

// The call that closes the file service before the disks stop (VdFsClose in
// Vd; none by default): no request may be acknowledged after its data
// could still reach the disks.
void TerminationSetServiceClose(void (*close)());

// The process "TerminationEventThread"; `arg` is Vd's service id. Creates (or
// opens) the event, waits for it without a time limit, prints the two
// termination lines, closes the file service, stops the disks, writes state 0 into the entry of
// that id and ends the program with 0. When the event cannot be created it
// files a 911 report and ends without stopping anything.
void TerminationEventThread(intptr_t arg);

// The service entry `id` in Core's table gets state 0 (stopped): 0, or the
// table's code.
int32_t MarkServiceStopped(uint32_t id);
