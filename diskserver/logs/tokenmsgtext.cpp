// The text of a token message in a reader's language.
#include "diskserver/logs/tokencatalog.h"
#include "diskserver/logs/tokenmsg.h"

namespace {

// The arrays of TokenMsgText, freed with the call.
struct TextWork {
    TokenCtx* ctx;
    uint32_t n = 0;
    Token* tokens = nullptr;
    MChar** texts = nullptr;
    ~TextWork() {
        // n is set before the arrays are allocated, so the null test keeps this loop from indexing
        // a texts array that could not be had.
        for (uint32_t i = 0; texts != nullptr && i < n; ++i)
            TokenFree(ctx, texts[i]);
        TokenFree(ctx, texts);
        TokenFree(ctx, tokens);
    }
};

// Every token's text; a text that cannot be made is the empty string.
void TokenTexts(TextWork& work) {
    // The tokens must have been filled by TokenMsgGet first, and texts must have n slots.
    for (uint32_t i = 0; i < work.n; ++i) {
        const Token& token = work.tokens[i];
        // The type is an index into TokenTypes, so it is checked before the table is read.
        MChar* text = TokenTypeIsValid(token.type) ? TokenTypes[token.type].toText(work.ctx, &token)
                                                   : nullptr;
        // A slot stays null only when even the empty string cannot be allocated.
        work.texts[i] = text != nullptr ? text : TokenMStrEmpty(work.ctx);
    }
}

}  // namespace

MChar* TokenMsgText(const TokenMsg* msg, const char* language, int32_t* error, int32_t) {
    int32_t ignored = 0;
    // With a private target in place of null, the stores below need no test of their own.
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (msg == nullptr) {
        *error = kTokenNoMsg;
        return nullptr;
    }
    if (msg->ctx == nullptr) {
        *error = kTokenNoCtx;
        return nullptr;
    }
    // n is the length of the token list, not the count in the header; the two are compared below.
    // From here on, each return frees the arrays through the destructor.
    TextWork work{msg->ctx, TokenListCount(msg->tokens)};
    // Without tokens both arrays stay null. TokenAlloc gives null for 0 bytes, which would
    // otherwise be taken for a lack of memory.
    if (work.n > 0) {
        work.tokens = static_cast<Token*>(TokenAlloc(work.ctx, work.n * sizeof(Token)));
        work.texts = static_cast<MChar**>(TokenAlloc(work.ctx, work.n * sizeof(MChar*)));
        if (work.tokens == nullptr || work.texts == nullptr) {
            *error = kTokenNoMemory;
            return nullptr;
        }
    }
    uint32_t catalogue = 0, variant = 0, id = 0, count = 0;
    TokenMsgGet(msg, &catalogue, &variant, &id, &count, work.tokens);
    MChar* result = nullptr;
    // Catalogue 0 gives the empty text whatever the id and the tokens are.
    if (catalogue == 0) {
        result = TokenMStrEmpty(work.ctx);
        if (result == nullptr) *error = kTokenNoMemory;
        return result;
    }
    if (count != work.n) {
        // A damaged message: the catalogue's text without inserts.
        if (catalogue == kTokenPlainCatalog) return nullptr;
        const MChar* text = TokenCatalogText(work.ctx, language, catalogue, variant, id);
        if (text == nullptr) {
            *error = kTokenNotInCatalog;
            return nullptr;
        }
        // The caller frees the result with TokenMsgFreeText, so it gets a copy and not the
        // catalogue's own text.
        result = TokenMStrDup(work.ctx, text);
        if (result == nullptr) *error = kTokenNoMemory;
        return result;
    }
    TokenTexts(work);
    if (catalogue == kTokenPlainCatalog) {
        // A plain message is one token under kTokenPlainId. Anything else gives null with *error
        // still 0, so null alone does not mean an error was set.
        if (work.n != 1 || id != kTokenPlainId) return nullptr;
        // texts[0] is freed when work goes out of scope, hence the copy.
        result = TokenMStrDup(work.ctx, work.texts[0]);
    } else {
        const MChar* text = TokenCatalogText(work.ctx, language, catalogue, variant, id);
        if (text == nullptr) {
            *error = kTokenNotInCatalog;
            return nullptr;
        }
        // Inserts go by number, not by order in the text: "%2 of %1" with the integers 1000 and 2
        // becomes "2 of 1,000".
        result = TokenFormatText(work.ctx, text, static_cast<int32_t>(work.n), work.texts);
    }
    if (result == nullptr) *error = kTokenNoMemory;
    return result;
}

MChar* TokenMsgTextDefault(const TokenMsg* msg) {
    return TokenMsgText(msg, nullptr, nullptr, 0);
}

MChar* TokenMsgTextFlag(const TokenMsg* msg, int32_t flag) {
    return TokenMsgText(msg, nullptr, nullptr, flag);
}

MChar* TokenMsgTextError(const TokenMsg* msg, int32_t* error) {
    return TokenMsgText(msg, nullptr, error, 0);
}

MChar* TokenMsgTextLanguage(const TokenMsg* msg, const char* language) {
    return TokenMsgText(msg, language, nullptr, 0);
}

MChar* TokenMsgTextLanguageError(const TokenMsg* msg, const char* language, int32_t* error) {
    return TokenMsgText(msg, language, error, 0);
}

// The context is taken from the message, so free the text before the message is destroyed.
void TokenMsgFreeText(const TokenMsg* msg, MChar* text) {
    TokenFree(TokenMsgCtx(msg), text);
}
