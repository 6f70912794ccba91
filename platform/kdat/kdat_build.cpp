// Building KDAT streams from caller records.
#include <cstring>
#include <limits>

#include "platform/kdat/kdat.h"
#include "platform/kdat/kdat_bytes.h"
#include "platform/kdat/kdat_table.h"
#include "platform/kdat/kdat_wire.h"

namespace kdat {
namespace {

// KDATConstruct moves a builder to kStarted and KDATConstructData to kHasData; a failed encode or
// the final seal returns it to kIdle, from which only a new KDATConstruct leads on.
enum BuildState : uint8_t { kIdle = 0, kStarted = 1, kHasData = 2 };

// Where the encoder writes.
struct Out {
    uint8_t* buffer;
    uint32_t capacity;
    // Never above `capacity`; Reserve relies on that when it subtracts the two.
    uint32_t used;
};

// The record being encoded: `size` bytes readable from `bytes`.
struct Source {
    const uint8_t* bytes;
    uint64_t size;
};

// Claims the next n bytes, or gives null and leaves `used` alone. The buffer never moves, so a
// returned pointer stays good for filling in a length later.
uint8_t* Reserve(Out& out, uint64_t n) {
    if (n > out.capacity - out.used) return nullptr;
    uint8_t* at = out.buffer + out.used;
    out.used += static_cast<uint32_t>(n);
    return at;
}

bool Readable(const Source& src, uint64_t at, uint64_t n) {
    // Testing n first keeps the subtraction from wrapping, and no sum of `at` and n is formed that
    // could. With size 10 and n 4, offset 6 passes and 7 fails.
    return n <= src.size && at <= src.size - n;
}

// Declared early because the encoders call each other: a table's payload may be a record or record
// array with a table of its own.
int32_t EncodeTable(Out& out, const KdatItem* table, const Source& src, uint64_t base);

// Element count of row `index` whose record starts at `base`.
int32_t ElementCount(const KdatItem* table, uint32_t index, const Source& src, uint64_t base,
                     uint32_t* n) {
    const KdatItem& row = table[index];
    const CountField field = CountFieldOf(table, index);
    // Without a count field the full capacity of the row travels.
    if (!field.present) {
        *n = row.count;
        return kKdatOk;
    }
    // The count field is found from `base`, so each element of a record array uses its own count.
    if (!Readable(src, base + field.offset, field.width)) return kKdatOutsideRecord;
    *n = LoadHost(src.bytes + base + field.offset, field.width);
    // Rows without a capacity limit skip this test; their length is still held by the record and
    // buffer checks in EncodeElements.
    if (*n > row.count && !UnboundedBytes(row)) return kKdatOverCount;
    return kKdatOk;
}

// Copies n elements of `width` bytes from the record, little-endian.
int32_t EncodeElements(Out& out, const Source& src, uint64_t at, uint32_t width, uint64_t n) {
    // The product is formed in 64 bits, so a large count cannot wrap past the check. A count of 0
    // copies nothing, yet its offset must still lie within the record.
    if (!Readable(src, at, n * width)) return kKdatOutsideRecord;
    uint8_t* dst = Reserve(out, n * width);
    if (dst == nullptr) return kKdatNoRoomData;
    HostToLe(dst, src.bytes + at, width, static_cast<uint32_t>(n));
    return kKdatOk;
}

int32_t EncodeRecordArray(Out& out, const KdatItem& row, uint32_t n, const Source& src,
                          uint64_t at) {
    const uint64_t stride = RecordStride(row);
    for (uint32_t k = 0; k < n; ++k) {
        // The element's length is known only after its items are written, so its four bytes are
        // reserved now and filled in afterwards; they are not counted in it.
        uint8_t* lengthAt = Reserve(out, 4);
        if (lengthAt == nullptr) return kKdatNoRoomData;
        const uint32_t start = out.used;
        // Steps through the record by stride, whatever the encoded size: with stride 12, element 2
        // is read at `at` + 24.
        const int32_t rc = EncodeTable(out, row.subTable, src, at + k * stride);
        if (rc != 0) return rc;
        PutLe32(lengthAt, 0, out.used - start);
    }
    return kKdatOk;
}

int32_t EncodePayload(Out& out, const KdatItem* table, uint32_t index, const Source& src,
                      uint64_t base) {
    const KdatItem& row = table[index];
    // Used without a null check, so the table must have passed CheckTable, which KDATConstruct
    // runs before any encoding.
    const TypeInfo* info = FindType(row.itemType);
    const uint64_t at = base + row.fieldOffset;
    uint32_t n = 1;
    int32_t rc = kKdatOk;
    switch (info->kind) {
        case Kind::kScalar:
            return EncodeElements(out, src, at, info->width, 1);
        case Kind::kArray:
        case Kind::kRefBytes:
            rc = ElementCount(table, index, src, base, &n);
            return rc != 0 ? rc : EncodeElements(out, src, at, info->width, n);
        case Kind::kRecord:
            if (row.subTable != nullptr) return EncodeTable(out, row.subTable, src, at);
            // A record without a sub-table goes out as words of the type's width: size 16 at width
            // 4 is 4 elements.
            return EncodeElements(out, src, at, info->width, row.size / info->width);
        case Kind::kRecordArray:
            rc = ElementCount(table, index, src, base, &n);
            return rc != 0 ? rc : EncodeRecordArray(out, row, n, src, at);
    }
    return kKdatBadTable;
}

int32_t EncodeTable(Out& out, const KdatItem* table, const Source& src, uint64_t base) {
    for (uint32_t i = 0, rows = TableRows(table); i < rows; ++i) {
        // The head is reserved before the payload and filled in after it, when the length is
        // known. A 4-byte integer whose head starts at 24 has its payload at 32 and ends at 36,
        // giving length 4. For nested records the length includes the inner heads.
        uint8_t* head = Reserve(out, 8);
        if (head == nullptr) return kKdatNoRoomData;
        const uint32_t start = out.used;
        const int32_t rc = EncodePayload(out, table, i, src, base);
        if (rc != 0) return rc;
        PutLe16(head, 0, table[i].itemId);
        PutLe16(head + 2, 0, table[i].itemType);
        PutLe32(head + 4, 0, out.used - start);
    }
    return kKdatOk;
}

int32_t SizeResult(int32_t check, uint64_t size) {
    if (check != 0) return check;
    // Negative results mean errors, so a size that does not fit a positive int32_t is reported as
    // a bad table.
    return size <= 0x7FFFFFFF ? static_cast<int32_t>(size) : kKdatBadTable;
}

}  // namespace
}  // namespace kdat

