// The request fields of a buffer in a read or write chain. A chain buffer
// carries its file id, its offset in the fork, its byte count (0-1024) and,
// for reads, a sequence number, in the level-two header of its packet image
// (host order: the file service converts a datagram's header on arrival and
// before sending), so that a read buffer goes out as its reply packet and a
// received write packet is a write buffer as it stands.
#pragma once

#include <cstdint>
#include <cstring>

#include "diskserver/store/fsbuffer.h"

inline constexpr size_t kPacketSequenceOffset = 6;  // level-two header offset 2
inline constexpr size_t kPacketCountOffset = 16;    // level-two header offset 12
inline constexpr size_t kPacketOffsetOffset = 20;   // level-two header offset 16

namespace fschain_detail {
template <typename T>
T Get(const FsBuffer* b, size_t off) {
    T v;
    std::memcpy(&v, b->packet + off, sizeof v);
    return v;
}
template <typename T>
void Set(FsBuffer* b, size_t off, T v) {
    std::memcpy(b->packet + off, &v, sizeof v);
}
}  // namespace fschain_detail

// Sequence number of a read buffer (the first of a read is 1).
inline uint16_t FsBufSequence(const FsBuffer* b) {
    return fschain_detail::Get<uint16_t>(b, kPacketSequenceOffset);
}
inline void FsBufSetSequence(FsBuffer* b, uint16_t seq) {
    fschain_detail::Set(b, kPacketSequenceOffset, seq);
}
// Bytes of the block that the buffer carries.
inline uint32_t FsBufCount(const FsBuffer* b) {
    return fschain_detail::Get<uint32_t>(b, kPacketCountOffset);
}
inline void FsBufSetCount(FsBuffer* b, uint32_t n) {
    fschain_detail::Set(b, kPacketCountOffset, n);
}
// Offset in the fork of the buffer's first byte.
inline uint32_t FsBufOffset(const FsBuffer* b) {
    return fschain_detail::Get<uint32_t>(b, kPacketOffsetOffset);
}
inline void FsBufSetOffset(FsBuffer* b, uint32_t off) {
    fschain_detail::Set(b, kPacketOffsetOffset, off);
}
