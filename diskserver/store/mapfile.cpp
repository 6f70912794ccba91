// Map file of a volume.
#include "diskserver/store/mapfile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/diskio.h"
#include "platform/kernel/byteorder.h"
#include "strings/mstr.h"

namespace {

// Keeps a volume's bitmap and its in-use counters in a file beside the volume's data file 0. The
// file holds a valid word, the encoded volume record, two counters, a checksum and then the
// bitmap. FsWriteMap sets the valid word last, and FsReadMap clears it before the map is used, so
// one writing serves at most one successful read. Volumes noted as repaired get their file written
// but not marked valid until they are checked.
constexpr size_t kStoredNumberOffset = 22;  // volume number inside the stored record
constexpr size_t kStoredNameOffset = 30;    // name inside the stored record
constexpr size_t kNameBytes = 64;

struct FileCloser {
    // The result of the close is lost here, so writers that must know it release the handle and
    // call fclose themselves.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenUnbuffered(const std::string& path, const char* mode) {
    File f(std::fopen(path.c_str(), mode));
    if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    return f;
}

bool ReadAll(std::FILE* f, void* dst, size_t bytes) {
    return std::fread(dst, 1, bytes, f) == bytes;
}

bool WriteAll(std::FILE* f, const void* src, size_t bytes) {
    return std::fwrite(src, 1, bytes, f) == bytes;
}

bool WriteU32(std::FILE* f, uint32_t v) {
    uint8_t b[4];
    PutLe32(b, 0, v);
    return WriteAll(f, b, sizeof b);
}

std::mutex suspectLock;
// Keyed by the address of the record, which is compared but not followed. A record has to stay in
// place between FsVolumeRepaired and FsVolumeChecked.
std::set<const VolumeRecord*> suspect;

// Reads the body of an open map file into the volume: 0 or -2.
int32_t ReadBody(std::FILE* f, VolumeRecord& vol, const std::string& path, uint32_t* storedSum,
                 std::vector<uint8_t>& map) {
    std::vector<uint8_t> rec(kVolumeRecordBytes);
    if (!ReadAll(f, rec.data(), rec.size())) return -2;
    const auto number = static_cast<int16_t>(GetLe16(rec.data(), kStoredNumberOffset));
    uint8_t ownName[kNameBytes];
    PutLeChars(ownName, 0, vol.header.name, kVolumeNameUnits);
    // The name is compared in its encoded form over the full 64 bytes, so characters after the
    // terminator count too.
    if (number != vol.header.volumeNumber ||
        std::memcmp(rec.data() + kStoredNameOffset, ownName, kNameBytes) != 0) {
        char16_t name[kVolumeNameUnits] = {};
        // One unit less than the array holds, so the zero at the end stays even when the stored
        // name fills its field.
        GetLeChars(rec.data(), kStoredNameOffset, name, kVolumeNameUnits - 1);
        zoprintf("FsReadMap -- mapfile %s wrong volume number %u volume name %s\n", path.c_str(),
                 static_cast<unsigned>(static_cast<uint16_t>(number)), MStrToUtf8(name).c_str());
        return -2;
    }
    uint8_t words[12];
    if (!ReadAll(f, words, sizeof words)) return -2;
    const uint32_t descriptors = GetLe32(words, 0);
    const uint32_t blocks = GetLe32(words, 4);
    *storedSum = GetLe32(words, 8);
    // Counters that no volume of this geometry can have mark a broken file.
    if (descriptors > vol.dcb.descriptors || blocks > vol.header.blocks) return -2;
    map.resize(vol.dcb.mapBytes);
    if (!ReadAll(f, map.data(), map.size())) return -2;
    // Set only after the whole body was read, but before the checksum is tested; FsReadMap puts
    // them back to 0 on a mismatch. The bitmap stays in `map` until then.
    vol.descriptorsInUse = descriptors;
    vol.blocksInUse = blocks;
    return 0;
}

}  // namespace

std::string FsMapFilePath(const VolumeRecord& vol) {
    return FsMapFilePathOf(vol.path);
}

