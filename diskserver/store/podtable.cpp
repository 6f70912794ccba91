// Local pod slots, slot lock, root linking.
#include "diskserver/store/podtable.h"

#include <mutex>

#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/systime.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"

// Starts the local pod slots, guards each with a busy word, and links or unlinks disks by name in
// the System top container. PodInitLocal gives each slot its index and path, then PodOpenSlot
// opens the pod, refuses a volume number already in use, has the security record loaded from a
// System disk and creates the slot lock, so locking needs a slot that got that far. Linking goes
// through a replaceable table of container calls and is refused while systemRootFid is zero. The
// security load borrows that same variable for a moment.
std::atomic<FileId> systemRootFid{0};

namespace {

constexpr int32_t kLockTries = 4;
constexpr uint32_t kLockRetryMs = 300;
constexpr int32_t kNoPathExitCode = 20003;
constexpr int16_t kDiskIconType = 24;
constexpr int32_t kSystemIconShade = 5;
constexpr int32_t kOtherIconShade = 32;

std::atomic<SecurityLoadFn> securityLoad{nullptr};

// The security record is loaded from the first System disk of a start only.
std::mutex securityLoadLock;
bool securityLoaded = false;

int32_t NoFind(FileId, const MChar*, FsBuffer**, size_t*) {
    return -1;
}
int32_t NoAdd(FileId, const DirEntry&) {
    return -1;
}
int32_t NoRemote(FileId, FileId) {
    return kFsVolumeOffline;
}
const PodRootDirOps kNoDirOps{NoFind, NoAdd, NoRemote};
// Never null, because PodSetRootDirOps swaps a null for kNoDirOps, so users dereference it
// unchecked. Only the pointer is kept: an installed table must outlive its use.
std::atomic<const PodRootDirOps*> dirOps{&kNoDirOps};

// The volume part of a root file id, by the header's version.
FileId VolumePartOf(FileId root, uint16_t version) {
    if (version == 65) return root & 0xFC1F0000u;
    if (version == 32) return root & 0x9FFF0000u;
    return root & 0xFFFF0000u;
}

bool SameNumberOpened(const PodEntry& entry) {
    // Numbers are compared by their low five bits, so 1 and 33 count as the same.
    const int16_t number = entry.volume.header.volumeNumber & 31;
    // Takes podTableSem for the whole scan. The slot itself is skipped, as are slots that hold no
    // disk or whose disk has not reached kDiskDriverReady.
    std::lock_guard<FastSem> g(podTableSem);
    for (int i = 0; i < kLocalSlots; ++i) {
        const PodEntry& other = podTable[i];
        if (&other == &entry || other.kind.load() != kSlotDisk) continue;
        if (other.volume.diskState.load() < kDiskDriverReady) continue;
        if ((other.volume.header.volumeNumber & 31) == number) return true;
    }
    return false;
}

void LoadSecurityOnce(PodEntry& entry) {
    std::lock_guard<std::mutex> g(securityLoadLock);
    if (securityLoaded || !VolumeNameIs(entry.volume.header, "System")) return;
    // Set before the loader runs, so a missing or failing loader is not tried again until
    // PodInitLocal clears the flag.
    securityLoaded = true;
    const SecurityLoadFn load = securityLoad.load();
    if (load == nullptr) return;
    const VolumeRecord& vol = entry.volume;
    // The loader takes no argument and learns its volume from this id. It goes back to zero
    // afterwards, because PodLinkDisk reads a non-zero value as a mounted System volume. The
    // loader runs under securityLoadLock and must not open slots itself.
    systemRootFid.store(VolumePartOf(vol.dcb.rootFid, vol.header.version));
    load();
    systemRootFid.store(0);
}

// The slot's volume name, terminated (a full 32-unit name carries none).
void SlotName(const PodEntry& entry, MChar (&name)[kVolumeNameUnits + 1]) {
    for (size_t i = 0; i < kVolumeNameUnits; ++i)
        name[i] = entry.volume.header.name[i];
    name[kVolumeNameUnits] = 0;
}

}  // namespace

