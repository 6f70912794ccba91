// The bytes of file-service datagrams.
//
// A datagram is a 4-byte packet header (u16 packet type 20, then two bytes no
// one interprets), the 12-byte `LevelTwoHeader` and a body whose layout the
// packet's transaction type selects. Everything is big-endian on the wire
// except the few fields a layout carries as the sender holds them in memory
// (little-endian). Offsets of the body count from the first byte of the
// level-two header, and `l2len` is the packet's size counted from there.
//
// Decoding and encoding are driven by one table of layouts (one row per
// request and reply type): a received packet is checked against its
// layout's length before any field is read, every count is bounded by the
// packet; a name or path is read within its fixed field (a full field is a
// name of the field's length), and a trailing name must end within the packet.
// Nothing is ever converted in place except container data
// (FsSwapDirEntries); decoded values live in an `FsMessage`.
//
// All calls are pure functions of their arguments, safe from any process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/addr/netaddr.h"  // TvNetAddr
#include "platform/vove/wire/fsrecords.h"
#include "platform/vove/wire/fsstatus.h"
#include "platform/vove/wire/fstypes.h"

inline constexpr uint16_t kFsPacketType = 20;
inline constexpr size_t kFsPacketHeaderBytes = 4;  // before the level-two header
inline constexpr size_t kLevelTwoHeaderBytes = 12;
inline constexpr size_t kFsMaxDatagramBytes = 1076;
inline constexpr size_t kFsMaxL2Len = kFsMaxDatagramBytes - kFsPacketHeaderBytes;
inline constexpr size_t kFsStatusReplyL2Len = kLevelTwoHeaderBytes;
inline constexpr size_t kFsDataOffset = 24;       // data of read, write, options, 911 packets
inline constexpr size_t kFsMaxPacketData = 1024;  // data bytes in one packet

// Field sizes of names carried in requests, terminator included.
inline constexpr size_t kFsPathUnits = 481;      // map name: components joined by '|'
inline constexpr size_t kFsNameUnits = 81;       // create, rename: one name
inline constexpr size_t kFsPeerNameUnits = 201;  // remote copies: 200 units and the 0
inline constexpr size_t kFsPeerName8Bytes = 201;
inline constexpr size_t kFsRawAddrBytes = 12;  // compatible remote copies

// Wire sizes of the shared records.
inline constexpr size_t kUserAccessWireBytes = 12;
inline constexpr size_t kIconInfoWireBytes = 36;
inline constexpr size_t kFileStatusWireBytes = 60;
inline constexpr size_t kDirEntryWireBytes = 256;
inline constexpr size_t kTvNetAddrWireBytes = 30;

// `LevelTwoHeader` flags: the last (or only) packet of a transaction.
inline constexpr uint8_t kL2LastPacket = 1;
// Bit 0 of `transactionId` marks a retransmission.
inline constexpr uint16_t kL2RetryBit = 1;

// The level-two header, host order.
struct LevelTwoHeader {
    uint8_t flags = kL2LastPacket;
    int8_t transactionType = 0;
    uint16_t sequenceNumber = 1;
    uint16_t transactionId = 0;
    uint16_t streamNumber = 0;
    // Word 8: a request's first argument (usually a FileId), a reply's status
    // (0, a positive result such as a FileId or a byte count, or a negative
    // status).
    int32_t status = 0;
};

// Writes the 12 header bytes at `l2`; reads them back.
void LevelTwoHeaderEncode(const LevelTwoHeader& h, uint8_t* l2);
LevelTwoHeader LevelTwoHeaderDecode(const uint8_t* l2);

// One packet, decoded: the header and every body field any layout carries,
// host order. A layout fills only its own fields; the others keep their
// values (zero in a fresh message). Comments give the offsets and the types
// that use each field.
struct FsMessage {
    uint8_t tag[2] = {0, 0};  // datagram bytes 2-3, carried as they are
    LevelTwoHeader hdr;
    // 12: the file whose icon (8-11), the target container (18, 20), the
    // container (32, 33), the peer's container or the restore word (34-40).
    FileId target = 0;
    uint32_t count = 0;       // 12: data bytes in this packet (0-3, 28-31, 48, 49)
    uint32_t offset = 0;      // 16: fork offset of the data (0-3, 28-31, 48, 49)
    uint32_t word20 = 0;      // 20 of a 911 report packet
    uint32_t forks = 0;       // 12 of 44: forks to empty
    uint32_t files = 0;       // 12 of 43
    uint32_t blocks = 0;      // 16 of 43: 1024-byte blocks
    uint32_t accessWord = 0;  // 12 of 25, 16 of 33: kind << 16 | rights
    uint32_t size = 0;        // 28 of 25: the file's size
    uint16_t kind = 0;        // 12 of 12, 46: 0 file, 1 container
    uint32_t date = 0;        // 50 of 12, 46: seconds since 1970, 0 = now
    // The requester: 12 (14, 16, 22, 42), 16 (18, 20, 24, 25, 44), 20 (32,
    // 33), 54 (12, 46); 72 of 4-6 and 20 of 28-31 carry the user id alone,
    // 1048 and 1052 of 28 and the first packet of 30 the group masks.
    UserAccess user;
    FileStatus fileStatus;  // 12 of 4-6, 32 of 25
    IconInfo icon;          // 16 of 8-11, 14 of 12 and 46
    // 66 of 12 and 46, 24 of 22 (81 units); 24 of 16 (the path, 481 units);
    // 46 of 34 and 40 (201 units). Always terminated after a decode: a name
    // that fills its whole fixed field (no 0 unit in it) is decoded whole,
    // with the terminator in the unit after it. An encode sends a name of
    // up to the field's units.
    MChar name[kFsPathUnits + 1] = {};
    char name8[kFsPeerName8Bytes] = {};     // 28 of 36 and 38, terminated
    TvNetAddr addr;                         // 28 of 18 and 20, 16 of 34 and 40
    uint8_t rawAddr[kFsRawAddrBytes] = {};  // 16 of 36 and 38
    // 24: `count` data bytes (0-3, 28-31, 48, 49). After a decode it points
    // into the decoded packet; for an encode it is the source (it may already
    // be the packet's own data area).
    const uint8_t* data = nullptr;
};

