// Number formats: a table of format records behind handles, and the integer
// and floating-point conversions to the locale's text form.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/glossa/glossa.h"

namespace {

// The defaults are the format that handle 0 names and that NFGetLocDefFormat stores.
// NFGetCustomFormat fills the record by position, so the order of the fields must match its list.
struct NumberFormat {
    uint8_t notation = kNfFixed;
    uint8_t decimalSep = '.';
    uint8_t groupSep = ',';
    uint8_t groupRule = 3;
    uint8_t negativeType = kNfNegLeadingMinus;
    uint8_t roundingRule = 0;
    uint32_t precision = 2;
    uint32_t intDigits = 0;
    uint8_t intFiller = '0';
};

// Live formats by handle. Handle 0 is never issued: it names the default.
struct FormatTable {
    std::mutex lock;
    std::map<NFHandle, NumberFormat> formats;
    NFHandle lastIssued = 0;
};

FormatTable& Table() {
    static FormatTable table;
    return table;
}

// Copies the format named by `handle` into `out`; false for a bad handle.
bool ReadFormat(NFHandle handle, NumberFormat& out) {
    if (handle == 0) {
        out = NumberFormat{};
        return true;
    }
    FormatTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.formats.find(handle);
    if (it == table.formats.end()) return false;
    out = it->second;
    return true;
}

// A byte property of a format, or 0 for a bad handle.
uint8_t ByteProperty(NFHandle handle, uint8_t NumberFormat::*field) {
    NumberFormat fmt;
    return ReadFormat(handle, fmt) ? fmt.*field : 0;
}

// A word property of a format, or kGlossaBadFormat for a bad handle.
int32_t WordProperty(NFHandle handle, uint32_t NumberFormat::*field) {
    NumberFormat fmt;
    return ReadFormat(handle, fmt) ? static_cast<int32_t>(fmt.*field) : kGlossaBadFormat;
}

// Pads a run of integer digits on the left with the filler to the format's
// minimum, then inserts the group separator every groupRule places from the
// right (filler places count as digits).
std::string IntegerPart(std::string_view digits, const NumberFormat& fmt) {
    std::string padded;
    if (digits.size() < fmt.intDigits)
        padded.assign(fmt.intDigits - digits.size(), static_cast<char>(fmt.intFiller));
    padded += digits;
    // Either zero switches grouping off; a zero rule would also divide by zero below.
    if (fmt.groupRule == 0 || fmt.groupSep == 0) return padded;
    std::string out;
    for (size_t i = 0; i < padded.size(); ++i) {
        // A separator goes in where the digits still to come are a multiple of the rule. "1234567"
        // with rule 3 has 6 left at i = 1 and 3 left at i = 4, giving "1,234,567". The test i > 0
        // keeps "123456" from starting with a separator.
        if (i > 0 && (padded.size() - i) % fmt.groupRule == 0)
            out.push_back(static_cast<char>(fmt.groupSep));
        out.push_back(padded[i]);
    }
    return out;
}

// Turns the C-locale text of a number ("-1234.5", "1.25e+03") into the
// format's form: padded and grouped integer digits, the format's decimal
// separator, an upper-case exponent mark and the format's negative form.
std::string Localize(std::string_view plain, const NumberFormat& fmt) {
    const bool negative = !plain.empty() && plain.front() == '-';
    // The sign comes off before padding so that the filler lands behind it: -42 with five integer
    // digits becomes "-00,042".
    if (negative) plain.remove_prefix(1);
    std::string_view exponent;
    // The exponent is cut off first so that its digits are neither grouped nor taken for decimals;
    // its own sign stays with it.
    if (size_t e = plain.find('e'); e != std::string_view::npos) {
        exponent = plain.substr(e + 1);
        plain = plain.substr(0, e);
    }
    const size_t dot = plain.find('.');
    std::string body = IntegerPart(plain.substr(0, dot), fmt);
    if (dot != std::string_view::npos) {
        body.push_back(static_cast<char>(fmt.decimalSep));
        body += plain.substr(dot + 1);
    }
    if (!exponent.empty()) {
        body.push_back('E');
        body += exponent;
    }
    if (!negative) return body;
    switch (fmt.negativeType) {
        case kNfNegParentheses:
            return "(" + body + ")";
        case kNfNegTrailingMinus:
            return body + "-";
        default:
            return "-" + body;
    }
}

// Stores 8-bit text (separators are 8-bit codes, widened as ISO 8859-1).
int32_t StoreText(std::string_view text, char16_t* buf, int32_t size) {
    if (buf == nullptr || size <= 0) return kGlossaBadArg;
    if (text.size() + 1 > static_cast<size_t>(size)) {
        buf[0] = 0;
        return kGlossaBufferTooSmall;
    }
    // The cast keeps codes above 127 in the range 128 to 255; a signed char would widen them to
    // 0xFF80 and up.
    for (size_t i = 0; i < text.size(); ++i)
        buf[i] = static_cast<unsigned char>(text[i]);
    buf[text.size()] = 0;
    return static_cast<int32_t>(text.size());
}

// Empties the buffer where there is one, so a caller that ignores the status does not read old
// contents.
int32_t Fail(char16_t* buf, int32_t size, int32_t status) {
    if (buf != nullptr && size > 0) buf[0] = 0;
    return status;
}

// Gives the C-locale text that Localize takes apart, whatever locale the process has set. An empty
// result means that the conversion failed, which no number produces otherwise.
std::string PlainFloat(double value, int32_t notation, int32_t precision) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Large enough for every double in fixed notation with kNfMaxPrecision.
    char text[400];
    std::to_chars_result r{};
    switch (notation) {
        case kNfScientific:
            r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific,
                              precision);
            break;
        // In this notation the precision counts significant digits, so it must be at least 1:
        // 1234.5 with precision 2 gives "1.2e+03".
        case kNfGeneral:
            r = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                              precision == 0 ? 1 : precision);
            break;
        default:
            r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
            break;
    }
    if (r.ec != std::errc{}) return {};
    // to_chars writes no closing zero, so the length comes from the end pointer.
    return std::string(text, r.ptr);
}

}  // namespace

