// Tests of the Glossa stand-in: number formats and the 8-bit conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/glossa/glossa.h"

namespace {

// Buffers are filled with this value beforehand; a unit that still holds it afterwards was not
// written.
constexpr char16_t kUntouched = 0xAAAA;

TEST(NFIntToMStr, EnglishGroupingAndSign) {
    struct Case {
        int32_t value;
        std::u16string want;
    };
    // 999 and 1000 lie on either side of the first separator. The magnitude of INT_MIN,
    // 2147483648, does not fit a signed 32-bit integer, so negating the value as int32_t would not
    // do.
    const Case cases[] = {
        {0, u"0"},
        {7, u"7"},
        {999, u"999"},
        {1000, u"1,000"},
        {-1234, u"-1,234"},
        {123456, u"123,456"},
        {1234567, u"1,234,567"},
        {INT_MAX, u"2,147,483,647"},
        {INT_MIN, u"-2,147,483,648"},
    };
    for (const Case& c : cases) {
        char16_t buf[32];
        // Handle 0 selects the default format. Its precision of 2 has no effect on integers, and
        // the returned length leaves out the terminator.
        EXPECT_EQ(NFIntToMStr(c.value, buf, 32, 0, nullptr), static_cast<int32_t>(c.want.size()));
        EXPECT_EQ(std::u16string(buf), c.want);
    }
}

TEST(NFIntToMStr, TooSmallOrBadArgumentsLeaveAnEmptyTerminatedBuffer) {
    char16_t buf[8];
    // The call below is told of 5 units while the array has 8, so buf[5] is the first unit it must
    // leave alone.
    std::fill(std::begin(buf), std::end(buf), kUntouched);
    // "1,234" needs 6 units with its terminator.
    EXPECT_EQ(NFIntToMStr(1234, buf, 5, 0, nullptr), kGlossaBufferTooSmall);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[5], kUntouched);
    EXPECT_EQ(NFIntToMStr(1234, buf, 6, 0, nullptr), 5);
    EXPECT_EQ(NFIntToMStr(1, buf, 0, 0, nullptr), kGlossaBadArg);
    EXPECT_EQ(NFIntToMStr(1, nullptr, 8, 0, nullptr), kGlossaBadArg);
    // The buffer still holds "1,234" from the call that fitted, so the empty string checked next
    // shows that a bad handle clears the destination too.
    EXPECT_EQ(NFIntToMStr(1, buf, 8, 0xDEAD, nullptr), kGlossaBadFormat);
    EXPECT_EQ(buf[0], 0);
}

