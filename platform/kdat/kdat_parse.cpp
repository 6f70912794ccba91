// Parsing KDAT streams into caller records. Every stream is walked twice:
// a checking pass that stores nothing, then the storing pass, so that a
// damaged stream never leaves a half-filled record.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/kdat/kdat.h"
#include "platform/kdat/kdat_bytes.h"
#include "platform/kdat/kdat_table.h"
#include "platform/kdat/kdat_wire.h"

namespace kdat {
namespace {

enum ParseState : uint8_t { kIdle = 0, kChecked = 1, kStored = 2 };

// One pass over a stream.
struct Run {
    // False in the checking pass: bounds are tested, but neither the record nor the callback is
    // touched.
    bool store;
    uint8_t* record;  // null in the checking pass
    uint64_t recordSize;
    KdatBufferFn bufferFn;
    void* user;
    bool partial;  // some row had no item
};

// n is compared first so that the subtraction cannot underflow, and nothing is added to `at`, so
// the test cannot wrap. With a record of 10 bytes, n = 2 fits at 8 but not at 9.
bool Fits(const Run& run, uint64_t at, uint64_t n) {
    return n <= run.recordSize && at <= run.recordSize - n;
}

int32_t ParseTable(Run& run, const KdatItem* table, const uint8_t* p, uint32_t len, uint64_t base,
                   uint32_t* items);

// Stores n elements of `width` bytes at record offset `at`.
int32_t StoreElements(Run& run, uint64_t at, const uint8_t* src, uint32_t width, uint32_t n) {
    // Tested in both passes, so a field outside the record is found before anything is stored.
    if (!Fits(run, at, uint64_t{width} * n)) return kKdatOutsideRecord;
    if (run.store) LeToHost(run.record + at, src, width, n);
    return kKdatOk;
}

// Without a callback the bytes go inline into the record. With one, the record size does not bound
// them, so a caller may pass a record size that ends before the data field.
int32_t ParseRefBytes(Run& run, const KdatItem& row, uint64_t at, const uint8_t* p, uint32_t len) {
    if (len > row.count && !UnboundedBytes(row)) return kKdatOverCount;
    if (run.bufferFn == nullptr) return StoreElements(run, at, p, 1, len);
    // The callback may allocate, so it has to wait for the storing pass.
    if (!run.store) return kKdatOk;
    void* buffer = run.bufferFn(run.user, &row, len);
    // The callback hears of a zero length too, but its result is then ignored and null is no
    // error.
    if (len == 0) return kKdatOk;
    if (buffer == nullptr) return kKdatNoBuffer;
    std::memcpy(buffer, p, len);
    return kKdatOk;
}

// The payload is a run of elements, a 4-byte length and then that many bytes of items. The number
// found is reported through *delivered, from which StoreCounts later fills the count field.
int32_t ParseRecordArray(Run& run, const KdatItem& row, uint64_t at, const uint8_t* p, uint32_t len,
                         uint32_t* delivered) {
    const uint64_t stride = RecordStride(row);
    uint32_t pos = 0;
    uint32_t k = 0;
    for (; pos < len; ++k) {
        if (k >= row.count) return kKdatOverCount;
        if (len - pos < 4) return kKdatDamaged;
        const uint32_t elementLength = GetLe32(p + pos, 0);
        pos += 4;
        if (elementLength > len - pos) return kKdatDamaged;
        // An element is parsed as a record of its own whose base is moved by k strides: with
        // stride 12, element 2 starts at at + 24.
        const int32_t rc =
            ParseTable(run, row.subTable, p + pos, elementLength, at + k * stride, nullptr);
        if (rc < 0) return rc;
        pos += elementLength;
    }
    *delivered = k;
    return kKdatOk;
}

// Parses the payload of row `index`; *delivered gets its element count.
int32_t ParsePayload(Run& run, const KdatItem& row, const uint8_t* p, uint32_t len, uint64_t base,
                     uint32_t* delivered) {
    // CheckTable has accepted the table, so the type is known and info is not null.
    const TypeInfo* info = FindType(row.itemType);
    const uint64_t at = base + row.fieldOffset;
    *delivered = 1;
    switch (info->kind) {
        case Kind::kScalar:
            if (len != info->width) return kKdatDamaged;
            return StoreElements(run, at, p, info->width, 1);
        case Kind::kArray:
            // A trailing part of an element is refused, fewer elements than the capacity are not:
            // at width 4, ten bytes fail and eight give two elements.
            if (len % info->width != 0) return kKdatDamaged;
            *delivered = len / info->width;
            if (*delivered > row.count) return kKdatOverCount;
            return StoreElements(run, at, p, info->width, *delivered);
        case Kind::kRefBytes:
            *delivered = len;
            return ParseRefBytes(run, row, at, p, len);
        case Kind::kRecord:
            if (row.subTable != nullptr) return ParseTable(run, row.subTable, p, len, at, nullptr);
            // Opaque records must arrive whole. CheckRow has made the size a multiple of the
            // width, so the division below loses nothing.
            if (len != row.size) return kKdatDamaged;
            return StoreElements(run, at, p, info->width, len / info->width);
        case Kind::kRecordArray:
            return ParseRecordArray(run, row, at, p, len, delivered);
    }
    return kKdatBadTable;
}

// Writes the delivered element counts into their count fields, so that the
// record never claims more elements than arrived.
int32_t StoreCounts(Run& run, const KdatItem* table, uint32_t rows, const bool* seen,
                    const uint32_t* delivered, uint64_t base) {
    for (uint32_t i = 0; i < rows; ++i) {
        const CountField field = CountFieldOf(table, i);
        if (!field.present) continue;
        // A count row whose counted row did not arrive is corrected as well: delivered[i] is still
        // 0 and replaces the claimed number. Reading seen[i - 1] is sound because CheckRow refuses
        // a counted first row.
        const bool countRowSeen = (table[i].flags & kKdatFlagCounted) != 0 && seen[i - 1];
        if (!seen[i] && !countRowSeen) continue;
        const uint64_t at = base + field.offset;
        if (!Fits(run, at, field.width)) return kKdatOutsideRecord;
        // A count too large for its field is refused, not truncated: 300 in one byte leaves 300 >>
        // 8 = 1. The width test comes first because shifting a 32-bit value by 32 is undefined.
        if (field.width < 4 && delivered[i] >> (8 * field.width) != 0) return kKdatOverCount;
        if (run.store) StoreHost(run.record + at, field.width, delivered[i]);
    }
    return kKdatOk;
}

// Items may come in any order, since rows are found by id. Counts are stored last, after the
// items, so that they replace the value a count item itself has put into the same field.
int32_t ParseTable(Run& run, const KdatItem* table, const uint8_t* p, uint32_t len, uint64_t base,
                   uint32_t* items) {
    const uint32_t rows = TableRows(table);
    std::array<bool, kKdatMaxRows> seen{};
    std::array<uint32_t, kKdatMaxRows> delivered{};
    uint32_t pos = 0;
    uint32_t count = 0;
    while (pos < len) {
        if (len - pos < 8) return kKdatDamaged;
        const uint16_t id = GetLe16(p + pos, 0);
        const uint16_t type = GetLe16(p + pos + 2, 0);
        const uint32_t payload = GetLe32(p + pos + 4, 0);
        pos += 8;
        // Compared with what is left, because pos + payload could wrap for a large length word.
        if (payload > len - pos) return kKdatDamaged;
        const KdatItem* row =
            std::find_if(table, table + rows, [id](const KdatItem& r) { return r.itemId == id; });
        if (row == table + rows) return kKdatUnknownItem;
        if (row->itemType != type) return kKdatTypeMismatch;
        const uint32_t index = static_cast<uint32_t>(row - table);
        if (seen[index]) return kKdatDuplicate;
        const int32_t rc = ParsePayload(run, *row, p + pos, payload, base, &delivered[index]);
        if (rc < 0) return rc;
        seen[index] = true;
        pos += payload;
        ++count;
    }
    for (uint32_t i = 0; i < rows; ++i)
        run.partial = run.partial || !seen[i];
    // Nested calls pass null here, so a record with its inner items counts as one item.
    if (items != nullptr) *items = count;
    return StoreCounts(run, table, rows, seen.data(), delivered.data(), base);
}

}  // namespace
}  // namespace kdat