NFHandle NFGetLocDefFormat(int32_t locale) {
    if (locale != 0) return 0;
    FormatTable& table = Table();
    std::lock_guard guard(table.lock);
    // Issue the next free handle; skip 0 and handles still in use after a wrap.
    NFHandle handle = table.lastIssued;
    do {
        ++handle;
    } while (handle == 0 || table.formats.count(handle) != 0);
    table.lastIssued = handle;
    table.formats.emplace(handle, NumberFormat{});
    return handle;
}

int32_t NFDestroyFormat(NFHandle format) {
    FormatTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.formats.erase(format) == 1 ? kGlossaOk : kGlossaBadFormat;
}

// The handle is tested before the notation, so when both are wrong the answer is kGlossaBadFormat.
// Handle 0 is not in the table, so the default format cannot be changed.
int32_t NFSetNotation(NFHandle format, int32_t notation) {
    FormatTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.formats.find(format);
    if (it == table.formats.end()) return kGlossaBadFormat;
    if (notation != kNfFixed && notation != kNfScientific && notation != kNfGeneral) {
        return kGlossaBadArg;
    }
    it->second.notation = static_cast<uint8_t>(notation);
    return kGlossaOk;
}

NFHandle NFGetCustomFormat(uint8_t notation, uint8_t decimalSep, uint8_t groupSep,
                           uint8_t groupRule, uint8_t negativeType, uint8_t roundingRule,
                           uint32_t precision, uint32_t intDigits, uint8_t intFiller,
                           int32_t* error) {
    // A zero decimal separator or filler would end the stored text early, so both are refused,
    // while a zero group separator is allowed and means no grouping. The upper bounds take
    // kNfGeneral and kNfNegTrailingMinus as the highest of their kinds.
    const bool valid = notation <= kNfGeneral && decimalSep != 0 &&
                       negativeType <= kNfNegTrailingMinus && precision <= kNfMaxPrecision &&
                       intDigits <= kNfMaxIntDigits && intFiller != 0;
    if (!valid) {
        if (error != nullptr) *error = kGlossaBadArg;
        return 0;
    }
    // This call takes the table's lock itself, so it must come before the lock below: std::mutex
    // cannot be locked twice by one thread. Until then the new record holds the defaults, but no
    // caller has its handle yet.
    const NFHandle handle = NFGetLocDefFormat(0);
    if (handle == 0) {
        if (error != nullptr) *error = kGlossaNoMemory;
        return 0;
    }
    FormatTable& table = Table();
    std::lock_guard guard(table.lock);
    table.formats[handle] = NumberFormat{notation,     decimalSep, groupSep,  groupRule,
                                         negativeType, roundingRule, precision, intDigits,
                                         intFiller};
    if (error != nullptr) *error = kGlossaOk;
    return handle;
}

