/*
 * Keeps the node's service table in fixed-size slots of the shared system area, stored
 * little-endian and guarded by the lock that PCsdSem takes. A table call takes the lock, scans for
 * a slot and decodes or encodes a whole entry; a slot with id 0 is free. Addresses that hold in
 * one program only stay in a map of this process, and CopyOut joins them to the entry again.
 * Parameter texts lie in blocks of their own in the area and the entry carries their offsets, so
 * the blocks are stored before the entry is entered.
 */
#include "platform/net/sysarea/svctable.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/byteorder.h"

namespace {

// SvcEntry offsets.
constexpr size_t kEId = 0;
// The name fills the 128 bytes from here to the pid at 132, room for 64 two-byte units. Programs
// attached to the area share this layout, so encoder and decoder must change together.
constexpr size_t kEName = 4;
constexpr size_t kEPid = 132;
constexpr size_t kEType = 136;
constexpr size_t kEState = 140;
constexpr size_t kEMemory = 144;
constexpr size_t kEReserved1 = 148;
constexpr size_t kEReserved2 = 152;
constexpr size_t kEParm = 156;
constexpr size_t kEMlParm = 160;
constexpr size_t kEAsset = 164;
constexpr size_t kEFlags = 168;
constexpr size_t kEStarts = 172;
constexpr size_t kEAbnormal = 176;
constexpr size_t kEStopProc = 180;  // 180..191: the three pointer words

// svcInfo offsets.
constexpr size_t kIRealmAddr = 0;
constexpr size_t kIRealmNumber = 30;
constexpr size_t kIName = 32;
constexpr size_t kITask = 160;

// Reserved ids of the built-in service types.
struct ReservedId {
    uint32_t type;
    uint32_t id;
};
constexpr ReservedId kReservedIds[] = {
    {kSvcTypeCore, 1},         {kSvcTypeRouting, 2},
    {kSvcTypeConsoleAgent, 3}, {kSvcTypePrimaryFile, 4},
    {kSvcTypeAssetManager, 5}, {kSvcTypeDirectory, 6},
    {kSvcTypeWorkstation, 7},  {kSvcTypeQelstart, 8},
    {kSvcTypeCoreAgent, 9},    {kSvcTypePrimaryFileConsole, 10},
};

// The procedures and environment block of entries, kept for this program only:
// they are addresses inside it (see SvcEntryProc).
struct LocalParts {
    SvcEntryProc stopProc = nullptr;
    SvcEntryProc startProc = nullptr;
    char* envBlock = nullptr;
};
// Guards gLocal. It is taken while the table lock is held, never the other way round, and that
// order must stay to avoid a deadlock.
std::mutex gLocalMutex;
std::map<uint32_t, LocalParts> gLocal;

// An entry without local addresses erases the record, so that an id used again does not inherit
// the procedures of its former owner.
void KeepLocalParts(const SvcEntry& entry) {
    std::lock_guard<std::mutex> hold(gLocalMutex);
    if (entry.stopProc == nullptr && entry.startProc == nullptr && entry.envBlock == nullptr) {
        gLocal.erase(entry.id);
    } else {
        gLocal[entry.id] = {entry.stopProc, entry.startProc, entry.envBlock};
    }
}

void AddLocalParts(SvcEntry& entry) {
    std::lock_guard<std::mutex> hold(gLocalMutex);
    // An entry whose local parts were never kept in this program has no record here and its three
    // pointers stay as decoded.
    if (auto it = gLocal.find(entry.id); it != gLocal.end()) {
        entry.stopProc = it->second.stopProc;
        entry.startProc = it->second.startProc;
        entry.envBlock = it->second.envBlock;
    }
}

void DropLocalParts(uint32_t id) {
    std::lock_guard<std::mutex> hold(gLocalMutex);
    gLocal.erase(id);
}

// The table's lock for one call.
class TableLock {
  public:
    // Taking the lock can fail, so each table call tests held() before it touches a slot.
    explicit TableLock(int32_t timeoutMs) : rc_(PCsdSem(timeoutMs)) {}
    ~TableLock() {
        // Releases only a lock that was gained; after a failed attempt the lock may belong to
        // someone else.
        if (rc_ == kCoreOk) VCsdSem();
    }
    // A copy would release the same lock a second time.
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool held() const { return rc_ == kCoreOk; }

