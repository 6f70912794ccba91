// The client requests of the CAT queue (types 1 to 8), each run on
// "CatMainProcess" one at a time, and the care of clients whose program is
// gone.
//
// A request whose clntID names no client is dropped without an answer;
// data shorter than the type's layout are dropped with kCaFailed. Each
// handler returns 0 or an error for the debug log; the answers go to the
// client's "ack%x" (init, get access, release, register).
//
// Clients that end without quitting: when a client's "clnt%x" has no live
// owner any more, Conduit does for it what releasing each of its accesses,
// deregistering its services and quitting would do (CatDropClient). It finds
// out when a put to the mailbox fails as gone (CatWantClientLook), when a
// registration meets an entry of the same service whose owner is gone, and
// by a look at every client and every entry of a quit client at least every
// 5 s (CatLookForDeadClients). Entries of a client that quit while its
// program lives stay.
#pragma once

#include <cstdint>

#include "platform/net/ca/camsg.h"

int32_t CatInit(const CAMsg& msg);
int32_t CatQuit(const CAMsg& msg);
int32_t CatGetAccess(const CAMsg& msg);
int32_t CatReleaseAccess(const CAMsg& msg);
int32_t CatRegisterService(const CAMsg& msg);
int32_t CatDeregisterService(const CAMsg& msg);
int32_t CatSendMsg(const CAMsg& msg);
int32_t CatSendAsyncMsg(const CAMsg& msg);

// A registered service task: the ctrlID (the clntID), kCaNoMemory,
// kCaRegistered or kCaRegisterLimit.
int32_t CaNetRegisterSvc(const CaRegisterData& data, int32_t pid);
// Deletes every registered service of the process pid with its connections
// (peers are not told): 0, or kCaFailed when it has none.
int32_t CaNetDeregisterSvc(int32_t pid);

// Any process: a put found a client's mailbox gone; "CatMainProcess" looks
// soon.
void CatWantClientLook();
// "CatMainProcess": true when a look is wanted or the last one is 5 s old.
bool CatClientLookDue();
// "CatMainProcess": drops every client, and every entry of a quit client,
// whose "clnt%x" has no live owner, and removes the mailbox files such
// clients left.
void CatLookForDeadClients();
// "CatMainProcess": releases the client's open accesses, deletes its
// registered services and their connections, and ends its client entry.
void CatDropClient(int32_t clntID);
