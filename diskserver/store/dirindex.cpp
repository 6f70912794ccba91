// The container index.
#include "diskserver/store/dirindex.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "diskserver/store/dirent.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsread.h"

namespace {

constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr uint64_t kNoKey = UINT64_MAX;  // no image has it: block numbers are below 2^31
constexpr uint32_t kSlotsPerBlock = static_cast<uint32_t>(kBlockBytes / kDirEntryBytes);

// One slot of an image: its entry's file id and name key, and the next slot
// of the same name key and of the same file id (kNoSlot at the end).
struct Slot {
    FileId fid = 0;
    uint32_t nextName = kNoSlot;
    uint32_t nextId = kNoSlot;
    uint64_t name = 0;
};

// The memory image of one container's slots.
struct Image {
    uint64_t serial = 0;    // which build made it
    uint16_t instance = 0;  // the descriptor's generation
    uint32_t epoch = 0;     // its volume's drop count when the build began
    bool ready = false;     // false while the build's scan runs
    bool spoiled = false;   // an entry changed while the scan ran
    std::vector<Slot> slots;
    std::vector<uint64_t> freeBits;  // bit set: the slot is free
    uint32_t lowFree = 0;            // no free slot lies below it
    std::unordered_map<uint64_t, uint32_t> nameHead;
    std::unordered_map<FileId, uint32_t> idHead;
    // Fork blocks of entries handed out to callers that may change them in
    // place; read again before the next answer.
    std::vector<uint32_t> handedOut;
    std::list<uint64_t>::iterator lru;
};

// All under `lock`.
std::mutex lock;
std::unordered_map<uint64_t, std::unique_ptr<Image>> images;
std::list<uint64_t> lruList;  // ready images, most recently used first
std::map<int16_t, uint32_t> volumeEpochs;
size_t heldSlots = 0;
size_t budget = kDirIndexDefaultSlots;
uint64_t nextSerial = 0;
DirIndexCounts counts;

std::atomic<bool> enabled{true};

uint64_t KeyOf(int16_t volume, int32_t block) {
    return (uint64_t{static_cast<uint16_t>(volume)} << 32) | static_cast<uint32_t>(block);
}

int16_t VolumeOfKey(uint64_t key) {
    return static_cast<int16_t>(static_cast<uint16_t>(key >> 32));
}

uint64_t Mix(uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The key of a name's upper-case image.
uint64_t NameKey(const MChar* name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (; *name != 0; ++name) {
        h ^= MToUpper(*name);
        h *= 0x100000001B3ull;
    }
    return Mix(h);
}

uint64_t EntryNameKey(const uint8_t* entry) {
    const DirEntry e = DirEntryDecode(entry);
    return NameKey(e.name);
}

void SetFree(Image& im, uint32_t slot, bool free) {
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if (free)
        im.freeBits[slot / 64] |= bit;
    else
        im.freeBits[slot / 64] &= ~bit;
}

// Chains of one key in slot order, through Slot::nextName or Slot::nextId.
template <typename K>
void ChainInsert(Image& im, std::unordered_map<K, uint32_t>& heads, K key, uint32_t slot,
                 uint32_t Slot::*next) {
    auto [it, fresh] = heads.try_emplace(key, slot);
    if (fresh) {
        im.slots[slot].*next = kNoSlot;
        return;
    }
    if (it->second > slot) {
        im.slots[slot].*next = it->second;
        it->second = slot;
        return;
    }
    uint32_t p = it->second;
    while (im.slots[p].*next != kNoSlot && im.slots[p].*next < slot)
        p = im.slots[p].*next;
    im.slots[slot].*next = im.slots[p].*next;
    im.slots[p].*next = slot;
}

template <typename K>
void ChainRemove(Image& im, std::unordered_map<K, uint32_t>& heads, K key, uint32_t slot,
                 uint32_t Slot::*next) {
    auto it = heads.find(key);
    if (it == heads.end()) return;
    if (it->second == slot) {
        if (im.slots[slot].*next == kNoSlot)
            heads.erase(it);
        else
            it->second = im.slots[slot].*next;
    } else {
        uint32_t p = it->second;
        while (p != kNoSlot && im.slots[p].*next != slot)
            p = im.slots[p].*next;
        if (p != kNoSlot) im.slots[p].*next = im.slots[slot].*next;
    }
    im.slots[slot].*next = kNoSlot;
}

template <typename K>
void ChainCopy(const Image& im, const std::unordered_map<K, uint32_t>& heads, K key,
               uint32_t Slot::*next, std::vector<uint32_t>& out) {
    out.clear();
    const auto it = heads.find(key);
    if (it == heads.end()) return;
    for (uint32_t s = it->second; s != kNoSlot; s = im.slots[s].*next)
        out.push_back(s);
}

// Makes the image hold `slots` slots; new ones are free.
void Extend(Image& im, size_t slots) {
    const size_t from = im.slots.size();
    if (slots <= from) return;
    im.slots.resize(slots);
    im.freeBits.resize((slots + 63) / 64, 0);
    for (size_t s = from; s < slots; ++s)
        SetFree(im, static_cast<uint32_t>(s), true);
    if (im.lowFree > from) im.lowFree = static_cast<uint32_t>(from);
}

void Apply(Image& im, uint32_t slot, FileId fid, uint64_t name) {
    if (slot >= im.slots.size()) {
        const size_t grown = (size_t{slot} / kSlotsPerBlock + 1) * kSlotsPerBlock;
        if (im.ready) heldSlots += grown - im.slots.size();
        Extend(im, grown);
    }
    Slot& s = im.slots[slot];
    if (s.fid != 0) {
        ChainRemove(im, im.nameHead, s.name, slot, &Slot::nextName);
        ChainRemove(im, im.idHead, s.fid, slot, &Slot::nextId);
    }
    s.fid = fid;
    s.name = fid != 0 ? name : 0;
    if (fid != 0) {
        ChainInsert(im, im.nameHead, s.name, slot, &Slot::nextName);
        ChainInsert(im, im.idHead, fid, slot, &Slot::nextId);
        SetFree(im, slot, false);
    } else {
        SetFree(im, slot, true);
        if (slot < im.lowFree) im.lowFree = slot;
    }
}

void EraseLocked(std::unordered_map<uint64_t, std::unique_ptr<Image>>::iterator it) {
    Image& im = *it->second;
    if (im.ready) {
        lruList.erase(im.lru);
        heldSlots -= im.slots.size();
    }
    images.erase(it);
    ++counts.drops;
}

void DropKeyLocked(uint64_t key) {
    const auto it = images.find(key);
    if (it != images.end()) EraseLocked(it);
}

// Drops the least recently used images until the budget holds, sparing
// `keep`.
void TrimLocked(uint64_t keep) {
    while (heldSlots > budget && !lruList.empty()) {
        const uint64_t victim = lruList.back();
        if (victim == keep) {
            if (lruList.size() == 1) break;
            lruList.splice(lruList.begin(), lruList, std::prev(lruList.end()));
            continue;
        }
        DropKeyLocked(victim);
    }
}

// What a query reads of the held descriptor.
struct Held {
    uint64_t key = 0;
    uint16_t instance = 0;
    uint32_t size = 0;
};

Held HeldOf(const FsBuffer* fdBuf) {
    const FileStatus st = FileStatusDecode(FsBufData(fdBuf));
    return Held{KeyOf(fdBuf->volume, fdBuf->block), static_cast<uint16_t>(st.instance), st.size};
}

// Reads every slot of the held container into `im` (not yet visible to
// anyone): true when the whole fork was read.
bool Scan(FsBuffer* fdBuf, uint32_t size, Image& im) {
    Extend(im, size / kDirEntryBytes);
    uint32_t offset = 0;
    while (offset < size) {
        FsBuffer* chain = nullptr;
        const int32_t rc = FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, static_cast<int32_t>(offset),
                                  kReadChainBytes, kForkData, &chain);
        if (rc <= 0) {
            FsFreeChain(chain);
            return false;
        }
        for (FsBuffer* b = chain; b != nullptr; b = b->next) {
            const uint32_t count = FsBufCount(b);
            if (FsBufOffset(b) != offset || count != kBlockBytes) {
                FsFreeChain(chain);
                return false;
            }
            const uint8_t* data = FsBufData(b);
            for (uint32_t at = 0; at < count; at += kDirEntryBytes) {
                const FileId fid = DirEntryFileId(data + at);
                if (fid != 0) Apply(im, (offset + at) / kDirEntryBytes, fid, EntryNameKey(data + at));
            }
            offset += count;
        }
        FsFreeChain(chain);
    }
    return offset == size;
}

// Reads the fork blocks `blocks` of the held container again into the image
// `serial` of `key`, each applied while its block is held, so that a change
// made through a handed-out entry is followed. False (and the image dropped)
// when a block cannot be read.
bool Refresh(FsBuffer* fdBuf, uint64_t key, uint64_t serial, const std::vector<uint32_t>& blocks) {
    for (uint32_t block : blocks) {
        FsBuffer* b = nullptr;
        const int32_t rc =
            FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, static_cast<int32_t>(block * kBlockBytes),
                   static_cast<int32_t>(kBlockBytes), kForkData, &b);
        std::lock_guard<std::mutex> g(lock);
        const auto it = images.find(key);
        const bool same = it != images.end() && it->second->serial == serial;
        if (rc != static_cast<int32_t>(kBlockBytes) || b == nullptr || b->next != nullptr || !same) {
            if (same) EraseLocked(it);
            FsFreeChain(b);
            return false;
        }
        const uint8_t* data = FsBufData(b);
        for (uint32_t k = 0; k < kSlotsPerBlock; ++k) {
            const uint8_t* entry = data + k * kDirEntryBytes;
            const FileId fid = DirEntryFileId(entry);
            Apply(*it->second, block * kSlotsPerBlock + k, fid, fid != 0 ? EntryNameKey(entry) : 0);
        }
        FsFreeChain(b);
    }
    return true;
}

