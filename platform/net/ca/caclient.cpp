// The console-agent client: sessions, synchronous calls on the ack mailbox,
// receiving, sending, and the agent's comings and goings.
#include "platform/net/ca/caclient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kSliceMs = 500;  // how often a waiting call looks at the agent
constexpr int32_t kDefaultCallTimeoutMs = 30000;
constexpr int32_t kMinCallTimeoutMs = 10;
constexpr int32_t kMaxCallTimeoutMs = 600000;
constexpr int32_t kEntryWaitMs = 1000;
// Matches the 256 values of the counter's low byte, the part of an id that changes between tries.
constexpr int kMailboxTries = 256;

// Atomic because sessions on different threads may be making their mailboxes at the same time.
std::atomic<uint32_t> gNextSession{0};

}  // namespace

// Reads the environment afresh on each call. Text that does not start with a number parses as 0
// and so gives the 10 ms minimum, as "5" does; "2500" gives 2500, and "900000" is cut to 600000.
int32_t CACallTimeoutMs() {
    const char* text = std::getenv("ZORLO_CA_TIMEOUT_MS");
    if (text == nullptr || text[0] == '\0') return kDefaultCallTimeoutMs;
    const long ms = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(ms, kMinCallTimeoutMs, kMaxCallTimeoutMs));
}

namespace {

// Rounds down to whole milliseconds, so 0.9 ms left already counts as expired. The result is not
// negative and can serve directly as a wait time.
int32_t MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(std::min<long long>(left, INT32_MAX)) : 0;
}

// Numbers run from 1 to INT32_MAX - 1 and then start again at 1, so 0 is not handed out and the
// addition cannot overflow.
int32_t NextReqID(CASession* s) {
    s->lastReqID = s->lastReqID >= INT32_MAX - 1 ? 1 : s->lastReqID + 1;
    return s->lastReqID;
}

// A request of `type` with its data (the caller's bytes, which must live
// until it is put).
template <size_t N>
CAMsg Request(uint32_t type, int32_t connID, const std::array<uint8_t, N>& data) {
    CAMsg request;
    CaMakeMsgHeader(&request, 0, 0, type, connID, 0);
    request.dataSize = request.dataLen = static_cast<uint32_t>(N);
    request.data = data.data();
    return request;
}

// Makes the session's two mailboxes under a clntID that no live program holds.
int32_t EnsureMailboxes(CASession* s) {
    // A nonzero clntID marks both mailboxes as made; they are kept when the agent changes.
    if (s->clntID != 0) return kCaOk;
    CaSweepDeadClientMboxes();
    const uint32_t pid = GetProcPid();
    for (int i = 0; i < kMailboxTries; ++i) {
        const uint32_t n = gNextSession.fetch_add(1);
        // The low 22 bits of the pid sit above 8 bits of the counter: pid 0x1234 with n 5 gives
        // 0x123405. Pids that agree in those 22 bits form the same ids, so a mailbox that cannot
        // be created just moves the loop on to the next n.
        const int32_t id =
            static_cast<int32_t>((((pid & 0x3FFFFF) << 8) | (n & 0xFF)) & 0x7FFFFFFF);
        if (id == 0) continue;
        ProcMboxId clnt = 0, ack = 0;
        if (CreateProcMbox(CaClientMboxName(id).c_str(), &clnt) != 0) continue;
        // Both mailboxes must carry the same id, so failing on the second gives up the first too.
        if (CreateProcMbox(CaAckMboxName(id).c_str(), &ack) != 0) {
            DeleteProcMbox(clnt);
            continue;
        }
        s->clntID = id;
        s->clntBox = clnt;
        s->ackBox = ack;
        return kCaOk;
    }
    return kCaFailed;
}

// The session's link to an agent: its queue and pid (0, 0 for none).
void SetLink(CASession* s, ProcMboxId box, uint32_t pid) {
    // The lock keeps a CASendMsgOn on another thread from putting into a handle that is being
    // deleted here. Setting the same box again leaves it open.
    std::lock_guard<std::mutex> hold(s->linkLock);
    if (s->catBox != 0 && s->catBox != box) DeleteProcMbox(s->catBox);
    s->catBox = box;
    s->conduitPid = pid;
}

