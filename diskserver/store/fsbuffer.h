// FsBuffer: the disk server's one kind of buffer. It caches one 1024-byte
// block of a volume or carries one file-service datagram; the block of a read
// lies where a read reply carries its data, so a cached block goes out as the
// reply packet without a copy. The header is a plain in-memory struct (it is
// never stored or sent as a whole); only the packet image is a datagram.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t kBlockBytes = 1024;
inline constexpr size_t kPacketImageBytes = 1076;
inline constexpr size_t kPacketFileIdOffset = 12;  // first argument of the level-two header
inline constexpr size_t kPacketDataOffset = 28;    // body of a read reply: the block

// `flags` bits.
inline constexpr uint16_t kBufValid = 0x0001;       // set after every transfer
inline constexpr uint16_t kBufDirty = 0x0002;       // PutBuffer writes the block back
inline constexpr uint16_t kBufBusy = 0x0004;        // held by a process
inline constexpr uint16_t kBufDeviceOnly = 0x0040;  // a record meant only for a tape device
inline constexpr uint16_t kBufFdWatch = 0x0080;     // holds a descriptor; check access on release
inline constexpr uint16_t kBufHashed = 0x4000;      // in its hash chain

struct BufferLock;

struct FsBuffer {
    FsBuffer* lruNext;  // free-list links; a taken buffer points to itself
    FsBuffer* lruPrev;
    FsBuffer* hashNext;  // next buffer of the same hash chain
    void* fsLink;        // file-service word, not used by the cache
    FsBuffer* next;      // chain link: a block run, a packet chain, a transaction
    int32_t result;      // status of the last transfer (0, -105, -109, -111)
    // Atomic: the holder changes its bits (dirty, ...) while the cache reads
    // busy and hashed under its lock from other processes.
    std::atomic<uint16_t> flags;
    int16_t volume;         // volume of the cached block, -1 when none
    int32_t block;          // block number, -1 when none
    uint32_t accessSum;     // access sum of the descriptor in the data (kBufFdWatch)
    void* owner;            // the request that the buffer serves (SendBuffer)
    uint16_t fsWord;        // file-service word, not used by the cache
    BufferLock* lock;       // attached while processes wait for this buffer
    uintptr_t fsWords[4];   // file-service words, not used by the cache
    uint32_t packetLength;  // bytes of the packet image after its first 4
    alignas(8) uint8_t packet[kPacketImageBytes];
    uint8_t spare[12];
};

// The block itself: 1024 bytes inside the packet image.
inline uint8_t* FsBufData(FsBuffer* b) {
    return b->packet + kPacketDataOffset;
}
inline const uint8_t* FsBufData(const FsBuffer* b) {
    return b->packet + kPacketDataOffset;
}

// The file the cached block belongs to (host order: the level-two header is
// converted when a datagram arrives), used in messages.
inline uint32_t FsBufFileId(const FsBuffer* b) {
    uint32_t fid;
    std::memcpy(&fid, b->packet + kPacketFileIdOffset, sizeof fid);
    return fid;
}
inline void FsBufSetFileId(FsBuffer* b, uint32_t fid) {
    std::memcpy(b->packet + kPacketFileIdOffset, &fid, sizeof fid);
}