// Two copies of the default format must be separate objects: changing or destroying one may not
// touch the other or handle 0.
TEST(NumberFormat, HandlesLiveUntilDestroyed) {
    const NFHandle a = NFGetLocDefFormat(0);
    const NFHandle b = NFGetLocDefFormat(0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(NFGetPrecision(a), 2);
    EXPECT_EQ(NFGetDecSep(a), '.');
    EXPECT_EQ(NFGetDecSep(0), '.');
    EXPECT_EQ(NFSetNotation(a, kNfScientific), kGlossaOk);
    EXPECT_EQ(NFSetNotation(a, 3), kGlossaBadArg);
    // Handle 0 can be read but not changed, and the refusal is about the handle, since the
    // notation itself is valid.
    EXPECT_EQ(NFSetNotation(0, kNfScientific), kGlossaBadFormat);  // the default stays fixed

    char16_t buf[32];
    // A precision of -1 takes the format's own 2 digits, giving "1.50E+03" with an exponent of two
    // digits.
    NFFloatToMStrPrec(1500.0, buf, 32, -1, a, nullptr);
    EXPECT_EQ(std::u16string(buf), u"1.50E+03");
    NFFloatToMStrPrec(1500.0, buf, 32, -1, b, nullptr);  // b is not changed by a
    EXPECT_EQ(std::u16string(buf), u"1,500.00");

    EXPECT_EQ(NFDestroyFormat(a), kGlossaOk);
    // Once destroyed, a handle is refused everywhere. The int32_t calls return kGlossaBadFormat,
    // but the byte getters have no room for a status and return 0.
    EXPECT_EQ(NFDestroyFormat(a), kGlossaBadFormat);
    EXPECT_EQ(NFGetPrecision(a), kGlossaBadFormat);
    EXPECT_EQ(NFGetDecSep(a), 0);
    EXPECT_EQ(NFFloatToMStrPrec(1.0, buf, 32, 2, a, nullptr), kGlossaBadFormat);
    EXPECT_EQ(NFDestroyFormat(b), kGlossaOk);
    EXPECT_EQ(NFDestroyFormat(0), kGlossaBadFormat);
    EXPECT_EQ(NFGetLocDefFormat(7), 0u);  // only the user's locale exists
}

// Formats are made and destroyed by many processes at once (each float
// conversion of the printf engine does so); no two may share a handle.
TEST(NumberFormat, ConcurrentFormatsStayApart) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    // Each thread counts its failures in an element of its own, so the vector needs no lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t, &wrong] {
            // Neighbouring threads use different notations, so if two of them ever shared a
            // handle, one would see the other's form in its text.
            const int32_t notation = t % 2 == 0 ? kNfFixed : kNfScientific;
            const std::u16string want = notation == kNfFixed ? u"1,500.00" : u"1.50E+03";
            for (int i = 0; i < kRounds; ++i) {
                const NFHandle fmt = NFGetLocDefFormat(0);
                NFSetNotation(fmt, notation);
                char16_t buf[32];
                NFFloatToMStrPrec(1500.0, buf, 32, -1, fmt, nullptr);
                // A round fails when the text is wrong or when the handle can no longer be
                // destroyed, as would happen if another thread had freed it.
                if (buf != want || NFDestroyFormat(fmt) != kGlossaOk) ++wrong[t];
            }
        });
    }
    // The counts are read only after every thread has ended.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(NFFloatToMStrPrec, NotationsAndPrecisions) {
    struct Case {
        int32_t notation;
        double value;
        int32_t precision;
        std::u16string want;
    };
    // Rounding 999.999 to two places carries into a new group, "1,000.00". 1234.5 with 3 places is
    // the exact tie 1.2345 and goes to the even digit, "1.234E+03"; 0.25 becomes "0.2" in the same
    // way. -0.5 without decimals keeps its sign as "-0". In general form, 6 digits are enough to
    // write 1234.5 in full, while 2 digits lead to the scientific form.
    const Case cases[] = {
        {kNfFixed, 1234567.891, 2, u"1,234,567.89"},
        {kNfFixed, -0.5, 0, u"-0"},
        {kNfFixed, 2.0, -1, u"2.00"},
        {kNfFixed, 999.999, 2, u"1,000.00"},
        {kNfScientific, 1234.5, 3, u"1.234E+03"},
        {kNfScientific, -0.00012, 1, u"-1.2E-04"},
        {kNfGeneral, 1234.5, 6, u"1,234.5"},
        {kNfGeneral, 1234.5, 2, u"1.2E+03"},
        {kNfGeneral, 0.25, 0, u"0.2"},  // 0 significant digits means 1
        {kNfFixed, NAN, 2, u"NaN"},
        {kNfFixed, INFINITY, 2, u"Infinity"},
        {kNfScientific, -INFINITY, 2, u"-Infinity"},
    };
    for (const Case& c : cases) {
        // Every case gets its own format because the notation belongs to the handle and the
        // default's cannot be changed.
        const NFHandle fmt = NFGetLocDefFormat(0);
        ASSERT_EQ(NFSetNotation(fmt, c.notation), kGlossaOk);
        char16_t buf[64];
        const int32_t n = NFFloatToMStrPrec(c.value, buf, 64, c.precision, fmt, nullptr);
        EXPECT_EQ(std::u16string(buf), c.want) << c.value;
        EXPECT_EQ(n, static_cast<int32_t>(c.want.size())) << c.value;
        NFDestroyFormat(fmt);
    }
}

TEST(NFFloatToMStrPrec, ExtremesStayBounded) {
    // The array is one unit longer than the size of 31 given to the call, which leaves buf[31] as
    // a guard.
    char16_t buf[32];
    std::fill(std::begin(buf), std::end(buf), kUntouched);
    // DBL_MAX in fixed form needs hundreds of units: refused, buffer empty.
    EXPECT_EQ(NFFloatToMStrPrec(1.7976931348623157e308, buf, 31, 2, 0, nullptr),
              kGlossaBufferTooSmall);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[31], kUntouched);
    // A huge precision is cut to kNfMaxPrecision.
    char16_t wide[64];
    // The 2 counts the "0." ahead of the 40 decimals, 42 units in all, although 1000 were asked
    // for.
    EXPECT_EQ(NFFloatToMStrPrec(0.5, wide, 64, 1000, 0, nullptr), 2 + kNfMaxPrecision);
}

TEST(MStrFromCStr, WidensEachByteAsItsOwnCode) {
    char16_t buf[8];
    // Bytes above 0x7F must widen as unsigned values: 0xFF has to become 0x00FF, where a
    // sign-extended char would give 0xFFFF.
    EXPECT_EQ(MStrFromCStr(buf, 8, "a\xE9\xFF"), 3);
    EXPECT_EQ(std::u16string(buf), u"a\xE9\xFF");
    // Three characters need four units with the terminator.
    EXPECT_EQ(MStrFromCStr(buf, 3, "abc"), kGlossaBufferTooSmall);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(MStrFromCStr(buf, 8, nullptr), kGlossaBadArg);
    EXPECT_EQ(MStrFromCStr(nullptr, 8, "a"), kGlossaBadArg);
    // An empty source fits the smallest legal buffer, which then holds just the terminator; 0 is a
    // success here.
    EXPECT_EQ(MStrFromCStr(buf, 1, ""), 0);
}

