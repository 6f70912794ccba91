// Lists: order, scans, the stable sort, items of the data type's record size
// and the arrays made from a list.
#include "platform/net/am/amlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/am/amrecords.h"

namespace {

// `seq` is the position at which an entry was appended, which lets a test check the order among
// equal keys.
struct Entry {
    uint32_t key;
    uint32_t seq;
};

// Walks the list once and returns copies of the entries. It begins and ends its own scan, so the
// caller must not have one open on the same list. The last AmListScan has to set the item to null
// as well as report that none is left.
std::vector<Entry> ScanAll(AmList* list) {
    std::vector<Entry> seen;
    EXPECT_EQ(AmListScanBegin(list), kAmOk);
    AmListItem* item = nullptr;
    int32_t rc = kAmOk;
    while ((rc = AmListScan(list, &item)) == kAmOk) {
        Entry e;
        std::memcpy(&e, AmListItemDataPtrGet(item), sizeof e);
        seen.push_back(e);
    }
    EXPECT_EQ(rc, kAmItemNotFound);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(AmListScanEnd(list), kAmOk);
    return seen;
}

// The context points to a bool that selects the direction. Negating the result reverses unequal
// keys but leaves 0 as 0, so ties are still ties when descending. The keys are compared, not
// subtracted, because an unsigned difference would wrap.
int32_t ByKey(const uint8_t* a, const uint8_t* b, void* descending) {
    Entry x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    const int32_t order = x.key < y.key ? -1 : x.key > y.key ? 1 : 0;
    return *static_cast<bool*>(descending) ? -order : order;
}

TEST(AmList, KeepsItsTypeAndScansInOrderWithStableItems) {
    AmList* list = nullptr;
    // Type 90 has no record size, so entries of the test's own layout can be appended.
    ASSERT_EQ(AmListCreate(90, &list), kAmOk);
    EXPECT_EQ(AmListDataTypeGet(list), 90);
    EXPECT_EQ(AmListScan(list, nullptr), kAmJobFailure);
    AmListItem* none = nullptr;
    EXPECT_EQ(AmListScan(list, &none), kAmJobFailure);  // no scan begun

    // The first item's bytes stay where they are while thousands follow.
    Entry first{7, 0};
    ASSERT_EQ(AmListItemAppend(list, &first, sizeof first), kAmOk);
    // This scan stays open while the 4,999 further items are appended, so `item` is held across
    // many reallocations of the list's vectors.
    ASSERT_EQ(AmListScanBegin(list), kAmOk);
    AmListItem* item = nullptr;
    ASSERT_EQ(AmListScan(list, &item), kAmOk);
    const uint8_t* at = AmListItemDataPtrGet(item);
    for (uint32_t i = 1; i < 5000; ++i) {
        const Entry e{i % 5, i};
        ASSERT_EQ(AmListItemAppend(list, &e, sizeof e), kAmOk);
    }
    // Growing the vectors moves pointers, not the blocks they point to.
    EXPECT_EQ(AmListItemDataPtrGet(item), at);
    EXPECT_EQ(AmListItemSizeGet(item), sizeof(Entry));
    AmListScanEnd(list);
    EXPECT_EQ(AmListItemCountGet(list), 5000u);

    const std::vector<Entry> seen = ScanAll(list);
    ASSERT_EQ(seen.size(), 5000u);
    // The first entry has sequence 0 and the loop appended 1 to 4999, so the sequence equals the
    // position.
    for (uint32_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].seq, i);
    AmListDestroy(list);
    AmListDestroy(nullptr);
}

TEST(AmList, SortIsStableInBothDirections) {
    AmList* list = nullptr;
    ASSERT_EQ(AmListCreate(90, &list), kAmOk);
    for (uint32_t i = 0; i < 3000; ++i) {
        // Since 7 and 11 share no factor, the keys run through all of 0 to 10 before repeating: 0,
        // 7, 3, 10, 6, 2, 9, 5, 1, 8, 4. Each key thus occurs about 273 times, spread over the
        // list.
        const Entry e{(i * 7) % 11, i};
        ASSERT_EQ(AmListItemAppend(list, &e, sizeof e), kAmOk);
    }
    // The second sort starts from the result of the first. Ties were in ascending sequence there
    // and must stay so, although the keys now descend.
    for (bool descending : {false, true}) {
        ASSERT_EQ(AmListSort(list, ByKey, &descending), kAmOk);
        const std::vector<Entry> seen = ScanAll(list);
        ASSERT_EQ(seen.size(), 3000u);
        for (size_t i = 1; i < seen.size(); ++i) {
            const Entry& a = seen[i - 1];
            const Entry& b = seen[i];
            if (a.key == b.key) {
                // Equal keys keep the order they had: ascending sequence.
                EXPECT_LT(a.seq, b.seq) << "at " << i;
            } else {
                // Neighbours with different keys must rise in the first pass and fall in the
                // second.
                EXPECT_EQ(a.key < b.key, !descending) << "at " << i;
            }
        }
    }
    EXPECT_EQ(AmListSort(list, nullptr, nullptr), kAmJobFailure);
    AmListDestroy(list);
}

