// The records of Core's console-agent commands and their replies: their KDAT
// item tables and their codecs, one copy for Core (which answers) and the
// console programs (which ask). Needs only the KDAT and network libraries.
//
// A command is a console-agent message whose code is the command id (1 to
// 10) and whose data, when there is any, is the command's argument stream; a
// reply is a message whose code is the reply's message id (100 to 126, the
// ids of Core's message table) and whose data is one record's stream:
//
//   command                 arguments         replies
//   1  Status               none              107 status
//   2  List                 none              108 service list
//   3  Details              service list (*)  106 service error per unknown id,
//                                             then 109 details
//   4  Start                service list      per id: 111, then 104, 105, 106,
//                                             110, 112, 114, 115 or 116
//   5  Stop                 service list      per id: 106, 117, or 118 and
//                                             then 119 or 120
//   6  Host                 none              121 host
//   7  CheckRealmModifiable none              122 or 123 (error record)
//   8  ModifyRealm          realm             124 (error record)
//   9  DisplayRealm         none              125 realm display
//   10 Statistics           service list (*)  106 per unknown id, then 126
//   (*) without arguments: every service that is not a base service.
//   Errors of any command: 100, 102 or 103 (error record).
//   Service error records: 104 to 106 and 110 to 120.
//
// Record images (what the tables describe): fields at fixed offsets,
// integers in host order (as KDAT reads them), names 64 16-bit units,
// addresses in their 30-byte stored form (EncodeTvNetAddr):
//   time          12: i32 days since 1970-01-01 at 0, i32 hundredths of a
//                     second since midnight at 4, u32 flags at 8 (bit 1 set;
//                     not carried)
//   service id    132: i32 id at 0, name at 4
//   error         8: u32 detail code at 0, i32 command id at 4
//   service error 140: service id at 0, error at 132
//   status        38: u16 system version at 0, reference time at 2, time of
//                     day at 14, start time at 26
//   service list  2 + 40 x 132: u16 count at 0, the rows at 2
//   details       2 + 40 x 145: u16 count, rows of: service id at 0, i32 pid
//                     at 132, i32 service type at 136, i32 state at 140, u8
//                     auto-start at 144
//   statistics    2 + 40 x 140: u16 count, rows of: service id at 0, i32
//                     starts at 132, i32 abnormal ends at 136
//   host          38: u16 host id at 0, address at 4, u32 machine type at 34
//   realm         162: realm address at 0, i16 realm number at 30, realm
//                     name at 32, u16 compatibility version at 160
//   realm display 372: realm at 0, the root's five addresses at 162 (pod
//                     status, file service, SA, pipe, directory), the
//                     directory service's address at 312, the asset
//                     manager's at 342
// The arrays carry only their first `count` rows; at most 40.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kdat/kdat.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/sysarea.h"

// Command ids.
inline constexpr int32_t kCoreCmdStatus = 1;
inline constexpr int32_t kCoreCmdList = 2;
inline constexpr int32_t kCoreCmdDetails = 3;
inline constexpr int32_t kCoreCmdStart = 4;
inline constexpr int32_t kCoreCmdStop = 5;
inline constexpr int32_t kCoreCmdHost = 6;
inline constexpr int32_t kCoreCmdCheckRealm = 7;
inline constexpr int32_t kCoreCmdModifyRealm = 8;
inline constexpr int32_t kCoreCmdDisplayRealm = 9;
inline constexpr int32_t kCoreCmdStatistics = 10;

// Reply message ids.
inline constexpr int32_t kCoreReplyInternalError = 100;
inline constexpr int32_t kCoreReplyKdatError = 102;
inline constexpr int32_t kCoreReplyMemoryError = 103;
inline constexpr int32_t kCoreReplyNoMemory = 104;
inline constexpr int32_t kCoreReplyFileServiceTrouble = 105;
inline constexpr int32_t kCoreReplyNotFound = 106;
inline constexpr int32_t kCoreReplyStatus = 107;
inline constexpr int32_t kCoreReplyList = 108;
inline constexpr int32_t kCoreReplyDetails = 109;
inline constexpr int32_t kCoreReplyAlreadyRunning = 110;
inline constexpr int32_t kCoreReplyStarting = 111;
inline constexpr int32_t kCoreReplyStartFailed = 112;
inline constexpr int32_t kCoreReplyStarted = 114;
inline constexpr int32_t kCoreReplyReboot = 115;
inline constexpr int32_t kCoreReplyRestarting = 116;
inline constexpr int32_t kCoreReplyAlreadyStopped = 117;
inline constexpr int32_t kCoreReplyStopping = 118;
inline constexpr int32_t kCoreReplyStopFailed = 119;
inline constexpr int32_t kCoreReplyStopped = 120;
inline constexpr int32_t kCoreReplyHost = 121;
inline constexpr int32_t kCoreReplyModifiable = 122;
inline constexpr int32_t kCoreReplyNotModifiable = 123;
inline constexpr int32_t kCoreReplyModified = 124;
inline constexpr int32_t kCoreReplyRealm = 125;
inline constexpr int32_t kCoreReplyStatistics = 126;

