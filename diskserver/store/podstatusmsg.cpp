/*
 * Turns pod-status datagrams into PodStatusMsg and back, and writes a decoded one into the
 * reporting slave's slots of podTable. Records carry no length: the kind byte gives the size, so
 * decoder and encoder both step through them in order by RecordBytes. The codecs touch no shared
 * state. The table is changed under podTableSem, which the two whole-server functions take and
 * PodStatusToSlot expects to be held. Each report rebuilds the slots, keeping only two tape words,
 * and decides afresh whether a disk's volume number is taken.
 */
#include "diskserver/store/podstatusmsg.h"

#include <cstring>
#include <mutex>

#include "platform/kernel/byteorder.h"

namespace {

// Common part.
constexpr size_t kSlotIndex = 0;
constexpr size_t kKind = 2;
constexpr size_t kLockWord = 4;
constexpr size_t kStatusCode = 8;
constexpr size_t kStatusArgs = 12;
// Disk part.
constexpr size_t kBlocks = 24;
constexpr size_t kBlocksPerTrack = 28;
constexpr size_t kBlocksInUse = 32;
constexpr size_t kDescriptors = 36;
constexpr size_t kRootFid = 40;
constexpr size_t kDescriptorsInUse = 44;
constexpr size_t kDiskState = 48;
constexpr size_t kSectorSize = 52;
constexpr size_t kRegSize = 54;
constexpr size_t kVolumeNumber = 56;
constexpr size_t kVolumeName = 58;
// The name's 32 units of 2 bytes end at 122, and this single byte completes the 123 of a disk
// record.
constexpr size_t kDriveLetter = 122;
// Streamer part.
constexpr size_t kTapeType = 24;
constexpr size_t kFollowingWord = 26;
constexpr size_t kTapeTime = 28;
constexpr size_t kTapeName = 32;
// These 200 bytes end at 232; the last 6 bytes of a streamer record are skipped in decoding and
// left 0 in encoding.
constexpr size_t kTapeNameFieldUnits = 100;

// Masks bits 0-4 of a volume number, so that 0x27 counts as volume 7.
constexpr uint16_t kVolumeNumberBits = 31;

// An unknown kind counts as the bare common part. A wrong size here would misplace every later
// record of the datagram.
size_t RecordBytes(uint8_t kind) {
    if (kind == kSlotDisk) return kPodRecordDiskBytes;
    if (kind == kSlotStreamer) return kPodRecordStreamerBytes;
    return kPodRecordCommonBytes;
}

// `units` big-endian units into `out` (room for `room` units), terminated
// within `room`.
void GetBeName(const uint8_t* p, size_t off, size_t units, MChar* out, size_t room) {
    // A room of 33 takes all 32 units of a volume name. Where the room is no larger than the
    // field, the last place goes to the terminator, so a full tape name loses its end. `room` must
    // be at least 1.
    const size_t n = units < room ? units : room - 1;
    GetBeChars(p, off, out, n);
    out[n] = 0;
}

void PutBeName(uint8_t* p, size_t off, size_t units, const MChar* name) {
    size_t n = 0;
    // The bound is tested first, so a name that fills the field is never read beyond it; it is
    // then written without a terminator.
    while (n < units && name[n] != 0)
        ++n;
    std::memset(p + off, 0, units * 2);
    PutBeChars(p, off, name, n);
}

// Tests no length: the caller must have made sure that the bytes of this kind's record are
// readable. Fields of the other kinds keep their zero defaults.
PodStatusPod DecodePod(const uint8_t* r) {
    PodStatusPod pod;
    pod.present = true;
    pod.slotIndex = GetBe16(r, kSlotIndex);
    pod.kind = r[kKind];
    pod.lockWord = GetBe32(r, kLockWord);
    pod.status.code = static_cast<int32_t>(GetBe32(r, kStatusCode));
    for (size_t i = 0; i < 3; ++i)
        pod.status.args[i] = static_cast<int32_t>(GetBe32(r, kStatusArgs + 4 * i));
    if (pod.kind == kSlotDisk) {
        pod.blocks = GetBe32(r, kBlocks);
        pod.blocksPerTrack = GetBe32(r, kBlocksPerTrack);
        pod.blocksInUse = GetBe32(r, kBlocksInUse);
        pod.descriptors = GetBe32(r, kDescriptors);
        pod.rootFid = GetBe32(r, kRootFid);
        pod.descriptorsInUse = GetBe32(r, kDescriptorsInUse);
        pod.diskState = GetBe32(r, kDiskState);
        pod.sectorSize = GetBe16(r, kSectorSize);
        pod.regSize = GetBe16(r, kRegSize);
        pod.volumeNumber = GetBe16(r, kVolumeNumber);
        GetBeName(r, kVolumeName, kVolumeNameUnits, pod.volumeName, kVolumeNameUnits + 1);
        pod.driveLetter = r[kDriveLetter];
    } else if (pod.kind == kSlotStreamer) {
        pod.tapeType = GetBe16(r, kTapeType);
        pod.followingWord = GetBe16(r, kFollowingWord);
        pod.tapeTime = GetBe32(r, kTapeTime);
        GetBeName(r, kTapeName, kTapeNameFieldUnits, pod.tapeName, kTapeNameUnits);
    }
    return pod;
}

void EncodePod(const PodStatusPod& pod, uint8_t* r) {
    // Clears the bytes that no field below sets, such as the reserved byte 3. The caller has
    // checked that the whole record fits.
    std::memset(r, 0, RecordBytes(pod.kind));
    PutBe16(r, kSlotIndex, pod.slotIndex);
    r[kKind] = pod.kind;
    PutBe32(r, kLockWord, pod.lockWord);
    PutBe32(r, kStatusCode, static_cast<uint32_t>(pod.status.code));
    for (size_t i = 0; i < 3; ++i)
        PutBe32(r, kStatusArgs + 4 * i, static_cast<uint32_t>(pod.status.args[i]));
    if (pod.kind == kSlotDisk) {
        PutBe32(r, kBlocks, pod.blocks);
        PutBe32(r, kBlocksPerTrack, pod.blocksPerTrack);
        PutBe32(r, kBlocksInUse, pod.blocksInUse);
        PutBe32(r, kDescriptors, pod.descriptors);
        PutBe32(r, kRootFid, pod.rootFid);
        PutBe32(r, kDescriptorsInUse, pod.descriptorsInUse);
        PutBe32(r, kDiskState, pod.diskState);
        PutBe16(r, kSectorSize, pod.sectorSize);
        PutBe16(r, kRegSize, pod.regSize);
        PutBe16(r, kVolumeNumber, pod.volumeNumber);
        PutBeName(r, kVolumeName, kVolumeNameUnits, pod.volumeName);
        r[kDriveLetter] = pod.driveLetter;
    } else if (pod.kind == kSlotStreamer) {
        PutBe16(r, kTapeType, pod.tapeType);
        PutBe16(r, kFollowingWord, pod.followingWord);
        PutBe32(r, kTapeTime, pod.tapeTime);
        PutBeName(r, kTapeName, kTapeNameFieldUnits, pod.tapeName);
    }
}

// True when a disk slot other than `self`, not itself held back, carries
// volume `number`.
bool NumberCarried(const PodEntry& self, uint16_t number) {
    for (const PodEntry& other : podTable) {
        // A slot held back does not count as a carrier. If it did, the disk that rightly holds the
        // number would find its duplicate at its next report and be held back too, and neither
        // would come free.
        if (&other == &self || other.kind.load() != kSlotDisk || other.heldBack) continue;
        if ((static_cast<uint16_t>(other.volume.header.volumeNumber) & kVolumeNumberBits) == number)
            return true;
    }
    return false;
}

}  // namespace

