// Token messages: a message of a Glossa catalogue (catalogue, variant,
// message id) with the tokens inserted into its text, and their text in a
// reader's language.
//
// The header's token count is kept as it was set; the list can hold another
// number of tokens (a message read from a damaged log), which the text
// treats specially. A plain message (catalogue 49178, variant 0, id
// 0x10003) holds one token whose text is the whole message; the library
// answers that catalogue itself.
#pragma once

#include <cstdint>
#include <span>

#include "diskserver/logs/token.h"
#include "diskserver/logs/tokenlist.h"

inline constexpr uint32_t kTokenPlainCatalog = 49178;
inline constexpr uint32_t kTokenPlainId = 0x10003;

struct TokenMsg {
    uint32_t catalogue = 0;
    uint32_t variant = 0;
    uint32_t id = 0;
    uint32_t count = 0;  // the header's token count
    TokenCtx* ctx = nullptr;
    TokenList* tokens = nullptr;  // of Token*
};

// A message with the given header; its tokens are deep copies of `args`
// (TokenFromArg), up to a token of type 0 or one that cannot be made (the
// message keeps those made before). Null when the message cannot be made.
TokenMsg* TokenMsgCreate(TokenCtx* ctx, uint32_t catalogue, uint32_t variant, uint32_t id,
                         uint32_t count, std::span<const Token> args);
// The same with TokenDup of each token.
TokenMsg* TokenMsgCreateFrom(TokenCtx* ctx, uint32_t catalogue, uint32_t variant, uint32_t id,
                             uint32_t count, std::span<const Token> tokens);
// A plain message with a copy of the token.
TokenMsg* TokenPlainMsg(TokenCtx* ctx, const Token& token);
TokenMsg* TokenDateMsg(TokenCtx* ctx, const GlossaDateTime* date);
TokenMsg* TokenIntMsg(TokenCtx* ctx, int32_t value);
TokenMsg* TokenTextMsg(TokenCtx* ctx, const MChar* text);
TokenMsg* TokenNumberMsg(TokenCtx* ctx, const TokenNumber* number);
TokenMsg* TokenHexMsg(TokenCtx* ctx, uint32_t value);
TokenMsg* TokenEmptyTextMsg(TokenCtx* ctx);

// Destroys every token, the list and the message; null is ignored.
void TokenMsgDestroy(TokenMsg* msg);
// The header and, into `tokens` (room for TokenMsgCount), the tokens in
// order (shallow). Each out-parameter may be null. 0, or kTokenNoMsg.
int32_t TokenMsgGet(const TokenMsg* msg, uint32_t* catalogue, uint32_t* variant, uint32_t* id,
                    uint32_t* count, Token* tokens);
// The number of tokens in the list, or kTokenNoMsg.
int32_t TokenMsgCount(const TokenMsg* msg);
// Puts TokenCreate(type, value) in place of the token at the 0-based index
// and destroys the old one: 0; kTokenNoMsg; kTokenNoCtx (no context or
// list); kTokenBadIndex (index beyond the list); kTokenNoValue (the new
// token cannot be made). On failure the message is unchanged and the value
// stays the caller's.
int32_t TokenMsgSetToken(TokenMsg* msg, uint32_t index, uint16_t type, TokenValue value);
// A deep copy, or null.
TokenMsg* TokenMsgDup(const TokenMsg* msg);
// Orders two messages: the token counts of the lists, then the catalogues,
// then the message ids, then token by token (an invalid type ends the walk
// with 0; different types give the difference of the type codes; else the
// type's compare). Errors (the result is then 0) go to *error (may be
// null): kTokenNoMsg, kTokenNoCtx (neither has a context).
int32_t TokenMsgCompare(const TokenMsg* a, const TokenMsg* b, int32_t* error);

// The message's text in `language` (null: the locale's default) as a new
// string from its context (free it with TokenMsgFreeText), or null with
// *error (may be null) kTokenNoMsg, kTokenNoCtx, kTokenNoMemory or
// kTokenNotInCatalog; null with 0 for a plain message that has no text.
// `flag` does not change the result.
MChar* TokenMsgText(const TokenMsg* msg, const char* language, int32_t* error, int32_t flag);
MChar* TokenMsgTextDefault(const TokenMsg* msg);
MChar* TokenMsgTextFlag(const TokenMsg* msg, int32_t flag);
MChar* TokenMsgTextError(const TokenMsg* msg, int32_t* error);
MChar* TokenMsgTextLanguage(const TokenMsg* msg, const char* language);
MChar* TokenMsgTextLanguageError(const TokenMsg* msg, const char* language, int32_t* error);
void TokenMsgFreeText(const TokenMsg* msg, MChar* text);

// The date of a plain message whose one token is a date, else null.
const GlossaDateTime* TokenDateMsgValue(const TokenMsg* msg);
// The message's context; null for a null message.
TokenCtx* TokenMsgCtx(const TokenMsg* msg);