// The detail code of an argument stream without a schema.
inline constexpr int32_t kCoreCmdNoSchema = -9997;

inline constexpr size_t kCoreCmdMaxRows = 40;
inline constexpr size_t kCoreCmdNameUnits = 64;

// ---------------------------------------------------------------------------
// Records.

struct CoreTimeRecord {
    int32_t days = 0;
    int32_t hundredths = 0;
    uint32_t flags = 0;
};
struct CoreSvcIdRecord {
    int32_t id = 0;
    char16_t name[kCoreCmdNameUnits] = {};
};
struct CoreErrorRecord {
    uint32_t detail = 0;
    int32_t command = 0;
};
struct CoreSvcErrorRecord {
    CoreSvcIdRecord svc;
    CoreErrorRecord error;
};
struct CoreStatusRecord {
    uint16_t version = 0;
    CoreTimeRecord reference;
    CoreTimeRecord now;
    CoreTimeRecord start;
};
struct CoreSvcListRecord {
    uint16_t count = 0;
    CoreSvcIdRecord rows[kCoreCmdMaxRows];
};
struct CoreDetailsRow {
    CoreSvcIdRecord svc;
    int32_t pid = 0;
    int32_t type = 0;
    int32_t state = 0;
    uint8_t autoStart = 0;
};
struct CoreDetailsRecord {
    uint16_t count = 0;
    CoreDetailsRow rows[kCoreCmdMaxRows];
};
struct CoreStatsRow {
    CoreSvcIdRecord svc;
    int32_t starts = 0;
    int32_t abnormalEnds = 0;
};
struct CoreStatsRecord {
    uint16_t count = 0;
    CoreStatsRow rows[kCoreCmdMaxRows];
};
struct CoreHostRecord {
    uint16_t hostId = 0;
    TvNetAddr addr;
    uint32_t machineType = 0;
};
struct CoreRealmRecord {
    RealmId realm;
    char16_t name[kCoreCmdNameUnits] = {};
    uint16_t version = 0;
};
inline constexpr size_t kCoreRootAddrs = 5;
struct CoreRealmDisplayRecord {
    CoreRealmRecord realm;
    TvNetAddr root[kCoreRootAddrs];
    TvNetAddr dirSvc;
    TvNetAddr am;
};

// Image sizes.
inline constexpr size_t kCoreTimeBytes = 12;
inline constexpr size_t kCoreSvcIdBytes = 132;
inline constexpr size_t kCoreErrorBytes = 8;
inline constexpr size_t kCoreSvcErrorBytes = 140;
inline constexpr size_t kCoreStatusBytes = 38;
inline constexpr size_t kCoreSvcListBytes = 2 + kCoreCmdMaxRows * kCoreSvcIdBytes;  // 5282
inline constexpr size_t kCoreDetailsRowBytes = 145;
inline constexpr size_t kCoreDetailsBytes = 2 + kCoreCmdMaxRows * kCoreDetailsRowBytes;  // 5802
inline constexpr size_t kCoreStatsRowBytes = 140;
inline constexpr size_t kCoreStatsBytes = 2 + kCoreCmdMaxRows * kCoreStatsRowBytes;  // 5602
inline constexpr size_t kCoreHostBytes = 38;
inline constexpr size_t kCoreRealmBytes = 162;
inline constexpr size_t kCoreRealmDisplayBytes = 372;

// The bytes of an array record's first `count` rows (what is built).
constexpr uint32_t CoreListDataBytes(uint32_t count, size_t rowBytes) {
    return static_cast<uint32_t>(2 + count * rowBytes);
}