  private:
    int32_t rc_;
};

using Slot = std::span<uint8_t, kSvcEntryBytes>;
// Gives a view into the shared area, not a copy, so it is used under the table lock and with an
// index below kSvcTableSlots.
Slot SlotAt(size_t index) {
    return Slot(SysAreaTableSlot(index), kSvcEntryBytes);
}
uint32_t SlotId(size_t index) {
    return GetLe32(SysAreaTableSlot(index), kEId);
}

// Index of the first used slot from `from` on, kSvcTableSlots when none.
size_t NextUsed(size_t from) {
    // The bound is tested before the slot is read, so callers may pass the index after the last
    // slot.
    while (from < kSvcTableSlots && SlotId(from) == 0)
        ++from;
    return from;
}

// Index of the entry `id` (id 0: the first entry), kSvcTableSlots when none.
size_t FindById(uint32_t id) {
    // Free slots carry id 0, so a plain search for 0 would stop at a free slot instead of an
    // entry.
    if (id == 0) return NextUsed(0);
    for (size_t i = 0; i < kSvcTableSlots; ++i) {
        if (SlotId(i) == id) return i;
    }
    return kSvcTableSlots;
}

// Gives the first match in slot order; `cmp` answers 0 for a match. The decoded entry has no local
// addresses yet, so `cmp` cannot select by them.
size_t FindByCmp(SvcEntryCmp cmp, const SvcEntry& key) {
    for (size_t i = NextUsed(0); i < kSvcTableSlots; i = NextUsed(i + 1)) {
        if (cmp(DecodeSvcEntry(SlotAt(i)), key) == 0) return i;
    }
    return kSvcTableSlots;
}

// Compares up to the first zero unit and ignores what follows; a name that fills the array needs
// no zero. Two empty names are the same name, so a second nameless entry is refused as taken.
bool SameName(const char16_t* a, const char16_t* b) {
    for (size_t i = 0; i < kSvcNameChars; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == u'\0') return true;
    }
    return true;
}

int32_t CopyOut(size_t index, SvcEntry* entry) {
    // Takes the "none" index of the find functions as it is, so callers pass their result straight
    // on. With a null `entry` the call only tells whether the entry exists.
    if (index >= kSvcTableSlots) return kCoreNotFound;
    if (entry != nullptr) {
        *entry = DecodeSvcEntry(SlotAt(index));
        AddLocalParts(*entry);
    }
    return kCoreOk;
}

// Copies up to `maxUnits` units of `text` into a fresh zeroed block of `bytes`
// bytes in the area, storing each with `put`.
template <typename Char, typename Put>
int32_t StoreParmText(const Char* text, size_t maxUnits, uint32_t bytes, uint32_t* offset,
                      Put put) {
    if (text == nullptr) return kCoreBadArg;
    void* block = nullptr;
    // A failed allocation leaves the entry's offset as it was.
    if (const int32_t rc = CoreSubAllocShMem(&block, bytes); rc != kCoreOk) return rc;
    auto* p = static_cast<uint8_t*>(block);
    // Callers pass one unit less than the block holds, so a text that is too long is cut and the
    // zeroed last unit still ends it.
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i)
        put(p, i, text[i]);
    *offset = CoreShMemOffset(block);
    return kCoreOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Codecs.

void EncodeSvcEntry(const SvcEntry& e, std::span<uint8_t, kSvcEntryBytes> out) {
    uint8_t* p = out.data();
    PutLe32(p, kEId, e.id);
    PutLeChars(p, kEName, e.name, kSvcNameChars);
    PutLe32(p, kEPid, e.pid);
    PutLe32(p, kEType, e.type);
    PutLe32(p, kEState, e.state);
    PutLe32(p, kEMemory, e.memory);
    PutLe32(p, kEReserved1, e.reserved1);
    PutLe32(p, kEReserved2, e.reserved2);
    PutLe32(p, kEParm, e.parmOffset);
    PutLe32(p, kEMlParm, e.mlParmOffset);
    PutLe32(p, kEAsset, e.assetId);
    PutLe32(p, kEFlags, e.flags);
    PutLe32(p, kEStarts, e.starts);
    PutLe32(p, kEAbnormal, e.abnormalEnds);
    // Clears the rest of the slot from the pointer words on: an address of this program means
    // nothing in another, and nothing of the slot's earlier content remains.
    std::memset(p + kEStopProc, 0, kSvcEntryBytes - kEStopProc);
}

