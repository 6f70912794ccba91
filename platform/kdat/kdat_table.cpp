/*
 * Validates item tables and derives from them record extents, array strides, framing bytes and
 * schema rows. Validation and size functions both recurse through sub-tables. CheckTable has to
 * come first, because the size functions use FindType's result without a null test and have no
 * depth limit of their own. Validation calls some of them itself, but not before the rows and
 * sub-tables they read have passed.
 */
#include "platform/kdat/kdat_table.h"

#include <algorithm>
#include <array>

namespace kdat {
namespace {

// The kind picks both the checks in CheckRow and the way a payload is parsed. kKdatTime is a
// record of 4-byte words, so 12 bytes are converted as three integers, while an opaque kKdatRecord
// is copied as single bytes.
constexpr std::array<TypeInfo, 14> kTypes{{
    {kKdatU8, Kind::kScalar, 1},
    {kKdatBytes, Kind::kArray, 1},
    {kKdatLenBytes, Kind::kRefBytes, 1},
    {kKdatI16, Kind::kScalar, 2},
    {kKdatU16, Kind::kScalar, 2},
    {kKdatU32, Kind::kScalar, 4},
    {kKdatU32Array, Kind::kArray, 4},
    {kKdatI32, Kind::kScalar, 4},
    {kKdatChars16, Kind::kArray, 2},
    {kKdatMStr, Kind::kArray, 2},
    {kKdatTime, Kind::kRecord, 4},
    {kKdatRecord, Kind::kRecord, 1},
    {kKdatRecordArray, Kind::kRecordArray, 1},
    {kKdatRefBytes, Kind::kRefBytes, 1},
}};

// Sizes above this are refused, so that every size fits an int32_t result
// and sums of a few of them cannot overflow 64 bits.
constexpr uint64_t kMaxSize = 0x7FFFFFFF;

bool IsCounted(const KdatItem& row) {
    return (row.flags & kKdatFlagCounted) != 0;
}

int32_t CheckRow(const KdatItem* table, uint32_t index, uint32_t depth);

int32_t CheckTableAt(const KdatItem* table, uint32_t depth) {
    if (table == nullptr) return kKdatBadArg;
    // The outer table has depth 0, so kKdatMaxDepth levels pass and one more fails. This also ends
    // the recursion for a table that refers to itself.
    if (depth >= kKdatMaxDepth) return kKdatBadTable;
    const uint32_t rows = TableRows(table);
    if (rows == 0) return kKdatBadTable;
    for (uint32_t i = 0; i < rows; ++i) {
        // The parser finds a row by its id alone, so an id may occur once per table; sub-tables
        // number their rows independently.
        for (uint32_t j = 0; j < i; ++j) {
            if (table[j].itemId == table[i].itemId) return kKdatBadTable;
        }
        const int32_t rc = CheckRow(table, i, depth);
        if (rc != 0) return rc;
    }
    return TableExtent(table) <= kMaxSize ? kKdatOk : kKdatBadTable;
}

int32_t CheckRow(const KdatItem* table, uint32_t index, uint32_t depth) {
    const KdatItem& row = table[index];
    const TypeInfo* info = FindType(row.itemType);
    if (info == nullptr) return kKdatBadTable;
    // Bounding these words first keeps the later products and sums within 64 bits.
    if (row.count > kMaxSize || row.fieldOffset > kMaxSize || row.lengthOffset > kMaxSize) {
        return kKdatBadTable;
    }
    switch (info->kind) {
        case Kind::kScalar:
            if (row.size != info->width || row.count > 1 || IsCounted(row)) return kKdatBadTable;
            break;
        case Kind::kArray:
            if (row.size != info->width) return kKdatBadTable;
            break;
        case Kind::kRefBytes:
            if (row.size > 1) return kKdatBadTable;
            // For kKdatRefBytes a count of 0 means no capacity limit; kKdatLenBytes has no such
            // meaning and needs one.
            if (row.itemType == kKdatLenBytes && row.count == 0) return kKdatBadTable;
            break;
        case Kind::kRecord:
            if (row.count > 1 || IsCounted(row)) return kKdatBadTable;
            if (row.subTable == nullptr && row.size % info->width != 0) return kKdatBadTable;
            if (row.size > kMaxSize) return kKdatBadTable;
            break;
        case Kind::kRecordArray:
            if (row.subTable == nullptr || row.size > kMaxSize) return kKdatBadTable;
            break;
    }
    if (IsCounted(row)) {
        // The count is the value of the row before, which must be an integer.
        if (index == 0) return kKdatBadTable;
        const KdatItem& prev = table[index - 1];
        // Rows are checked in ascending order, so the row before has passed and its type is known.
        const TypeInfo* prevInfo = FindType(prev.itemType);
        if (prevInfo->kind != Kind::kScalar) return kKdatBadTable;
        // The offset may be left 0. If given, it must agree with the row before, from which
        // CountFieldOf takes the field.
        if (row.lengthOffset != 0 && row.lengthOffset != prev.fieldOffset) return kKdatBadTable;
    }
    if (row.subTable != nullptr) {
        const int32_t rc = CheckTableAt(row.subTable, depth + 1);
        if (rc != 0) return rc;
        // A stride of 0 would put all elements at the same offset.
        if (info->kind == Kind::kRecordArray && RecordStride(row) == 0) return kKdatBadTable;
    }
    return RowSpan(row) <= kMaxSize ? kKdatOk : kKdatBadTable;
}

}  // namespace

const TypeInfo* FindType(uint16_t type) {
    for (const TypeInfo& info : kTypes) {
        if (info.type == type) return &info;
    }
    return nullptr;
}

CountField CountFieldOf(const KdatItem* table, uint32_t index) {
    const KdatItem& row = table[index];
    CountField field;
    // The counted flag wins over lengthOffset, and the count then has the width of the row before.
    // An unflagged bytes row uses the 4-byte field at lengthOffset.
    if (IsCounted(row)) {
        const KdatItem& prev = table[index - 1];
        field = {true, prev.fieldOffset, FindType(prev.itemType)->width};
    } else if (FindType(row.itemType)->kind == Kind::kRefBytes) {
        field = {true, row.lengthOffset, 4};
    }
    return field;
}

bool UnboundedBytes(const KdatItem& row) {
    return row.itemType == kKdatRefBytes && row.count == 0;
}

uint32_t TableRows(const KdatItem* table) {
    // Stops at the row limit, so a table without a last row is not read further.
    for (uint32_t i = 0; i < kKdatMaxRows; ++i) {
        if (table[i].flags & kKdatFlagLast) return i + 1;
    }
    return 0;
}

int32_t CheckTable(const KdatItem* table) {
    return CheckTableAt(table, 0);
}

uint64_t RecordStride(const KdatItem& row) {
    // A record array's size word may be smaller than its rows (an element
    // size of 4 for 140-byte rows); the rows' own extent is the safe stride.
    return std::max<uint64_t>(row.size, row.subTable ? TableExtent(row.subTable) : 0);
}

uint64_t RowSpan(const KdatItem& row) {
    const TypeInfo* info = FindType(row.itemType);
    switch (info->kind) {
        case Kind::kScalar:
            return info->width;
        case Kind::kArray:
        case Kind::kRefBytes:
            // Bytes without capacity have count 0 and add nothing, so the extent does not cover
            // them.
            return uint64_t{info->width} * row.count;
        case Kind::kRecord:
            return RecordStride(row);
        case Kind::kRecordArray:
            return RecordStride(row) * row.count;
    }
    return 0;
}

// Takes the furthest end, not a sum, because rows may leave gaps or stand in another order than
// their fields. Padding behind the last field is not seen; RecordStride covers it through the
// row's size.
uint64_t TableExtent(const KdatItem* table) {
    uint64_t extent = 0;
    const uint32_t rows = TableRows(table);
    for (uint32_t i = 0; i < rows; ++i) {
        extent = std::max(extent, uint64_t{table[i].fieldOffset} + RowSpan(table[i]));
    }
    return extent;
}

// Two plain rows give 16. A record array of 5 such elements adds 8 for itself and 5 * (4 + 16) =
// 100.
uint64_t ItemOverhead(const KdatItem* table) {
    uint64_t bytes = 0;
    const uint32_t rows = TableRows(table);
    for (uint32_t i = 0; i < rows; ++i) {
        const KdatItem& row = table[i];
        bytes += 8;  // item id, type, payload length
        if (row.subTable == nullptr) continue;
        const uint64_t inner = ItemOverhead(row.subTable);
        // Leaving early keeps the product with row.count below from overflowing at the next level
        // up.
        if (inner > kMaxSize) return inner;
        if (FindType(row.itemType)->kind == Kind::kRecordArray) {
            bytes += row.count * (4 + inner);  // element length and items
        } else {
            bytes += inner;
        }
        if (bytes > kMaxSize) return bytes;
    }
    return bytes;
}

uint64_t SchemaRows(const KdatItem* table) {
    uint64_t rows = TableRows(table);
    // The sum stops growing past kMaxSize, since sub-tables shared by several rows can multiply it
    // at each level.
    for (uint32_t i = 0, n = TableRows(table); i < n && rows <= kMaxSize; ++i) {
        if (table[i].subTable != nullptr) rows += SchemaRows(table[i].subTable);
    }
    return rows;
}

}  // namespace kdat
