// Console-agent messages: the CAMsg record that console-agent clients and
// Conduit exchange through process mailboxes, its byte image, the request
// data of the CAT queue, the channel record of queued answers, the answers
// of synchronous calls, the mailbox names, the status family of the console
// agent, and the transport calls both ends use (CaIPC*, CatSendSyncAPIAck,
// CaDebug_). A console written elsewhere speaks the agent through these
// images alone.
//
// Byte images (every word little-endian, i32 or u32):
//
//   CAMsg header, 44 bytes; the data follow right behind it at byte 44:
//     0 control   4 aux   8 priority   12 msgType   16 connID   20 reqID
//     24 fd   28 code   32 dataSize   36 dataLen   40 data word
//   The data word is written as 0 and ignored on read. A mailbox message is
//   exactly 44 + dataLen bytes; dataSize is carried but never trusted.
//   aux of every message Conduit hands to a local client (on "clnt%x" or
//   "ack%x") is Conduit's own word: the console password level that a
//   password check passed on the message's connection (its level, u32 at
//   byte 76 of the password-test record, when the check answered 43 or 44;
//   0 when none did or the last check failed). A peer's aux never reaches a
//   client.
//   Control bit 0x08 on a data message asks the receiving console to
//   suppress its output for that command (kCaCtrlSuppressOutput).
//
//   Request data of the CAT queue (the queue is "catque<pid>", pid in decimal,
//   the process id in the Console Agent entry of Core's service table):
//     1 init        8 bytes: +0 clntID, +4 pid
//     2 quit        4 bytes: +0 clntID
//     3 get access  202 bytes: +0 clntID, +4 svcInfo of the remote service
//                   (164, EncodeSvcInfo), +168 network address of its host
//                   (30, EncodeTvNetAddr), +198 asyncReqID
//     4 release     4 bytes: +0 clntID; the header's connID names the access
//     5 register    172 bytes: +0 svcInfo (164), +164 mAccess, +168 clntID
//     6 deregister  12 bytes: +0 clntID, +4 ctrlID (logged only), +8 pid
//     7 send        any data; the header's connID names the access
//     8 async send  any data; the header's connID is the registered
//                   service's ctrlID (its clntID)
//   Init, get access, release and register are answered on "ack%x"; every
//   request carries the caller's reqID, and answers are matched by it.
//
//   Answer of a synchronous call (CatSendSyncAPIAck): the request's 44-byte
//   header with dataSize = dataLen = the answer's length, then the answer:
//   an i32 (init 0; register the ctrlID; get access the new connID > 0;
//   release the peer's connID; else a negative status below).
//
//   Notices on "clnt%x" (msgType 7, no data): control 9, code 0, connID 0:
//   Conduit ends; control 0x81, code 2: the peer released the connection
//   connID; control 0x91, code 1: the channel of connID broke (connID 0 for
//   an outgoing access; for an outgoing access being released the notice
//   comes on "ack%x" instead).
//
//   Channel record, 24 bytes, the data of queued answers of types 9 and 10:
//     +0 i32 fd of the channel, +4 i32 id of the channel's semaphore,
//     +8 16-byte name. A queued type 13 names its channel by the fd word and
//     the aux word (the semaphore id). Queued answers are Conduit's own.
//
// Mailbox names: "clnt%x" and "ack%x" with the clntID in lower-case
// hexadecimal; the client creates both before its init request.
//
// Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/kernel/procipc.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/svctable.h"

// ---------------------------------------------------------------------------
// Status family of the console agent.

inline constexpr int32_t kCaOk = 0;
inline constexpr int32_t kCaNoMemory = -30001;
inline constexpr int32_t kCaNotReady = -30002;        // no agent: no entry, pid or queue owner
inline constexpr int32_t kCaNoAnswer = -30003;        // the agent gave no answer in time
inline constexpr int32_t kCaDataTooLong = -30004;     // more than kCaMaxData bytes
inline constexpr int32_t kCaConnectFailed = -30005;   // the connect to the peer failed
inline constexpr int32_t kCaNoAccess = -30006;        // the session has no open access
inline constexpr int32_t kCaXtiFailed = -30007;       // an XTI call or send failed
inline constexpr int32_t kCaFailed = -30008;          // the request failed
inline constexpr int32_t kCaNotInitialised = -30017;  // Conduit's tables are not made
inline constexpr int32_t kCaNoService = -30018;       // no registered entry accepts the access
inline constexpr int32_t kCaConnUnknown = -30019;     // unknown or closing connection
inline constexpr int32_t kCaRegistered = -30023;     // registered already, one registration allowed
inline constexpr int32_t kCaRegisterLimit = -30024;  // the service's registration limit
inline constexpr int32_t kCaQueueReadFailed = -30901;

// ---------------------------------------------------------------------------
// Message types, controls and sizes.

