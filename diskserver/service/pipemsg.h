// The message layer of pipe connections between servers: the frames that
// carry transfer streams, status replies and the end-of-stream handshake,
// used by both ends of every stream (the pipe service, the remote copy
// servers, cross-host move and copy, and the tools that stream to a node).
//
// A message is one flag byte and up to 1024 payload bytes. On an XTI
// connection each message is a 4-byte frame header (flag, a reserved byte
// that receivers ignore and that is sent as 0, the payload length as a u16
// big-endian) and the payload; header and payload leave in one segment.
// Status words travel in network byte order and are turned to host order on
// receipt.
//
// A status that a receiver pushes while the other side streams is a frame
// whose flag has bit 0x40 (0xD0 for an error). The sender looks at the frame
// pending on the connection before each send, without waiting: a pending
// frame with 0x40 is taken as the pushed status; any other pending frame
// (0x90, 0x92) stays for the receive that expects it.
//
// Waits: the receives of the end handshake (and the first message of a
// connection) wait at most PipeWaitMs(); a data receive waits as long as the
// connection lives (the transport's keep-alive ends it when the peer's host
// vanished), since a tape change on the other side may take an operator's
// time.
//
// SPP connections (connType 1) cannot be made on this system: every call
// answers a connection that is not XTI with -1048572.
//
// One connection is used by one process at a time; the calls are otherwise
// thread safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fsstatus.h"  // kFsNoAnswer

inline constexpr uint16_t kConnSpp = 1;
inline constexpr uint16_t kConnXti = 2;

// A pipe connection, from its accept or open to PipeClose (which frees it).
struct XConn {
    uint16_t connType = kConnXti;
    uint32_t handle = 0;  // the XTI end point
    TvNetAddr peer;       // the other end, for traces
};

// Flag values.
inline constexpr uint8_t kPipeData = 0x00;         // one 1024-byte stream record
inline constexpr uint8_t kPipeStatusMsg = 0x90;    // a request, or a status 0 or more
inline constexpr uint8_t kPipeErrorStatus = 0xD0;  // a negative status (error or attention)
inline constexpr uint8_t kPipeEndRequest = 0x81;   // end of stream, please confirm
inline constexpr uint8_t kPipeEndConfirm = 0x92;   // end confirmed, with the status again
inline constexpr uint8_t kPipeFinal = 0x94;        // the last message after the confirmation
inline constexpr uint8_t kPipeAbortAnswer = 0x98;  // answer to a message with bit 0x08
// Flag bits.
inline constexpr uint8_t kPipeBitControl = 0x80;
inline constexpr uint8_t kPipeBitAttention = 0x40;
inline constexpr uint8_t kPipeAttention = 0xC0;  // a status pushed in while data flowed
inline constexpr uint8_t kPipeBitStatus = 0x10;  // the message is a status
inline constexpr uint8_t kPipeBitAbort = 0x08;   // ends a stream of data messages
inline constexpr uint8_t kPipeBitFinal = 0x04;
inline constexpr uint8_t kPipeBitConfirm = 0x02;
inline constexpr uint8_t kPipeBitEnd = 0x01;

inline constexpr uint32_t kPipeMaxPayload = 1024;
inline constexpr size_t kPipeFrameHeaderBytes = 4;
inline constexpr uint32_t kPipeStatusBytes = 4;

struct PipeFrameHeader {
    uint8_t flag = 0;
    uint8_t reserved = 0;
    uint16_t length = 0;
};
void PipeFrameHeaderEncode(const PipeFrameHeader& h, uint8_t* p);  // 4 bytes
PipeFrameHeader PipeFrameHeaderDecode(const uint8_t* p);

// The bound of the handshake waits in milliseconds: ZORLO_PIPE_TIMEOUT_MS
// (10 ... 600000), default 20000. Read on every call.
int32_t PipeWaitMs();

// A connection record for an XTI end point (its owner closes it with
// PipeClose).
XConn* PipeNewXtiConn(int endPoint, const TvNetAddr& peer);

