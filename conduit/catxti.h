// Peer connections: Conduits of different hosts (or this Conduit with
// itself, when a client opens an access to a service of this node) exchange
// CAMsg messages over connection-mode XTI channels, KDAT-encoded and framed.
// A channel to a peer host carries any number of connections (accesses).
//
// "CaXtiListener" accepts calls on end point 10, only from this host and the
// realm's hosts; one "CaXtiReceiver-%x" per channel reads it, changes the
// tables for access, release and hang-up, delivers data messages to the
// local service's mailbox, and queues every answer that must go back to the
// peer into the CAT queue (types 9, 10, 13), from which "CatMainProcess"
// sends it. Every send on a channel happens on "CatMainProcess", through the
// channel record, at most 10 s each; a channel whose send does not finish in
// that time is ended as a hang-up.
//
// A peer's message acts only on a connection of the channel it came on (the
// peers number their connections independently), and an answer to this
// side's request only on an outgoing connection that waits for it.
#pragma once

#include <cstdint>

#include "conduit/cattables.h"
#include "platform/net/ca/camsg.h"

// The bound on one send on a channel.
inline constexpr int32_t kCatSendTimeoutMs = 10000;

// The listening end point of this host's end point 10 (published with
// CoreSetCALocalAddr) with "CaXtiListener" on it: the fd, or kCaFailed /
// kCaXtiFailed.
int32_t CaXtiInit();
// Closes the listening end point and waits for a running table change.
void CatXtiExit(int32_t listenFd);
// A new bound end point for an outgoing channel: the fd, or kCaXtiFailed.
int32_t CaXtiOpen();

// Process bodies: the listener (argument: the listening fd) and a channel's
// receiver (argument: a CAXtiFd* whose reference the receiver takes over).
void CaXtiListener(intptr_t listenFd);
void CaXtiReceiver(intptr_t channel);

// After a failed XTI call on fd: *notLook 0 and *event the pending event when
// t_errno was TLOOK, else *notLook 1 and *event t_errno.
void CaXtiLookError(int32_t fd, int32_t* notLook, int32_t* event);

// Encodes and sends one message on a channel (at most kCatSendTimeoutMs; a
// send that times out ends the channel as a hang-up). 0, kCaFailed (encode)
// or kCaXtiFailed (the channel ended or the send failed).
int32_t CaNetSendMsg(CAXtiFd* channel, const CAMsg& msg);
// The access or release handshake (type 3 or 4, control 0x21, code connID,
// data the identity's stream). 0, kCaNoMemory, kCaXtiFailed or kCaFailed.
int32_t CaXtiHandShake(CAXtiFd* channel, int32_t reqID, uint32_t msgType, const SvcInfo& svc,
                       int32_t connID);
// Connects a new channel (one t_connect, at most 10 s; then its receiver) and
// sends the access handshake. 0, kCaConnectFailed, kCaXtiFailed or the
// handshake's error.
int32_t CaXtiOpenConn(CAXtiFd* channel, int32_t reqID, int32_t connID, const TvNetAddr& host,
                      const SvcInfo& svc, bool newChannel);

// A client's access request (CAT type 3): a new outgoing connection waiting
// for the peer's answer, which the client gets later. 0 or an error, which
// the caller answers at once.
int32_t CaNetOpenConn(CAClntEntry* client, int32_t reqID, const CaGetAccessData& access);
// A client's release (CAT type 4) of one of its own open accesses: the
// release handshake. 0 (also when the handshake cannot be sent: the answer
// then comes with the hang-up), or kCaFailed when the client has no such open
// access.
int32_t CaNetCloseConn(int32_t clntID, int32_t connID, int32_t reqID);

// Puts an answer into a mailbox: header (control | 3), fd word, code and the
// data. The put's result.
int32_t CaXtiPutAck(ProcMboxId rid, int32_t reqID, uint32_t msgType, uint32_t control, int32_t code,
                    int32_t connID, uint32_t aux, const void* data, uint32_t dataLen,
                    int32_t fdWord);
// The queued answer of type 9 or 10 (its data the channel record): sent,
// header only, on that very channel when it is still live. *sentOn (may be
// null) gets the channel. 0, kCaFailed or kCaXtiFailed (no such channel: the
// answer is dropped).
int32_t CaNetSendAck(const CAMsg& msg, CatRef<CAXtiFd>* sentOn);
// A queued type 13 (fd word and aux name the channel): sent on that channel.
int32_t CaNetSendQueuedMsg(const CAMsg& msg);

// A broken channel: every connection on it is deleted, each with a hang-up
// notice to its client; outgoing entries left without connections go; the
// channel ends.
void CaNetSuspendProc(CAXtiFd* channel);
