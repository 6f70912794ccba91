// The SA requests to this server and its slave servers: start-up of the SA
// machinery, the request/reply exchange (SAExecute), and the reply path.
//
// A request for a local slot (0-3) runs in a new light-weight process
// "SAProcess" (safunctions.h); one for a slave's slot (4-31) goes as a
// datagram to that server's SA console address, and its reply comes back on
// this server's SA port (port type 7). Either way the reply reaches the
// caller through the mailbox "saStatusBox", matched by its sequence number.
// This server serves no SA request from the network: the port only matches
// replies.
//
// One request is in flight at a time: SAExecute holds one lock for the whole
// of a call, so a second console's request waits until the first has its
// answer or its time-outs, and each call gets its own reply.
//
// A reply from the network is taken only when it holds the 16-byte header
// and comes from the host of the SA address that the request in flight went
// to (any port); every other datagram on the port is dropped with a trace
// line, and while a local request is in flight none is taken.
#pragma once

#include <cstdint>

#include "diskserver/admin/sawire.h"
#include "diskserver/store/podentry.h"

inline constexpr char kSaStatusBoxName[] = "saStatusBox";
inline constexpr int32_t kSaTries = 3;
inline constexpr uint32_t kSaReplyPauseMs = 200;  // after a matched reply

// Start-up, once, before the disks are mounted: the mailbox "saStatusBox",
// the semaphore "SA message" (count 0), the process "SAMessageProc" and the
// SA port with SAGetSlaveReply as its listener. A failed step files its 911
// report and start-up goes on ("Unable to create saStatusBox", "Unable to
// create SAMessageSem", "Failed to spawn SAMessageProc" (100702), "Unable
// to create SA port" (100704)). The port's end point, or -1.
int32_t SAInit();

// Sends function `function` for the slot and waits for its reply. `slot` is
// the PodEntry of the target (its index 0-31 decides where the request
// goes); `body` is 958 bytes for a function that carries a body, or null
// (a zero body). Up to three tries with one sequence number, each waiting
// the function's time-out; a local request is started once, and a try that
// times out while it runs waits again for its reply. The reply's status;
// -100 when no matching reply came (at once when the slave's SA address is
// not known or the SA port is not open: nothing could answer); -3 when the
// request could not be started.
int32_t SAExecute(int32_t function, const PodEntry& slot, const uint8_t* body);

// Queues a reply block for SAExecute: 0, or PutMsg's refusal (the caller
// still owns the block then).
int32_t SASendReply(SARequest* block);

// The listener of the SA port (`endPoint` its end point); never returns.
void SAGetSlaveReply(intptr_t endPoint);

// Waits of SAExecute that ended without a reply, and datagrams the SA port
// dropped, since the start.
uint32_t SAExecuteTimeouts();
uint32_t SARepliesDropped();
