// Tests of the token library's containers: lists, arrays, pointer lists
// and the memory file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/logs/tokenarray.h"
#include "diskserver/logs/tokenlist.h"
#include "diskserver/logs/tokenmemfile.h"
#include "platform/kernel/kernel.h"

namespace {

// Exercises the containers through a fixture that makes a new token context for each test and
// destroys it afterwards, so a test destroys its containers before its body ends. ListOf builds a
// list by appending, and Items reads it back along the next links while checking the count, so a
// comparison of contents also checks the list's bookkeeping. List elements are small integers cast
// to pointers; nothing dereferences them, so no element routine is needed to free them. The last
// test works through the memory file's operation table instead and passes the context as the open
// argument.
class Containers : public testing::Test {
  protected:
    void SetUp() override { ctx = TokenCtxCreate(Alloc, TvFree, nullptr); }
    void TearDown() override { TokenCtxDestroy(ctx); }

    // A list of the small integers `values` (stored as the element words).
    TokenList* ListOf(std::initializer_list<intptr_t> values) {
        TokenList* list = TokenListCreate(ctx);
        for (intptr_t v : values)
            TokenListAppend(list, reinterpret_cast<void*>(v));
        return list;
    }
    static std::vector<intptr_t> Items(const TokenList* list) {
        std::vector<intptr_t> out;
        for (const TokenListNode* n = list->head; n != nullptr; n = n->next)
            out.push_back(reinterpret_cast<intptr_t>(n->data));
        // A list with count 0 has no tail node to look at. The check shows only that nothing
        // follows the tail, not that the walk ended on it; appending after a removal, below,
        // covers that.
        if (list->count > 0) {
            EXPECT_EQ(list->tail->next, nullptr);
        }
        EXPECT_EQ(out.size(), list->count);
        return out;
    }

