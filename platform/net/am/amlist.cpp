/*
 * Builds ordered collections of separately allocated items and flattens them into the contiguous
 * bytes of an AmArray. An item is first placed in the list's `owned`, which frees it with the
 * list, and takes part in counts, scans, sorts and arrays once it is also in `order`.
 * AmListItemCreate and AmListItemAdd do these two steps apart, so the caller can fill the record
 * in between; AmListItemAppend does both. The scan position lives in the list itself, so
 * AmListScanBegin must come before AmListScan, and nested scans of one list would disturb each
 * other.
 */
#include "platform/net/am/amlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/net/am/amarray.h"
#include "platform/net/am/amrecords.h"

struct AmListItem {
    // Compared by AmListItemAdd, so that an item cannot enter the order of a list that does not
    // own it.
    const AmList* owner = nullptr;
    // Null for an item of zero bytes.
    std::unique_ptr<uint8_t[]> data;
    uint32_t bytes = 0;
    bool inOrder = false;
};

struct AmList {
    int32_t dataType = 0;
    uint32_t recordBytes = 0;
    // Every item the list owns; `order` points into it.
    std::vector<std::unique_ptr<AmListItem>> owned;
    // Plain pointers, so sorting or growing this vector leaves the items where they are.
    std::vector<AmListItem*> order;
    bool scanning = false;
    // An index, not an iterator: it stays usable when `order` grows during a scan.
    size_t cursor = 0;
};

