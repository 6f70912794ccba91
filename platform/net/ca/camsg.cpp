// The byte images of console-agent messages and their request data.
#include "platform/net/ca/camsg.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

// Header word offsets.
constexpr size_t kHControl = 0;
constexpr size_t kHAux = 4;
constexpr size_t kHPriority = 8;
constexpr size_t kHMsgType = 12;
constexpr size_t kHConnID = 16;
constexpr size_t kHReqID = 20;
constexpr size_t kHFd = 24;
constexpr size_t kHCode = 28;
constexpr size_t kHDataSize = 32;
constexpr size_t kHDataLen = 36;
constexpr size_t kHDataWord = 40;

// Request data offsets.
constexpr size_t kAccessSvc = 4;
// 4 + 164 bytes of service info.
constexpr size_t kAccessHost = 168;
// 168 + 30 bytes of address. This word ends at 202, which is kCaGetAccessBytes.
constexpr size_t kAccessAsyncReq = 198;
constexpr size_t kRegisterMAccess = 164;
constexpr size_t kRegisterClntID = 168;
constexpr size_t kChannelSem = 4;
constexpr size_t kChannelName = 8;

int32_t GetI32(const uint8_t* p, size_t off) {
    return static_cast<int32_t>(GetLe32(p, off));
}
void PutI32(uint8_t* p, size_t off, int32_t v) {
    PutLe32(p, off, static_cast<uint32_t>(v));
}

// The guard in front of each request decoder, and of CaAnswerValue. Data longer than the layout
// pass; a null pointer fails even when dataLen claims enough bytes.
bool Holds(const CAMsg& msg, size_t bytes) {
    return msg.dataLen >= bytes && msg.data != nullptr;
}

// A fixed-extent span built from a bare pointer checks nothing, so the caller must already know
// that kSvcInfoBytes are readable at p. The decoders ensure this with Holds.
SvcInfo SvcInfoAt(const uint8_t* p) {
    return DecodeSvcInfo(std::span<const uint8_t, kSvcInfoBytes>(p, kSvcInfoBytes));
}
void PutSvcInfo(uint8_t* p, const SvcInfo& info) {
    EncodeSvcInfo(info, std::span<uint8_t, kSvcInfoBytes>(p, kSvcInfoBytes));
}

// The longest result, "catque" with a 20-character number, needs 27 bytes with its terminator. A
// longer format would be cut by snprintf, and two names could then become equal.
std::string Named(const char* format, long value) {
    char name[32];
    std::snprintf(name, sizeof name, format, value);
    return name;
}

}  // namespace

// Written word by word so that the image depends neither on the host's byte order nor on the
// struct's padding. msg.data is left out: a pointer means nothing in another process, and the
// caller appends the bytes themselves.
void EncodeCAMsgHeader(const CAMsg& msg, std::span<uint8_t, kCaHeaderBytes> out) {
    uint8_t* p = out.data();
    PutLe32(p, kHControl, msg.control);
    PutLe32(p, kHAux, msg.aux);
    PutLe32(p, kHPriority, msg.priority);
    PutLe32(p, kHMsgType, msg.msgType);
    PutI32(p, kHConnID, msg.connID);
    PutI32(p, kHReqID, msg.reqID);
    PutI32(p, kHFd, msg.fd);
    PutI32(p, kHCode, msg.code);
    PutLe32(p, kHDataSize, msg.dataSize);
    PutLe32(p, kHDataLen, msg.dataLen);
    PutLe32(p, kHDataWord, 0);
}