void PodNameFromMessage(MChar dest[kServerNameUnits + 1], const uint8_t* field) {
    GetBeName(field, 0, kServerNameUnits, dest, kServerNameUnits + 1);
}

uint16_t PodStatusMsgType(const uint8_t* p, size_t length) {
    // Little-endian, unlike the rest of the datagram: bytes 4, 0 give type 4, while 0, 4 give
    // 1024.
    return length >= 2 ? GetLe16(p, 0) : 0;
}

PodStatusMsg PodStatusMsgDecode(const uint8_t* p, size_t length) {
    PodStatusMsg msg;
    msg.type = PodStatusMsgType(p, length);
    // Needs only the first 10 bytes, so a datagram too short for the name still yields what the
    // reply must return.
    if (length >= kPodStatusReplyBytes) std::memcpy(msg.returned, p + 2, sizeof msg.returned);
    if (length < kPodStatusPodsAt) return msg;
    PodNameFromMessage(msg.name, p + kPodStatusNameAt);
    size_t at = kPodStatusPodsAt;
    for (PodStatusPod& pod : msg.pods) {
        // `at` never exceeds `length`, so the subtraction cannot wrap. The common part must be
        // there before its kind byte is read for the full size.
        if (length - at < kPodRecordCommonBytes) break;
        const size_t bytes = RecordBytes(p[at + kKind]);
        // The walk ends here, since the next record would start past the received bytes. With four
        // streamers in 1076 bytes the fourth starts at 852 and has 224 bytes of its 238, so it
        // stays absent.
        if (length - at < bytes) break;
        pod = DecodePod(p + at);
        at += bytes;
    }
    return msg;
}

size_t PodStatusMsgEncode(const PodStatusMsg& msg, uint8_t* out, size_t room) {
    if (room < kPodStatusPodsAt) return 0;
    std::memset(out, 0, kPodStatusPodsAt);
    PutLe16(out, 0, msg.type);
    std::memcpy(out + 2, msg.returned, sizeof msg.returned);
    PutBeName(out, kPodStatusNameAt, kServerNameUnits, msg.name);
    size_t at = kPodStatusPodsAt;
    for (const PodStatusPod& pod : msg.pods) {
        if (!pod.present) continue;
        const size_t bytes = RecordBytes(pod.kind);
        // Stops instead of trying a smaller later record, so what is written is always a leading
        // run of the present records.
        if (room - at < bytes) break;
        EncodePod(pod, out + at);
        at += bytes;
    }
    return at;
}