// The agent went away: its queue is dropped and the accesses are ended.
void DropConduit(CASession* s) {
    // Leaves registered, service and mAccess alone: EnsureConduit needs them to register with the
    // next agent. The connection numbers belonged to the old agent and mean nothing to another.
    SetLink(s, 0, 0);
    s->accesses.clear();
    s->abandonedAccessReqs.clear();
    s->connID = 0;
}

// False for a session without a link, so callers that care about that case test catBox as well.
bool ConduitGone(const CASession* s) {
    return s->catBox != 0 && !ProcMboxHasOwner(CaQueueName(s->conduitPid).c_str());
}

// The agent's queue, from the pid in the Console Agent entry.
int32_t FindConduit(uint32_t* pid, ProcMboxId* box) {
    if (CoreGlobalDataPtrGet() == nullptr && CoreInit() != kCoreOk) return kCaNotReady;
    SvcEntry entry;
    uint32_t next = 0;
    if (CoreGetSvcEntryById(CoreGetReservedId(kSvcTypeConsoleAgent), &entry, &next, kEntryWaitMs,
                            0) != kCoreOk ||
        entry.pid == 0) {
        return kCaNotReady;
    }
    if (LocateProcMbox(CaQueueName(entry.pid).c_str(), box) != 0) return kCaNotReady;
    *pid = entry.pid;
    return kCaOk;
}

// A late answer to an access request whose wait ended: a grant is given back.
void HandleStaleAnswer(CASession* s, const CAMsg& m) {
    // Only requests listed as abandoned matter here; any other message is ignored. The entry is
    // erased before anything else, so one request is given back at most once.
    auto it = std::find(s->abandonedAccessReqs.begin(), s->abandonedAccessReqs.end(), m.reqID);
    if (it == s->abandonedAccessReqs.end()) return;
    s->abandonedAccessReqs.erase(it);
    int32_t connID = 0;
    // A refusal holds no connection, and without an agent there is nobody to give one back to.
    if (!CaAnswerValue(m, &connID) || connID <= 0 || s->catBox == 0) return;
    std::array<uint8_t, kCaReleaseBytes> data;
    EncodeCaClntIdData(s->clntID, data);
    CAMsg release = Request(kCaReleaseAccess, connID, data);
    release.reqID = NextReqID(s);
    CaIPCPutMsg(s->catBox, release, 0);  // its answer is stale in turn
}

// Takes the answers already waiting on the ack mailbox when an abandoned
// access request may still be answered.
void DrainStaleAnswers(CASession* s) {
    // Runs from CARecvMsg, when the session's thread has no synchronous call pending, so it cannot
    // swallow an answer that is still awaited. With nothing abandoned it does not touch the
    // mailbox.
    while (!s->abandonedAccessReqs.empty()) {
        void* block = nullptr;
        uint32_t length = 0;
        if (CaIPCGetMsg(s->ackBox, 0, &block, &length) != 0) return;
        CAMsg m;
        if (CaDecodeMsg(block, length, &m) == 0) HandleStaleAnswer(s, m);
        CaIPCFreeMem(s->ackBox, block);
    }
}

// What the answer of a synchronous call gave: its header and the first
// bytes of its data.
struct Answer {
    // The data is copied because the mailbox block it arrived in is freed before the caller looks
    // at the answer.
    CAMsg header;
    uint8_t data[4] = {};
    uint32_t dataLen = 0;
    int32_t Value() const { return static_cast<int32_t>(GetLe32(data, 0)); }
};

