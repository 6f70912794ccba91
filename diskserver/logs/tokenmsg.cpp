// Token messages: making, reading, changing, copying and comparing them.
#include "diskserver/logs/tokenmsg.h"

namespace {

// Builds messages as a header with an owned list of tokens, and reads, compares and destroys them.
// Both creating functions lead to MakeMsg and differ only in how a token is copied; the one-token
// shortcuts reach it through TokenPlainMsg. Message, list and tokens come from the message's
// context, which must therefore outlive them. TokenMsgGet gives out shallow copies whose pointers
// still belong to the message, and TokenMsgDup feeds these to TokenMsgCreateFrom to get deep ones.
int32_t DestroyToken(void* element, void* arg) {
    TokenDestroy(static_cast<TokenCtx*>(arg), static_cast<Token*>(element));
    // Nonzero keeps the walk going. With 0 the list would still free all its nodes, and the tokens
    // after the first would leak.
    return 1;
}

TokenMsg* MakeMsg(TokenCtx* ctx, uint32_t catalogue, uint32_t variant, uint32_t id,
                  uint32_t count, std::span<const Token> args, bool fromArg) {
    auto* msg = static_cast<TokenMsg*>(TokenAlloc(ctx, sizeof(TokenMsg)));
    if (msg == nullptr) return nullptr;
    *msg = TokenMsg{catalogue, variant, id, count, ctx, TokenListCreate(ctx)};
    if (msg->tokens == nullptr) {
        TokenFree(ctx, msg);
        return nullptr;
    }
    for (const Token& arg : args) {
        if (arg.type == 0) break;
        Token* token = fromArg ? TokenFromArg(ctx, arg.type, arg.value) : TokenDup(ctx, &arg);
        // A failed copy is not reported: the message just has fewer tokens than arguments. A
        // caller that needs them all has to compare the counts, as TokenMsgDup does.
        if (token == nullptr) break;
        if (TokenListAppend(msg->tokens, token) == nullptr) {
            // The token is not in the list yet, so destroying the message later would not reach
            // it.
            TokenDestroy(ctx, token);
            break;
        }
    }
    return msg;
}

}  // namespace

TokenMsg* TokenMsgCreate(TokenCtx* ctx, uint32_t catalogue, uint32_t variant, uint32_t id,
                         uint32_t count, std::span<const Token> args) {
    return MakeMsg(ctx, catalogue, variant, id, count, args, true);
}

TokenMsg* TokenMsgCreateFrom(TokenCtx* ctx, uint32_t catalogue, uint32_t variant, uint32_t id,
                             uint32_t count, std::span<const Token> tokens) {
    return MakeMsg(ctx, catalogue, variant, id, count, tokens, false);
}

TokenMsg* TokenPlainMsg(TokenCtx* ctx, const Token& token) {
    return TokenMsgCreateFrom(ctx, kTokenPlainCatalog, 0, kTokenPlainId, 1, {&token, 1});
}

// The shortcuts hand their value to a deep copy; it is never written.
TokenMsg* TokenDateMsg(TokenCtx* ctx, const GlossaDateTime* date) {
    return TokenPlainMsg(ctx, Token{kTokenDate, {0, const_cast<GlossaDateTime*>(date)}});
}

TokenMsg* TokenIntMsg(TokenCtx* ctx, int32_t value) {
    // The value is kept as its 32-bit pattern, so -1 is stored as 0xFFFFFFFF.
    return TokenPlainMsg(ctx, Token{kTokenInt, {static_cast<uint32_t>(value), nullptr}});
}

TokenMsg* TokenTextMsg(TokenCtx* ctx, const MChar* text) {
    return TokenPlainMsg(ctx, Token{kTokenMStr, {0, const_cast<MChar*>(text)}});
}

TokenMsg* TokenNumberMsg(TokenCtx* ctx, const TokenNumber* number) {
    return TokenPlainMsg(ctx, Token{kTokenNumber, {0, const_cast<TokenNumber*>(number)}});
}

TokenMsg* TokenHexMsg(TokenCtx* ctx, uint32_t value) {
    return TokenPlainMsg(ctx, Token{kTokenHex, {value, nullptr}});
}

TokenMsg* TokenEmptyTextMsg(TokenCtx* ctx) {
    return TokenTextMsg(ctx, u"");
}

void TokenMsgDestroy(TokenMsg* msg) {
    if (msg == nullptr) return;
    TokenListDestroy(msg->tokens, DestroyToken, msg->ctx);
    TokenFree(msg->ctx, msg);
}

int32_t TokenMsgGet(const TokenMsg* msg, uint32_t* catalogue, uint32_t* variant, uint32_t* id,
                    uint32_t* count, Token* tokens) {
    if (msg == nullptr) return kTokenNoMsg;
    if (catalogue != nullptr) *catalogue = msg->catalogue;
    if (variant != nullptr) *variant = msg->variant;
    if (id != nullptr) *id = msg->id;
    if (count != nullptr) *count = msg->count;
    // The list decides how many tokens are written, not the header's count: with a count of 1 and
    // three tokens in the list, three are written.
    if (tokens != nullptr && msg->tokens != nullptr) {
        for (const TokenListNode* n = msg->tokens->head; n != nullptr; n = n->next)
            *tokens++ = *static_cast<const Token*>(n->data);
    }
    return 0;
}