using namespace kdat;

// Runs the checking pass and remembers where the items are. The parser keeps pointers to the
// stream and the table, so both must stay alive and unchanged until KDATParseData is done.
int32_t KDATParse(KdatParser* parser, const void* stream, uint32_t streamLength,
                  uint32_t recordSize, const KdatItem* table, KdatBufferFn bufferFn, void* user) {
    if (parser == nullptr) return kKdatBadArg;
    *parser = KdatParser{};
    int32_t rc = CheckTable(table);
    if (rc != 0) return rc;
    const uint8_t* bytes = static_cast<const uint8_t*>(stream);
    StreamHeader header;
    rc = DecodeHeader(bytes, streamLength, &header);
    if (rc != 0) return rc;
    uint32_t pos = kKdatHeaderSize;
    // The schema is stepped over; items are matched against the caller's table.
    if (header.options & kOptSchema) {
        rc = SkipSchema(bytes, header.totalLength, &pos);
        if (rc != 0) return rc;
    }
    // The items end at the header's total length, not at streamLength, so bytes behind the stream
    // are ignored.
    const uint32_t itemsLength = header.totalLength - pos;
    Run run{false, nullptr, recordSize, bufferFn, user, false};
    rc = ParseTable(run, table, bytes + pos, itemsLength, 0, nullptr);
    if (rc < 0) return rc;
    *parser = KdatParser{bytes + pos, itemsLength, table, recordSize, bufferFn, user, kChecked};
    // A stream that lacks some rows passes as well; KDATParseData reports it as partial.
    return kKdatOk;
}

