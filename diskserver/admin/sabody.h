// The 958-byte bodies of the SA requests, each with its codec at fixed
// offsets. Inside a server a body is held little-endian (the sender's
// order); sawire.h turns the fields that travel in network order.
//
// Fields that are pointers in memory (the listing's token context and host
// file) are written as 0 and read as null: they mean nothing to another
// process. Texts are always terminated inside their field on decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/sawire.h"
#include "platform/net/addr/netaddr.h"
#include "strings/mstr.h"

struct TokenCtx;
struct XferFile;

inline constexpr size_t kSaHostFileAt = 34;      // of the transfer body: empty for a streamer
inline constexpr size_t kSaHostFileBytes = 482;  // a host file name and its NUL
inline constexpr size_t kSaSuffixUnits = 16;     // 15 characters and the NUL
inline constexpr size_t kSaPathUnits = 200;      // the longest subtree path
inline constexpr size_t kSaInitNameBytes = kSaBodyBytes - 4;
inline constexpr size_t kSaRenameUnits = kSaBodyBytes / 2;
inline constexpr size_t kSaListingFileBytes = kSaBodyBytes - 46;

// Backup (1), restore (7) and backup appended to the tape (12).
struct SATransferBody {
    // The pipe service of the server that holds the other end (this
    // server's own when that is this server).
    TvNetAddr pipeAddr;
    uint16_t diskSlot = 0;                 // 0-31: the disk backed up or restored to
    uint16_t destSlot = 0;                 // 0-3 within its server
    char hostFile[kSaHostFileBytes] = {};  // 8-bit; empty for a streamer
    uint16_t mode = 0;
    MChar suffix[kSaSuffixUnits] = {};  // " Desktops", " File Drawer" or empty
    uint32_t rootFid = 0;
    uint32_t since = 0;                 // files changed since then; 0 for a full backup
    MChar path[kSaPathUnits + 1] = {};  // "|"-separated subtree
};
void SATransferBodyEncode(const SATransferBody& b, uint8_t out[kSaBodyBytes]);
SATransferBody SATransferBodyDecode(const uint8_t in[kSaBodyBytes]);

// Initialise (erase) a disk or tape (3).
struct SAInitBody {
    uint16_t volumeNumber = 0;
    uint16_t share = 0;                    // file-descriptor blocks per region
    char name[kSaInitNameBytes + 1] = {};  // 8-bit
};
void SAInitBodyEncode(const SAInitBody& b, uint8_t out[kSaBodyBytes]);
SAInitBody SAInitBodyDecode(const uint8_t in[kSaBodyBytes]);

// Rename a volume (6).
struct SARenameBody {
    MChar name[kSaRenameUnits + 1] = {};
};
void SARenameBodyEncode(const SARenameBody& b, uint8_t out[kSaBodyBytes]);
SARenameBody SARenameBodyDecode(const uint8_t in[kSaBodyBytes]);

// Position the tape (15): the two position numbers of the streamer call.
struct SAPositionBody {
    uint32_t first = 0;
    uint32_t second = 0;
};
void SAPositionBodyEncode(const SAPositionBody& b, uint8_t out[kSaBodyBytes]);
SAPositionBody SAPositionBodyDecode(const uint8_t in[kSaBodyBytes]);

// Tape listing (16) and backup listing of a host file (17).
struct SAListingBody {
    uint32_t kind = 0;                            // 1, or 3 for the verbose listing
    TvNetAddr replyAddr;                          // the pipe address the tape-listing lines go to
    uint32_t logFid = 0;                          // the listing log
    TokenCtx* context = nullptr;                  // in memory only
    XferFile* handle = nullptr;                   // in memory only (function 17)
    char hostFile[kSaListingFileBytes + 1] = {};  // function 17: 8-bit
};
void SAListingBodyEncode(const SAListingBody& b, uint8_t out[kSaBodyBytes]);
SAListingBody SAListingBodyDecode(const uint8_t in[kSaBodyBytes]);