    TokenCtx* ctx = nullptr;
};

using V = std::vector<intptr_t>;

TEST_F(Containers, ListInsertRemoveAndLookups) {
    // Each row inserts 9 into a new list {1, 2}. The reference matters only for positions -2 and
    // -3; in the other rows refIndex 0 is a filler.
    struct Insert {
        int32_t position;
        int refIndex;  // -1: a node that is not in the list
        bool made;
        V after;
    };
    // Position 1 means after the first node, giving 1, 9, 2, while 5 exceeds the two nodes and
    // falls back to the tail. Before node 2 and after node 1 would be the same place, so -2 with
    // index 1 also gives 1, 9, 2.
    const Insert inserts[] = {
        {0, 0, true, {9, 1, 2}},   {-1, 0, true, {1, 2, 9}},  {1, 0, true, {1, 9, 2}},
        {5, 0, true, {1, 2, 9}},   {-2, 0, true, {9, 1, 2}},  {-2, 1, true, {1, 9, 2}},
        {-3, 1, true, {1, 2, 9}},  {-2, -1, false, {1, 2}},   {-3, -1, false, {1, 2}},
        {-4, 0, false, {1, 2}},
    };
    for (const Insert& c : inserts) {
        TokenList* list = ListOf({1, 2});
        // This node is never linked, so an insert relative to it must fail by searching the list,
        // not by following the pointer it was given.
        TokenListNode stranger;
        // TokenListBefore counts from 1 for positive positions, hence the + 1: refIndex 0 asks for
        // position 1 and gets the node holding 1.
        TokenListNode* ref = c.refIndex < 0 ? &stranger : TokenListBefore(list, c.refIndex + 1);
        TokenListNode* node = TokenListInsert(list, reinterpret_cast<void*>(9), c.position, ref);
        EXPECT_EQ(node != nullptr, c.made) << c.position;
        EXPECT_EQ(Items(list), c.after) << c.position;
        TokenListDestroy(list, nullptr, nullptr);
    }

    struct Remove {
        V start;
        int32_t position;
        // Zero can stand for no node because TokenListData gives null for a null node and no row
        // stores the element 0.
        intptr_t got;  // 0: none
        V after;
    };
    // Positions here are 0-based indexes, unlike those of TokenListBefore: 1 takes the 2 out of
    // {1, 2, 3}, and 3 is already past the end. Position -2 has a meaning for Insert only and
    // removes nothing.
    const Remove removes[] = {
        {{1}, 0, 1, {}},          {{1, 2, 3}, 3, 0, {1, 2, 3}}, {{1, 2, 3}, -1, 3, {1, 2}},
        {{1, 2, 3}, 1, 2, {1, 3}}, {{}, 0, 0, {}},              {{1, 2}, -2, 0, {1, 2}},
    };
    for (const Remove& c : removes) {
        TokenList* list = TokenListCreate(ctx);
        for (intptr_t v : c.start)
            TokenListAppend(list, reinterpret_cast<void*>(v));
        TokenListNode* node = TokenListRemove(list, c.position);
        EXPECT_EQ(reinterpret_cast<intptr_t>(TokenListData(node)), c.got) << c.position;
        EXPECT_EQ(Items(list), c.after);
        TokenListFreeNode(list, node, nullptr);
        // The tail stays right: appending after a removal goes to the end.
        TokenListAppend(list, reinterpret_cast<void*>(7));
        EXPECT_EQ(Items(list).back(), 7);
        TokenListDestroy(list, nullptr, nullptr);
    }

    TokenList* list = ListOf({1, 2, 3});
    // Position 0 and position 1 both name the head here, since positive positions count from 1; 3
    // is therefore the last of three nodes and 4 finds nothing.
    EXPECT_EQ(TokenListData(TokenListBefore(list, 0)), reinterpret_cast<void*>(1));
    EXPECT_EQ(TokenListData(TokenListBefore(list, 3)), reinterpret_cast<void*>(3));
    EXPECT_EQ(TokenListBefore(list, 4), nullptr);
    EXPECT_EQ(TokenListData(TokenListBefore(list, -1)), reinterpret_cast<void*>(2));
    TokenListNode* middle = TokenListBefore(list, 2);
    // Unlinking does not free the node, so the second call can still pass the pointer and gets
    // null because the search no longer finds it. The node must be freed only after both calls.
    EXPECT_EQ(TokenListUnlink(list, middle), middle);
    EXPECT_EQ(TokenListUnlink(list, middle), nullptr);
    TokenListFreeNode(list, middle, nullptr);
    EXPECT_EQ(Items(list), (V{1, 3}));
    TokenList* single = ListOf({5});
    EXPECT_EQ(TokenListData(TokenListBefore(single, -1)), reinterpret_cast<void*>(5));
    TokenListDestroy(single, nullptr, nullptr);
    TokenListDestroy(list, nullptr, nullptr);
}

TEST_F(Containers, ListWalksAndClearFreeEveryNode) {
    TokenList* list = ListOf({1, 2, 3, 4});
    int calls = 0;
    // A routine that stops at once still leaves no node behind (ASan checks).
    TokenListClear(
        list,
        [](void*, void* arg) {
            // Returning 0 ends the calls after the first element, so the counter stays at 1
            // although four nodes are freed.
            ++*static_cast<int*>(arg);
            return 0;
        },
        &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TokenListCount(list), 0u);
    // Refilling the same list works only if the clear reset its head and tail as well as its
    // count.
    for (intptr_t v : {1, 2, 3, 4})
        TokenListAppend(list, reinterpret_cast<void*>(v));
    std::vector<intptr_t> seen;
    TokenListWalkN(
        list, 3,
        [](TokenListNode* n, void* arg) {
            static_cast<std::vector<intptr_t>*>(arg)->push_back(reinterpret_cast<intptr_t>(n->data));
            // The routine always asks to go on, so the limit of 3 alone keeps element 4 out of the
            // result.
            return 1;
        },
        &seen);
    EXPECT_EQ(seen, (V{1, 2, 3}));
    intptr_t wanted = 3;
    TokenListNode* found = TokenListFind(
        list,
        [](TokenListNode* n, void* arg) {
            return static_cast<int32_t>(reinterpret_cast<intptr_t>(n->data) ==
                                        *static_cast<intptr_t*>(arg));
        },
        &wanted);
    EXPECT_EQ(TokenListData(found), reinterpret_cast<void*>(3));
    TokenListDestroy(list, nullptr, nullptr);
}

TEST_F(Containers, ArrayGrowsByItsStepAndRefusesWrappingSizes) {
    TokenArray* a = TokenArrayCreate(ctx, 0, 4, 20);
    ASSERT_NE(a, nullptr);
    // Capacity is in bytes: a step of 20 elements of 4 bytes each gives 80, even though the array
    // starts empty.
    EXPECT_EQ(a->capacity, 80u);
    EXPECT_EQ(TokenArrayAt(a, 0), nullptr);
    // Append returns the index of the first element it added. Nineteen elements need 76 bytes,
    // which is still below the capacity.
    for (uint32_t i = 0; i < 19; ++i)
        EXPECT_EQ(TokenArrayAppend(a, &i, 1), static_cast<int64_t>(i));
    EXPECT_EQ(a->capacity, 80u);
    // This is the twentieth element, with value 19 at index 19. Growth happens when the need
    // equals the capacity, not only when it exceeds it, so one more step makes 160 bytes.
    const uint32_t twenty = 19;
    EXPECT_EQ(TokenArrayAppend(a, &twenty, 1), 19);  // need 80 reaches 80
    EXPECT_EQ(a->capacity, 160u);
    EXPECT_EQ(TokenArrayCount(a), 20u);

    // Insert, fill, replace and delete keep the order.
    const uint32_t ab[] = {100, 101};
    // The array becomes 0, 100, 101, 1 and so on; the two sevens then go in front, which moves 100
    // to index 3.
    TokenArrayInsert(a, 1, ab, 2);
    const uint32_t seven = 7;
    EXPECT_TRUE(TokenArrayInsertFill(a, 0, 2, &seven));
    auto at = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, TokenArrayAt(a, i), 4);
        return v;
    };
    EXPECT_EQ((std::vector<uint32_t>{at(0), at(1), at(2), at(3), at(4), at(5)}),
              (std::vector<uint32_t>{7, 7, 0, 100, 101, 1}));
    // Two elements, 100 and 101, give way to the single 101, so the 1 that followed them moves
    // from index 5 to 4.
    EXPECT_TRUE(TokenArrayReplace(a, 3, 2, ab + 1, 1));
    EXPECT_EQ(at(3), 101u);
    EXPECT_EQ(at(4), 1u);
    TokenArrayDelete(a, 0, 2);
    TokenArrayDelete(a, 1000, 5);  // beyond the array: nothing
    EXPECT_EQ(at(0), 0u);
    // 20 elements, plus 2 inserted, plus 2 filled, less 1 by the replacement and 2 deleted, leave
    // 21. Shrinking then cuts the capacity to exactly 21 * 4 = 84 bytes.
    EXPECT_EQ(TokenArrayCount(a), 21u);
    EXPECT_TRUE(TokenArrayShrink(a));
    EXPECT_EQ(a->capacity, 84u);

    // Needs that do not fit the address range change nothing.
    const size_t count = TokenArrayCount(a);
    EXPECT_FALSE(TokenArrayReserve(a, SIZE_MAX / 2));
    // Multiplied by the element size of 4, this count wraps to exactly 0, so an unchecked product
    // would look like a request for no bytes at all.
    EXPECT_EQ(TokenArrayInsert(a, 0, nullptr, SIZE_MAX / 4 + 1), nullptr);
    EXPECT_EQ(TokenArrayAppend(a, nullptr, SIZE_MAX - 1), -1);
    EXPECT_FALSE(TokenArrayInsertFill(a, 0, SIZE_MAX / 3, nullptr));
    EXPECT_EQ(TokenArrayCount(a), count);
    EXPECT_EQ(a->capacity, 84u);
    EXPECT_EQ(TokenArrayCreate(ctx, SIZE_MAX / 2, 4, 1), nullptr);
    EXPECT_EQ(TokenArrayCreate(ctx, 1, 0, 1), nullptr);
    TokenArrayDestroy(a);

    TokenArray* text = TokenArrayCreate(ctx, 0, 2, 8);
    EXPECT_EQ(TokenArrayAppendMStr(text, u"abc", true), 4u);
    // The two results add up to 5 while the array holds 4 elements, so the return value must not
    // be taken as the number of elements added.
    EXPECT_EQ(TokenArrayAppendMStr(text, u"", false), 1u);
    EXPECT_EQ(TokenArrayCount(text), 4u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(TokenArrayAt(text, 0))), u"abc");
    TokenArrayDestroy(text);
}

