// MStrLen and MStrBLen: the length of an MStr in units and in bytes.
#include "strings/mstr.h"

int32_t MStrLen(const MChar* s) {
    if (s == nullptr) return 0;
    const MChar* p = s;
    while (*p != 0)
        ++p;
    return static_cast<int32_t>(p - s);
}

int32_t MStrBLen(const MChar* s) {
    return 2 * MStrLen(s);
}
