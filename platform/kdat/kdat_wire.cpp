/*
 * Turns the header, the schema and its rows into little-endian bytes and back, each field at a
 * fixed offset. Writing flattens nested tables into one run of rows behind a row count. Reading
 * trusts no length from the stream: DecodeHeader bounds the total and compares the body's CRC, and
 * SkipSchema walks the rows by a position it shares with its caller, without building a table.
 */
#include "platform/kdat/kdat_wire.h"

#include <cstring>

#include "platform/kdat/kdat_bytes.h"
#include "platform/kdat/kdat_table.h"

namespace kdat {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'D', 'A', 'T'};

// Each row is followed at once by the rows of its sub-table. The returned pointer is one past the
// last byte written, which is how the outer loop knows where to go on after a nested table.
uint8_t* EncodeRows(const KdatItem* table, uint8_t* out) {
    for (uint32_t i = 0, n = TableRows(table); i < n; ++i) {
        KdatItemEncode(table[i], out);
        out += kKdatRowSize;
        if (table[i].subTable != nullptr) out = EncodeRows(table[i].subTable, out);
    }
    return out;
}

}  // namespace

void EncodeHeader(const StreamHeader& header, uint8_t* out) {
    std::memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = header.options;
    PutLe16(out + 6, 0, 0);
    PutLe32(out + 8, 0, header.totalLength);
    PutLe32(out + 12, 0, header.recordSize);
    PutLe32(out + 16, 0, header.checksum);
}

int32_t DecodeHeader(const uint8_t* stream, uint32_t length, StreamHeader* header) {
    if (stream == nullptr) return length == 0 ? kKdatNotStream : kKdatBadArg;
    // The magic is tested before the full header size, so 3 bytes are no stream, while 10 bytes
    // that start with the magic are a damaged one.
    if (length < 4 || std::memcmp(stream, kMagic, 4) != 0) return kKdatNotStream;
    if (length < kKdatHeaderSize) return kKdatDamaged;
    if (stream[4] != kVersion) return kKdatNotStream;
    header->options = stream[5];
    header->totalLength = GetLe32(stream + 8, 0);
    header->recordSize = GetLe32(stream + 12, 0);
    header->checksum = GetLe32(stream + 16, 0);
    if ((header->options & ~kOptSchema) != 0 || GetLe16(stream + 6, 0) != 0) return kKdatDamaged;
    // The lower bound keeps the subtraction below from wrapping. A total shorter than length is
    // accepted; the bytes behind it stay outside the checksum.
    if (header->totalLength < kKdatHeaderSize || header->totalLength > length ||
        header->totalLength > 0x7FFFFFFF || header->recordSize > 0x7FFFFFFF) {
        return kKdatDamaged;
    }
    const uint32_t body = header->totalLength - kKdatHeaderSize;
    if (Crc32(stream + kKdatHeaderSize, body) != header->checksum) return kKdatBadChecksum;
    return kKdatOk;
}

void EncodeSchema(const KdatItem* table, uint8_t* out) {
    PutLe32(out, 0, static_cast<uint32_t>(SchemaRows(table)));
    EncodeRows(table, out + 4);
}

int32_t SkipSchema(const uint8_t* stream, uint32_t end, uint32_t* pos) {
    // Needs *pos <= end, as the difference is unsigned.
    if (end - *pos < 4) return kKdatDamaged;
    const uint32_t rows = GetLe32(stream + *pos, 0);
    *pos += 4;
    // Dividing avoids the overflow that rows * kKdatRowSize could have. With 60 bytes left and 26
    // per row, 2 rows fit and a count of 3 is refused.
    if (rows == 0 || rows > (end - *pos) / kKdatRowSize) return kKdatDamaged;
    for (uint32_t i = 0; i < rows; ++i, *pos += kKdatRowSize) {
        if (FindType(KdatItemDecode(stream + *pos).itemType) == nullptr) return kKdatDamaged;
    }
    return kKdatOk;
}

}  // namespace kdat

void KdatItemEncode(const KdatItem& row, uint8_t out[kKdatRowSize]) {
    using namespace kdat;
    PutLe16(out + 0, 0, row.itemId);
    PutLe16(out + 2, 0, row.itemType);
    PutLe32(out + 4, 0, row.size);
    PutLe32(out + 8, 0, row.count);
    PutLe32(out + 12, 0, row.fieldOffset);
    PutLe32(out + 16, 0, row.lengthOffset);
    PutLe16(out + 20, 0, row.flags);
    PutLe32(out + 22, 0, 0);  // the sub-table is a pointer in memory only
}

KdatItem KdatItemDecode(const uint8_t in[kKdatRowSize]) {
    using namespace kdat;
    return KdatItem{GetLe16(in + 0, 0),  GetLe16(in + 2, 0),  GetLe32(in + 4, 0),  GetLe32(in + 8, 0),
                    GetLe32(in + 12, 0), GetLe32(in + 16, 0), GetLe16(in + 20, 0), nullptr};
}
