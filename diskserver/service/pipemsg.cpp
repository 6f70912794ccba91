// Pipe messages: frames, receive and send, pushed statuses, the
// end-of-stream handshake of both ends.
#include "diskserver/service/pipemsg.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

constexpr int32_t kDefaultWaitMs = 20000;
constexpr int32_t kMinWaitMs = 10;
constexpr int32_t kMaxWaitMs = 600000;
constexpr uint32_t kNoDataWaitMs = 500;
constexpr int kEndTries = 3;

using Clock = std::chrono::steady_clock;

bool IsXti(const XConn* x) {
    return x != nullptr && x->connType == kConnXti;
}

int EndPoint(const XConn* x) {
    return static_cast<int>(x->handle);
}

// Milliseconds left until `deadline`, at least 0.
int32_t Left(Clock::time_point deadline) {
    // A deadline already behind gives 0 instead of a negative wait.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int32_t>(std::max<int64_t>(ms, 0));
}

// Reads exactly n bytes (into `into`, or dropped when it is null), waiting
// until `deadline` when `bounded`. 0; -1 when the connection ended or
// failed; kFsNoAnswer when the deadline passed (*any tells whether some of
// the bytes had come).
int32_t ReadExactly(int fd, uint8_t* into, uint32_t n, bool bounded, Clock::time_point deadline,
                    bool* any) {
    // Dropped bytes pass through this area at most 256 at a time, so 476 unwanted bytes take at
    // least two reads.
    uint8_t scratch[256];
    while (n > 0) {
        if (bounded) {
            // The time left is worked out afresh before each read. A peer that trickles single
            // bytes therefore cannot stretch the wait beyond the one deadline.
            const int event = TvXTIWaitEvent(fd, Left(deadline));
            if (event == 0) return kFsNoAnswer;
            if (event < 0) return kXferDeviceFailed;
        }
        uint8_t* at = into != nullptr ? into : scratch;
        const uint32_t want = into != nullptr ? n : std::min<uint32_t>(n, sizeof scratch);
        const int got = t_rcv(fd, at, want, nullptr);
        if (got > 0) {
            *any = true;
            n -= static_cast<uint32_t>(got);
            if (into != nullptr) into += got;
            continue;
        }
        // A shortage is not the end of the connection. After the pause the loop starts over, and a
        // bounded read tests its deadline again.
        if (t_errno == TNODATA || t_errno == TRESOURCE) {
            Dawdle(kNoDataWaitMs);
            continue;
        }
        return kXferDeviceFailed;  // TLOOK: the connection ended
    }
    return 0;
}

// Sends every byte; "no data" (a full window on a non-blocking end point,
// a transient shortage) waits 500 ms and sends the rest. 0 or -1.
int32_t SendAll(int fd, const uint8_t* p, uint32_t n, int flags) {
    while (n > 0) {
        const int sent = t_snd(fd, p, n, flags);
        // The transport may take only part of the bytes; the pointer and the count move on by what
        // it took, and the loop offers the rest.
        if (sent > 0) {
            p += sent;
            n -= static_cast<uint32_t>(sent);
            continue;
        }
        if (sent < 0 && (t_errno == TFLOW || t_errno == TNODATA || t_errno == TRESOURCE)) {
            Dawdle(kNoDataWaitMs);
            continue;
        }
        return kXferDeviceFailed;
    }
    return 0;
}

// The flag of the frame pending on the connection, without taking it: 1
// with *flag, 0 when none is pending, -1 when the connection ended.
int32_t PendingFlag(const XConn* x, uint8_t* flag) {
    // The flag is the first byte of a frame, so one byte is enough. This holds only while the
    // connection stands at a frame boundary, which is why receives must consume whole frames,
    // dropped bytes included.
    const int n = TvXTIPeek(EndPoint(x), flag, 1);
    if (n < 0) return kXferDeviceFailed;
    return n > 0 ? 1 : 0;
}

int32_t StatusWord(const uint8_t* msg, uint32_t length) {
    // A message too short to hold a word counts as status 0.
    return length >= kPipeStatusBytes ? static_cast<int32_t>(GetBe32(msg, 0)) : 0;
}

// Sends a 4-byte control message carrying `word`; a pushed status that
// arrives meanwhile is taken into *attention (when given) and the send is
// made again.
int32_t SendControl(XConn* x, uint8_t flag, int32_t word, int32_t* attention) {
    uint8_t body[kPipeStatusBytes];
    PutBe32(body, 0, static_cast<uint32_t>(word));
    for (;;) {
        // PipeSnd may add 0xC0 to the flag it is given, so flag and length are set again for each
        // send.
        uint32_t length = sizeof body;
        uint8_t f = flag;
        int32_t pushed = 0;
        const int32_t rc = PipeSnd(x, body, &length, &f, &pushed);
        if (rc != kPipePeerStatus) return rc;
        if (attention != nullptr) *attention = pushed;
    }
}

}  // namespace

