// The asset-manager client of the network library: what Core asks the
// realm's asset manager about this node and its services.
//
// The asset manager is outside the system; these calls carry a stand-in with
// no daemon of its own: they answer from the text file "asset-manager.cfg"
// in the realm folder (ZORLO_REALM_DIR, else the runtime folder), read afresh
// by every call. Without the file the realm has no asset manager:
// S411GetAmNodeInfo answers kAmNoAssetManager (2009) and the other calls
// kAmNothingConfigured (1007).
//
// The file: one record a line; blank lines and lines beginning with '#' are
// comments. Fields are key=value pairs in any order; <hex> is hexadecimal
// (with or without "0x"), <n> decimal, <text> a word without blanks or a
// quoted text ("..." with \" and \\ inside; UTF-8).
//   node <a.b.c.d> id=<n> [name=<text>] [flags=<hex>] [second=<text>]
//       the node at that address (any port): its host id, host name (default
//       empty), node flag bitmap (default 80000000, configured) and second
//       name (at most 64 characters, default empty)
//   service node=<n> id=<n> type=<hex> name=<text> [asset=<hex>]
//           [flags=<hex>] [memory=<n>] [reserved=<n>]
//       a service detail of node <n>: service id, service type, service name
//       (at most 63 characters), asset id (default 0), flag word (default
//       80000000: 80000000 configured for the node, 40000000 auto-start,
//       20000000 restart, 10000000 session), MEMORY value and reserved word
//       (default 0)
//   exe asset=<hex> name=<text> template=<text> [flags=<hex>]
//   dll asset=<hex> name=<text> template=<text> [flags=<hex>]
//       a file of asset <hex>: its name in the overlays folder (at most 481
//       characters), its destination template (at most 481 bytes) and its
//       file flag word (default 20000000)
//   parms node=<n> id=<n> "<s0>" "<s1>" "<s2>" "<s3>"
//   mlparms node=<n> id=<n> "<s0>" "<s1>" "<s2>" "<s3>"
//       a parameter item of service <id> on node <n>: four strings (missing
//       ones empty; parms at most 127 bytes each, mlparms at most 255
//       characters each)
//   busy <n>
//       the next <n> calls of AmSvcAssetDetailsByNodeIdGet, AmFilePathsGet and
//       AmSvcParmsGet (counted in each program from the moment the file took
//       its present contents) answer kAmBusy (1010)
// Core's calls ignore the following kinds, which the stand-in asset manager
// on the console agent (tools/amstub) answers the asset-manager console
// from; names and comments have at most 64 characters, asset ids are
// hexadecimal as above, other ids decimal:
//   config [start=<n>] [next=<n>] [flags=<hex>]
//       the configuration: start time (seconds since 1970), next item, flags
//   vendor id=<n> name=<text> [min=<n>] [max=<n>] [flags=<hex>]
//       a vendor and its asset code range
//   asset id=<hex> vendor=<n> name=<text> [type=<n>] [code=<n>] [flags=<hex>]
//         [memory=<n>]
//       an asset of a vendor: its type (1 service, 2 tool, 3 session, 0
//       undefined), code, flags and default locked memory in KB
//   user id=<n> name=<text> [comment=<text>] [flags=<hex>]
//       a user (flags default 80000000, active)
//   cnst asset=<hex> constituent=<hex> [count=<n>]
//       a constituent asset of an asset and its number of instances
//   uprevlog <path>
//       the uprev log: a file of the node's file service, as a '|' path from
//       the root (at most one such line)
//   answer <type> <job> <code>
//       requests of data type <type> and job <job> (0 for the SA-tool types)
//       are answered with <code> (a signed decimal number) instead
// The services of a node are also the console's details (item id = service
// id, assignee = node id); parms and mlparms lines are also its parameters
// (item id = service id, assignee = node id; node 0 holds the default
// parameters of the asset whose id is the line's id).
// A line that is none of these (an unknown word or key, a missing field, a
// bad number, a text too long, a key given twice) makes the whole file
// unusable: those three calls answer kAmNotReachable (1012) and
// S411GetAmNodeInfo kS411NoAnswer (-100, after 1000 ms, as a request's
// time-out would) until the file is mended; nothing of it is half read. The
// first bad line is reported on standard error once for each contents of the
// file.
//
// Arrays: the calls give arrays of fixed-size items in the layouts below
// (little-endian), freed by AmArrayFree. Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/assetinfo.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