namespace {

struct RecordSize {
    int32_t dataType;
    uint32_t bytes;
};
// A type that is not in this table has record size 0, which the functions below take as "items of
// whatever size the caller appends".
constexpr RecordSize kRecordSizes[] = {
    {kAmTypeConfig, kAmConfigRecBytes},    {kAmTypeVendor, kAmVendorRecBytes},
    {kAmTypeAsset, kAmAssetRecBytes},      {kAmTypeExeList, kAmFileRecBytes},
    {kAmTypeDllList, kAmFileRecBytes},     {kAmTypeDAsciiParm, kAmParmRecBytes},
    {kAmTypeDMlParm, kAmMlParmRecBytes},   {kAmTypeCnstAsset, kAmCnstRecBytes},
    {kAmTypeNode, kAmNodeRecBytes},        {kAmTypeDetails, kAmDetailRecBytes},
    {kAmTypeAsciiParm, kAmParmRecBytes},   {kAmTypeMlParm, kAmMlParmRecBytes},
    {kAmTypeUser, kAmUserRecBytes},
};

// A new item of `bytes` zero bytes owned by the list, or null.
AmListItem* NewItem(AmList* list, uint32_t bytes) {
    auto item = std::unique_ptr<AmListItem>(new (std::nothrow) AmListItem);
    if (!item) return nullptr;
    if (bytes > 0) {
        item->data.reset(new (std::nothrow) uint8_t[bytes]());
        if (!item->data) return nullptr;
    }
    item->owner = list;
    item->bytes = bytes;
    // Taken before the move, which leaves `item` null.
    AmListItem* raw = item.get();
    try {
        list->owned.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        // When the vector cannot grow, `item` has not been moved from and frees the block on
        // return.
        return nullptr;
    }
    return raw;
}

// Puts an owned item into the order; false when memory runs out.
bool Order(AmList* list, AmListItem* item) {
    try {
        list->order.push_back(item);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set after the insertion succeeded, so an item whose AmListItemAdd ran out of memory can be
    // added again.
    item->inOrder = true;
    return true;
}

}  // namespace

uint32_t AmListRecordSize(int32_t dataType) {
    for (const RecordSize& r : kRecordSizes) {
        if (r.dataType == dataType) return r.bytes;
    }
    return 0;
}

int32_t AmListCreate(int32_t dataType, AmList** list) {
    if (list == nullptr) return kAmJobFailure;
    *list = new (std::nothrow) AmList;
    if (*list == nullptr) return kAmNoMemory;
    (*list)->dataType = dataType;
    (*list)->recordBytes = AmListRecordSize(dataType);
    return kAmOk;
}

int32_t AmListDataTypeGet(const AmList* list) {
    return list == nullptr ? 0 : list->dataType;
}

int32_t AmListDestroy(AmList* list) {
    delete list;
    return kAmOk;
}

int32_t AmListItemCreate(AmList* list, AmListItem** item) {
    if (list == nullptr || item == nullptr) return kAmJobFailure;
    *item = nullptr;
    // Without a record size there is no length to allocate; such lists are filled with
    // AmListItemAppend.
    if (list->recordBytes == 0) return kAmInvalidDataType;
    *item = NewItem(list, list->recordBytes);
    return *item != nullptr ? kAmOk : kAmNoMemory;
}

int32_t AmListItemAdd(AmList* list, AmListItem* item) {
    if (list == nullptr || item == nullptr || item->owner != list || item->inOrder) {
        return kAmJobFailure;
    }
    return Order(list, item) ? kAmOk : kAmNoMemory;
}

int32_t AmListItemAppend(AmList* list, const void* data, uint32_t bytes) {
    if (list == nullptr || (data == nullptr && bytes > 0)) return kAmJobFailure;
    if (list->recordBytes != 0 && bytes != list->recordBytes) return kAmInvalidDataType;
    AmListItem* item = NewItem(list, bytes);
    if (item == nullptr) return kAmNoMemory;
    // With zero bytes `data` may be null, and memcpy must not be given a null pointer.
    if (bytes > 0) std::memcpy(item->data.get(), data, bytes);
    // If this fails, the new item stays in `owned`, uncounted and unscanned, until the list is
    // destroyed.
    return Order(list, item) ? kAmOk : kAmNoMemory;
}

uint32_t AmListItemCountGet(const AmList* list) {
    return list == nullptr ? 0 : static_cast<uint32_t>(list->order.size());
}

uint8_t* AmListItemDataPtrGet(AmListItem* item) {
    return item == nullptr ? nullptr : item->data.get();
}

uint32_t AmListItemSizeGet(const AmListItem* item) {
    return item == nullptr ? 0 : item->bytes;
}

int32_t AmListSort(AmList* list, AmListCompare compare, void* context) {
    if (list == nullptr || compare == nullptr) return kAmJobFailure;
    // The three-way result becomes the "less than" that stable_sort needs. `compare` must
    // therefore be a consistent ordering: never negative for both (a, b) and (b, a).
    std::stable_sort(list->order.begin(), list->order.end(),
                     [&](const AmListItem* a, const AmListItem* b) {
                         return compare(a->data.get(), b->data.get(), context) < 0;
                     });
    return kAmOk;
}

int32_t AmListScanBegin(AmList* list) {
    if (list == nullptr) return kAmJobFailure;
    list->scanning = true;
    list->cursor = 0;
    return kAmOk;
}

int32_t AmListScan(AmList* list, AmListItem** item) {
    if (list == nullptr || item == nullptr || !list->scanning) return kAmJobFailure;
    // The cursor stays at the end and the scan stays open, so a call after an item was appended
    // returns that item.
    if (list->cursor >= list->order.size()) {
        *item = nullptr;
        return kAmItemNotFound;
    }
    *item = list->order[list->cursor++];
    return kAmOk;
}

int32_t AmListScanEnd(AmList* list) {
    if (list == nullptr) return kAmJobFailure;
    list->scanning = false;
    list->cursor = 0;
    return kAmOk;
}

int32_t AmListToAmArray(const AmList* list, int32_t job, AmArray** array) {
    if (list == nullptr || array == nullptr) return kAmJobFailure;
    *array = nullptr;
    uint32_t itemBytes = list->recordBytes;
    // For a type without a record size the first item sets the size and the loop below holds the
    // others to it: sizes 2 and 3 are refused. An empty list keeps 0.
    if (itemBytes == 0 && !list->order.empty()) itemBytes = list->order.front()->bytes;
    for (const AmListItem* item : list->order) {
        if (item->bytes != itemBytes) return kAmInvalidDataType;
    }
    AmArray* a = AmArrayNew(list->dataType, job, itemBytes);
    if (a == nullptr) return kAmNoMemory;
    try {
        // This is the one step here that may throw. With the whole size reserved, the insertions
        // below do not reallocate and can stand outside the try block.
        a->bytes.reserve(static_cast<size_t>(itemBytes) * list->order.size());
    } catch (const std::bad_alloc&) {
        AmArrayFree(a);
        return kAmNoMemory;
    }
    for (const AmListItem* item : list->order)
        a->bytes.insert(a->bytes.end(), item->data.get(), item->data.get() + item->bytes);
    *array = a;
    return kAmOk;
}
