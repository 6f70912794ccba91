// Item tables inside the KDAT library: what each item type is, validation of
// a table before use, and the sizes derived from a table.
#pragma once

#include <cstdint>

#include "platform/kdat/kdat.h"

namespace kdat {

// How an item type travels.
enum class Kind : uint8_t {
    kScalar,       // one integer of `width` bytes
    kArray,        // up to count elements of `width` bytes
    kRefBytes,     // bytes whose number is in another field
    kRecord,       // a record by its sub-table, or size opaque bytes
    kRecordArray,  // up to count records by the sub-table
};

struct TypeInfo {
    uint16_t type;
    Kind kind;
    uint8_t width;  // element width; for records without sub-table the word width
};

// The description of an item type, or null for a type KDAT does not know.
const TypeInfo* FindType(uint16_t type);

// Where the count of a counted or length-referenced row lives.
struct CountField {
    bool present = false;
    uint32_t offset = 0;  // in the same record as the row
    uint32_t width = 0;   // 1, 2 or 4 bytes
};

// The count field of row `index` of a validated table.
CountField CountFieldOf(const KdatItem* table, uint32_t index);

// True for a type-32 row without capacity: its length is bounded only by the
// record (building) or by the parse buffer.
bool UnboundedBytes(const KdatItem& row);

// Number of rows of a table up to and including its last row, or 0 when no
// last row comes within kKdatMaxRows rows.
uint32_t TableRows(const KdatItem* table);

// 0 when `table` and its sub-tables are sound, else kKdatBadTable or
// kKdatBadArg. Every other call here expects a validated table.
int32_t CheckTable(const KdatItem* table);

// Bytes a record field of this row occupies at full capacity.
uint64_t RowSpan(const KdatItem& row);

// Distance between the records of a record array.
uint64_t RecordStride(const KdatItem& row);

// End of the furthest field of the table's record.
uint64_t TableExtent(const KdatItem* table);

// Item framing bytes of the table's data at full capacity.
uint64_t ItemOverhead(const KdatItem* table);

// Rows of the schema of the table, sub-tables expanded depth first.
uint64_t SchemaRows(const KdatItem* table);

}  // namespace kdat
