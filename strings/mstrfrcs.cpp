// MStrFrCs: widen 8-bit text to an MStr, each byte one character of the same code.
#include "strings/mstr.h"

MChar* MStrFrCs(MChar* dst, const char* src) {
    MChar* d = dst;
    do {
        *d++ = static_cast<MChar>(static_cast<unsigned char>(*src));
    } while (*src++ != '\0');
    return dst;
}
