// Record encodings of tokens and token messages in a token stream.
//
// A record is a u32 little-endian length L, then L bytes of a KDAT stream
// built without a schema (KDATConstruct with kKdatNoSchema), so a token
// costs its data and KDAT's framing only: the reader always has the item
// table. The tables (item id, type, size, count, field offset; the last row
// marked) are:
//   token type       0x0A u16 at 0; 0x0B u8 version (1) at 2; 0x0D 4 bytes
//                    at 3, counted by the row before (reserved, 0)
//   message header   0x14, 0x15, 0x17, 0x18: i32 at 0, 4, 8, 12 (catalogue,
//                    variant, message id, token count)
//   date             0x28 type 27, 12 bytes at 0 (three words)
//   MStr text        0x33 u16 length at 0; 0x32 MStr of up to 1024 units at
//                    2, counted by the length
//   32-bit value     0x3C u32 at 0
//   number format    0x47..0x4C u8 at 0..5 (notation, decimal separator,
//                    group separator, group rule, negative type, rounding
//                    rule); 0x4D u32 precision at 6; 0x4E u32 integer
//                    digits at 10; 0x4F u8 integer filler at 14
//   number extras    0x51 record of 2050 bytes at 0 (an MStr text); 0x52 u32
//                    at 2050; 0x53 u8 at 2054; 0x54 u8 at 2055
//   formatted number 0x5B u32 value at 0; 0x5C number format (15 bytes) at
//                    4; 0x5D number extras (2056 bytes) at 19
// A token is a token-type record, then its value record: a date, a 32-bit
// value (integers and identifiers), an MStr text (at most 1023 units of the
// string and a 0, the length at most 1024) or a formatted number. A message
// is its header record, then its tokens.
#pragma once

#include <cstdint>

#include "diskserver/logs/token.h"
#include "diskserver/logs/tokenmsg.h"
#include "diskserver/logs/tokenstream.h"
#include "platform/kdat/kdat.h"

extern const KdatItem kTokenTypeItems[];
extern const KdatItem kTokenMsgHeaderItems[];
extern const KdatItem kTokenDateItems[];
extern const KdatItem kTokenMStrItems[];
extern const KdatItem kTokenValueItems[];
extern const KdatItem kTokenNumberFormatItems[];
extern const KdatItem kTokenNumberExtrasItems[];
extern const KdatItem kTokenNumberItems[];

inline constexpr uint32_t kTokenRecordVersion = 1;

// The in-memory records of the token-type and message-header tables.
struct TokenTypeRecord {
    uint16_t type = 0;
    uint8_t version = 0;
    uint8_t reserved[4] = {};
};
struct TokenMsgHeaderRecord {
    uint32_t catalogue = 0;
    uint32_t variant = 0;
    uint32_t id = 0;
    uint32_t count = 0;
};
inline constexpr uint32_t kTokenMStrUnits = 1024;
// The largest record TokenRecordPut tries (256 + 9 x 512); a longer length
// read from a stream is damage.
inline constexpr uint32_t kTokenRecordMaxBytes = 4864;

// Writes `record` by `table`: L + 4, or kTokenNoStream, kTokenNoCtx,
// kTokenBadRecord (no table or record; KDAT failed), kTokenNoMemory, or the
// stream's write failure.
int32_t TokenRecordPut(TokenStream* stream, const KdatItem* table, const void* record);
// Reads one record into `destination` (cleared by the caller; the fields the
// stream lacks keep their contents): the number of items stored, or
// kTokenNoStream, kTokenNoCtx, kTokenBadRecord (no table or destination, a
// short read, a length above kTokenRecordMaxBytes, KDAT refused the bytes),
// kTokenNoMemory.
int32_t TokenRecordGet(TokenStream* stream, const KdatItem* table, void* destination);

// A token-type record (type, version 1, four zero bytes): bytes written or
// a negative status.
int32_t TokenTypePut(TokenStream* stream, uint16_t type);

// The token writers: a type record, then the value record; the sum of their
// sizes or the first error (kTokenNoValue for a date or number without its
// value, kTokenBadRecord for a number whose format is not live).
int32_t TokenDatePut(TokenStream* stream, const Token* token);
int32_t TokenIntPut(TokenStream* stream, const Token* token);
int32_t TokenMStrPut(TokenStream* stream, const Token* token);
int32_t TokenNumberPut(TokenStream* stream, const Token* token);
int32_t TokenHexPut(TokenStream* stream, const Token* token);

// The token readers: the value (new context memory for dates, strings and
// numbers), all zero with *error negative when it cannot be read.
TokenValue TokenDateGet(TokenStream* stream, int32_t* error);
TokenValue TokenIntGet(TokenStream* stream, int32_t* error);
TokenValue TokenMStrGet(TokenStream* stream, int32_t* error);
TokenValue TokenNumberGet(TokenStream* stream, int32_t* error);
TokenValue TokenHexGet(TokenStream* stream, int32_t* error);

// Writes the header and the list's tokens (at most the header's count,
// ending at a token of an invalid type): the bytes written, or
// kTokenNoStream, kTokenNoMsg, kTokenNoCtx, or a record's failure.
int32_t TokenMsgWrite(TokenStream* stream, const TokenMsg* msg);
// A new message in the stream's context, or null when its header cannot be
// read. Tokens are read while the header's count allows; the first record
// that cannot be read, or a type outside 1 to 5, ends the message there.
TokenMsg* TokenMsgRead(TokenStream* stream);
