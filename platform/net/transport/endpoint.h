// Service end points of a node and the address predicates.
//
// Port map: a port type t of this node is port ZORLO_PORT_BASE + t (default
// base 29400) on the host ZORLO_HOST_ADDR (default 127.0.0.1). Connectionless
// end points use UDP, connection-mode end points TCP; port type 1 is the shared
// directory end point of the node (Core), 3 Vd's directory end point, 8 the
// file service, 9 the pipe service, 10 Conduit. Nodes of one realm share the
// base and differ by host. ZORLO_PORT_BASE and ZORLO_BROADCAST_ADDR are read
// on every call; the host and the mask once (netsettings.h).
//
// The node's network is its host masked with ZORLO_NET_MASK (default
// 255.255.255.0).
//
// Every call is thread safe.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"

inline constexpr uint16_t kDefaultPortBase = 29400;
inline constexpr uint16_t kSharedDirPortType = 1;  // S411_SHARED

// The port of a port type on this node: 0 with *port set, or -1 when the base
// setting is no number or base + type leaves 1..65535.
int32_t TvPortOfType(uint16_t portType, uint16_t* port);
// This node's host (ZORLO_HOST_ADDR): 0, or -1 when the setting is no IPv4 text.
int32_t TvLocalHost(uint32_t* host);
// The node's net mask: 0, or -1 when ZORLO_NET_MASK is set but no IPv4 text.
int32_t TvLocalNetMask(uint32_t* mask);

// Fills `out` (prepared for use) with this node's end point of `portType`.
// 0, or -1 for a bad setting, a port out of range or a null record.
int32_t GetMySvcEndPoint(uint16_t portType, TvNetAddr* out);
// The end point of `portType` where this node's service of that type listens
// (FindSvcEndPoint(1) is the shared directory end point). Results as above.
int32_t FindSvcEndPoint(uint16_t portType, TvNetAddr* out);
// Sets the shared directory port in an IPv4 record, keeping its host. 0, or
// -1 for a bad setting or a record of another family.
int32_t GetTvSharedPort(TvNetAddr* addr);

// This node's address (port 0) and broadcast address (ZORLO_BROADCAST_ADDR
// when it is set, else the host with every bit outside the mask set).
// 0, or -1 for a bad setting.
int32_t GetTvNetAddrLocal(TvNetAddr* out);
int32_t GetTvNetAddrBCast(TvNetAddr* out);

// Predicates, nonzero when true (0 for null, non-IPv4 or a bad setting).
// IsLocalAddr: the host is this node's. IsMyNet: on this node's network.
// IsMyOrZeroNet: on this node's network, or its network part is zero.
// IsLocalRealmNet: on the network of the local realm's address (the system
// area's realm address when one is set, masked with the realm's net mask
// when one is set, else the node's; without a realm address this node's network).
int32_t IsLocalAddr(const TvNetAddr* addr);
int32_t IsMyNet(const TvNetAddr* addr);
int32_t IsMyOrZeroNet(const TvNetAddr* addr);
int32_t IsLocalRealmNet(const TvNetAddr* addr);
// IsRealmHost: the host is this node's or one of the realm's hosts
// (ZORLO_REALM_HOSTS, s411.h). The one rule for every peer the system admits
// only from its own realm: directory requests, console-agent channels, 911
// reports, pipe connections.
int32_t IsRealmHost(const TvNetAddr* addr);
