// The master side of the slave servers: the pod-status port (port type 6),
// on which each slave reports its four pods in a datagram that is answered
// with its first 10 bytes; the adding, refreshing and dropping of slaves in
// `serverTable` and their slots in `podTable`; and the signal that tells the
// SA side that something an operator should see has changed.
//
// A datagram is taken only from the host the system knows for its slave:
// the host of the pod-status address the slave registered (S411_AUXINFO),
// else the host that first reported under its name; a name no record
// carries only from this node or a realm host (IsRealmHost). Anything else
// is dropped unanswered and changes nothing.
//
// Locks: the listener's dispatch and the watcher's pass run one at a time;
// each takes serverTableSem and podTableSem one after the other, never both.
// A slave's disks are linked into the System top container on a process of
// their own ("PodLinkSlave"), so the listener never waits on a slave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/podstatusmsg.h"
#include "platform/net/addr/netaddr.h"

inline constexpr uint32_t kPodWatchMs = 5500;
inline constexpr uint32_t kPodSilentSeconds = 5;  // longer silence is a missed pass
inline constexpr uint32_t kPodDropMisses = 3;
inline constexpr char kPodLogTitle[] = "PodSendStatus Log";
inline constexpr char kSaMessageSemName[] = "SA message";

// Start-up: clears podTable and serverTable (record 0 named "Primary File
// Service"), opens port 6 with PodListen as its listener (failure: the
// message "PodInitStatus:FsCreateSvcPort failed(result=%d)\n" and the 911
// report "Unable to create PodListen") and spawns "PodWatcher" (failure: the
// 911 report "Spawn of PodWatcher failed").
void PodInitStatus();

// The first step of PodInitStatus alone: both tables cleared, record 0 named.
void PodStatusReset();

// The listener of port 6 (`endPoint` the port's end point); never returns.
// Each datagram lands in a cleared 1076-byte buffer; one longer than that is
// refused whole by the transport and dropped without a report; other receive
// errors file "PodListen Error: in t_rcvudata". A datagram whose type is not
// 4 (little-endian) is dropped; the others are dispatched and, unless the
// sender was refused, their first 10 bytes go back to the sender
// ("PodListen Error: in t_sndudata" when that fails).
void PodListen(intptr_t endPoint);

// Dispatch of one type-4 datagram of `length` bytes from `sender`: false when
// the sender is refused (no reply), else true (answered). Nothing changes
// before the System volume is known, for an empty or missing name, or for
// an eighth slave. A name that a record carries refreshes it
// (PodUpdateSlave), or adds it when the record is known only from the
// directory (mark 255, PodStatusProc); a new name takes the first free
// record (PodStatusProc).
bool PodStatusDispatch(const uint8_t* datagram, size_t length, const TvNetAddr& sender);

// Adds slave record `record` (1-7) from `msg`: name, slots, lastHeard now,
// misses 0, mark = record, and change 1 once the slots are in place unless
// the slave was heard before (a registration again re-adds a live slave);
// then, on "PodLinkSlave", links each of
// its online disks and hands "PodStatusProc: Adding slave %s, adding %S[%s]
// ..." to the internal error log under "PodSendStatus Log", and signals the
// SA side. Records the sender as the slave's host when it registered no
// pod-status address.
void PodStatusProc(int32_t record, const PodStatusMsg& msg, const TvNetAddr& sender);
// Refreshes slave record `record`: slots, lastHeard now, misses 0; signals
// the SA side unless every slot's kind and status code equal what it last
// reported (seenKinds, seenCodes).
void PodUpdateSlave(int32_t record, const PodStatusMsg& msg);

// The watcher process: a pass every 5500 ms with now = CoreGetSysSeconds.
void PodWatcher(intptr_t);
// One pass at system second `now`: each watched slave (a name, mark not
// 255) silent for more than 5 s gets "PodWatcher: master hasn't heard from
// %s for %d secs" in the log and a miss; at the third it is dropped: the
// text once more, slots and record cleared, change -1, mark = the record
// number, and the SA side signalled.
void PodWatchPass(uint32_t now);

// Signals the semaphore "SA message" once; nothing while it does not exist
// (it is looked up until found, then kept).
void PodSignalSAMessage();
