// TokenArray: a block from the context with a byte capacity, a used size, a
// read cursor and a grow step. Every size is computed with overflow checks:
// a need that does not fit is a memory failure and changes nothing.
#include "diskserver/logs/tokenarray.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps fixed-size elements packed in one block that grows by replacement. Inserts, appends and
// fills go through OpenGap, which asks Room for space, moves the tail up and raises the used size;
// the caller then writes the gap. Room calls Regrow when the need reaches the capacity, so an
// address taken earlier is stale after a call that may grow or shrink the array. Reads move a byte
// cursor that inserts and deletes do not adjust. Products and sums of caller counts are checked
// for overflow before the array changes.
bool Mul(size_t a, size_t b, size_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

bool Add(size_t a, size_t b, size_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Replaces the block by one of `capacity` bytes holding the used bytes.
bool Regrow(TokenArray* array, size_t capacity) {
    // The new block is filled before the old one is released, so a failed allocation leaves the
    // array as it was. A capacity of 0 leaves the array with no block at all. The capacity must
    // not be below the used size, or the copy would overrun the new block.
    uint8_t* block = nullptr;
    if (capacity > 0) {
        block = static_cast<uint8_t*>(TokenAlloc(array->ctx, capacity));
        if (block == nullptr) return false;
        if (array->used > 0) std::memcpy(block, array->data, array->used);
    }
    TokenFree(array->ctx, array->data);
    array->data = block;
    array->capacity = capacity;
    return true;
}

// Room for `bytes` more bytes: grows to need + grow step when the need
// reaches the capacity.
bool Room(TokenArray* array, size_t bytes) {
    size_t need = 0, grown = 0;
    if (!Add(array->used, bytes, &need)) return false;
    // A need equal to the capacity also grows. With 16 bytes used, a capacity of 24 and a grow
    // step of 8, 4 more bytes fit (20 < 24), but 8 more make 24 and lead to a block of 32.
    if (need < array->capacity) return true;
    if (!Add(need, array->grow, &grown)) return false;
    return Regrow(array, grown);
}

size_t Count(const TokenArray* array) {
    // The division relies on elemSize being non-zero, which TokenArrayCreate enforces.
    return array->used / array->elemSize;
}

// Opens a gap of `bytes` at element `index` (cut to the count): its byte
// offset, or SIZE_MAX when memory fails.
size_t OpenGap(TokenArray* array, size_t index, size_t bytes) {
    if (!Room(array, bytes)) return SIZE_MAX;
    // The product cannot overflow, because the cut index times the element size is at most the
    // used size. Inserting 2 elements of 4 bytes at index 1 of 3 gives offset 4: bytes 4 to 11
    // move to 12 to 19 and the used size goes from 12 to 20.
    const size_t at = std::min(index, Count(array)) * array->elemSize;
    if (bytes > 0 && at < array->used)
        std::memmove(array->data + at + bytes, array->data + at, array->used - at);
    array->used += bytes;
    return at;
}

}  // namespace

TokenArray* TokenArrayCreate(TokenCtx* ctx, size_t initialCount, size_t elemSize,
                             size_t growCount) {
    size_t used = 0, capacity = 0, grow = 0;
    if (elemSize == 0 || !Mul(initialCount, elemSize, &used) ||
        !Mul(std::max(initialCount, growCount), elemSize, &capacity) ||
        !Mul(growCount, elemSize, &grow)) {
        return nullptr;
    }
    auto* array = static_cast<TokenArray*>(TokenAlloc(ctx, sizeof(TokenArray)));
    if (array == nullptr) return nullptr;
    *array = TokenArray{0, 0, used, grow, elemSize, nullptr, ctx};
    // The used size is still 0 here, so Regrow copies nothing from the null data pointer. It is
    // set only once the block exists. For 2 initial elements of 8 bytes and a grow count of 4, the
    // used size becomes 16 and the capacity 32.
    if (!Regrow(array, capacity)) {
        TokenFree(ctx, array);
        return nullptr;
    }
    array->used = used;
    return array;
}

void TokenArrayDestroy(TokenArray* array) {
    if (array == nullptr) return;
    TokenFree(array->ctx, array->data);
    TokenFree(array->ctx, array);
}

void* TokenArrayAt(const TokenArray* array, size_t index) {
    if (array == nullptr || (index == 0 && array->used == 0)) return nullptr;
    size_t at = 0;
    // The bound is the capacity, not the used size, so an address in reserved room beyond the last
    // element is also returned.
    if (!Mul(index, array->elemSize, &at) || at >= array->capacity) return nullptr;
    return array->data + at;
}

size_t TokenArrayCount(const TokenArray* array) {
    return array != nullptr ? Count(array) : 0;
}

size_t TokenArrayElemSize(const TokenArray* array) {
    return array != nullptr ? array->elemSize : 0;
}

bool TokenArrayReserve(TokenArray* array, size_t count) {
    size_t bytes = 0;
    return array != nullptr && Mul(count, array->elemSize, &bytes) && Room(array, bytes);
}

void* TokenArrayInsert(TokenArray* array, size_t index, const void* source, size_t count) {
    size_t bytes = 0;
    if (array == nullptr || !Mul(count, array->elemSize, &bytes)) return nullptr;
    // A source must lie outside this array, since opening the gap can release the old block or
    // move the bytes it points to.
    const size_t at = OpenGap(array, index, bytes);
    if (at == SIZE_MAX) return nullptr;
    // With nothing to insert the result is still an address, or null if the array has no block, so
    // null alone does not prove a failure for a count of 0.
    if (bytes == 0) return array->data != nullptr ? array->data + at : nullptr;
    if (source != nullptr) {
        std::memcpy(array->data + at, source, bytes);
    } else {
        std::memset(array->data + at, 0, bytes);
    }
    return array->data + at;
}

int64_t TokenArrayAppend(TokenArray* array, const void* source, size_t count) {
    if (array == nullptr) return -1;
    const size_t first = Count(array);
    // A count of 0 skips the insert, whose null result could otherwise be taken for a failure.
    if (count > 0 && TokenArrayInsert(array, first, source, count) == nullptr) return -1;
    return static_cast<int64_t>(first);
}

size_t TokenArrayAppendMStr(TokenArray* array, const MChar* s, bool withTerminator) {
    if (array == nullptr || array->elemSize != sizeof(MChar)) return 0;
    const size_t count = static_cast<size_t>(MStrLen(s)) + (withTerminator && s != nullptr ? 1 : 0);
    // An empty append reports 1 because 0 is kept for failure.
    if (count == 0) return 1;
    return TokenArrayAppend(array, s, count) < 0 ? 0 : count;
}

bool TokenArrayInsertFill(TokenArray* array, size_t index, size_t count, const void* element) {
    size_t bytes = 0;
    if (array == nullptr || !Mul(count, array->elemSize, &bytes)) return false;
    const size_t at = OpenGap(array, index, bytes);
    if (at == SIZE_MAX) return false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* to = array->data + at + i * array->elemSize;
        if (element != nullptr) {
            std::memcpy(to, element, array->elemSize);
        } else {
            std::memset(to, 0, array->elemSize);
        }
    }
    return true;
}

