// Core's part in the realm's directory service: the handlers of eight
// directory requests on the node's shared end point (time of day,
// compatibility check, reset of services, finding the console agent, the file
// server's announcement, service-configuration notices, the announcements of
// the directory service and of the asset manager), the two requests Core
// sends, and "CoreUpdateTod", which gives the realm the file-service host's
// time of day every minute.
//
// Requests that change what Core knows or does are taken only from the
// senders the node knows for their role (on top of the library's check that
// the sender is a host of the realm): the time of day only from the system
// root's host, a reset only from this node or the directory-service host, the
// file server's announcement only from this node or the root's host, a
// service notice only from this node or the asset-manager host.
#pragma once

#include <cstdint>

#include "platform/kdat/kdat.h"
#include "platform/net/s411/s411.h"

inline constexpr uint16_t kS411UpdateTodReq = 13;
inline constexpr uint16_t kS411VdInfoBcastReq = 46;
inline constexpr uint16_t kS411CompatCheckReq = 76;
inline constexpr uint16_t kS411CompatCheckReply = 77;
inline constexpr uint16_t kS411NotifySvcReq = 105;
inline constexpr uint16_t kS411NotifyClientsReq = 109;
inline constexpr uint16_t kS411PfsInfoReq = 200;
inline constexpr uint16_t kS411FindCaReq = 203;
inline constexpr uint16_t kS411FindCaReply = 204;

// Start-up road step 15: the directory client on the shared end point and
// the handlers (a failed registration is reported to 911 and start-up goes on).
void S411ClassInit();

int32_t S411UpdateTodHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411CompatCheckHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411ResetCoreHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411FindCAHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411PFSInfoBroadcastHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411NotifySvcHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411VdInfoBroadcastHandler(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411NotifyClientsHandler(S411Msg* request, S411Msg* reply, int32_t* status);

// Sends the time of day to the shared end point of every realm host
// (request 13): the request's result.
int32_t S411UpdateTod(uint32_t tod, int32_t offset);
// Sends the compatibility check to the realm (request 76): 0 when another
// host answered. Only the XNS transport sends it; no caller here.
int32_t S411CompatCheck();

// The time-of-day process of the file-service host (every 60000 ms).
void CoreUpdateTod(intptr_t arg);

// The item tables: the time-of-day data (8 bytes) and Core's view of the file
// server's announcement (u32 start time, five addresses).
const KdatItem* CoreTodItems();
const KdatItem* CorePfsInfoItems();
