// The item records of the asset manager's data types, as the asset-manager
// console sends them in requests and reads them in replies: their sizes,
// their fields, and one little-endian codec for every end (the console, the
// stand-in asset manager). Numbers are 32-bit little-endian; names are MStr
// texts of 16-bit units, zero-filled; 8-bit texts are zero-filled bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/addr/netaddr.h"

// The asset manager's data types.
inline constexpr int32_t kAmTypeQuit = 1;
inline constexpr int32_t kAmTypeHelp = 2;
inline constexpr int32_t kAmTypeConfig = 3;
inline constexpr int32_t kAmTypeVendor = 4;
inline constexpr int32_t kAmTypeAsset = 5;
inline constexpr int32_t kAmTypeExeList = 6;
inline constexpr int32_t kAmTypeDllList = 7;
inline constexpr int32_t kAmTypeDAsciiParm = 8;
inline constexpr int32_t kAmTypeDMlParm = 9;
inline constexpr int32_t kAmTypeCnstAsset = 10;
inline constexpr int32_t kAmTypeNode = 12;
inline constexpr int32_t kAmTypeDetails = 13;
inline constexpr int32_t kAmTypeAsciiParm = 14;
inline constexpr int32_t kAmTypeMlParm = 15;
inline constexpr int32_t kAmTypeUser = 20;

// Record sizes.
inline constexpr uint32_t kAmConfigRecBytes = 12;
inline constexpr uint32_t kAmVendorRecBytes = 916;
inline constexpr uint32_t kAmAssetRecBytes = 152;
inline constexpr uint32_t kAmFileRecBytes = 1455;
inline constexpr uint32_t kAmParmRecBytes = 520;
inline constexpr uint32_t kAmMlParmRecBytes = 1032;
inline constexpr uint32_t kAmCnstRecBytes = 12;
inline constexpr uint32_t kAmNodeRecBytes = 294;
inline constexpr uint32_t kAmUserRecBytes = 264;
inline constexpr uint32_t kAmDetailRecBytes = 192;

// Field capacities: 16-bit units of names and paths, bytes of 8-bit texts.
inline constexpr size_t kAmNameUnits = 64;
inline constexpr size_t kAmPathUnits = 481;
inline constexpr size_t kAmPathBytes = 481;
inline constexpr size_t kAmParmTexts = 4;
inline constexpr size_t kAmParmBytes8 = 128;
inline constexpr size_t kAmMlParmUnits = 128;

// Flags the console sets or shows.
inline constexpr uint32_t kAmConfigFaultTolerance = 0x80000000;
inline constexpr uint32_t kAmAssetAssignable = 0x80000000;
inline constexpr uint32_t kAmAssetAttr40 = 0x40000000;
inline constexpr uint32_t kAmAssetAttr20 = 0x20000000;
inline constexpr uint32_t kAmAssetSeparateWindow = 0x10000000;
inline constexpr uint32_t kAmAssetAttr08 = 0x08000000;
inline constexpr uint32_t kAmFileReboot = 0x80000000;
inline constexpr uint32_t kAmFileRestart = 0x40000000;
inline constexpr uint32_t kAmFileAllConfigs = 0x20000000;
inline constexpr uint32_t kAmFileOs2 = 0x02000000;
inline constexpr uint32_t kAmFileWindowsNt = 0x01000000;
inline constexpr uint32_t kAmFileXns = 0x00800000;
inline constexpr uint32_t kAmFileTcpip = 0x00400000;
inline constexpr uint32_t kAmNodeActive = 0x80000000;
inline constexpr uint32_t kAmNodeLti = 0x20000000;
inline constexpr uint32_t kAmUserActive = 0x80000000;
inline constexpr uint32_t kAmDetailActive = 0x80000000;
inline constexpr uint32_t kAmDetailAutoStart = 0x40000000;
inline constexpr uint32_t kAmDetailRestart = 0x20000000;
inline constexpr uint32_t kAmDetailSeparateWindow = 0x10000000;

// The records. Texts longer than their field are cut to it on encoding;
// decoding reads a field up to its first 0 or its end. Every Encode writes
// the whole record, the bytes no field covers as 0.