void PodStatusToSlot(const PodStatusPod& record, PodEntry& slot) {
    // The record carries neither the header's format word nor its sequence
    // number; the slave tells them by SVolInfo, and a later pod status of
    // the same streamer keeps them.
    const bool wasStreamer = slot.kind.load() == kSlotStreamer;
    // Taken before the clearing, like the kind above, because both are needed after it.
    const TapeVolumeHeader told = slot.tape;
    PodSlotClear(slot);
    slot.index = static_cast<int16_t>(record.slotIndex);
    // A lock word of 0xFFFFFFFF becomes -1.
    slot.busy = static_cast<int32_t>(record.lockWord);
    slot.status = record.status;
    VolumeRecord& vol = slot.volume;
    if (record.kind == kSlotDisk) {
        vol.driveLetter = record.driveLetter;
        vol.header.blocks = record.blocks;
        vol.header.blocksPerTrack = record.blocksPerTrack;
        vol.blocksInUse.store(record.blocksInUse);
        const uint16_t number = record.volumeNumber & kVolumeNumberBits;
        vol.header.volumeNumber = static_cast<int16_t>(number);
        // The number is stored even for a duplicate, but state and root are withheld, so the slot
        // shows the volume without offering its files. The mark is set only here and the slot is
        // cleared before each record, so a later report gets the disk through once the other
        // carrier is gone.
        if (NumberCarried(slot, number)) {
            vol.diskState.store(kDiskFsNotReady);
            vol.dcb.rootFid = 0;
            slot.heldBack = true;
        } else {
            vol.diskState.store(static_cast<int32_t>(record.diskState));
            vol.dcb.rootFid = record.rootFid;
        }
        vol.descriptorsInUse.store(record.descriptorsInUse);
        vol.dcb.descriptors = record.descriptors;
        vol.header.sectorSize = record.sectorSize;
        vol.header.regSize = record.regSize;
        // Copies the 32 units of the header's field; the record's 33rd unit, its terminator, has
        // no place there.
        for (size_t i = 0; i < kVolumeNameUnits; ++i)
            vol.header.name[i] = record.volumeName[i];
    } else if (record.kind == kSlotStreamer) {
        // A slot that held another kind before has no earlier words worth keeping and stays as the
        // clearing left it.
        if (wasStreamer) {
            slot.tape.formatWord = told.formatWord;
            slot.tape.sequence = told.sequence;
        }
        slot.tape.type = record.tapeType;
        // The word after the tape type is the first half of the header's
        // time, which the u32 fills whole.
        slot.tape.time = record.tapeTime;
        MStrCpy(slot.tape.name, record.tapeName);
    }
    // The kind last: a reader that takes no lock sees a disk only once its
    // fields are in place.
    slot.kind.store(static_cast<int8_t>(record.kind));
}

void PodStatusToSlots(int32_t server, const PodStatusMsg& msg) {
    if (!ServerIsSlave(server)) return;
    // Held across all four records, so others that take the lock see the report whole. Records are
    // applied one by one: a volume number is checked against slots already updated and against the
    // previous contents of those still to come.
    std::lock_guard<FastSem> g(podTableSem);
    for (size_t i = 0; i < kPodsPerServer; ++i) {
        const int32_t index = server * kSlotsPerServer + static_cast<int32_t>(i);
        PodEntry& slot = podTable[index];
        if (msg.pods[i].present)
            PodStatusToSlot(msg.pods[i], slot);
        else
            PodSlotClear(slot);
        // Replaces the index from the record with the place in the table, and gives an emptied
        // slot its index as well: slave 2 owns slots 8-11.
        slot.index = static_cast<int16_t>(index);
        int32_t& named = slot.status.args[0];
        // Only 0-3 can be a slot of the slave itself: for server 3 an argument of 3 becomes 15,
        // while 9 or -1 stays as it is.
        if (slot.status.code == kStatusLabelAs && named >= 0 && named < kSlotsPerServer)
            named += server * kSlotsPerServer;
    }
}

// Frees the volume numbers these slots carried. A duplicate held back on another server does not
// change at once; it is judged again when its own next status arrives.
void PodClearServerSlots(int32_t server) {
    if (!ServerIsSlave(server)) return;
    std::lock_guard<FastSem> g(podTableSem);
    for (size_t i = 0; i < kPodsPerServer; ++i) {
        const int32_t index = server * kSlotsPerServer + static_cast<int32_t>(i);
        PodSlotClear(podTable[index]);
        // Set after the clearing, so that an empty slot still knows its place.
        podTable[index].index = static_cast<int16_t>(index);
    }
}

// Four slots share a letter: 4 gives B1 and 31 gives H4. The index is not checked and must lie in
// 0-31.
void PodSlotName(int32_t index, char out[3]) {
    out[0] = static_cast<char>('A' + index / 4);
    out[1] = static_cast<char>('1' + index % 4);
    out[2] = '\0';
}