// Results of the asset-manager calls, lists and arrays.
inline constexpr int32_t kAmOk = 0;
inline constexpr int32_t kAmNoMemory = 1001;
inline constexpr int32_t kAmInvalidDataType = 1002;
inline constexpr int32_t kAmNothingConfigured = 1007;
// The same code where a list or an array has no (further) item.
inline constexpr int32_t kAmItemNotFound = 1007;
inline constexpr int32_t kAmIndexOutOfBounds = 1008;
inline constexpr int32_t kAmJobFailure = 1009;
inline constexpr int32_t kAmBusy = 1010;
inline constexpr int32_t kAmNotReachable = 1012;
inline constexpr int32_t kAmNoAssetManager = 2009;  // no asset manager on the realm

// Node flags of the node record.
inline constexpr uint32_t kAmNodeFlagConfigured = 0x80000000;

// Flags of a service detail.
inline constexpr uint32_t kAmSvcConfigured = 0x80000000;
inline constexpr uint32_t kAmSvcAutoStart = 0x40000000;
inline constexpr uint32_t kAmSvcRestart = 0x20000000;
inline constexpr uint32_t kAmSvcSession = 0x10000000;

// The file of the stand-in: "<realm folder>/asset-manager.cfg".
inline constexpr char kAmConfigFileName[] = "asset-manager.cfg";

// A node as the asset manager knows it.
struct AmNodeInfo {
    uint32_t hostId = 0;
    char16_t hostName[kSysNameChars] = {};
    uint32_t flags = 0;  // the node flag bitmap
};

// Asks for the node at `addr` (`name`, an MStr, is not used by the
// stand-in): 0 with *out filled; kAmNothingConfigured when the file names no
// node at that host; kS411NoAnswer (-100) while the asset manager does not
// answer (a bad file); kAmNoAssetManager without the file.
int32_t S411GetAmNodeInfo(const TvNetAddr* addr, const char16_t* name, AmNodeInfo* out);

// True when every bit of `flag` is set in the node flag bitmap.
bool AmBitMapIsFlagSet(uint32_t bitmap, uint32_t flag);

// ---------------------------------------------------------------------------
// Arrays and their items.

struct AmArray;

// Service detail item, 152 bytes: u32 service id at 0, u32 asset id at 4,
// u32 service type at 8, u32 flag word at 12, 64 16-bit units of service
// name (zero-filled) at 16, u32 MEMORY value at 144, u32 reserved word at 148.
inline constexpr size_t kAmDetailBytes = 152;
// File item, 1452 bytes: 482 16-bit units of file name (zero-terminated) at
// 0, 482 bytes of destination template (zero-terminated) at 964, u32 file
// flag word at 1448.
inline constexpr size_t kAmFileBytes = 1452;
// Parameter item, 520 bytes: u32 node id at 0, u32 service id at 4, four
// 128-byte strings (zero-terminated) at 8, 136, 264 and 392.
inline constexpr size_t kAmParmBytes = 520;
inline constexpr size_t kAmParmTextAt = 8;
inline constexpr size_t kAmParmTextBytes = 128;
// Multilingual parameter item, 2056 bytes: u32 node id at 0, u32 service id
// at 4, four strings of 256 16-bit units (zero-terminated) at 8, 520, 1032
// and 1544.
inline constexpr size_t kAmMlParmBytes = 2056;
inline constexpr size_t kAmMlParmTextUnits = 256;