int32_t TokenMsgCount(const TokenMsg* msg) {
    return msg != nullptr ? static_cast<int32_t>(TokenListCount(msg->tokens)) : kTokenNoMsg;
}

int32_t TokenMsgSetToken(TokenMsg* msg, uint32_t index, uint16_t type, TokenValue value) {
    if (msg == nullptr) return kTokenNoMsg;
    if (msg->ctx == nullptr || msg->tokens == nullptr) return kTokenNoCtx;
    // The bound is the list's own count, which keeps the walk below on real nodes even when the
    // header's count is larger.
    if (index >= msg->tokens->count) return kTokenBadIndex;
    TokenListNode* node = msg->tokens->head;
    for (uint32_t i = 0; i < index; ++i)
        node = node->next;
    // The new token is made before the old one is destroyed, so a failure leaves the message as it
    // was.
    Token* token = TokenCreate(msg->ctx, type, value);
    if (token == nullptr) return kTokenNoValue;
    TokenDestroy(msg->ctx, static_cast<Token*>(node->data));
    node->data = token;
    return 0;
}

TokenMsg* TokenMsgDup(const TokenMsg* msg) {
    if (msg == nullptr || msg->ctx == nullptr) return nullptr;
    const uint32_t n = TokenListCount(msg->tokens);
    Token* tokens = nullptr;
    if (n > 0) {
        tokens = static_cast<Token*>(TokenAlloc(msg->ctx, n * sizeof(Token)));
        if (tokens == nullptr) return nullptr;
    }
    TokenMsgGet(msg, nullptr, nullptr, nullptr, nullptr, tokens);
    TokenMsg* copy = TokenMsgCreateFrom(msg->ctx, msg->catalogue, msg->variant, msg->id,
                                        msg->count, {tokens, n});
    // Only the temporary array is freed, since the pointers inside its tokens still belong to the
    // source message.
    TokenFree(msg->ctx, tokens);
    if (copy != nullptr && TokenListCount(copy->tokens) != n) {
        TokenMsgDestroy(copy);  // a token could not be copied
        return nullptr;
    }
    return copy;
}

int32_t TokenMsgCompare(const TokenMsg* a, const TokenMsg* b, int32_t* error) {
    int32_t ignored = 0;
    // Pointing at a local lets the code below store an error without testing for null each time.
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (a == nullptr || b == nullptr) {
        *error = kTokenNoMsg;
        return 0;
    }
    // One context is enough, as the comparison itself does not use it.
    if (a->ctx == nullptr && b->ctx == nullptr) {
        *error = kTokenNoCtx;
        return 0;
    }
    const uint32_t na = TokenListCount(a->tokens), nb = TokenListCount(b->tokens);
    // Widening to 64 bits keeps the sign: 0 against 0xFFFFFFFF gives -4294967295, where unsigned
    // 32-bit arithmetic would give 1.
    if (na != nb) return TokenClampDiff(int64_t{na} - nb);
    if (a->catalogue != b->catalogue) return TokenClampDiff(int64_t{a->catalogue} - b->catalogue);
    // The variant and the header's count take no part, so messages that differ only in those
    // compare as equal.
    if (a->id != b->id) return TokenClampDiff(int64_t{a->id} - b->id);
    // A null list counts as 0 tokens, so the head is read only when the count shows that there is
    // a list.
    const TokenListNode* x = na > 0 ? a->tokens->head : nullptr;
    const TokenListNode* y = nb > 0 ? b->tokens->head : nullptr;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        const auto* ta = static_cast<const Token*>(x->data);
        const auto* tb = static_cast<const Token*>(y->data);
        // The type indexes TokenTypes below, so it has to be checked first.
        if (!TokenTypeIsValid(ta->type) || !TokenTypeIsValid(tb->type)) return 0;
        if (ta->type != tb->type) return int32_t{ta->type} - tb->type;
        if (const int32_t r = TokenTypes[ta->type].compare(ta, tb); r != 0) return r;
    }
    return 0;
}

const GlossaDateTime* TokenDateMsgValue(const TokenMsg* msg) {
    // Requiring exactly one token also rules out a null list, so the head can be read below.
    if (msg == nullptr || msg->catalogue != kTokenPlainCatalog ||
        TokenListCount(msg->tokens) != 1) {
        return nullptr;
    }
    const auto* token = static_cast<const Token*>(msg->tokens->head->data);
    // The date still belongs to the token, so the pointer is good only until the message is
    // destroyed or that token is replaced.
    return token->type == kTokenDate ? static_cast<const GlossaDateTime*>(token->value.ptr)
                                     : nullptr;
}

TokenCtx* TokenMsgCtx(const TokenMsg* msg) {
    return msg != nullptr ? msg->ctx : nullptr;
}
