// MStrCmp and MStrNCmp: exact comparison, whole or over at most n positions.
#include "strings/mstr.h"

namespace {

int32_t UnitDifference(MChar a, MChar b) {
    return static_cast<int32_t>(a) - static_cast<int32_t>(b);
}

}  // namespace

int32_t MStrCmp(const MChar* a, const MChar* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return UnitDifference(*a, *b);
        if (*a == 0) return 0;
    }
}

int32_t MStrNCmp(const MChar* a, const MChar* b, int32_t n) {
    for (;; ++a, ++b) {
        if (--n < 0) return 0;
        if (*a != *b) return UnitDifference(*a, *b);
        if (*a == 0) return 0;
    }
}
