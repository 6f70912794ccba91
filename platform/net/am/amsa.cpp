/*
 * Maps each type that carries data to its KDAT item table and item size, and packs a reply's items
 * into message data. One constant table answers the lookups. A reply build takes its type's row
 * from it, then writes the header as one stream and the header with the items as a second, both
 * through the same append step. No state is kept between calls, and a failed build leaves the
 * output empty.
 */
#include "platform/net/am/amsa.h"

#include <cstring>


namespace {

constexpr uint16_t kLast = kKdatFlagLast;

constexpr KdatItem kError[] = {{1, kKdatI32, 4, 1, 0, 0, kLast, nullptr}};
constexpr KdatItem kVendor[] = {
    {1, kKdatI32, 4, 1, 0, 0, 0, nullptr},
    {2, kKdatMStr, 2, kAmSaVendorNameUnits, 4, 0, kLast, nullptr},
};
constexpr KdatItem kAssetQuery[] = {{1, kKdatI32, 4, 1, 0, 0, kLast, nullptr}};
constexpr KdatItem kUprevLog[] = {{1, kKdatI32, 4, 1, 0, 0, kLast, nullptr}};
constexpr KdatItem kHeader[] = {
    {101, kKdatU32, 4, 1, 0, 0, 0, nullptr},
    {102, kKdatU32, 4, 1, 4, 0, kLast, nullptr},
};

// Pairs a type's item table with the bytes of one item in the data block. The two must agree: a
// vendor's 4 bytes of id and 64 units of 2 bytes make the 132 below.
struct TypeRow {
    int32_t type;
    const KdatItem* table;
    uint32_t dataSize;
};
constexpr TypeRow kTypes[] = {
    {kAmSaErrorReply, kError, 4},      {kAmSaVendorReply, kVendor, 132},
    {kAmSaAssetList, kAssetQuery, 4},  {kAmSaUprev, kAssetQuery, 4},
    {kAmSaUprevLog, kAssetQuery, 4},   {kAmSaUprevLogReply, kUprevLog, 4},
};

const TypeRow* Row(int32_t type) {
    for (const TypeRow& r : kTypes) {
        if (r.type == type) return &r;
    }
    return nullptr;
}

// Builds one stream of `table` from `record` onto the end of `out`.
int32_t Append(const KdatItem* table, const uint8_t* record, uint64_t dataBytes,
               std::vector<uint8_t>* out) {
    const int32_t schema = KDATSchBufSizeFromItemTable(table);
    const int32_t overhead = KDATOverheadSize(table);
    if (schema < 0) return schema;
    if (overhead < 0) return overhead;
    // The sum is taken in 64 bits and capped at 0x7FFFFFFF, so the cast to 32 bits below loses
    // nothing.
    const uint64_t room = uint64_t(schema) + uint64_t(overhead) + dataBytes;
    if (room > 0x7FFFFFFF) return kKdatNoRoomData;
    const size_t at = out->size();
    out->resize(at + room);
    uint32_t length = 0;
    const int32_t rc = KDATConstructStream(out->data() + at, static_cast<uint32_t>(room), table,
                                           record, &length);
    // The room is an upper estimate, so the tail past the built length is cut. On failure the
    // output returns to its old size and streams appended earlier stay intact.
    out->resize(rc == kKdatOk ? at + length : at);
    return rc;
}

}  // namespace

const KdatItem* ReturnamKdatAmSrError() { return kError; }
const KdatItem* ReturnamKdatAmSrVendor() { return kVendor; }
const KdatItem* ReturnamKdatAmSqAsset() { return kAssetQuery; }
const KdatItem* ReturnamKdatAmSrUprevLog() { return kUprevLog; }
const KdatItem* ReturnamKdatAmSrHeader() { return kHeader; }

const KdatItem* AmSaItemTable(int32_t type) {
    const TypeRow* r = Row(type);
    return r != nullptr ? r->table : nullptr;
}

uint32_t AmSaDataSize(int32_t type) {
    const TypeRow* r = Row(type);
    return r != nullptr ? r->dataSize : 0;
}

void AmSaArrayTableMake(const KdatItem* itemTable, uint32_t dataSize, uint32_t count,
                        AmSaArrayTable* out) {
    out->rows[0] = kHeader[0];
    out->rows[1] = kHeader[1];
    // The copied row ends the header's own table. Its end mark must go, or the table would stop
    // before the items row.
    out->rows[1].flags = 0;
    out->rows[2] = KdatItem{103,         kKdatRecordArray, dataSize,
                            count,       kAmSaHeaderBytes, 0,
                            static_cast<uint16_t>(kKdatFlagCounted | kLast), itemTable};
}

int32_t AmSaReplyBuild(int32_t type, const uint8_t* items, uint32_t count,
                       std::vector<uint8_t>* out) {
    out->clear();
    const TypeRow* r = Row(type);
    if (r == nullptr) return kKdatOk;  // a reply without data
    uint8_t header[kAmSaHeaderBytes];
    AmSaPutWord(header, 0, r->dataSize);
    AmSaPutWord(header, 4, count);
    int32_t rc = Append(kHeader, header, sizeof header, out);
    if (rc != kKdatOk) return rc;
    // Two vendors give 2 * 132 = 264 bytes of items and a record of 272. With a count of 0, items
    // is not read and may be null.
    const uint64_t itemBytes = uint64_t{count} * r->dataSize;
    std::vector<uint8_t> record(kAmSaHeaderBytes + itemBytes);
    std::memcpy(record.data(), header, sizeof header);
    if (itemBytes > 0) std::memcpy(record.data() + kAmSaHeaderBytes, items, itemBytes);
    AmSaArrayTable table;
    AmSaArrayTableMake(r->table, r->dataSize, count, &table);
    rc = Append(table.rows, record.data(), record.size(), out);
    if (rc != kKdatOk) out->clear();
    return rc;
}
