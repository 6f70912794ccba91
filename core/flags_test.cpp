// The flag operations.
#include "core/flags.h"

#include <gtest/gtest.h>

namespace {

TEST(Flags, TestMatchSetAndClear) {
    struct Case {
        uint32_t word, bits;
        int32_t test;
    };
    // The last row asks for no bits at all: the AND is 0, so the result is 0 even for a word with
    // bits set.
    const Case tests[] = {{0, 0xFFFFFFFF, 0},
                          {0x00004000, 0x00008000, 0},
                          {0x00004000, 0x0000C000, 1},
                          {0x80000000, 0x80000000, 1},
                          {0x20024000, 0, 0}};
    for (const Case& c : tests)
        EXPECT_EQ(CoreFlagTest(c.word, c.bits), c.test) << std::hex << c.word << " " << c.bits;

    struct Match {
        uint32_t word, value, mask;
        int32_t match;
    };
    // In the second row the XOR is 0x00008000, which lies inside the mask, so there is no match.
    // In the last row it is 0x00005678, wholly outside the mask, so the words match.
    const Match matches[] = {
        {0x20024000, 0x20024000, 0x2006C000, 1},  // a TCP/IP node, file needs exactly that
        {0x20024000, 0x2002C000, 0x2006C000, 0},  // file needs XNS too
        {0x20024000, 0x00000000, 0x00000000, 1},  // empty mask: always
        {0xFFFFFFFF, 0x0000FFFF, 0xFFFF0000, 0}, {0x12345678, 0x12340000, 0xFFFF0000, 1},
    };
    for (const Match& m : matches)
        EXPECT_EQ(CoreFlagMatch(m.word, m.value, m.mask), m.match)
            << std::hex << m.word << " " << m.value << " " << m.mask;

    uint32_t word = 0;
    CoreFlagSet(word, 0x00200000 | 0x00000800);
    CoreFlagClear(word, 0x00200000);
    EXPECT_EQ(word, 0x00000800u);

    // The system word outlives a single test, so it is emptied first to give a known start.
    CoreSysFlagClear(0xFFFFFFFF);
    CoreSysFlagSet(kSysFlagTcpIp | kSysFlagNodeCfgA);
    // Matches because TCP/IP is set and XNS is clear; the node bit is also set but lies outside
    // the mask.
    EXPECT_EQ(CoreSysFlagMatch(kSysFlagTcpIp, kSysFlagTcpIp | kSysFlagXns), 1);
    CoreSysFlagClear(kSysFlagTcpIp);
    EXPECT_EQ(CoreSysFlagTest(kSysFlagTcpIp), 0);
    EXPECT_EQ(CoreSysFlagTest(kSysFlagNodeCfgA), 1);
}

}  // namespace
