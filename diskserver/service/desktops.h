// The desktop logon list: which workstation host has a user's desktop open,
// so that one desktop is open on one host at a time. The list lives in
// memory only (empty after every start), newest session first, guarded by
// the counting semaphore "dlSem" (count 1). A logon holds the semaphore
// across its find-then-add, but not across the forced-logoff request it may
// send to the old host, so a host that does not answer never stalls the
// other logons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kdat/kdat.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

inline constexpr uint16_t kS411DesktopLogon = 208;
inline constexpr uint16_t kS411DesktopLogonReply = 209;
inline constexpr uint16_t kS411DesktopLogoff = 210;
inline constexpr uint16_t kS411ForceLogoff = 211;

inline constexpr int32_t kDeskNoName = -1427;       // no desktop name given
inline constexpr int32_t kDeskInUse = -1428;        // open from another host
inline constexpr int32_t kDeskNotLoggedOn = -1429;  // no session (or no memory for one)

inline constexpr size_t kDeskNameUnits = 64;

// The desktop record (136 bytes): u32 user id at 0; u32 at 4 passed on to
// the forced logoff unchanged; 64-unit desktop name at 8.
inline constexpr size_t kDesktopRecordBytes = 136;
inline constexpr size_t kDeskUserId = 0;
inline constexpr size_t kDeskWord = 4;
inline constexpr size_t kDeskName = 8;

extern const KdatItem DesktopItems[3];

// Creates "dlSem" unless it exists: 0, or the creation's negative status
// (then also filed as the 911 report "sdesk.c:error dlSem").
int32_t DeskListInit();

// List operations; the caller holds "dlSem". Names compare ignoring case.
// DeskFind: kDeskInUse with the session's host in *host, or kDeskNotLoggedOn.
int32_t DeskFind(const MChar* name, uint32_t userId, TvNetAddr* host);
// DeskAdd: a new session at the head: 0, or kDeskNotLoggedOn without memory.
int32_t DeskAdd(const MChar* name, uint32_t userId, const TvNetAddr& host);
// DeskRemove: 0 when there is no such session or it was `host`'s (then it is
// removed); kDeskInUse, nothing removed, when another host holds it.
int32_t DeskRemove(const MChar* name, uint32_t userId, const TvNetAddr& host);

// Asks the old host to log the desktop off (request 211 to its shared
// directory port, data {userId, word, name}): the reply's status, the
// request's failure (kS411NoAnswer when the host does not answer), or
// kDeskNoName for an empty name.
int32_t DeskForceLogoff(const MChar* name, uint32_t userId, uint32_t word, const TvNetAddr& host);

// The number of sessions in the list (for tests and status screens).
size_t DeskSessionCount();
// Empties the list (tests).
void DeskListClear();

// The handlers: the logon answers 209 with the logon's status; the logoff
// sends no reply.
int32_t DesktopLogon(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t DesktopLogoff(S411Msg* request, S411Msg* reply, int32_t* status);