// Runs `answer` on the image of the held container, building it first when
// there is none: kSlots after `answer` ran, or kScan.
template <typename Fn>
DirIndexAnswer Query(FsBuffer* fdBuf, Fn&& answer) {
    if (!enabled.load(std::memory_order_relaxed)) return DirIndexAnswer::kScan;
    const Held h = HeldOf(fdBuf);
    if (h.size % kBlockBytes != 0) return DirIndexAnswer::kScan;
    const size_t slots = h.size / kDirEntryBytes;
    uint64_t serial = 0;
    for (;;) {
        std::vector<uint32_t> handedOut;
        {
            std::lock_guard<std::mutex> g(lock);
            const auto it = images.find(h.key);
            if (it != images.end()) {
                Image& im = *it->second;
                if (!im.ready) return DirIndexAnswer::kScan;  // another build owns it
                if (im.instance == h.instance && im.slots.size() == slots) {
                    if (im.handedOut.empty()) {
                        lruList.splice(lruList.begin(), lruList, im.lru);
                        ++counts.lookups;
                        answer(im);
                        return DirIndexAnswer::kSlots;
                    }
                    handedOut.swap(im.handedOut);
                    serial = im.serial;
                } else {
                    EraseLocked(it);  // made for another descriptor or another size
                }
            }
            if (handedOut.empty()) {
                if (slots > budget) return DirIndexAnswer::kScan;
                auto fresh = std::make_unique<Image>();
                fresh->serial = serial = ++nextSerial;
                fresh->instance = h.instance;
                fresh->epoch = volumeEpochs[VolumeOfKey(h.key)];
                images.emplace(h.key, std::move(fresh));
                break;
            }
        }
        if (!Refresh(fdBuf, h.key, serial, handedOut)) return DirIndexAnswer::kScan;
    }
    // The descriptor is held: no other process adds to or edits this
    // container meanwhile; a tree walk that frees an entry spoils the build.
    Image built;
    const bool whole = Scan(fdBuf, h.size, built);
    std::lock_guard<std::mutex> g(lock);
    const auto it = images.find(h.key);
    if (it == images.end() || it->second->serial != serial) return DirIndexAnswer::kScan;
    Image& im = *it->second;
    if (!whole || im.spoiled || im.epoch != volumeEpochs[VolumeOfKey(h.key)]) {
        images.erase(it);
        return DirIndexAnswer::kScan;
    }
    built.serial = im.serial;
    built.instance = im.instance;
    built.epoch = im.epoch;
    im = std::move(built);
    im.ready = true;
    lruList.push_front(h.key);
    im.lru = lruList.begin();
    heldSlots += im.slots.size();
    ++counts.builds;
    TrimLocked(h.key);
    ++counts.lookups;
    answer(im);
    return DirIndexAnswer::kSlots;
}