// Leaves the three pointers at their defaults; CopyOut fills them in through AddLocalParts.
SvcEntry DecodeSvcEntry(std::span<const uint8_t, kSvcEntryBytes> in) {
    const uint8_t* p = in.data();
    SvcEntry e;
    e.id = GetLe32(p, kEId);
    GetLeChars(p, kEName, e.name, kSvcNameChars);
    e.pid = GetLe32(p, kEPid);
    e.type = GetLe32(p, kEType);
    e.state = GetLe32(p, kEState);
    e.memory = GetLe32(p, kEMemory);
    e.reserved1 = GetLe32(p, kEReserved1);
    e.reserved2 = GetLe32(p, kEReserved2);
    e.parmOffset = GetLe32(p, kEParm);
    e.mlParmOffset = GetLe32(p, kEMlParm);
    e.assetId = GetLe32(p, kEAsset);
    e.flags = GetLe32(p, kEFlags);
    e.starts = GetLe32(p, kEStarts);
    e.abnormalEnds = GetLe32(p, kEAbnormal);
    return e;
}

void SetSvcEntryName(SvcEntry& entry, const char* name) {
    // Clearing the whole array removes the tail of a longer earlier name and ends the new one. A
    // null `name` gives an empty name, a long one is cut to kSvcNameChars - 1 characters.
    std::memset(entry.name, 0, sizeof entry.name);
    for (size_t i = 0; name != nullptr && i + 1 < kSvcNameChars && name[i] != '\0'; ++i) {
        // The step through unsigned char keeps bytes above 127 positive: where char is signed,
        // 0xE9 would otherwise become 0xFFE9.
        entry.name[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    }
}

void EncodeSvcInfo(const SvcInfo& info, std::span<uint8_t, kSvcInfoBytes> out) {
    uint8_t* p = out.data();
    EncodeTvNetAddr(info.realm.addr,
                    std::span<uint8_t, kTvNetAddrBytes>(p + kIRealmAddr, kTvNetAddrBytes));
    PutLe16(p, kIRealmNumber, info.realm.number);
    PutLeChars(p, kIName, info.name, kSvcNameChars);
    // A negative task id survives the trip: -1 is stored as 0xFFFFFFFF and DecodeSvcInfo casts it
    // back to -1.
    PutLe32(p, kITask, static_cast<uint32_t>(info.taskId));
}

SvcInfo DecodeSvcInfo(std::span<const uint8_t, kSvcInfoBytes> in) {
    const uint8_t* p = in.data();
    SvcInfo info;
    info.realm.addr = DecodeTvNetAddr(
        std::span<const uint8_t, kTvNetAddrBytes>(p + kIRealmAddr, kTvNetAddrBytes));
    info.realm.number = GetLe16(p, kIRealmNumber);
    GetLeChars(p, kIName, info.name, kSvcNameChars);
    info.taskId = static_cast<int32_t>(GetLe32(p, kITask));
    return info;
}

// ---------------------------------------------------------------------------
// Parameter blocks.

int32_t CoreSubAllocAsciiParm(const char* text, SvcEntry& entry) {
    // Overwrites the entry's offset without freeing a block it already names, so a caller that
    // replaces a text uses CoreDeleteParms first.
    return StoreParmText(text, kParmBlockBytes - 1, kParmBlockBytes, &entry.parmOffset,
                         [](uint8_t* p, size_t i, char c) { p[i] = static_cast<uint8_t>(c); });
}

int32_t CoreSubAllocMlParm(const char16_t* text, SvcEntry& entry) {
    // The size is in bytes and the limit in units, hence the half. Unit i lies at byte 2 * i, so
    // the third one takes bytes 4 and 5.
    return StoreParmText(
        text, kMlParmBlockBytes / 2 - 1, kMlParmBlockBytes, &entry.mlParmOffset,
        [](uint8_t* p, size_t i, char16_t c) { PutLe16(p, 2 * i, static_cast<uint16_t>(c)); });
}

int32_t CoreSubAllocParmBlock(const ParmBlock& block, SvcEntry& entry) {
    void* area = nullptr;
    if (const int32_t rc = CoreSubAllocShMem(&area, kParmBlockBytes); rc != kCoreOk) return rc;
    auto* p = static_cast<uint8_t*>(area);
    // Each string has a cell of kParmStringBytes. At most one byte less is copied, so the zeroed
    // block supplies the end of the string.
    for (size_t i = 0; i < kParmStrings; ++i)
        std::memcpy(p + i * kParmStringBytes, block.s[i], strnlen(block.s[i], kParmStringBytes - 1));
    entry.parmOffset = CoreShMemOffset(area);
    return kCoreOk;
}

int32_t CoreSubAllocMlParmBlock(const MlParmBlock& block, SvcEntry& entry) {
    void* area = nullptr;
    if (const int32_t rc = CoreSubAllocShMem(&area, kMlParmBlockBytes); rc != kCoreOk) return rc;
    auto* p = static_cast<uint8_t*>(area);
    for (size_t i = 0; i < kParmStrings; ++i) {
        // Unit c of string i is unit i * kMlParmStringChars + c of the block, and twice that is
        // its byte offset. The last unit of a cell stays zero.
        for (size_t c = 0; c + 1 < kMlParmStringChars && block.s[i][c] != 0; ++c) {
            PutLe16(p, (i * kMlParmStringChars + c) * 2, static_cast<uint16_t>(block.s[i][c]));
        }
    }
    entry.mlParmOffset = CoreShMemOffset(area);
    return kCoreOk;
}

// Zeroing the offsets makes a second call do nothing. Only the caller's copy changes; an entry in
// the table keeps the old offsets until it is written back or removed.
int32_t CoreDeleteParms(SvcEntry& entry) {
    for (uint32_t* offset : {&entry.parmOffset, &entry.mlParmOffset}) {
        if (*offset != 0) CoreFreeShMem(CoreShMemAt(*offset, 1));
        *offset = 0;
    }
    return kCoreOk;
}

int32_t CoreGetParmBlock(const SvcEntry& entry, ParmBlock* out) {
    // An entry without a block is told apart from one whose offset cannot be resolved, which gives
    // kCoreFailed.
    if (entry.parmOffset == 0) return kCoreNotFound;
    const uint8_t* block = CoreShMemAt(entry.parmOffset, kParmBlockBytes);
    if (block == nullptr || out == nullptr) return kCoreFailed;
    *out = ParmBlock{};
    for (size_t i = 0; i < kParmStrings; ++i) {
        const auto* s = reinterpret_cast<const char*>(block + i * kParmStringBytes);
        // The length is bounded by the cell, and `out` was cleared, so the copy is terminated even
        // if the cell holds no zero.
        std::memcpy(out->s[i], s, strnlen(s, kParmStringBytes - 1));
    }
    return kCoreOk;
}

int32_t CoreGetMlParmBlock(const SvcEntry& entry, MlParmBlock* out) {
    if (entry.mlParmOffset == 0) return kCoreNotFound;
    const uint8_t* block = CoreShMemAt(entry.mlParmOffset, kMlParmBlockBytes);
    if (block == nullptr || out == nullptr) return kCoreFailed;
    *out = MlParmBlock{};
    for (size_t i = 0; i < kParmStrings; ++i) {
        // Stops one unit before the end of the cell, which leaves the cleared last unit of the
        // output as terminator.
        for (size_t c = 0; c + 1 < kMlParmStringChars; ++c) {
            const uint16_t unit = GetLe16(block, (i * kMlParmStringChars + c) * 2);
            if (unit == 0) break;
            out->s[i][c] = static_cast<char16_t>(unit);
        }
    }
    return kCoreOk;
}

// Reads the words id, memory and strings after the program name: "svc 12 4096 a b" gives id 12,
// memory 4096, "a" and "b". `argv` must end with a null pointer.
int32_t CoreGetSvcParms(char** argv, int32_t* svcId, SvcParms* parms) {
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr || svcId == nullptr) {
        return kCoreBadArg;
    }
    char* end = nullptr;
    const long id = std::strtol(argv[1], &end, 10);
    // The whole word has to be a number: "12x" stops at the x and is refused, as is an empty word.
    if (end == argv[1] || *end != '\0') return kCoreBadArg;
    *svcId = static_cast<int32_t>(id);
    if (parms == nullptr) return kCoreOk;
    *parms = SvcParms{};
    // Without this return the loop below would read argv[3], which lies past the closing null
    // pointer.
    if (argv[2] == nullptr) return kCoreOk;
    parms->memory = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    for (size_t i = 0; i < kParmStrings && argv[3 + i] != nullptr; ++i) {
        std::memcpy(parms->strings.s[i], argv[3 + i], strnlen(argv[3 + i], kParmStringBytes - 1));
    }
    return kCoreOk;
}