// Waits for the answer of `request` on the ack mailbox: the message of its
// reqID with at least minBytes of data.
int32_t AwaitAnswer(CASession* s, const CAMsg& request, uint32_t minBytes, Answer* answer) {
    // Waits in slices so that a dead agent is noticed early: a 1200 ms limit on a silent mailbox
    // gives waits of about 500, 500 and 200 ms. Messages that do not end the wait do not extend
    // the deadline.
    const bool accessCall = request.msgType == kCaGetAccess || request.msgType == kCaReleaseAccess;
    const auto deadline = Clock::now() + std::chrono::milliseconds(CACallTimeoutMs());
    for (int32_t left = MsLeft(deadline); left > 0; left = MsLeft(deadline)) {
        void* block = nullptr;
        uint32_t length = 0;
        const int32_t rc = CaIPCGetMsg(s->ackBox, std::min(left, kSliceMs), &block, &length);
        if (rc == kKernTimeout) {
            // The owner is looked up only after an empty slice, so answers already queued are
            // taken before the agent is given up.
            if (ConduitGone(s)) {
                DropConduit(s);
                return kCaNotReady;
            }
            continue;
        }
        if (rc != 0) return kCaFailed;
        CAMsg m;
        int32_t result = kCaOk;
        bool done = false;
        if (CaDecodeMsg(block, length, &m) == 0) {
            // The answer carries the request's reqID, under the request's
            // type or, when the peer answered, the answer's (9, 10 or 13).
            if (m.reqID == request.reqID && m.dataLen >= minBytes) {
                answer->header = m;
                answer->header.data = nullptr;
                answer->dataLen = std::min<uint32_t>(m.dataLen, sizeof answer->data);
                std::memcpy(answer->data, m.data, answer->dataLen);
                done = true;
            } else if (accessCall && m.control == kCaCtrlHangUpNotice) {
                // The notice is not matched by reqID: any hang-up arriving on this mailbox ends a
                // pending access or release.
                result = kCaXtiFailed;
                done = true;
            } else {
                // Also reached by a message with the right reqID but too little data; the wait
                // then goes on.
                HandleStaleAnswer(s, m);
            }
        }
        CaIPCFreeMem(s->ackBox, block);
        if (done) return result;
    }
    // The agent may still grant this access later. Without the note, that connection would stay
    // open with no one knowing its number.
    if (request.msgType == kCaGetAccess) s->abandonedAccessReqs.push_back(request.reqID);
    return kCaNoAnswer;
}

// Puts a request into the agent's queue and waits for its answer.
int32_t Call(CASession* s, CAMsg request, uint32_t minBytes, Answer* answer) {
    // The request is a copy, so the number set here is the one AwaitAnswer looks for, and the
    // caller's message stays as it was.
    request.reqID = NextReqID(s);
    const int32_t rc = CaIPCPutMsg(s->catBox, request, 0);
    // These two results mean that the agent's queue is gone, so the link is dropped. Other put
    // errors keep it and go back to the caller unchanged.
    if (rc == kKernNotFound || rc == kKernBadId) {
        DropConduit(s);
        return kCaNotReady;
    }
    if (rc != 0) return rc;
    return AwaitAnswer(s, request, minBytes, answer);
}

// A call whose answer is an i32.
int32_t Call(CASession* s, const CAMsg& request, int32_t* value) {
    Answer answer;
    // Asking for 4 bytes guarantees that Value has a whole number to read. On failure *value keeps
    // what it held.
    const int32_t rc = Call(s, request, 4, &answer);
    if (rc == kCaOk) *value = answer.Value();
    return rc;
}

// Works from the identity stored in the session, so CARegisterSvcTask and EnsureConduit can both
// use it.
int32_t CallRegister(CASession* s) {
    CaRegisterData d;
    d.svc = s->service;
    d.mAccess = s->mAccess;
    d.clntID = s->clntID;
    std::array<uint8_t, kCaRegisterBytes> data;
    EncodeCaRegisterData(d, data);
    int32_t answer = 0;
    const int32_t rc = Call(s, Request(kCaRegisterService, 0, data), &answer);
    if (rc != kCaOk) return rc;
    // The agent accepts by sending back the session's own clntID, which then serves as ctrlID.
    // With clntID 0x123405, an answer of 0x123405 succeeds, a negative one is passed on as the
    // refusal, and 0 or another positive number becomes kCaFailed.
    if (answer != s->clntID) return answer < 0 ? answer : kCaFailed;
    s->ctrlID = answer;
    return kCaOk;
}