TEST(AmList, ItemsOfTheTypesRecordBecomeAnArrayOfTypeAndJob) {
    EXPECT_EQ(AmListRecordSize(kAmTypeVendor), 916u);
    EXPECT_EQ(AmListRecordSize(kAmTypeExeList), 1455u);
    EXPECT_EQ(AmListRecordSize(kAmTypeQuit), 0u);

    AmList* list = nullptr;
    AmList* other = nullptr;
    ASSERT_EQ(AmListCreate(kAmTypeCnstAsset, &list), kAmOk);
    ASSERT_EQ(AmListCreate(kAmTypeCnstAsset, &other), kAmOk);
    AmListItem* a = nullptr;
    AmListItem* b = nullptr;
    AmListItem* foreign = nullptr;
    ASSERT_EQ(AmListItemCreate(list, &a), kAmOk);
    ASSERT_EQ(AmListItemCreate(list, &b), kAmOk);
    ASSERT_EQ(AmListItemCreate(other, &foreign), kAmOk);
    ASSERT_EQ(AmListItemSizeGet(a), kAmCnstRecBytes);
    // The record comes zeroed, so a caller needs to fill in only the fields it uses.
    for (uint32_t i = 0; i < kAmCnstRecBytes; ++i)
        ASSERT_EQ(AmListItemDataPtrGet(a)[i], 0) << i;
    AmListItemDataPtrGet(a)[0] = 1;
    AmListItemDataPtrGet(b)[0] = 2;
    // Created items count once they are added, in the order added.
    EXPECT_EQ(AmListItemCountGet(list), 0u);
    // The second item goes in first, so that the order of adding differs from the order of
    // creation. Adding it again fails because it is in the order already, and `foreign` fails
    // because another list owns it.
    EXPECT_EQ(AmListItemAdd(list, b), kAmOk);
    EXPECT_EQ(AmListItemAdd(list, b), kAmJobFailure);
    EXPECT_EQ(AmListItemAdd(list, foreign), kAmJobFailure);
    EXPECT_EQ(AmListItemAdd(list, a), kAmOk);
    const uint8_t wrongSize[4] = {};
    // Four bytes are not the 12 of this type's record.
    EXPECT_EQ(AmListItemAppend(list, wrongSize, sizeof wrongSize), kAmInvalidDataType);

    AmArray* array = nullptr;
    ASSERT_EQ(AmListToAmArray(list, 6, &array), kAmOk);
    EXPECT_EQ(AmArrayItemTypeGet(array), kAmTypeCnstAsset);
    EXPECT_EQ(AmArrayJobGet(array), 6);
    EXPECT_EQ(AmArrayItemSizeGet(array), kAmCnstRecBytes);
    ASSERT_EQ(AmArrayItemCountGet(array), 2u);
    // The marks come out as 2, 1: the order of adding. Index 2 equals the count and gives null.
    EXPECT_EQ(AmArrayItemPtrGet(array, 0)[0], 2);
    EXPECT_EQ(AmArrayItemPtrGet(array, 1)[0], 1);
    EXPECT_EQ(AmArrayItemPtrGet(array, 2), nullptr);
    AmArrayFree(array);
    // The item created and never added goes with its list.
    AmListDestroy(other);

    // An empty list of a type without a record: an empty array of that type.
    AmList* quit = nullptr;
    ASSERT_EQ(AmListCreate(kAmTypeQuit, &quit), kAmOk);
    AmListItem* none = nullptr;
    EXPECT_EQ(AmListItemCreate(quit, &none), kAmInvalidDataType);
    // No items and no record size still make a valid array, with the type and a count of 0.
    ASSERT_EQ(AmListToAmArray(quit, 1, &array), kAmOk);
    EXPECT_EQ(AmArrayItemTypeGet(array), kAmTypeQuit);
    EXPECT_EQ(AmArrayItemCountGet(array), 0u);
    AmArrayFree(array);
    // Items of different sizes make no array.
    const uint8_t two[2] = {}, three[3] = {};
    // Each append succeeds, since this type sets no size; the difference is found when the array
    // is made.
    ASSERT_EQ(AmListItemAppend(quit, two, sizeof two), kAmOk);
    ASSERT_EQ(AmListItemAppend(quit, three, sizeof three), kAmOk);
    EXPECT_EQ(AmListToAmArray(quit, 1, &array), kAmInvalidDataType);
    // Before the call the variable still held the address of the freed array. AmListToAmArray sets
    // it to null before it checks the sizes, so a failure leaves no stale pointer.
    EXPECT_EQ(array, nullptr);
    AmListDestroy(quit);
    AmListDestroy(list);

    // Types 1 and 20 are the ends of the accepted range, and both belong to it.
    EXPECT_EQ(AmArrayItemTypeValidate(1), kAmOk);
    EXPECT_EQ(AmArrayItemTypeValidate(20), kAmOk);
    EXPECT_EQ(AmArrayItemTypeValidate(0), kAmInvalidDataType);
    EXPECT_EQ(AmArrayItemTypeValidate(21), kAmInvalidDataType);
}

}  // namespace
