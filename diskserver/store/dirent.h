// Container entries (`DirEntry`, 256 bytes) and the icon record they carry
// (`IconInfo`, 36 bytes): little-endian codecs at fixed offsets. A
// container's data fork is a run of 1024-byte blocks of four entries each;
// an entry whose file id is 0 is a free slot. Pure functions, safe from any
// process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vove/wire/fsrecords.h"  // DirEntry, IconInfo
#include "strings/mstr.h"

inline constexpr size_t kDirEntryBytes = 256;
inline constexpr size_t kIconInfoBytes = 36;
inline constexpr size_t kEntriesPerBlock = 4;

void IconInfoEncode(const IconInfo& icon, uint8_t* p);
IconInfo IconInfoDecode(const uint8_t* p);

// Writes the 256 bytes at `p`; the name is cut to 80 units and the unused
// bytes 208-255 are zero.
void DirEntryEncode(const DirEntry& e, uint8_t* p);
// Reads 256 bytes; the name is terminated at unit 80 whatever the block holds.
DirEntry DirEntryDecode(const uint8_t* p);

// The file id of the entry at `p` (0 for a free slot) and its replacement,
// for scans and for freeing a slot without touching the rest of the entry.
FileId DirEntryFileId(const uint8_t* p);
void DirEntrySetFileId(uint8_t* p, FileId fid);

// The entry's "new since backup" mark, and its clearing in place (by the
// backup that has taken the entry).
bool DirEntryIsNew(const uint8_t* p);
void DirEntryClearNew(uint8_t* p);

// Copies at most 80 units of `src` into a name field of 81 units, filling
// the rest with 0, so that unit 80 is always the terminator.
void DirNameCopy(MChar* dst, const MChar* src);