// ---------------------------------------------------------------------------
// Table calls.

uint32_t CoreGetReservedId(uint32_t type) {
    for (const ReservedId& r : kReservedIds) {
        if (r.type == type) return r.id;
    }
    // 0 cannot be mistaken for a reserved id, since no entry may have it.
    return 0;
}

int32_t CoreEnterSvcEntry(const SvcEntry& entry, int32_t timeoutMs) {
    // An entry stored with id 0 would leave its slot looking free.
    if (entry.id == 0) return kCoreFailed;
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    size_t freeSlot = kSvcTableSlots;
    // The scan goes on after the first free slot, because removals leave gaps. With slots used,
    // free, used, slot 1 is remembered and slot 2 is still checked for the same id or name.
    for (size_t i = 0; i < kSvcTableSlots; ++i) {
        if (SlotId(i) == 0) {
            if (freeSlot == kSvcTableSlots) freeSlot = i;
            continue;
        }
        const SvcEntry other = DecodeSvcEntry(SlotAt(i));
        if (other.id == entry.id) return kCoreIdTaken;
        if (SameName(other.name, entry.name)) return kCoreNameTaken;
    }
    if (freeSlot == kSvcTableSlots) return kCoreTableFull;
    EncodeSvcEntry(entry, SlotAt(freeSlot));
    KeepLocalParts(entry);
    return kCoreOk;
}

