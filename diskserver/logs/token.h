// Tokens: typed values shown in national-language messages, and the table
// of their types' operations.
//
// Types and values (a value is a 32-bit word or a pointer; a token owns
// what its pointer names):
//   1 date and time          ptr: GlossaDateTime (12 bytes)
//   2 integer                word (read as int32_t)
//   3 string                 ptr: MStr
//   4 formatted number       ptr: TokenNumber, which owns its number format
//   5 hexadecimal identifier word
// A token of type 1, 3 or 4 may lack its value (a value that could not be
// read): its text is empty (type 4: none) and it orders before any value.
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenctx.h"
#include "diskserver/logs/tokenstatus.h"
#include "platform/glossa/glossa.h"

struct TokenStream;

inline constexpr uint16_t kTokenDate = 1;
inline constexpr uint16_t kTokenInt = 2;
inline constexpr uint16_t kTokenMStr = 3;
inline constexpr uint16_t kTokenNumber = 4;
inline constexpr uint16_t kTokenHex = 5;
inline constexpr uint16_t kTokenTypeRows = 7;  // rows 0 and 6 have no routines

struct TokenValue {
    uint32_t word = 0;
    void* ptr = nullptr;
};

struct Token {
    uint16_t type = 0;
    TokenValue value;
};

// The formatting extras of a number, handed to the number formatter as its
// last argument.
inline constexpr uint32_t kTokenExtrasChars = 5;
struct TokenNumberExtras {
    char16_t text[kTokenExtrasChars + 1] = {};
    uint32_t word = 0;
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    uint8_t unused[4] = {};
};

struct TokenNumber {
    int32_t value = 0;
    NFHandle format = 0;  // owned: destroyed with the token
    TokenNumberExtras extras;
};

// The operations of one token type. Texts are new strings from the context
// (null when none can be made); make-from-argument deep-copies a value (0,
// or kTokenNoMemory); read gives the value (all zero on failure, *error
// negative); write returns the bytes written or a negative status; compare
// gives a signed order (0 equal).
struct TokenTypeOps {
    uint16_t type;
    MChar* (*toText)(TokenCtx* ctx, const Token* token);
    int32_t (*fromArg)(TokenCtx* ctx, TokenValue argument, TokenValue* copy);
    TokenValue (*read)(TokenStream* stream, int32_t* error);
    int32_t (*write)(TokenStream* stream, const Token* token);
    void (*release)(TokenCtx* ctx, void* block);
    int32_t (*compare)(const Token* a, const Token* b);
};

extern const TokenTypeOps TokenTypes[kTokenTypeRows];

// Types 1 to 5.
bool TokenTypeIsValid(uint32_t type);

// A difference cut to the 32-bit range, so that its sign is always right.
inline int32_t TokenClampDiff(int64_t d) {
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// To-text routines (conversion buffers of 512 units).
MChar* TokenDateText(TokenCtx* ctx, const Token* token);    // DtLocalToMStr
MChar* TokenIntText(TokenCtx* ctx, const Token* token);     // "1,234"
MChar* TokenMStrText(TokenCtx* ctx, const Token* token);    // a copy
MChar* TokenNumberText(TokenCtx* ctx, const Token* token);  // its format and extras
MChar* TokenHexText(TokenCtx* ctx, const Token* token);     // "0x0FFH"

// Make-from-argument routines.
int32_t TokenDateCopy(TokenCtx* ctx, TokenValue argument, TokenValue* copy);
int32_t TokenSameValue(TokenCtx* ctx, TokenValue argument, TokenValue* copy);
int32_t TokenMStrDup(TokenCtx* ctx, TokenValue argument, TokenValue* copy);
// A new record with the value, a new format of the same properties
// (NFGetCustomFormat) and a copy of the extras; kTokenNoValue when the
// source's format is not a live one.
int32_t TokenNumberCopy(TokenCtx* ctx, TokenValue argument, TokenValue* copy);

// Compare routines: types 2 and 5 the difference of the values (type 5 as
// unsigned); type 1 DtSubtract's seconds, type 3 SRTMStrCompare2, type 4 the
// difference of the values; for 1, 3 and 4 a missing value orders first.
int32_t TokenDateCompare(const Token* a, const Token* b);
int32_t TokenIntCompare(const Token* a, const Token* b);
int32_t TokenMStrCompare(const Token* a, const Token* b);
int32_t TokenNumberCompare(const Token* a, const Token* b);

// A new token of a valid type holding `value` as it is (ownership passes to
// the token); null for another type or when memory fails.
Token* TokenCreate(TokenCtx* ctx, uint16_t type, TokenValue value);
// A token holding a deep copy of `argument` made by the type's
// make-from-argument routine; null when it cannot be made.
Token* TokenFromArg(TokenCtx* ctx, uint16_t type, TokenValue argument);
// A deep copy of a token.
Token* TokenDup(TokenCtx* ctx, const Token* token);
// Frees what the token owns (through its type's release routine; a number's
// format with NFDestroyFormat), then the token. Null is ignored.
void TokenDestroy(TokenCtx* ctx, Token* token);
// Frees what a value of `type` owns (for a value that never got its token).
void TokenValueRelease(TokenCtx* ctx, uint16_t type, TokenValue value);
