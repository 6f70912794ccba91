/*
 * Converts S411 headers between a struct and big-endian bytes, and moves the origin part in and
 * out of the gap between header and data. The decoder and the origin functions expect wire order,
 * so a buffer swapped to host order must be swapped back before it reaches them. A forwarded
 * datagram can exceed the decoder's size limit by 8 bytes, so its origin part has to come out
 * first. No state is kept between calls.
 */
#include "platform/net/s411/s411wire.h"

#include <algorithm>

#include "platform/kernel/byteorder.h"

namespace {

// Offsets of the header's words, by width.
constexpr size_t kWords32[] = {0, 4, 12, 24};
// With the 32-bit offsets these cover the header exactly: 4 * 4 + 6 * 2 = 28 bytes.
constexpr size_t kWords16[] = {8, 10, 16, 18, 20, 22};

// Reversing bytes is its own inverse, so one routine serves both directions.
void SwapHeader(void* datagram, uint32_t length) {
    if (datagram == nullptr || length < kS411HeaderBytes) return;
    auto* p = static_cast<uint8_t*>(datagram);
    for (size_t off : kWords32)
        std::reverse(p + off, p + off + 4);
    for (size_t off : kWords16)
        std::swap(p[off], p[off + 1]);
}

}  // namespace

void S411EncodeHeader(const S411Header& h, uint8_t out[kS411HeaderBytes]) {
    PutBe32(out, 0, kS411Magic);
    PutBe32(out, 4, h.id);
    PutBe16(out, 8, static_cast<uint16_t>(kS411PacketType));
    PutBe16(out, 10, h.code);
    PutBe32(out, 12, static_cast<uint32_t>(h.status));
    PutBe16(out, 16, static_cast<uint16_t>(kS411ProtocolVersion));
    PutBe16(out, 18, kS411ServiceVersion);
    PutBe16(out, 20, h.srcRealm);
    PutBe16(out, 22, h.dstRealm);
    PutBe32(out, 24, h.flags);
}

int32_t S411DecodeHeader(const uint8_t* p, size_t length, S411Header* h) {
    if (p == nullptr || h == nullptr || length < kS411HeaderBytes || length > kS411MaxDatagram) {
        return -1;
    }
    // *h is written only after these checks pass, so a rejected datagram leaves it unchanged.
    if (GetBe32(p, 0) != kS411Magic || GetBe16(p, 8) != static_cast<uint16_t>(kS411PacketType) ||
        GetBe16(p, 16) != static_cast<uint16_t>(kS411ProtocolVersion)) {
        return -1;
    }
    h->id = GetBe32(p, 4);
    h->code = GetBe16(p, 10);
    h->status = static_cast<int32_t>(GetBe32(p, 12));
    h->srcRealm = GetBe16(p, 20);
    h->dstRealm = GetBe16(p, 22);
    h->flags = GetBe32(p, 24);
    return 0;
}

void S411InSwap(void* datagram, uint32_t length) {
    SwapHeader(datagram, length);
}
void S411OutSwap(void* datagram, uint32_t length) {
    SwapHeader(datagram, length);
}

int32_t S411TakeOrigin(uint8_t* p, size_t* length, uint32_t* originHost, uint16_t* originPort) {
    if (*length < kS411HeaderBytes || (GetBe32(p, 24) & kS411FlagForwarded) == 0) return 0;
    if (*length < kS411HeaderBytes + kS411OriginBytes) return -1;
    *originHost = GetBe32(p, kS411HeaderBytes);
    *originPort = GetBe16(p, kS411HeaderBytes + 4);
    PutBe32(p, 24, GetBe32(p, 24) & ~kS411FlagForwarded);
    // For a length of 40, bytes 36 to 39 move down to 28 and the length becomes 32. A forward copy
    // handles the overlap because the target lies below the source.
    std::copy(p + kS411HeaderBytes + kS411OriginBytes, p + *length, p + kS411HeaderBytes);
    *length -= kS411OriginBytes;
    return 1;
}

size_t S411PutOrigin(const uint8_t* p, size_t length, uint32_t originHost, uint16_t originPort,
                     uint8_t* out) {
    if (length < kS411HeaderBytes || length > kS411MaxDatagram) return 0;
    std::copy(p, p + kS411HeaderBytes, out);
    PutBe32(out, 24, GetBe32(p, 24) | kS411FlagForwarded);
    PutBe32(out, kS411HeaderBytes, originHost);
    PutBe16(out, kS411HeaderBytes + 4, originPort);
    PutBe16(out, kS411HeaderBytes + 6, 0);
    // out must not overlap p, or the origin part written above would overwrite data not yet
    // copied.
    std::copy(p + kS411HeaderBytes, p + length, out + kS411HeaderBytes + kS411OriginBytes);
    return length + kS411OriginBytes;
}