TEST(LanCodePage, EveryCodeRoundTrips) {
    // Code 0 is left out because it ends the text.
    for (int code = 1; code <= 0xFF; ++code) {
        const char src[] = {static_cast<char>(code), 0};
        char16_t wide[2];
        ASSERT_EQ(CMLan1ToUnicode(wide, 2, src), 1);
        char back[2];
        const int32_t n = CMUnicodeToLan1(back, 2, wide);
        // Characters carried twice come back as the low code.
        const bool twice = code == 0x9C || code == 0xBD || code == 0xAA || code == 0xB3;
        if (!twice) {
            EXPECT_EQ(n, 1) << std::hex << code;
            EXPECT_EQ(static_cast<uint8_t>(back[0]), code) << std::hex << code;
        }
    }
}

TEST(LanCodePage, AgreesWithTheNameTableRows) {
    struct Row {
        uint8_t code;
        char16_t ch;
    };
    // The rows take in the low codes with a special meaning, plain ASCII and samples from the
    // upper half. None is the higher of two codes for one character, so each can be checked in
    // both directions.
    const Row rows[] = {
        {0x17, 0x00A3}, {0x18, 0x201D}, {0x1C, 0x2502}, {0x1D, 0x00A2},
        {0x1E, 0x00AC}, {0x1F, 0x201C}, {0x41, u'A'},   {0x80, 0x00C7},
        {0x81, 0x00FC}, {0x9F, 0x0192}, {0xAD, 0x00A1}, {0xB5, 0x00C1},
        {0xD5, 0x0131}, {0xE1, 0x00DF}, {0xF2, 0x2017}, {0xFD, 0x00B2},
    };
    for (const Row& r : rows) {
        const char src[] = {static_cast<char>(r.code), 0};
        char16_t wide[2];
        CMLan1ToUnicode(wide, 2, src);
        EXPECT_EQ(wide[0], r.ch) << std::hex << int{r.code};
        const char16_t ch[] = {r.ch, 0};
        char back[2];
        EXPECT_EQ(CMUnicodeToLan1(back, 2, ch), 1);
        EXPECT_EQ(static_cast<uint8_t>(back[0]), r.code) << std::hex << int{r.code};
    }
    // The CP850 code of a character that has a low code as well.
    char back[2];
    const char16_t pound[] = {0x00A3, 0};
    CMUnicodeToLan1(back, 2, pound);
    EXPECT_EQ(static_cast<uint8_t>(back[0]), 0x17);
}

TEST(LanCodePage, UnmappableCharactersAndSizesFailTheWholeCall) {
    char out[8];
    std::fill(std::begin(out), std::end(out), '#');
    // The 'a' could be converted and comes first, yet the output must end up empty: the caller
    // gets the whole text or nothing.
    const char16_t euro[] = {u'a', 0x20AC, 0};
    EXPECT_EQ(CMUnicodeToLan1(out, 8, euro), kGlossaNoMapping);
    EXPECT_EQ(out[0], 0);
    const char16_t control[] = {0x17, 0};  // 0x17 means U+00A3 here
    EXPECT_EQ(CMUnicodeToLan1(out, 8, control), kGlossaNoMapping);
    const char16_t abc[] = {u'a', u'b', u'c', 0};
    // "abc" needs 4 bytes with its terminator. With a size of 3 the call fails and out[3] keeps
    // its '#', while a size of 4 is exactly enough.
    EXPECT_EQ(CMUnicodeToLan1(out, 3, abc), kGlossaBufferTooSmall);
    EXPECT_EQ(out[3], '#');
    EXPECT_EQ(CMUnicodeToLan1(out, 4, abc), 3);
    EXPECT_EQ(std::string(out), "abc");
    EXPECT_EQ(CMUnicodeToLan1(out, 8, nullptr), kGlossaBadArg);

    char16_t wide[3];
    EXPECT_EQ(CMLan1ToUnicode(wide, 3, "abc"), kGlossaBufferTooSmall);
    EXPECT_EQ(wide[0], 0);
    // 0x9C widens to U+00A3 even though the way back would write 0x17.
    EXPECT_EQ(CMLan1ToUnicode(wide, 3, "\x82\x9C"), 2);
    EXPECT_EQ(std::u16string(wide), u"\xE9\xA3");
}

}  // namespace

