// Lists of the network library: ordered collections of items that a caller
// builds, sorts and scans, and turns into an AmArray (amclient.h) to send.
//
// A list keeps the data type it was made for. For the asset manager's data
// types (1 to 20) the type fixes the item's record size (AmListRecordSize);
// other types (the FS console's directory listing uses 90) have none, and
// their items are whatever the caller appends.
//
// Items are owned by the list: each has its own block, which stays in place
// (the pointers a scan gives stay valid) until the list is destroyed. Cost:
// one block and one pointer per item; a sort moves pointers only.
//
// Results: 0, or a code of the asset manager's family (amclient.h):
// kAmNoMemory, kAmInvalidDataType, kAmItemNotFound, kAmJobFailure.
//
// A list belongs to one caller at a time; different lists may be used on
// different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/am/amclient.h"

struct AmList;
struct AmListItem;

// The item record size of `dataType`, 0 when the type has none (layouts in
// amrecords.h): config 12, vendor 916, asset 152, exe_list and dll_list 1455,
// d_ascii_parm and ascii_parm 520, d_ml_parm and ml_parm 1032, cnst_asset 12,
// node 294, details 192, user 264.
uint32_t AmListRecordSize(int32_t dataType);

// Makes an empty list of `dataType`: 0 with *list, kAmNoMemory, or
// kAmJobFailure for a null `list`.
int32_t AmListCreate(int32_t dataType, AmList** list);
// The data type the list was made for (0 for null).
int32_t AmListDataTypeGet(const AmList* list);
// Frees the list and all its items, also those created and not added; null
// is ignored. Always 0.
int32_t AmListDestroy(AmList* list);

// A new item of the type's record size, zero-filled, that belongs to the
// list but is not yet in its order (AmListItemAdd puts it there):
// 0 with *item; kAmInvalidDataType when the type has no record size;
// kAmNoMemory; kAmJobFailure for a null argument.
int32_t AmListItemCreate(AmList* list, AmListItem** item);
// Puts an item of AmListItemCreate at the end of the list's order: 0, or
// kAmJobFailure when it is not such an item of this list or is in the
// order already.
int32_t AmListItemAdd(AmList* list, AmListItem* item);
// Appends a copy of `bytes` bytes at `data` as the last item: 0,
// kAmNoMemory, kAmInvalidDataType when the type has a record size that
// `bytes` is not, kAmJobFailure for a null list (or null data with bytes).
int32_t AmListItemAppend(AmList* list, const void* data, uint32_t bytes);

// The number of items in the list's order (0 for null).
uint32_t AmListItemCountGet(const AmList* list);
// The item's bytes and their number (null and 0 for null).
uint8_t* AmListItemDataPtrGet(AmListItem* item);
uint32_t AmListItemSizeGet(const AmListItem* item);

// Orders the items by `compare` (negative: a before b; 0: equal; positive:
// b before a), given each item's bytes and `context`. The sort is stable:
// items that compare equal keep the order they had. 0, or kAmJobFailure for
// a null list or function. Not during a scan of the same list.
using AmListCompare = int32_t (*)(const uint8_t* a, const uint8_t* b, void* context);
int32_t AmListSort(AmList* list, AmListCompare compare, void* context);

// A scan walks the list's order from the first item; one scan of a list at
// a time. AmListScanBegin starts (or restarts) it; AmListScan gives the next
// item (0 with *item), kAmItemNotFound after the last; AmListScanEnd ends
// it. Items added during a scan are reached by it. kAmJobFailure for a null
// argument, and from AmListScan when no scan was begun.
int32_t AmListScanBegin(AmList* list);
int32_t AmListScan(AmList* list, AmListItem** item);
int32_t AmListScanEnd(AmList* list);

// An array of the list's items in their order, for a request or a reply of
// `job`: it carries the list's data type and the job (AmArrayItemTypeGet,
// AmArrayJobGet); its item size is the type's record size, or for a type
// without one the size that every item has (0 for an empty list). The list
// is not changed. 0 with *array (free it with AmArrayFree); kAmNoMemory;
// kAmInvalidDataType when the items of a type without a record size differ
// in size; kAmJobFailure for a null argument.
int32_t AmListToAmArray(const AmList* list, int32_t job, AmArray** array);