// Applies a changed entry to the image of `key` made for generation
// `instance`.
void NoteLocked(uint64_t key, uint16_t instance, uint32_t slot, const uint8_t* entry) {
    const auto it = images.find(key);
    if (it == images.end()) return;
    Image& im = *it->second;
    if (!im.ready) {
        im.spoiled = true;
        return;
    }
    if (im.instance != instance) {
        EraseLocked(it);
        return;
    }
    const FileId fid = DirEntryFileId(entry);
    Apply(im, slot, fid, fid != 0 ? EntryNameKey(entry) : 0);
    TrimLocked(key);
}

// The index key and generation of a container's FileId; false when the id
// names no descriptor of a mounted volume.
bool Resolve(FileId fid, uint64_t* key, uint16_t* generation) {
    if (static_cast<int32_t>(fid) < 0) return false;
    VolumeRecord* vol = nullptr;
    if (FsGetVolumeRecord(FileIdVolume(fid), &vol) < 0) return false;
    const FileIdParts parts = FileIdDecode(vol->dcb.fidFormat, fid);
    if (parts.index >= vol->dcb.descriptors) return false;
    *key = KeyOf(vol->header.volumeNumber,
                 static_cast<int32_t>(FsFdIndexBlock(*vol, parts.index)));
    *generation = static_cast<uint16_t>(parts.generation);
    return true;
}

}  // namespace