// The session is announced to a live agent (and its service registered again
// after the agent changed). 0 or a status.
int32_t EnsureConduit(CASession* s) {
    if (int32_t rc = EnsureMailboxes(s); rc != kCaOk) return rc;
    // With a live link there is nothing to announce. Otherwise the old state is cleared first, so
    // no access of the former agent survives into the new link.
    if (s->catBox != 0 && !ConduitGone(s)) return kCaOk;
    DropConduit(s);
    uint32_t pid = 0;
    ProcMboxId box = 0;
    int32_t rc = FindConduit(&pid, &box);
    if (rc != kCaOk) return rc;
    // The link has to be set before the init request, because Call puts into catBox.
    SetLink(s, box, pid);
    CaInitData d;
    d.clntID = s->clntID;
    d.pid = static_cast<int32_t>(GetProcPid());
    std::array<uint8_t, kCaInitBytes> data;
    EncodeCaInitData(d, data);
    int32_t answer = 0;
    rc = Call(s, Request(kCaInit, 0, data), &answer);
    // The init succeeds only with the answer 0; anything else is handed on as the status.
    if (rc == kCaOk && answer != 0) rc = answer;
    if (rc == kCaOk && s->registered) {
        rc = CallRegister(s);
        // Only a missing agent is worth another try; any other refusal ends
        // the registration.
        if (rc != kCaOk && rc != kCaNotReady && rc != kCaNoAnswer) s->registered = false;
    }
    // A link whose announcement or registration failed must not remain, or the next call would
    // take the session as announced and skip both.
    if (rc != kCaOk) DropConduit(s);
    return rc;
}

// Fills the whole array: a short or null name is padded with zeros, a longer one is cut, and one
// that fills the array has no terminator.
void CopyName(char16_t (&to)[kSvcNameChars], const char16_t* from) {
    size_t i = 0;
    for (; from != nullptr && i < kSvcNameChars && from[i] != 0; ++i)
        to[i] = from[i];
    for (; i < kSvcNameChars; ++i)
        to[i] = 0;
}

// Shared by registering and opening, so that both sides build a service's identity in the same
// way.
SvcInfo Identity(const char16_t* name, int32_t taskID) {
    SvcInfo svc;
    CoreGetSysLocalRealmID(&svc.realm);  // realms take no part in the match
    CopyName(svc.name, name);
    svc.taskId = taskID;
    return svc;
}

// A message of the session as the caller gets it: the record and its data in
// one block.
CAMsg* CopyOut(const CAMsg& m) {
    // Record and data share one allocation, so the single TvFree in CARecvMsgDone releases both.
    // The data pointer is redirected into the block, since the mailbox's own memory is freed soon
    // after.
    auto* block = static_cast<uint8_t*>(Alloc(sizeof(CAMsg) + m.dataLen));
    if (block == nullptr) return nullptr;
    CAMsg* out = new (block) CAMsg(m);
    out->data = nullptr;
    if (m.dataLen != 0) {
        std::memcpy(block + sizeof(CAMsg), m.data, m.dataLen);
        out->data = block + sizeof(CAMsg);
    }
    return out;
}

bool IsEndOfConduit(const CAMsg& m) {
    return m.control == kCaCtrlEndOfConduit && m.connID == 0 && m.dataLen == 0;
}

// Peer messages may use the same codes, so the notice bit and the absence of data are required
// too.
bool IsConnectionNotice(const CAMsg& m) {
    return (m.control & kCaCtrlNoticeBit) != 0 && m.dataLen == 0 &&
           (m.code == kCaHangUpNoticeCode || m.code == kCaReleaseNoticeCode);
}

// What a received message tells the session.
void Note(CASession* s, const CAMsg& m) {
    // Runs when a message is handed to the caller, not when it is read, so the session's state
    // follows the order of delivery.
    if (IsEndOfConduit(m)) {
        DropConduit(s);
        s->sessionEnded = 1;
    } else if (IsConnectionNotice(m)) {
        s->sessionEnded = 1;
    } else {
        // A message without a connection leaves connID as it was, so replies still go to the last
        // peer.
        if (m.connID != 0) s->connID = m.connID;
        if ((m.control & kCaCtrlSuppressOutput) != 0) s->outputSuppressed = 1;
    }
}

int32_t Deliver(CASession* s, const CAMsg& m, int32_t* code, CAMsg** message, uint32_t* dataLen) {
    // Copying comes first: if memory runs out, the session's state is unchanged, and an end of the
    // agent found by CARecvMsg's own check is found again on its next call.
    CAMsg* out = CopyOut(m);
    if (out == nullptr) return kCaNoMemory;
    Note(s, m);
    *message = out;
    if (code != nullptr) *code = m.code;
    if (dataLen != nullptr) *dataLen = m.dataLen;
    return kCaOk;
}

}  // namespace

