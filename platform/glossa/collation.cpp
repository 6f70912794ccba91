// Collation: the order of two strings for listings and token messages.
#include "platform/glossa/glossa.h"
#include "strings/mstr.h"

int32_t SRTMStrCompare2(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) return (a != nullptr ? 1 : 0) - (b != nullptr ? 1 : 0);
    for (size_t i = 0;; ++i) {
        const MChar ua = MToUpper(a[i]);
        const MChar ub = MToUpper(b[i]);
        if (ua != ub) return static_cast<int32_t>(ua) - static_cast<int32_t>(ub);
        if (a[i] == 0 || b[i] == 0) break;
    }
    return MStrCmp(a, b);
}