std::string FsMapFilePathOf(const char* podPath) {
    return DiskDataFileName(podPath, 0) + "_MAP";
}

bool FsMapFileMarkedValid(const char* podPath) {
    File f = OpenUnbuffered(FsMapFilePathOf(podPath), "rb");
    uint8_t valid[4];
    return f && ReadAll(f.get(), valid, sizeof valid) && GetLe32(valid, kMapFileValidOffset) != 0;
}

int32_t FsSetMapValid(const std::string& path, uint32_t value) {
    // This mode keeps the rest of the file and fails when there is none; only the first four bytes
    // are replaced.
    File f = OpenUnbuffered(path, "r+b");
    if (!f) return -1;
    if (!WriteU32(f.get(), value)) return -1;
    // Released first so that the file is closed once and a failure of the close reaches the
    // caller.
    return std::fclose(f.release()) == 0 ? 0 : -1;
}

int32_t FsReadMap(VolumeRecord& vol, const std::string& path) {
    int32_t result = 0;
    uint32_t storedSum = 0;
    std::vector<uint8_t> map;
    {
        File f = OpenUnbuffered(path, "rb");
        // With no file there is nothing to mark, so this returns before FsSetMapValid. A file
        // marked not valid gives the same -1.
        if (!f) return -1;
        uint8_t valid[4];
        if (!ReadAll(f.get(), valid, sizeof valid))
            result = -2;
        else if (GetLe32(valid, 0) == 0)
            result = -1;
        else
            result = ReadBody(f.get(), vol, path, &storedSum, map);
    }
    // From here on the file is not valid, whatever the outcome.
    if (FsSetMapValid(path, 0) != 0) return -3;
    if (result != 0) return result;
    if (storedSum - FsMapSum(map.data(), static_cast<uint32_t>(map.size())) != 0) {
        zoprintf("FsReadMap -- map file checksum is inconsistent with map\n");
        vol.descriptorsInUse = 0;
        vol.blocksInUse = 0;
        return -2;
    }
    // The semaphore covers only the copy; file reading and the checksum work on the private
    // vector.
    std::lock_guard<FastSem> g(vol.bitMapSem);
    std::memcpy(vol.dcb.map, map.data(), map.size());
    return 0;
}

int32_t FsWriteMap(VolumeRecord& vol) {
    const std::string path = FsMapFilePath(vol);
    File f = OpenUnbuffered(path, "wb");
    if (!f) return -1;
    std::vector<uint8_t> rec(kVolumeRecordBytes);
    VolumeRecordEncode(vol, rec.data());
    const uint32_t sum = FsMapSum(vol.dcb.map, vol.dcb.mapBytes);
    // The word 0 goes first, so a write broken off anywhere leaves a file that FsReadMap refuses.
    if (!WriteU32(f.get(), 0) || !WriteAll(f.get(), rec.data(), rec.size()) ||
        !WriteU32(f.get(), vol.descriptorsInUse) || !WriteU32(f.get(), vol.blocksInUse))
        return -1;
    if (!WriteU32(f.get(), sum)) return -2;
    if (vol.dcb.mapBytes != 0 && !WriteAll(f.get(), vol.dcb.map, vol.dcb.mapBytes)) return -1;
    if (std::fclose(f.release()) != 0) return -1;
    // Counts as success, but the valid word stays 0, so the next FsReadMap gives -1 for this
    // volume.
    if (FsVolumeNeedsCheck(vol)) return 0;
    // Done only after the contents were written and closed without error.
    return FsSetMapValid(path, 1);
}

void FsVolumeRepaired(const VolumeRecord& vol) {
    std::lock_guard<std::mutex> g(suspectLock);
    // Noting a volume twice has no further effect; one FsVolumeChecked removes it.
    suspect.insert(&vol);
}

void FsVolumeChecked(const VolumeRecord& vol) {
    std::lock_guard<std::mutex> g(suspectLock);
    suspect.erase(&vol);
}

bool FsVolumeNeedsCheck(const VolumeRecord& vol) {
    std::lock_guard<std::mutex> g(suspectLock);
    return suspect.count(&vol) != 0;
}
