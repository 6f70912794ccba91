/*
 * Converts the syslist's records between structs and file bytes, and writes whole syslists.
 * Encoder and decoder of a record share its offset constants, and the file record inside asset and
 * DLL records passes through one pair of helpers, PutFile and GetFile. SysListWriteFile chains the
 * encoders in one buffer before it touches the disk. The records carry no index, so a reader has
 * to walk them in order: an asset's DLL count tells where the next asset begins.
 */
#include "core/syslistfile.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

// Header.
constexpr size_t kHMagic = 0;
constexpr size_t kHVersion = 4;
// The version ends at byte 8, so bytes 8 to 11 belong to no field; the encoder leaves them zero.
constexpr size_t kHCount = 12;

// Asset record.
constexpr size_t kAId = 0;
constexpr size_t kAName = 4;
constexpr size_t kATemplate = 966;
constexpr size_t kAFlags = 1447;
// The count ends at 1453; the 256 bytes after it are reserved and fill the record up to 1709.
constexpr size_t kADllCount = 1451;

// DLL record.
constexpr size_t kDName = 0;
constexpr size_t kDTemplate = 962;
constexpr size_t kDFlags = 1443;

// The field lengths come from assetinfo.h. These checks stop the build when a changed length would
// shift the file's layout.
static_assert(kATemplate == kAName + 2 * kAssetNameChars);
static_assert(kAFlags == kATemplate + kAssetTemplateBytes);
static_assert(kSysListAssetBytes == kADllCount + 2 + 256);
static_assert(kDFlags == kDTemplate + kAssetTemplateBytes);
static_assert(kSysListDllBytes == kDFlags + 4);

// The offsets are parameters because a DLL record has no asset id in front: its fields sit 4 bytes
// earlier than those of an asset record.
void PutFile(uint8_t* p, size_t nameAt, size_t templateAt, size_t flagsAt,
             const AssetFileRecord& f) {
    PutLeChars(p, nameAt, f.name, kAssetNameChars);
    std::memcpy(p + templateAt, f.destTemplate, kAssetTemplateBytes);
    PutLe32(p, flagsAt, f.flags);
}

AssetFileRecord GetFile(const uint8_t* p, size_t nameAt, size_t templateAt, size_t flagsAt) {
    AssetFileRecord f;  // one unit and one byte beyond the fields stay 0: always terminated
    GetLeChars(p, nameAt, f.name, kAssetNameChars);
    std::memcpy(f.destTemplate, p + templateAt, kAssetTemplateBytes);
    f.flags = GetLe32(p, flagsAt);
    return f;
}

}  // namespace

void EncodeSysListHeader(const SysListHeader& h, std::span<uint8_t, kSysListHeaderBytes> out) {
    uint8_t* p = out.data();
    std::memset(p, 0, out.size());
    PutLe32(p, kHMagic, h.magic);
    PutLe32(p, kHVersion, static_cast<uint32_t>(h.version));
    PutLe32(p, kHCount, static_cast<uint32_t>(h.count));
}

// Magic, version and count are passed on unchecked, so judging them is up to the caller.
SysListHeader DecodeSysListHeader(std::span<const uint8_t, kSysListHeaderBytes> in) {
    const uint8_t* p = in.data();
    SysListHeader h;
    h.magic = GetLe32(p, kHMagic);
    h.version = static_cast<int32_t>(GetLe32(p, kHVersion));
    h.count = static_cast<int32_t>(GetLe32(p, kHCount));
    return h;
}

void EncodeSysListAsset(const SysListAsset& a, std::span<uint8_t, kSysListAssetBytes> out) {
    uint8_t* p = out.data();
    // Clears the caller's buffer first, so the reserved bytes don't carry old memory into the
    // file.
    std::memset(p, 0, out.size());
    PutLe32(p, kAId, a.assetId);
    PutFile(p, kAName, kATemplate, kAFlags, a.exe);
    PutLe16(p, kADllCount, a.dllCount);
}

SysListAsset DecodeSysListAsset(std::span<const uint8_t, kSysListAssetBytes> in) {
    const uint8_t* p = in.data();
    SysListAsset a;
    a.assetId = GetLe32(p, kAId);
    a.exe = GetFile(p, kAName, kATemplate, kAFlags);
    a.dllCount = GetLe16(p, kADllCount);
    return a;
}

void EncodeSysListDll(const AssetFileRecord& d, std::span<uint8_t, kSysListDllBytes> out) {
    uint8_t* p = out.data();
    std::memset(p, 0, out.size());
    PutFile(p, kDName, kDTemplate, kDFlags, d);
}

AssetFileRecord DecodeSysListDll(std::span<const uint8_t, kSysListDllBytes> in) {
    return GetFile(in.data(), kDName, kDTemplate, kDFlags);
}

bool SysListFileRecord(const std::string& name, const std::string& destTemplate, uint32_t flags,
                       AssetFileRecord* out) {
    // A text of exactly the field's length passes. On false, `out` is left as it was.
    if (name.size() > kAssetNameChars || destTemplate.size() > kAssetTemplateBytes) return false;
    *out = AssetFileRecord{};
    // The step through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would
    // widen it to 0xFFE9.
    for (size_t i = 0; i < name.size(); ++i)
        out->name[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    std::memcpy(out->destTemplate, destTemplate.data(), destTemplate.size());
    out->flags = flags;
    return true;
}

bool SysListWriteFile(const std::string& path, SysListHeader header,
                      const std::vector<SysListAssetFiles>& assets) {
    std::vector<uint8_t> bytes(kSysListHeaderBytes);
    header.count = static_cast<int32_t>(assets.size());
    EncodeSysListHeader(header,
                        std::span<uint8_t, kSysListHeaderBytes>(bytes.data(), kSysListHeaderBytes));
    for (const SysListAssetFiles& a : assets) {
        // The count field has 16 bits. This return comes before any file is opened, so an existing
        // syslist stays untouched.
        if (a.dlls.size() > 0xFFFF) return false;
        SysListAsset record = a.asset;
        record.dllCount = static_cast<uint16_t>(a.dlls.size());
        // An offset and not a pointer, since resize may move the buffer. One asset with two DLL
        // records makes 16 + 1709 + 2 * 1447 = 4619 bytes.
        size_t at = bytes.size();
        bytes.resize(at + kSysListAssetBytes);
        EncodeSysListAsset(
            record, std::span<uint8_t, kSysListAssetBytes>(bytes.data() + at, kSysListAssetBytes));
        for (const AssetFileRecord& d : a.dlls) {
            at = bytes.size();
            bytes.resize(at + kSysListDllBytes);
            EncodeSysListDll(
                d, std::span<uint8_t, kSysListDllBytes>(bytes.data() + at, kSysListDllBytes));
        }
    }
    const std::string temp = path + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands first so that the file is closed even after a short write, and because
    // buffered data may fail only there. The rename comes last: a reader of `path` finds the old
    // syslist or the complete new one.
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
