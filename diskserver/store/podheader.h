// The pod header (block 0 of data file 0) and its identity copy, the volume
// header, with the checksum routine of the file store. All little-endian at
// fixed offsets; the records are plain structs in memory and bytes on disk.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kPodHeaderBytes = 216;
inline constexpr size_t kVolumeHeaderBytes = 96;
inline constexpr uint16_t kPodMagic = 0x6362;
inline constexpr size_t kVolumeNameUnits = 32;
inline constexpr size_t kPodReservedBytes = 120;

// The identity fields of a pod: the pod header without its reserved bytes
// (header bytes 0-17, then 138-215).
struct VolumeHeader {
    uint16_t magic = 0;
    uint32_t blocks = 0;          // valid block numbers are 0 .. blocks - 1
    uint32_t blocksPerTrack = 0;  // reserved blocks at the start of the pod
    uint32_t tracksPerCyl = 0;
    uint32_t cylinders = 0;
    int16_t volumeNumber = 0;
    int16_t offset = 0;
    uint16_t sectorSize = 0;
    uint16_t regSize = 0;
    char16_t name[kVolumeNameUnits] = {};  // NUL-terminated when shorter than 32 units
    uint16_t checksum = 0;
    uint16_t newBadBlocks = 0;
    uint16_t version = 0;  // file-id format: 65, 32 or 16
};

// The whole 216-byte pod header.
struct PodHeader {
    VolumeHeader id;
    uint8_t reserved[kPodReservedBytes] = {};  // bytes 18-137, counted by the header sum
};

// The checksum routine: the negated 16-bit wrapping sum of the little-endian
// words of `bytes` (an odd trailing byte counts as the low byte of a word).
// A record whose stored checksum word is right yields 0.
uint16_t FsChecksum(const uint8_t* bytes, size_t count);

// Codecs at fixed offsets; `p` holds at least the record's size.
void VolumeHeaderEncode(const VolumeHeader& vh, uint8_t* p);
VolumeHeader VolumeHeaderDecode(const uint8_t* p);
void PodHeaderEncode(const PodHeader& ph, uint8_t* p);
PodHeader PodHeaderDecode(const uint8_t* p);

// Checks 216 header bytes: right magic, and all 108 words sum to 0.
bool PodHeaderValid(const uint8_t* p);

// Sets `checksum` so that both the 96-byte volume header and, with zero
// reserved bytes, the 216-byte pod header sum to 0.
void VolumeHeaderSeal(VolumeHeader& vh);

// True when `name` is exactly the NUL-terminated text `ascii` (units compared
// with the bytes of an ASCII text), within the 32 units.
bool VolumeNameIs(const VolumeHeader& vh, const char* ascii);
