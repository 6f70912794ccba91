// MStrCat and MStrNCat: append an MStr, whole or limited to n units.
#include "strings/mstr.h"

MChar* MStrCat(MChar* dst, const MChar* src) {
    MStrCpy(dst + MStrLen(dst), src);
    return dst;
}

MChar* MStrNCat(MChar* dst, const MChar* src, int32_t n) {
    MChar* d = dst + MStrLen(dst);
    for (int32_t i = 0; i < n && *src != 0; ++i)
        *d++ = *src++;
    *d = 0;
    return dst;
}
