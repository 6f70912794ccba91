// Tests of the wide printf engine: conversions, flags, widths and
// precisions, malformed specifications, the bounded buffer form and the
// callback and standard-output forms.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "strings/mlprintf.h"

namespace {

// Checks the wide printf engine from format string to emitted characters. Most tests format
// through a helper into a bounded buffer and compare the text, while others collect the characters
// and context words in a recorder reached through a global pointer, which has to be set before the
// callback runs. The padding and digit routines are also called directly with tables of cases. The
// helper holds 255 characters plus a terminator and compares the returned count with the
// terminated length, so an expected text must be shorter than that and contain no zero unit.
std::u16string Fmt(const MChar* format, ...) {
    MChar buf[256];
    va_list args;
    va_start(args, format);
    const int32_t n = MLvsnprintf(buf, 256, format, args);
    va_end(args);
    EXPECT_EQ(n, MStrLen(buf));
    return std::u16string(buf, static_cast<size_t>(n));
}

TEST(MLformat, UnsignedConversionsAndPadding) {
    // The pad is width minus item length, 5 - 2 = 3, and is negated to put it before the item.
    EXPECT_EQ(Fmt(u"[%5u]", 42), u"[   42]");
    EXPECT_EQ(Fmt(u"[%-5u]", 42), u"[42   ]");
    EXPECT_EQ(Fmt(u"[%05u]", 42), u"[00042]");
    EXPECT_EQ(Fmt(u"[%-05u]", 42), u"[42000]");   // left-justified pads with "0" too
    EXPECT_EQ(Fmt(u"[%2u]", 12345), u"[12345]");  // a width never cuts
    EXPECT_EQ(Fmt(u"%u %U", 0, 4294967295u), u"0 4294967295");
    EXPECT_EQ(Fmt(u"%x %X %x", 255, 0xABCDEFu, 0xFFFFFFFFu), u"FF ABCDEF FFFFFFFF");
    EXPECT_EQ(Fmt(u"%o %O %o", 8, 0, 0xFFFFFFFFu), u"10 0 37777777777");
    EXPECT_EQ(Fmt(u"%lu %Lx %lo", 7, 26, 9), u"7 1A 11");  // "l" is skipped
}

TEST(MLformat, StarWidthAndFlagOrder) {
    // The star's argument is read while the specification is parsed, so it comes before the value
    // in the argument list.
    EXPECT_EQ(Fmt(u"[%*u]", 6, 42), u"[    42]");
    EXPECT_EQ(Fmt(u"[%*u]", -6, 42), u"[42    ]");   // negative width left-justifies
    EXPECT_EQ(Fmt(u"[%-*u]", -6, 42), u"[    42]");  // ... and flips "-" back
    EXPECT_EQ(Fmt(u"[%0*u]", 4, 7), u"[0007]");
    // Only "-" before "0" is a flag pair; "0-" leaves "-" as the conversion.
    EXPECT_EQ(Fmt(u"[%0-5u]", 42), u"[-5u]");
}

// The expected texts rely on a locale that groups thousands with commas. Width only sets the size
// limit given to Glossa and is then cleared, so 42 under "%5d" gets no spaces.
TEST(MLformat, SignedDecimalIsTheLocaleFormUnpadded) {
    EXPECT_EQ(Fmt(u"[%d]", 1234), u"[1,234]");
    EXPECT_EQ(Fmt(u"[%D]", -1234567), u"[-1,234,567]");
    EXPECT_EQ(Fmt(u"[%d]", INT_MIN), u"[-2,147,483,648]");
    EXPECT_EQ(Fmt(u"[%5d]", 42), u"[42]");
    EXPECT_EQ(Fmt(u"[%-05d]", 42), u"[42]");
    EXPECT_EQ(Fmt(u"[%ld]", 999), u"[999]");
    // A number wider than its width is still written whole.
    EXPECT_EQ(Fmt(u"[%3d]", 123456), u"[123,456]");
    // A width of 60 exceeds the 32-unit conversion buffer, so the limit passed on is 32 instead.
    EXPECT_EQ(Fmt(u"[%60d]", -1000), u"[-1,000]");
}

TEST(MLformat, FloatConversionsUseTheLocaleFormat) {
    EXPECT_EQ(Fmt(u"%f", 1234.5), u"1,234.50");  // the locale's precision: 2
    EXPECT_EQ(Fmt(u"%.3F", 3.14159), u"3.142");
    EXPECT_EQ(Fmt(u"%.0f", 3.7), u"4");
    // -0.25 is exact in binary, so this is a true tie, and the expected result keeps the even
    // digit 2.
    EXPECT_EQ(Fmt(u"%.*f", 1, -0.25), u"-0.2");
    EXPECT_EQ(Fmt(u"[%10f]", 1.5), u"[1.50]");  // not padded
    EXPECT_EQ(Fmt(u"%e", 1234.5), u"1.23E+03");
    EXPECT_EQ(Fmt(u"%.1E", 0.000123), u"1.2E-04");
    EXPECT_EQ(Fmt(u"%g %G", 1234.5, 0.5), u"1.2E+03 0.5");
    // With "g" the precision counts significant digits: six are enough for 1234.5 in plain form,
    // while the default of 2 above gives an exponent.
    EXPECT_EQ(Fmt(u"%.6g", 1234.5), u"1,234.5");
    // A double takes its own slot; the arguments after it stay in step.
    EXPECT_EQ(Fmt(u"%u %f %u %s", 1, 2.5, 3, u"x"), u"1 2.50 3 x");
}

TEST(MLformat, CharactersAndStrings) {
    EXPECT_EQ(Fmt(u"%c%c", u'a', 0x3A3), u"a\x3A3");
    EXPECT_EQ(Fmt(u"%c", 0x12345), u"\x2345");  // the low 16 bits
    EXPECT_EQ(Fmt(u"[%3c]", u'z'), u"[  z]");
    const MChar* five = u"abcde";
    EXPECT_EQ(Fmt(u"[%.3s]", five), u"[abc]");
    // Only a precision above zero cuts a string, so ".0" leaves all five characters.
    EXPECT_EQ(Fmt(u"[%.0s]", five), u"[abcde]");
    EXPECT_EQ(Fmt(u"[%.9s]", five), u"[abcde]");
    EXPECT_EQ(Fmt(u"[%.*s]", 2, five), u"[ab]");
    // The cut comes first and the padding is worked out from what is left: 8 - 3 = 5 spaces.
    EXPECT_EQ(Fmt(u"[%8.3s]", five), u"[     abc]");
    EXPECT_EQ(Fmt(u"[%-8.3s]", five), u"[abc     ]");
    EXPECT_EQ(Fmt(u"[%06s]", u"-42"), u"[-00042]");  // the sign stays before the zeros
    EXPECT_EQ(Fmt(u"[%-06s]", u"-42"), u"[-42000]");
    EXPECT_EQ(Fmt(u"[%3s]", static_cast<const MChar*>(nullptr)), u"[   ]");
    EXPECT_EQ(Fmt(u"[%03s]", u""), u"[000]");
}

TEST(MLformat, UnknownConversionsAndDanglingSpecifications) {
    EXPECT_EQ(Fmt(u"100%%"), u"100%");
    // "C" and "S" are matched only in lower case, so here they fall to the default branch, which
    // writes the character and takes no argument.
    EXPECT_EQ(Fmt(u"%q %C %S %l%"), u"q C S %");
    EXPECT_EQ(Fmt(u"[%4q]"), u"[   q]");
    EXPECT_EQ(Fmt(u"ab%"), u"ab");
    EXPECT_EQ(Fmt(u"ab%l"), u"ab");
    EXPECT_EQ(Fmt(u"ab%L"), u"ab");
    // Flags, width and precision are parsed before the end of the format is noticed; the "ab" has
    // already gone out by then.
    EXPECT_EQ(Fmt(u"ab%-05.3"), u"ab");
    EXPECT_EQ(Fmt(u"ab%-05.3l"), u"ab");
}

// What reaches a callback: each character and the context it came with.
struct Recorder {
    std::vector<uint32_t> chars;
    std::vector<uintptr_t> contexts;
};
// MLcbprintf always passes context 0, so the callback can't receive its recorder that way and
// finds it here. Record doesn't check for null.
Recorder* gRecorder = nullptr;

void Record(uint32_t ch, uintptr_t ctx) {
    gRecorder->chars.push_back(ch);
    gRecorder->contexts.push_back(ctx);
}

TEST(MLformat, HugeWidthsAreBounded) {
    Recorder rec;
    gRecorder = &rec;
    // Digits stop accumulating once the value passes kMLMaxField, so the long number can't
    // overflow; the result is 32766 spaces and one digit.
    MLcbprintf(Record, u"%99999999999u", 1);
    EXPECT_EQ(rec.chars.size(), static_cast<size_t>(kMLMaxField));
    rec.chars.clear();
    MLcbprintf(Record, u"%*u", INT_MIN, 1);  // INT_MIN cannot be negated in 32 bits
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(rec.chars.size(), static_cast<size_t>(kMLMaxField));
    EXPECT_EQ(rec.chars.front(), u'1');  // left-justified
    rec.chars.clear();
    MLcbprintf(Record, u"%.99999999999s|", u"abc");
    EXPECT_EQ(rec.chars.size(), 4u);
    gRecorder = nullptr;
}

TEST(MLcbprintf, PassesEveryUnitWithContextZero) {
    Recorder rec;
    gRecorder = &rec;
    // 0xFFFF must arrive as 0x0000FFFF, which shows that units are widened without sign extension.
    MLcbprintf(Record, u"\x3A3%s%u", u"\xFFFF", 5);
    EXPECT_EQ(rec.chars, (std::vector<uint32_t>{0x3A3, 0xFFFF, u'5'}));
    EXPECT_EQ(rec.contexts, (std::vector<uintptr_t>{0, 0, 0}));
    gRecorder = nullptr;
}

TEST(MLsnprintf, NeverWritesPastCapacityAndAlwaysTerminates) {
    constexpr MChar kUntouched = 0xAAAA;
    struct Case {
        int32_t capacity;
        std::u16string want;
    };
    const Case cases[] = {
        {1, u""}, {2, u"a"}, {4, u"abc"}, {7, u"abcdef"}, {8, u"abcdef"}, {20, u"abcdef"},
    };
    for (const Case& c : cases) {
        MChar buf[24];
        // The marker fills all 24 units, so the unit just past the largest capacity, 20, can be
        // checked too.
        std::fill(std::begin(buf), std::end(buf), kUntouched);
        const int32_t n = MLsnprintf(buf, c.capacity, u"abc%s", u"def");
        EXPECT_EQ(n, static_cast<int32_t>(c.want.size())) << "capacity " << c.capacity;
        EXPECT_EQ(std::u16string(buf), c.want) << "capacity " << c.capacity;
        EXPECT_EQ(buf[c.capacity], kUntouched) << "capacity " << c.capacity;
    }
    // Cut inside padding, and the zero of "%u" with its terminator.
    MChar buf[8];
    // Seven spaces and a digit are wanted but four units fit. The return value counts what was
    // stored, unlike C's snprintf, which returns the full length.
    EXPECT_EQ(MLsnprintf(buf, 5, u"%8u", 7), 4);
    EXPECT_EQ(std::u16string(buf), u"    ");
    EXPECT_EQ(MLsnprintf(buf, 8, u"%u", 0), 1);
    EXPECT_EQ(buf[0], u'0');
    EXPECT_EQ(buf[1], 0);
    // No room at all: nothing is written.
    buf[0] = kUntouched;
    EXPECT_EQ(MLsnprintf(buf, 0, u"abc"), 0);
    EXPECT_EQ(MLsnprintf(buf, -1, u"abc"), 0);
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_EQ(MLsnprintf(nullptr, 10, u"abc"), 0);
    // A null format produces no characters, yet the terminator is still stored, replacing the
    // marker left in buf[0].
    EXPECT_EQ(MLsnprintf(buf, 8, nullptr), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST(MLstrout, PadsBeforeOrAfterAndMovesTheSignBeforeZeros) {
    struct Case {
        const MChar* text;
        int32_t length;
        int32_t pad;
        MChar padChar;
        std::u16string want;
    };
    // In the first row the "-" goes out first, then four zeros, then "42". The same pad with
    // spaces leaves the sign next to its digits.
    const Case cases[] = {
        {u"-42", 3, -4, u'0', u"-000042"},
        {u"-42", 3, -4, u' ', u"    -42"},
        {u"-42", 3, 2, u'0', u"-4200"},
        {u"42", 2, 0, u'0', u"42"},
        {u"abc", -1, 0, u' ', u""},  // a negative length writes nothing
        {u"abc", -1, -2, u'*', u"**"},
        {nullptr, 0, -2, u'0', u"00"},  // an empty item is never read
    };
    for (const Case& c : cases) {
        Recorder rec;
        gRecorder = &rec;
        MLstrout(c.text, c.length, c.pad, c.padChar, Record, 0);
        std::u16string got(rec.chars.begin(), rec.chars.end());
        EXPECT_EQ(got, c.want) << "pad " << c.pad;
    }
    gRecorder = nullptr;
}

TEST(MLutoa, DigitsInFrontOfTheEnd) {
    struct Case {
        uint16_t base;
        uint32_t value;
        std::u16string want;
    };
    // A base outside 2..16 must give a count of 0 and leave the end pointer where it was.
    const Case cases[] = {
        {10, 0, u"0"},         {16, 0, u"0"},   {8, 0, u"0"}, {10, 4294967295u, u"4294967295"},
        {16, 0xBEEF, u"BEEF"}, {8, 64, u"100"}, {0, 5, u""},  {1, 5, u""},
        {17, 5, u""},
    };
    for (const Case& c : cases) {
        // 32 units hold the longest possible result, a 32-bit value in base 2.
        MChar buf[32];
        MLUtoaRecord rec;
        rec.base = c.base;
        rec.value = c.value;
        rec.end = buf + 32;
        MLutoa(rec);
        EXPECT_EQ(rec.count, c.want.size()) << "base " << c.base;
        EXPECT_EQ(rec.end, buf + 32 - c.want.size()) << "base " << c.base;
        // The text is built from pointer and count because the digits carry no terminator.
        EXPECT_EQ(std::u16string(rec.end, rec.count), c.want) << "base " << c.base;
    }
}

TEST(MLprintf, WritesTheLowByteOfEachCharacterToStandardOutput) {
    testing::internal::CaptureStdout();
    // 0x141 & 0xFF is 0x41, the letter "A".
    MLprintf(u"A%cB%u\n", 0x141, 12);
    // Characters from putchar may still sit in the stdio buffer, so they are flushed before the
    // capture is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AAB12\n");
}

}  // namespace
