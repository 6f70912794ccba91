// Container look-ups and DirAddEntry.
#include "diskserver/store/container.h"

#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"

namespace {

// Asks for eight blocks but gets at most 5120 bytes, so the scan advances by the counts of the
// buffers it received, not by this size.
constexpr int32_t kScanRequestBytes = 8192;  // capped by the read to five blocks

// Decides whether the entry at `p` is the one sought.
struct EntryTest {
    // Also tells the kind of search: IndexSlots and FindHeld compare it with MatchId to choose
    // between `fid` and `name`, and treat every other function as a search by name.
    bool (*match)(const uint8_t* p, const EntryTest& t);
    const MChar* name = nullptr;
    FileId fid = 0;
};

bool MatchExact(const uint8_t* p, const EntryTest& t) {
    // File id 0 marks a free slot. Freeing an entry may clear only the id, so a stale name can
    // still be there and must not match.
    if (DirEntryFileId(p) == 0) return false;
    const DirEntry e = DirEntryDecode(p);
    return MStrCmp(e.name, t.name) == 0;
}

bool MatchNoCase(const uint8_t* p, const EntryTest& t) {
    if (DirEntryFileId(p) == 0) return false;
    const DirEntry e = DirEntryDecode(p);
    // The terminator is compared too: for "BETA" five units are checked, and the fifth differs
    // from the "m" of "Betamax".
    return MSNCmpUp(e.name, t.name, MStrLen(t.name) + 1) == 0;
}

bool MatchId(const uint8_t* p, const EntryTest& t) {
    // With `fid` 0 this matches a free slot, which is how DirAddEntry finds room.
    return DirEntryFileId(p) == t.fid;
}

bool IsContainer(const FsBuffer* fdBuf) {
    return (FdFlags(FsBufData(fdBuf)) & kFdKindMask) == kFdKindContainer;
}

void SetHit(FsBuffer* b, uint8_t* entry, DirHit* hit) {
    hit->buf = b;
    hit->entry = entry;
    // For an entry 512 bytes into the block at fork offset 2048, the offset becomes 3072 and the
    // slot (2048 + 512) / 256 = 10.
    hit->offset = FsBufOffset(b) + static_cast<uint32_t>(kBlockBytes);
    hit->slot = (FsBufOffset(b) + static_cast<uint32_t>(entry - FsBufData(b))) /
                static_cast<uint32_t>(kDirEntryBytes);
}

// Scans the data fork of the container held in `fdBuf`.
int32_t ScanHeld(FsBuffer* fdBuf, const EntryTest& test, DirHit* hit) {
    uint32_t offset = 0;
    for (;;) {
        FsBuffer* chain = nullptr;
        // Each round reads on from where the last chain ended. A fork whose last block is full
        // ends with a read of 0 bytes, a shorter last block ends the scan below.
        int32_t rc = FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf}, static_cast<int32_t>(offset),
                            kScanRequestBytes, kForkData, &chain);
        if (rc < 0) return rc;
        if (rc == 0) break;
        while (chain != nullptr) {
            FsBuffer* b = chain;
            // The link is taken first, because `b` is either released or handed to the caller
            // further down.
            chain = b->next;
            const uint32_t count = FsBufCount(b);
            uint8_t* data = FsBufData(b);
            for (uint32_t at = 0; at + kDirEntryBytes <= count; at += kDirEntryBytes) {
                if (!test.match(data + at, test)) continue;
                // Only the buffer with the match stays held. Its link is cut so that the caller's
                // buffer does not lead to buffers already released.
                FsFreeChain(chain);
                b->next = nullptr;
                SetHit(b, data + at, hit);
                return 0;
            }
            offset = FsBufOffset(b) + count;
            PutBuffer(b);
            if (count < kBlockBytes) {
                FsFreeChain(chain);
                chain = nullptr;
                hit->offset = offset;
                return kFsNotFound;
            }
        }
    }
    hit->offset = offset;
    return kFsNotFound;
}

