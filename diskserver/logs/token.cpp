// Token objects: made, copied and destroyed through the type table.
#include "diskserver/logs/token.h"

// Makes, copies and frees tokens so that each owned block has one owner. TokenCreate adopts the
// value as it is, but when it returns null the value is still the caller's to release.
// TokenFromArg deep-copies first and then adopts the copy; TokenDup relies on it.
Token* TokenCreate(TokenCtx* ctx, uint16_t type, TokenValue value) {
    if (!TokenTypeIsValid(type)) return nullptr;
    auto* token = static_cast<Token*>(TokenAlloc(ctx, sizeof(Token)));
    if (token != nullptr) *token = Token{type, value};
    return token;
}

Token* TokenFromArg(TokenCtx* ctx, uint16_t type, TokenValue argument) {
    if (!TokenTypeIsValid(type) || ctx == nullptr) return nullptr;
    TokenValue copy;
    if (TokenTypes[type].fromArg(ctx, argument, &copy) != 0) return nullptr;
    Token* token = TokenCreate(ctx, type, copy);
    // No token took the copy over, so it is released here or it would leak.
    if (token == nullptr) TokenValueRelease(ctx, type, copy);
    return token;
}

Token* TokenDup(TokenCtx* ctx, const Token* token) {
    return token != nullptr ? TokenFromArg(ctx, token->type, token->value) : nullptr;
}

void TokenValueRelease(TokenCtx* ctx, uint16_t type, TokenValue value) {
    if (!TokenTypeIsValid(type) || value.ptr == nullptr) return;
    // The format handle lies inside the record, so it is destroyed before the record is released.
    if (type == kTokenNumber) NFDestroyFormat(static_cast<TokenNumber*>(value.ptr)->format);
    if (type == kTokenDate || type == kTokenMStr || type == kTokenNumber)
        TokenTypes[type].release(ctx, value.ptr);
}

void TokenDestroy(TokenCtx* ctx, Token* token) {
    if (token == nullptr) return;
    TokenValueRelease(ctx, token->type, token->value);
    TokenFree(ctx, token);
}
