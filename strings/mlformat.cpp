// MLformat, the wide printf engine, and its entry points MLprintf,
// MLsnprintf and MLcbprintf.
#include <cstdarg>

#include "platform/glossa/glossa.h"
#include "strings/mlprintf.h"

namespace {

// One call's conversion buffer, shared by all its conversions.
constexpr int32_t kConvUnits = 32;

// The argument cursor; a va_list in a struct can be handed on by reference.
struct ArgCursor {
    va_list ap;
};

// One parsed conversion specification.
struct Spec {
    bool leftJustify = false;
    MChar padChar = u' ';
    int32_t width = 0;
    int32_t precision = 0;
    bool precisionGiven = false;
};

// A converted item: `length` characters at `text`.
struct Item {
    const MChar* text = nullptr;
    int32_t length = 0;
};

int32_t BoundField(int64_t v) {
    return v > kMLMaxField ? kMLMaxField : static_cast<int32_t>(v);
}

bool IsDigit(MChar c) {
    return c >= u'0' && c <= u'9';
}

// Reads decimal digits at *p (0 when there are none), bounded to kMLMaxField.
int32_t ReadNumber(const MChar*& p) {
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        if (v <= kMLMaxField) v = v * 10 + (*p - u'0');
    }
    return BoundField(v);
}

// Parses flags, width and precision after the "%"; leaves p at the
// conversion character (or the "l" before it).
Spec ReadSpec(const MChar*& p, ArgCursor& args) {
    Spec spec;
    if (*p == u'-') {
        spec.leftJustify = true;
        ++p;
    }
    if (*p == u'0') {
        spec.padChar = u'0';
        ++p;
    }
    if (*p == u'*') {
        ++p;
        int64_t w = va_arg(args.ap, int32_t);
        if (w < 0) {
            w = -w;
            spec.leftJustify = !spec.leftJustify;
        }
        spec.width = BoundField(w);
    } else {
        spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
        ++p;
        spec.precisionGiven = true;
        if (*p == u'*') {
            ++p;
            const int32_t prec = va_arg(args.ap, int32_t);
            spec.precisionGiven = prec >= 0;
            spec.precision = prec >= 0 ? BoundField(prec) : 0;
        } else {
            spec.precision = ReadNumber(p);
        }
    }
    return spec;
}

// The size limit handed to Glossa: the width, or the whole buffer.
int32_t NumberLimit(int32_t width) {
    return width > 0 && width < kConvUnits ? width : kConvUnits;
}

// Glossa formats a number into the conversion buffer within `limit` units. A
// number that does not fit the width limit is formatted again in the whole
// buffer, so that a narrow width never loses the number.
template <typename Convert>
Item FormatNumber(MChar* conv, int32_t width, Convert convert) {
    conv[0] = 0;
    const int32_t limit = NumberLimit(width);
    if (convert(limit) < 0 && limit < kConvUnits) convert(kConvUnits);
    conv[kConvUnits - 1] = 0;
    return {conv, MStrLen(conv)};
}

Item ConvertInt(MChar* conv, Spec& spec, ArgCursor& args) {
    const int32_t value = va_arg(args.ap, int32_t);
    Item item = FormatNumber(conv, spec.width, [&](int32_t limit) {
        return NFIntToMStr(value, conv, limit, 0, nullptr);
    });
    spec.width = 0;  // the locale's form is not padded
    return item;
}

Item ConvertFloat(MChar* conv, int32_t notation, Spec& spec, ArgCursor& args) {
    const NFHandle format = NFGetLocDefFormat(0);
    NFSetNotation(format, notation);
    const int32_t precision = spec.precisionGiven ? spec.precision : NFGetPrecision(format);
    const double value = va_arg(args.ap, double);
    Item item = FormatNumber(conv, spec.width, [&](int32_t limit) {
        return NFFloatToMStrPrec(value, conv, limit, precision, format, nullptr);
    });
    NFDestroyFormat(format);
    spec.width = 0;
    return item;
}

