// The directory forwarder for routable workstations: hosts behind a router do
// not hear the directory broadcasts of the local network, so Core sends
// copies of the directory datagrams that arrive at the shared end point to the
// registered clients of each service number, and on the directory-service
// host hands directed datagrams of remote clients to the local directory.
//
// Clients come from the routable-workstation file (RwsCfgRead), from add and
// remove messages of the forward service's mailbox, and in dynamic mode from
// the senders of directed datagrams. The list holds at most kFwdMaxClients.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"

inline constexpr int32_t kFwdMaxClients = 1024;
inline constexpr uint32_t kFwdBuckets = 128;
inline constexpr size_t kFwdHostNameChars = 255;

// Forward-service messages (at least kFwdSvcMsgBytes): u16 kind at 0, the
// client's TvNetAddr at 2 (its address area in network order), u16 service
// number at 32 (kFwdAllServices in a remove: every service). Little-endian.
inline constexpr uint16_t kFwdMsgAdd = 256;
inline constexpr uint16_t kFwdMsgRemove = 258;
inline constexpr uint16_t kFwdAllServices = 0xFFFF;
inline constexpr uint32_t kFwdSvcMsgBytes = 34;

// Start-up: the client list, the forwarder's end point on the shared
// directory end point and its two processes. Failures are reported to 911
// and start-up goes on.
void S411FwdInit();
// The "Forward Dispatcher" process: takes the tapped datagrams and forwards
// them; it ends after more than ten failed receives in a row.
void S411Dispatcher(intptr_t);
// Reads the routable-workstation file of the installation folder (on the
// directory-service host); clients of other networks are purged first.
void RwsCfgRead();

// The client list. Records hold an address (host name empty) or a host name
// (resolved when used). RwsAddClients adds one for every forwardable service
// of the directory's table: kinds 3 and 4, and kind 1 with `fileServers`.
void FwdClientListInit();
void FwdClientAdd(const TvNetAddr* addr, const char* hostName, int32_t service);
void RwsAddClients(const TvNetAddr* addr, const char* hostName, bool fileServers);
// True when a client of the bucket is on addr's host (names resolved).
bool FwdClientFind(uint32_t bucket, const TvNetAddr* addr);
void FwdClientRemove(uint32_t bucket, const TvNetAddr* addr);
void FwdClientRemoveSvc(const TvNetAddr* addr, uint16_t service);
void FwdClientRemoveAll(const TvNetAddr* addr);
void FwdClientPurgeForeign();
// Clients of a service number / of every bucket whose address equals `addr`
// (tests and traces).
int32_t FwdClientCount(int32_t service);
int32_t FwdClientCountAll(const TvNetAddr* addr);

// The dynamic mode flag: ZORLO_STATIC_RWSCFG, else the server settings'
// "Dynamic Routable Workstation" or "ZORLO_STATIC_RWSCFG": 0 for the text
// "1", else 1; 0 when nothing can be read.
int32_t FwdDynamicMode();
// A service number's name for traces ("" for an unnamed one).
const char* FwdServiceName(int32_t service);
