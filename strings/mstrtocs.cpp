// MStrToCs: narrow an MStr to 8-bit text by keeping the low byte of each unit.
#include "strings/mstr.h"

char* MStrToCs(char* dst, const MChar* src) {
    if (dst == nullptr || src == nullptr) return nullptr;
    char* d = dst;
    do {
        *d++ = static_cast<char>(*src & 0xFF);
    } while (*src++ != 0);
    return dst;
}
