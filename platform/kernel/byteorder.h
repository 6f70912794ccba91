// Little- and big-endian loads and stores at a byte offset: the one place
// where records on disk and on the wire are turned into bytes and back, so
// that no structure is ever laid over a buffer. Callers bound `off` first.
#pragma once

#include <cstddef>
#include <cstdint>

inline void PutLe16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, size_t off, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLe16(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline uint32_t GetLe32(const uint8_t* p, size_t off) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[off + i]) << (8 * i);
    return v;
}
inline uint64_t GetLe64(const uint8_t* p, size_t off) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[off + i]) << (8 * i);
    return v;
}

inline void PutBe16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint16_t GetBe16(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
}
inline uint32_t GetBe32(const uint8_t* p, size_t off) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | p[off + i];
    return v;
}

// A run of `count` 16-bit characters at `off`, little- or big-endian.
inline void PutLeChars(uint8_t* p, size_t off, const char16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) PutLe16(p, off + 2 * i, static_cast<uint16_t>(s[i]));
}
inline void GetLeChars(const uint8_t* p, size_t off, char16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(GetLe16(p, off + 2 * i));
}
inline void PutBeChars(uint8_t* p, size_t off, const char16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) PutBe16(p, off + 2 * i, static_cast<uint16_t>(s[i]));
}
inline void GetBeChars(const uint8_t* p, size_t off, char16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(GetBe16(p, off + 2 * i));
}
