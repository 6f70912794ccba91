// The console-agent client: the calls through which Vd's consoles, Core's
// command task, the asset-manager console and console programs reach the
// node's console agent (Conduit) and, through it, services on this and other
// hosts. The messages and their images are in camsg.h.
//
// A session (CASession) is one client of the agent: its own two mailboxes
// "clnt%x" (messages and notices) and "ack%x" (answers of synchronous calls),
// made with a positive clntID that no live program holds and kept for the
// program's life; their files go at its end (procipc.h), and those of a
// client that was killed at the next client's start or at the agent's look
// for dead clients. A session either serves (CARegisterSvcTask) or opens
// accesses to services (CAOpenAccess), or both. The first call that needs the
// agent finds its queue from the pid in the Console Agent entry of the node's
// service table (the program attaches to the system area when it has not) and
// announces the session (init).
//
// Synchronous calls wait for their answer on "ack%x", matched by reqID, at
// most ZORLO_CA_TIMEOUT_MS (default 30 s); a grant that arrives after its
// wait ended is released at once, and a hang-up notice on "ack%x" ends a
// pending access or release with kCaXtiFailed. While a call waits, the
// session watches the agent's queue: when it has no live owner any more (Core
// stops Conduit without a notice) the call gives kCaNotReady.
//
// When the agent goes away (its end-of-Conduit notice, or its queue without
// owner), the session's accesses are ended and CARecvMsg reports the end as
// an end-of-Conduit notice; a session that registered a service registers it
// again, with the same identity, as soon as the next agent answers (inside
// CARecvMsg's wait).
//
// Sessions are independent and thread safe; one thread uses a session at a
// time, except for CASendMsgOn, which any thread may call at any moment.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/net/addr/netaddr.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/s411/consolepw.h"
#include "platform/net/sysarea/svctable.h"

// How long a synchronous call waits for the agent's answer:
// ZORLO_CA_TIMEOUT_MS (10 ms to 10 minutes), default 30 s.
int32_t CACallTimeoutMs();

struct CASession {
    // Set by the library; callers read them.
    int32_t clntID = 0;            // 0 until the mailboxes are made
    int32_t ctrlID = 0;            // the registered service's ctrlID, 0 when none
    uint8_t sessionEnded = 0;      // a notice with bit 0x80 and code 1 or 2, or the agent's end
    uint8_t outputSuppressed = 0;  // a data message whose control has kCaCtrlSuppressOutput;
                                   // cleared by the caller
    // The connection type-7 messages go on: the last access opened, or for a
    // service the connection of the last message received. Callers may set it.
    int32_t connID = 0;
    std::vector<int32_t> accesses;  // open accesses, in the order opened

    // The library's own.
    ProcMboxId clntBox = 0;
    ProcMboxId ackBox = 0;
    // catBox and conduitPid change under linkLock (a CASendMsgOn on another
    // thread reads them under it); the thread that uses the session reads
    // them without it.
    std::mutex linkLock;
    ProcMboxId catBox = 0;    // the agent's queue, 0 while the session has none
    uint32_t conduitPid = 0;  // the agent the session announced itself to
    int32_t lastReqID = 0;
    bool registered = false;
    SvcInfo service;
    uint32_t mAccess = 0;
    std::vector<int32_t> abandonedAccessReqs;  // access requests whose wait ended
    // Messages CAConnectionEnded read ahead, delivered first by CARecvMsg.
    std::deque<CAMsg*> readAhead;
};

// Registers a service task: name (at most 64 units are kept), task id (255 is
// the service's attention task) and access limit mAccess (1 one access at a
// time, 255 unlimited; above 1 also the number of registrations of the same
// identity). 0 when the agent answers with the ctrlID; kCaNotReady when there
// is no agent (callers retry); kCaNoAnswer; or the agent's code (kCaRegistered,
// kCaRegisterLimit, ...).
int32_t CARegisterSvcTask(CASession* session, const char16_t* name, int32_t taskID,
                          uint32_t mAccess);

// Receives the next message or notice of the session. mode 2 waits, at most
// timeoutMs (0: no time limit); any other mode takes only a message already
// waiting. 0 with *message (free it with CARecvMsgDone; its data follow it in
// the same block), its code and data length; kCaNoAnswer when nothing came in
// time; kCaFailed for a session without mailboxes or a null argument. A data
// message sets session->connID to its connection.
int32_t CARecvMsg(CASession* session, int32_t* code, CAMsg** message, uint32_t* dataLen,
                  int32_t mode, int32_t timeoutMs);