struct AmSvcDetail {
    uint32_t svcId = 0;
    uint32_t assetId = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    char16_t name[kSvcNameChars] = {};
    uint32_t memory = 0;
    uint32_t reserved = 0;
};
void AmEncodeSvcDetail(const AmSvcDetail& detail, uint8_t out[kAmDetailBytes]);
AmSvcDetail AmDecodeSvcDetail(const uint8_t in[kAmDetailBytes]);
void AmEncodeFile(const AssetFileRecord& file, uint8_t out[kAmFileBytes]);
AssetFileRecord AmDecodeFile(const uint8_t in[kAmFileBytes]);
// String `index` (0..3) of a parameter item, always zero-terminated in its
// field; of a multilingual item into `out` (zero-terminated).
const char* AmParmItemText(const uint8_t* item, size_t index);
void AmMlParmItemText(const uint8_t* item, size_t index, char16_t out[kAmMlParmTextUnits]);

// The number of items (0 for null) and item `index` (null past the end).
uint32_t AmArrayItemCountGet(const AmArray* array);
const uint8_t* AmArrayItemPtrGet(const AmArray* array, uint32_t index);
// The bytes of one item (0 for null).
uint32_t AmArrayItemSizeGet(const AmArray* array);
// The data type and the job an array carries (0 for null). Core's arrays
// above carry 0 for both; the asset-manager console's requests and replies
// (amconn.h) carry their data type (1 to 20) and job.
int32_t AmArrayItemTypeGet(const AmArray* array);
int32_t AmArrayJobGet(const AmArray* array);
// 0 when `dataType` is one of the asset manager's data types (1 to 20),
// else kAmInvalidDataType.
int32_t AmArrayItemTypeValidate(int32_t dataType);
// Frees an array a call gave (null is ignored).
void AmArrayFree(AmArray* array);

// A zero-filled block of `bytes` bytes (the kernel's Alloc; 0 bytes give a
// block of one): 0 with *block (free it with AmMemoryBlockFree, which
// ignores null), or kAmNoMemory (also for a null `block`).
int32_t AmMemoryBlockAllocate(size_t bytes, void** block);
void AmMemoryBlockFree(void* block);

// ---------------------------------------------------------------------------
// The calls that configure a node's services. Each sets its array arguments
// (null on failure) and answers kAmOk, kAmBusy, kAmNotReachable,
// kAmNothingConfigured or kAmNoMemory.

// The service details of node `hostId` (`reserved` is not used):
// kAmNothingConfigured when the node has none.
int32_t AmSvcAssetDetailsByNodeIdGet(uint32_t hostId, uint32_t reserved, AmArray** details);
// The files of asset `assetId`: its executables (the first is the one that
// runs) and its other files. kAmNothingConfigured when it has no executable.
int32_t AmFilePathsGet(uint32_t assetId, AmArray** executables, AmArray** dlls);
// The parameter items of service `svcId` on node `hostId`, both arrays
// possibly empty.
int32_t AmSvcParmsGet(uint32_t hostId, uint32_t svcId, AmArray** parms, AmArray** mlParms);

// ---------------------------------------------------------------------------
// What Core makes of the answers.

// Adds the asset information of `assetId` from the asset manager's file
// lists: the first executable and every DLL (CoreAddAssetInfo: an asset the
// list holds already keeps its first record). 0; kCoreNoMemory;
// kCoreBadArg when there is no executable item.
int32_t CoreCreateAssetInfo(uint32_t assetId, const AmArray* executables, const AmArray* dlls);
// Gives `entry` the parameter blocks of the arrays: an array with exactly one
// item becomes the entry's ASCII (multilingual) block of the item's four
// strings; otherwise the entry has no such block. Frees nothing the entry
// had (CoreDeleteParms first). 0, or kCoreNoMemory (the blocks made are then
// freed again).
int32_t CoreCreateParms(SvcEntry& entry, const AmArray* parms, const AmArray* mlParms);