void PodSetSecurityLoad(SecurityLoadFn load) {
    securityLoad.store(load);
}

void PodSetRootDirOps(const PodRootDirOps* ops) {
    dirOps.store(ops ? ops : &kNoDirOps);
}

bool PodNameIs(const PodEntry& entry, const MChar* name) {
    MChar own[kVolumeNameUnits + 1];
    SlotName(entry, own);
    return MStrCmp(own, name) == 0;
}

void PodSetPath(PodEntry& entry, uint8_t letter, const char* path) {
    VolumeRecord& vol = entry.volume;
    // A blank slot keeps its old letter and path; only its kind changes. The index is tested here,
    // so it must be set before this call.
    if (entry.index < 0 || entry.index >= kLocalSlots || letter == 0) {
        entry.kind.store(kSlotBlank);
        return;
    }
    vol.driveLetter = letter;
    size_t i = 0;
    // Copies at most kPodPathChars characters, which leaves room for the terminator; a null path
    // becomes an empty one.
    for (; path != nullptr && path[i] != '\0' && i < kPodPathChars; ++i)
        vol.path[i] = path[i];
    vol.path[i] = '\0';
    entry.kind.store(kSlotDisk);
}

int32_t PodOpenSlot(PodEntry& entry) {
    if (entry.kind.load() != kSlotDisk) return 0;
    int32_t rc = DiskOpenPod(entry.index);
    if (rc < 0) return rc;
    // Checked after the open, since the volume number comes from the header. The slot opened later
    // is the one refused; the earlier disk keeps its number.
    if (SameNumberOpened(entry)) {
        entry.volume.diskState.store(kDiskStopped);
        entry.status = StatusRecord{kDiskStopped, {0, 0, 0}};
        return kPodNumberTaken;
    }
    if (systemRootFid.load() == 0) LoadSecurityOnce(entry);
    // The semaphore is made once and kept, so opening the same slot again does not create a second
    // one.
    if (!entry.freeSemReady) {
        if (CreateFastSem(entry.freeSem, "pod Free Sem") != 0) return kStoreIoFailed;
        entry.freeSemReady = true;
    }
    return 0;
}

void PodInitLocal() {
    systemRootFid.store(0);
    {
        std::lock_guard<std::mutex> g(securityLoadLock);
        // Lets a new start load the security record again from its own System disk.
        securityLoaded = false;
    }
    uint8_t letters[kLocalSlots] = {};
    char paths[kLocalSlots][kPodPathChars + 1] = {};
    if (DiskGetPaths(letters, paths, kLocalSlots) != 0) {
        zoprintf("Zorlo disk path environment variable ZORLO_FS_PATHS not set.\n");
        zoprintf("Please correct and restart File Server.\n");
        Dawdle(30000);
        ReturnWithCode(kNoPathExitCode);
    }
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        PodEntry& entry = podTable[slot];
        entry.index = static_cast<int16_t>(slot);
        entry.busy = -1;
        PodSetPath(entry, letters[slot], paths[slot]);
        // The result is dropped on purpose of the loop: one slot's failure does not keep the next
        // slots from being opened.
        PodOpenSlot(entry);
    }
}

int32_t PodLockSlot(PodEntry& entry) {
    if (!entry.freeSemReady) return -1;
    for (int32_t attempt = 0; attempt < kLockTries; ++attempt) {
        // The wait comes before the guard is taken, so the holder can get the semaphore to free
        // the slot. Four tries mean at most three waits, 900 ms in all.
        if (attempt > 0) Dawdle(kLockRetryMs);
        std::lock_guard<FastSem> g(entry.freeSem);
        // A free slot goes from -1 to 0 and is won. A held one goes from 0 to 1 and is put
        // straight back to 0.
        if (++entry.busy == 0) return 0;
        --entry.busy;  // still held by another; its holder frees it with -1
    }
    return -1;
}