int32_t CoreGetSvcEntryById(uint32_t id, SvcEntry* entry, uint32_t* nextId, int32_t timeoutMs,
                            int32_t /*flag*/) {
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    // With `nextId` a caller can walk the table: for entries 1, 4 and 9 in slot order, id 0 gives
    // entry 1 and next 4, then 9, then 0 as the end. The lock is released between calls, so an
    // entry removed meanwhile gives kCoreNotFound and next 0.
    const size_t index = FindById(id);
    const int32_t rc = CopyOut(index, entry);
    if (nextId != nullptr) {
        const size_t next = rc == kCoreOk ? NextUsed(index + 1) : kSvcTableSlots;
        *nextId = next < kSvcTableSlots ? SlotId(next) : 0;
    }
    return rc;
}

int32_t CoreSetSvcEntryById(uint32_t id, const SvcEntry& entry, int32_t timeoutMs,
                            int32_t /*flag*/) {
    // An entry cannot change its id here, and id 0 is refused because FindById would take it as
    // the first entry.
    if (id == 0 || entry.id != id) return kCoreBadArg;
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    const size_t index = FindById(id);
    if (index >= kSvcTableSlots) return kCoreNotFound;
    for (size_t i = NextUsed(0); i < kSvcTableSlots; i = NextUsed(i + 1)) {
        // The entry's own slot is left out, otherwise it could not be written back under its
        // present name.
        if (i != index && SameName(DecodeSvcEntry(SlotAt(i)).name, entry.name)) {
            return kCoreNameTaken;
        }
    }
    // Replaces the whole entry, so a caller changes a copy it has read. The lock is not held
    // between that read and this write; a change made in between is overwritten.
    EncodeSvcEntry(entry, SlotAt(index));
    KeepLocalParts(entry);
    return kCoreOk;
}

// The comparison functions look at one field of the key each, so the caller need fill in only that
// one. They tell equal from different and give no order.
int32_t CoreSvcEntrySvcTypeCmp(const SvcEntry& entry, const SvcEntry& key) {
    return entry.type == key.type ? 0 : 1;
}
int32_t CoreSvcEntrySvcIdCmp(const SvcEntry& entry, const SvcEntry& key) {
    return entry.id == key.id ? 0 : 1;
}
int32_t CoreSvcEntryPidCmp(const SvcEntry& entry, const SvcEntry& key) {
    return entry.pid == key.pid ? 0 : 1;
}