void TokenArrayDelete(TokenArray* array, size_t index, size_t count) {
    if (array == nullptr) return;
    const size_t n = Count(array);
    if (index >= n) return;
    // Cutting the count first keeps both products within the used size, so they need no overflow
    // check. With 5 elements of 4 bytes, deleting 2 at index 1 moves the 8 bytes at offset 12 down
    // to 4 and leaves 12 used.
    count = std::min(count, n - index);
    const size_t at = index * array->elemSize;
    const size_t bytes = count * array->elemSize;
    std::memmove(array->data + at, array->data + at + bytes, array->used - at - bytes);
    array->used -= bytes;
}

bool TokenArrayReplace(TokenArray* array, size_t index, size_t oldCount, const void* source,
                       size_t newCount) {
    if (array == nullptr) return false;
    const size_t n = Count(array);
    // Testing index <= n first keeps n - index from wrapping. With 5 elements, replacing 2 at
    // index 3 is done in place; replacing 3 there takes the path below, where the delete is cut to
    // 2 and 3 are inserted.
    if (oldCount == newCount && index <= n && newCount <= n - index) {
        if (newCount > 0 && source != nullptr)
            std::memcpy(array->data + index * array->elemSize, source, newCount * array->elemSize);
        return true;
    }
    // Room first, so that a memory failure leaves the old elements in place.
    size_t bytes = 0;
    if (!Mul(newCount, array->elemSize, &bytes) || !Room(array, bytes)) return false;
    TokenArrayDelete(array, index, oldCount);
    return TokenArrayInsert(array, index, source, newCount) != nullptr || newCount == 0;
}

void TokenArrayReset(TokenArray* array) {
    if (array != nullptr) array->used = 0;
}

bool TokenArrayShrink(TokenArray* array) {
    // Afterwards the capacity equals the used size, so the next request for room replaces the
    // block again.
    return array != nullptr && Regrow(array, array->used);
}

void TokenArraySeek(TokenArray* array, size_t position) {
    if (array != nullptr) array->cursor = position;
}

size_t TokenArrayRead(TokenArray* array, void* destination, size_t count) {
    if (array == nullptr || array->cursor >= array->used || destination == nullptr) return 0;
    // The early return guarantees that the cursor is below the used size, so the subtraction
    // cannot wrap. Only whole elements are copied: with 10 bytes used, the cursor at 6 and 1-byte
    // elements, a request for 8 yields 4.
    const size_t n = std::min(count, (array->used - array->cursor) / array->elemSize);
    std::memcpy(destination, array->data + array->cursor, n * array->elemSize);
    array->cursor += n * array->elemSize;
    return n;
}