TEST_F(Containers, PointerListIsOneBased) {
    TokenPtrList* list = TokenPtrListCreate(ctx);
    int x = 0, y = 0, z = 0;
    for (int* p : {&x, &y, &x, &z})
        ASSERT_TRUE(TokenPtrListAppend(list, p));
    EXPECT_EQ(TokenPtrListCount(list), 4u);
    EXPECT_EQ(TokenPtrListGet(list, 0), nullptr);
    EXPECT_EQ(TokenPtrListGet(list, 5), nullptr);
    EXPECT_EQ(TokenPtrListGet(list, 2), &y);
    // The value x is in the list twice and the first position wins. Since positions start at 1, 0
    // is free to mean not found.
    EXPECT_EQ(TokenPtrListFind(list, &x), 1u);
    EXPECT_EQ(TokenPtrListFind(list, nullptr), 0u);
    // Only the first x goes, leaving y, x, z, so the other x is now at position 2.
    TokenPtrListRemove(list, &x);
    EXPECT_EQ(TokenPtrListFind(list, &x), 2u);
    TokenPtrListRemoveAt(list, 0);
    EXPECT_EQ(TokenPtrListCount(list), 3u);
    TokenPtrList* other = TokenPtrListCreate(ctx);
    TokenPtrListAppend(other, &x);
    TokenPtrListAppend(other, &z);
    // Each pointer held by the other list is taken out of this one; x and z go and y remains.
    TokenPtrListRemoveAll(list, other);
    EXPECT_EQ(TokenPtrListCount(list), 1u);
    EXPECT_EQ(TokenPtrListData(list)[0], &y);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(TokenPtrListAppend(list, &z));  // grows past the 20 of its creation
    EXPECT_EQ(TokenPtrListGet(list, 101), &z);
    TokenPtrListDestroy(other);
    TokenPtrListDestroy(list);
}

