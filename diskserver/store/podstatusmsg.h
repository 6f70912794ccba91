// The pod-status datagram (`PodStatusMsg`) in which a slave server reports
// its four pods to its master, and its conversion into the slave's slots of
// `podTable`.
//
// Layout (at most 1076 bytes): u16 type at 0, little-endian (4 is a pod
// status); 8 bytes at 2 that the master only returns in its reply; the
// server name at 10, 64 big-endian UTF-16 units; from 138 four pod records
// back to back. Every record starts with a 24-byte common part (u16 slot
// index, u8 module kind, a reserved byte, u32 slot lock word, u32 status
// code, three u32 status arguments); a disk (kind 3) continues to 123 bytes,
// a streamer (kind 4) to 238, any other kind ends there. All multi-byte
// fields after the type are big-endian.
//
// Pure codecs, safe from any process; PodStatusToSlots and PodClearServerSlots
// take podTableSem themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/podentry.h"
#include "diskserver/store/podheader.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/tapeheader.h"
#include "strings/mstr.h"

inline constexpr size_t kPodStatusMsgBytes = 1076;  // the largest datagram
inline constexpr uint16_t kPodStatusType = 4;
inline constexpr size_t kPodStatusReplyBytes = 10;  // type and the 8 returned bytes
inline constexpr size_t kPodStatusNameAt = 10;
inline constexpr size_t kPodStatusPodsAt = 138;
inline constexpr size_t kPodRecordCommonBytes = 24;
inline constexpr size_t kPodRecordDiskBytes = 123;
inline constexpr size_t kPodRecordStreamerBytes = 238;
inline constexpr size_t kPodsPerServer = static_cast<size_t>(kSlotsPerServer);
// Status code "Label as": its first argument names a slot, which a slave
// gives as its own (0-3) and the master's table holds as the global one.
inline constexpr int32_t kStatusLabelAs = 111;

// One pod record, decoded. Names are always terminated inside their field.
struct PodStatusPod {
    bool present = false;  // false: the datagram did not hold the record whole
    uint16_t slotIndex = 0;
    uint8_t kind = 0;
    uint32_t lockWord = 0;
    StatusRecord status;
    // Disk part (kind 3).
    uint32_t blocks = 0;
    uint32_t blocksPerTrack = 0;
    uint32_t blocksInUse = 0;
    uint32_t descriptors = 0;
    uint32_t rootFid = 0;
    uint32_t descriptorsInUse = 0;
    uint32_t diskState = 0;
    uint16_t sectorSize = 0;
    uint16_t regSize = 0;
    uint16_t volumeNumber = 0;  // bits 0-4 count
    MChar volumeName[kVolumeNameUnits + 1] = {};
    uint8_t driveLetter = 0;
    // Streamer part (kind 4): the tape type, the word after it, the time and
    // the name of the tape volume header; the record's last two fields are
    // not kept.
    uint16_t tapeType = 0;
    uint16_t followingWord = 0;
    uint32_t tapeTime = 0;
    MChar tapeName[kTapeNameUnits] = {};
};

struct PodStatusMsg {
    uint16_t type = 0;
    uint8_t returned[kPodStatusReplyBytes - 2] = {};  // bytes 2-9
    MChar name[kServerNameUnits + 1] = {};             // empty when the datagram is too short
    PodStatusPod pods[kPodsPerServer];
};

// The type word of a received datagram (0 when it is shorter than 2 bytes).
uint16_t PodStatusMsgType(const uint8_t* p, size_t length);

// Decodes the `length` received bytes at `p`; nothing past them is read.
// The name needs the bytes up to 138 (shorter: empty name, no records); a
// record that the bytes do not hold whole is absent, and so is every record
// after it.
PodStatusMsg PodStatusMsgDecode(const uint8_t* p, size_t length);

// Encodes the message into `out` (room for `room` bytes): the present
// records in order, as many as fit whole. The byte count.
size_t PodStatusMsgEncode(const PodStatusMsg& msg, uint8_t* out, size_t room);

// The server name of a datagram: 64 big-endian units at `field` into host
// order, terminated.
void PodNameFromMessage(MChar dest[kServerNameUnits + 1], const uint8_t* field);

// Converts one decoded record into `slot` (the caller holds podTableSem):
// clears the slot, then takes index, kind, lock word and status; a disk's
// counts, geometry, volume number (bits 0-4) and name, and its disk state
// and root file id, except when another disk slot that is not itself held
// back carries the volume number already: then state 5, root 0 and the slot
// is held back; a streamer's tape type, time and name into the tape copy,
// whose format word and sequence number (which the record does not carry)
// stay when the slot held a streamer already.
void PodStatusToSlot(const PodStatusPod& record, PodEntry& slot);

// The four slots of slave `server` (1-7) from a decoded datagram, under
// podTableSem: record i into slot 4s + i (an absent record leaves the slot
// empty), whose index is then 4s + i. A "Label as" record's slot argument
// 0-3 becomes 4s + that slot.
void PodStatusToSlots(int32_t server, const PodStatusMsg& msg);

// Empties the four slots of slave `server` (1-7), under podTableSem.
void PodClearServerSlots(int32_t server);

// The name of slot `index` (A1 to H4) into `out` (room for 3).
void PodSlotName(int32_t index, char out[3]);