int32_t CARegisterSvcTask(CASession* session, const char16_t* name, int32_t taskID,
                          uint32_t mAccess) {
    if (session == nullptr || name == nullptr) return kCaFailed;
    if (int32_t rc = EnsureConduit(session); rc != kCaOk) return rc;
    // Stored only now, because EnsureConduit may first repeat an earlier registration under its
    // old identity.
    session->service = Identity(name, taskID);
    session->mAccess = mAccess;
    const int32_t rc = CallRegister(session);
    // A refusal also clears the flag of an earlier registration, so CARecvMsg stops renewing it.
    session->registered = rc == kCaOk;
    return rc;
}

int32_t CARecvMsg(CASession* session, int32_t* code, CAMsg** message, uint32_t* dataLen,
                  int32_t mode, int32_t timeoutMs) {
    if (session == nullptr || message == nullptr || session->clntID == 0) return kCaFailed;
    // Messages that CAConnectionEnded read are older than those still in the mailbox, so they go
    // out first. They are already copies, and ownership passes to the caller.
    if (!session->readAhead.empty()) {
        CAMsg* m = session->readAhead.front();
        session->readAhead.pop_front();
        Note(session, *m);
        *message = m;
        if (code != nullptr) *code = m->code;
        if (dataLen != nullptr) *dataLen = m->dataLen;
        return kCaOk;
    }
    const bool wait = mode == 2;
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        // The result is ignored on purpose: with no agent yet, the next pass of the loop tries
        // again.
        if (session->registered && session->catBox == 0) EnsureConduit(session);
        DrainStaleAnswers(session);
        int32_t slice = 0;
        // Even an unlimited wait is cut into slices, so that the loop comes back to look for a
        // lost or a new agent. Modes other than 2 use a slice of 0 and take only what is there.
        if (wait) slice = limited ? std::min(kSliceMs, MsLeft(deadline)) : kSliceMs;
        void* block = nullptr;
        uint32_t length = 0;
        const int32_t rc = CaIPCGetMsg(session->clntBox, slice, &block, &length);
        if (rc == kKernOk) {
            CAMsg m;
            int32_t result = kCaFailed;
            if (CaDecodeMsg(block, length, &m) == 0)
                result = Deliver(session, m, code, message, dataLen);
            CaIPCFreeMem(session->clntBox, block);
            if (result == kCaFailed) continue;  // not a message of the agent: dropped
            return result;
        }
        if (rc != kKernTimeout) return kCaFailed;
        // Looked at only once the mailbox is empty, so messages the agent left behind are
        // delivered before its end.
        if (ConduitGone(session)) {
            // Stopped without its notice: report the end as the notice would.
            CAMsg end;
            // Built to satisfy IsEndOfConduit, so Note drops the link. With catBox then 0,
            // ConduitGone turns false and the same end is not reported twice.
            CaMakeMsgHeader(&end, 0, 0, kCaSendMsg, 0, kCaCtrlEndOfConduit);
            return Deliver(session, end, code, message, dataLen);
        }
        if (!wait || (limited && MsLeft(deadline) == 0)) return kCaNoAnswer;
    }
}

bool CAConnectionEnded(CASession* session, int32_t connID) {
    if (session == nullptr || session->clntID == 0) return false;
    for (;;) {
        void* block = nullptr;
        uint32_t length = 0;
        if (CaIPCGetMsg(session->clntBox, 0, &block, &length) != kKernOk) break;
        CAMsg m;
        // Kept as a copy without calling Note: connID and sessionEnded change only when CARecvMsg
        // delivers the message.
        CAMsg* copy = CaDecodeMsg(block, length, &m) == 0 ? CopyOut(m) : nullptr;
        CaIPCFreeMem(session->clntBox, block);
        if (copy != nullptr) session->readAhead.push_back(copy);
    }
    // Searches messages from earlier calls too, so the answer stays true until CARecvMsg has
    // delivered the notice.
    for (const CAMsg* m : session->readAhead) {
        if (IsEndOfConduit(*m) || (IsConnectionNotice(*m) && m->connID == connID)) return true;
    }
    return false;
}

int32_t CARecvMsgDone(CAMsg* message) {
    TvFree(message);
    return kCaOk;
}

bool CAIsNotice(const CAMsg& msg) {
    return IsEndOfConduit(msg) || IsConnectionNotice(msg);
}

bool CAServing(const CASession* session) {
    // The registered flag outlives the loss of an agent, so the link has to be tested as well.
    return session != nullptr && session->registered && session->catBox != 0;
}

