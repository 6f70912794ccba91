// The token context: the allocation and release routines that every token,
// message, container, stream and text of the token library comes from, an
// optional poll routine, and the list of the catalogues loaded through it.
//
// A context and everything made from it belong to one light-weight process
// at a time; the library takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/mstr.h"

struct TokenList;

// A block of `bytes` bytes, or null when memory is exhausted (the kernel
// library's Alloc).
using TokenAllocFn = void* (*)(size_t bytes);
using TokenReleaseFn = void (*)(void* block);
// Called by a reading token stream after each buffer fill.
using TokenPollFn = void (*)();

struct TokenCtx {
    TokenAllocFn alloc = nullptr;
    TokenReleaseFn release = nullptr;
    TokenPollFn poll = nullptr;
    TokenList* catalogs = nullptr;  // of TokenCatalog records
};

// A new context, or null when either routine is missing or memory fails.
TokenCtx* TokenCtxCreate(TokenAllocFn alloc, TokenReleaseFn release, TokenPollFn poll);
// Unloads every catalogue loaded through the context, frees their records
// and the list, then the context. What the caller took from the context is
// the caller's to free first. Null is ignored.
void TokenCtxDestroy(TokenCtx* ctx);

// A cleared block from the context; null for a null context, a size of 0 or
// exhausted memory.
void* TokenAlloc(TokenCtx* ctx, size_t bytes);
// Gives a block back; a null context or block does nothing.
void TokenFree(TokenCtx* ctx, void* block);
// Runs the poll routine when the context has one.
void TokenCtxPoll(TokenCtx* ctx);

// A copy of s from the context (length + 1 units), or null for a null s or
// when memory fails.
MChar* TokenMStrDup(TokenCtx* ctx, const MChar* s);
// A one-unit empty string from the context, or null.
MChar* TokenMStrEmpty(TokenCtx* ctx);
