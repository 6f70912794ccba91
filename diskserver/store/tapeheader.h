// The tape volume header (`TapeVolumeHeader`, 210 bytes, little-endian): the
// record at the start of every tape and of every backup host file, also
// carried by the pipe request that streams a backup onto another server's
// tape. A streamer slot keeps a copy of the header of the tape in its drive.
// Pure functions, safe from any process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/mstr.h"

inline constexpr size_t kTapeVolumeHeaderBytes = 210;
inline constexpr size_t kTapeNameUnits = 100;  // 99 characters and the NUL

inline constexpr uint16_t kTapeFormatWord = 2;  // every header this system writes

// Tape types.
inline constexpr uint16_t kTapeBlank = 1;
inline constexpr uint16_t kTapeBackup = 2;
inline constexpr uint16_t kTapeDiagnostics = 100;
inline constexpr uint16_t kTapeInstallation = 101;
inline constexpr uint16_t kTapeUpdate = 102;

struct TapeVolumeHeader {
    uint16_t formatWord = 0;
    uint16_t type = 0;
    uint32_t time = 0;      // when the set was written (system time of day)
    uint16_t sequence = 0;  // of the tape within its set, 1 for the first
    MChar name[kTapeNameUnits] = {};  // always terminated (unit 99 is 0)
};

// Writes the 210 bytes at `p`; the name is cut to 99 characters.
void TapeVolumeHeaderEncode(const TapeVolumeHeader& h, uint8_t* p);
// Reads 210 bytes; the name is terminated at unit 99 whatever the bytes hold.
TapeVolumeHeader TapeVolumeHeaderDecode(const uint8_t* p);

// The same set: time, sequence and name agree.
bool TapeSameSet(const TapeVolumeHeader& a, const TapeVolumeHeader& b);
// The same header: the set and the format word and type as well.
bool TapeSameHeader(const TapeVolumeHeader& a, const TapeVolumeHeader& b);
