// The token context: its memory routines, its catalogue list and strings.
#include "diskserver/logs/tokenctx.h"

#include <cstring>

#include "diskserver/logs/tokencatalog.h"
#include "diskserver/logs/tokenlist.h"
#include "platform/glossa/glossa.h"

namespace {

// Supplies the memory and lifetime of a context: blocks come from the caller's routines, and
// TokenAlloc clears them before use. Creation makes the catalogue list through the new context
// itself; destruction passes this routine to the list, which hands it each record to unload and
// free. It returns 1 because 0 would end that pass early.
int32_t UnloadCatalog(void* element, void* arg) {
    auto* catalog = static_cast<TokenCatalog*>(element);
    if (catalog->handle != 0) MMUnloadMsgs(catalog->handle);
    TokenFree(static_cast<TokenCtx*>(arg), catalog);
    return 1;
}

}  // namespace

TokenCtx* TokenCtxCreate(TokenAllocFn alloc, TokenReleaseFn release, TokenPollFn poll) {
    if (alloc == nullptr || release == nullptr) return nullptr;
    auto* ctx = static_cast<TokenCtx*>(alloc(sizeof(TokenCtx)));
    if (ctx == nullptr) return nullptr;
    *ctx = TokenCtx{alloc, release, poll, nullptr};
    // The list allocates through the context, so the routines must already be in place.
    ctx->catalogs = TokenListCreate(ctx);
    if (ctx->catalogs == nullptr) {
        release(ctx);
        return nullptr;
    }
    return ctx;
}

void TokenCtxDestroy(TokenCtx* ctx) {
    if (ctx == nullptr) return;
    TokenListDestroy(ctx->catalogs, UnloadCatalog, ctx);
    // The list goes first because freeing its nodes and records still uses the context's release
    // routine.
    ctx->release(ctx);
}

void* TokenAlloc(TokenCtx* ctx, size_t bytes) {
    if (ctx == nullptr || bytes == 0) return nullptr;
    void* block = ctx->alloc(bytes);
    // Callers depend on the clearing: TokenMStrEmpty returns such a unit as its terminator, and
    // catalogue records get their terminated language name from it.
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void TokenFree(TokenCtx* ctx, void* block) {
    if (ctx != nullptr && block != nullptr) ctx->release(block);
}

void TokenCtxPoll(TokenCtx* ctx) {
    if (ctx != nullptr && ctx->poll != nullptr) ctx->poll();
}

MChar* TokenMStrDup(TokenCtx* ctx, const MChar* s) {
    if (s == nullptr) return nullptr;
    const size_t units = static_cast<size_t>(MStrLen(s)) + 1;
    auto* copy = static_cast<MChar*>(TokenAlloc(ctx, units * sizeof(MChar)));
    if (copy != nullptr) std::memcpy(copy, s, units * sizeof(MChar));
    return copy;
}

MChar* TokenMStrEmpty(TokenCtx* ctx) {
    return static_cast<MChar*>(TokenAlloc(ctx, sizeof(MChar)));
}