int32_t CoreGetSvcEntry(SvcEntryCmp cmp, const SvcEntry& key, SvcEntry* entry, int32_t timeoutMs,
                        int32_t /*flag*/) {
    if (cmp == nullptr) return kCoreBadArg;
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    return CopyOut(FindByCmp(cmp, key), entry);
}

int32_t CoreRemoveSvcEntry(SvcEntryCmp cmp, const SvcEntry& key, int32_t timeoutMs,
                           int32_t /*flag*/) {
    if (cmp == nullptr) return kCoreBadArg;
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    const size_t index = FindByCmp(cmp, key);
    if (index >= kSvcTableSlots) return kCoreNotFound;
    // The id has to be read before the slot is cleared. Parameter blocks are not freed here, and
    // the clearing loses their offsets, so a caller that owns them must fetch the entry
    // beforehand.
    DropLocalParts(SlotId(index));
    // The zeroed id is what makes the slot free for CoreEnterSvcEntry.
    std::memset(SysAreaTableSlot(index), 0, kSvcEntryBytes);
    return kCoreOk;
}

int32_t CoreGetSvcEntryByName(const char16_t* name, SvcEntry* entry, int32_t timeoutMs,
                              int32_t /*flag*/) {
    if (name == nullptr) return kCoreBadArg;
    TableLock lock(timeoutMs);
    if (!lock.held()) return kCoreFailed;
    for (size_t i = NextUsed(0); i < kSvcTableSlots; i = NextUsed(i + 1)) {
        if (SameName(DecodeSvcEntry(SlotAt(i)).name, name)) return CopyOut(i, entry);
    }
    return kCoreNotFound;
}

int32_t CoreGetNumOfSvcEntries() {
    TableLock lock(-1);
    // 0 also stands for a lock that was not gained, so it does not prove an empty table.
    if (!lock.held()) return 0;
    int32_t count = 0;
    for (size_t i = NextUsed(0); i < kSvcTableSlots; i = NextUsed(i + 1))
        ++count;
    return count;
}

// Gives the number of slots, used or not: the upper bound for walking the table with
// CoreSvcEntryIndexGet.
int32_t CoreSvcEntryCountGet() {
    return static_cast<int32_t>(kSvcTableSlots);
}

// Takes a slot index, not an id. 0 means a free slot, an index out of range or a lock that was not
// gained.
uint32_t CoreSvcEntryIndexGet(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= kSvcTableSlots) return 0;
    TableLock lock(-1);
    return lock.held() ? SlotId(static_cast<size_t>(index)) : 0;
}

namespace {

// Runs after the table lock has been released and works on the copy in `found`. Either output may
// be null. When the realm lookup fails, `entry` is not written.
int32_t FillSvcInfo(int32_t rc, const SvcEntry& found, SvcInfo* info, SvcEntry* entry) {
    if (rc != kCoreOk) return rc;
    if (info != nullptr) {
        *info = SvcInfo{};
        if (const int32_t realmRc = CoreGetSysLocalRealmID(&info->realm); realmRc != kCoreOk) {
            return realmRc;
        }
        std::memcpy(info->name, found.name, sizeof info->name);
    }
    if (entry != nullptr) *entry = found;
    return kCoreOk;
}

}  // namespace

int32_t CoreGetSvcInfoById(uint32_t id, SvcInfo* info, SvcEntry* entry, int32_t timeoutMs) {
    SvcEntry found;
    // Id 0 is refused here, because CoreGetSvcEntryById would answer it with the first entry of
    // the table.
    const int32_t rc =
        id == 0 ? kCoreNotFound : CoreGetSvcEntryById(id, &found, nullptr, timeoutMs, 1);
    return FillSvcInfo(rc, found, info, entry);
}

int32_t CoreGetSvcInfoByPid(uint32_t pid, SvcInfo* info, SvcEntry* entry, int32_t timeoutMs) {
    SvcEntry key;
    // Pid 0 asks for the calling program itself; searched as it stands, it would match the first
    // entry whose pid field is 0.
    key.pid = pid != 0 ? pid : static_cast<uint32_t>(getpid());
    SvcEntry found;
    const int32_t rc = CoreGetSvcEntry(CoreSvcEntryPidCmp, key, &found, timeoutMs, 1);
    return FillSvcInfo(rc, found, info, entry);
}
