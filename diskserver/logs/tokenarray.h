// TokenArray: a growable array of fixed-size elements whose block comes from
// a token context, with a read cursor for byte arrays; and TokenPtrList, a
// list of pointers with 1-based access built on it.
//
// Sizes (capacity, used size, cursor, grow step) are bytes; indexes and
// counts are elements. A size that would not fit in memory's address range
// is a memory failure that changes nothing. Indexes and counts beyond the
// array are cut to it, so no call reaches past the used size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/logs/tokenctx.h"

struct TokenArray {
    size_t capacity = 0;
    size_t used = 0;
    size_t cursor = 0;
    size_t grow = 0;
    size_t elemSize = 0;
    uint8_t* data = nullptr;
    TokenCtx* ctx = nullptr;
};

// used = initialCount x elemSize (not initialised), cursor the same,
// capacity = max(initialCount, growCount) x elemSize, grow step growCount x
// elemSize. Null when memory fails or elemSize is 0.
TokenArray* TokenArrayCreate(TokenCtx* ctx, size_t initialCount, size_t elemSize,
                             size_t growCount);
void TokenArrayDestroy(TokenArray* array);  // null is ignored
// The address of element `index`; null for index 0 of an empty array, and
// for any index past the capacity.
void* TokenArrayAt(const TokenArray* array, size_t index);
size_t TokenArrayCount(const TokenArray* array);
size_t TokenArrayElemSize(const TokenArray* array);
// Room for `count` more elements: when used + count x elemSize reaches the
// capacity, a block of that size plus the grow step replaces the old one.
// False when memory fails (the array is unchanged).
bool TokenArrayReserve(TokenArray* array, size_t count);
// Inserts `count` elements at `index` (cut to the count), copied from
// `source` or cleared when it is null, moving the rest up. Their address, or
// null when memory fails.
void* TokenArrayInsert(TokenArray* array, size_t index, const void* source, size_t count);
// Inserts at the end: the index of the first element appended, or -1.
int64_t TokenArrayAppend(TokenArray* array, const void* source, size_t count);
// Appends MStrLen(s) units of s (one more with the terminator when
// `withTerminator`) to an array of 2-byte elements: that count, 1 when it is
// 0, 0 on failure (also for another element size).
size_t TokenArrayAppendMStr(TokenArray* array, const MChar* s, bool withTerminator);
// Inserts `count` copies of `element` (zeros when null) at `index`. False
// when memory fails.
bool TokenArrayInsertFill(TokenArray* array, size_t index, size_t count, const void* element);
// Removes `count` elements from `index`, moving the rest down.
void TokenArrayDelete(TokenArray* array, size_t index, size_t count);
// Replaces `oldCount` elements at `index` by `newCount` from `source`: in
// place when the counts agree, else delete then insert. False when memory
// fails.
bool TokenArrayReplace(TokenArray* array, size_t index, size_t oldCount, const void* source,
                       size_t newCount);
void TokenArrayReset(TokenArray* array);  // used size 0
// A block of exactly the used size replaces the data; false when memory
// fails.
bool TokenArrayShrink(TokenArray* array);
void TokenArraySeek(TokenArray* array, size_t position);  // the read cursor, in bytes
// Copies min(count, used - cursor) elements from the cursor and advances it:
// the number copied, 0 at (or past) the used size. For byte arrays.
size_t TokenArrayRead(TokenArray* array, void* destination, size_t count);

struct TokenPtrList {
    TokenArray* array = nullptr;
};

// Room for 20 pointers at creation; null when memory fails.
TokenPtrList* TokenPtrListCreate(TokenCtx* ctx);
void TokenPtrListDestroy(TokenPtrList* list);
bool TokenPtrListAppend(TokenPtrList* list, void* pointer);  // false when memory fails
size_t TokenPtrListCount(const TokenPtrList* list);
void** TokenPtrListData(const TokenPtrList* list);  // the first pointer's address, or null
// The pointer at 1-based `index`; null for index 0 or above the count.
void* TokenPtrListGet(const TokenPtrList* list, size_t index);
// The 1-based index of the first equal pointer, 0 when absent.
size_t TokenPtrListFind(const TokenPtrList* list, const void* pointer);
void TokenPtrListRemove(TokenPtrList* list, const void* pointer);  // the first equal one
void TokenPtrListRemoveAt(TokenPtrList* list, size_t index);       // 1-based; 0 does nothing
// Removes from `list` each pointer that `other` holds.
void TokenPtrListRemoveAll(TokenPtrList* list, const TokenPtrList* other);
