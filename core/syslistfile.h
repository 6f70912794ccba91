// The syslist file's records, little-endian at fixed offsets: a 16-byte
// header, then per asset a 1709-byte asset record followed directly by its
// 1447-byte DLL records. Names are MStr texts of 481 16-bit units, templates
// 8-bit texts of 481 bytes, both zero-terminated unless they fill the field.
// The one codec of the file: Core's reader, tools/mksyslist and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/net/sysarea/assetinfo.h"

inline constexpr uint32_t kSysListMagic = 0xBADEDEAF;
inline constexpr int32_t kSysListVersion = 2;
inline constexpr size_t kSysListHeaderBytes = 16;
inline constexpr size_t kSysListAssetBytes = 1709;
inline constexpr size_t kSysListDllBytes = 1447;

struct SysListHeader {
    uint32_t magic = kSysListMagic;
    int32_t version = kSysListVersion;
    int32_t count = 0;  // asset records
};

// An asset record: the asset id, its executable's file record (name,
// template, flags) and the number of DLL records that follow it.
struct SysListAsset {
    uint32_t assetId = 0;
    AssetFileRecord exe;
    uint16_t dllCount = 0;
};

void EncodeSysListHeader(const SysListHeader& h, std::span<uint8_t, kSysListHeaderBytes> out);
SysListHeader DecodeSysListHeader(std::span<const uint8_t, kSysListHeaderBytes> in);

// Texts longer than their fields are cut to the field; the reserved bytes
// are written as zeros.
void EncodeSysListAsset(const SysListAsset& a, std::span<uint8_t, kSysListAssetBytes> out);
SysListAsset DecodeSysListAsset(std::span<const uint8_t, kSysListAssetBytes> in);

void EncodeSysListDll(const AssetFileRecord& d, std::span<uint8_t, kSysListDllBytes> out);
AssetFileRecord DecodeSysListDll(std::span<const uint8_t, kSysListDllBytes> in);

// A file record from 8-bit texts: false when a text is longer than its field.
bool SysListFileRecord(const std::string& name, const std::string& destTemplate, uint32_t flags,
                       AssetFileRecord* out);

// A whole syslist: the header (its count is set from `assets`), then each
// asset record with its DLL records (its DLL count set from them). Written to
// `path`.tmp and renamed to `path`: true, or false when it cannot be written.
struct SysListAssetFiles {
    SysListAsset asset;
    std::vector<AssetFileRecord> dlls;
};
bool SysListWriteFile(const std::string& path, SysListHeader header,
                      const std::vector<SysListAssetFiles>& assets);
