// Volume layout, mount, format and rename.
#include "diskserver/store/volume.h"

#include <cstring>
#include <mutex>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskcheck.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/systime.h"
#include "strings/mstr.h"

namespace {

constexpr int64_t kFirstGroupBlock = 5;  // blocks 0-4 are the header and reserved blocks

// Both terms are widened to 64 bits before the sum, so a negative offset gives a small or negative
// base instead of wrapping to a huge one: 8 + -8 is 0, which FsGeometryValid then refuses.
int64_t GroupBase(const VolumeHeader& vh) {
    return int64_t{vh.blocksPerTrack} + int64_t{vh.offset};
}

// Mounting and formatting change what the volume's containers hold: their
// images go.
void SetState(VolumeRecord& vol, int32_t state) {
    // The drop goes by the number the header carries at this moment. FsFormatVolume therefore
    // calls this once before it changes the number and once after, which covers the old and the
    // new one.
    vol.diskState.store(state);
    DirIndexDropVolume(vol.header.volumeNumber);
}

void SealHeader(VolumeHeader& vh) {
    VolumeHeaderSeal(vh);
}

// Encodes the header as it stands in memory and sums those bytes. A sealed header sums to 0, so a
// field changed since the seal normally shows up here.
bool HeaderSumGood(const VolumeHeader& vh) {
    uint8_t b[kVolumeHeaderBytes];
    VolumeHeaderEncode(vh, b);
    return FsChecksum(b, sizeof b) == 0;
}

// For versions up to 16 a value below 16 is a power of two: 3 becomes 1 << 3 = 8 descriptor
// blocks. Values from 16 up, and newer versions, already hold the plain count.
void NormaliseSectorSize(VolumeHeader& vh) {
    if (vh.version <= 16 && vh.sectorSize < 16)
        vh.sectorSize = static_cast<uint16_t>(1u << vh.sectorSize);
}

void SetName(VolumeHeader& vh, const char16_t* name) {
    MStrNCpy(vh.name, name, static_cast<int32_t>(kVolumeNameUnits));
}

// Another local disk slot than `vol`'s that carries `number` (masked).
bool NumberTakenElsewhere(const VolumeRecord& vol, int16_t number) {
    // Volume numbers are written under this lock by mount and format, so the scan holds it while
    // it reads those of the other slots.
    std::lock_guard<FastSem> g(podTableSem);
    for (int i = 0; i < kLocalSlots; ++i) {
        const PodEntry& e = podTable[i];
        // The volume's own slot is skipped, so it can be formatted again under the number it
        // already has.
        if (&e.volume == &vol || e.kind.load() != kSlotDisk) continue;
        // Both sides are masked because a pod that is open but not yet mounted may still carry an
        // unmasked number: 33 counts as 1.
        if ((e.volume.header.volumeNumber & 31) == (number & 31)) return true;
    }
    return false;
}

// Block 0 from the header (reserved bytes zero), and block 4 with a zero
// first byte.
int32_t WriteHeaderBlocks(VolumeRecord& vol, FsBuffer* block0) {
    // The header must be sealed by now, since it is encoded as it stands. block0 goes back through
    // PutBuffer whether or not the write succeeds, so callers must not release it again.
    uint8_t* data = FsBufData(block0);
    std::memset(data, 0, kBlockBytes);
    PodHeader ph;
    ph.id = vol.header;
    PodHeaderEncode(ph, data);
    block0->flags |= kBufDirty;
    int32_t rc = PutBuffer(block0);
    if (rc < 0) return rc;
    // The whole block is overwritten, so an empty buffer is taken instead of reading the old
    // contents; its volume and block number have to be filled in by hand.
    FsBuffer* b4 = GetEmptyFsBuffer();
    b4->volume = vol.header.volumeNumber;
    b4->block = 4;
    std::memset(FsBufData(b4), 0, kBlockBytes);
    b4->flags |= kBufDirty;
    return PutBuffer(b4);
}

// The root container, and for a System volume first its top container.
int32_t MakeRootContainers(VolumeRecord& vol) {
    const FileId root = vol.dcb.rootFid;
    const uint32_t number = FileIdVolume(root);
    AccessBlock publicRead;
    publicRead.protection = kProtPublicRO;
    const uint32_t now = StoreSysTod();
    FileId container = root;
    // A root with index 0 is its own container. For root 0x04010001 the index is 1, so 0x04010000
    // is allocated first and becomes the container of the root.
    if (FileIdDecode(vol.dcb.fidFormat, root).index != 0) {
        const FileId top = FileIdEncode(vol.dcb.fidFormat, number, 0, 1);
        int32_t rc =
            FsAllocFd(top, kSuperUserId, kFdKindContainer, kContainerIconType, now, &publicRead);
        if (rc < 0) return rc;
        // The id handed out must be the one computed beforehand. This holds only on freshly
        // cleared descriptors; with another id, dcb.rootFid would not name the container just
        // made.
        if (static_cast<FileId>(rc) != top) return kFsBadRoot;
        container = top;
    }
    int32_t rc =
        FsAllocFd(container, kSuperUserId, kFdKindContainer, kContainerIconType, now, &publicRead);
    if (rc < 0) return rc;
    return static_cast<FileId>(rc) == root ? 0 : kFsBadRoot;
}

}  // namespace

