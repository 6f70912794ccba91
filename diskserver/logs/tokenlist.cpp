// TokenList: nodes from the context, a head and a tail.
#include "diskserver/logs/tokenlist.h"

namespace {

// The node before `node`, null when it is the head; `found` tells whether
// `node` is in the list at all.
TokenListNode* Predecessor(const TokenList* list, const TokenListNode* node, bool* found) {
    // A node has no link back, so this walks from the head with prev one step behind. The cost
    // grows with the node's place in the list.
    TokenListNode* prev = nullptr;
    for (TokenListNode* n = list->head; n != nullptr; prev = n, n = n->next) {
        if (n == node) {
            *found = true;
            // For the head this is null, the same as for an absent node, which is why callers must
            // look at found.
            return prev;
        }
    }
    *found = false;
    return nullptr;
}

// Links `node` after `prev` (at the head when prev is null).
void LinkAfter(TokenList* list, TokenListNode* prev, TokenListNode* node) {
    if (prev == nullptr) {
        node->next = list->head;
        list->head = node;
    } else {
        // The new node takes over the old link before prev is changed, or the rest of the list
        // would be lost.
        node->next = prev->next;
        prev->next = node;
    }
    // A node with nothing after it is the new tail; this also covers the first node of an empty
    // list.
    if (node->next == nullptr) list->tail = node;
    ++list->count;
}

void UnlinkAfter(TokenList* list, TokenListNode* prev, TokenListNode* node) {
    if (prev == nullptr) {
        list->head = node->next;
    } else {
        prev->next = node->next;
    }
    // When the only node leaves, prev is null and so the tail becomes null together with the head.
    if (list->tail == node) list->tail = prev;
    node->next = nullptr;
    --list->count;
}

// The node at 0-based index i, or null.
TokenListNode* NodeAt(const TokenList* list, uint32_t i) {
    TokenListNode* n = list->head;
    // An index at or past the count runs off the end and gives null.
    for (; n != nullptr && i > 0; --i)
        n = n->next;
    return n;
}

}  // namespace

TokenList* TokenListCreate(TokenCtx* ctx) {
    auto* list = static_cast<TokenList*>(TokenAlloc(ctx, sizeof(TokenList)));
    if (list != nullptr) *list = TokenList{ctx, 0, nullptr, nullptr};
    return list;
}

void TokenListDestroy(TokenList* list, TokenElemFn routine, void* arg) {
    if (list == nullptr) return;
    TokenListClear(list, routine, arg);
    TokenFree(list->ctx, list);
}

