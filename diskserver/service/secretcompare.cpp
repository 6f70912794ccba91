// Constant-time comparison of secrets.
#include "diskserver/service/secretcompare.h"

int32_t SecretStrNCmp(const char* a, const char* b, size_t n) {
    // `live` stays 1 until the first position that decides (a difference, or
    // a terminator in both); the result is taken from that position only.
    // Every step does the same work, whatever the bytes.
    int32_t result = 0;
    uint32_t live = 1;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = static_cast<unsigned char>(a[i]);
        const int32_t y = static_cast<unsigned char>(b[i]);
        const int32_t d = x - y;
        const uint32_t differs = static_cast<uint32_t>(d != 0);
        const uint32_t ends = static_cast<uint32_t>(x == 0) & static_cast<uint32_t>(y == 0);
        result |= d & -static_cast<int32_t>(live & differs);
        live &= ~(differs | ends) & 1u;
    }
    return result;
}