void PipeFrameHeaderEncode(const PipeFrameHeader& h, uint8_t* p) {
    p[0] = h.flag;
    p[1] = h.reserved;
    // A 1024-byte record (0x0400) gets the length bytes 04 00.
    PutBe16(p, 2, h.length);
}

PipeFrameHeader PipeFrameHeaderDecode(const uint8_t* p) {
    PipeFrameHeader h;
    h.flag = p[0];
    h.reserved = p[1];
    h.length = GetBe16(p, 2);
    return h;
}

int32_t PipeWaitMs() {
    const char* text = std::getenv("ZORLO_PIPE_TIMEOUT_MS");
    if (text == nullptr || *text == '\0') return kDefaultWaitMs;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number: "200ms" gives the default, not 200. A plain number outside
    // the range is pulled to the nearest bound, so 5 becomes 10.
    if (end == text || *end != '\0') return kDefaultWaitMs;
    return static_cast<int32_t>(std::clamp<long>(v, kMinWaitMs, kMaxWaitMs));
}

XConn* PipeNewXtiConn(int endPoint, const TvNetAddr& peer) {
    auto* x = new XConn;
    x->connType = kConnXti;
    x->handle = static_cast<uint32_t>(endPoint);
    x->peer = peer;
    return x;
}

// Takes one frame in three reads: header, the part that fits, the part that does not. All three
// share one deadline, and *length and *flag are written only once the whole frame is in, so a
// failure leaves them as they were.
int32_t PipeRcvWithin(XConn* x, void* data, uint32_t* length, uint8_t* flag, int32_t waitMs) {
    if (!IsXti(x)) {
        zoprintf("PipeRcv called with invalid XConn: xconn->connType = %x\n",
                 x != nullptr ? x->connType : 0u);
        return kPipeBadXConn;
    }
    const bool bounded = waitMs >= 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(bounded ? waitMs : 0);
    const int fd = EndPoint(x);
    // Shared by the three reads, so a timeout in the payload still counts as half-way even if no
    // payload byte came: the header has already been taken.
    bool any = false;
    uint8_t raw[kPipeFrameHeaderBytes];
    int32_t rc = ReadExactly(fd, raw, sizeof raw, bounded, deadline, &any);
    if (rc == 0) {
        const PipeFrameHeader h = PipeFrameHeaderDecode(raw);
        // With a frame of 1500 bytes and room for 1024, kept is 1024 and the remaining 476 are
        // read and dropped below. Without that, the next receive would take payload bytes for a
        // header.
        const uint32_t kept = std::min<uint32_t>(h.length, std::min(*length, kPipeMaxPayload));
        rc = ReadExactly(fd, static_cast<uint8_t*>(data), kept, bounded, deadline, &any);
        if (rc == 0) rc = ReadExactly(fd, nullptr, h.length - kept, bounded, deadline, &any);
        if (rc == 0) {
            *length = kept;
            *flag = h.flag;
            return 0;
        }
    }
    // A message that stopped half-way leaves the connection out of step.
    return rc == kFsNoAnswer && any ? kXferDeviceFailed : rc;
}

int32_t PipeRcv(XConn* x, void* data, uint32_t* length, uint8_t* flag) {
    return PipeRcvWithin(x, data, length, flag, -1);
}

int32_t PipeRcvBuffer(XConn* x, FsBuffer** out, uint32_t* length, uint8_t* flag) {
    *out = nullptr;
    // The buffer is taken before the receive, so each failure has to hand it back to the cache.
    FsBuffer* buf = GetEmptyFsBuffer();
    *length = std::min(*length, kPipeMaxPayload);
    const int32_t rc = PipeRcv(x, FsBufData(buf), length, flag);
    if (rc != 0) {
        PutEmptyFsBuffer(buf);
        return rc;
    }
    *out = buf;
    return 0;
}

int32_t PipeTakeAttn(XConn* x, int32_t* status) {
    if (!IsXti(x)) return kPipeBadXConn;
    uint8_t pending = 0;
    const int32_t has = PendingFlag(x, &pending);
    if (has <= 0) return has;
    if ((pending & kPipeBitAttention) == 0) return 0;
    // Room for a full frame, though only the first four bytes are used as the status.
    uint8_t msg[kPipeMaxPayload];
    uint32_t length = sizeof msg;
    uint8_t flag = kPipeBitControl;
    // The frame is there already: its rest follows within the handshake bound.
    if (int32_t rc = PipeRcvWithin(x, msg, &length, &flag, PipeWaitMs()); rc != 0) return rc;
    *status = StatusWord(msg, length);
    return 1;
}

