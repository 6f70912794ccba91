#include "platform/kernel/textnumber.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

bool TextToU32(const char* text, uint32_t* out) {
    // strtoul skips blanks and takes a sign (wrapping "-1" round): neither
    // is a number a person meant here.
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}
