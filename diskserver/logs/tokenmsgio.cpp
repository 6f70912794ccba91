// Token messages in a token stream: the header record, then each token's
// type record and value record.
#include "diskserver/logs/tokenrecord.h"

int32_t TokenMsgWrite(TokenStream* stream, const TokenMsg* msg) {
    if (stream == nullptr) return kTokenNoStream;
    if (msg == nullptr) return kTokenNoMsg;
    if (msg->ctx == nullptr) return kTokenNoCtx;
    const TokenMsgHeaderRecord header{msg->catalogue, msg->variant, msg->id, msg->count};
    int32_t total = TokenRecordPut(stream, kTokenMsgHeaderItems, &header);
    if (total < 0) return total;
    uint32_t written = 0;
    for (const TokenListNode* n = msg->tokens != nullptr ? msg->tokens->head : nullptr;
         n != nullptr && written < msg->count; n = n->next, ++written) {
        const auto* token = static_cast<const Token*>(n->data);
        if (!TokenTypeIsValid(token->type)) break;
        const int32_t rc = TokenTypes[token->type].write(stream, token);
        if (rc < 0) return rc;
        total += rc;
    }
    return total;
}

TokenMsg* TokenMsgRead(TokenStream* stream) {
    if (stream == nullptr || stream->ctx == nullptr) return nullptr;
    TokenCtx* ctx = stream->ctx;
    TokenMsgHeaderRecord header;
    if (TokenRecordGet(stream, kTokenMsgHeaderItems, &header) < 0) return nullptr;
    TokenMsg* msg = TokenMsgCreate(ctx, header.catalogue, header.variant, header.id, header.count, {});
    if (msg == nullptr) return nullptr;
    // The count comes from the file: it bounds the loop, and nothing is
    // allocated by it; the first record that cannot be read ends the
    // message.
    for (uint32_t i = 0; i < header.count; ++i) {
        TokenTypeRecord type;
        if (TokenRecordGet(stream, kTokenTypeItems, &type) < 0 || !TokenTypeIsValid(type.type))
            break;
        int32_t error = 0;
        const TokenValue value = TokenTypes[type.type].read(stream, &error);
        if (error < 0) break;
        Token* token = TokenCreate(ctx, type.type, value);
        if (token == nullptr) {
            TokenValueRelease(ctx, type.type, value);
            break;
        }
        if (TokenListAppend(msg->tokens, token) == nullptr) {
            TokenDestroy(ctx, token);
            break;
        }
    }
    return msg;
}
