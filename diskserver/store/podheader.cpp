/*
 * Converts a pod's identity between plain structs and little-endian disk bytes, and computes the
 * checksum that guards it. The 96-byte volume header codec does the field work; the pod header
 * codec runs through it and only splits the bytes around the reserved area. The encoders store
 * whatever checksum they are given, so an identity is sealed before it is written. The decoders
 * check nothing, so PodHeaderValid belongs on the raw bytes before a decode.
 */
#include "diskserver/store/podheader.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

// Offsets of the identity fields inside the 96-byte volume header; in the pod
// header the fields from `volumeNumber` on lie 120 bytes further.
constexpr size_t kVhMagic = 0;
constexpr size_t kVhBlocks = 2;
constexpr size_t kVhBlocksPerTrack = 6;
constexpr size_t kVhTracksPerCyl = 10;
constexpr size_t kVhCylinders = 14;
constexpr size_t kVhVolumeNumber = 18;
constexpr size_t kVhOffset = 20;
constexpr size_t kVhSectorSize = 22;
constexpr size_t kVhRegSize = 24;
constexpr size_t kVhName = 26;
constexpr size_t kVhChecksum = 90;
constexpr size_t kVhNewBadBlocks = 92;
constexpr size_t kVhVersion = 94;

constexpr size_t kLeadBytes = 18;   // bytes 0-17 are shared by both layouts
constexpr size_t kPhReserved = 18;  // reserved bytes of the pod header
constexpr size_t kPhTail = 138;     // where bytes 18-95 of the volume header lie

}  // namespace

// The loop compares i + 1 with count instead of subtracting from count, so an empty input yields 0
// and does not wrap. Words 0x1234 and 0xFFFF sum to 0x1233 after the wrap, which gives the
// checksum 0xEDCD.
uint16_t FsChecksum(const uint8_t* bytes, size_t count) {
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < count; i += 2)
        sum = static_cast<uint16_t>(sum + GetLe16(bytes, i));
    if (count % 2 != 0) sum = static_cast<uint16_t>(sum + bytes[count - 1]);
    return static_cast<uint16_t>(-sum);
}

void VolumeHeaderEncode(const VolumeHeader& vh, uint8_t* p) {
    PutLe16(p, kVhMagic, vh.magic);
    PutLe32(p, kVhBlocks, vh.blocks);
    PutLe32(p, kVhBlocksPerTrack, vh.blocksPerTrack);
    PutLe32(p, kVhTracksPerCyl, vh.tracksPerCyl);
    PutLe32(p, kVhCylinders, vh.cylinders);
    PutLe16(p, kVhVolumeNumber, static_cast<uint16_t>(vh.volumeNumber));
    PutLe16(p, kVhOffset, static_cast<uint16_t>(vh.offset));
    PutLe16(p, kVhSectorSize, vh.sectorSize);
    PutLe16(p, kVhRegSize, vh.regSize);
    PutLeChars(p, kVhName, vh.name, kVolumeNameUnits);
    PutLe16(p, kVhChecksum, vh.checksum);
    PutLe16(p, kVhNewBadBlocks, vh.newBadBlocks);
    PutLe16(p, kVhVersion, vh.version);
}

VolumeHeader VolumeHeaderDecode(const uint8_t* p) {
    VolumeHeader vh;
    vh.magic = GetLe16(p, kVhMagic);
    vh.blocks = GetLe32(p, kVhBlocks);
    vh.blocksPerTrack = GetLe32(p, kVhBlocksPerTrack);
    vh.tracksPerCyl = GetLe32(p, kVhTracksPerCyl);
    vh.cylinders = GetLe32(p, kVhCylinders);
    vh.volumeNumber = static_cast<int16_t>(GetLe16(p, kVhVolumeNumber));
    vh.offset = static_cast<int16_t>(GetLe16(p, kVhOffset));
    vh.sectorSize = GetLe16(p, kVhSectorSize);
    vh.regSize = GetLe16(p, kVhRegSize);
    GetLeChars(p, kVhName, vh.name, kVolumeNameUnits);
    vh.checksum = GetLe16(p, kVhChecksum);
    vh.newBadBlocks = GetLe16(p, kVhNewBadBlocks);
    vh.version = GetLe16(p, kVhVersion);
    return vh;
}

void PodHeaderEncode(const PodHeader& ph, uint8_t* p) {
    uint8_t vh[kVolumeHeaderBytes];
    VolumeHeaderEncode(ph.id, vh);
    std::memcpy(p, vh, kLeadBytes);
    std::memcpy(p + kPhReserved, ph.reserved, kPodReservedBytes);
    // The remaining 78 bytes fill 138-215, so the checksum at 90 of the volume header ends up at
    // 210 here.
    std::memcpy(p + kPhTail, vh + kLeadBytes, kVolumeHeaderBytes - kLeadBytes);
}

PodHeader PodHeaderDecode(const uint8_t* p) {
    uint8_t vh[kVolumeHeaderBytes];
    std::memcpy(vh, p, kLeadBytes);
    std::memcpy(vh + kLeadBytes, p + kPhTail, kVolumeHeaderBytes - kLeadBytes);
    PodHeader ph;
    ph.id = VolumeHeaderDecode(vh);
    std::memcpy(ph.reserved, p + kPhReserved, kPodReservedBytes);
    return ph;
}

bool PodHeaderValid(const uint8_t* p) {
    // A block of zeros also sums to 0; the magic is what rules it out.
    return GetLe16(p, 0) == kPodMagic && FsChecksum(p, kPodHeaderBytes) == 0;
}

void VolumeHeaderSeal(VolumeHeader& vh) {
    // The checksum word lies inside the summed bytes, so an old value left here would distort the
    // new one.
    vh.checksum = 0;
    uint8_t b[kVolumeHeaderBytes];
    VolumeHeaderEncode(vh, b);
    vh.checksum = FsChecksum(b, sizeof b);
}

bool VolumeNameIs(const VolumeHeader& vh, const char* ascii) {
    size_t i = 0;
    for (; i < kVolumeNameUnits; ++i) {
        // Without the unsigned step, a byte of 0x80 or more could be sign-extended to a unit of
        // 0xFF80 or above.
        const char16_t want = static_cast<unsigned char>(ascii[i]);
        if (vh.name[i] != want) return false;
        if (want == 0) return true;
    }
    // Reached only after 32 equal units without a NUL, so the text must end exactly here.
    return ascii[i] == '\0';
}
