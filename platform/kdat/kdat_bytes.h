// Byte-level helpers of the KDAT library: little-endian words in streams,
// host-order fields in caller records, and the stream checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/kernel/byteorder.h"

namespace kdat {

// Reads an unsigned integer of `width` (1, 2 or 4) bytes in host order.
inline uint32_t LoadHost(const uint8_t* p, uint32_t width) {
    if (width == 1) return *p;
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Writes the low `width` (1, 2 or 4) bytes of `v` in host order.
inline void StoreHost(uint8_t* p, uint32_t width, uint32_t v) {
    if (width == 1) {
        *p = static_cast<uint8_t>(v);
    } else if (width == 2) {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Copies `n` elements of `width` bytes from host order to little-endian.
inline void HostToLe(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t n) {
    if (width == 1) {
        std::memcpy(dst, src, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i, dst += width, src += width) {
        const uint32_t v = LoadHost(src, width);
        if (width == 2) {
            PutLe16(dst, 0, static_cast<uint16_t>(v));
        } else {
            PutLe32(dst, 0, v);
        }
    }
}

// Copies `n` elements of `width` bytes from little-endian to host order.
inline void LeToHost(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t n) {
    if (width == 1) {
        std::memcpy(dst, src, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i, dst += width, src += width) {
        StoreHost(dst, width, width == 2 ? GetLe16(src, 0) : GetLe32(src, 0));
    }
}

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t Crc32(const uint8_t* p, size_t n);

}  // namespace kdat