int32_t CASendMsg(CASession* session, uint32_t control, uint32_t priority, uint32_t msgType,
                  int32_t code, const void* data, uint32_t length) {
    if (session == nullptr) return kCaFailed;
    int32_t connID = 0;
    if (msgType == kCaSendMsg) {
        connID = session->connID;
    } else if (msgType == kCaSendAsyncMsg) {
        // Without a registration the 0 makes CASendMsgOn answer kCaNoAccess.
        connID = session->registered ? session->ctrlID : 0;
    }
    const int32_t rc =
        CASendMsgOn(session, msgType, connID, control, priority, code, data, length);
    // The agent is gone: this thread owns the session and drops it now.
    if (rc == kCaNotReady && session->catBox != 0) DropConduit(session);
    return rc;
}

int32_t CASendMsgOn(CASession* session, uint32_t msgType, int32_t connID, uint32_t control,
                    uint32_t priority, int32_t code, const void* data, uint32_t length) {
    if (session == nullptr || (data == nullptr && length != 0)) return kCaFailed;
    if (msgType != kCaSendMsg && msgType != kCaSendAsyncMsg) return kCaFailed;
    if (length > kCaMaxData) return kCaDataTooLong;
    if (connID <= 0) return kCaNoAccess;
    CAMsg msg;
    CaMakeMsgHeader(&msg, 0, 0, msgType, connID, control);
    msg.priority = priority;
    msg.code = code;
    msg.dataSize = msg.dataLen = length;
    msg.data = static_cast<const uint8_t*>(data);
    // Held across the put, so that the queue's handle is not dropped (and
    // given out again) under the send.
    std::lock_guard<std::mutex> hold(session->linkLock);
    if (session->catBox == 0) return kCaNotReady;
    const int32_t rc = CaIPCPutMsg(session->catBox, msg, static_cast<int32_t>(priority));
    return rc == kKernNotFound || rc == kKernBadId ? kCaNotReady : rc;
}

int32_t CAExecute(CASession* session, const CAExecuteEntry* table, CAMsg* message) {
    if (table == nullptr || message == nullptr) return kCaFailed;
    // Only a row with both id 0 and no handler ends the table. A row with id 0 and a handler
    // serves code 0, and one with another id but no handler is passed over.
    for (const CAExecuteEntry* row = table; row->id != 0 || row->handler != nullptr; ++row) {
        if (row->id == message->code && row->handler != nullptr) {
            return row->handler(session, message);
        }
    }
    return kCaFailed;
}

int32_t CAOpenAccess(CASession* session, const TvNetAddr& host, const char16_t* name,
                     int32_t taskID, int32_t asyncReqID, int32_t* connID) {
    if (session == nullptr || name == nullptr || connID == nullptr) return kCaFailed;
    if (int32_t rc = EnsureConduit(session); rc != kCaOk) return rc;
    CaGetAccessData d;
    d.clntID = session->clntID;
    d.svc = Identity(name, taskID);
    d.host = host;
    d.asyncReqID = asyncReqID;
    std::array<uint8_t, kCaGetAccessBytes> data;
    EncodeCaGetAccessData(d, data);
    int32_t answer = 0;
    const int32_t rc = Call(session, Request(kCaGetAccess, 0, data), &answer);
    if (rc != kCaOk) return rc;
    // A positive answer is the connection's number and a negative one the refusal; 0 is neither
    // and becomes kCaFailed.
    if (answer <= 0) return answer < 0 ? answer : kCaFailed;
    session->accesses.push_back(answer);
    session->connID = answer;
    *connID = answer;
    return kCaOk;
}

int32_t CAReleaseAccess(CASession* session, int32_t connID) {
    if (session == nullptr) return kCaFailed;
    auto& open = session->accesses;
    // Removed before the agent is asked, so the access is gone from the session however the call
    // ends. CAQuit's loop relies on this to finish.
    open.erase(std::remove(open.begin(), open.end(), connID), open.end());
    // Falls back to the newest access still open: with 3, 5 and 8 open and 8 current, releasing 8
    // makes 5 current, while releasing 3 changes nothing.
    if (session->connID == connID) session->connID = open.empty() ? 0 : open.back();
    if (session->catBox == 0) return kCaNotReady;
    std::array<uint8_t, kCaReleaseBytes> data;
    EncodeCaClntIdData(session->clntID, data);
    int32_t answer = 0;
    const int32_t rc = Call(session, Request(kCaReleaseAccess, connID, data), &answer);
    if (rc != kCaOk) return rc;
    return answer < 0 ? answer : kCaOk;
}

