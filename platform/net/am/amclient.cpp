/*
 * Answers asset-manager queries from the configuration that AmStandInRead returns, and turns the
 * resulting arrays into core records. The queries for service details, files and parameters pass
 * Gate first, then pack the matching entries as fixed-size byte items into new arrays, which the
 * caller owns and releases with AmArrayFree. CoreCreateAssetInfo and CoreCreateParms go the other
 * way: they decode such items and hand them to the core. Encoders and decoders depend on the same
 * byte offsets, so they have to change together. The only state kept here between calls is the
 * busy count inside Gate.
 */
#include "platform/net/am/amclient.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/am/amarray.h"
#include "platform/net/am/amstandin.h"
#include "platform/net/s411/s411.h"

namespace {

// How long the stand-in takes to give up on an asset manager that does not
// answer, as a request's time-out would.
constexpr int kNoAnswerMs = 1000;
// One unit short of the slot, so the zero that ends the text remains.
constexpr size_t kMlParmTextMax = kAmMlParmTextUnits - 1;

// The calls that a "busy" line holds off: kAmOk when the call may go on.
int32_t Gate(const AmStandIn& c) {
    if (!c.present) return kAmNothingConfigured;
    if (c.bad) return kAmNotReachable;
    // These statics are shared by the queries that use Gate, so the busy count runs across the
    // whole process and not per query or node.
    static std::mutex m;
    static size_t contents = 0;
    static uint32_t busyAnswers = 0;
    std::lock_guard<std::mutex> hold(m);
    // A changed configuration restarts the count; comparing hashes saves keeping the old text.
    const size_t now = std::hash<std::string>{}(c.contents);
    if (now != contents) {
        contents = now;
        busyAnswers = 0;
    }
    // With busy at 2, the first two calls to get here are answered kAmBusy and the third passes,
    // as do later ones until the contents change.
    if (busyAnswers < c.busy) {
        ++busyAnswers;
        return kAmBusy;
    }
    return kAmOk;
}

// Writes no terminator, so the target must be zeroed beforehand, and a text that fills all units
// ends without a zero.
void PutUnits(uint8_t* at, const char16_t* s, size_t units) {
    for (size_t i = 0; i < units && s[i] != 0; ++i)
        PutLe16(at, 2 * i, static_cast<uint16_t>(s[i]));
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t S411GetAmNodeInfo(const TvNetAddr* addr, const char16_t*, AmNodeInfo* out) {
    const AmStandIn c = AmStandInRead();
    if (!c.present) return kAmNoAssetManager;
    if (c.bad) {
        // Blocks the calling thread. This case comes before the argument check, so a call with a
        // null addr waits as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(kNoAnswerMs));
        return kS411NoAnswer;
    }
    if (addr == nullptr || out == nullptr) return kAmNothingConfigured;
    for (const AmStandInNode& n : c.nodes) {
        // Only the host is compared; the port of addr plays no part.
        if (n.host == TvNetAddrHost(*addr)) {
            *out = n.info;
            return kAmOk;
        }
    }
    return kAmNothingConfigured;
}

bool AmBitMapIsFlagSet(uint32_t bitmap, uint32_t flag) {
    // Each bit of a multi-bit flag must be set: bitmap 2 does not satisfy flag 6. A zero flag
    // would pass the mask test for any bitmap, so it is ruled out first.
    return flag != 0 && (bitmap & flag) == flag;
}

void AmEncodeSvcDetail(const AmSvcDetail& d, uint8_t out[kAmDetailBytes]) {
    // Clearing the record supplies the zero behind the name, which PutUnits does not write.
    std::memset(out, 0, kAmDetailBytes);
    PutLe32(out, 0, d.svcId);
    PutLe32(out, 4, d.assetId);
    PutLe32(out, 8, d.type);
    PutLe32(out, 12, d.flags);
    PutUnits(out + 16, d.name, kSvcNameChars - 1);
    PutLe32(out, 144, d.memory);
    PutLe32(out, 148, d.reserved);
}

AmSvcDetail AmDecodeSvcDetail(const uint8_t in[kAmDetailBytes]) {
    AmSvcDetail d;
    d.svcId = GetLe32(in, 0);
    d.assetId = GetLe32(in, 4);
    d.type = GetLe32(in, 8);
    d.flags = GetLe32(in, 12);
    // Stops one unit early to match the encoder, which writes at most kSvcNameChars - 1 units.
    for (size_t i = 0; i + 1 < kSvcNameChars; ++i) {
        d.name[i] = static_cast<char16_t>(GetLe16(in + 16, 2 * i));
        if (d.name[i] == 0) break;
    }
    d.memory = GetLe32(in, 144);
    d.reserved = GetLe32(in, 148);
    return d;
}

void AmEncodeFile(const AssetFileRecord& file, uint8_t out[kAmFileBytes]) {
    std::memset(out, 0, kAmFileBytes);
    // Unlike a service name, this one may take up all kAssetNameChars units and then has no
    // terminator in the record.
    PutUnits(out, file.name, kAssetNameChars);
    // strnlen bounds the copy when the template fills its field without a zero; a shorter one
    // keeps the cleared bytes behind it.
    std::memcpy(out + 964, file.destTemplate, strnlen(file.destTemplate, kAssetTemplateBytes));
    PutLe32(out, 1448, file.flags);
}

AssetFileRecord AmDecodeFile(const uint8_t in[kAmFileBytes]) {
    AssetFileRecord f;
    for (size_t i = 0; i < kAssetNameChars; ++i) {
        f.name[i] = static_cast<char16_t>(GetLe16(in, 2 * i));
        if (f.name[i] == 0) break;
    }
    std::memcpy(f.destTemplate, in + 964, strnlen(reinterpret_cast<const char*>(in + 964),
                                                  kAssetTemplateBytes));
    f.flags = GetLe32(in, 1448);
    return f;
}

// The result points into the item itself, so it must not outlive the array or be kept across an
// Add, which may move the bytes.
const char* AmParmItemText(const uint8_t* item, size_t index) {
    return reinterpret_cast<const char*>(item + kAmParmTextAt + index * kAmParmTextBytes);
}

// Copies instead of returning a pointer, because the units are stored as little-endian byte pairs.
// The last unit is set to zero whatever the item holds.
void AmMlParmItemText(const uint8_t* item, size_t index, char16_t out[kAmMlParmTextUnits]) {
    const uint8_t* at = item + kAmParmTextAt + index * kAmMlParmTextUnits * 2;
    for (size_t i = 0; i < kAmMlParmTextUnits; ++i)
        out[i] = i + 1 < kAmMlParmTextUnits ? static_cast<char16_t>(GetLe16(at, 2 * i)) : 0;
}

uint32_t AmArrayItemCountGet(const AmArray* array) {
    return array == nullptr ? 0 : array->Count();
}

// The pointer is borrowed from the array: a later Add may move the bytes, and AmArrayFree ends
// them.
const uint8_t* AmArrayItemPtrGet(const AmArray* array, uint32_t index) {
    if (array == nullptr || index >= array->Count()) return nullptr;
    return array->bytes.data() + index * array->itemBytes;
}

uint32_t AmArrayItemSizeGet(const AmArray* array) {
    return array == nullptr ? 0 : static_cast<uint32_t>(array->itemBytes);
}

int32_t AmArrayItemTypeGet(const AmArray* array) {
    return array == nullptr ? 0 : array->dataType;
}

int32_t AmArrayJobGet(const AmArray* array) {
    return array == nullptr ? 0 : array->job;
}

int32_t AmArrayItemTypeValidate(int32_t dataType) {
    return dataType >= 1 && dataType <= 20 ? kAmOk : kAmInvalidDataType;
}

AmArray* AmArrayNew(int32_t dataType, int32_t job, size_t itemBytes) {
    auto* a = new (std::nothrow) AmArray;
    if (a == nullptr) return nullptr;
    a->dataType = dataType;
    a->job = job;
    a->itemBytes = itemBytes;
    return a;
}

void AmArrayFree(AmArray* array) {
    delete array;
}

// A request for zero bytes is raised to one, so a null block can be taken as failure.
int32_t AmMemoryBlockAllocate(size_t bytes, void** block) {
    if (block == nullptr) return kAmNoMemory;
    *block = Alloc(bytes == 0 ? 1 : bytes);
    return *block != nullptr ? kAmOk : kAmNoMemory;
}

void AmMemoryBlockFree(void* block) {
    TvFree(block);
}

int32_t AmSvcAssetDetailsByNodeIdGet(uint32_t hostId, uint32_t, AmArray** details) {
    // Past this check *details stays null until success, so the caller has nothing to free after
    // an error.
    if (details == nullptr) return kAmNothingConfigured;
    *details = nullptr;
    const AmStandIn c = AmStandInRead();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* a = AmArrayNew(0, 0, kAmDetailBytes);
    if (a == nullptr) return kAmNoMemory;
    for (const AmStandInService& s : c.services) {
        if (s.node == hostId) AmEncodeSvcDetail(s.detail, a->Add());
    }
    // No match is reported as an error, so kAmOk means at least one item.
    if (a->Count() == 0) {
        AmArrayFree(a);
        return kAmNothingConfigured;
    }
    *details = a;
    return kAmOk;
}

int32_t AmFilePathsGet(uint32_t assetId, AmArray** executables, AmArray** dlls) {
    if (executables == nullptr || dlls == nullptr) return kAmNothingConfigured;
    *executables = *dlls = nullptr;
    const AmStandIn c = AmStandInRead();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* exe = AmArrayNew(0, 0, kAmFileBytes);
    AmArray* dll = AmArrayNew(0, 0, kAmFileBytes);
    // AmArrayFree accepts null, so both can be released whichever allocation failed.
    if (exe == nullptr || dll == nullptr) {
        AmArrayFree(exe);
        AmArrayFree(dll);
        return kAmNoMemory;
    }
    for (const AmStandInFile& f : c.files) {
        if (f.asset == assetId) AmEncodeFile(f.record, (f.exe ? exe : dll)->Add());
    }
    // An asset without an executable is reported as not configured even if it has DLLs. The
    // reverse is fine: on success the DLL array may be empty.
    if (exe->Count() == 0) {
        AmArrayFree(exe);
        AmArrayFree(dll);
        return kAmNothingConfigured;
    }
    *executables = exe;
    *dlls = dll;
    return kAmOk;
}

int32_t AmSvcParmsGet(uint32_t hostId, uint32_t svcId, AmArray** parms, AmArray** mlParms) {
    if (parms == nullptr || mlParms == nullptr) return kAmNothingConfigured;
    *parms = *mlParms = nullptr;
    const AmStandIn c = AmStandInRead();
    if (const int32_t rc = Gate(c); rc != kAmOk) return rc;
    AmArray* ascii = AmArrayNew(0, 0, kAmParmBytes);
    AmArray* ml = AmArrayNew(0, 0, kAmMlParmBytes);
    if (ascii == nullptr || ml == nullptr) {
        AmArrayFree(ascii);
        AmArrayFree(ml);
        return kAmNoMemory;
    }
    for (const AmStandInParms& p : c.parms) {
        if (p.node != hostId || p.svc != svcId) continue;
        // Add returns zeroed bytes, which PutUnits relies on. The pointer holds only until the
        // next Add to the same array.
        uint8_t* item = (p.ml ? ml : ascii)->Add();
        PutLe32(item, 0, p.node);
        PutLe32(item, 4, p.svc);
        // The four texts follow the two ids at a fixed stride, which is wider for the two-byte
        // units of the ml form.
        for (size_t i = 0; i < 4; ++i) {
            if (p.ml) {
                PutUnits(item + kAmParmTextAt + i * kAmMlParmTextUnits * 2, p.text[i].c_str(),
                         kMlParmTextMax);
            } else {
                std::memcpy(item + kAmParmTextAt + i * kAmParmTextBytes, p.ascii[i].data(),
                            p.ascii[i].size());
            }
        }
    }
    *parms = ascii;
    *mlParms = ml;
    // Unlike the other two array queries, finding nothing is no error here: the caller gets kAmOk
    // and two empty arrays.
    return kAmOk;
}

int32_t CoreCreateAssetInfo(uint32_t assetId, const AmArray* executables, const AmArray* dlls) {
    // A null array and an empty one both give null here. Executables after the first are ignored.
    const uint8_t* first = AmArrayItemPtrGet(executables, 0);
    if (first == nullptr) return kCoreBadArg;
    AssetInfo info;
    info.assetId = assetId;
    info.exe = AmDecodeFile(first);
    for (uint32_t i = 0; i < AmArrayItemCountGet(dlls); ++i)
        info.dlls.push_back(AmDecodeFile(AmArrayItemPtrGet(dlls, i)));
    return CoreAddAssetInfo(info);
}

int32_t CoreCreateParms(SvcEntry& entry, const AmArray* parms, const AmArray* mlParms) {
    // A block is made only from exactly one item; with none or several it is left out and the call
    // still succeeds.
    if (AmArrayItemCountGet(parms) == 1) {
        ParmBlock block;
        const uint8_t* item = AmArrayItemPtrGet(parms, 0);
        for (size_t i = 0; i < kParmStrings; ++i)
            std::memcpy(block.s[i], AmParmItemText(item, i),
                        strnlen(AmParmItemText(item, i), kParmStringBytes - 1));
        if (const int32_t rc = CoreSubAllocParmBlock(block, entry); rc != kCoreOk) return rc;
    }
    if (AmArrayItemCountGet(mlParms) == 1) {
        MlParmBlock block;
        const uint8_t* item = AmArrayItemPtrGet(mlParms, 0);
        for (size_t i = 0; i < kParmStrings; ++i) {
            char16_t text[kAmMlParmTextUnits];
            AmMlParmItemText(item, i, text);
            // Stops before the last unit of the block's string, so a longer text is cut.
            for (size_t k = 0; k + 1 < kMlParmStringChars && text[k] != 0; ++k)
                block.s[i][k] = text[k];
        }
        if (const int32_t rc = CoreSubAllocMlParmBlock(block, entry); rc != kCoreOk) {
            // The first block may already have been handed to entry, so a failure here removes the
            // parameters rather than leaving half a set.
            CoreDeleteParms(entry);
            return rc;
        }
    }
    return kCoreOk;
}