namespace {

TEST(NumberFormat, CustomFormatsShapeIntegers) {
    struct Case {
        uint8_t groupSep, groupRule, negType;
        uint32_t intDigits;
        uint8_t filler;
        int32_t value;
        std::u16string want;
    };
    // Filling comes before grouping: 1234 with at least 6 places becomes 001234 and then
    // "001,234". The sign is not counted as a place, so -42 with 5 places is "***42" inside the
    // parentheses. A group rule of 0 and a separator of 0 each switch grouping off by themselves,
    // and groups of 2 turn 123456 into "12 34 56".
    const Case cases[] = {
        {',', 3, 0, 0, '0', -1234567, u"-1,234,567"},
        {'.', 3, 1, 0, '0', -5, u"(5)"},
        {'.', 3, 2, 0, '0', -1234, u"1.234-"},
        {' ', 2, 0, 0, '0', 123456, u"12 34 56"},
        {',', 0, 0, 0, '0', 1234567, u"1234567"},
        {0, 3, 0, 0, '0', 1234567, u"1234567"},
        {',', 3, 0, 6, '0', 1234, u"001,234"},
        {',', 0, 1, 5, '*', -42, u"(***42)"},
        {',', 3, 0, 2, '0', 12345, u"12,345"},  // more digits than the minimum
    };
    for (const Case& c : cases) {
        // Starting from 1 shows that a successful call really writes kGlossaOk, which is 0.
        int32_t error = 1;
        const NFHandle f = NFGetCustomFormat(kNfFixed, '.', c.groupSep, c.groupRule, c.negType, 0,
                                             2, c.intDigits, c.filler, &error);
        ASSERT_NE(f, 0u);
        EXPECT_EQ(error, kGlossaOk);
        char16_t buf[32];
        EXPECT_EQ(NFIntToMStr(c.value, buf, 32, f, nullptr), static_cast<int32_t>(c.want.size()));
        EXPECT_EQ(std::u16string(buf), c.want);
        NFDestroyFormat(f);
    }
}

TEST(NumberFormat, CustomFormatPropertiesAndRefusals) {
    int32_t error = 0;
    // Every value differs from the English default, so a property that was dropped and left at its
    // default would show up in the getters.
    const NFHandle f = NFGetCustomFormat(kNfScientific, ',', '.', 4, 2, 1, 5, 7, '#', &error);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(NFGetNotation(f), kNfScientific);
    EXPECT_EQ(NFGetDecSep(f), ',');
    EXPECT_EQ(NFGetGrSep(f), '.');
    EXPECT_EQ(NFGetGrRule(f), 4);
    EXPECT_EQ(NFGetNegType(f), 2);
    EXPECT_EQ(NFGetRoundRule(f), 1);
    EXPECT_EQ(NFGetPrecision(f), 5);
    EXPECT_EQ(NFGetNumOfIntDigits(f), 7);
    EXPECT_EQ(NFGetIntFiller(f), '#');
    NFDestroyFormat(f);
    // The group rule of a destroyed format reads as 0, which is also a valid rule; the integer
    // digits report the bad handle clearly.
    EXPECT_EQ(NFGetGrRule(f), 0);
    EXPECT_EQ(NFGetNumOfIntDigits(f), kGlossaBadFormat);
    // The default stays what the printf engine relies on.
    EXPECT_EQ(NFGetGrSep(0), ',');
    EXPECT_EQ(NFGetGrRule(0), 3);
    EXPECT_EQ(NFGetNegType(0), 0);
    EXPECT_EQ(NFGetNumOfIntDigits(0), 0);

    struct Bad {
        uint8_t notation, decSep, negType;
        uint32_t precision, intDigits;
        uint8_t filler;
    };
    // Each row spoils a single property and keeps the others valid. The 41s are one above
    // kNfMaxPrecision and kNfMaxIntDigits; the zeros stand in the decimal separator and the
    // filler, which must be real characters.
    const Bad bad[] = {
        {3, '.', 0, 2, 0, '0'},  {0, 0, 0, 2, 0, '0'},  {0, '.', 3, 2, 0, '0'},
        {0, '.', 0, 41, 0, '0'}, {0, '.', 0, 2, 41, '0'}, {0, '.', 0, 2, 0, 0},
    };
    for (const Bad& b : bad) {
        // Clearing the status first means that kGlossaBadArg must come from this row and not from
        // the one before.
        error = 0;
        EXPECT_EQ(NFGetCustomFormat(b.notation, b.decSep, ',', 3, b.negType, 0, b.precision,
                                    b.intDigits, b.filler, &error),
                  0u);
        EXPECT_EQ(error, kGlossaBadArg);
    }
}

}  // namespace
