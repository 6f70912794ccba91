// File descriptor (`FsFd`, one 1024-byte block) and its leading `FileStatus`:
// little-endian codecs at fixed offsets. The descriptor block itself stays a
// byte buffer (the cache's block data); these calls read and write fields of
// it, so no structure is ever laid over the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/fileid.h"

inline constexpr size_t kFdBytes = 1024;
inline constexpr size_t kFileStatusBytes = 60;

// `flags` bits.
inline constexpr uint16_t kFdKindMask = 0x00FF;  // 0 file, 1 container
inline constexpr uint16_t kFdKindFile = 0;
inline constexpr uint16_t kFdKindContainer = 1;
inline constexpr uint16_t kFdNotifyRead = 0x0100;
inline constexpr uint16_t kFdNotifyWrite = 0x0200;
inline constexpr uint16_t kFdInUse = 0x8000;

// `protection` bits; only these four are valid.
inline constexpr uint16_t kProtPublicRO = 0x20;
inline constexpr uint16_t kProtPublicRW = 0x02;
inline constexpr uint16_t kProtInheritsRO = 0x10;
inline constexpr uint16_t kProtInheritsRW = 0x01;
inline constexpr uint16_t kProtValidMask = 0x33;

// The 60-byte status of a file, as kept at the start of its descriptor and
// as sent in status requests.
struct FileStatus {
    uint16_t flags = 0;
    int16_t instance = 0;
    FileId container = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint32_t lastRead = 0;
    uint32_t size = 0;
    uint32_t owner = 0;
    uint32_t rwKeys[2] = {0, 0};
    uint32_t roKeys[2] = {0, 0};
    uint16_t protection = 0;
    int16_t iconType = 0;
    uint32_t optionsSize = 0;
    uint32_t objectModified = 0;
    uint16_t statusFlags = 0;
};

// Reads the 60 status bytes at `p`.
FileStatus FileStatusDecode(const uint8_t* p);
// Writes the 60 status bytes at `p`; bytes 48-49 (the high half of the icon
// word on disk) are written as 0, as in every status handed out.
void FileStatusEncode(const FileStatus& st, uint8_t* p);

// The access sum the cache compares when a watched descriptor is released:
// owner + both rwKeys + both roKeys + protection, 32-bit wrapping.
uint32_t FileStatusAccessSum(const FileStatus& st);

// Forks of a descriptor: 0 data, 1 options.
inline constexpr int kForkData = 0;
inline constexpr int kForkOptions = 1;
inline constexpr int kForkDirect = 103;       // direct pointers per fork
inline constexpr int kIndirectEntries = 256;  // pointers per indirect block

// Byte offset of direct pointer `i` (0-102) of a fork, and of its indirect
// pointer of `level` (1-3).
size_t FdDirectOffset(int fork, int i);
size_t FdIndirectOffset(int fork, int level);

// Other descriptor fields written at allocation.
inline constexpr size_t kFdCreatedCopyOffset = 512;
inline constexpr size_t kFdOwnFileIdOffset = 516;

// Field access on a descriptor block.
uint16_t FdFlags(const uint8_t* fd);
void FdSetFlags(uint8_t* fd, uint16_t flags);
int16_t FdInstance(const uint8_t* fd);
void FdSetInstance(uint8_t* fd, int16_t instance);
uint16_t FdProtection(const uint8_t* fd);
void FdSetProtection(uint8_t* fd, uint16_t protection);
// The icon type as allocation stores it: a 32-bit word at byte 46, so bytes
// 48-49 carry its sign extension.
void FdSetIconWord(uint8_t* fd, int16_t iconType);