// Receives one message into `data` (room *length, at most 1024 are kept):
// *length gets the bytes kept, *flag the message's flag (on entry a hint,
// 0x80 for a control message, which XTI does not need). Bytes beyond the
// room are read and dropped. 0, or -1 when the connection ended or failed,
// -1048572 for a connection that is not XTI (with the console text).
int32_t PipeRcv(XConn* x, void* data, uint32_t* length, uint8_t* flag);
// PipeRcv waiting at most `waitMs` for the whole message (negative: as long
// as the connection lives): kFsNoAnswer (-100) when nothing of a message
// came in that time (the connection stays usable); -1 when a message stopped
// half-way.
int32_t PipeRcvWithin(XConn* x, void* data, uint32_t* length, uint8_t* flag, int32_t waitMs);
// PipeRcv into the data of an empty buffer, which the caller then owns
// (*out; none after a failure).
int32_t PipeRcvBuffer(XConn* x, FsBuffer** out, uint32_t* length, uint8_t* flag);

// Sends one message of *length bytes (at most 1024) with *flag. When the
// peer has pushed a status, 0xC0 is set in *flag and the status is taken
// into *pushed; unless the message is itself a status (bit 0x10) nothing is
// sent and the result is -1048574. 0 (with *length the bytes sent), -1 when
// the connection ended or failed, -1048572 for a connection that is not
// XTI, -110 for a payload above 1024 bytes.
int32_t PipeSnd(XConn* x, const void* data, uint32_t* length, uint8_t* flag, int32_t* pushed);
// PipeSnd with 0xC0 set in the flag and the payload's u32 words turned to
// network order (the payload is left alone; a copy is sent).
int32_t PipeSndSwapped(XConn* x, const void* data, uint32_t* length, uint8_t* flag,
                       int32_t* pushed);
// Sends a status: flag 0x90 for 0 or more, 0xD0 for a negative one. The
// send's result.
int32_t PipeSendStatus(XConn* x, int32_t status);
// The 4-byte result a stream's sender gives after its last record, before
// PipeEndStream: a negative `rc` as an error status (PipeSendStatus), else
// `rc` little-endian with flag 0x98. Send failures are left to the end.
void PipeSendEnd(XConn* x, int32_t rc);

// 1 with *status when the peer has pushed a status (it is taken off the
// connection), 0 when none is pending, or a negative receive status.
int32_t PipeTakeAttn(XConn* x, int32_t* status);

// The sending end of a stream, after its last record: up to three tries of
// an end request (0x81), each waiting PipeWaitMs() for an answer; a pushed
// status is kept; the peer's confirmation (0x92 or 0x94) ends the tries and
// is answered with the final message (0x94); an end request from the peer
// (it ends a stream too) is answered with 0x92 and counts as confirmed.
// Closes the connection. The result: the pushed status when it is negative,
// else the last status the peer sent; -1048573 when no status came from the
// peer (the connection ended or the tries ran out first).
int32_t PipeEndStream(XConn* x);

// The receiving end of a stream, once it has taken the stream (or given up
// on it, after pushing its error): reads until the sender's end request,
// dropping what comes before it; *senderStatus (may be null) gets the last
// status the sender sent (0 when none). 0 when the end request came; 1 when
// the sender aborted the stream (a message with bit 0x08, answered with
// 0x98); kFsNoAnswer when nothing came within PipeWaitMs(); -1 when the
// connection ended. The connection stays open.
int32_t PipeAwaitEnd(XConn* x, int32_t* senderStatus);
// Answers the end request with 0x92 and `result`, reads until the sender's
// final message (bit 0x04) and closes the connection. 0 when the final
// message came, kFsNoAnswer or -1 otherwise.
int32_t PipeConfirmEnd(XConn* x, int32_t result);
// PipeAwaitEnd and PipeConfirmEnd; closes the connection in every case.
// 0 when the handshake completed, else its failure.
int32_t PipeFinishReceive(XConn* x, int32_t result, int32_t* senderStatus);

// Closes the connection and frees the record (null is ignored).
void PipeClose(XConn* x);