// Days since 1970-01-01 and hundredths since midnight of a count of seconds,
// flag bit 1 set.
CoreTimeRecord CoreSecsToTime(uint32_t seconds);

// ---------------------------------------------------------------------------
// Item tables of the records (the network address rows take the network
// library's table of a TvNetAddr as their sub-table).

const KdatItem* CoreTimeItems();
const KdatItem* CoreNetAddrItems();
const KdatItem* CoreSvcIdItems();
const KdatItem* CoreErrorItems();
const KdatItem* CoreSvcErrorItems();
const KdatItem* CoreStatusItems();
const KdatItem* CoreSvcListItems();
const KdatItem* CoreDetailsItems();
const KdatItem* CoreStatsItems();
const KdatItem* CoreHostItems();
const KdatItem* CoreRealmItems();
const KdatItem* CoreRealmDisplayItems();

// ---------------------------------------------------------------------------
// Images. Encode writes the whole image (every row of an array record);
// Decode reads it (a count above 40 is cut to 40).

void EncodeCoreSvcError(const CoreSvcErrorRecord& r, std::span<uint8_t, kCoreSvcErrorBytes> out);
CoreSvcErrorRecord DecodeCoreSvcError(std::span<const uint8_t, kCoreSvcErrorBytes> in);
void EncodeCoreError(const CoreErrorRecord& r, std::span<uint8_t, kCoreErrorBytes> out);
CoreErrorRecord DecodeCoreError(std::span<const uint8_t, kCoreErrorBytes> in);
void EncodeCoreStatus(const CoreStatusRecord& r, std::span<uint8_t, kCoreStatusBytes> out);
CoreStatusRecord DecodeCoreStatus(std::span<const uint8_t, kCoreStatusBytes> in);
void EncodeCoreSvcList(const CoreSvcListRecord& r, std::span<uint8_t, kCoreSvcListBytes> out);
CoreSvcListRecord DecodeCoreSvcList(std::span<const uint8_t, kCoreSvcListBytes> in);
void EncodeCoreDetails(const CoreDetailsRecord& r, std::span<uint8_t, kCoreDetailsBytes> out);
CoreDetailsRecord DecodeCoreDetails(std::span<const uint8_t, kCoreDetailsBytes> in);
void EncodeCoreStats(const CoreStatsRecord& r, std::span<uint8_t, kCoreStatsBytes> out);
CoreStatsRecord DecodeCoreStats(std::span<const uint8_t, kCoreStatsBytes> in);
void EncodeCoreHost(const CoreHostRecord& r, std::span<uint8_t, kCoreHostBytes> out);
CoreHostRecord DecodeCoreHost(std::span<const uint8_t, kCoreHostBytes> in);
void EncodeCoreRealm(const CoreRealmRecord& r, std::span<uint8_t, kCoreRealmBytes> out);
CoreRealmRecord DecodeCoreRealm(std::span<const uint8_t, kCoreRealmBytes> in);
void EncodeCoreRealmDisplay(const CoreRealmDisplayRecord& r,
                            std::span<uint8_t, kCoreRealmDisplayBytes> out);
CoreRealmDisplayRecord DecodeCoreRealmDisplay(std::span<const uint8_t, kCoreRealmDisplayBytes> in);

// ---------------------------------------------------------------------------
// Streams.

// The bytes a stream of `table` with dataBytes of record data needs (schema,
// overhead and data), or a negative KDAT status.
int32_t CoreCmdStreamBytes(const KdatItem* table, uint32_t dataBytes);
// Builds the stream of the image's first dataBytes bytes into `buffer`
// (KDATConstruct, KDATConstructData, KDATConstructDone): 0 with *length, or
// a KDAT status.
int32_t CoreCmdBuild(void* buffer, uint32_t bufferBytes, const KdatItem* table, const void* image,
                     uint32_t dataBytes, uint32_t* length);
// The same into a vector of the size CoreCmdStreamBytes gives.
int32_t CoreCmdBuild(const KdatItem* table, const void* image, uint32_t dataBytes,
                     std::vector<uint8_t>* stream);
// Parses a stream into an image of imageBytes (zeroed first): 0 (also when
// the stream left fields out); kCoreCmdNoSchema when the stream carries no
// schema; or a negative KDAT status (kKdatOverCount for more than 40 rows).
int32_t CoreCmdParse(const void* stream, uint32_t length, const KdatItem* table, void* image,
                     uint32_t imageBytes);