int32_t KDATParseData(KdatParser* parser, void* record, uint32_t* itemCount) {
    if (parser == nullptr || record == nullptr) return kKdatBadArg;
    if (parser->state != kChecked) return kKdatBadState;
    // Set before storing, so that a second call is refused even when this one fails.
    parser->state = kStored;
    Run run{true, static_cast<uint8_t*>(record), parser->recordSize, parser->bufferFn, parser->user,
            false};
    uint32_t items = 0;
    const int32_t rc =
        ParseTable(run, parser->table, parser->items, parser->itemsLength, 0, &items);
    // With stream and table unchanged, what can still fail is a callback without a buffer; items
    // ahead of that one are then already stored.
    if (rc < 0) return rc;
    if (itemCount != nullptr) *itemCount = items;
    return run.partial ? kKdatPartial : kKdatOk;
}

int32_t KDATParseDone(KdatParser* parser) {
    if (parser != nullptr) *parser = KdatParser{};
    return kKdatOk;
}

// Passes no callback, so length-referenced bytes must fit inline in the record.
int32_t KDATParseStream(const void* stream, uint32_t streamLength, const KdatItem* table,
                        void* record, uint32_t recordSize, uint32_t* itemCount) {
    if (record == nullptr) return kKdatBadArg;
    KdatParser parser;
    int32_t rc = KDATParse(&parser, stream, streamLength, recordSize, table, nullptr, nullptr);
    // *itemCount is written on success or partial success and left alone on failure.
    if (rc == 0) rc = KDATParseData(&parser, record, itemCount);
    KDATParseDone(&parser);
    return rc;
}

int32_t KDATIsSchema(const void* stream, uint32_t streamLength) {
    StreamHeader header;
    const int32_t rc = DecodeHeader(static_cast<const uint8_t*>(stream), streamLength, &header);
    if (rc != 0) return rc;
    return (header.options & kOptSchema) ? 1 : 0;
}

// Gives the larger of the stream's length and the record size in its header, so one buffer size
// can serve for either.
int32_t KDATGetBufLength(const void* stream, uint32_t streamLength) {
    StreamHeader header;
    const int32_t rc = DecodeHeader(static_cast<const uint8_t*>(stream), streamLength, &header);
    if (rc != 0) return rc;
    return static_cast<int32_t>(std::max(header.totalLength, header.recordSize));
}
