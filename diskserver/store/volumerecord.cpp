/*
 * Converts volume records and their geometry blocks to fixed-offset bytes and back, and seals and
 * checks the geometry block. The record codec nests the header codec and the DCB codec at their
 * own offsets. The DCB checksum is taken over the encoded bytes, not the struct in memory, so
 * sealing and checking both go through DcbEncode. Encoding a record copies the checksum as it
 * stands, so DcbSeal has to run first when a field has changed.
 */
#include "diskserver/store/volumerecord.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

// DCB offsets.
constexpr size_t kDcbGroups = 0;
constexpr size_t kDcbDescriptors = 4;
constexpr size_t kDcbGroupStart = 8;
constexpr size_t kDcbGroupEnd = 12;
constexpr size_t kDcbReserved = 16;
constexpr size_t kDcbFidFormat = 22;
constexpr size_t kDcbMapBytes = 24;
constexpr size_t kDcbMap = 28;
constexpr size_t kDcbRootFid = 32;
constexpr size_t kDcbChecksum = 36;

// Volume record offsets.
constexpr size_t kVrDriveLetter = 2;
constexpr size_t kVrHeader = 4;
constexpr size_t kVrHandlePoolSem = 100;
constexpr size_t kVrHandleLists = 104;
constexpr size_t kVrDcb = 8104;
constexpr size_t kVrBitMapSem = 8142;
constexpr size_t kVrDiskState = 8146;
constexpr size_t kVrDescriptorsInUse = 8150;
constexpr size_t kVrBlocksInUse = 8154;
constexpr size_t kVrAllocCursor = 8158;
constexpr size_t kVrPath = 8162;

// 8162 + 260 = 8422: the path is the last field, and the terminating zero of the in-memory array
// is not stored.
static_assert(kVrPath + kPodPathChars == kVolumeRecordBytes);
// Each of the 1000 lists takes two 4-byte links: 104 + 8000 = 8104, where the DCB begins.
static_assert(kVrHandleLists + kMaxDataFiles * 8 == kVrDcb);

}  // namespace

// Fills each of the 38 bytes, so the buffer needs no clearing first. Writing the pointer words as
// 0 keeps the checksum independent of where the tables were allocated.
void DcbEncode(const Dcb& dcb, uint8_t* p) {
    PutLe32(p, kDcbGroups, dcb.groups);
    PutLe32(p, kDcbDescriptors, dcb.descriptors);
    PutLe32(p, kDcbGroupStart, 0);
    PutLe32(p, kDcbGroupEnd, 0);
    std::memcpy(p + kDcbReserved, dcb.reserved, sizeof dcb.reserved);
    PutLe16(p, kDcbFidFormat, dcb.fidFormat);
    PutLe32(p, kDcbMapBytes, dcb.mapBytes);
    PutLe32(p, kDcbMap, 0);
    PutLe32(p, kDcbRootFid, dcb.rootFid);
    PutLe16(p, kDcbChecksum, dcb.checksum);
}

Dcb DcbDecode(const uint8_t* p) {
    Dcb dcb;
    dcb.groups = GetLe32(p, kDcbGroups);
    dcb.descriptors = GetLe32(p, kDcbDescriptors);
    std::memcpy(dcb.reserved, p + kDcbReserved, sizeof dcb.reserved);
    dcb.fidFormat = GetLe16(p, kDcbFidFormat);
    dcb.mapBytes = GetLe32(p, kDcbMapBytes);
    dcb.rootFid = GetLe32(p, kDcbRootFid);
    dcb.checksum = GetLe16(p, kDcbChecksum);
    return dcb;
}

void DcbSeal(Dcb& dcb) {
    // The checksum field is part of the encoded bytes, so it must be 0 while the sum is taken; an
    // old value would distort the new one.
    dcb.checksum = 0;
    uint8_t b[kDcbBytes];
    DcbEncode(dcb, b);
    dcb.checksum = FsChecksum(b, sizeof b);
}

bool DcbValid(const Dcb& dcb) {
    uint8_t b[kDcbBytes];
    DcbEncode(dcb, b);
    return FsChecksum(b, sizeof b) == 0;
}

void VolumeRecordEncode(const VolumeRecord& rec, uint8_t* p) {
    std::memset(p, 0, kVolumeRecordBytes);  // reserved words, semaphore handles, list links
    p[kVrDriveLetter] = rec.driveLetter;
    VolumeHeaderEncode(rec.header, p + kVrHeader);
    PutLe32(p, kVrHandlePoolSem, 0);
    DcbEncode(rec.dcb, p + kVrDcb);
    PutLe32(p, kVrBitMapSem, 0);
    PutLe32(p, kVrDiskState, static_cast<uint32_t>(rec.diskState.load()));
    // Each counter is loaded on its own, so the stored values need not belong to the same moment
    // while other threads change them.
    PutLe32(p, kVrDescriptorsInUse, rec.descriptorsInUse);
    PutLe32(p, kVrBlocksInUse, rec.blocksInUse);
    PutLe32(p, kVrAllocCursor, rec.allocCursor);
    std::memcpy(p + kVrPath, rec.path, kPodPathChars);
}

void VolumeRecordDecode(const uint8_t* p, VolumeRecord& rec) {
    rec.driveLetter = p[kVrDriveLetter];
    rec.header = VolumeHeaderDecode(p + kVrHeader);
    // Decoded into a temporary and copied number by number: assigning the whole DCB would
    // overwrite the record's live table and map pointers with null.
    const Dcb stored = DcbDecode(p + kVrDcb);
    rec.dcb.groups = stored.groups;
    rec.dcb.descriptors = stored.descriptors;
    std::memcpy(rec.dcb.reserved, stored.reserved, sizeof stored.reserved);
    rec.dcb.fidFormat = stored.fidFormat;
    rec.dcb.mapBytes = stored.mapBytes;
    rec.dcb.rootFid = stored.rootFid;
    rec.dcb.checksum = stored.checksum;
    rec.diskState.store(static_cast<int32_t>(GetLe32(p, kVrDiskState)));
    rec.descriptorsInUse = GetLe32(p, kVrDescriptorsInUse);
    rec.blocksInUse = GetLe32(p, kVrBlocksInUse);
    rec.allocCursor = GetLe32(p, kVrAllocCursor);
    std::memcpy(rec.path, p + kVrPath, kPodPathChars);
    // A path of the full 260 characters has no terminator in the stored form, so the extra byte of
    // the array is set here.
    rec.path[kPodPathChars] = '\0';
}
