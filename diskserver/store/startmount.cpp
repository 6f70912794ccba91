// Start-up mount and disk lookup.
#include "diskserver/store/startmount.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "diskserver/store/blocktree.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/securityrecord.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

std::atomic<bool> localDisksMounted{false};

int32_t NoAddresses(TvNetAddr* file, TvNetAddr* pipe) {
    TvNetAddrPrepare(file);
    TvNetAddrPrepare(pipe);
    return 0;
}
int32_t NoRegistration(const MChar*, const TvNetAddr&, const TvNetAddr&) {
    return 0;
}

const PodServiceOps kBuiltInOps{NoAddresses, NoRegistration, PodClearHeldForks};
std::atomic<const PodServiceOps*> serviceOps{&kBuiltInOps};

void SetStatus(PodEntry& entry, int32_t code, int32_t arg = 0) {
    entry.status = StatusRecord{code, {arg, 0, 0}};
}

// The top container of the System volume: owner 3853, public read, no keys,
// both forks empty.
void ResetTopContainer(FileId top) {
    FsBuffer* buf = nullptr;
    if (FsGetFdBuffer(top, &buf) < 0) return;
    uint8_t* fd = FsBufData(buf);
    FileStatus st = FileStatusDecode(fd);
    st.owner = kSuperUserId;
    st.protection = kProtPublicRO;
    st.rwKeys[0] = st.rwKeys[1] = st.roKeys[0] = st.roKeys[1] = 0;
    const uint16_t iconHigh = GetLe16(fd, 48);
    FileStatusEncode(st, fd);
    PutLe16(fd, 48, iconHigh);
    buf->accessSum = FileStatusAccessSum(st);  // an intended change of the access fields
    buf->flags |= kBufDirty;
    serviceOps.load()->clearForks(buf);
    PutBuffer(buf);
}

// The status goes last: what reads it ("Slot A2: Online.", the views) may
// take the disk to be in the top container then.
void GoOnline(PodEntry& entry) {
    entry.volume.diskState.store(kDiskOnline);
    if (systemRootFid.load() != 0) PodLinkRoot(entry);
    SetStatus(entry, kDiskOnline);
}

// Block 3 of a disk decides whether it comes online at start; a block
// without a record magic gets a fresh record that keeps its online word.
void RestoreOnline(PodEntry& entry) {
    FsBuffer* buf = nullptr;
    if (GetBuffer(entry.volume.header.volumeNumber, 3, &buf) < 0) return;
    uint8_t* data = FsBufData(buf);
    const uint16_t online = GetLe16(data, 0);
    const uint16_t magic = GetLe16(data, kSecurityMagicOffset);
    if (magic != kSecurityMagic && magic != kSecurityMagicOld) {
        std::memset(data, 0, kSecurityRecordBytes);
        PutLe16(data, kSecurityMagicOffset, kSecurityMagic);
        PutLe16(data, 0, online);
        buf->flags |= kBufDirty;
    }
    // The block goes back first: linking reads other blocks of the volume.
    PutBuffer(buf);
    if (online != 0) GoOnline(entry);
}

bool RealmNameSet() {
    char16_t realm[kSysNameChars] = {};
    return CoreGetSysLocalRealmName(realm) == kCoreOk && realm[0] != 0;
}

}  // namespace

int32_t PodClearHeldForks(FsBuffer* fdBuf) {
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetVolumeRecord(static_cast<uint32_t>(fdBuf->volume), &vol);
    if (rc < 0) return rc;
    uint8_t* fd = FsBufData(fdBuf);
    uint8_t cut[kFdBytes];
    std::memcpy(cut, fd, sizeof cut);
    for (int fork : {kForkData, kForkOptions})
        std::memset(fd + FdDirectOffset(fork, 0), 0, 4 * (kForkDirect + 3));
    FileStatus st = FileStatusDecode(fd);
    st.size = 0;
    st.optionsSize = 0;
    const uint16_t iconHigh = GetLe16(fd, 48);
    FileStatusEncode(st, fd);
    PutLe16(fd, 48, iconHigh);
    fdBuf->flags |= kBufDirty;
    // The blocks are given back only once the descriptor no longer names
    // them: a free that fails leaves blocks marked (found by the next full
    // check), never blocks that a descriptor still points to.
    return FsFreeFile(*vol, cut);
}

