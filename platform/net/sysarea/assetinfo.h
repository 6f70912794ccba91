// The asset information list: for each service asset of the node (the key of
// a service's software, SvcEntry.assetId) the file record of its executable and
// the file records of its other files. Core builds it from local.cfg, the
// syslist file and the asset manager, and its software check reads it. The
// list lives in Core's own memory (it is not part of the shared system area).
//
// Every call is thread safe: the list has a lock of its own, and records are
// copied in and out whole, so a caller never holds a pointer into the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/sysarea/corestatus.h"

inline constexpr size_t kAssetNameChars = 481;  // MStr units of a file name
inline constexpr size_t kAssetTemplateBytes = 481;

// Flag word of a file record.
inline constexpr uint32_t kAssetFileReboot = 0x80000000;    // reboot required after import
inline constexpr uint32_t kAssetFileRestart = 0x40000000;   // restart required after import
inline constexpr uint32_t kAssetFileAnyNode = 0x20000000;   // a node bit every Core sets
inline constexpr uint32_t kAssetFileNodeMask = 0x2006C000;  // bits the node must have

// One file: its name in the overlays folder (MStr), the destination template
// (8-bit text) and its flag word. Both texts are zero-terminated inside their
// arrays.
struct AssetFileRecord {
    char16_t name[kAssetNameChars + 1] = {};
    char destTemplate[kAssetTemplateBytes + 1] = {};
    uint32_t flags = 0;
};

struct AssetInfo {
    uint32_t assetId = 0;
    AssetFileRecord exe;
    std::vector<AssetFileRecord> dlls;  // the count is dlls.size()
};

// A record with room for `dllCount` DLL records, all empty: 0 with *out set,
// or kCoreNoMemory.
int32_t CoreAllocAssetInfo(AssetInfo* out, uint16_t dllCount);

// Adds a copy of `info`. An asset id the list holds already keeps its first
// record (the one from the node's own configuration): still 0.
int32_t CoreAddAssetInfo(const AssetInfo& info);

// Copies the record of `assetId` into *out: 0, or kCoreNotFound.
int32_t CoreFindAssetInfo(uint32_t assetId, AssetInfo* out);

// The record of a service whose executable the node's configuration names:
// asset `assetId`, the executable's file record named `baseName` (8-bit text,
// each byte one character) with the template `path` and the flag word
// kAssetFileAnyNode, no DLLs. An asset the list holds already keeps its first
// record: 0. kCoreBadArg for a null text or one longer than its field.
int32_t CoreCreateExeAssetInfo(uint32_t assetId, const char* baseName, const char* path);

// Empties the list.
void CoreDeleteAssetInfoList();
