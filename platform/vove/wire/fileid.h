// File ids: the 32-bit names of descriptors across the server.
//
// Every id keeps the volume number in bits 16-20 and bit 31 clear. How the
// descriptor index and the generation (the descriptor's `instance`) are packed
// depends on the volume's file-id format, kept in its DCB:
//   65            generation bits 26-30, index bits 0-15 and 21-25 (index < 2^21)
//   other nonzero generation bits 24-28, index bits 0-15 and 29-30 (index < 2^18)
//   0             generation bits 24-30, index bits 0-15            (index < 2^16)
// Pure functions, safe from any process.
#pragma once

#include <cstdint>

using FileId = uint32_t;

inline constexpr uint16_t kFidFormat65 = 65;

// The parts of a decoded id.
struct FileIdParts {
    uint32_t volume = 0;      // 0-31
    uint32_t index = 0;       // descriptor index on the volume
    uint32_t generation = 0;  // descriptor generation
};

// Volume number of an id (bits 16-20), whatever its format.
inline uint32_t FileIdVolume(FileId fid) {
    return (fid >> 16) & 0x1F;
}

// Largest descriptor index that the format can carry.
uint32_t FileIdLargestIndex(uint16_t format);

// Number of distinct generations of the format (32, or 128 for format 0).
uint32_t FileIdGenerationCount(uint16_t format);

// Packs the parts by the format. Bits of volume, index and generation beyond
// the format's fields are dropped; callers bound them first.
FileId FileIdEncode(uint16_t format, uint32_t volume, uint32_t index, uint32_t generation);

// Unpacks an id by the format.
FileIdParts FileIdDecode(uint16_t format, FileId fid);

// The raw-volume id of a volume: largest index, generation 0.
FileId FileIdRawVolume(uint16_t format, uint32_t volume);
bool FileIdIsRawVolume(uint16_t format, FileId fid);

// Generation that follows `old` when a descriptor is reused: old + 1 modulo
// the format's generation count, never 0 (0 marks the raw-volume id).
uint32_t FileIdNextGeneration(uint16_t format, uint32_t old);
