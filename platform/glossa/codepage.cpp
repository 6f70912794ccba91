// 8-bit text conversions: the host's ISO 8859-1 text and the LAN code page
// (IBM code page 850 above 0x7F, plus six low codes of older name tables).
#include <array>
#include <cstddef>

#include "platform/glossa/glossa.h"

namespace {

// IBM code page 850, codes 0x80-0xFF.
constexpr std::array<char16_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Low codes that carry a character instead of a control function.
struct LowCode {
    uint8_t code;
    char16_t ch;
};
constexpr std::array<LowCode, 6> kLan1LowCodes = {{
    {0x17, 0x00A3},
    {0x18, 0x201D},
    {0x1C, 0x2502},
    {0x1D, 0x00A2},
    {0x1E, 0x00AC},
    {0x1F, 0x201C},
}};

char16_t Lan1Char(uint8_t code) {
    if (code >= 0x80) return kCp850High[code - 0x80];
    for (const LowCode& low : kLan1LowCodes) {
        if (low.code == code) return low.ch;
    }
    return code;
}

// The LAN code of `ch`, or -1 when the code page has none. The low codes are
// searched first, so a character carried twice gets its lower code.
int32_t Lan1Code(char16_t ch) {
    for (const LowCode& low : kLan1LowCodes) {
        if (low.ch == ch) return low.code;
    }
    if (ch < 0x80) {
        for (const LowCode& low : kLan1LowCodes) {
            if (low.code == ch) return -1;  // that code means another character
        }
        return ch;
    }
    for (size_t i = 0; i < kCp850High.size(); ++i) {
        if (kCp850High[i] == ch) return static_cast<int32_t>(0x80 + i);
    }
    return -1;
}

// Widens 0-terminated bytes through `map`; the shared frame of the two
// widening conversions.
template <typename Map>
int32_t Widen(char16_t* dst, int32_t size, const char* src, Map map) {
    if (dst == nullptr || size <= 0) return kGlossaBadArg;
    if (src == nullptr) {
        dst[0] = 0;
        return kGlossaBadArg;
    }
    int32_t n = 0;
    for (; src[n] != 0; ++n) {
        if (n + 1 >= size) {
            dst[0] = 0;
            return kGlossaBufferTooSmall;
        }
        dst[n] = map(static_cast<uint8_t>(src[n]));
    }
    dst[n] = 0;
    return n;
}

}  // namespace

int32_t MStrFromCStr(char16_t* dst, int32_t size, const char* src) {
    return Widen(dst, size, src, [](uint8_t b) { return static_cast<char16_t>(b); });
}

int32_t CMLan1ToUnicode(char16_t* dst, int32_t size, const char* src) {
    return Widen(dst, size, src, Lan1Char);
}

int32_t CMUnicodeToLan1(char* dst, int32_t size, const char16_t* src) {
    if (dst == nullptr || size <= 0) return kGlossaBadArg;
    dst[0] = 0;
    if (src == nullptr) return kGlossaBadArg;
    int32_t n = 0;
    for (; src[n] != 0; ++n) {
        const int32_t code = Lan1Code(src[n]);
        if (code < 0 || n + 1 >= size) {
            dst[0] = 0;
            return code < 0 ? kGlossaNoMapping : kGlossaBufferTooSmall;
        }
        dst[n] = static_cast<char>(code);
    }
    dst[n] = 0;
    return n;
}
