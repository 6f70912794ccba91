// Packet header, level-two header and the table-driven packet codec.
#include "platform/vove/wire/fswire.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fswire_layout.h"

namespace {

// Packet header.
constexpr size_t kPhType = 0;
constexpr size_t kPhTag = 2;

// Level-two header.
constexpr size_t kL2Flags = 0;
constexpr size_t kL2Type = 1;
constexpr size_t kL2Sequence = 2;
constexpr size_t kL2TransactionId = 4;
constexpr size_t kL2Stream = 6;
constexpr size_t kL2Status = 8;

bool IsReply(int32_t type) {
    return type % 2 != 0;
}

}  // namespace

void LevelTwoHeaderEncode(const LevelTwoHeader& h, uint8_t* l2) {
    l2[kL2Flags] = h.flags;
    l2[kL2Type] = static_cast<uint8_t>(h.transactionType);
    PutBe16(l2, kL2Sequence, h.sequenceNumber);
    PutBe16(l2, kL2TransactionId, h.transactionId);
    PutBe16(l2, kL2Stream, h.streamNumber);
    PutBe32(l2, kL2Status, static_cast<uint32_t>(h.status));
}

LevelTwoHeader LevelTwoHeaderDecode(const uint8_t* l2) {
    LevelTwoHeader h;
    h.flags = l2[kL2Flags];
    // The byte is signed: 200 becomes -56, which FsFindLayout refuses like any other type outside
    // the table.
    h.transactionType = static_cast<int8_t>(l2[kL2Type]);
    h.sequenceNumber = GetBe16(l2, kL2Sequence);
    h.transactionId = GetBe16(l2, kL2TransactionId);
    h.streamNumber = GetBe16(l2, kL2Stream);
    h.status = static_cast<int32_t>(GetBe32(l2, kL2Status));
    return h;
}

int32_t FsLayoutMinL2Len(int32_t type, uint16_t sequenceNumber) {
    // The sequence number matters only for set options: packet 1 needs 1056 bytes, because its
    // group masks end there, while later ones need 24.
    const FsLayout* layout = FsFindLayout(type, sequenceNumber);
    if (layout == nullptr) return kFsBadArgument;
    return static_cast<int32_t>(FsLayoutMinBytes(*layout));
}

int32_t FsDecodePacket(const uint8_t* l2, size_t l2len, FsMessage* m) {
    // Must come before the header is decoded, which reads 12 bytes unconditionally.
    if (l2len < kLevelTwoHeaderBytes || l2len > kFsMaxL2Len) return kFsBadLength;
    m->hdr = LevelTwoHeaderDecode(l2);
    int32_t type = m->hdr.transactionType;
    const FsLayout* layout = FsFindLayout(type, m->hdr.sequenceNumber);
    if (layout == nullptr) return kFsBadArgument;
    // A failed request is answered with its status alone, whatever its
    // reply's layout.
    if (IsReply(type) && l2len == kFsStatusReplyL2Len) return 0;
    // This one check covers the fixed width of every field, so the fixed-field decoders ignore
    // their room and `l2len - f.offset` below cannot wrap. A create request, for example, needs 66
    // + 162 = 228 bytes.
    if (l2len < FsLayoutMinBytes(*layout)) return kFsBadLength;
    // Table order matters: the data field checks `count`, which an earlier field of the same row
    // has to have decoded from this packet.
    for (const FsField& f : layout->fields) {
        int32_t rc = f.decode(l2 + f.offset, l2len - f.offset, *m);
        if (rc < 0) return rc;
    }
    return 0;
}

int32_t FsEncodePacket(const FsMessage& m, uint8_t* l2, size_t room) {
    const FsLayout* layout = FsFindLayout(m.hdr.transactionType, m.hdr.sequenceNumber);
    if (layout == nullptr) return kFsBadArgument;
    // A larger buffer must not let a trailing field grow the packet past what FsDecodePacket
    // accepts.
    room = std::min(room, kFsMaxL2Len);
    size_t minLen = FsLayoutMinBytes(*layout);
    // Also keeps `room - f.offset` from wrapping in the walk below.
    if (room < minLen) return kFsBadLength;
    LevelTwoHeaderEncode(m.hdr, l2);
    // The fields lie in offset order; the gaps between them are cleared as
    // the walk passes them, so a field's bytes (the data may already be in
    // place) are never touched before it is written.
    size_t cursor = kLevelTwoHeaderBytes;
    for (const FsField& f : layout->fields) {
        // In a first set-options packet with 100 data bytes, the data ends at 124 and the group
        // masks start at 1048, so 924 bytes are cleared here.
        if (f.offset > cursor) std::memset(l2 + cursor, 0, f.offset - cursor);
        int32_t written = f.encode(m, l2 + f.offset, room - f.offset);
        // The header and the earlier fields are already in `l2` by now, so after a failure the
        // buffer holds a partial packet.
        if (written < 0) return written;
        cursor = std::max(cursor, f.offset + static_cast<size_t>(written));
    }
    if (minLen > cursor) std::memset(l2 + cursor, 0, minLen - cursor);
    return static_cast<int32_t>(std::max(cursor, minLen));
}

int32_t FsEncodeStatusReply(const LevelTwoHeader& h, uint8_t* l2) {
    // No layout is consulted, so this works for any type; `l2` needs room for 12 bytes.
    LevelTwoHeaderEncode(h, l2);
    return static_cast<int32_t>(kFsStatusReplyL2Len);
}

void FsPutPacketType(uint8_t* dgram, uint16_t packetType) {
    PutBe16(dgram, kPhType, packetType);
}

uint16_t FsPacketType(const uint8_t* dgram) {
    return GetBe16(dgram, kPhType);
}

int32_t FsDatagramL2Len(const uint8_t* dgram, size_t bytes) {
    if (bytes < kFsPacketHeaderBytes + kLevelTwoHeaderBytes || bytes > kFsMaxDatagramBytes)
        return kFsBadLength;
    if (FsPacketType(dgram) != kFsPacketType) return kFsBadArgument;
    return static_cast<int32_t>(bytes - kFsPacketHeaderBytes);
}

int32_t FsDecodeDatagram(const uint8_t* dgram, size_t bytes, FsMessage* m) {
    // Checked before anything is stored, so a datagram refused here leaves `m` untouched.
    int32_t l2len = FsDatagramL2Len(dgram, bytes);
    if (l2len < 0) return l2len;
    std::memcpy(m->tag, dgram + kPhTag, sizeof m->tag);
    return FsDecodePacket(dgram + kFsPacketHeaderBytes, static_cast<size_t>(l2len), m);
}

int32_t FsEncodeDatagram(const FsMessage& m, uint8_t* dgram, size_t room) {
    // Only the packet header's 4 bytes are checked here; FsEncodePacket checks the remaining room
    // against the layout.
    if (room < kFsPacketHeaderBytes) return kFsBadLength;
    FsPutPacketType(dgram, kFsPacketType);
    std::memcpy(dgram + kPhTag, m.tag, sizeof m.tag);
    int32_t l2len = FsEncodePacket(m, dgram + kFsPacketHeaderBytes, room - kFsPacketHeaderBytes);
    if (l2len < 0) return l2len;
    return l2len + static_cast<int32_t>(kFsPacketHeaderBytes);
}