int32_t NFGetPrecision(NFHandle format) {
    return WordProperty(format, &NumberFormat::precision);
}

int32_t NFGetNumOfIntDigits(NFHandle format) {
    return WordProperty(format, &NumberFormat::intDigits);
}

uint8_t NFGetNotation(NFHandle format) {
    return ByteProperty(format, &NumberFormat::notation);
}

uint8_t NFGetDecSep(NFHandle format) {
    return ByteProperty(format, &NumberFormat::decimalSep);
}

uint8_t NFGetGrSep(NFHandle format) {
    return ByteProperty(format, &NumberFormat::groupSep);
}

uint8_t NFGetGrRule(NFHandle format) {
    return ByteProperty(format, &NumberFormat::groupRule);
}

uint8_t NFGetNegType(NFHandle format) {
    return ByteProperty(format, &NumberFormat::negativeType);
}

uint8_t NFGetRoundRule(NFHandle format) {
    return ByteProperty(format, &NumberFormat::roundingRule);
}

uint8_t NFGetIntFiller(NFHandle format) {
    return ByteProperty(format, &NumberFormat::intFiller);
}

int32_t NFIntToMStr(int32_t value, char16_t* buf, int32_t size, NFHandle format,
                    const void* /*extras*/) {
    if (buf == nullptr || size <= 0) return kGlossaBadArg;
    NumberFormat fmt;
    if (!ReadFormat(format, fmt)) return Fail(buf, size, kGlossaBadFormat);
    // Going through text avoids negating the value, so INT32_MIN works too: "-2,147,483,648" in
    // the default format. The format's precision and notation play no part for integers.
    return StoreText(Localize(std::to_string(value), fmt), buf, size);
}

int32_t NFFloatToMStrPrec(double value, char16_t* buf, int32_t size, int32_t precision,
                          NFHandle format, const void* /*extras*/) {
    if (buf == nullptr || size <= 0) return kGlossaBadArg;
    NumberFormat fmt;
    if (!ReadFormat(format, fmt)) return Fail(buf, size, kGlossaBadFormat);
    // A negative precision asks for the format's own. The cap after it keeps the text within the
    // buffer of PlainFloat.
    if (precision < 0) precision = static_cast<int32_t>(fmt.precision);
    if (precision > kNfMaxPrecision) precision = kNfMaxPrecision;
    const std::string plain = PlainFloat(value, fmt.notation, precision);
    if (plain.empty()) return Fail(buf, size, kGlossaBadArg);
    // Words must not go through Localize, which would group their letters as digits: "Infinity"
    // would become "In,fin,ity".
    if (!std::isfinite(value)) return StoreText(plain, buf, size);
    return StoreText(Localize(plain, fmt), buf, size);
}
