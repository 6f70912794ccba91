// The pipe service: accepts connections from the other servers of the realm
// on port type 9 and runs the request each one carries (the first message,
// pipereq.h) in a "PipeSink" process of its own: restore a stream into a
// disk (1), write it onto a streamer (2), receive a copied or moved tree
// (3), mail (4, 6), send a backup (5, 7), keep listing lines (8).
//
// The peers: a connection is accepted only from a server of this realm
// (PipePeerIsRealmServer); any other caller is refused before anything is
// read, with a trace line naming its address. Identity in a request is the
// requester's word, as this protocol carries it; paths in requests are
// mapped from the containers the requests name, and a stream's entries land
// only below the container it is restored into.
//
// Every request but 5 and 7 ends with PipeSinkFinish: its status (0x90, or
// 0xD0 when negative), then the receiving half of the end handshake. 5 and 7
// send a stream and end it with PipeEndStream. No path leaves a connection
// open.
#pragma once

#include <cstdint>

#include "diskserver/service/pipemsg.h"
#include "diskserver/store/podentry.h"
#include "platform/net/addr/netaddr.h"

inline constexpr uint16_t kPipeSppSocket = 1064;
inline constexpr int32_t kPipeSinkPriority = 36;
inline constexpr uint32_t kPipeSinkStack = 0x80000;
inline constexpr uint32_t kPipeListenRetryMs = 1000;
inline constexpr int32_t kPipeListenFailures = 11;  // in a row: the listener ends
inline constexpr uint32_t kPipeAbortLingerMs = 60000;

// Status codes a request sets on the slot it works on (the status texts of
// the consoles).
inline constexpr int32_t kSlotBackingUp = 116;        // "Backing up %s"
inline constexpr int32_t kSlotBackupComplete = 117;   // "Backup complete (%d soft errors)"
inline constexpr int32_t kSlotRestoring = 119;        // "Restoring %s"
inline constexpr int32_t kSlotRestoreComplete = 120;  // "Restore complete"
inline constexpr int32_t kSlotNotRestored = 1006;     // "Approximately %d files were not restored"

// The icon type a mailed item gets in its base container ("mail2").
inline constexpr uint32_t kMailIconType = 12;

// True when `peer` is a server of this realm: this node, a host of the
// realm (IsRealmHost: ZORLO_REALM_HOSTS) or the host of a slave server of
// the server table (as DirSenderTrusted knows them). The pipe service
// accepts connections only from such servers, and the remote copies and
// cross-host move and copy connect only to them.
bool PipePeerIsRealmServer(const TvNetAddr& peer);

// Start-up step 15: readies the connection transport (tv_t_init), makes the
// SPP listener when the node's transport is XNS (6; this system has none,
// which the trace says), and opens the pipe port with PipeXtiListener. 0, or
// -1 when the transport or the port cannot be had (after a 911 report).
int32_t PipeServiceInit();

// The listener of port type 9 (its end point as the argument): waits for a
// connection, 1000 ms after a failed listen (the 11th failure in a row ends
// it), accepts it on a new end point, checks the peer and spawns "PipeSink"
// (priority 36, stack 0x80000) with the connection.
void PipeXtiListener(intptr_t endPoint);

// The process of one connection (an XConn*, which it closes): the first
// message within PipeWaitMs() (a message flagged 0x40 is answered with its
// first byte as the status), the request's class (6, else -1300) and code
// (1-8, else -1301), then the request.
void PipeSink(intptr_t xconn);

// Sends `status` (0x90, or 0xD0 when negative), then reads until the
// requester's end request, answered with 0x92 and the status, and its final
// message; a message with bit 0x08 is answered with 0x98, and the connection
// is closed 60 s later. Closes the connection in every case.
void PipeSinkFinish(XConn* x, int32_t status);

// Request 2's tape procedures, which the administration layer installs (it
// sits above this service): the wait for a blank tape, run when the tape in
// the drive is not blank (0 when the records may go on it, else the status
// that ends the request), and the tape-change routine that the slot holds
// while the records are written. Without them (null: the built-in ones) a
// tape that is not blank is refused with -609 and a full tape ends the
// request.
struct PipeStreamerHooks {
    int32_t (*waitForBlankTape)(PodEntry* slot);
    StreamerTapeChange nextTape;
};
// Installs the procedures; they must live as long as the program.
void PipeSetStreamerHooks(const PipeStreamerHooks* hooks);

// The listing log's append (one message of listing lines; `first` for the
// connection's first message): 0 or a negative status. Until the listing log
// exists it answers -105, so a listing request ends at its first line and
// never reports a listing it did not keep.
using PipeListingAppend = int32_t (*)(uint32_t logWord1, uint32_t logWord2, const uint8_t* data,
                                      uint32_t length, bool first);
// Installs the append (null: the one that answers -105).
void PipeSetListingAppend(PipeListingAppend append);