void PodSetServiceOps(const PodServiceOps* ops) {
    serviceOps.store(ops ? ops : &kBuiltInOps);
}

bool PodLocalDisksMounted() {
    return localDisksMounted.load();
}

int32_t PodMountLocal(PodEntry& entry) {
    SetStatus(entry, kStatusChecking);
    const int32_t rc = FsMountVolume(entry.volume);
    if (rc < 0) {
        SetStatus(entry, kStatusFsTrouble, rc);
        return rc;
    }
    if (entry.volume.header.version < 16) {
        entry.volume.diskState.store(kDiskFsNotReady);
        SetStatus(entry, kStatusOldFormat);
    } else {
        entry.volume.diskState.store(kDiskOffline);
        SetStatus(entry, kDiskOffline);
    }
    return 0;
}

void PodMountAll() {
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        if (podTable[slot].kind.load() == kSlotDisk) PodMountLocal(podTable[slot]);
    }
    localDisksMounted.store(true);

    for (int slot = 0; slot < kLocalSlots; ++slot) {
        const PodEntry& e = podTable[slot];
        if (e.kind.load() != kSlotDisk || e.volume.diskState.load() != kDiskOffline) continue;
        if (!VolumeNameIs(e.volume.header, "System")) continue;
        const FileId root = e.volume.dcb.rootFid;
        const uint16_t version = e.volume.header.version;
        FileId top = root & 0xFC1F0000u;
        if (version == 16) top = root & 0xFFFF0000u;
        if (version == 32) top = root & 0x9FFF0000u;
        systemRootFid.store(top);
        break;
    }
    if (systemRootFid.load() != 0) ResetTopContainer(systemRootFid.load());

    if (!RealmNameSet()) return;
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        PodEntry& e = podTable[slot];
        if (e.kind.load() == kSlotDisk && e.volume.diskState.load() == kDiskOffline)
            RestoreOnline(e);
    }
}

void PodRegisterDisks() {
    const PodServiceOps& ops = *serviceOps.load();
    TvNetAddr file, pipe;
    if (ops.localAddresses(&file, &pipe) < 0) return;
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        const PodEntry& e = podTable[slot];
        if (e.kind.load() != kSlotDisk) continue;
        MChar name[kVolumeNameUnits + 1] = {};
        for (size_t i = 0; i < kVolumeNameUnits; ++i)
            name[i] = e.volume.header.name[i];
        ops.registerDisk(name, file, pipe);
    }
}

int32_t PodFindDisk(bool byName, const MChar* name, int32_t number, TvNetAddr addresses[2]) {
    if (byName && name == nullptr) return kFsVolumeOffline;
    int slot = -1;
    FileId root = 0;
    {
        std::lock_guard<FastSem> g(podTableSem);
        for (int i = 0; i < kPodSlots && slot < 0; ++i) {
            const PodEntry& e = podTable[i];
            // A slave disk held back for a taken volume number is passed
            // over: the disk that carries the number first stays reachable.
            if (e.kind.load() != kSlotDisk || e.heldBack) continue;
            const bool match =
                byName ? PodNameIs(e, name) : (e.volume.header.volumeNumber & 31) == number;
            if (!match) continue;
            if (e.volume.diskState.load() != kDiskOnline) return kFsVolumeOffline;
            slot = i;
            root = e.volume.dcb.rootFid;
        }
    }
    if (slot < 0) return kFsVolumeOffline;
    TvNetAddrPrepare(&addresses[0]);
    TvNetAddrPrepare(&addresses[1]);
    // A slave's addresses are read after the slot, never under both locks;
    // a slave without a file-service address is offline to the finder.
    const int32_t rc =
        slot < kLocalSlots
            ? serviceOps.load()->localAddresses(&addresses[0], &addresses[1])
            : ServerSlaveAddresses(slot / kSlotsPerServer, &addresses[0], &addresses[1]);
    if (rc < 0) return kFsVolumeOffline;
    return static_cast<int32_t>(root);
}

int32_t FsVolumeOnline(FileId fid) {
    const uint32_t number = FileIdVolume(fid);
    for (const PodEntry& e : podTable) {
        if ((static_cast<uint32_t>(e.volume.header.volumeNumber) & 31) == number &&
            e.volume.diskState.load() == kDiskOnline)
            return 0;
    }
    return 1;
}
