// Map building at mount: quick path, full disk check and repair.
#include "diskserver/store/diskcheck.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/blocktree.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/scanprogress.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "strings/mstr.h"

namespace {

constexpr const char* kTestShutdown = "ZORLO_FS_TEST_SHUTDOWN";

bool EnvSet(const char* name) {
    return std::getenv(name) != nullptr;
}

std::string VolumeName(const VolumeRecord& vol) {
    // One zeroed unit more than the header field, so a name that fills the field still has a
    // terminator.
    char16_t name[kVolumeNameUnits + 1] = {};
    for (size_t i = 0; i < kVolumeNameUnits; ++i)
        name[i] = vol.header.name[i];
    return MStrToUtf8(name);
}

struct LogCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so a log that was not asked for or
    // did not open does not reach fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using CheckLog = std::unique_ptr<std::FILE, LogCloser>;

CheckLog OpenCheckLog(const VolumeRecord& vol) {
    if (!EnvSet("ZORLO_FS_CHECKFS_LOG")) return nullptr;
    char name[32];
    // A volume without a drive letter logs as drive C, in checkfs.C0. If the file cannot be
    // opened, the null result only turns logging off and the check goes on.
    std::snprintf(name, sizeof name, "checkfs.%c%d", vol.driveLetter ? vol.driveLetter : 'C', 0);
    return CheckLog(std::fopen(name, "w"));
}

// Takes the descriptor out of use in the held buffer and marks it dirty; the caller still has to
// put the buffer back. The counter is unsigned, so the test keeps it from wrapping below 0.
void ClearInUse(VolumeRecord& vol, FsBuffer* buf) {
    uint8_t* fd = FsBufData(buf);
    FdSetFlags(fd, FdFlags(fd) & static_cast<uint16_t>(~kFdInUse));
    buf->flags |= kBufDirty;
    if (vol.descriptorsInUse > 0) --vol.descriptorsInUse;
}

// The map file could not be marked not valid: the operator has to erase it.
// Start-up never waits for a key, so the mount fails at once.
int32_t MapFileFatal(const std::string& path) {
    zoprintf("*************************FATAL ERROR ************************\n");
    zoprintf("FsMapDisk -- erase mapfile %s and restart Zorlo.\n", path.c_str());
    zoprintf("************************************************************\n");
    NineOneOneFunc(1, "FsMapDisk: map file cannot be marked not valid", kFsMapBroken, "fsmapdsk",
                   __LINE__, __DATE__);
    return kFsMapBroken;
}

// Compares the map kept from the file with the one the check built.
int32_t CompareMaps(const std::vector<uint8_t>& kept, const VolumeRecord& vol,
                    const std::string& path) {
    // All differences are counted but only the first is printed: if bytes 100 and 205 differ, just
    // 100 is named.
    uint32_t differing = 0;
    for (uint32_t i = 0; i < vol.dcb.mapBytes && i < kept.size(); ++i) {
        if (kept[i] == vol.dcb.map[i]) continue;
        if (differing++ == 0) zoprintf("test shutdown: bitmap first byte not to match = %u\n", i);
    }
    if (differing == 0) return 0;
    zoprintf("FsMapDisk -- map file %s is out of sync with disk -- Erase file and restart Zorlo.\n",
             path.c_str());
    return kFsMapBroken;
}

// One descriptor block of the full check. 0 to go on, else the status that
// ends the check.
int32_t CheckDescriptor(VolumeRecord& vol, uint32_t b, bool fix, std::FILE* log, bool* repaired) {
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(vol.header.volumeNumber, static_cast<int32_t>(b), &buf);
    if (rc < 0) return rc;
    const uint8_t* fd = FsBufData(buf);
    // A descriptor not in use leaves its block unmarked, so the block stays free in the map.
    if ((FdFlags(fd) & kFdInUse) == 0) return PutBuffer(buf);
    if (log != nullptr)
        std::fprintf(log, "block=%012d fid=%08x\n", static_cast<int>(b),
                     GetLe32(fd, kFdOwnFileIdOffset));
    // Counted before the marking, because a repair takes this count back through ClearInUse.
    ++vol.descriptorsInUse;
    rc = FsSetBlockBit(vol, b);
    if (rc == 0) rc = FsMarkFile(vol, fd);
    if (rc < 0) {
        // Without repair, or for a status FsFixDisk hands back, the check ends with the finding
        // itself and not with the status of giving back the buffer.
        if (!fix || FsFixDisk(vol, buf, b, rc) != 0) {
            PutBuffer(buf);
            return rc;
        }
        *repaired = true;
    }
    return PutBuffer(buf);
}

}  // namespace

