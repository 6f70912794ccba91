// The asset manager's SA-tool requests and replies: their KDAT item tables
// and the reply's two streams, for the asset-manager console and the
// stand-in asset manager alike.
//
// A request is one KDAT stream of its type's table (AmSaItemTable), built
// from the request's data block; a type without a table sends no data.
//
// A reply is an array: an 8-byte header of two u32 words (+0 the item data
// size, +4 the item count) followed by the items. Its message data are two
// KDAT streams back to back: the header alone (ReturnamKdatAmSrHeader: id 101
// at offset 0, id 102 at offset 4), then the whole array by the table that
// AmSaArrayTableMake gives (the header's rows, then id 103, the items as a
// record array counted by 102, of the reply type's item table). A reader
// learns the count from the first stream and can bound it by the second
// before it allocates the array. A reply type without a table has no data.
//
// Data blocks and arrays are KDAT records: their words are in host order
// (AmSaPutWord, AmSaGetWord); the streams are KDAT's, little-endian.
//
// Both travel on the asset manager's access with control kAmSaControl and
// the type as the message code (amconn.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kdat/kdat.h"

inline constexpr uint32_t kAmSaControl = 9;

// The SA-tool types.
inline constexpr int32_t kAmSaErrorReply = 21;
inline constexpr int32_t kAmSaVendorList = 22;
inline constexpr int32_t kAmSaVendorReply = 23;
inline constexpr int32_t kAmSaAssetList = 26;
inline constexpr int32_t kAmSaUprev = 74;
inline constexpr int32_t kAmSaUprevReply = 75;
inline constexpr int32_t kAmSaUprevLog = 78;
inline constexpr int32_t kAmSaUprevLogReply = 79;

inline constexpr uint32_t kAmSaHeaderBytes = 8;
inline constexpr uint32_t kAmSaVendorNameUnits = 64;

// A 32-bit word of a data block at byte `offset`, in host order.
inline void AmSaPutWord(uint8_t* block, size_t offset, uint32_t value) {
    std::memcpy(block + offset, &value, sizeof value);
}
inline uint32_t AmSaGetWord(const uint8_t* block, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// The item tables: the error reply (+0 i32 code), a vendor of the vendor
// list reply (+0 i32 vendor id, +4 name of 64 units), the asset query of
// requests 26, 74 and 78 (+0 i32 vendor id), the uprev-log reply (+0 i32
// file id of the log), and the array header.
const KdatItem* ReturnamKdatAmSrError();
const KdatItem* ReturnamKdatAmSrVendor();
const KdatItem* ReturnamKdatAmSqAsset();
const KdatItem* ReturnamKdatAmSrUprevLog();
const KdatItem* ReturnamKdatAmSrHeader();

// The table and the item data size of a type (null and 0 for a type
// without data or not an SA-tool type).
const KdatItem* AmSaItemTable(int32_t type);
uint32_t AmSaDataSize(int32_t type);

// The table of a reply array of `count` items of `itemTable`, `dataSize`
// bytes apart from offset 8; the rows live in `rows`.
struct AmSaArrayTable {
    KdatItem rows[3];
};
void AmSaArrayTableMake(const KdatItem* itemTable, uint32_t dataSize, uint32_t count,
                        AmSaArrayTable* out);

// The message data of a reply of `type` with `count` items of the type's
// data size at `items`: 0, or KDAT's negative status.
int32_t AmSaReplyBuild(int32_t type, const uint8_t* items, uint32_t count,
                       std::vector<uint8_t>* out);