// Looks for a pushed status first and only then sends. A data record or an end request is held
// back when one is found, and the caller decides whether to send it again.
int32_t PipeSnd(XConn* x, const void* data, uint32_t* length, uint8_t* flag, int32_t* pushed) {
    if (!IsXti(x)) return kPipeBadXConn;
    if (*length > kPipeMaxPayload) return kFsBadArgument;
    // Saved before 0xC0 is merged into *flag: the frame goes out with the flag the caller chose,
    // while the caller sees the mark.
    const uint8_t sendFlag = *flag;
    int32_t status = 0;
    const int32_t taken = PipeTakeAttn(x, &status);
    if (taken < 0) return taken;
    if (taken == 1) {
        *flag = static_cast<uint8_t>(*flag | kPipeAttention);
        if (pushed != nullptr) *pushed = status;
        // A message that is itself a status still goes out and the result can be 0, so its caller
        // learns of the pushed status only through *flag and *pushed.
        if ((sendFlag & kPipeBitStatus) == 0) return kPipePeerStatus;
    }
    uint8_t raw[kPipeFrameHeaderBytes];
    // The length was checked against 1024 above, so the cast to 16 bits loses nothing.
    PipeFrameHeaderEncode(PipeFrameHeader{sendFlag, 0, static_cast<uint16_t>(*length)}, raw);
    const int fd = EndPoint(x);
    // The header waits for its payload, so both leave in one segment.
    if (int32_t rc = SendAll(fd, raw, sizeof raw, *length > 0 ? T_MORE : 0); rc != 0) return rc;
    return SendAll(fd, static_cast<const uint8_t*>(data), *length, 0);
}

int32_t PipeSndSwapped(XConn* x, const void* data, uint32_t* length, uint8_t* flag,
                       int32_t* pushed) {
    if (*length > kPipeMaxPayload) return kFsBadArgument;
    uint8_t copy[kPipeMaxPayload];
    const auto* in = static_cast<const uint8_t*>(data);
    for (uint32_t at = 0; at + 4 <= *length; at += 4) {
        // Copied out with memcpy because the payload need not be aligned for 32-bit access.
        uint32_t word;
        std::memcpy(&word, in + at, sizeof word);
        PutBe32(copy, at, word);
    }
    // One to three bytes left over are copied unturned. With 10 bytes the loop turns the words at
    // 0 and 4, whole is 8, and bytes 8 and 9 go as they are.
    const uint32_t whole = *length & ~3u;
    std::memcpy(copy + whole, in + whole, *length - whole);
    *flag = static_cast<uint8_t>(*flag | kPipeAttention);
    // The flag already has 0xC0 here, so afterwards it cannot tell the caller whether a status was
    // pushed; the result and *pushed can.
    return PipeSnd(x, copy, length, flag, pushed);
}

int32_t PipeSendStatus(XConn* x, int32_t status) {
    return SendControl(x, status < 0 ? kPipeErrorStatus : kPipeStatusMsg, status, nullptr);
}

void PipeSendEnd(XConn* x, int32_t rc) {
    if (rc < 0) {
        PipeSendStatus(x, rc);
        return;
    }
    uint8_t word[kPipeStatusBytes];
    // The byte order differs from that of status words, so StatusWord would misread this count.
    PutLe32(word, 0, static_cast<uint32_t>(rc));
    uint32_t length = sizeof word;
    uint8_t flag = kPipeAbortAnswer;
    int32_t pushed = 0;
    PipeSnd(x, word, &length, &flag, &pushed);
}