TEST_F(Containers, MemoryFileReadsAtPositionsAndWritesAtTheEnd) {
    const TokenFileOps& ops = kTokenMemFileOps;
    const TokenFileHandle h = ops.open(0, ctx);
    ASSERT_GE(h, 0);
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ops.write(h, bytes, 10), 10);
    uint8_t got[3] = {};
    // A positioned read leaves the cursor behind the bytes it took, here at 7.
    EXPECT_EQ(ops.readAt(h, 4, got, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{4, 5, 6}));
    const uint8_t more[2] = {50, 51};
    EXPECT_EQ(ops.writeAt(h, 0, more, 2), 2);  // appended after byte 9
    uint8_t all[16] = {};
    // Ten bytes plus the two appended make 12, so a request for 16 comes back short rather than
    // failing.
    EXPECT_EQ(ops.readAt(h, 0, all, 16), 12);
    EXPECT_EQ(all[0], 0);
    EXPECT_EQ(all[10], 50);
    EXPECT_EQ(ops.read(h, all, 16), 0);  // the cursor is at the end
    EXPECT_EQ(ops.readAt(h, 100, all, 4), 0);
    // A read of no bytes still moves the cursor, to 3 here, without using the null buffer; the
    // next read shows this by starting with byte 3.
    EXPECT_EQ(ops.readAt(h, 3, nullptr, 0), 0);
    EXPECT_EQ(ops.read(h, all, 2), 2);
    EXPECT_EQ(all[0], 3);
    EXPECT_EQ(ops.close(h), 0);
}

}  // namespace