// Volume 3 of version 65 gives 0x04030000, and volume 1 named "System" gives 0x04010001. The
// result depends on number, version and name, so these must be set first.
FileId FsRootFileId(const VolumeHeader& vh) {
    FileId fid = static_cast<FileId>(vh.volumeNumber & 31) << 16;
    fid |= vh.version == 65 ? 0x04000000u : 0x01000000u;
    if (VolumeNameIs(vh, "System")) fid |= 1;
    return fid;
}

uint16_t FsFidFormatOf(uint16_t version) {
    if (version == 65) return 65;
    return version == 32 ? 1 : 0;
}

bool FsGeometryValid(const VolumeHeader& vh, uint16_t fidFormat) {
    // regSize is tested before it is used as a shift count below.
    if (vh.regSize >= 32 || vh.sectorSize == 0) return false;
    const int64_t span = int64_t{1} << vh.regSize;
    if (vh.sectorSize > span) return false;  // descriptor blocks would spill into the next group
    const int64_t base = GroupBase(vh);
    if (base < kFirstGroupBlock) return false;
    // A last group may be short, but its descriptor blocks must fit. With 3000 blocks, base 8, 4
    // descriptor blocks and regSize 10, room is 2988; 2988 >> 10 is 2, plus 1 makes 3 groups.
    const int64_t room = int64_t{vh.blocks} - base - vh.sectorSize;
    if (room < 0) return false;
    const int64_t groups = (room >> vh.regSize) + 1;
    // The largest index names the raw volume, so it is never a descriptor.
    return groups * vh.sectorSize <= int64_t{FileIdLargestIndex(fidFormat)};
}

int32_t FsSetLayout(VolumeRecord& vol) {
    VolumeHeader& vh = vol.header;
    NormaliseSectorSize(vh);
    vol.dcb.fidFormat = FsFidFormatOf(vh.version);
    vol.descriptorsInUse = 0;
    vol.blocksInUse = 0;
    // Tables of an earlier layout are released and the counts zeroed before the geometry check, so
    // a failed call leaves no groups and no stale pointers.
    TvFree(vol.dcb.groupStart);
    TvFree(vol.dcb.groupEnd);
    vol.dcb.groupStart = nullptr;
    vol.dcb.groupEnd = nullptr;
    vol.dcb.groups = 0;
    vol.dcb.descriptors = 0;
    if (!FsGeometryValid(vh, vol.dcb.fidFormat)) return kStorePodOpenFailed;

    const int64_t base = GroupBase(vh);
    const auto groups =
        static_cast<uint32_t>(((int64_t{vh.blocks} - base - vh.sectorSize) >> vh.regSize) + 1);
    // One entry more than there are groups: the last one marks where the final group ends, so the
    // end of group i can be read as start[i + 1].
    auto* start = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * (groups + 1)));
    auto* end = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * groups));
    if (start == nullptr || end == nullptr) {
        TvFree(start);
        TvFree(end);
        return kKernNoMemory;
    }
    for (uint32_t i = 0; i < groups; ++i) {
        // With base 8, regSize 10 and 4 descriptor blocks the starts are 8, 1032 and 2056. The
        // ends are inclusive and cover the descriptor blocks only: 11, 1035 and 2059.
        start[i] = static_cast<uint32_t>(base + (int64_t{i} << vh.regSize));
        end[i] = start[i] + vh.sectorSize - 1;
    }
    const int64_t last = base + (int64_t{groups} << vh.regSize);
    // Three groups from base 8 would run to 3080, so a pod of 3000 blocks cuts the last one at
    // 3000. A pod of 3082 keeps 3080: the 2 blocks left cannot hold another group's 4 descriptor
    // blocks.
    start[groups] = last >= vh.blocks ? vh.blocks : static_cast<uint32_t>(last);
    vol.dcb.groupStart = start;
    vol.dcb.groupEnd = end;
    vol.dcb.groups = groups;
    vol.dcb.descriptors = groups * vh.sectorSize;
    return 0;
}

void FsFreeVolumeTables(VolumeRecord& vol) {
    if (vol.bitMapSemReady) {
        FsDiscardMap(vol);
    } else {
        TvFree(vol.dcb.map);
        vol.dcb.map = nullptr;
        vol.dcb.mapBytes = 0;
    }
    TvFree(vol.dcb.groupStart);
    TvFree(vol.dcb.groupEnd);
    vol.dcb.groupStart = nullptr;
    vol.dcb.groupEnd = nullptr;
}

