// MStrNCpy and MStrNCpyNoFill: copy at most n units, with or without filling
// the rest of the n units with 0 after a short source.
#include "strings/mstr.h"

MChar* MStrNCpy(MChar* dst, const MChar* src, int32_t n) {
    int32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

MChar* MStrNCpyNoFill(MChar* dst, const MChar* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
    return dst;
}
