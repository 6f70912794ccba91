// MLutoa: an unsigned 32-bit value as digits of base 8, 10 or 16.
#include "strings/mlprintf.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

void MLutoa(MLUtoaRecord& rec) {
    rec.count = 0;
    if (rec.base < 2 || rec.base > 16) return;
    uint32_t value = rec.value;
    do {
        *--rec.end = static_cast<MChar>(kDigits[value % rec.base]);
        value /= rec.base;
        ++rec.count;
    } while (value != 0);
}
