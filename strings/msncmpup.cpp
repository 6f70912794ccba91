// MSNCmpUp: case-insensitive comparison of at most n positions whose result
// at a mismatch is the difference of the upper-case images.
#include "strings/mstr.h"

int32_t MSNCmpUp(const MChar* a, const MChar* b, int32_t n) {
    for (;; ++a, ++b) {
        if (--n < 0) return 0;
        const MChar upA = MToUpper(*a);
        const MChar upB = MToUpper(*b);
        if (upA != upB) return static_cast<int32_t>(upA) - static_cast<int32_t>(upB);
        if (*a == 0) return 0;
    }
}
