// The token types: the table of their operations and the to-text,
// make-from-argument and compare routines.
#include <cstdio>
#include <cstring>

#include "diskserver/logs/token.h"
#include "diskserver/logs/tokenrecord.h"

namespace {

// Room in units for one converted text, the closing zero included. The routines below keep such a
// buffer on the stack and pass this size as its limit.
constexpr int32_t kTextUnits = 512;

// `buf` lives on the caller's stack, so a successful text is duplicated through the context. On a
// negative `rc` its contents are not looked at.
MChar* Converted(TokenCtx* ctx, int32_t rc, const MChar* buf) {
    return rc < 0 ? nullptr : TokenMStrDup(ctx, buf);
}

// The order of two values of which one or both may be missing: both
// missing 0, only the second 1, only the first -1; `both` is called when
// both are there.
template <typename Both>
int32_t MissingFirst(const void* a, const void* b, Both both) {
    // With only `b` present this gives 0 - 1 = -1, so missing values sort first. `both` is not
    // called here and may therefore use the pointers unchecked.
    if (a == nullptr || b == nullptr) return (a != nullptr ? 1 : 0) - (b != nullptr ? 1 : 0);
    return both();
}

}  // namespace

// The first and last rows have no operations, so a type must be known to be valid before a call
// through its row. TokenMStrDup has two overloads, and the member's type picks the one that fills
// a TokenValue.
const TokenTypeOps TokenTypes[kTokenTypeRows] = {
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kTokenDate, TokenDateText, TokenDateCopy, TokenDateGet, TokenDatePut, TokenFree,
     TokenDateCompare},
    {kTokenInt, TokenIntText, TokenSameValue, TokenIntGet, TokenIntPut, TokenFree,
     TokenIntCompare},
    {kTokenMStr, TokenMStrText, TokenMStrDup, TokenMStrGet, TokenMStrPut, TokenFree,
     TokenMStrCompare},
    {kTokenNumber, TokenNumberText, TokenNumberCopy, TokenNumberGet, TokenNumberPut, TokenFree,
     TokenNumberCompare},
    {kTokenHex, TokenHexText, TokenSameValue, TokenHexGet, TokenHexPut, TokenFree,
     TokenIntCompare},
    {6, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A range check, which relies on the types being consecutive: a type added outside these bounds is
// refused until they are moved.
bool TokenTypeIsValid(uint32_t type) {
    return type >= kTokenDate && type <= kTokenHex;
}

MChar* TokenDateText(TokenCtx* ctx, const Token* token) {
    const auto* date = static_cast<const GlossaDateTime*>(token->value.ptr);
    // A missing date has an empty text; null is left to mean that the conversion failed.
    if (date == nullptr) return TokenMStrEmpty(ctx);
    MChar buf[kTextUnits];
    return Converted(ctx, DtLocalToMStr(buf, kTextUnits, date, 0, 0), buf);
}

MChar* TokenIntText(TokenCtx* ctx, const Token* token) {
    MChar buf[kTextUnits];
    // The word is stored unsigned, and the cast brings the sign back: 0xFFFFFFFF is shown as -1.
    const int32_t rc =
        NFIntToMStr(static_cast<int32_t>(token->value.word), buf, kTextUnits, 0, nullptr);
    return Converted(ctx, rc, buf);
}

MChar* TokenMStrText(TokenCtx* ctx, const Token* token) {
    const auto* s = static_cast<const MChar*>(token->value.ptr);
    return s != nullptr ? TokenMStrDup(ctx, s) : TokenMStrEmpty(ctx);
}

MChar* TokenNumberText(TokenCtx* ctx, const Token* token) {
    const auto* number = static_cast<const TokenNumber*>(token->value.ptr);
    // Unlike a date or a string, a missing number gives null, the same result as a failed
    // conversion.
    if (number == nullptr) return nullptr;
    MChar buf[kTextUnits];
    const int32_t rc = NFIntToMStr(number->value, buf, kTextUnits, number->format, &number->extras);
    return Converted(ctx, rc, buf);
}

MChar* TokenHexText(TokenCtx* ctx, const Token* token) {
    char text[16];
    // The prefix has a zero of its own: 0x1F becomes "0x01FH" and 0 becomes "0x00H". Eight digits
    // need 13 bytes with the closing zero, so 16 are enough.
    std::snprintf(text, sizeof text, "0x0%XH", static_cast<unsigned>(token->value.word));
    MChar buf[kTextUnits];
    return Converted(ctx, MStrFromCStr(buf, kTextUnits, text), buf);
}

int32_t TokenDateCopy(TokenCtx* ctx, TokenValue argument, TokenValue* copy) {
    *copy = TokenValue{};
    // Copying a missing value succeeds and gives a missing value.
    if (argument.ptr == nullptr) return 0;
    copy->ptr = TokenAlloc(ctx, sizeof(GlossaDateTime));
    if (copy->ptr == nullptr) return kTokenNoMemory;
    std::memcpy(copy->ptr, argument.ptr, sizeof(GlossaDateTime));
    return 0;
}

// For types whose whole value is the word. The pointer is set to null, so the copy holds nothing
// of the source's.
int32_t TokenSameValue(TokenCtx*, TokenValue argument, TokenValue* copy) {
    *copy = TokenValue{argument.word, nullptr};
    return 0;
}

int32_t TokenMStrDup(TokenCtx* ctx, TokenValue argument, TokenValue* copy) {
    *copy = TokenValue{};
    if (argument.ptr == nullptr) return 0;
    copy->ptr = TokenMStrDup(ctx, static_cast<const MChar*>(argument.ptr));
    // The source is known to be present here, so a null result can only be a failed duplication,
    // not a missing string.
    return copy->ptr != nullptr ? 0 : kTokenNoMemory;
}

// Builds a second format from the properties of the source's, because each copy needs a handle of
// its own: with a shared one, destroying the source's format would break the copy.
int32_t TokenNumberCopy(TokenCtx* ctx, TokenValue argument, TokenValue* copy) {
    *copy = TokenValue{};
    const auto* source = static_cast<const TokenNumber*>(argument.ptr);
    if (source == nullptr) return 0;
    const NFHandle f = source->format;
    const int32_t precision = NFGetPrecision(f);
    const int32_t intDigits = NFGetNumOfIntDigits(f);
    // Checked before the casts below, where a status of -1 would turn into a precision of
    // 4294967295.
    if (precision < 0 || intDigits < 0) return kTokenNoValue;
    int32_t error = 0;
    const NFHandle format = NFGetCustomFormat(
        NFGetNotation(f), NFGetDecSep(f), NFGetGrSep(f), NFGetGrRule(f), NFGetNegType(f),
        NFGetRoundRule(f), static_cast<uint32_t>(precision), static_cast<uint32_t>(intDigits),
        NFGetIntFiller(f), &error);
    if (format == 0) return kTokenNoValue;
    auto* number = static_cast<TokenNumber*>(TokenAlloc(ctx, sizeof(TokenNumber)));
    if (number == nullptr) {
        // The format already exists at this point and nothing else refers to it, so it would leak.
        NFDestroyFormat(format);
        return kTokenNoMemory;
    }
    *number = TokenNumber{source->value, format, source->extras};
    // Set last, so that every failure above leaves the copy empty.
    copy->ptr = number;
    return 0;
}

int32_t TokenDateCompare(const Token* a, const Token* b) {
    return MissingFirst(a->value.ptr, b->value.ptr, [&] {
        GlossaDateTime difference;
        // Computes a minus b, so the result is positive when `a` is the later date. Only the
        // seconds of the difference decide.
        DtSubtract(&difference, static_cast<const GlossaDateTime*>(a->value.ptr),
                   static_cast<const GlossaDateTime*>(b->value.ptr));
        return static_cast<int32_t>(difference.seconds);
    });
}

int32_t TokenIntCompare(const Token* a, const Token* b) {
    // Hex words compare unsigned and integers signed: 0xFFFFFFFF against 1 is greater as hex but
    // less as an integer, -1. The 64-bit difference cannot overflow. Only the type of `a` is
    // looked at, so both tokens must have the same type.
    if (a->type == kTokenHex) return TokenClampDiff(int64_t{a->value.word} - b->value.word);
    return TokenClampDiff(int64_t{static_cast<int32_t>(a->value.word)} -
                          static_cast<int32_t>(b->value.word));
}

// An empty string counts as present, so a missing one sorts before it.
int32_t TokenMStrCompare(const Token* a, const Token* b) {
    return MissingFirst(a->value.ptr, b->value.ptr, [&] {
        return SRTMStrCompare2(static_cast<const MChar*>(a->value.ptr),
                               static_cast<const MChar*>(b->value.ptr));
    });
}

// Only the values count: two numbers with different formats or extras are equal when their values
// are.
int32_t TokenNumberCompare(const Token* a, const Token* b) {
    return MissingFirst(a->value.ptr, b->value.ptr, [&] {
        return TokenClampDiff(int64_t{static_cast<const TokenNumber*>(a->value.ptr)->value} -
                              static_cast<const TokenNumber*>(b->value.ptr)->value);
    });
}
