// MStrICmp and MStrNICmp: case-insensitive comparison whose result at a
// mismatch is the difference of the units as they stand (not of their
// upper-case images; MSNCmpUp gives that one).
#include "strings/mstr.h"

int32_t MStrICmp(const MChar* a, const MChar* b) {
    for (;; ++a, ++b) {
        if (MToUpper(*a) != MToUpper(*b))
            return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
        if (*a == 0) return 0;
    }
}

int32_t MStrNICmp(const MChar* a, const MChar* b, int32_t n) {
    for (;; ++a, ++b) {
        if (--n < 0) return 0;
        if (MToUpper(*a) != MToUpper(*b))
            return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
        if (*a == 0) return 0;
    }
}
