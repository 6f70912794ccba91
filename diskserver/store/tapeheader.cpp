/*
 * Converts the header field by field at fixed offsets, so neither the padding of the struct nor
 * the byte order of the host reaches the tape. The comparisons work on decoded headers.
 */
#include "diskserver/store/tapeheader.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kFormatWord = 0;
constexpr size_t kType = 2;
constexpr size_t kTime = 4;
constexpr size_t kSequence = 8;
// The name fills the rest of the record: 10 + 100 units of 2 bytes = 210.
constexpr size_t kName = 10;

}  // namespace

void TapeVolumeHeaderEncode(const TapeVolumeHeader& h, uint8_t* p) {
    std::memset(p, 0, kTapeVolumeHeaderBytes);
    PutLe16(p, kFormatWord, h.formatWord);
    PutLe16(p, kType, h.type);
    PutLe32(p, kTime, h.time);
    PutLe16(p, kSequence, h.sequence);
    size_t n = 0;
    // Stops at 99 at the latest, so unit 99 keeps the zero from the memset as terminator.
    while (n + 1 < kTapeNameUnits && h.name[n] != 0)
        ++n;
    PutLeChars(p, kName, h.name, n);
}

TapeVolumeHeader TapeVolumeHeaderDecode(const uint8_t* p) {
    TapeVolumeHeader h;
    h.formatWord = GetLe16(p, kFormatWord);
    h.type = GetLe16(p, kType);
    h.time = GetLe32(p, kTime);
    h.sequence = GetLe16(p, kSequence);
    GetLeChars(p, kName, h.name, kTapeNameUnits - 1);
    h.name[kTapeNameUnits - 1] = 0;
    return h;
}

bool TapeSameSet(const TapeVolumeHeader& a, const TapeVolumeHeader& b) {
    return a.time == b.time && a.sequence == b.sequence && MStrCmp(a.name, b.name) == 0;
}

bool TapeSameHeader(const TapeVolumeHeader& a, const TapeVolumeHeader& b) {
    return a.formatWord == b.formatWord && a.type == b.type && TapeSameSet(a, b);
}
