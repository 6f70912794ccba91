// Numbers typed at a console, read without overflow.
#include "diskserver/admin/consoleargs.h"

#include <gtest/gtest.h>

namespace {

// Runs ConsoleReadNumber over a table of texts on both sides of the i32 limits and compares each
// result field by itself, since text without digits and a number out of range both give value 0.
TEST(ConsoleArgs, NumbersAreReadWithoutOverflow) {
    // 2147483648 fits only with a minus sign; of the 26 nines the magnitude stops growing at
    // 9999999999.
    const struct {
        const char* text;
        bool digits;
        bool fits;
        int32_t value;
    } cases[] = {
        {"5", true, true, 5},
        {"20x", true, true, 20},  // what follows the digits is not read
        {"-7", true, true, -7},
        {"+3", true, true, 3},
        {"2147483647", true, true, INT32_MAX},
        {"-2147483648", true, true, INT32_MIN},
        {"2147483648", true, false, 0},
        {"-2147483649", true, false, 0},
        {"99999999999999999999999999", true, false, 0},
        {"", false, false, 0},
        {"x", false, false, 0},
        {"-", false, false, 0},
    };
    for (const auto& c : cases) {
        const ConsoleNumber n = ConsoleReadNumber(c.text);
        EXPECT_EQ(n.digits, c.digits) << c.text;
        EXPECT_EQ(n.fits, c.fits) << c.text;
        EXPECT_EQ(n.value, c.value) << c.text;
    }
    // Null returns before any character is read.
    EXPECT_FALSE(ConsoleReadNumber(nullptr).digits);
}

}  // namespace