// True when the agent has ended connection connID of the session, or the
// agent itself has gone: its notice waits among the messages that arrived.
// Reads what waits without taking it: every message read stays the
// session's, and CARecvMsg delivers it first, in the order it came. For a
// service whose output would go nowhere (a peer killed in the middle of a
// long answer): the sends themselves never fail for an ended connection.
// Cost: one look at the mailbox, and one per message read ahead.
bool CAConnectionEnded(CASession* session, int32_t connID);
// Frees a message CARecvMsg gave; null is ignored. Always 0.
int32_t CARecvMsgDone(CAMsg* message);
// True for a notice of the agent rather than a message of a peer: the
// end-of-Conduit notice (control 9, connID 0) or a release or hang-up notice
// (bit 0x80, code 1 or 2, no data).
bool CAIsNotice(const CAMsg& msg);
// True while the session's service is registered with a live agent (it
// turns true again when the session registered with the next agent).
bool CAServing(const CASession* session);

// Sends a message: msgType 7 on session->connID, msgType 8 on every
// connection of the session's registered service. 0; kCaDataTooLong (more
// than kCaMaxData bytes; nothing is sent); kCaNoAccess (no connection, or no
// registered service for type 8); kCaNotReady (no agent); kCaFailed for
// another type; or the mailbox's status (kKernRefused: the agent's queue
// stayed full for 10 s).
int32_t CASendMsg(CASession* session, uint32_t control, uint32_t priority, uint32_t msgType,
                  int32_t code, const void* data, uint32_t length);
// Sends a message on a connection the caller names: msgType 7 on connID (an
// access of the session, or a connection a message of its service came on),
// msgType 8 on every connection of its service (connID its ctrlID). It reads
// and changes nothing of the session but the agent's queue, so any thread may
// call it at any moment, also while another thread waits in CARecvMsg on the
// same session or sends on it; messages of one thread go out in the order
// sent. 0; kCaDataTooLong (nothing is sent); kCaNoAccess (connID not
// positive); kCaNotReady (no agent: the session's next CARecvMsg or call
// finds the next one); kCaFailed for another type or a null argument; or the
// mailbox's status (kKernRefused: the agent's queue stayed full for 10 s).
int32_t CASendMsgOn(CASession* session, uint32_t msgType, int32_t connID, uint32_t control,
                    uint32_t priority, int32_t code, const void* data, uint32_t length);

// A row of a dispatch table run by CAExecute: the message code it handles,
// the handler, and a word kept 0. A row with id 0 and no handler ends the
// table.
using CAHandler = int32_t (*)(CASession* session, CAMsg* message);
struct CAExecuteEntry {
    int32_t id;
    CAHandler handler;
    intptr_t reserved;
};
// Runs the handler of the first row whose id is message->code and gives its
// result; kCaFailed when no row matches (nothing runs).
int32_t CAExecute(CASession* session, const CAExecuteEntry* table, CAMsg* message);

// Opens an access to the service (name, task id) on `host` (a.b.c.d with the
// port of its console agent, or port 0 for the node's port base + 10).
// Asynchronous messages of the service arrive with reqID = asyncReqID when
// it is not 0. 0 with *connID (also session->connID), or the refusal
// (kCaNoService, ...), kCaNotReady, kCaNoAnswer, kCaXtiFailed.
int32_t CAOpenAccess(CASession* session, const TvNetAddr& host, const char16_t* name,
                     int32_t taskID, int32_t asyncReqID, int32_t* connID);
// Releases an access: 0 when the peer answered, else its code, kCaNoAnswer,
// kCaNotReady or kCaXtiFailed. The access is gone from the session in every
// case.
int32_t CAReleaseAccess(CASession* session, int32_t connID);
// Deregisters every service of this program (the agent matches the process
// id, so the registrations of the program's other sessions go too). No
// answer: 0 once sent, or kCaNotReady.
int32_t CADeregister(CASession* session);
// Releases the session's accesses, then ends the session with the agent. Its
// mailboxes stay: registrations outlive the quit and still deliver to them.
// 0, or the status of the quit's send.
int32_t CAQuit(CASession* session);

// Console passwords of the service of the session's access (session->connID),
// answered by the console agent of the service's host from its file server.
// Both wait for the answer as the synchronous calls do. 0 with *result;
// kCaNoAccess (no access), kCaNotReady, kCaNoAnswer.
// The salt of `level`: *result 0 with salt set, or -100 when no file server
// answered (salt then as the file server left it: zeros).
int32_t CAPasswordSalt(CASession* session, int32_t level, uint8_t salt[2], int32_t* result);
// The password test of `record` (the file server's password-test record; its
// form is the stored form of the password): *result the test's result word
// (43 or 44 passed, -45 refused), -100 when no file server answered.
int32_t CAPasswordCheck(CASession* session, const ConsolePwRecord& record, int32_t* result);