// Leaves data null whatever dataLen says, because the header alone cannot tell where the data are.
// CaDecodeMsg sets the pointer once it has checked the length.
CAMsg DecodeCAMsgHeader(std::span<const uint8_t, kCaHeaderBytes> in) {
    const uint8_t* p = in.data();
    CAMsg msg;
    msg.control = GetLe32(p, kHControl);
    msg.aux = GetLe32(p, kHAux);
    msg.priority = GetLe32(p, kHPriority);
    msg.msgType = GetLe32(p, kHMsgType);
    msg.connID = GetI32(p, kHConnID);
    msg.reqID = GetI32(p, kHReqID);
    msg.fd = GetI32(p, kHFd);
    msg.code = GetI32(p, kHCode);
    msg.dataSize = GetLe32(p, kHDataSize);
    msg.dataLen = GetLe32(p, kHDataLen);
    return msg;
}

int32_t CaDecodeMsg(const void* block, uint32_t length, CAMsg* out) {
    // The minimum length must be settled first: it lets the header be read and keeps the unsigned
    // subtraction below from wrapping.
    if (block == nullptr || out == nullptr || length < kCaHeaderBytes) return kCaFailed;
    const auto* p = static_cast<const uint8_t*>(block);
    // Decoded into a local, so *out stays unchanged when the message is refused.
    CAMsg msg = DecodeCAMsgHeader(std::span<const uint8_t, kCaHeaderBytes>(p, kCaHeaderBytes));
    // A block of 47 bytes must announce dataLen 3; 2 or 4 is refused. dataSize takes no part in
    // the check.
    if (msg.dataLen > kCaMaxData || length - kCaHeaderBytes != msg.dataLen) return kCaFailed;
    // Points into the block without copying, so the record's data are usable only until the block
    // is freed.
    msg.data = msg.dataLen != 0 ? p + kCaHeaderBytes : nullptr;
    *out = msg;
    return kCaOk;
}

// Clears the whole record first, so fd, code, dataLen and data have to be set after this call, not
// before it.
void CaMakeMsgHeader(CAMsg* msg, int32_t reqID, uint32_t aux, uint32_t msgType, int32_t connID,
                     uint32_t control) {
    *msg = CAMsg{};
    msg->reqID = reqID;
    msg->aux = aux;
    msg->msgType = msgType;
    msg->connID = connID;
    msg->control = control;
}

// ---------------------------------------------------------------------------
// Request data.

void EncodeCaInitData(const CaInitData& d, std::span<uint8_t, kCaInitBytes> out) {
    PutI32(out.data(), 0, d.clntID);
    PutI32(out.data(), 4, d.pid);
}

bool DecodeCaInitData(const CAMsg& msg, CaInitData* out) {
    // One check covers the reads below, and on failure *out is left as it was. The other decoders
    // follow the same pattern.
    if (!Holds(msg, kCaInitBytes)) return false;
    out->clntID = GetI32(msg.data, 0);
    out->pid = GetI32(msg.data, 4);
    return true;
}

void EncodeCaClntIdData(int32_t clntID, std::span<uint8_t, 4> out) {
    PutI32(out.data(), 0, clntID);
}

bool DecodeCaClntIdData(const CAMsg& msg, int32_t* clntID) {
    if (!Holds(msg, 4)) return false;
    *clntID = GetI32(msg.data, 0);
    return true;
}

void EncodeCaGetAccessData(const CaGetAccessData& d, std::span<uint8_t, kCaGetAccessBytes> out) {
    uint8_t* p = out.data();
    PutI32(p, 0, d.clntID);
    PutSvcInfo(p + kAccessSvc, d.svc);
    EncodeTvNetAddr(d.host, std::span<uint8_t, kTvNetAddrBytes>(p + kAccessHost, kTvNetAddrBytes));
    PutI32(p, kAccessAsyncReq, d.asyncReqID);
}

bool DecodeCaGetAccessData(const CAMsg& msg, CaGetAccessData* out) {
    // 202 bytes reach the end of the last field, asyncReqID at 198, so the nested decodes need no
    // checks of their own.
    if (!Holds(msg, kCaGetAccessBytes)) return false;
    const uint8_t* p = msg.data;
    out->clntID = GetI32(p, 0);
    out->svc = SvcInfoAt(p + kAccessSvc);
    out->host = DecodeTvNetAddr(
        std::span<const uint8_t, kTvNetAddrBytes>(p + kAccessHost, kTvNetAddrBytes));
    out->asyncReqID = GetI32(p, kAccessAsyncReq);
    return true;
}

