// The byte form of a system log file (little-endian throughout), written
// and read through a token stream.
//
// Header, 128 bytes:
//   0   u32 magic 0x067FD331
//   4   u16 0 (a reader refuses any other value)
//   6   u16 header version, 1
//   8   u16 log kind (0 to 12)
//   10  u8  defaults flag (0 when written by the system)
//   11  10 zero bytes
//   21  u16 32, then at 23 the 32 bytes "Zorlo Version 1.1 Logging Icon "
//       and its terminator
//   55  u8  1: column settings follow
//   56  u8  n, the kind's column count
//   57  n x 4 bytes: column byte, default-present flag, default value (low
//       byte), second default value
//   57 + 4n  u16 display word (the display byte; high byte 0)
//   zero bytes up to 128
// Records from 128, each starting on a multiple of 16 from the start of the
// file: 0xAA, kind, the kind's version (1), column count n (at most 15), 0,
// n token messages in their stream form (tokenrecord.h), then 1 to 16 zero
// bytes up to the next multiple of 16 (16 when the messages end on one).
// The records end at the first byte that is not 0xAA where a record should
// begin, or at the end of the file.
#pragma once

#include <cstdint>
#include <span>

#include "diskserver/logs/slogstate.h"
#include "diskserver/logs/slogstatus.h"
#include "diskserver/logs/tokenstream.h"

inline constexpr uint32_t kSLogMagic = 0x067FD331;
inline constexpr uint32_t kSLogHeaderBytes = 128;
inline constexpr uint16_t kSLogHeaderVersion = 1;
inline constexpr uint8_t kSLogRecordMarker = 0xAA;
inline constexpr uint32_t kSLogRecordAlign = 16;

// Writes the header of the state's kind at the stream's position (0): 0,
// kSLogBadKind, or the stream's failure.
int32_t SLogPutHeader(TokenStream* stream, const SLogState* state);
// Reads a header into the state (kind, defaults flag, column settings,
// display byte) and leaves the stream at 128: 0; kSLogNotALog for a bad
// magic, a bad kind, more than 16 columns or a header that does not end
// within 128 bytes; kSLogBadWord; kSLogNoRead for a short read.
int32_t SLogGetHeader(TokenStream* stream, SLogState* state);
// Writes one record (the marker, kind, version, count, 0, the messages and
// the pad to the next multiple of 16 of the stream position): 0,
// kSLogBadKind, kTokenBadIndex for more than 15 messages, or the first
// failure.
int32_t SLogPutRecord(TokenStream* stream, int32_t kind, std::span<TokenMsg* const> messages);
// Reads records into the state's list until a byte that is not the marker
// or the end of the file (0). A record that cannot be read whole ends the
// reading with kSLogNoRead; the records before it stay in the list.
int32_t SLogGetRecords(TokenStream* stream, SLogState* state);
