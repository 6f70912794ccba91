/*
 * Keeps one process-wide list of asset records, guarded by a single mutex and searched linearly by
 * asset id. Records enter through one add routine, which the executable helper also uses, so the
 * rule that the first record of an id wins holds for both. Lookups copy the record out while the
 * lock is held, so clearing the list cannot disturb a caller's result.
 */
#include "platform/net/sysarea/assetinfo.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

struct AssetList {
    std::mutex mutex;
    std::vector<AssetInfo> records;  // in the order they were added
};

AssetList& List() {
    static AssetList list;
    return list;
}

// The record of `assetId` in the list, or null; the caller holds the lock.
const AssetInfo* Locate(const AssetList& list, uint32_t assetId) {
    for (const AssetInfo& r : list.records) {
        if (r.assetId == assetId) return &r;
    }
    return nullptr;
}

}  // namespace

int32_t CoreAllocAssetInfo(AssetInfo* out, uint16_t dllCount) {
    if (out == nullptr) return kCoreBadArg;
    try {
        // Built in a local first, so a failed allocation leaves *out unchanged.
        AssetInfo info;
        info.dlls.resize(dllCount);
        *out = std::move(info);
    } catch (const std::bad_alloc&) {
        return kCoreNoMemory;
    }
    return kCoreOk;
}

int32_t CoreAddAssetInfo(const AssetInfo& info) {
    AssetList& list = List();
    std::lock_guard<std::mutex> hold(list.mutex);
    // The check and the append share one lock hold; otherwise two threads could both add the same
    // id.
    if (Locate(list, info.assetId) != nullptr) return kCoreOk;
    try {
        list.records.push_back(info);
    } catch (const std::bad_alloc&) {
        return kCoreNoMemory;
    }
    return kCoreOk;
}

int32_t CoreFindAssetInfo(uint32_t assetId, AssetInfo* out) {
    AssetList& list = List();
    std::lock_guard<std::mutex> hold(list.mutex);
    const AssetInfo* found = Locate(list, assetId);
    if (found == nullptr) return kCoreNotFound;
    // A null out turns the call into a plain existence test.
    if (out != nullptr) {
        try {
            *out = *found;
        } catch (const std::bad_alloc&) {
            return kCoreNoMemory;
        }
    }
    return kCoreOk;
}

int32_t CoreCreateExeAssetInfo(uint32_t assetId, const char* baseName, const char* path) {
    // Each array has one element more than its limit and starts zeroed, so a text of 481 still
    // ends in a zero.
    if (baseName == nullptr || path == nullptr || std::strlen(baseName) > kAssetNameChars ||
        std::strlen(path) > kAssetTemplateBytes) {
        return kCoreBadArg;
    }
    AssetInfo info;
    info.assetId = assetId;
    // Going through unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9, not 0xFFE9 where
    // char is signed.
    for (size_t i = 0; baseName[i] != '\0'; ++i)
        info.exe.name[i] = static_cast<char16_t>(static_cast<unsigned char>(baseName[i]));
    std::memcpy(info.exe.destTemplate, path, std::strlen(path));
    info.exe.flags = kAssetFileAnyNode;
    return CoreAddAssetInfo(info);
}

void CoreDeleteAssetInfoList() {
    AssetList& list = List();
    std::lock_guard<std::mutex> hold(list.mutex);
    list.records.clear();
}
