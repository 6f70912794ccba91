/*
 * Runs TextToU32 over a table of texts and checks its verdict on each, plus the parsed number
 * where the text is accepted.
 */
#include "platform/kernel/textnumber.h"

#include <gtest/gtest.h>

TEST(TextNumber, WholeUnsignedTextsThatFitThirtyTwoBits) {
    // 4294967296 still parses in 64 bits and fails the 32-bit bound, while the longer row of nines
    // already overflows strtoull.
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"3853", true, 3853},
        {"0x10", true, 16},
        {"010", true, 8},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"12x", false, 0},
        {"", false, 0},
        {"0x", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 7;
        EXPECT_EQ(TextToU32(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
