// Tests of the MStr operations: lengths, copies, appends, comparisons,
// searches, narrowing and the UTF-8 helpers.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "strings/mstr.h"

namespace {

// Units no call should write; a buffer is filled with it to see every unit
// that a call touched.
constexpr MChar kUntouched = 0xAAAA;

template <size_t N>
std::array<MChar, N> Filled() {
    std::array<MChar, N> a;
    a.fill(kUntouched);
    return a;
}

template <size_t N>
std::array<MChar, N> Filled(const std::u16string& start) {
    auto a = Filled<N>();
    MStrCpy(a.data(), start.c_str());
    return a;
}

TEST(MStrLength, CountsUnitsAndBytesAndTakesNull) {
    EXPECT_EQ(MStrLen(nullptr), 0);
    EXPECT_EQ(MStrBLen(nullptr), 0);
    EXPECT_EQ(MStrLen(u""), 0);
    EXPECT_EQ(MStrLen(u"abc"), 3);
    EXPECT_EQ(MStrBLen(u"abc"), 6);
    // Units above 0xFF and surrogates are one unit each.
    const MChar wide[] = {0x3A3, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(MStrLen(wide), 3);
}

TEST(MStrCopy, CpyAndCatCopyTheTerminatorAndNothingMore) {
    auto a = Filled<8>();
    EXPECT_EQ(MStrCpy(a.data(), u"ab"), a.data());
    EXPECT_EQ((std::array<MChar, 4>{a[0], a[1], a[2], a[3]}),
              (std::array<MChar, 4>{u'a', u'b', 0, kUntouched}));
    EXPECT_EQ(MStrCat(a.data(), u"cd"), a.data());
    EXPECT_EQ(std::u16string(a.data()), u"abcd");
    EXPECT_EQ(a[5], kUntouched);
    MStrCat(a.data(), u"");
    EXPECT_EQ(std::u16string(a.data()), u"abcd");
}

TEST(MStrCopy, NCatAppendsAtMostNAndAlwaysTerminates) {
    struct Case {
        const char16_t* src;
        int32_t n;
        std::u16string want;
    };
    const Case cases[] = {
        {u"xyz", 0, u"ab"},    {u"xyz", -5, u"ab"},    {u"xyz", 1, u"abx"},
        {u"xyz", 3, u"abxyz"}, {u"xyz", 10, u"abxyz"}, {u"", 4, u"ab"},
    };
    for (const Case& c : cases) {
        auto a = Filled<12>(u"ab");
        EXPECT_EQ(MStrNCat(a.data(), c.src, c.n), a.data());
        EXPECT_EQ(std::u16string(a.data()), c.want) << "n=" << c.n;
        EXPECT_EQ(a[c.want.size() + 1], kUntouched) << "n=" << c.n;
    }
}

TEST(MStrCopy, NCpyFillsShortSourcesAndLeavesLongOnesUnterminated) {
    struct Case {
        int32_t n;
        std::array<MChar, 8> want;
    };
    constexpr MChar U = kUntouched;
    const Case cases[] = {
        {6, {u'a', u'b', u'c', 0, 0, 0, U, U}}, {3, {u'a', u'b', u'c', U, U, U, U, U}},
        {2, {u'a', u'b', U, U, U, U, U, U}},    {4, {u'a', u'b', u'c', 0, U, U, U, U}},
        {0, {U, U, U, U, U, U, U, U}},          {-1, {U, U, U, U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        auto a = Filled<8>();
        EXPECT_EQ(MStrNCpy(a.data(), u"abc", c.n), a.data());
        EXPECT_EQ(a, c.want) << "n=" << c.n;
    }
}

TEST(MStrCopy, NCpyNoFillStopsAfterTheTerminator) {
    struct Case {
        int32_t n;
        std::array<MChar, 8> want;
    };
    constexpr MChar U = kUntouched;
    const Case cases[] = {
        {6, {u'a', u'b', u'c', 0, U, U, U, U}},
        {4, {u'a', u'b', u'c', 0, U, U, U, U}},
        {3, {u'a', u'b', u'c', U, U, U, U, U}},
        {0, {U, U, U, U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        auto a = Filled<8>();
        EXPECT_EQ(MStrNCpyNoFill(a.data(), u"abc", c.n), a.data());
        EXPECT_EQ(a, c.want) << "n=" << c.n;
    }
}

TEST(MStrAlloc, ACpyMakesAnEqualCopyThatAFreeReleases) {
    const MChar wide[] = {u'n', 0x141, 0x3A9, 0};
    MChar* copy = MStrACpy(wide);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, wide);
    EXPECT_EQ(MStrCmp(copy, wide), 0);
    MStrAFree(copy);

    MChar* empty = MStrACpy(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    MStrAFree(empty);

    EXPECT_EQ(MStrACpy(nullptr), nullptr);
    MStrAFree(nullptr);  // ignored
}

TEST(MStrNarrow, ToCsKeepsLowBytesAndRefusesNull) {
    const MChar src[] = {u'A', 0x141, 0xE9, 0x3A3, 0};
    char out[8];
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(MStrToCs(out, src), out);
    EXPECT_EQ(std::string(out, 5), std::string("A\x41\xE9\xA3", 4) + '\0');
    EXPECT_EQ(out[5], '#');

    EXPECT_EQ(MStrToCs(nullptr, src), nullptr);
    EXPECT_EQ(MStrToCs(out, nullptr), nullptr);
    EXPECT_EQ(out[5], '#');
}

TEST(MStrNarrow, FrCsAndToNCCarryLatin1BothWays) {
    // 0xE9 (e acute) is one character either way; the terminator comes along.
    const char text[] = "caf\xE9";
    MChar wide[6];
    std::fill(std::begin(wide), std::end(wide), MChar{0x7777});
    EXPECT_EQ(MStrFrCs(wide, text), wide);
    const MChar expected[] = {u'c', u'a', u'f', 0x00E9, 0, 0x7777};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), wide));

    struct Case {
        int32_t size;
        std::string out;  // what the buffer holds up to and with its terminator
    };
    const Case cases[] = {{8, std::string("caf\xE9") + '\0'},  // room for all
                          {4, std::string("caf") + '\0'},       // cut, still terminated
                          {1, std::string(1, '\0')}};           // only the terminator
    for (const Case& c : cases) {
        char out[8];
        std::fill(std::begin(out), std::end(out), '#');
        EXPECT_EQ(MStrToNC(out, wide, c.size), out);
        EXPECT_EQ(std::string(out, c.out.size()), c.out) << c.size;
        EXPECT_EQ(out[c.out.size()], '#') << c.size;
    }
    char untouched = '#';
    MStrToNC(&untouched, wide, 0);
    EXPECT_EQ(untouched, '#');
}

// Every comparison over one table; `n` applies to the limited forms.
TEST(MStrCompare, ResultsAreTheDifferenceOfTheDecidingUnits) {
    const MChar sharpS[] = {u'x', 0xDF, 0};
    const MChar latinA[] = {0x101, 0};  // a with macron
    const MChar latinCapA[] = {0x100, 0};
    const MChar high[] = {0xFFFF, 0};
    struct Case {
        const MChar* a;
        const MChar* b;
        int32_t n;
        int32_t cmp, ncmp, icmp, nicmp, upcmp;
    };
    const Case cases[] = {
        // Equal strings, and strings equal only within n.
        {u"abc", u"abc", 3, 0, 0, 0, 0, 0},
        {u"abcX", u"abcY", 3, 'X' - 'Y', 0, 'X' - 'Y', 0, 0},
        // ICmp gives the units as they stand, MSNCmpUp their images.
        {u"a", u"B", 1, 'a' - 'B', 'a' - 'B', 0x61 - 0x42, 0x61 - 0x42, 0x41 - 0x42},
        {u"abc", u"ABC", 5, 'a' - 'A', 'a' - 'A', 0, 0, 0},
        {latinA, latinCapA, 1, 1, 1, 0, 0, 0},
        // 0xDF has no upper-case image, so it does not match "SS".
        {sharpS, u"xSS", 4, 0xDF - 'S', 0xDF - 'S', 0xDF - 'S', 0xDF - 'S', 0xDF - 'S'},
        // A shorter string orders first: the terminator decides.
        {u"ab", u"abc", 3, -'c', -'c', -'c', -'c', -'C'},
        {u"abc", u"ab", 3, 'c', 'c', 'c', 'c', 'C'},
        // Units compare unsigned: the extremes of the range.
        {high, u"", 1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {u"", high, 1, -0xFFFF, -0xFFFF, -0xFFFF, -0xFFFF, -0xFFFF},
        // n of 0 or less decides nothing.
        {u"a", u"b", 0, -1, 0, -1, 0, 0},
        {u"a", u"b", -3, -1, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string where = MStrToUtf8(c.a) + " vs " + MStrToUtf8(c.b);
        EXPECT_EQ(MStrCmp(c.a, c.b), c.cmp) << where;
        EXPECT_EQ(MStrNCmp(c.a, c.b, c.n), c.ncmp) << where;
        EXPECT_EQ(MStrICmp(c.a, c.b), c.icmp) << where;
        EXPECT_EQ(MStrNICmp(c.a, c.b, c.n), c.nicmp) << where;
        EXPECT_EQ(MSNCmpUp(c.a, c.b, c.n), c.upcmp) << where;
    }
}

TEST(MStrCompare, LimitedFormsDoNotReadPastN) {
    // Neither string is terminated within n: the units after must not be read.
    const MChar a[] = {u'a', u'b'};
    const MChar b[] = {u'A', u'B'};
    EXPECT_EQ(MStrNCmp(a, a, 2), 0);
    EXPECT_EQ(MStrNICmp(a, b, 2), 0);
    EXPECT_EQ(MSNCmpUp(a, b, 2), 0);
}

TEST(MStrSearch, FChAndFLst) {
    const std::u16string s = u"a|b|c";
    const MChar* p = s.c_str();
    EXPECT_EQ(MStrFCh(p, u'|'), p + 1);
    EXPECT_EQ(MStrFLst(p, u'|'), p + 3);
    EXPECT_EQ(MStrFCh(p, u'a'), p);
    EXPECT_EQ(MStrFLst(p, u'a'), p);
    EXPECT_EQ(MStrFCh(p, u'x'), nullptr);
    EXPECT_EQ(MStrFLst(p, u'x'), nullptr);
    // 0 finds the terminator forwards and nothing backwards.
    EXPECT_EQ(MStrFCh(p, 0), p + 5);
    EXPECT_EQ(MStrFLst(p, 0), nullptr);
    EXPECT_EQ(MStrFCh(static_cast<const MChar*>(nullptr), u'a'), nullptr);
    EXPECT_EQ(MStrFLst(static_cast<const MChar*>(nullptr), u'a'), nullptr);
    // The writable overloads give writable pointers into the same string.
    MChar buf[] = u"x.y";
    *MStrFCh(buf, u'.') = u'-';
    EXPECT_EQ(std::u16string(buf), u"x-y");
}

TEST(MStrUtf8, RoundTripsAndReplacesWhatUcs2CannotHold) {
    EXPECT_EQ(MStrFromUtf8("Disk C"), u"Disk C");
    EXPECT_EQ(MStrFromUtf8("caf\xC3\xA9 \xCE\xA3 \xE2\x82\xAC"), u"café Σ €");
    EXPECT_EQ(MStrToUtf8(u"café Σ €"), "caf\xC3\xA9 \xCE\xA3 \xE2\x82\xAC");
    EXPECT_EQ(MStrToUtf8(nullptr), "");
    // Beyond U+FFFF, a lone continuation byte, a truncated sequence, an
    // overlong form and an encoded surrogate.
    EXPECT_EQ(MStrFromUtf8("\xF0\x9F\x98\x80"), u"\xFFFD");
    EXPECT_EQ(MStrFromUtf8("a\x80z"), u"a\xFFFDz");
    EXPECT_EQ(MStrFromUtf8("a\xC3"), u"a\xFFFD");
    EXPECT_EQ(MStrFromUtf8("\xC3z"), u"\xFFFDz");
    EXPECT_EQ(MStrFromUtf8("\xC0\x80"), u"\xFFFD");
    EXPECT_EQ(MStrFromUtf8("\xED\xA0\x80"), u"\xFFFD");
    const MChar lone[] = {0xD800, u'a', 0};
    EXPECT_EQ(MStrToUtf8(lone),
              "\xEF\xBF\xBD"
              "a");
}

// The strict form tells a kept text from one that would change: a U+FFFD
// that the text itself holds is kept; each replacement above is refused.
TEST(MStrUtf8, StrictFormRefusesWhatWouldBeReplaced) {
    std::u16string out;
    EXPECT_TRUE(MStrFromUtf8Strict("caf\xC3\xA9 \xEF\xBF\xBD", &out));
    EXPECT_EQ(out, u"café \xFFFD");
    for (const char* bad : {"\xF0\x9F\x98\x80", "a\x80z", "a\xC3", "\xC0\x80", "\xED\xA0\x80"}) {
        EXPECT_FALSE(MStrFromUtf8Strict(bad, &out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

}  // namespace
