// ParseHex: a hexadecimal number typed at a console.
#include "diskserver/service/pwhash.h"

namespace {

// The digit's value, or -1.
int32_t HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t ParseHex(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    uint32_t value = 0;
    for (int32_t d; (d = HexDigit(static_cast<unsigned char>(*text))) >= 0; ++text)
        value = value * 16 + static_cast<uint32_t>(d);
    return value;
}
