// KDAT: self-describing data streams built from and parsed into caller
// records, driven by static item tables.
//
// An item table is an array of `KdatItem` rows; the row with kKdatFlagLast
// ends it (tables lie back to back without an end row). Each row names one
// field of the caller's in-memory record by its byte offset (offsetof).
// Multi-byte values are read from and written to the record in host order;
// in the stream they are little-endian.
//
// Item types
//   1 u8            5 i16           8 u16           11 u32          14 i32
//   2 byte array            (size 1, count bytes)
//   12 u32 array            (size 4, count words)
//   24, 26 16-bit units     (size 2, count units; 26 is an MStr field)
//   3, 32 length-referenced bytes: the byte count is in another field (the row
//         before with kKdatFlagCounted, else the u32 at the length-field
//         offset); count is the capacity in bytes, 0 for none (type 32 only).
//         On parse a type-32 item goes to the buffer the parse callback gives.
//   27 date-time record     (size bytes as 32-bit words, or by its sub-table)
//   28 record               (by its sub-table; without one, size raw bytes)
//   30 array of records     (count records by the sub-table; the stride is the
//                            larger of size and the sub-table's extent)
// Flags
//   kKdatFlagCounted (0x008): an array (types 2, 3, 12, 24, 26, 30, 32) whose
//     element count is the value of the row before it, an integer item. Only
//     that many elements travel; the count may not exceed the row's count.
//     If the row gives a length-field offset it must be that row's offset.
//   kKdatFlagLast (0x100): the last row of a table.
//   Every other bit is a per-item option carried in the schema unchanged.
//
// Byte format of a stream (all words little-endian)
//   header, 20 bytes:
//     0  "KDAT"
//     4  u8  version, 1
//     5  u8  options: bit 0 = a schema follows the header
//     6  u16 0
//     8  u32 total stream length in bytes, header included
//     12 u32 record size: the builder's table extent (KDATRecordSize)
//     16 u32 CRC-32 (IEEE, reflected) of bytes 20 .. total length
//   schema (when option bit 0): u32 row count R, then R rows of 26 bytes
//     (KdatItemEncode), the table depth first: a row with a sub-table is
//     followed by the sub-table's rows.
//   data: items back to back up to the total length. An item is
//     u16 item id, u16 item type, u32 payload length, then the payload:
//     integers      their width in bytes
//     arrays        the elements that travel (count x element width)
//     record 27/28  the sub-table's items; without sub-table the size bytes
//     record array  per element: u32 element length, the sub-table's items
//
// Parsing matches stream items to rows by item id within the table of the
// current record, checks every type, length and count against the stream,
// the row's capacity and the record size, and only then stores; a damaged
// stream gives a negative status and leaves the record untouched (only a
// parse callback that gives no buffer can stop a parse while storing). Fields the
// stream does not carry keep their contents. After parsing, the count field of
// every counted or length-referenced item that arrived holds the number of
// elements delivered.
//
// All calls are reentrant; a builder or parser belongs to one caller.
#pragma once

#include <cstdint>

// One row of an item table. In a stored table a row takes 26 bytes
// (KdatItemEncode); in memory the sub-table is a pointer.
struct KdatItem {
    uint16_t itemId;
    uint16_t itemType;
    uint32_t size;          // element size in bytes (record size for 27, 28, 30)
    uint32_t count;         // element capacity of arrays; 0 or 1 for single items
    uint32_t fieldOffset;   // offset of the field in the record
    uint32_t lengthOffset;  // offset of the length field of types 3 and 32
    uint16_t flags;         // kKdatFlag*, plus per-item options
    const KdatItem* subTable;
};

inline constexpr uint16_t kKdatFlagCounted = 0x0008;
inline constexpr uint16_t kKdatFlagLast = 0x0100;