void EncodeCaRegisterData(const CaRegisterData& d, std::span<uint8_t, kCaRegisterBytes> out) {
    uint8_t* p = out.data();
    // The service info comes first here, with clntID at the end, unlike the other requests, which
    // start with clntID.
    PutSvcInfo(p, d.svc);
    PutLe32(p, kRegisterMAccess, d.mAccess);
    PutI32(p, kRegisterClntID, d.clntID);
}

bool DecodeCaRegisterData(const CAMsg& msg, CaRegisterData* out) {
    if (!Holds(msg, kCaRegisterBytes)) return false;
    out->svc = SvcInfoAt(msg.data);
    out->mAccess = GetLe32(msg.data, kRegisterMAccess);
    out->clntID = GetI32(msg.data, kRegisterClntID);
    return true;
}

void EncodeCaDeregisterData(const CaDeregisterData& d, std::span<uint8_t, kCaDeregisterBytes> out) {
    PutI32(out.data(), 0, d.clntID);
    PutI32(out.data(), 4, d.ctrlID);
    PutI32(out.data(), 8, d.pid);
}

bool DecodeCaDeregisterData(const CAMsg& msg, CaDeregisterData* out) {
    if (!Holds(msg, kCaDeregisterBytes)) return false;
    out->clntID = GetI32(msg.data, 0);
    out->ctrlID = GetI32(msg.data, 4);
    out->pid = GetI32(msg.data, 8);
    return true;
}

void EncodeCaChannelRecord(const CaChannelRecord& r, std::span<uint8_t, kCaChannelBytes> out) {
    PutI32(out.data(), 0, r.fd);
    PutI32(out.data(), kChannelSem, r.semId);
    // Copies all 16 bytes as they stand, with no terminator added; the decoder sees to that.
    std::memcpy(out.data() + kChannelName, r.name, kCaChannelNameBytes);
}

bool DecodeCaChannelRecord(const CAMsg& msg, CaChannelRecord* out) {
    if (!Holds(msg, kCaChannelBytes)) return false;
    out->fd = GetI32(msg.data, 0);
    out->semId = GetI32(msg.data, kChannelSem);
    std::memcpy(out->name, msg.data + kChannelName, kCaChannelNameBytes);
    // The bytes come from a message and may lack a terminator. Forcing one keeps the name a valid
    // C string of at most 15 characters; a sixteenth is lost.
    out->name[kCaChannelNameBytes - 1] = '\0';
    return true;
}

bool CaAnswerValue(const CAMsg& answer, int32_t* value) {
    // A longer answer is accepted and only its first four bytes are read.
    if (!Holds(answer, 4)) return false;
    *value = GetI32(answer.data, 0);
    return true;
}

std::string CaQueueName(uint32_t conduitPid) {
    return Named("catque%ld", static_cast<long>(conduitPid));
}

std::string CaClientMboxName(int32_t clntID) {
    // Going through uint32_t stops sign extension where long has 64 bits: clntID -1 gives
    // "clntffffffff", not sixteen f digits.
    return std::string(kCaClientMboxPrefix) +
           Named("%lx", static_cast<long>(static_cast<uint32_t>(clntID)));
}

std::string CaAckMboxName(int32_t clntID) {
    // Must format the clntID just as CaClientMboxName does, so that a client's two names carry the
    // same digits.
    return std::string(kCaAckMboxPrefix) +
           Named("%lx", static_cast<long>(static_cast<uint32_t>(clntID)));
}

void CaSweepDeadClientMboxes() {
    // Uses the same prefix constants as the two name builders, so a changed prefix is still swept.
    // The "catque" prefix of the agent's queue is not passed.
    SweepStaleProcMboxes({kCaClientMboxPrefix, kCaAckMboxPrefix});
}
