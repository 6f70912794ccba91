// The SA request's wire form.
#include "diskserver/admin/sawire.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Header offsets.
constexpr size_t kType = 0;
constexpr size_t kReserved = 2;
constexpr size_t kSequence = 4;
constexpr size_t kFunction = 8;
constexpr size_t kSlot = 12;

// Functions whose bodies are converted.
constexpr int32_t kBackup = 1;
constexpr int32_t kInitialise = 3;
constexpr int32_t kRestore = 7;
constexpr int32_t kPosition = 15;

// The transfer body's converted fields.
constexpr size_t kAddrArea = kTvNetAddrBytes - kTvAddrAreaBytes;  // in the address record
// Lengths here count bytes, not words, as Swap2 and Swap4 take them: 6 bytes make three u16.
constexpr size_t kSlotWords = 30;                                 // three u16
constexpr size_t kSlotWordBytes = 6;
constexpr size_t kTimeWords = 550;  // two u32
constexpr size_t kTimeWordBytes = 8;
constexpr size_t kPath = 558;  // 200 u16
// The path runs to the body's last byte: 558 + 400 = 958.
constexpr size_t kPathBytes = 400;

}  // namespace

void SAConvertBody(int32_t function, uint8_t body[kSaBodyBytes]) {
    switch (function) {
        case kBackup:
        case kRestore:
            TvAddrSwap(body + kAddrArea);
            // The third word, at 34, covers the first two bytes of the host file text: "ba"
            // travels as "ab" until the receiver swaps it back.
            Swap2(body + kSlotWords, kSlotWordBytes);
            Swap4(body + kTimeWords, kTimeWordBytes);
            Swap2(body + kPath, kPathBytes);
            break;
        case kInitialise:
            Swap2(body, 4);
            break;
        case kPosition:
            Swap4(body, 8);
            break;
        default:
            break;
    }
}

size_t SARequestEncode(const SARequest& request, bool withBody, uint8_t* out) {
    PutLe16(out, kType, request.type);
    PutLe16(out, kReserved, 0);
    PutBe32(out, kSequence, request.sequence);
    // The cast keeps the bits of a negative status: -1503 goes out as FF FF FA 21.
    PutBe32(out, kFunction, static_cast<uint32_t>(request.function));
    PutBe32(out, kSlot, request.slot);
    if (!withBody) return kSaHeaderBytes;
    uint8_t* body = out + kSaHeaderBytes;
    // The copy comes before the conversion, which works in place, so the caller's request keeps
    // its own order.
    std::memcpy(body, request.body, kSaBodyBytes);
    SAConvertBody(request.function, body);
    return kSaRequestBytes;
}

bool SARequestDecode(const uint8_t* p, size_t length, SARequest* out) {
    if (length < kSaHeaderBytes) return false;
    out->type = GetLe16(p, kType);
    out->sequence = GetBe32(p, kSequence);
    out->function = static_cast<int32_t>(GetBe32(p, kFunction));
    out->slot = GetBe32(p, kSlot);
    // Bytes past a whole body are ignored, and a shorter one is accepted: 20 received bytes give 4
    // body bytes. The length check above keeps this subtraction from wrapping.
    const size_t bodyBytes = std::min(length - kSaHeaderBytes, kSaBodyBytes);
    std::memset(out->body, 0, kSaBodyBytes);
    std::memcpy(out->body, p + kSaHeaderBytes, bodyBytes);
    // Runs after the zero fill, since it may touch fields that did not arrive. It relies on the
    // function decoded above.
    SAConvertBody(out->function, out->body);
    return true;
}
