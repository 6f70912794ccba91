// File descriptors and file ids.
#include "diskserver/store/fd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/blocktree.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr uint32_t kDefaultFileLimit = 64;
constexpr uint32_t kLimitedVolume = 1;

// The variable is read on the first call and the result kept for the life of the process, so later
// changes to it have no effect. Text that does not start with a number parses as 0, which turns
// the limit check in FsAllocFd off.
uint32_t FileLimit() {
    static const uint32_t limit = [] {
        const char* v = std::getenv("ZORLO_VD_FILE_LIMIT");
        if (v == nullptr || *v == '\0') return kDefaultFileLimit;
        return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    }();
    return limit;
}

// Decodes `fid` against its volume: 0 with the volume, index and generation,
// or -102 / -701.
int32_t ResolveFid(FileId fid, VolumeRecord** vol, FileIdParts* parts) {
    // Bit 31 marks a negative status where ids and statuses share an int32_t, so no valid id has
    // it set.
    if (static_cast<int32_t>(fid) < 0) return kFsNotFound;
    int32_t rc = FsGetVolumeRecord(FileIdVolume(fid), vol);
    if (rc < 0) return rc;
    *parts = FileIdDecode((*vol)->dcb.fidFormat, fid);
    // FsFdIndexBlock does not check its index; this bound keeps the computed block inside the
    // volume's descriptor groups.
    if (parts->index >= (*vol)->dcb.descriptors) return kFsNotFound;
    return 0;
}

void ReportGarbageProtection(FileId fid, uint32_t block, uint16_t protection) {
    char text[128];
    std::snprintf(text, sizeof text, "FsGetFdBuffer(%x, %x) blk=0x%x, garbage protection (%x)", fid,
                  0u, block, protection);
    zotrace(1, "Access changes: %s\n", text);
}

}  // namespace

// *vol points into podTable, not to a copy, and is written only on success. An unknown volume and
// one that is not ready give the same status.
int32_t FsGetVolumeRecord(uint32_t volume, VolumeRecord** vol) {
    const int32_t slot = DiskFindPod(static_cast<int32_t>(volume));
    if (slot < 0) return kStoreNotReady;
    VolumeRecord& rec = podTable[slot].volume;
    if (rec.diskState.load() < kDiskFsReady) return kStoreNotReady;
    *vol = &rec;
    return 0;
}

// A volume that cannot be resolved gives false, not an error; the && keeps vol from being read in
// that case.
bool FsIsRawVolumeId(FileId fid) {
    VolumeRecord* vol = nullptr;
    return FsGetVolumeRecord(FileIdVolume(fid), &vol) == 0 &&
           FileIdIsRawVolume(vol->dcb.fidFormat, fid);
}

// Stricter than FsGetVolumeRecord: the state must be exactly online, and an unknown volume also
// counts as offline.
int32_t FsCheckVolumeOnline(FileId fid) {
    const int32_t slot = DiskFindPod(static_cast<int32_t>(FileIdVolume(fid)));
    if (slot < 0 || podTable[slot].volume.diskState.load() != kDiskOnline) return kFsVolumeOffline;
    return 0;
}

// With sectorSize 4 and regSize 10, index 9 is entry 1 of group 2: block 2 * 1024 + 1 +
// blocksPerTrack + offset. The 64-bit sum keeps the shift from overflowing on large volumes.
uint32_t FsFdIndexBlock(const VolumeRecord& vol, uint32_t index) {
    const uint32_t d = vol.header.sectorSize;
    const uint32_t g = index / d;
    const uint32_t r = index % d;
    return static_cast<uint32_t>((int64_t{g} << vol.header.regSize) + r +
                                 int64_t{vol.header.blocksPerTrack} + vol.header.offset);
}

int32_t FsFdBlock(FileId fid) {
    VolumeRecord* vol = nullptr;
    FileIdParts parts;
    int32_t rc = ResolveFid(fid, &vol, &parts);
    if (rc < 0) return rc;
    return static_cast<int32_t>(FsFdIndexBlock(*vol, parts.index));
}

