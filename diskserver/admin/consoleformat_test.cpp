// Numbers with thousands commas and the lines of a dump.
#include "diskserver/admin/consoleformat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ConsoleFormat, BigNumbersTakeACommaBeforeEveryGroupOfThree) {
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1073741824, "1,073,741,824"},
        {1024000000, "1,024,000,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ConsoleBigNumber(c.value).text, c.text) << c.value;
    // Each call has its own text: two in one print do not overwrite each other.
    const BigNumberText a = ConsoleBigNumber(1), b = ConsoleBigNumber(2);
    EXPECT_STREQ(a.text, "1");
    EXPECT_STREQ(b.text, "2");
}

// Every byte value in its own line: its two digits, the padding of the 15
// missing bytes, four blanks, and the byte itself or a dot for each byte a
// terminal would act on.
TEST(ConsoleFormat, HexLinesShowEveryByteAndNoControlByteReachesTheTerminal) {
    for (int v = 0; v < 256; ++v) {
        const auto byte = static_cast<uint8_t>(v);
        char line[kHexLineChars + 1];
        ConsoleHexLine(&byte, 1, line);
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x ", v);
        const bool dot = v < 0x20 || (v >= 0x7F && v <= 0x9F) || v == 0xFF;
        const std::string expected =
            digits + std::string(15 * 3, ' ') + "    " + std::string(1, dot ? '.' : char(v));
        EXPECT_EQ(std::string(line), expected) << v;
    }
    // A full line has no padding; a longer run is cut to 16 bytes.
    uint8_t abc[20];
    for (int i = 0; i < 20; ++i)
        abc[i] = static_cast<uint8_t>('a' + i);
    char line[kHexLineChars + 1];
    ConsoleHexLine(abc, 20, line);
    EXPECT_STREQ(line, "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70     abcdefghijklmnop");
    EXPECT_EQ(std::string(line).size(), kHexLineChars);
}

}  // namespace