// The slots the index names for `test` in the held container.
DirIndexAnswer IndexSlots(FsBuffer* fdBuf, const EntryTest& test, std::vector<uint32_t>& slots) {
    // Exact and case-blind searches put the same question to the index, so the slots for a name
    // are candidates that FindHeld still tests with `match`.
    if (test.match == MatchId)
        return test.fid == 0 ? DirIndexFreeSlot(fdBuf, slots)
                             : DirIndexIdSlots(fdBuf, test.fid, slots);
    return DirIndexNameSlots(fdBuf, test.name, slots);
}

// Finds what ScanHeld finds, reading only the blocks of the slots the
// index names; an image that disagrees with a slot it named is dropped and
// the fork scanned.
int32_t FindHeld(FsBuffer* fdBuf, const EntryTest& test, DirHit* hit) {
    if (!IsContainer(fdBuf)) return kFsNotContainer;
    thread_local std::vector<uint32_t> slots;
    if (IndexSlots(fdBuf, test, slots) == DirIndexAnswer::kScan) return ScanHeld(fdBuf, test, hit);
    for (uint32_t slot : slots) {
        const uint32_t at = slot * static_cast<uint32_t>(kDirEntryBytes);
        // Slot 10 lies at fork offset 2560, so the block at 2048 is read and the entry starts 512
        // bytes into it.
        const uint32_t blockStart = at - at % static_cast<uint32_t>(kBlockBytes);
        FsBuffer* b = nullptr;
        const int32_t rc = FsRead(kReadHeldFd, ReadTarget{.fd = fdBuf},
                                  static_cast<int32_t>(blockStart), static_cast<int32_t>(kBlockBytes),
                                  kForkData, &b);
        if (rc < 0) return rc;
        // Anything but one full block leaves `entry` null and counts as a disagreement with the
        // index.
        uint8_t* entry = b != nullptr && rc == static_cast<int32_t>(kBlockBytes) && b->next == nullptr
                             ? FsBufData(b) + (at - blockStart)
                             : nullptr;
        const bool agrees = entry != nullptr && (test.match == MatchId
                                                     ? DirIndexAgrees(entry, test.fid)
                                                     : DirIndexAgreesName(entry, test.name));
        if (!agrees) {
            // Released before the fallback, since the scan reads the fork from its start and takes
            // its own buffers.
            FsFreeChain(b);
            DirIndexDisagreed(fdBuf);
            return ScanHeld(fdBuf, test, hit);
        }
        if (test.match(entry, test)) {
            SetHit(b, entry, hit);
            return 0;
        }
        // The index was right about this slot but the entry fails the test, for example by its
        // case in an exact search; the next slot is tried.
        PutBuffer(b);
    }
    hit->offset = FileStatusDecode(FsBufData(fdBuf)).size;
    return kFsNotFound;
}

// A name look-up; with `handOut` the found entry's buffer stays held for a
// caller that may change it.
int32_t FindByName(FileId container, const EntryTest& test, DirHit* hit, bool handOut = true) {
    FsBuffer* fdBuf = nullptr;
    int32_t rc = FsGetFdBuffer(container, &fdBuf);
    if (rc < 0) return rc;
    // The descriptor stays held from the search until the index knows of the hand-out; afterwards
    // only the entry's buffer remains with the caller.
    rc = FindHeld(fdBuf, test, hit);
    if (rc == 0 && handOut) DirIndexHandedOut(fdBuf, hit->slot);
    PutBuffer(fdBuf);
    return rc;
}

int32_t RootFindName(FileId container, const MChar* name, FsBuffer** buf, size_t* offset) {
    DirHit hit;
    const int32_t rc = DirFindName(container, name, &hit);
    // On success the entry's buffer stays held and passes to the caller with the entry's byte
    // offset inside it.
    if (rc < 0) return rc;
    *buf = hit.buf;
    *offset = static_cast<size_t>(hit.entry - FsBufData(hit.buf));
    return 0;
}

int32_t RootAddEntry(FileId container, const DirEntry& e) {
    return DirAddEntry(container, e.fileId, e.icon, e.date, e.name);
}

int32_t RootNoRemote(FileId, FileId) {
    return -1;
}

const PodRootDirOps kRootOps{RootFindName, RootAddEntry, RootNoRemote};

}  // namespace

void DirInstallPodRootOps() {
    PodSetRootDirOps(&kRootOps);
}