inline constexpr uint16_t kKdatU8 = 1;
inline constexpr uint16_t kKdatBytes = 2;
inline constexpr uint16_t kKdatLenBytes = 3;
inline constexpr uint16_t kKdatI16 = 5;
inline constexpr uint16_t kKdatU16 = 8;
inline constexpr uint16_t kKdatU32 = 11;
inline constexpr uint16_t kKdatU32Array = 12;
inline constexpr uint16_t kKdatI32 = 14;
inline constexpr uint16_t kKdatChars16 = 24;
inline constexpr uint16_t kKdatMStr = 26;
inline constexpr uint16_t kKdatTime = 27;
inline constexpr uint16_t kKdatRecord = 28;
inline constexpr uint16_t kKdatRecordArray = 30;
inline constexpr uint16_t kKdatRefBytes = 32;

inline constexpr uint32_t kKdatRowSize = 26;     // bytes of a stored row
inline constexpr uint32_t kKdatHeaderSize = 20;  // bytes of a stream header
inline constexpr uint32_t kKdatMaxRows = 255;    // rows of one table
inline constexpr uint32_t kKdatMaxDepth = 8;     // nesting of sub-tables

// Results. 0 is success; KDATParse* give 1 when the record was filled but some
// rows of the table had no item in the stream.
inline constexpr int32_t kKdatOk = 0;
inline constexpr int32_t kKdatPartial = 1;
inline constexpr int32_t kKdatBadArg = -10001;         // null pointer or bad option
inline constexpr int32_t kKdatNoRoomHeader = -10002;   // buffer too small for header and schema
inline constexpr int32_t kKdatBadTable = -10003;       // unknown type, bad size, no last row, ...
inline constexpr int32_t kKdatNotStream = -10004;      // no KDAT header or unknown version
inline constexpr int32_t kKdatOverCount = -10005;      // a count above the field's capacity
inline constexpr int32_t kKdatDamaged = -10006;        // a length that does not fit the stream
inline constexpr int32_t kKdatUnknownItem = -10007;    // an item id the table does not know
inline constexpr int32_t kKdatNoRoomData = -10008;     // buffer too small for the data
inline constexpr int32_t kKdatTypeMismatch = -10009;   // an item whose type is not its row's
inline constexpr int32_t kKdatBadChecksum = -10010;    // stream bytes changed after building
inline constexpr int32_t kKdatOutsideRecord = -10011;  // a field beyond the record size
inline constexpr int32_t kKdatNoBuffer = -10012;       // the parse callback gave no buffer
inline constexpr int32_t kKdatBadState = -10013;       // builder or parser call out of order
inline constexpr int32_t kKdatDuplicate = -10014;      // the same item twice in one record

// Encodes a row into its 26-byte stored form (little-endian; the sub-table
// is written as 0).
void KdatItemEncode(const KdatItem& row, uint8_t out[kKdatRowSize]);

// Decodes a 26-byte stored row; the sub-table comes back null.
KdatItem KdatItemDecode(const uint8_t in[kKdatRowSize]);

// Sizes of a table; each is negative (kKdatBadTable, kKdatBadArg) for a bad
// table. When the table's fields do not overlap, a buffer of
// KDATSchBufSizeFromItemTable + KDATOverheadSize + the record's data bytes
// (type-32 bytes included) holds the stream KDATConstructStream builds.
// KDATOverheadSize: header and item framing at the table's full capacity.
int32_t KDATOverheadSize(const KdatItem* table);
// KDATSchBufSizeFromItemTable: the schema's bytes.
int32_t KDATSchBufSizeFromItemTable(const KdatItem* table);
// KDATRecordSize: the extent of the record the table describes (the end of
// its furthest field at full capacity, type-32 data not counted).
int32_t KDATRecordSize(const KdatItem* table);

// Stepwise building: KDATConstruct, one KDATConstructData, KDATConstructDone.
struct KdatBuilder {
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    const KdatItem* table = nullptr;
    uint8_t options = 0;
    uint8_t state = 0;
};
inline constexpr uint32_t kKdatNoSchema = 0x1;  // KDATConstruct option: no schema