// +0 i32 next item (in an update: the item count, -1 for no change), +4 u32
// start time (seconds since 1970), +8 u32 flags.
struct AmConfigRec {
    int32_t nextItem = 0;
    uint32_t startTime = 0;
    uint32_t flags = 0;
};
// +0 i32 vendor id, +4 name (64 units), +132 i32 minimal asset code, +136
// i32 maximal asset code, +912 u32 flags; +140 to +911 unused.
struct AmVendorRec {
    int32_t id = 0;
    std::u16string name;
    int32_t minCode = 0;
    int32_t maxCode = 0;
    uint32_t flags = 0;
};
// +0 i32 asset id, +4 i32 vendor id, +8 name (64 units), +136 i32 asset
// type, +140 i32 asset code, +144 u32 flags, +148 i32 default locked memory
// in KB.
struct AmAssetRec {
    int32_t id = 0;
    int32_t vendorId = 0;
    std::u16string name;
    int32_t type = 0;
    int32_t code = 0;
    uint32_t flags = 0;
    int32_t memory = 0;
};
// +0 i32 asset id, +8 source path (481 units), +970 destination path (481
// bytes), +1451 u32 flags; +4 to +7 unused.
struct AmFileRec {
    int32_t assetId = 0;
    std::u16string source;
    std::string destination;
    uint32_t flags = 0;
};
// +0 i32 asset id or item id, +4 i32 assignee id, +8 four texts of 128
// bytes.
struct AmParmRec {
    int32_t id = 0;
    int32_t assigneeId = 0;
    std::string text[kAmParmTexts];
};
// As AmParmRec with four texts of 128 units at +8.
struct AmMlParmRec {
    int32_t id = 0;
    int32_t assigneeId = 0;
    std::u16string text[kAmParmTexts];
};
// +0 i32 asset id, +4 i32 constituent asset id, +8 i32 number of instances.
struct AmCnstRec {
    int32_t assetId = 0;
    int32_t constituentId = 0;
    int32_t instances = 0;
};
// +0 i32 node id, +4 network address (30 bytes, EncodeTvNetAddr), +34 node
// name (64 units), +162 second name (64 units), +290 u32 flags.
struct AmNodeRec {
    int32_t id = 0;
    TvNetAddr address;
    std::u16string name;
    std::u16string secondName;
    uint32_t flags = 0;
};
// +0 i32 user id, +4 user name (64 units), +132 comment (64 units), +260 u32
// flags.
struct AmUserRec {
    int32_t id = 0;
    std::u16string name;
    std::u16string comment;
    uint32_t flags = 0;
};
// +0 i32 item id, +4 i32 assignee id, +8 i32 asset id, +12 i32 asset code,
// +20 u32 flags, +24 entity name (64 units), +188 i32 locked memory; +16 to
// +19 and +152 to +187 unused.
struct AmDetailRec {
    int32_t itemId = 0;
    int32_t assigneeId = 0;
    int32_t assetId = 0;
    int32_t assetCode = 0;
    uint32_t flags = 0;
    std::u16string entityName;
    int32_t lockedMemory = 0;
};

void AmConfigRecEncode(const AmConfigRec& r, uint8_t* out);
AmConfigRec AmConfigRecDecode(const uint8_t* in);
void AmVendorRecEncode(const AmVendorRec& r, uint8_t* out);
AmVendorRec AmVendorRecDecode(const uint8_t* in);
void AmAssetRecEncode(const AmAssetRec& r, uint8_t* out);
AmAssetRec AmAssetRecDecode(const uint8_t* in);
void AmFileRecEncode(const AmFileRec& r, uint8_t* out);
AmFileRec AmFileRecDecode(const uint8_t* in);
void AmParmRecEncode(const AmParmRec& r, uint8_t* out);
AmParmRec AmParmRecDecode(const uint8_t* in);
void AmMlParmRecEncode(const AmMlParmRec& r, uint8_t* out);
AmMlParmRec AmMlParmRecDecode(const uint8_t* in);
void AmCnstRecEncode(const AmCnstRec& r, uint8_t* out);
AmCnstRec AmCnstRecDecode(const uint8_t* in);
void AmNodeRecEncode(const AmNodeRec& r, uint8_t* out);
AmNodeRec AmNodeRecDecode(const uint8_t* in);
void AmUserRecEncode(const AmUserRec& r, uint8_t* out);
AmUserRec AmUserRecDecode(const uint8_t* in);
void AmDetailRecEncode(const AmDetailRec& r, uint8_t* out);
AmDetailRec AmDetailRecDecode(const uint8_t* in);