// Resets the word whoever holds it, so only a caller whose PodLockSlot returned 0 may call this.
void PodFreeSlot(PodEntry& entry) {
    std::lock_guard<FastSem> g(entry.freeSem);
    entry.busy = -1;
}

int32_t PodBusyWord(PodEntry& entry) {
    // Which slot this is comes from its place in the table: a slave slot's
    // index field is rewritten with its datagrams.
    const bool local = &entry >= podTable && &entry < podTable + kLocalSlots;
    if (!local) {
        std::lock_guard<FastSem> g(podTableSem);
        return entry.busy;
    }
    std::lock_guard<FastSem> g(entry.freeSem);
    return entry.busy;
}

PodDiskRef PodDiskRefOf(const PodEntry& entry) {
    PodDiskRef ref;
    // Index, root and name are copied under one lock so that they describe the same disk even if
    // the slot is rewritten later.
    std::lock_guard<FastSem> g(podTableSem);
    ref.index = entry.index;
    ref.root = entry.volume.dcb.rootFid;
    SlotName(entry, ref.name);
    return ref;
}

int32_t PodLinkRoot(PodEntry& entry) {
    return PodLinkDisk(PodDiskRefOf(entry));
}

int32_t PodLinkDisk(const PodDiskRef& disk) {
    const FileId top = systemRootFid.load();
    if (top == 0) return kStoreNotReady;
    const PodRootDirOps& ops = *dirOps.load();
    FsBuffer* found = nullptr;
    size_t offset = 0;
    if (ops.findName(top, disk.name, &found, &offset) == 0) {
        // The id must be read before PutBuffer gives the block back.
        const FileId linked = GetLe32(FsBufData(found), offset);  // the entry's file id
        PutBuffer(found);
        // A slave disk whose entry was made while its server could not be
        // reached has not learnt its container yet: the remote step is
        // made again (it changes nothing when it was made before).
        if (disk.index >= kLocalSlots && linked == disk.root)
            return ops.setRemoteContainer(disk.root, top);
        return 0;
    }
    DirEntry e;
    e.fileId = disk.root;
    e.date = StoreSysTod();
    for (size_t i = 0; i < kVolumeNameUnits; ++i)
        e.name[i] = disk.name[i];
    const int32_t shade = MStrCmp(disk.name, u"System") == 0 ? kSystemIconShade : kOtherIconShade;
    e.icon.type = kDiskIconType;
    // The shade goes into the two middle bytes: 5 gives 0x7F05057F for System, 32 gives 0x7F20207F
    // for other disks.
    e.icon.color = static_cast<int32_t>(0x7F00007Fu + static_cast<uint32_t>(shade) * 0x10000u +
                                        static_cast<uint32_t>(shade) * 0x100u);
    int32_t rc = ops.addEntry(top, e);
    if (rc != 0) return rc;
    // A slave disk's descriptor is reached through the remote call; a local one is changed below
    // in its own buffer.
    if (disk.index >= kLocalSlots) return ops.setRemoteContainer(disk.root, top);

    FsBuffer* fdBuf = nullptr;
    if ((rc = FsGetFdBuffer(disk.root, &fdBuf)) < 0) return rc;
    FdSetContainer(FsBufData(fdBuf), top);
    fdBuf->flags |= kBufDirty;
    return PutBuffer(fdBuf);
}

int32_t PodUnlinkRoot(PodEntry& entry) {
    // The System disk's own name is not looked up, so its entry, if there is one, stays.
    if (VolumeNameIs(entry.volume.header, "System")) return 0;
    MChar name[kVolumeNameUnits + 1];
    SlotName(entry, name);
    FsBuffer* buf = nullptr;
    size_t offset = 0;
    int32_t rc = dirOps.load()->findName(systemRootFid.load(), name, &buf, &offset);
    if (rc < 0) return rc;
    PutLe32(FsBufData(buf), offset, 0);  // the entry's file id: the slot is free
    buf->flags |= kBufDirty;
    return PutBuffer(buf);
}