// Starts a stream of `table` in `buffer` (header and, unless kKdatNoSchema,
// the schema). 0; kKdatNoRoomHeader when they do not fit; kKdatBadTable,
// kKdatBadArg.
int32_t KDATConstruct(KdatBuilder* builder, void* buffer, uint32_t bufferSize,
                      const KdatItem* table, uint32_t options);
// Encodes `record` (recordSize bytes readable) by the builder's table. 0;
// kKdatNoRoomData when the buffer is too small; kKdatOverCount when a count
// field exceeds its row's capacity; kKdatOutsideRecord when a field or a
// length-referenced item lies beyond recordSize; kKdatBadState out of order.
// Any failure ends the build.
int32_t KDATConstructData(KdatBuilder* builder, const void* record, uint32_t recordSize);
// Seals the stream (length, checksum) and gives its length. 0 or kKdatBadState.
int32_t KDATConstructDone(KdatBuilder* builder, uint32_t* streamLength);
// Builds a whole stream with a schema from one record, which must hold every
// field the table and its count fields name. Results as above; on failure
// *streamLength is 0. kKdatNoRoomHeader and kKdatNoRoomData ask for a larger
// buffer.
int32_t KDATConstructStream(void* buffer, uint32_t bufferSize, const KdatItem* table,
                            const void* record, uint32_t* streamLength);

// Gives the buffer for a type-32 item of `byteLength` bytes (also called for
// 0 bytes, when it may return null). Returning null for a nonzero length fails
// the parse with kKdatNoBuffer. Called only by KDATParseData, once per item.
using KdatBufferFn = void* (*)(void* user, const KdatItem* row, uint32_t byteLength);

// Stepwise parsing: KDATParse, KDATParseData, and always KDATParseDone.
struct KdatParser {
    const uint8_t* items = nullptr;
    uint32_t itemsLength = 0;
    const KdatItem* table = nullptr;
    uint32_t recordSize = 0;
    KdatBufferFn bufferFn = nullptr;
    void* user = nullptr;
    uint8_t state = 0;
};

// Checks a whole stream against `table` for a record of recordSize bytes
// without storing anything. 0, or a negative status for a damaged stream
// (kKdatNotStream, kKdatDamaged, kKdatBadChecksum, kKdatUnknownItem,
// kKdatTypeMismatch, kKdatOverCount, kKdatOutsideRecord, kKdatDuplicate) or a
// bad table. The stream must stay in place until KDATParseDone.
int32_t KDATParse(KdatParser* parser, const void* stream, uint32_t streamLength,
                  uint32_t recordSize, const KdatItem* table, KdatBufferFn bufferFn, void* user);
// Stores the checked stream into `record`; *itemCount (may be null) gets the
// number of top-level items stored. 0, kKdatPartial, kKdatNoBuffer, or
// kKdatBadState when KDATParse did not succeed.
int32_t KDATParseData(KdatParser* parser, void* record, uint32_t* itemCount);
// Ends a parse; always 0.
int32_t KDATParseDone(KdatParser* parser);
// Parses a whole stream into `record` (recordSize bytes; type-32 items inline
// at their offset). Results as KDATParse and KDATParseData; on failure the
// record is untouched.
int32_t KDATParseStream(const void* stream, uint32_t streamLength, const KdatItem* table,
                        void* record, uint32_t recordSize, uint32_t* itemCount);

// 1 when the stream carries a schema, 0 when not, negative when the
// streamLength bytes are no sound KDAT stream header (or the checksum fails).
int32_t KDATIsSchema(const void* stream, uint32_t streamLength);
// The buffer length a stream needs: the larger of its total length and the
// record size its builder recorded; negative as KDATIsSchema.
int32_t KDATGetBufLength(const void* stream, uint32_t streamLength);