using namespace kdat;

int32_t KDATOverheadSize(const KdatItem* table) {
    const int32_t rc = CheckTable(table);
    // The table is walked for its size only once CheckTable has accepted it.
    return SizeResult(rc, rc == 0 ? kKdatHeaderSize + ItemOverhead(table) : 0);
}

int32_t KDATSchBufSizeFromItemTable(const KdatItem* table) {
    const int32_t rc = CheckTable(table);
    // Four bytes of row count, then the rows: 3 rows take 4 + 78 = 82 bytes.
    return SizeResult(rc, rc == 0 ? 4 + uint64_t{kKdatRowSize} * SchemaRows(table) : 0);
}

int32_t KDATRecordSize(const KdatItem* table) {
    const int32_t rc = CheckTable(table);
    return SizeResult(rc, rc == 0 ? TableExtent(table) : 0);
}

int32_t KDATConstruct(KdatBuilder* builder, void* buffer, uint32_t bufferSize,
                      const KdatItem* table, uint32_t options) {
    if (builder == nullptr || buffer == nullptr || (options & ~kKdatNoSchema) != 0) {
        return kKdatBadArg;
    }
    *builder = KdatBuilder{};
    const bool schema = (options & kKdatNoSchema) == 0;
    // Either branch checks the table; without a schema, CheckTable's 0 also serves as the schema
    // size.
    const int32_t schemaSize = schema ? KDATSchBufSizeFromItemTable(table) : CheckTable(table);
    if (schemaSize < 0) return schemaSize;
    const uint64_t prefix = uint64_t{kKdatHeaderSize} + static_cast<uint64_t>(schemaSize);
    if (prefix > bufferSize) return kKdatNoRoomHeader;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // Only the schema is written now. The header space stays reserved until KDATConstructDone
    // knows the length and checksum.
    if (schema) EncodeSchema(table, bytes + kKdatHeaderSize);
    *builder = KdatBuilder{bytes,
                           bufferSize,
                           static_cast<uint32_t>(prefix),
                           table,
                           static_cast<uint8_t>(schema ? kOptSchema : 0),
                           kStarted};
    return kKdatOk;
}

int32_t KDATConstructData(KdatBuilder* builder, const void* record, uint32_t recordSize) {
    if (builder == nullptr || record == nullptr) return kKdatBadArg;
    if (builder->state != kStarted) return kKdatBadState;
    // Works on a copy of the position; the builder's own `used` advances only when the whole
    // record was encoded.
    Out out{builder->buffer, builder->capacity, builder->used};
    const int32_t rc = EncodeTable(out, builder->table,
                                   Source{static_cast<const uint8_t*>(record), recordSize}, 0);
    if (rc != 0) {
        // Items may be half written by now, so KDATConstructDone must refuse this builder.
        builder->state = kIdle;
        return rc;
    }
    builder->used = out.used;
    builder->state = kHasData;
    return kKdatOk;
}

int32_t KDATConstructDone(KdatBuilder* builder, uint32_t* streamLength) {
    if (builder == nullptr) return kKdatBadArg;
    if (builder->state == kIdle) return kKdatBadState;
    StreamHeader header;
    header.options = builder->options;
    header.totalLength = builder->used;
    header.recordSize = static_cast<uint32_t>(TableExtent(builder->table));
    // Covers schema and items but not the header, which holds the checksum itself.
    header.checksum = Crc32(builder->buffer + kKdatHeaderSize, builder->used - kKdatHeaderSize);
    EncodeHeader(header, builder->buffer);
    if (streamLength != nullptr) *streamLength = builder->used;
    builder->state = kIdle;
    return kKdatOk;
}

int32_t KDATConstructStream(void* buffer, uint32_t bufferSize, const KdatItem* table,
                            const void* record, uint32_t* streamLength) {
    // Cleared before anything can fail, so every early return leaves a length of 0.
    if (streamLength != nullptr) *streamLength = 0;
    if (record == nullptr) return kKdatBadArg;
    KdatBuilder builder;
    int32_t rc = KDATConstruct(&builder, buffer, bufferSize, table, 0);
    if (rc != 0) return rc;
    // The caller vouches that the record holds every field the table names,
    // including type-32 bytes beyond the table's extent.
    rc = KDATConstructData(&builder, record, std::numeric_limits<uint32_t>::max());
    if (rc != 0) return rc;
    return KDATConstructDone(&builder, streamLength);
}
