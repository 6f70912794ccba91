// The update list UPDLIST: the files a software update put into the update
// folder and where each belongs. Core writes it (at GetUpdatePath()/UPDLIST or
// its /updlist path); the launcher reads it, moves the files into place and
// deletes it before it starts Core again. The one codec of the file, for both.
//
// Little-endian. Header, 32 bytes: u32 magic 0xBADECAB1 at 0, i32 version at
// 4 (Core writes 2), i32 record count at 8; with a version above 1 a 20-byte
// block follows: u32 flag word at 12 (bit 31: the list is complete,
// committed) and 16 zero bytes. A version-1 list has no block: its records
// follow the first 12 bytes. Records, 1032 bytes each, at most 40: the source
// folder (260 bytes) at 0, the source name (256) at 260, the destination
// folder (260) at 516, the destination name (256) at 776; each an 8-bit text
// ended by a zero byte inside its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kUpdListMagic = 0xBADECAB1;
inline constexpr int32_t kUpdListVersion = 2;
inline constexpr uint32_t kUpdListCommitted = 0x80000000;
inline constexpr size_t kUpdListHeadBytes = 12;   // magic, version, count
inline constexpr size_t kUpdListBlockBytes = 20;  // flag word and 16 zero bytes
inline constexpr size_t kUpdListHeaderBytes = kUpdListHeadBytes + kUpdListBlockBytes;
inline constexpr size_t kUpdListEntryBytes = 1032;
inline constexpr size_t kUpdListMaxEntries = 40;
inline constexpr char kUpdListFileName[] = "UPDLIST";

// Field sizes of a record; a text holds one byte less.
inline constexpr size_t kUpdListDirBytes = 260;
inline constexpr size_t kUpdListNameBytes = 256;

struct UpdListHeader {
    uint32_t magic = kUpdListMagic;
    int32_t version = kUpdListVersion;
    int32_t count = 0;
    uint32_t flags = 0;  // read only from lists of version 2 and above
};

struct UpdListEntry {
    std::string srcDir;
    std::string srcName;
    std::string dstDir;
    std::string dstName;
};

// The 32-byte header (with the block) of `h`.
void UpdListEncodeHeader(const UpdListHeader& h, uint8_t out[kUpdListHeaderBytes]);
// The first 12 bytes: magic, version and count (flags 0).
UpdListHeader UpdListDecodeHead(const uint8_t in[kUpdListHeadBytes]);
// True when a list of `version` carries the 20-byte block.
bool UpdListHasBlock(int32_t version);
// The flag word of the 20-byte block.
uint32_t UpdListDecodeBlockFlags(const uint8_t block[kUpdListBlockBytes]);

// True when every text of `e` fits its field with its zero byte.
bool UpdListEntryFits(const UpdListEntry& e);
// The record's 1032 bytes (texts that do not fit are cut to their field);
// the rest of each field is zero.
void UpdListEncodeEntry(const UpdListEntry& e, uint8_t out[kUpdListEntryBytes]);
// Each text up to its first zero byte, never past its field.
UpdListEntry UpdListDecodeEntry(const uint8_t in[kUpdListEntryBytes]);