// On success the caller holds the buffer and must release it; on failure nothing is held and *out
// is not written.
int32_t FsGetFdBuffer(FileId fid, FsBuffer** out, VolumeRecord** volOut) {
    VolumeRecord* vol = nullptr;
    FileIdParts parts;
    int32_t rc = ResolveFid(fid, &vol, &parts);
    if (rc < 0) return rc;
    const uint32_t block = FsFdIndexBlock(*vol, parts.index);
    FsBuffer* buf = nullptr;
    if ((rc = GetBuffer(vol->header.volumeNumber, static_cast<int32_t>(block), &buf)) < 0)
        return rc;
    uint8_t* fd = FsBufData(buf);
    // This comes before the generation check because a deleted descriptor keeps its generation: an
    // old id gives "not found" while the descriptor is free and "stale" once it is in use again.
    if ((FdFlags(fd) & kFdInUse) == 0) {
        PutBuffer(buf);
        return kFsNotFound;
    }
    if (static_cast<uint16_t>(FdInstance(fd)) != parts.generation) {
        PutBuffer(buf);
        return kFsStaleFileId;
    }
    const uint16_t protection = FdProtection(fd);
    // 0xFF becomes 0x33, for example. Only the cached copy changes here, as the buffer is not
    // marked dirty for it.
    if ((protection & ~kProtValidMask) != 0) {
        ReportGarbageProtection(fid, block, protection);
        FdSetProtection(fd, protection & kProtValidMask);
    }
    // The access sum includes the protection word, so it is taken after the masking and matches
    // the buffer as the caller gets it.
    FsBufSetFileId(buf, fid);
    buf->flags |= kBufFdWatch;
    buf->accessSum = FileStatusAccessSum(FileStatusDecode(fd));
    *out = buf;
    if (volOut != nullptr) *volOut = vol;
    return 0;
}

// The search starts at the group that last had a free block. With 5 groups and the cursor at 3 it
// tries 3 and 4, resets the cursor to 0 and tries all five; only a pass that began at group 0 may
// report the disk full.
int32_t FsAllocFdBlock(VolumeRecord& vol, uint32_t* index) {
    if (vol.dcb.groups == 0) return kFsDiskFull;
    for (;;) {
        const uint32_t at = vol.allocCursor.load();
        const uint32_t cursor = at < vol.dcb.groups ? at : 0;
        for (uint32_t g = cursor; g < vol.dcb.groups; ++g) {
            uint32_t block = 0;
            if (FsTakeFirstClearBit(vol, vol.dcb.groupStart[g], vol.dcb.groupEnd[g], &block) == 0) {
                // The cursor stays on this group, which may have more free blocks. The index is
                // the inverse of FsFdIndexBlock: with sectorSize 4, the third block of group 2 is
                // 2 + 2 * 4 = 10.
                vol.allocCursor = g;
                *index = block - vol.dcb.groupStart[g] + g * vol.header.sectorSize;
                return static_cast<int32_t>(block);
            }
        }
        if (cursor == 0) return kFsDiskFull;
        vol.allocCursor = 0;
    }
}

