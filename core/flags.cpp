/*
 * Sets, clears and tests bits in 32-bit flag words; the system versions apply the same logic to
 * one shared atomic word, loading it once per test.
 */
#include "core/flags.h"

#include <atomic>

namespace {

std::atomic<uint32_t> gSysFlags{0};

}  // namespace

void CoreFlagSet(uint32_t& word, uint32_t bits) {
    word |= bits;
}

void CoreFlagClear(uint32_t& word, uint32_t bits) {
    word &= ~bits;
}

int32_t CoreFlagTest(uint32_t word, uint32_t bits) {
    return (word & bits) != 0 ? 1 : 0;
}

int32_t CoreFlagMatch(uint32_t word, uint32_t value, uint32_t mask) {
    // XOR leaves a 1 where the two differ, so an empty mask matches any word.
    return ((word ^ value) & mask) == 0 ? 1 : 0;
}

void CoreSysFlagSet(uint32_t bits) {
    gSysFlags.fetch_or(bits);
}

void CoreSysFlagClear(uint32_t bits) {
    gSysFlags.fetch_and(~bits);
}

int32_t CoreSysFlagTest(uint32_t bits) {
    return CoreFlagTest(gSysFlags.load(), bits);
}

int32_t CoreSysFlagMatch(uint32_t value, uint32_t mask) {
    return CoreFlagMatch(gSysFlags.load(), value, mask);
}
