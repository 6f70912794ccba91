// TokenList: a singly linked list whose nodes come from a token context; it
// holds the tokens of a message and the catalogues of a context.
//
// Positions: 0 the head, -1 the tail, n > 0 counted from the head; Insert
// also takes -2 (before a reference node) and -3 (after it). Routines walk
// from the head while they return nonzero. Lookups stop at the end of the
// list: no position or node the caller gives is trusted.
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenctx.h"

struct TokenListNode {
    TokenListNode* next = nullptr;
    void* data = nullptr;
};

struct TokenList {
    TokenCtx* ctx = nullptr;
    uint32_t count = 0;
    TokenListNode* head = nullptr;
    TokenListNode* tail = nullptr;  // kept so that appending costs the same at any length
};

inline constexpr int32_t kTokenListHead = 0;
inline constexpr int32_t kTokenListTail = -1;
inline constexpr int32_t kTokenListBeforeRef = -2;
inline constexpr int32_t kTokenListAfterRef = -3;

using TokenElemFn = int32_t (*)(void* element, void* arg);
using TokenNodeFn = int32_t (*)(TokenListNode* node, void* arg);

// An empty list, or null when memory fails (or no context).
TokenList* TokenListCreate(TokenCtx* ctx);
// TokenListClear, then frees the list. Null is ignored.
void TokenListDestroy(TokenList* list, TokenElemFn routine, void* arg);
// With a routine, calls it on each element from the head while it returns
// nonzero; then frees every node, whatever the routine returned.
void TokenListClear(TokenList* list, TokenElemFn routine, void* arg);
uint32_t TokenListCount(const TokenList* list);  // 0 for null

// Links a new node holding `element` at `position` (for -2 and -3 relative
// to `ref`; n > 0 after the first n nodes, at the tail when the list is
// shorter). The node, or null when memory fails, when `ref` is not in the
// list or for another negative position; the list is then unchanged.
TokenListNode* TokenListInsert(TokenList* list, void* element, int32_t position,
                               TokenListNode* ref);
TokenListNode* TokenListAppend(TokenList* list, void* element);
TokenListNode* TokenListPrepend(TokenList* list, void* element);
// Unlinks `node` when it is in the list and returns it; else null.
TokenListNode* TokenListUnlink(TokenList* list, TokenListNode* node);
// Unlinks and returns the node at 0 (head), -1 (tail) or n (0-based index
// n); null for an empty list or a position past the end. The caller frees
// the node (TokenListFreeNode).
TokenListNode* TokenListRemove(TokenList* list, int32_t position);
// Without unlinking: for n > 0 the n-th node counted from 1 (null when the
// list is shorter); for -1 the next-to-last node, or the only node; for 0
// the head; null for an empty list or another position.
TokenListNode* TokenListBefore(const TokenList* list, int32_t position);
void* TokenListData(const TokenListNode* node);  // null for a null node
// Calls the routine on the element when one is given, then frees the node.
void TokenListFreeNode(TokenList* list, TokenListNode* node, TokenElemFn routine);
void TokenListWalk(TokenList* list, TokenNodeFn routine, void* arg);
void TokenListWalkN(TokenList* list, uint32_t n, TokenNodeFn routine, void* arg);
// The first node for which the routine returns nonzero, or null.
TokenListNode* TokenListFind(TokenList* list, TokenNodeFn routine, void* arg);