// CAT queue types (client requests 1-8; Conduit's own queued answers 9, 10,
// 13) and the peer types on a channel, which share the numbers.
inline constexpr uint32_t kCaInit = 1;
inline constexpr uint32_t kCaQuit = 2;
inline constexpr uint32_t kCaGetAccess = 3;      // also the peer's CA_GETACCESS
inline constexpr uint32_t kCaReleaseAccess = 4;  // also the peer's CA_RELEASEACCESS
inline constexpr uint32_t kCaRegisterService = 5;
inline constexpr uint32_t kCaDeregisterService = 6;
inline constexpr uint32_t kCaSendMsg = 7;       // a message on one connection
inline constexpr uint32_t kCaSendAsyncMsg = 8;  // a message on every connection of a service
inline constexpr uint32_t kCaAccessAnswer = 9;
inline constexpr uint32_t kCaReleaseAnswer = 10;
inline constexpr uint32_t kCaPasswordAnswer = 13;

// Control values.
inline constexpr uint32_t kCaCtrlHandshake = 0x21;  // access and release requests
inline constexpr uint32_t kCaCtrlGranted = 0x03;    // granted access answer
inline constexpr uint32_t kCaCtrlRefused = 0x13;    // refused access answer
inline constexpr uint32_t kCaCtrlRefusalBit = 0x10;
inline constexpr uint32_t kCaCtrlAnswerBits = 0x03;  // a release answer: the release's control | 3
inline constexpr uint32_t kCaCtrlEndOfConduit = 0x09;  // the end-of-Conduit notice
inline constexpr uint32_t kCaCtrlNoticeBit = 0x80;     // a notice about a connection
inline constexpr uint32_t kCaCtrlReleaseNotice = 0x81;
inline constexpr uint32_t kCaCtrlHangUpNotice = 0x91;
inline constexpr int32_t kCaReleaseNoticeCode = 2;
inline constexpr int32_t kCaHangUpNoticeCode = 1;
// Console password bits: Conduit never relays a message that has one of
// the first two; the answers are 0x123 (salt) and 0x27 (password).
inline constexpr uint32_t kCaCtrlPwCheck = 0x04;
inline constexpr uint32_t kCaCtrlPwSalt = 0x100;
inline constexpr uint32_t kCaCtrlPwAnswer = 0x20;
inline constexpr uint32_t kCaCtrlPwRequest = 0x40;
// "Suppress output": the receiving session's outputSuppressed is set.
inline constexpr uint32_t kCaCtrlSuppressOutput = 0x08;

// Priority of a peer message that asks for the service's attention task.
inline constexpr uint32_t kCaAttentionPriority = 2;

inline constexpr size_t kCaHeaderBytes = 44;
// The most data one message carries: a process mailbox datagram holds at
// most 64 KiB, header included.
inline constexpr uint32_t kCaMaxData = kProcMsgMaxBytes - kCaHeaderBytes;  // 65,492

// ---------------------------------------------------------------------------
// The record.

struct CAMsg {
    uint32_t control = 0;
    uint32_t aux = 0;
    uint32_t priority = 0;
    uint32_t msgType = 0;
    int32_t connID = 0;
    int32_t reqID = 0;
    int32_t fd = 0;
    int32_t code = 0;
    uint32_t dataSize = 0;
    uint32_t dataLen = 0;
    const uint8_t* data = nullptr;  // dataLen bytes (owned by whoever made the record)
};

// The 44-byte header image and back (the data word written 0, read as null).
void EncodeCAMsgHeader(const CAMsg& msg, std::span<uint8_t, kCaHeaderBytes> out);
CAMsg DecodeCAMsgHeader(std::span<const uint8_t, kCaHeaderBytes> in);

// A message as it arrived in a mailbox: *out gets the header and data aimed
// at the bytes behind it (null when dataLen is 0). 0, or kCaFailed when the
// length is not 44 + dataLen or dataLen is above kCaMaxData; nothing is read
// past `length`.
int32_t CaDecodeMsg(const void* block, uint32_t length, CAMsg* out);

// Sets reqID, aux, msgType, connID and control and zeroes every other word.
void CaMakeMsgHeader(CAMsg* msg, int32_t reqID, uint32_t aux, uint32_t msgType, int32_t connID,
                     uint32_t control);

// ---------------------------------------------------------------------------
// Request data. Each Encode gives the type's image; each Decode reads the
// data of a decoded message and gives false when it is shorter than the
// type's layout (longer data are accepted; the rest is not read).

inline constexpr size_t kCaInitBytes = 8;
inline constexpr size_t kCaQuitBytes = 4;
inline constexpr size_t kCaGetAccessBytes = 202;
inline constexpr size_t kCaReleaseBytes = 4;
inline constexpr size_t kCaRegisterBytes = 172;
inline constexpr size_t kCaDeregisterBytes = 12;