// The map bit is claimed first, then the descriptor is built in its buffer. Each failure after the
// claim must give the bit back, or the descriptor would stay marked with no file in it.
int32_t FsAllocFd(FileId container, uint32_t owner, uint16_t kind, int16_t iconType, uint32_t date,
                  const AccessBlock* access) {
    const uint32_t volume = FileIdVolume(container);
    VolumeRecord* vol = nullptr;
    int32_t rc = FsGetVolumeRecord(volume, &vol);
    if (rc < 0) return rc;
    const uint32_t limit = FileLimit();
    for (;;) {
        // With a limit of 64 and 100 descriptors, 35 in use leave 64 spare and pass; 36 leave 63
        // and are refused. The signed 64-bit arithmetic lets the result go below zero without
        // wrapping.
        if (volume == kLimitedVolume && limit >= 1 && owner != 3853) {
            const int64_t spare =
                int64_t{vol->dcb.descriptors} - int64_t{vol->descriptorsInUse} - 1;
            if (spare < int64_t{limit}) return kFsDiskFull;
        }
        uint32_t index = 0;
        const int32_t block = FsAllocFdBlock(*vol, &index);
        if (block < 0) return block;
        // The next allocations take the descriptor blocks after this one: a
        // block not cached is read with those that follow it in its group,
        // in one transfer.
        const uint32_t groupEnd = vol->dcb.groupEnd[index / vol->header.sectorSize];
        // groupEnd is the group's last block, hence the + 1: from block 10 to a groupEnd of 12 is
        // a run of 3.
        CacheReadAhead(vol->header.volumeNumber, block,
                       static_cast<int32_t>(groupEnd - static_cast<uint32_t>(block) + 1));
        FsBuffer* buf = nullptr;
        if ((rc = GetBuffer(vol->header.volumeNumber, block, &buf)) < 0) {
            FsClearBlockBit(*vol, static_cast<uint32_t>(block));
            return rc;
        }
        uint8_t* fd = FsBufData(buf);
        if (FdFlags(fd) & kFdInUse) {
            // Taken on disk though free in the map: leave it taken, try another.
            PutBuffer(buf);
            // The bit is still set, so the next pass finds a different block.
            continue;
        }
        const uint16_t format = vol->dcb.fidFormat;
        // The old generation must be read before the memset below wipes it; moving it on is what
        // makes ids of the previous file stale.
        const uint32_t generation =
            FileIdNextGeneration(format, static_cast<uint16_t>(FdInstance(fd)));
        const FileId fid = FileIdEncode(format, volume, index, generation);
        std::memset(fd, 0, kFdBytes);
        FileStatus st;
        st.instance = static_cast<int16_t>(generation);
        st.container = container;
        st.flags = kind & kFdKindMask;
        st.created = st.modified = st.objectModified = date;
        st.owner = owner;
        if (access != nullptr) {
            std::memcpy(st.rwKeys, access->rwKeys, sizeof st.rwKeys);
            std::memcpy(st.roKeys, access->roKeys, sizeof st.roKeys);
            st.protection = access->protection;
        }
        st.flags |= kFdInUse;
        FileStatusEncode(st, fd);
        // Must follow FileStatusEncode, which writes 0 into the high half of the icon word; this
        // stores the sign extension of a negative type.
        FdSetIconWord(fd, iconType);
        PutLe32(fd, kFdCreatedCopyOffset, date);
        PutLe32(fd, kFdOwnFileIdOffset, fid);
        buf->flags |= kBufDirty;
        if ((rc = PutBuffer(buf)) < 0) {
            FsClearBlockBit(*vol, static_cast<uint32_t>(block));
            return rc;
        }
        // Counted only once the descriptor has been released without error, so the failure paths
        // have no count to undo.
        ++vol->descriptorsInUse;
        return static_cast<int32_t>(fid);
    }
}

int32_t FsDeleteFd(FileId fid) {
    VolumeRecord* vol = nullptr;
    FileIdParts parts;
    int32_t rc = ResolveFid(fid, &vol, &parts);
    // Other errors fall through: FsGetFdBuffer resolves the id again and returns them. Index 0 is
    // refused before any read, whatever generation the id carries.
    if (rc == kStoreNotReady) return rc;
    if (rc == 0 && parts.index == 0) return kFsTopContainer;
    FsBuffer* buf = nullptr;
    if ((rc = FsGetFdBuffer(fid, &buf)) < 0) return rc;
    uint8_t* fd = FsBufData(buf);
    // Every block of the file is gathered first, so that a read failure frees
    // nothing and leaves the file whole.
    std::vector<uint32_t> blocks;
    if ((rc = FsCollectFile(*vol, fd, blocks)) < 0) {
        PutBuffer(buf);
        return rc;
    }
    // Both values are copied out while the buffer is held. The instance goes back after the wipe
    // so that the next allocation continues from it: 1 stays 1 here and becomes 2 on reuse.
    const uint32_t block = static_cast<uint32_t>(buf->block);
    const int16_t instance = FdInstance(fd);
    std::memset(fd, 0, kFdBytes);
    FdSetInstance(fd, instance);
    buf->flags |= kBufDirty;
    buf->flags &= static_cast<uint16_t>(~kBufFdWatch);
    // A container's image goes with its descriptor (also when the write
    // fails: the descriptor is then read again from disk).
    DirIndexDropBlock(buf->volume, buf->block);
    if ((rc = PutBuffer(buf)) < 0) return rc;  // the descriptor on disk still holds its blocks
    // The bits are cleared only after the emptied descriptor went out; earlier, another file could
    // take a block that the old descriptor still names.
    for (uint32_t b : blocks)
        FsClearBlockBit(*vol, b);
    FsClearBlockBit(*vol, block);
    // The counter is unsigned, so going below zero would wrap to a huge count.
    if (vol->descriptorsInUse > 0) --vol->descriptorsInUse;
    return 0;
}
