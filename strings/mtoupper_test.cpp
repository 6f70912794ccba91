// Tests of MToUpper: each range and its boundaries, and a sweep of every unit
// against the rule written out independently of the lookup tables.
#include <gtest/gtest.h>

#include "strings/mstr.h"

namespace {

struct Row {
    MChar in;
    MChar out;
};

TEST(MToUpper, RangesAndBoundaries) {
    const Row rows[] = {
        // ASCII: only a-z, not the units either side.
        {0x60, 0x60},
        {0x61, 0x41},
        {0x7A, 0x5A},
        {0x7B, 0x7B},
        {0x41, 0x41},
        {0x00, 0x00},
        // Latin-1: 0xE0-0xFE less 0xF7; 0xFF leaves the row; 0xB5, 0xDF stay.
        {0xDF, 0xDF},
        {0xE0, 0xC0},
        {0xF6, 0xD6},
        {0xF7, 0xF7},
        {0xF8, 0xD8},
        {0xFE, 0xDE},
        {0xFF, 0x178},
        {0xB5, 0xB5},
        {0xC0, 0xC0},
        // Latin Extended-A, run 0x100-0x137: odd to the even before it.
        {0x100, 0x100},
        {0x101, 0x100},
        {0x130, 0x130},
        {0x131, 0x49},
        {0x136, 0x136},
        {0x137, 0x136},
        // 0x138 stays; run 0x139-0x148: even to the odd before it.
        {0x138, 0x138},
        {0x139, 0x139},
        {0x13A, 0x139},
        {0x147, 0x147},
        {0x148, 0x147},
        // 0x149 stays; run 0x14A-0x177: odd to the even before it.
        {0x149, 0x149},
        {0x14A, 0x14A},
        {0x14B, 0x14A},
        {0x176, 0x176},
        {0x177, 0x176},
        // 0x178 stays; run 0x179-0x17E: even to the odd before it; 0x17F stays.
        {0x178, 0x178},
        {0x179, 0x179},
        {0x17A, 0x179},
        {0x17D, 0x17D},
        {0x17E, 0x17D},
        {0x17F, 0x17F},
        {0x180, 0x180},
        {0x1FF, 0x1FF},
        // Greek: the table rows and the units just outside 0x390-0x3CE.
        {0x38F, 0x38F},
        {0x390, 0x38A},
        {0x391, 0x391},
        {0x3A2, 0x3A2},
        {0x3AB, 0x3AB},
        {0x3AC, 0x386},
        {0x3AD, 0x388},
        {0x3AE, 0x389},
        {0x3AF, 0x38A},
        {0x3B0, 0x38E},
        {0x3B1, 0x391},
        {0x3C1, 0x3A1},
        {0x3C2, 0x3A3},
        {0x3C3, 0x3A3},
        {0x3CB, 0x3AB},
        {0x3CC, 0x38C},
        {0x3CD, 0x38E},
        {0x3CE, 0x38F},
        {0x3CF, 0x3CF},
        {0x300, 0x300},
        {0x3FF, 0x3FF},
        // Other rows are left alone, Cyrillic and full-width letters included.
        {0x200, 0x200},
        {0x2FF, 0x2FF},
        {0x430, 0x430},
        {0xFF41, 0xFF41},
        {0xFFFF, 0xFFFF},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MToUpper(r.in), r.out) << std::hex << "unit 0x" << static_cast<unsigned>(r.in);
    }
}

// The mapping as stated rule by rule.
MChar UpperByRule(MChar c) {
    if (c <= 0xFF) {
        if (c >= 0x61 && c <= 0x7A) return c - 0x20;
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
        if (c == 0xFF) return 0x178;
        return c;
    }
    if (c == 0x131) return 0x49;
    const bool odd = c & 1;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return odd ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c : c - 1;
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
    switch (c) {
        case 0x3C2:
            return 0x3A3;
        case 0x3AC:
            return 0x386;
        case 0x3AD:
            return 0x388;
        case 0x3AE:
            return 0x389;
        case 0x3AF:
            return 0x38A;
        case 0x390:
            return 0x38A;
        case 0x3B0:
            return 0x38E;
        case 0x3CC:
            return 0x38C;
        case 0x3CD:
            return 0x38E;
        case 0x3CE:
            return 0x38F;
        default:
            return c;
    }
}

TEST(MToUpper, EveryUnitFollowsTheRule) {
    int failures = 0;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<MChar>(u);
        if (MToUpper(c) != UpperByRule(c) && ++failures <= 10) {
            ADD_FAILURE() << std::hex << "unit 0x" << u << " gives 0x"
                          << static_cast<unsigned>(MToUpper(c)) << ", want 0x"
                          << static_cast<unsigned>(UpperByRule(c));
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
