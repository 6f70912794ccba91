// The file server's announcement to Core (directory request 200): the start
// time and this server's five service addresses, sent to the shared
// directory end point of the node (where Core's directory handlers listen)
// or of a given host. The realm number travels in the request's destination.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"

// Sends the announcement; `target` null: to this node's shared directory end
// point, else to the shared directory port of target's host. 0 when sent, or
// the failure (-1 when the node's end point setting is unusable, the
// directory client's status otherwise).
int32_t PFSInfo(const TvNetAddr* target);

// The announcement as start-up makes it: PFSInfo three times, waiting
// `gapMs` after each (a failure files the 911 report "Failed to Broadcast
// PFSInfo"), then waits, asking again every `pollMs`, while Core marks the
// node server-less; Core clears the mark once the find-root-file-service
// request has been answered.
inline constexpr uint32_t kPfsInfoGapMs = 3000;
inline constexpr uint32_t kServerLessPollMs = 5000;
void AnnounceFileServer(uint32_t gapMs = kPfsInfoGapMs, uint32_t pollMs = kServerLessPollMs);