int32_t FsFixDisk(VolumeRecord& vol, FsBuffer* buf, uint32_t block, int32_t status) {
    if (status == kFsBadBlockNumber) {
        zoprintf("FsFixDisk: File descriptor block %u is invalid (clearing FS_FD_INUSE bit)\n",
                 block);
        ClearInUse(vol, buf);
        return 0;
    }
    if (status == kFsBlockAllocated) {
        // The bit printed is the place within a 32-bit word of the map: block 500 gives bit 20,
        // since 500 = 15 * 32 + 20.
        zoprintf("FsFixDisk: Bit %u, block %u, is already set (freeing block)\n", block % 32,
                 block);
        ClearInUse(vol, buf);
        // CheckDescriptor set the bit of the descriptor's own block just before. It is cleared
        // again because the block no longer holds a file.
        FsClearBlockBit(vol, block);
        return 0;
    }
    return status;
}

int32_t FsMapDisk(VolumeRecord& vol) {
    const bool fix = EnvSet("ZORLO_FS_FIX_DISK");
    int32_t rc = FsInitMap(vol);
    if (rc < 0) return rc;
    const std::string path = FsMapFilePath(vol);
    const int32_t r = FsReadMap(vol, path);
    const bool testMode = r == 0 && EnvSet(kTestShutdown);
    // Only a good map file outside test mode ends here. A result of -1 goes on to the full check
    // without the corruption warning, lower ones print it, and of these only -3 fails the mount.
    if (r == 0 && !testMode) return 0;
    if (r < -1) {
        zoprintf("FsMapDisk -- map file %s may be corrupted.\n", path.c_str());
        if (r == -3) return MapFileFatal(path);
    }

    std::vector<uint8_t> kept;
    {
        std::lock_guard<FastSem> g(vol.bitMapSem);
        const std::string name = VolumeName(vol);
        if (testMode) {
            zoprintf("\nThe %s option has been specified.\n", kTestShutdown);
            // The copy has to be taken before the map is initialised again below, as the check
            // then builds its own result in vol.dcb.map.
            kept.assign(vol.dcb.map, vol.dcb.map + vol.dcb.mapBytes);
        } else {
            zoprintf("\nThe mapfile is not being used for startup on pod '%s'.\n", name.c_str());
        }
        zoprintf("A full disk check is being performed on pod '%s'.\n", name.c_str());
        // The map file may have supplied these counters, and the check counts every descriptor
        // again from 0.
        vol.descriptorsInUse = 0;
        vol.blocksInUse = 0;
    }
    if ((rc = FsInitMap(vol)) < 0) return rc;

    CheckLog log = OpenCheckLog(vol);
    bool repaired = false;
    {
        ScanProgress progress(vol.header.name);
        for (uint32_t g = 0; g < vol.dcb.groups; ++g) {
            // The product is formed in 64 bits before the division, so it cannot overflow. Group 1
            // of 4 shows 25 percent.
            progress.Update(static_cast<int>(uint64_t{g} * 100 / vol.dcb.groups));
            // Both ends of a group are included. Blocks are taken in rising order within it, so of
            // two files there that claim the same block, the one whose descriptor comes first
            // keeps it and the later one is the finding.
            for (uint32_t b = vol.dcb.groupStart[g]; b <= vol.dcb.groupEnd[g]; ++b) {
                if (FsTestBlockBit(vol, b)) continue;  // claimed by an earlier file's tree
                if ((rc = CheckDescriptor(vol, b, fix, log.get(), &repaired)) < 0) return rc;
            }
        }
        progress.Update(100);
    }
    // After a repair the map still counts blocks of the removed files, so the
    // map file stays not valid until a check runs clean.
    if (repaired)
        FsVolumeRepaired(vol);
    else
        FsVolumeChecked(vol);
    if (testMode) return CompareMaps(kept, vol, path);
    return 0;
}

void FsFindOrphans(VolumeRecord& vol, VolumeRecord& other) {
    (void)vol;
    FsDiscardMap(other);
}