int32_t PipeEndStream(XConn* x) {
    if (!IsXti(x)) return kPipeBadXConn;
    bool heard = false;  // a status came from the peer
    int32_t last = 0;    // the last status the peer sent
    int32_t attention = 0;
    bool pushedIn = false;
    bool confirmed = false;
    // The count rises only when an end request has really been sent, and any message from the peer
    // sets it back to 0. The limit is thus three silent waits in a row, not three requests in all.
    for (int tries = 0; tries < kEndTries;) {
        uint8_t zero[kPipeStatusBytes] = {};
        uint32_t length = sizeof zero;
        uint8_t flag = kPipeEndRequest;
        int32_t pushed = 0;
        const int32_t sent = PipeSnd(x, zero, &length, &flag, &pushed);
        // The end request 0x81 has no status bit, so PipeSnd withheld it in favour of the pushed
        // status; the loop sends it again.
        if (sent == kPipePeerStatus) {
            attention = pushed;  // not counted as a try
            pushedIn = true;
            continue;
        }
        if (sent != 0) break;
        ++tries;
        uint8_t msg[kPipeMaxPayload];
        length = sizeof msg;
        flag = kPipeBitControl;
        const int32_t got = PipeRcvWithin(x, msg, &length, &flag, PipeWaitMs());
        if (got == kFsNoAnswer) continue;  // no answer: the next try
        if (got != 0) break;
        tries = 0;
        const int32_t word = StatusWord(msg, length);
        if ((flag & kPipeBitAttention) != 0) {
            attention = word;
            pushedIn = true;
            continue;
        }
        // Tested before the status bit, because an end request (0x81) lacks that bit and would be
        // skipped as "not a status" below.
        if ((flag & kPipeBitEnd) != 0) {
            // The peer ends a stream as well: confirm its end and be done.
            const int32_t mine = pushedIn && attention < 0 ? attention : last;
            // The peer gets the pushed error if there was one, else the last status heard, which
            // is 0 when none came.
            SendControl(x, kPipeEndConfirm, mine, nullptr);
            confirmed = true;
            break;
        }
        if ((flag & kPipeBitStatus) == 0) continue;  // not a status: ignored
        last = word;
        heard = true;
        // A plain status (0x90) is only remembered, and the loop asks again; just these bits end
        // the handshake as confirmed.
        if ((flag & (kPipeBitConfirm | kPipeBitFinal)) != 0) {
            confirmed = true;
            break;
        }
        // An abort answer (0x98) carries the status bit too, so its word has already been kept as
        // the last status, but no final message follows it.
        if ((flag & kPipeBitAbort) != 0) break;
    }
    if (confirmed) SendControl(x, kPipeFinal, 0, nullptr);
    PipeClose(x);
    // A pushed error outranks a later confirmation: after a pushed kFsDiskFull, a confirmation
    // with 0 still yields kFsDiskFull.
    if (pushedIn && attention < 0) return attention;
    if (heard) return last;
    return pushedIn ? kPipePeerStatus : kPipeConnectionLost;
}

int32_t PipeAwaitEnd(XConn* x, int32_t* senderStatus) {
    if (senderStatus != nullptr) *senderStatus = 0;
    if (!IsXti(x)) return kPipeBadXConn;
    for (;;) {
        uint8_t msg[kPipeMaxPayload];
        uint32_t length = sizeof msg;
        uint8_t flag = kPipeStatusMsg;
        // Each message starts a new wait, so the bound limits the silence between messages, not
        // the whole drain.
        const int32_t got = PipeRcvWithin(x, msg, &length, &flag, PipeWaitMs());
        if (got != 0) return got;
        if ((flag & kPipeBitEnd) != 0) return 0;
        if ((flag & kPipeBitAbort) != 0) {
            SendControl(x, kPipeAbortAnswer, 0, nullptr);
            return 1;
        }
        // Statuses the sender sent before its end; data it sent after this
        // side gave up are dropped.
        if ((flag & kPipeBitStatus) != 0 && senderStatus != nullptr)
            *senderStatus = StatusWord(msg, length);
    }
}

int32_t PipeConfirmEnd(XConn* x, int32_t result) {
    if (!IsXti(x)) return kPipeBadXConn;
    int32_t rc = SendControl(x, kPipeEndConfirm, result, nullptr);
    // Anything without the final bit is read and dropped, such as a second end request the sender
    // made before the confirmation reached it.
    while (rc == 0) {
        uint8_t msg[kPipeMaxPayload];
        uint32_t length = sizeof msg;
        uint8_t flag = kPipeStatusMsg;
        rc = PipeRcvWithin(x, msg, &length, &flag, PipeWaitMs());
        if (rc == 0 && (flag & kPipeBitFinal) != 0) break;
    }
    PipeClose(x);
    return rc;
}

int32_t PipeFinishReceive(XConn* x, int32_t result, int32_t* senderStatus) {
    const int32_t rc = PipeAwaitEnd(x, senderStatus);
    // PipeConfirmEnd closes the connection itself, while PipeAwaitEnd leaves it open. The close
    // below therefore belongs to the failure path only; reaching both would free the record twice.
    if (rc == 0) return PipeConfirmEnd(x, result);
    PipeClose(x);
    // The 1 that means "aborted" is turned into a negative status, so callers can treat 0 as the
    // sole success.
    return rc == 1 ? kPipeConnectionLost : rc;
}

void PipeClose(XConn* x) {
    if (x == nullptr) return;
    if (x->connType == kConnXti) {
        const int fd = EndPoint(x);
        t_unbind(fd);
        t_close(fd);
    }
    // The record must have come from new, as PipeNewXtiConn makes it, and the pointer is dead
    // afterwards.
    delete x;
}