void TokenListClear(TokenList* list, TokenElemFn routine, void* arg) {
    if (list == nullptr) return;
    if (routine != nullptr) {
        // The routine sees the elements in a pass of its own, so a 0 from it only spares the
        // remaining elements; every node is still freed below. Elements it does not release stay
        // the caller's.
        for (TokenListNode* n = list->head; n != nullptr; n = n->next) {
            if (routine(n->data, arg) == 0) break;
        }
    }
    for (TokenListNode* n = list->head; n != nullptr;) {
        // The link is read before the node is freed.
        TokenListNode* next = n->next;
        TokenFree(list->ctx, n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

uint32_t TokenListCount(const TokenList* list) {
    return list != nullptr ? list->count : 0;
}

TokenListNode* TokenListInsert(TokenList* list, void* element, int32_t position,
                               TokenListNode* ref) {
    if (list == nullptr) return nullptr;
    TokenListNode* prev = nullptr;
    if (position == kTokenListTail) {
        prev = list->tail;
    } else if (position == kTokenListBeforeRef || position == kTokenListAfterRef) {
        bool found = false;
        TokenListNode* before = Predecessor(list, ref, &found);
        // An absent or null reference node fails before anything is allocated or linked.
        if (!found || ref == nullptr) return nullptr;
        prev = position == kTokenListBeforeRef ? before : ref;
    } else if (position > 0) {
        // A positive position is the 0-based index the new node will have. In a list of 3,
        // position 2 links it after the node at index 1, while 3 or more puts it at the tail.
        prev = static_cast<uint32_t>(position) >= list->count
                   ? list->tail
                   : NodeAt(list, static_cast<uint32_t>(position) - 1);
    } else if (position != kTokenListHead) {
        return nullptr;
    }
    // The place is settled first, so a failed allocation leaves the list unchanged.
    auto* node = static_cast<TokenListNode*>(TokenAlloc(list->ctx, sizeof(TokenListNode)));
    if (node == nullptr) return nullptr;
    node->data = element;
    LinkAfter(list, prev, node);
    return node;
}

TokenListNode* TokenListAppend(TokenList* list, void* element) {
    return TokenListInsert(list, element, kTokenListTail, nullptr);
}

TokenListNode* TokenListPrepend(TokenList* list, void* element) {
    return TokenListInsert(list, element, kTokenListHead, nullptr);
}

TokenListNode* TokenListUnlink(TokenList* list, TokenListNode* node) {
    if (list == nullptr || list->count == 0 || node == nullptr) return nullptr;
    bool found = false;
    TokenListNode* prev = Predecessor(list, node, &found);
    if (!found) return nullptr;
    // The node is only detached, not freed: the caller owns it and can pass it to
    // TokenListFreeNode.
    UnlinkAfter(list, prev, node);
    return node;
}

TokenListNode* TokenListRemove(TokenList* list, int32_t position) {
    if (list == nullptr || list->count == 0) return nullptr;
    uint32_t index = 0;
    if (position == kTokenListTail) {
        // The empty list was turned away above, so this cannot wrap.
        index = list->count - 1;
    } else if (position >= 0) {
        index = static_cast<uint32_t>(position);
        if (index >= list->count) return nullptr;
    } else {
        return nullptr;
    }
    // Index 0 has no predecessor and takes the head. For the tail of a list of 4 the index is 3,
    // and the node is reached through the one at index 2.
    TokenListNode* prev = index == 0 ? nullptr : NodeAt(list, index - 1);
    TokenListNode* node = prev == nullptr ? list->head : prev->next;
    UnlinkAfter(list, prev, node);
    return node;
}

TokenListNode* TokenListBefore(const TokenList* list, int32_t position) {
    if (list == nullptr || list->count == 0) return nullptr;
    // The head has nothing before it, so the head itself is returned, as it is for the tail of a
    // list of one. Otherwise position 2 gives the node at index 1, and a position above the count
    // gives null.
    if (position == kTokenListHead) return list->head;
    if (position == kTokenListTail)
        return list->count == 1 ? list->head : NodeAt(list, list->count - 2);
    if (position > 0) return NodeAt(list, static_cast<uint32_t>(position) - 1);
    return nullptr;
}

void* TokenListData(const TokenListNode* node) {
    return node != nullptr ? node->data : nullptr;
}

void TokenListFreeNode(TokenList* list, TokenListNode* node, TokenElemFn routine) {
    if (list == nullptr || node == nullptr) return;
    if (routine != nullptr) routine(node->data, nullptr);
    // The node must already be unlinked, because neither the links nor the count are updated here.
    TokenFree(list->ctx, node);
}

void TokenListWalk(TokenList* list, TokenNodeFn routine, void* arg) {
    // The count is taken once at the start, so a routine that keeps appending cannot make the walk
    // endless.
    TokenListWalkN(list, TokenListCount(list), routine, arg);
}

void TokenListWalkN(TokenList* list, uint32_t n, TokenNodeFn routine, void* arg) {
    if (list == nullptr || routine == nullptr) return;
    for (TokenListNode* node = list->head; node != nullptr && n > 0; --n) {
        TokenListNode* next = node->next;  // the routine may free the node it is given
        if (routine(node, arg) == 0) return;
        node = next;
    }
}

TokenListNode* TokenListFind(TokenList* list, TokenNodeFn routine, void* arg) {
    if (list == nullptr || routine == nullptr) return nullptr;
    for (TokenListNode* node = list->head; node != nullptr; node = node->next) {
        // Non-zero means a match here, whereas in the walks 0 means stop. The routine must not
        // free the node, which is read again or returned afterwards.
        if (routine(node, arg) != 0) return node;
    }
    return nullptr;
}
