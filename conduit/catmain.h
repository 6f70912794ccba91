// Conduit's start, the CAT queue and the exit procedure.
//
// "CatMainProcess" starts Conduit in thirteen steps and then owns the CAT
// queue "catque<pid>": a process mailbox into which local clients put their
// requests and Conduit's receivers the answers that must go out to peers.
// It takes one message at a time and runs it to completion, so every table
// change a client asks for and every send on a channel happens on it.
//
// Limits as they stand:
// - The CAT queue and the clients' mailboxes are process mailboxes that hold
//   a few messages. A put into a full one waits up to 10 s and then fails: a
//   client's call returns that status, and Conduit's own puts are logged and
//   dropped. So a client that stops reading delays the other connections of
//   its channel by at most that long.
// - One t_connect (an access to a host without a channel yet) holds the
//   queue loop for at most 10 s, and one send on a channel for at most 10 s.
// - The tables are bounded only by memory.
#pragma once

#include <cstdint>

#include "platform/kernel/procipc.h"
#include "platform/net/ca/camsg.h"

// The exit code when Conduit finds no system area: no client could find
// its queue.
inline constexpr int32_t kCatNoSystemArea = 20003;

// The CAT queue (0 before step 11 and after the exit procedure deleted it).
ProcMboxId CatQueueRid();

// Conduit's first process: catches the stop signals (SIGTERM and SIGHUP end
// Conduit with 0 through its exit procedure) and spawns "CatMainProcess".
// The arguments Core passes ("%ld %ld") are not used.
void CatFirstProcess(int argc, char** argv);
void CatMainProcess(intptr_t);

// Takes one message from the queue (waiting at most 5 s, then it looks for
// clients whose program is gone) and handles it. 0; kCaQueueReadFailed when
// no message could be taken; kCaFailed when it was dropped or its handler
// failed.
int32_t CaReadCATQueue();
// Runs the handler of the message's type: 0, or kCaFailed for an unknown
// type ("Invalid CA msg type %d"). `length` is the message's 44 + dataLen.
int32_t CaProcessClientMsg(const CAMsg& msg, uint32_t length);

// Selects the svcInfo item table by the node's transport type.
void CatSelectSvcInfoSchema();
// The exit procedure (order 64) and its notice to every client.
void CaExitProc();
void CaDumpBackups();
