// MStrFCh and MStrFLst: the first and the last unit of an MStr equal to c.
#include "strings/mstr.h"

const MChar* MStrFCh(const MChar* s, MChar c) {
    if (s == nullptr) return nullptr;
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

const MChar* MStrFLst(const MChar* s, MChar c) {
    if (s == nullptr || c == 0) return nullptr;
    const MChar* last = nullptr;
    for (; *s != 0; ++s) {
        if (*s == c) last = s;
    }
    return last;
}