int32_t DirFindName(FileId container, const MChar* name, DirHit* hit) {
    return FindByName(container, EntryTest{.match = MatchExact, .name = name}, hit);
}

int32_t DirFindNameI(FileId container, const MChar* name, DirHit* hit) {
    return FindByName(container, EntryTest{.match = MatchNoCase, .name = name}, hit);
}

int32_t DirFindNameId(FileId container, const MChar* name, bool anyCase, FileId* fid) {
    DirHit hit;
    const EntryTest test{.match = anyCase ? MatchNoCase : MatchExact, .name = name};
    // Passes false because the entry is only read here: its id is copied out before the buffer
    // goes back, and nobody can change it through this call.
    const int32_t rc = FindByName(container, test, &hit, false);
    if (rc < 0) return rc;
    *fid = DirEntryFileId(hit.entry);
    PutBuffer(hit.buf);
    return 0;
}

int32_t DirFindFileId(FsBuffer* fdBuf, FileId fid, DirHit* hit) {
    int32_t rc = FindHeld(fdBuf, EntryTest{.match = MatchId, .fid = fid}, hit);
    // A free slot is not reported as handed out; DirAddEntry tells the index what it puts there
    // through DirIndexNoteHeld.
    if (rc == 0 && fid != 0) DirIndexHandedOut(fdBuf, hit->slot);
    // DirAddEntry appends at this offset, so it is taken from the descriptor whichever way the
    // search went.
    if (rc == kFsNotFound) hit->offset = FileStatusDecode(FsBufData(fdBuf)).size;
    return rc;
}

int32_t DirAddEntry(FileId container, FileId fid, const IconInfo& icon, uint32_t date,
                    const MChar* name) {
    FsBuffer* fdBuf = nullptr;
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetFdBuffer(container, &fdBuf, &vol);
    if (rc < 0) return rc;
    DirHit hit;
    rc = DirFindFileId(fdBuf, 0, &hit);
    if (rc == kFsNotFound) {
        // No free slot: a new block at the end of the fork.
        FsBuffer* b = GetEmptyFsBuffer();
        FsBufSetFileId(b, container);
        FsBufSetOffset(b, hit.offset);
        FsBufSetCount(b, static_cast<uint32_t>(kBlockBytes));
        // An empty buffer may carry old data. Zeroing it gives the other three slots file id 0, so
        // later adds find them free: a fork of 1024 bytes gets its new entry in slot 4 and has
        // slots 5 to 7 left.
        BlockClear(FsBufData(b), kBlockBytes);
        hit.buf = b;
        hit.entry = FsBufData(b);
        hit.slot = hit.offset / static_cast<uint32_t>(kDirEntryBytes);
    } else if (rc < 0) {
        PutBuffer(fdBuf);
        return rc;
    }
    DirEntry e;
    e.fileId = fid;
    e.icon = icon;
    e.date = date;
    DirNameCopy(e.name, name);
    e.newSinceBackup = 1;
    DirEntryEncode(e, hit.entry);
    // The image follows before the block can be seen by anyone else.
    DirIndexNoteHeld(fdBuf, hit.slot, hit.entry);
    FsBufSetFileId(hit.buf, container);
    // FsWrite takes the held descriptor with the data block chained behind it. Nothing below
    // releases the entry's buffer; only the descriptor is still given back here.
    fdBuf->next = hit.buf;
    rc = FsWrite(kWriteHeldFd, fdBuf, vol, kForkData);
    // The index already holds the new entry, so after a failed write its image is dropped while
    // the descriptor is still held.
    if (rc < 0) DirIndexDropHeld(fdBuf);
    // The descriptor carries the fork's new size: an entry whose block was
    // appended but whose size did not reach the disk is not there.
    const int16_t fdVolume = fdBuf->volume;
    // Volume and block are copied before PutBuffer, after which the buffer may serve another
    // block; a failed put can then drop the index only by these numbers.
    const int32_t fdBlock = fdBuf->block;
    const int32_t put = PutBuffer(fdBuf);
    if (put < 0) DirIndexDropBlock(fdVolume, fdBlock);
    // A failed data write takes precedence over the status of putting the descriptor back.
    if (rc < 0) return rc;
    return put < 0 ? put : 0;
}
