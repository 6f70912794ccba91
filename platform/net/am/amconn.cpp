/*
 * Sends an array to the asset manager's host over a console-agent session and waits for the array
 * that answers it. An array travels as an image, a little-endian header (type, job, code, item
 * size, count) followed by the items, cut into messages of at most kCaMaxData bytes. AmImageFeed
 * joins the messages again and AmArrayImageDecode turns the whole into an array. AmCaConnEstablish
 * has to succeed before AmCaMIMOTransaction, and AmCaConnClose ends the session; the open flag and
 * connID of the AmCaConn tie the three together.
 */
#include "platform/net/am/amconn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/am/amarray.h"
#include "platform/net/s411/s411.h"

namespace {

constexpr size_t kLogBytes = 1024;

// The header of an image: false beyond the limits.
bool ImageLength(const uint8_t* header, uint64_t* length) {
    // Reads header fields without a length check, so callers first make sure that
    // kAmImageHeaderBytes bytes are there.
    const uint32_t itemBytes = GetLe32(header, 12);
    const uint32_t count = GetLe32(header, 16);
    // The product below is taken in 64 bits: 2048 bytes times 2097152 items is 2^32, which would
    // wrap to 0 in 32 bits and pass for an image without items.
    if (itemBytes > kAmImageMaxItemBytes) return false;
    *length = kAmImageHeaderBytes + uint64_t{itemBytes} * count;
    // Items of no bytes are allowed only with a count of 0; otherwise a bare header could claim
    // billions of items.
    return *length <= kAmImageMaxBytes && (itemBytes != 0 || count == 0);
}

// The empty reply of a transaction that got none: the request's type and job.
int32_t NoReply(const AmArray* request, int32_t rc, AmArray** reply) {
    *reply = AmArrayNew(AmArrayItemTypeGet(request), AmArrayJobGet(request),
                        AmArrayItemSizeGet(request));
    // Without memory for even the empty array, *reply is null and kAmNoMemory replaces the reason
    // in rc.
    return *reply != nullptr ? rc : kAmNoMemory;
}

// What a notice of the agent means for the transaction.
int32_t NoticeResult(const CAMsg& m) {
    return m.control == kCaCtrlReleaseNotice ? kAmConnClosed : kAmConnLost;
}

}  // namespace

int32_t AmCaConnEstablish(AmCaConn* conn, int32_t) {
    if (conn == nullptr) return kAmConnFailed;
    TvNetAddr host;
    if (const int32_t rc = FindS411ServiceName(kAmServiceName, &host, nullptr); rc != kS411Ok) {
        AmLogEntry(3, "AmCaConnEstablish: the name \"Asset Manager\" is not registered (%d).\n", rc);
        return kAmConnFailed;
    }
    TvNetAddrSetPort(&host, 0);  // the host's console agent
    int32_t connID = 0;
    const int32_t rc =
        CAOpenAccess(&conn->session, host, kAmServiceName, kAmServiceTask, 0, &connID);
    if (rc != kCaOk) {
        AmLogEntry(3, "AmCaConnEstablish: CAOpenAccess failed rc= %d.\n", rc);
        // open has not been set, so AmCaConnClose would pass this session by; it has to be ended
        // here.
        CAQuit(&conn->session);
        return kAmConnFailed;
    }
    conn->connID = connID;
    conn->open = true;
    return kAmOk;
}

int32_t AmCaConnClose(AmCaConn* conn) {
    // Makes a second close, or one after a failed establish, a harmless success.
    if (conn == nullptr || !conn->open) return kAmOk;
    // The access is released first because that call still needs the session which CAQuit ends.
    CAReleaseAccess(&conn->session, conn->connID);
    CAQuit(&conn->session);
    conn->open = false;
    conn->connID = 0;
    return kAmOk;
}

bool AmArrayImageEncode(const AmArray* array, int32_t code, std::vector<uint8_t>* out) {
    if (array == nullptr || out == nullptr || array->itemBytes > kAmImageMaxItemBytes ||
        kAmImageHeaderBytes + array->bytes.size() > kAmImageMaxBytes) {
        return false;
    }
    out->assign(kAmImageHeaderBytes, 0);
    PutLe32(out->data(), 0, static_cast<uint32_t>(array->dataType));
    PutLe32(out->data(), 4, static_cast<uint32_t>(array->job));
    PutLe32(out->data(), 8, static_cast<uint32_t>(code));
    PutLe32(out->data(), 12, static_cast<uint32_t>(array->itemBytes));
    PutLe32(out->data(), 16, array->Count());
    // Copies just Count() whole items, so the image length equals what the header announces; the
    // decoder refuses any other length.
    out->insert(out->end(), array->bytes.begin(),
                array->bytes.begin() + static_cast<ptrdiff_t>(array->Count() * array->itemBytes));
    return true;
}

