// MStrToNC: narrow an MStr into a sized 8-bit buffer, always terminated.
#include "strings/mstr.h"

char* MStrToNC(char* dst, const MChar* src, int32_t size) {
    if (size < 1) return dst;
    int32_t i = 0;
    for (; i < size - 1 && src[i] != 0; ++i)
        dst[i] = static_cast<char>(src[i] & 0xFF);
    dst[i] = '\0';
    return dst;
}