Item ConvertUnsigned(MChar* conv, uint16_t base, ArgCursor& args) {
    MLUtoaRecord rec;
    rec.base = base;
    rec.value = va_arg(args.ap, uint32_t);
    rec.end = conv + kConvUnits;
    MLutoa(rec);
    return {rec.end, rec.count};
}

Item ConvertString(const Spec& spec, ArgCursor& args) {
    const MChar* s = va_arg(args.ap, const MChar*);
    int32_t length = MStrLen(s);
    if (spec.precision > 0 && spec.precision < length) length = spec.precision;
    return {s, length};
}

// Converts the item of conversion character c.
Item Convert(MChar c, MChar* conv, Spec& spec, ArgCursor& args) {
    switch (c) {
        case u'd':
        case u'D':
            return ConvertInt(conv, spec, args);
        case u'f':
        case u'F':
            return ConvertFloat(conv, kNfFixed, spec, args);
        case u'e':
        case u'E':
            return ConvertFloat(conv, kNfScientific, spec, args);
        case u'g':
        case u'G':
            return ConvertFloat(conv, kNfGeneral, spec, args);
        case u'o':
        case u'O':
            return ConvertUnsigned(conv, 8, args);
        case u'u':
        case u'U':
            return ConvertUnsigned(conv, 10, args);
        case u'x':
        case u'X':
            return ConvertUnsigned(conv, 16, args);
        case u'c':
            conv[0] = static_cast<MChar>(va_arg(args.ap, uint32_t) & 0xFFFF);
            return {conv, 1};
        case u's':
            return ConvertString(spec, args);
        default:
            conv[0] = c;
            return {conv, 1};
    }
}

// The pad count for MLstrout: negative pads before the item.
int32_t PadCount(const Spec& spec, int32_t length) {
    if (spec.width == 0) return 0;
    const int32_t pad = spec.width - length;
    if (pad < 0) return 0;
    return spec.leftJustify ? pad : -pad;
}

void Format(const MChar* p, ArgCursor& args, MLOutProc out, uintptr_t ctx) {
    MChar conv[kConvUnits];
    while (*p != 0) {
        if (*p != u'%') {
            out(*p++, ctx);
            continue;
        }
        ++p;
        Spec spec = ReadSpec(p, args);
        if (*p == u'l' || *p == u'L') ++p;
        if (*p == 0) return;  // nothing is written for a dangling specification
        const Item item = Convert(*p++, conv, spec, args);
        MLstrout(item.text, item.length, PadCount(spec, item.length), spec.padChar, out, ctx);
    }
}

// The bounded buffer of MLsnprintf.
struct BufferSink {
    MChar* cursor;
    MChar* last;  // the unit kept for the terminator
};

void StoreUnit(uint32_t ch, uintptr_t ctx) {
    auto* sink = reinterpret_cast<BufferSink*>(ctx);
    if (sink->cursor < sink->last) *sink->cursor++ = static_cast<MChar>(ch);
}

}  // namespace

void MLformat(const MChar* format, va_list args, MLOutProc out, uintptr_t ctx) {
    if (format == nullptr || out == nullptr) return;
    ArgCursor cursor;
    va_copy(cursor.ap, args);
    Format(format, cursor, out, ctx);
    va_end(cursor.ap);
}

void MLprintf(const MChar* format, ...) {
    va_list args;
    va_start(args, format);
    MLformat(format, args, MLputchr, 0);
    va_end(args);
}

int32_t MLvsnprintf(MChar* buf, int32_t capacity, const MChar* format, va_list args) {
    if (buf == nullptr || capacity <= 0) return 0;
    BufferSink sink{buf, buf + capacity - 1};
    MLformat(format, args, StoreUnit, reinterpret_cast<uintptr_t>(&sink));
    *sink.cursor = 0;
    return static_cast<int32_t>(sink.cursor - buf);
}

int32_t MLsnprintf(MChar* buf, int32_t capacity, const MChar* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = MLvsnprintf(buf, capacity, format, args);
    va_end(args);
    return n;
}

void MLcbprintf(MLOutProc out, const MChar* format, ...) {
    va_list args;
    va_start(args, format);
    MLformat(format, args, out, 0);
    va_end(args);
}