struct CaInitData {
    int32_t clntID = 0;
    int32_t pid = 0;
};
struct CaGetAccessData {
    int32_t clntID = 0;
    SvcInfo svc;
    TvNetAddr host;
    int32_t asyncReqID = 0;
};
struct CaRegisterData {
    SvcInfo svc;
    uint32_t mAccess = 0;
    int32_t clntID = 0;
};
struct CaDeregisterData {
    int32_t clntID = 0;
    int32_t ctrlID = 0;
    int32_t pid = 0;
};

void EncodeCaInitData(const CaInitData& d, std::span<uint8_t, kCaInitBytes> out);
bool DecodeCaInitData(const CAMsg& msg, CaInitData* out);
// Quit and release carry the clntID alone.
void EncodeCaClntIdData(int32_t clntID, std::span<uint8_t, 4> out);
bool DecodeCaClntIdData(const CAMsg& msg, int32_t* clntID);
void EncodeCaGetAccessData(const CaGetAccessData& d, std::span<uint8_t, kCaGetAccessBytes> out);
bool DecodeCaGetAccessData(const CAMsg& msg, CaGetAccessData* out);
void EncodeCaRegisterData(const CaRegisterData& d, std::span<uint8_t, kCaRegisterBytes> out);
bool DecodeCaRegisterData(const CAMsg& msg, CaRegisterData* out);
void EncodeCaDeregisterData(const CaDeregisterData& d, std::span<uint8_t, kCaDeregisterBytes> out);
bool DecodeCaDeregisterData(const CAMsg& msg, CaDeregisterData* out);

// The channel record of queued answers.
inline constexpr size_t kCaChannelBytes = 24;
inline constexpr size_t kCaChannelNameBytes = 16;
struct CaChannelRecord {
    int32_t fd = 0;
    int32_t semId = 0;
    char name[kCaChannelNameBytes] = {};
};
void EncodeCaChannelRecord(const CaChannelRecord& r, std::span<uint8_t, kCaChannelBytes> out);
bool DecodeCaChannelRecord(const CAMsg& msg, CaChannelRecord* out);

// The i32 answer of a synchronous call: false when the data hold fewer than
// 4 bytes.
bool CaAnswerValue(const CAMsg& answer, int32_t* value);

// Mailbox names.
std::string CaQueueName(uint32_t conduitPid);  // "catque%d"
std::string CaClientMboxName(int32_t clntID);  // "clnt%x"
std::string CaAckMboxName(int32_t clntID);     // "ack%x"
// What every client's two mailbox names begin with.
inline constexpr char kCaClientMboxPrefix[] = "clnt";
inline constexpr char kCaAckMboxPrefix[] = "ack";
// Removes the mailboxes of clients that ended without removing them
// (killed, crashed): the next client and the agent's look for dead clients
// call it.
void CaSweepDeadClientMboxes();

// ---------------------------------------------------------------------------
// Transport on process mailboxes (procipc.h).

// Takes the next message of a mailbox this program created, waiting up to
// timeoutMs (-1 for ever): 0 with *block (free it with CaIPCFreeMem) and
// *length (header and data; CaDecodeMsg reads it), or the kernel's status.
int32_t CaIPCGetMsg(ProcMboxId box, int32_t timeoutMs, void** block, uint32_t* length);
// Puts the header and dataLen bytes of msg.data (44 + dataLen bytes),
// waiting at most waitMs while the receiver's queue is full. `priority` is
// accepted and not used. 0; kCaDataTooLong; or the kernel's status
// (kKernNotFound: the receiver is gone; kKernRefused: its queue stayed full).
inline constexpr int32_t kCaPutWaitMs = 10000;
int32_t CaIPCPutMsg(ProcMboxId box, const CAMsg& msg, int32_t priority,
                    int32_t waitMs = kCaPutWaitMs);
int32_t CaIPCFreeMem(ProcMboxId box, void* block);

// Answers a synchronous request on `ackBox`: its header with dataSize =
// dataLen = answerBytes, then the answer. Results as CaIPCPutMsg.
int32_t CatSendSyncAPIAck(ProcMboxId ackBox, const CAMsg& request, const void* answer,
                          uint32_t answerBytes);
int32_t CatSendSyncAPIAck(ProcMboxId ackBox, const CAMsg& request, int32_t answer);

// ---------------------------------------------------------------------------
// The console agent's debug log: one line (a newline is added) through the
// program's trace output at `level`, 1 (errors) to 5 (entry and exit of
// routines). Lines are written when level <= CADEBUGLEVEL when that is set,
// else when the program's trace level (ZORLO_TRACE_LEVEL) allows it.
// `category` is accepted and not used. No line ever holds message data.
void CaDebug_(int32_t level, int32_t category, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The end of the debug log: flushes what is buffered.
void CaDebugExit_();