int32_t AmArrayImageDecode(const uint8_t* bytes, size_t length, AmArray** array, int32_t* code) {
    if (array == nullptr || code == nullptr) return kAmJobFailure;
    *array = nullptr;
    uint64_t expected = 0;
    if (bytes == nullptr || length < kAmImageHeaderBytes || !ImageLength(bytes, &expected) ||
        expected != length) {
        return kAmInvalidDataType;
    }
    AmArray* a = AmArrayNew(static_cast<int32_t>(GetLe32(bytes, 0)),
                            static_cast<int32_t>(GetLe32(bytes, 4)), GetLe32(bytes, 12));
    if (a == nullptr) return kAmNoMemory;
    // The array is held by a plain pointer, so an exception from the vector must be caught here to
    // free it.
    try {
        a->bytes.assign(bytes + kAmImageHeaderBytes, bytes + length);
    } catch (const std::bad_alloc&) {
        AmArrayFree(a);
        return kAmNoMemory;
    }
    *code = static_cast<int32_t>(GetLe32(bytes, 8));
    *array = a;
    return kAmOk;
}

// Collects one image over several calls. expected == 0 marks a fresh input, as a valid image is at
// least a header long; a bad message resets the input to that state.
int32_t AmImageFeed(AmImageInput* input, const uint8_t* data, uint32_t length) {
    if (input == nullptr || (data == nullptr && length != 0)) return kAmImageBad;
    // A first message holds the whole header, which gives the length.
    const bool first = input->expected == 0;
    if (first && (length < kAmImageHeaderBytes || !ImageLength(data, &input->expected))) {
        *input = AmImageInput{};
        return kAmImageBad;
    }
    // The message would go beyond the announced end. With 2 items of 152 bytes, anything over the
    // header plus 304 bytes is refused, not kept for a next image.
    if (input->bytes.size() + uint64_t{length} > input->expected) {
        *input = AmImageInput{};
        return kAmImageBad;
    }
    input->bytes.insert(input->bytes.end(), data, data + length);
    // A complete input is not reset: begin the next image with a new AmImageInput.
    return input->bytes.size() == input->expected ? kAmImageComplete : kAmImageMore;
}

int32_t AmCaSendImage(CASession* session, const AmArray* array, int32_t code) {
    std::vector<uint8_t> image;
    if (!AmArrayImageEncode(array, code, &image)) return kAmInvalidDataType;
    // The header makes the image non-empty, so at least one message goes out, and an exact
    // multiple of kCaMaxData gets no empty last one.
    for (size_t at = 0; at < image.size(); at += kCaMaxData) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kCaMaxData, image.size() - at));
        const int32_t rc =
            CASendMsg(session, 0, 0, kCaSendMsg, kAmMimoMsgCode, image.data() + at, n);
        if (rc != kCaOk) return rc;
    }
    return kAmOk;
}

int32_t AmCaMIMOTransaction(AmCaConn* conn, const AmArray* request, AmArray** reply) {
    if (reply == nullptr) return kAmJobFailure;
    *reply = nullptr;
    if (conn == nullptr || !conn->open) return NoReply(request, kAmConnClosed, reply);
    // AmCaSendImage is given the session alone, so the connection's id is put into it first.
    conn->session.connID = conn->connID;
    const int32_t sent = AmCaSendImage(&conn->session, request, 0);
    if (sent == kAmInvalidDataType) return NoReply(request, sent, reply);
    // AmCaSendImage reports success as kAmOk, so this test needs kCaOk and kAmOk to have the same
    // value.
    if (sent != kCaOk) return NoReply(request, sent == kCaNoAccess ? kAmConnClosed : kAmConnLost, reply);
    AmImageInput input;
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        // The time-out is for each message, not the whole reply. A loss leaves conn->open set, so
        // the caller still has to call AmCaConnClose.
        if (CARecvMsg(&conn->session, &code, &m, &length, 2, CACallTimeoutMs()) != kCaOk) {
            return NoReply(request, kAmConnLost, reply);
        }
        if (CAIsNotice(*m)) {
            const int32_t rc = NoticeResult(*m);
            CARecvMsgDone(m);
            return NoReply(request, rc, reply);
        }
        if (m->connID != conn->connID || m->code != kAmMimoMsgCode || m->control != 0) {
            CARecvMsgDone(m);  // not part of an array image
            continue;
        }
        const int32_t fed = AmImageFeed(&input, m->data, m->dataLen);
        // AmImageFeed has copied the data, so the message can be given back before the result is
        // judged, on every path.
        CARecvMsgDone(m);
        if (fed == kAmImageBad) return NoReply(request, kAmConnLost, reply);
        if (fed == kAmImageMore) continue;
        int32_t result = 0;
        const int32_t rc =
            AmArrayImageDecode(input.bytes.data(), input.bytes.size(), reply, &result);
        if (rc == kAmNoMemory) return NoReply(request, kAmNoMemory, reply);
        if (rc != kAmOk) return NoReply(request, kAmConnLost, reply);
        // The code from the reply's header, not a transport result: it may be an error although an
        // array came back.
        return result;
    }
}

void AmLogEntry(int32_t level, const char* format, ...) {
    if (format == nullptr) return;
    char text[kLogBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not taken for a format
    // again. Text beyond kLogBytes - 1 characters has been cut.
    zotrace(level, "%s", text);
    if (level == 1) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}
