// File descriptor (`FsFd`, one 1024-byte block) and its leading `FileStatus`
// (fsrecords.h): little-endian codecs at fixed offsets. The descriptor block
// itself stays a byte buffer (the cache's block data); these calls read and
// write fields of it, so no structure is ever laid over the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vove/wire/fsrecords.h"  // FileStatus

inline constexpr size_t kFdBytes = 1024;
inline constexpr size_t kFileStatusBytes = 60;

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
void FdSetOwner(uint8_t* fd, uint32_t owner);
void FdSetContainer(uint8_t* fd, FileId container);
// The icon type as allocation stores it: a 32-bit word at byte 46, so bytes
// 48-49 carry its sign extension.
void FdSetIconWord(uint8_t* fd, int16_t iconType);
