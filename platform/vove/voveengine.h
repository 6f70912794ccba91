// The transaction engine of the disk-service client library: client streams
// of each light-weight process, requests with retransmission, multi-packet
// requests, streamed replies, and large reads and writes with several
// transactions in flight. For the library's own modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fswire.h"

// One received reply: the decoded message and the datagram its data point
// into (so a reply must not be copied while its data are used).
struct VoveReply {
    uint8_t dgram[kFsMaxDatagramBytes];
    size_t bytes = 0;  // datagram size; its l2len is bytes - 4
    FsMessage msg;
};

// Sends the one-packet request `request` (its type, first word and body set;
// the engine fills transaction id, stream number, sequence and flags) and
// waits for the reply of the same transaction, retransmitting with the retry
// bit until the give-up time. An in-progress answer (-198) is not a reply:
// the engine keeps asking. 0 with *reply filled, kFsNoAnswer, or the encode's
// negative status.
int32_t VoveTransact(const TvNetAddr& server, FsMessage& request, VoveReply* reply);

// Sends `bytes` bytes of `data` as one request of type request.hdr.type of
// at most kVdWritePackets packets (the caller splits larger data): packet i
// carries 1024 bytes at request.offset + 1024 x i. A retransmission sends the
// first packet with the retry bit and the others unchanged. The reply's
// status, or kFsNoAnswer.
int32_t VoveSendPackets(const TvNetAddr& server, FsMessage& request, const uint8_t* data,
                        uint32_t bytes);

// Runs a streamed read (type 0 or 28) of request.count bytes at
// request.offset into `buffer` (room for request.count): the replies may come
// in any order and twice; a missing packet makes the engine ask again. The
// bytes read, or a negative status (a start past the end gives 0).
int32_t VoveReadStream(const TvNetAddr& server, FsMessage& request, uint8_t* buffer);

// A read (type 0) of request.count bytes at request.offset into `buffer`, or
// a write (type 2) of `bytes` bytes of `data` there, as transactions of
// kVdReadChunk or kVdWriteChunk bytes, kVdTransfersInFlight of them in
// flight at once on as many client streams of the calling process, each
// transaction exactly as VoveReadStream or VoveSendPackets sends it. The
// bytes land as one transaction after the other would put them.
// Read: the bytes read up to the end of the file, or the status of the first
// part (in file order) that failed before it. Write: `bytes`, or the status
// of the first part in file order that failed (a part the server took fewer
// bytes of than it carried fails with -110); after a failure no further part
// is begun. A write part that overtook the one before it at the server
// (refused with -106, nothing written) is sent again once that one is in.
int32_t VoveReadMany(const TvNetAddr& server, const FsMessage& request, uint8_t* buffer);
int32_t VoveWriteMany(const TvNetAddr& server, const FsMessage& request, const uint8_t* data,
                      uint32_t bytes);

// Runs `count` one-packet requests, kVdTransfersInFlight at a time, each on
// a client stream of its own and each as VoveTransact runs it; the answers
// are matched to their requests by transaction. `prepare(i, &request,
// &server)` gives request i and true, or false when it settled request i
// itself (nothing is sent); `done(i, rc, reply)` takes the outcome of a
// request that went out (rc 0 with its reply, kFsNoAnswer, or the encode's
// status), in the order the answers come.
using VovePrepare = std::function<bool(uint32_t, FsMessage*, TvNetAddr*)>;
using VoveDone = std::function<void(uint32_t, int32_t, const VoveReply&)>;
void VoveTransactMany(uint32_t count, const VovePrepare& prepare, const VoveDone& done);

// Timing of the retransmissions (vove.h VdSetTimeouts).
void VoveSetTimeouts(uint32_t retryMs, uint32_t giveUpMs);