int32_t FsMountVolume(VolumeRecord& vol) {
    if (vol.diskState.load() < kDiskDriverReady) return kStoreNotReady;
    SetState(vol, kDiskFsNotReady);
    // The sum must be tested before the number is masked, because masking 33 to 1 changes a summed
    // field and would make a good header fail.
    if (!HeaderSumGood(vol.header)) {
        SetState(vol, kDiskFsDamaged);
        return kStorePodOpenFailed;
    }
    {
        std::lock_guard<FastSem> g(podTableSem);
        vol.header.volumeNumber &= 31;
    }
    // Versions below 16 get no group tables and no map here, yet still reach state 7.
    if (vol.header.version >= 16) {
        int32_t rc = FsSetLayout(vol);
        if (rc == 0) rc = FsMapDisk(vol);
        if (rc < 0) {
            SetState(vol, kDiskFsDamaged);
            return rc;
        }
        // The seal follows the layout and map steps because it covers their numbers, such as
        // groups and mapBytes.
        DcbSeal(vol.dcb);
    }
    SetState(vol, kDiskFsReady);
    return 0;
}

int32_t FsClearDescriptors(VolumeRecord& vol) {
    for (uint32_t g = 0; g < vol.dcb.groups; ++g) {
        // groupEnd is the last descriptor block itself, hence the inclusive comparison.
        for (uint32_t b = vol.dcb.groupStart[g]; b <= vol.dcb.groupEnd[g]; ++b) {
            FsBuffer* buf = GetEmptyFsBuffer();
            std::memset(FsBufData(buf), 0, kBlockBytes);
            buf->volume = vol.header.volumeNumber;
            buf->block = static_cast<int32_t>(b);
            buf->flags |= kBufDirty;
            int32_t rc = PutBuffer(buf);
            if (rc < 0) return rc;
        }
    }
    vol.allocCursor = 0;
    return 0;
}

int32_t FsFormatVolume(VolumeRecord& vol, const char16_t* name, int16_t volumeNumber,
                       uint16_t sectorSize) {
    const int32_t state = vol.diskState.load();
    if (state < kDiskDriverReady) return kStoreNotReady;
    if (state == kDiskOnline) return kStoreNotOffline;
    if (volumeNumber < 1 || volumeNumber > kLargestFormatVolume) return kFsBadVolumeNumber;
    if (NumberTakenElsewhere(vol, volumeNumber)) return kFsBadVolumeNumber;

    // The new layout is checked before anything is written.
    VolumeHeader fresh = vol.header;
    // Working on a copy leaves the record untouched on refusal. The version is set first because
    // it selects the file-id format that limits the descriptor count; a sectorSize of 0 keeps the
    // current one.
    fresh.version = 65;
    if (sectorSize != 0) fresh.sectorSize = sectorSize;
    if (!FsGeometryValid(fresh, FsFidFormatOf(fresh.version))) return kStorePodOpenFailed;

    SetState(vol, kDiskFsNotReady);
    // Blocks cached under the old or the new number belong to no volume now.
    PurgeVolume(static_cast<int16_t>(vol.header.volumeNumber & 31));
    PurgeVolume(volumeNumber);
    {
        std::lock_guard<FastSem> g(podTableSem);
        vol.header.volumeNumber = volumeNumber;
    }
    FsBuffer* block0 = nullptr;
    int32_t rc = GetBuffer(volumeNumber, 0, &block0);
    if (rc < 0) return rc;
    {
        std::lock_guard<FastSem> g(podTableSem);
        vol.header.version = 65;
        SetName(vol.header, name);
        if (sectorSize != 0) vol.header.sectorSize = sectorSize;
    }
    if ((rc = FsSetLayout(vol)) < 0) {
        // block0 is still held here and goes back without the dirty flag being set. After this
        // point WriteHeaderBlocks releases it.
        PutBuffer(block0);
        return rc;
    }
    // Sealed only after number, version, name and sectorSize have their final values.
    SealHeader(vol.header);
    if ((rc = WriteHeaderBlocks(vol, block0)) < 0) return rc;
    if ((rc = FsClearDescriptors(vol)) < 0) return rc;
    vol.descriptorsInUse = 0;
    vol.blocksInUse = 0;
    if ((rc = FsInitMap(vol)) < 0) return rc;
    FsVolumeChecked(vol);
    vol.dcb.rootFid = FsRootFileId(vol.header);
    DcbSeal(vol.dcb);
    SetState(vol, kDiskFsReady);
    // State 7 is already set, so a failed allocation is returned with the volume left in that
    // state.
    return MakeRootContainers(vol);
}

int32_t FsRenameVolume(VolumeRecord& vol, const char16_t* name) {
    if (vol.diskState.load() != kDiskOffline) return kStoreNotOffline;
    SetState(vol, kDiskFsNotReady);
    FsBuffer* block0 = nullptr;
    int32_t rc = GetBuffer(vol.header.volumeNumber, 0, &block0);
    if (rc < 0) return rc;
    {
        std::lock_guard<FastSem> g(podTableSem);
        vol.header.version = 65;
        SetName(vol.header, name);
    }
    // The new name is part of the sum, so the header is sealed again before block 0 is rebuilt
    // from it. Group tables, map and descriptors are not touched.
    SealHeader(vol.header);
    if ((rc = WriteHeaderBlocks(vol, block0)) < 0) return rc;
    SetState(vol, kDiskFsReady);
    return 0;
}
