/*
 * Builds, reads, compares, prints and parses address records, and converts them to and from their
 * stored bytes. Port and host live inside the raw address area, and the IPv4 code reaches them
 * through the shared offsets kPortAt and kHostAt, so a change of layout starts there. Text enters
 * through StrToTvNetAddr, which ends in TvNetAddrFromIPv4, and that starts from a record cleared
 * by TvNetAddrPrepare.
 */
#include "platform/net/addr/netaddr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kPortAt = 0;
constexpr size_t kHostAt = 2;
constexpr size_t kIPv4Bytes = 6;  // port and host: the part of the area IPv4 uses

bool IsIPv4(const TvNetAddr& a) {
    return a.family == kTvAfInet;
}

}  // namespace

// A memberwise copy would leave buf aimed into the other record, dangling once that one is gone.
// The source pointer is therefore only tested for null, not copied.
TvNetAddr& TvNetAddr::operator=(const TvNetAddr& other) {
    if (this == &other) return *this;
    maxLen = other.maxLen;
    len = other.len;
    family = other.family;
    std::memcpy(addr, other.addr, sizeof addr);
    buf = (other.buf == nullptr) ? nullptr : addr;
    return *this;
}

void EncodeTvNetAddr(const TvNetAddr& a, std::span<uint8_t, kTvNetAddrBytes> out) {
    uint8_t* p = out.data();
    PutLe32(p, 0, a.maxLen);
    PutLe32(p, 4, a.len);
    PutLe32(p, 8, 0);
    PutLe16(p, 12, a.family);
    std::memcpy(p + 14, a.addr, kTvAddrAreaBytes);
}

TvNetAddr DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes> in) {
    const uint8_t* p = in.data();
    TvNetAddr a;
    a.maxLen = GetLe32(p, 0);
    a.len = GetLe32(p, 4);
    a.family = GetLe16(p, 12);
    std::memcpy(a.addr, p + 14, kTvAddrAreaBytes);
    // Even a record encoded with a null buf comes back with the pointer set.
    a.buf = a.addr;
    return a;
}

void TvNetAddrPrepare(TvNetAddr* a) {
    if (a == nullptr) return;
    a->maxLen = kTvAddrAreaBytes;
    a->len = 0;
    a->buf = a->addr;
    a->family = kTvAfInet;
    std::memset(a->addr, 0, sizeof a->addr);
}

TvNetAddr TvNetAddrFromIPv4(uint32_t host, uint16_t port) {
    TvNetAddr a;
    TvNetAddrPrepare(&a);
    a.len = kTvAddrAreaBytes;
    PutLe16(a.addr, kPortAt, port);
    PutLe32(a.addr, kHostAt, host);
    return a;
}

uint32_t TvNetAddrHost(const TvNetAddr& a) {
    return IsIPv4(a) ? GetLe32(a.addr, kHostAt) : 0;
}
uint16_t TvNetAddrPort(const TvNetAddr& a) {
    return IsIPv4(a) ? GetLe16(a.addr, kPortAt) : 0;
}

void TvNetAddrSetPort(TvNetAddr* a, uint16_t port) {
    if (a != nullptr && IsIPv4(*a)) PutLe16(a->addr, kPortAt, port);
}

void CpyTvNetAddrs(TvNetAddr* dst, const TvNetAddr* src) {
    if (dst == nullptr || src == nullptr) return;
    *dst = *src;
    // The assignment carries over a null buf from src; this line gives dst a pointer in that case
    // too.
    dst->buf = dst->addr;
}

int32_t CmpTvNetAddrs(const TvNetAddr* a, const TvNetAddr* b) {
    if (a == nullptr || b == nullptr || a->family != b->family) return 0;
    // IPv4 leaves out bytes 6..15, so differing padding does not make equal end points unequal.
    const size_t n = IsIPv4(*a) ? kIPv4Bytes : kTvAddrAreaBytes;
    return std::memcmp(a->addr, b->addr, n) == 0 ? 1 : 0;
}

int32_t CmpTvNetAddrsHost(const TvNetAddr* a, const TvNetAddr* b) {
    if (a == nullptr || b == nullptr || a->family != b->family) return 0;
    // The host's place in another family's area is not known here, so the whole area has to match.
    if (!IsIPv4(*a)) return std::memcmp(a->addr, b->addr, kTvAddrAreaBytes) == 0 ? 1 : 0;
    return TvNetAddrHost(*a) == TvNetAddrHost(*b) ? 1 : 0;
}

char* TvNetAddrToStrFormatted(const TvNetAddr* a, char* out, size_t outBytes, int32_t form) {
    if (out == nullptr || outBytes == 0) return out;
    if (a == nullptr || !IsIPv4(*a)) {
        std::snprintf(out, outBytes, "?");
        return out;
    }
    const uint32_t h = TvNetAddrHost(*a);
    const unsigned port = TvNetAddrPort(*a);
    const unsigned b0 = h >> 24, b1 = (h >> 16) & 0xFF, b2 = (h >> 8) & 0xFF, b3 = h & 0xFF;
    switch (form) {
        case 2:
            std::snprintf(out, outBytes, "%u", port);
            break;
        case 3:
            std::snprintf(out, outBytes, "%u.%u.%u.%u", b0, b1, b2, b3);
            break;
        default:
            std::snprintf(out, outBytes, "%u.%u.%u.%u:%u", b0, b1, b2, b3, port);
            break;
    }
    return out;
}

char* TvNetAddrToStr(const TvNetAddr* a, char* out, size_t outBytes) {
    return TvNetAddrToStrFormatted(a, out, outBytes, 1);
}

namespace {

// Reads a decimal number of at most `maxValue` from *p; advances *p.
bool ReadDecimal(const char** p, uint32_t maxValue, uint32_t* value) {
    const char* s = *p;
    if (*s < '0' || *s > '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        // Five digits are enough for 65535 and keep v at 99999 or less, so it cannot overflow.
        // Leading zeros count as digits: "000080" is refused.
        if (++digits > 5) return false;
        v = v * 10 + static_cast<uint32_t>(*s - '0');
        ++s;
    }
    if (v > maxValue) return false;
    *p = s;
    *value = v;
    return true;
}

}  // namespace

int32_t StrToTvNetAddr(const char* text, TvNetAddr* out) {
    if (text == nullptr || out == nullptr) return -1;
    const char* p = text;
    uint32_t host = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t part = 0;
        if (!ReadDecimal(&p, 255, &part)) return -1;
        host = (host << 8) | part;
        // Testing i first keeps p right behind the fourth part, where a colon or the end of the
        // text may follow.
        if (i < 3 && *p++ != '.') return -1;
    }
    uint32_t port = 0;
    if (*p == ':') {
        ++p;
        if (!ReadDecimal(&p, 65535, &port)) return -1;
    }
    if (*p != '\0') return -1;
    *out = TvNetAddrFromIPv4(host, static_cast<uint16_t>(port));
    return 0;
}

void TvAddrSwap(uint8_t area[kTvAddrAreaBytes]) {
    if (area == nullptr) return;
    std::swap(area[kPortAt], area[kPortAt + 1]);
    std::reverse(area + kHostAt, area + kHostAt + 4);
}
