// TokenPtrList: a TokenArray of pointers, 1-based.
#include <algorithm>

#include "diskserver/logs/tokenarray.h"

namespace {

constexpr size_t kPtrListRoom = 20;

}  // namespace

TokenPtrList* TokenPtrListCreate(TokenCtx* ctx) {
    auto* list = static_cast<TokenPtrList*>(TokenAlloc(ctx, sizeof(TokenPtrList)));
    if (list == nullptr) return nullptr;
    list->array = TokenArrayCreate(ctx, 0, sizeof(void*), kPtrListRoom);
    // A list is never handed out without its array, so the other functions test only the list for
    // null.
    if (list->array == nullptr) {
        TokenFree(ctx, list);
        return nullptr;
    }
    return list;
}

void TokenPtrListDestroy(TokenPtrList* list) {
    if (list == nullptr) return;
    // The context is known only through the array, so it must be read before the array is
    // destroyed.
    TokenCtx* ctx = list->array->ctx;
    TokenArrayDestroy(list->array);
    TokenFree(ctx, list);
}

bool TokenPtrListAppend(TokenPtrList* list, void* pointer) {
    // The address of the parameter is passed because the element stored is the pointer itself, not
    // what it points to.
    return list != nullptr && TokenArrayReserve(list->array, 1) &&
           TokenArrayAppend(list->array, &pointer, 1) >= 0;
}

size_t TokenPtrListCount(const TokenPtrList* list) {
    return list != nullptr ? TokenArrayCount(list->array) : 0;
}

void** TokenPtrListData(const TokenPtrList* list) {
    return list != nullptr ? reinterpret_cast<void**>(list->array->data) : nullptr;
}

void* TokenPtrListGet(const TokenPtrList* list, size_t index) {
    // Index 0 would wrap in index - 1. A null list counts 0 entries, so it is turned away here
    // before its data is read.
    if (index < 1 || index > TokenPtrListCount(list)) return nullptr;
    return TokenPtrListData(list)[index - 1];
}

// Gives the position of the first match; 0 is free to mean "not found" because positions start at
// 1.
size_t TokenPtrListFind(const TokenPtrList* list, const void* pointer) {
    const size_t n = TokenPtrListCount(list);
    void** data = TokenPtrListData(list);
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == pointer) return i + 1;
    }
    return 0;
}

void TokenPtrListRemove(TokenPtrList* list, const void* pointer) {
    // A pointer that is not in the list gives position 0, which TokenPtrListRemoveAt ignores.
    TokenPtrListRemoveAt(list, TokenPtrListFind(list, pointer));
}

void TokenPtrListRemoveAt(TokenPtrList* list, size_t index) {
    if (index >= 1 && index <= TokenPtrListCount(list)) TokenArrayDelete(list->array, index - 1, 1);
}

void TokenPtrListRemoveAll(TokenPtrList* list, const TokenPtrList* other) {
    // Each entry of `other` removes one occurrence: {A, A, B} without {A} leaves {A, B}. `other`
    // must be a different list, because n and i do not follow its removals.
    const size_t n = TokenPtrListCount(other);
    for (size_t i = 1; i <= n; ++i)
        TokenPtrListRemove(list, TokenPtrListGet(other, i));
}
