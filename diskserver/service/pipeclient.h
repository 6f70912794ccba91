// The client end of pipe connections: opens a connection to another
// server's pipe service and sends the request that tells the peer what to
// do. The caller then streams records over the connection or reads them,
// and ends with the end handshake (pipemsg.h). Nothing is read back here:
// the peer's answer comes as stream records or as the status of the
// handshake.
//
// The open does not judge the peer: callers that act for a client on the
// network connect only to servers of this realm (pipesvc.h).
#pragma once

#include <cstdint>

#include "diskserver/service/pipemsg.h"
#include "diskserver/service/pipereq.h"
#include "platform/net/addr/netaddr.h"

inline constexpr size_t kPipeRawAddrBytes = 12;

// A connection-mode end point bound to this node's host on any port: the
// end point, or -1.
int PipeOpenXtiEndpoint();

// Opens a connection to the pipe service at `peer` and sends `request`
// with flag 0x90, its class set to 6. Request code 4 (mail with an 8-bit
// path) goes over SPP, which this system cannot open: SppOpen's status is
// returned at once. 0 with *out the connection; -1 when no end point or no
// connection can be had (a refusal, no answer within 10 s); the send's status
// (nothing stays open then).
int32_t PipeOpen(const TvNetAddr& peer, PipeRequest& request, XConn** out);

// PipeOpen to the address whose area begins with the 12 `raw` bytes in
// network order (the raw address of the compatible remote copies).
int32_t PipeOpenAt(const uint8_t raw[kPipeRawAddrBytes], PipeRequest& request, XConn** out);
// The address record PipeOpenAt connects to.
TvNetAddr PipeRawAddress(const uint8_t raw[kPipeRawAddrBytes]);
