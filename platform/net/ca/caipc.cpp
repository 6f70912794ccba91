// Console-agent messages on process mailboxes, the answers of synchronous
// calls, and the console agent's debug log.
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/ca/camsg.h"

int32_t CaIPCGetMsg(ProcMboxId box, int32_t timeoutMs, void** block, uint32_t* length) {
    return GetProcMsg(box, timeoutMs, block, length);
}

int32_t CaIPCPutMsg(ProcMboxId box, const CAMsg& msg, int32_t priority, int32_t waitMs) {
    // The cap keeps the whole image at 44 + 65,492 = 65,536 bytes at most, so the size fits the
    // uint32_t cast below.
    if (msg.dataLen > kCaMaxData) return kCaDataTooLong;
    if (msg.dataLen != 0 && msg.data == nullptr) return kKernBadArg;
    // Header and data are joined in one buffer because they must arrive as a single message:
    // CaDecodeMsg refuses a block whose length is not exactly 44 + dataLen.
    std::vector<uint8_t> image(kCaHeaderBytes + msg.dataLen);
    EncodeCAMsgHeader(msg, std::span<uint8_t, kCaHeaderBytes>(image.data(), kCaHeaderBytes));
    if (msg.dataLen != 0) std::memcpy(image.data() + kCaHeaderBytes, msg.data, msg.dataLen);
    return PutProcMsgTimed(box, image.data(), static_cast<uint32_t>(image.size()), priority,
                           waitMs);
}

int32_t CaIPCFreeMem(ProcMboxId box, void* block) {
    return ReleaseMsgProcBuffer(box, block);
}

int32_t CatSendSyncAPIAck(ProcMboxId ackBox, const CAMsg& request, const void* answer,
                          uint32_t answerBytes) {
    // The copy keeps the request's reqID, by which the caller matches the answer. The length and
    // data fields are replaced, so the request's own data are not sent back.
    CAMsg reply = request;
    reply.dataSize = answerBytes;
    reply.dataLen = answerBytes;
    reply.data = static_cast<const uint8_t*>(answer);
    return CaIPCPutMsg(ackBox, reply, 0);
}

int32_t CatSendSyncAPIAck(ProcMboxId ackBox, const CAMsg& request, int32_t answer) {
    uint8_t bytes[4];
    // Fixed little-endian order, which is how CaAnswerValue reads the four bytes back.
    PutLe32(bytes, 0, static_cast<uint32_t>(answer));
    return CatSendSyncAPIAck(ackBox, request, bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------
// Debug log.

namespace {

// Cannot collide with a stored setting, since CaDebugSetting raises negative numbers to 0 before
// it stores them.
constexpr int32_t kLevelUnread = -1;
constexpr size_t kLineBytes = 512;
std::atomic<int32_t> gCaDebugLevel{kLevelUnread};

// The CADEBUGLEVEL setting: its number, or 0 when it is not set.
int32_t CaDebugSetting() {
    // The environment is read on first use and the result kept, so a later change of the variable
    // has no effect. Threads that race here each parse the text and store their result; no lock is
    // needed.
    int32_t level = gCaDebugLevel.load();
    if (level != kLevelUnread) return level;
    const char* text = std::getenv("CADEBUGLEVEL");
    // atoi gives 0 for text that does not start with a number, so such a value acts like an unset
    // one.
    level = (text != nullptr && text[0] != '\0') ? static_cast<int32_t>(std::atoi(text)) : 0;
    if (level < 0) level = 0;
    gCaDebugLevel.store(level);
    return level;
}

}  // namespace

void CaDebug_(int32_t level, int32_t /*category*/, const char* fmt, ...) {
    if (fmt == nullptr) return;
    const int32_t setting = CaDebugSetting();
    // With a setting of 3, levels 1 to 3 are written and 4 is dropped; with 0, ZoTraceOn alone
    // decides.
    if (setting > 0 ? level > setting : !ZoTraceOn(level)) return;
    std::array<char, kLineBytes> line;
    va_list args;
    va_start(args, fmt);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(line.data(), line.size(), fmt, args);
    va_end(args);
    zoprintf("%s\n", line.data());
}

void CaDebugExit_() {
    std::fflush(stdout);
}