// The l2len of the shortest packet of `type` that its layout accepts (for a
// reply, the full layout; every reply may also be status-only, 12); the
// first packet of a set-options request differs from the later ones, so
// `sequenceNumber` picks the layout. -110 for a type outside 0-49.
int32_t FsLayoutMinL2Len(int32_t type, uint16_t sequenceNumber);

// Decodes the packet of `l2len` bytes at `l2` into `m` (header, then the
// fields of its type's layout). 0, or -112 when the packet is shorter than
// its layout (a reply of exactly 12 bytes is status-only and valid) or a
// data count exceeds 1024 bytes or the packet, -110 for a type outside 0-49,
// a trailing name (remote copies) not terminated within the packet, or an
// address record whose lengths exceed its area. Nothing is read beyond
// `l2len`; on failure `m` may be partly filled.
int32_t FsDecodePacket(const uint8_t* l2, size_t l2len, FsMessage* m);

// Encodes `m` by its type's layout into `l2` (room bytes): the header, then
// every field, with the bytes no field covers set to 0. Returns the l2len,
// or -110 for a type outside 0-49 or a name that does not fit its field,
// -112 for a data count over 1024 or too little room.
int32_t FsEncodePacket(const FsMessage& m, uint8_t* l2, size_t room);

// Encodes a status-only reply (l2len 12) from `h` as it stands; returns 12.
int32_t FsEncodeStatusReply(const LevelTwoHeader& h, uint8_t* l2);

// Whole datagrams: the packet header and the packet.
// The big-endian packet type at datagram offset 0, written and read; the
// two bytes after it are left alone.
void FsPutPacketType(uint8_t* dgram, uint16_t packetType);
uint16_t FsPacketType(const uint8_t* dgram);
// The l2len of the datagram of `bytes` at `dgram`: -112 when it is shorter
// than 16 bytes or longer than 1076, -110 when its packet type is not 20.
int32_t FsDatagramL2Len(const uint8_t* dgram, size_t bytes);
// FsDatagramL2Len, then FsDecodePacket; the tag bytes go into `m`.
int32_t FsDecodeDatagram(const uint8_t* dgram, size_t bytes, FsMessage* m);
// Writes packet type 20 and `m.tag`, then FsEncodePacket; returns the
// datagram's size, or the encode's negative status.
int32_t FsEncodeDatagram(const FsMessage& m, uint8_t* dgram, size_t room);

// Wire forms of the shared records (big-endian except the bytes each record
// carries as they are). Callers bound the buffer; each reads or writes
// exactly the record's wire size.
void UserAccessWireEncode(const UserAccess& u, uint8_t* p);
UserAccess UserAccessWireDecode(const uint8_t* p);
void IconInfoWireEncode(const IconInfo& icon, uint8_t* p);
IconInfo IconInfoWireDecode(const uint8_t* p);
// Bytes 54-59 (`objectModified`, `statusFlags`) travel little-endian; the
// word at 46 carries `iconType` in its low half and 0 in its high half.
void FileStatusWireEncode(const FileStatus& st, uint8_t* p);
FileStatus FileStatusWireDecode(const uint8_t* p);
// Bytes 206-255 (the backup mark and the unused rest) travel as they are;
// the name is terminated at unit 80 whatever the packet holds.
void DirEntryWireEncode(const DirEntry& e, uint8_t* p);
DirEntry DirEntryWireDecode(const uint8_t* p);
// The 30-byte record travels as the sender holds it, but with its address
// area in network order; the data pointer's bytes are sent as 0 and
// ignored. Decode: 0, or -110 when a length exceeds the 16-byte area.
void TvNetAddrWireEncode(const TvNetAddr& a, uint8_t* p);
int32_t TvNetAddrWireDecode(const uint8_t* p, TvNetAddr* out);

// Turns the whole 256-byte entries of a container's data (`bytes` from `p`,
// a trailing part entry is left alone) from their stored little-endian form
// into their wire form in place, or back: the conversion is its own inverse.
void FsSwapDirEntries(uint8_t* p, size_t bytes);
