// File-id packing by volume format.
#include "platform/vove/wire/fileid.h"

namespace {

constexpr uint32_t kLow16 = 0xFFFF;

bool IsFormat0(uint16_t format) {
    return format == 0;
}

}  // namespace

// The limits follow the index fields in FileIdEncode: 16 low bits plus 5, 0 or 2 high ones. Change
// them together.
uint32_t FileIdLargestIndex(uint16_t format) {
    if (format == kFidFormat65) return 0x1FFFFF;
    if (IsFormat0(format)) return 0xFFFF;
    return 0x3FFFF;
}

uint32_t FileIdGenerationCount(uint16_t format) {
    return IsFormat0(format) ? 128 : 32;
}

FileId FileIdEncode(uint16_t format, uint32_t volume, uint32_t index, uint32_t generation) {
    // Volume and low index bits sit alike in every format: volume 3 with index 0x12345 starts as
    // 0x32345, and the leftover high bit 1 is placed by the branches below.
    FileId fid = (volume & 0x1F) << 16 | (index & kLow16);
    if (format == kFidFormat65) {
        fid |= ((index >> 16) & 0x1F) << 21;
        fid |= (generation & 0x1F) << 26;
    } else if (IsFormat0(format)) {
        fid |= (generation & 0x7F) << 24;
    } else {
        fid |= ((index >> 16) & 0x3) << 29;
        fid |= (generation & 0x1F) << 24;
    }
    return fid;
}

FileIdParts FileIdDecode(uint16_t format, FileId fid) {
    // Mirrors FileIdEncode shift for shift; the id does not record its format, so decoding with
    // another one yields wrong parts.
    FileIdParts parts;
    parts.volume = FileIdVolume(fid);
    parts.index = fid & kLow16;
    if (format == kFidFormat65) {
        parts.index |= ((fid >> 21) & 0x1F) << 16;
        parts.generation = (fid >> 26) & 0x1F;
    } else if (IsFormat0(format)) {
        parts.generation = (fid >> 24) & 0x7F;
    } else {
        parts.index |= ((fid >> 29) & 0x3) << 16;
        parts.generation = (fid >> 24) & 0x1F;
    }
    return parts;
}

FileId FileIdRawVolume(uint16_t format, uint32_t volume) {
    return FileIdEncode(format, volume, FileIdLargestIndex(format), 0);
}

bool FileIdIsRawVolume(uint16_t format, FileId fid) {
    FileIdParts parts = FileIdDecode(format, fid);
    return parts.generation == 0 && parts.index == FileIdLargestIndex(format);
}

uint32_t FileIdNextGeneration(uint16_t format, uint32_t old) {
    // With 32 generations, 31 + 1 wraps to 0 and becomes 1, so a reused descriptor at the largest
    // index cannot take the raw-volume id.
    uint32_t next = (old + 1) % FileIdGenerationCount(format);
    return next == 0 ? 1 : next;
}