DirIndexAnswer DirIndexFreeSlot(FsBuffer* fdBuf, std::vector<uint32_t>& slots) {
    return Query(fdBuf, [&](Image& im) {
        slots.clear();
        const size_t words = im.freeBits.size();
        for (size_t w = im.lowFree / 64; w < words; ++w) {
            uint64_t bits = im.freeBits[w];
            if (w == im.lowFree / 64) bits &= ~uint64_t{0} << (im.lowFree % 64);
            if (bits == 0) continue;
            const uint32_t s = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
            if (s >= im.slots.size()) break;
            im.lowFree = s;
            slots.push_back(s);
            return;
        }
        im.lowFree = static_cast<uint32_t>(im.slots.size());
    });
}

DirIndexAnswer DirIndexNameSlots(FsBuffer* fdBuf, const MChar* name, std::vector<uint32_t>& slots) {
    const uint64_t key = NameKey(name);
    return Query(fdBuf, [&](Image& im) { ChainCopy(im, im.nameHead, key, &Slot::nextName, slots); });
}

DirIndexAnswer DirIndexIdSlots(FsBuffer* fdBuf, FileId fid, std::vector<uint32_t>& slots) {
    return Query(fdBuf, [&](Image& im) { ChainCopy(im, im.idHead, fid, &Slot::nextId, slots); });
}

bool DirIndexAgrees(const uint8_t* entry, FileId fid) {
    return DirEntryFileId(entry) == fid;
}

bool DirIndexAgreesName(const uint8_t* entry, const MChar* name) {
    return DirEntryFileId(entry) != 0 && EntryNameKey(entry) == NameKey(name);
}

void DirIndexHandedOut(const FsBuffer* fdBuf, uint32_t slot) {
    const uint32_t block = slot / kSlotsPerBlock;
    std::lock_guard<std::mutex> g(lock);
    const auto it = images.find(KeyOf(fdBuf->volume, fdBuf->block));
    if (it == images.end() || !it->second->ready) return;
    std::vector<uint32_t>& out = it->second->handedOut;
    if (std::find(out.begin(), out.end(), block) == out.end()) out.push_back(block);
}

void DirIndexDisagreed(const FsBuffer* fdBuf) {
    std::lock_guard<std::mutex> g(lock);
    ++counts.disagreements;
    DropKeyLocked(KeyOf(fdBuf->volume, fdBuf->block));
}

void DirIndexNoteHeld(FsBuffer* fdBuf, uint32_t slot, const uint8_t* entry) {
    const Held h = HeldOf(fdBuf);
    std::lock_guard<std::mutex> g(lock);
    NoteLocked(h.key, h.instance, slot, entry);
}

void DirIndexNote(FileId container, uint32_t slot, const uint8_t* entry) {
    uint64_t key = 0;
    uint16_t generation = 0;
    if (!Resolve(container, &key, &generation)) return;
    std::lock_guard<std::mutex> g(lock);
    NoteLocked(key, generation, slot, entry);
}

void DirIndexDropHeld(const FsBuffer* fdBuf) {
    DirIndexDropBlock(fdBuf->volume, fdBuf->block);
}

void DirIndexDrop(FileId container) {
    uint64_t key = 0;
    uint16_t generation = 0;
    if (!Resolve(container, &key, &generation)) return;
    std::lock_guard<std::mutex> g(lock);
    DropKeyLocked(key);
}

void DirIndexDropBlock(int16_t volume, int32_t fdBlock) {
    std::lock_guard<std::mutex> g(lock);
    DropKeyLocked(KeyOf(volume, fdBlock));
}

void DirIndexDropVolume(int16_t volume) {
    std::lock_guard<std::mutex> g(lock);
    ++volumeEpochs[volume];
    for (auto it = images.begin(); it != images.end();) {
        const auto here = it++;
        if (VolumeOfKey(here->first) == volume) EraseLocked(here);
    }
}

void DirIndexSetBudget(size_t slots) {
    std::lock_guard<std::mutex> g(lock);
    budget = slots;
    TrimLocked(kNoKey);
}

void DirIndexSetEnabled(bool on) {
    enabled.store(on);
}

DirIndexCounts DirIndexGetCounts() {
    std::lock_guard<std::mutex> g(lock);
    DirIndexCounts c = counts;
    c.containers = lruList.size();
    c.slots = heldSlots;
    return c;
}
