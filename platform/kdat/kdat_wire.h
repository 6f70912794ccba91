// The fixed records of a KDAT stream: the 20-byte header and the schema of
// stored rows (layout in kdat.h).
#pragma once

#include <cstdint>

#include "platform/kdat/kdat.h"

namespace kdat {

inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kOptSchema = 0x01;

struct StreamHeader {
    uint8_t options = 0;
    uint32_t totalLength = 0;
    uint32_t recordSize = 0;
    uint32_t checksum = 0;
};

// Writes the header into out[0..kKdatHeaderSize).
void EncodeHeader(const StreamHeader& header, uint8_t* out);

// Reads and checks the header of `length` bytes of stream: magic, version,
// options, total length within `length`, and the checksum of the body.
// A null stream of length 0 is no stream; of any other length a bad argument.
// 0, kKdatBadArg, kKdatNotStream, kKdatDamaged or kKdatBadChecksum.
int32_t DecodeHeader(const uint8_t* stream, uint32_t length, StreamHeader* header);

// Writes the schema of a validated table (row count, rows depth first) at
// out; the caller has made room for 4 + 26 x SchemaRows bytes.
void EncodeSchema(const KdatItem* table, uint8_t* out);

// Checks the schema that starts at stream[pos] and moves pos behind it.
// 0 or kKdatDamaged.
int32_t SkipSchema(const uint8_t* stream, uint32_t end, uint32_t* pos);

}  // namespace kdat