int32_t CADeregister(CASession* session) {
    if (session == nullptr) return kCaFailed;
    if (session->catBox == 0) return kCaNotReady;
    CaDeregisterData d;
    d.clntID = session->clntID;
    d.ctrlID = session->ctrlID;
    d.pid = static_cast<int32_t>(GetProcPid());
    std::array<uint8_t, kCaDeregisterBytes> data;
    EncodeCaDeregisterData(d, data);
    CAMsg request = Request(kCaDeregisterService, 0, data);
    request.reqID = NextReqID(session);
    // Cleared before the put, so that CARecvMsg does not register the service again even if the
    // send fails. The link and the accesses stay.
    session->registered = false;
    session->ctrlID = 0;
    const int32_t rc = CaIPCPutMsg(session->catBox, request, 0);
    return rc == kKernNotFound || rc == kKernBadId ? kCaNotReady : rc;
}

int32_t CAQuit(CASession* session) {
    if (session == nullptr) return kCaFailed;
    // Undelivered messages still belong to the session, so they are freed here.
    for (CAMsg* m : session->readAhead)
        TvFree(m);
    session->readAhead.clear();
    // Each release waits for its answer, so with several accesses and a silent agent the waits add
    // up.
    while (!session->accesses.empty())
        CAReleaseAccess(session, session->accesses.back());
    session->registered = false;
    session->ctrlID = 0;
    // The agent may have been lost during the releases; then there is no one to tell, and the quit
    // counts as done.
    if (session->catBox == 0) return kCaOk;
    std::array<uint8_t, kCaQuitBytes> data;
    EncodeCaClntIdData(session->clntID, data);
    CAMsg request = Request(kCaQuit, 0, data);
    request.reqID = NextReqID(session);
    const int32_t rc = CaIPCPutMsg(session->catBox, request, 0);
    DropConduit(session);
    // A vanished queue also means that the agent has ended the session, hence success.
    return rc == kKernNotFound || rc == kKernBadId ? kCaOk : rc;
}

namespace {

// A console password message on the session's access and its answer.
int32_t PasswordCall(CASession* s, uint32_t control, int32_t code, const void* data,
                     uint32_t length, uint32_t answerBytes, Answer* answer) {
    // Does not look for a new agent: the question concerns an access already open, which would not
    // outlive a change of agent.
    if (s->connID == 0) return kCaNoAccess;
    if (s->catBox == 0) return kCaNotReady;
    CAMsg msg;
    CaMakeMsgHeader(&msg, 0, 0, kCaSendMsg, s->connID, control);
    msg.code = code;
    msg.dataSize = msg.dataLen = length;
    msg.data = static_cast<const uint8_t*>(data);
    return Call(s, msg, answerBytes, answer);
}

}  // namespace

int32_t CAPasswordSalt(CASession* session, int32_t level, uint8_t salt[2], int32_t* result) {
    if (session == nullptr || salt == nullptr || result == nullptr) return kCaFailed;
    Answer answer;
    const int32_t rc =
        PasswordCall(session, kCaCtrlPwSalt | kCaCtrlPwRequest, level, nullptr, 0, 2, &answer);
    if (rc != kCaOk) return rc;
    *result = answer.header.code;
    // Both bytes are present because the call accepted no answer shorter than 2. The result word
    // comes from the header's code, unlike in CAPasswordCheck, which reads it from the data.
    salt[0] = answer.data[0];
    salt[1] = answer.data[1];
    return kCaOk;
}

int32_t CAPasswordCheck(CASession* session, const ConsolePwRecord& record, int32_t* result) {
    if (session == nullptr || result == nullptr) return kCaFailed;
    std::array<uint8_t, kPasswdTestBytes> data;
    EncodeConsolePwRecord(record, data);
    Answer answer;
    const int32_t rc = PasswordCall(session, kCaCtrlPwCheck | kCaCtrlPwRequest, 0, data.data(),
                                    kPasswdTestBytes, 4, &answer);
    // Overwrites the encoded password record before the status is looked at, so a failed call
    // passes through here too.
    data.fill(0);
    if (rc != kCaOk) return rc;
    *result = answer.Value();
    return kCaOk;
}
