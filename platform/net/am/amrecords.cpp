/*
 * Translates the asset manager's records between structs and fixed little-endian byte layouts.
 * Each encoder first zeroes the whole record and then writes its fields at fixed offsets; the
 * matching decoder reads the same offsets, so the two must change together. No length is passed:
 * the caller provides a buffer of the record's full size. Bytes between fields go out as zero and
 * are not read back. Numbers pass through the 32-bit helpers and texts through the 16-bit or 8-bit
 * ones, which cut a text to its field on the way out and end it at the first zero or the field's
 * end on the way in.
 */
#include "platform/net/am/amrecords.h"

#include <cstring>
#include <span>

#include "platform/kernel/byteorder.h"

namespace {

// The cast keeps the bit pattern, so -3 is stored as 0xFFFFFFFD and GetI32 turns it back into -3.
void PutI32(uint8_t* at, size_t off, int32_t v) {
    PutLe32(at, off, static_cast<uint32_t>(v));
}
int32_t GetI32(const uint8_t* at, size_t off) {
    return static_cast<int32_t>(GetLe32(at, off));
}

// A 16-bit text of `units` units at `at`: cut to the field, zero-filled.
void PutUnits(uint8_t* at, const std::u16string& text, size_t units) {
    // Only the text's own units are written. The zeros after a short text come from the encoder's
    // memset, which must therefore run first.
    for (size_t i = 0; i < units && i < text.size(); ++i)
        PutLe16(at, 2 * i, static_cast<uint16_t>(text[i]));
}
std::u16string GetUnits(const uint8_t* at, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(GetLe16(at, 2 * i));
        // A zero inside a text ends it here, so whatever followed it is not returned. A text that
        // fills the field has no zero, and the loop's bound ends it.
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

// Like PutUnits, this relies on the record having been zeroed.
void PutBytes(uint8_t* at, const std::string& text, size_t bytes) {
    std::memcpy(at, text.data(), std::min(text.size(), bytes));
}
std::string GetBytes(const uint8_t* at, size_t bytes) {
    const void* end = std::memchr(at, 0, bytes);
    // memchr finds no zero in a full field; the text is then all `bytes` long, and nothing beyond
    // the field is read.
    const size_t n = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - at)
                                    : bytes;
    return std::string(reinterpret_cast<const char*>(at), n);
}

}  // namespace

void AmConfigRecEncode(const AmConfigRec& r, uint8_t* out) {
    std::memset(out, 0, kAmConfigRecBytes);
    PutI32(out, 0, r.nextItem);
    PutLe32(out, 4, r.startTime);
    PutLe32(out, 8, r.flags);
}
AmConfigRec AmConfigRecDecode(const uint8_t* in) {
    return AmConfigRec{GetI32(in, 0), GetLe32(in, 4), GetLe32(in, 8)};
}

// The name takes 64 units, 128 bytes, from 4 up to 132. Nothing is written between 140 and the
// flags at 912.
void AmVendorRecEncode(const AmVendorRec& r, uint8_t* out) {
    std::memset(out, 0, kAmVendorRecBytes);
    PutI32(out, 0, r.id);
    PutUnits(out + 4, r.name, kAmNameUnits);
    PutI32(out, 132, r.minCode);
    PutI32(out, 136, r.maxCode);
    PutLe32(out, 912, r.flags);
}
AmVendorRec AmVendorRecDecode(const uint8_t* in) {
    // The values are given by position, so they must stay in the order in which the struct
    // declares its fields. The other decoders that use a braced list depend on this too.
    return AmVendorRec{GetI32(in, 0), GetUnits(in + 4, kAmNameUnits), GetI32(in, 132),
                       GetI32(in, 136), GetLe32(in, 912)};
}

void AmAssetRecEncode(const AmAssetRec& r, uint8_t* out) {
    std::memset(out, 0, kAmAssetRecBytes);
    PutI32(out, 0, r.id);
    PutI32(out, 4, r.vendorId);
    // 8 + 128 = 136, where the type begins: a full name touches the next field but does not enter
    // it.
    PutUnits(out + 8, r.name, kAmNameUnits);
    PutI32(out, 136, r.type);
    PutI32(out, 140, r.code);
    PutLe32(out, 144, r.flags);
    PutI32(out, 148, r.memory);
}
AmAssetRec AmAssetRecDecode(const uint8_t* in) {
    return AmAssetRec{GetI32(in, 0),   GetI32(in, 4),   GetUnits(in + 8, kAmNameUnits),
                      GetI32(in, 136), GetI32(in, 140), GetLe32(in, 144),
                      GetI32(in, 148)};
}

// Bytes 4 to 7 are left zero. The source is 16-bit text and the destination 8-bit text, so their
// limits count different things: units and bytes. The flags at 1451 are not aligned, which is why
// the record is written by offset and not copied as a struct.
void AmFileRecEncode(const AmFileRec& r, uint8_t* out) {
    std::memset(out, 0, kAmFileRecBytes);
    PutI32(out, 0, r.assetId);
    PutUnits(out + 8, r.source, kAmPathUnits);
    PutBytes(out + 970, r.destination, kAmPathBytes);
    PutLe32(out, 1451, r.flags);
}
AmFileRec AmFileRecDecode(const uint8_t* in) {
    return AmFileRec{GetI32(in, 0), GetUnits(in + 8, kAmPathUnits), GetBytes(in + 970, kAmPathBytes),
                     GetLe32(in, 1451)};
}

void AmParmRecEncode(const AmParmRec& r, uint8_t* out) {
    std::memset(out, 0, kAmParmRecBytes);
    PutI32(out, 0, r.id);
    PutI32(out, 4, r.assigneeId);
    // Slot i starts at 8 + i * 128 whatever the lengths of the texts before it. The four slots end
    // at 8 + 4 * 128 = 520, the record's size.
    for (size_t i = 0; i < kAmParmTexts; ++i)
        PutBytes(out + 8 + i * kAmParmBytes8, r.text[i], kAmParmBytes8);
}
AmParmRec AmParmRecDecode(const uint8_t* in) {
    // The texts start out empty and are filled slot by slot below.
    AmParmRec r{GetI32(in, 0), GetI32(in, 4), {}};
    for (size_t i = 0; i < kAmParmTexts; ++i)
        r.text[i] = GetBytes(in + 8 + i * kAmParmBytes8, kAmParmBytes8);
    return r;
}

void AmMlParmRecEncode(const AmMlParmRec& r, uint8_t* out) {
    std::memset(out, 0, kAmMlParmRecBytes);
    PutI32(out, 0, r.id);
    PutI32(out, 4, r.assigneeId);
    // The factor 2 turns units into bytes: slots lie 256 bytes apart, and the four end at 8 + 4 *
    // 256 = 1032, the record's size.
    for (size_t i = 0; i < kAmParmTexts; ++i)
        PutUnits(out + 8 + i * 2 * kAmMlParmUnits, r.text[i], kAmMlParmUnits);
}
AmMlParmRec AmMlParmRecDecode(const uint8_t* in) {
    AmMlParmRec r{GetI32(in, 0), GetI32(in, 4), {}};
    for (size_t i = 0; i < kAmParmTexts; ++i)
        r.text[i] = GetUnits(in + 8 + i * 2 * kAmMlParmUnits, kAmMlParmUnits);
    return r;
}

void AmCnstRecEncode(const AmCnstRec& r, uint8_t* out) {
    std::memset(out, 0, kAmCnstRecBytes);
    PutI32(out, 0, r.assetId);
    PutI32(out, 4, r.constituentId);
    PutI32(out, 8, r.instances);
}
AmCnstRec AmCnstRecDecode(const uint8_t* in) {
    return AmCnstRec{GetI32(in, 0), GetI32(in, 4), GetI32(in, 8)};
}

void AmNodeRecEncode(const AmNodeRec& r, uint8_t* out) {
    std::memset(out, 0, kAmNodeRecBytes);
    PutI32(out, 0, r.id);
    // The address has its own codec, which takes a span of fixed length; it has to fit between 4
    // and the name at 34. Each name takes 128 bytes, so the second starts at 162 and the flags at
    // 290.
    EncodeTvNetAddr(r.address, std::span<uint8_t, kTvNetAddrBytes>(out + 4, kTvNetAddrBytes));
    PutUnits(out + 34, r.name, kAmNameUnits);
    PutUnits(out + 162, r.secondName, kAmNameUnits);
    PutLe32(out, 290, r.flags);
}
AmNodeRec AmNodeRecDecode(const uint8_t* in) {
    AmNodeRec r;
    r.id = GetI32(in, 0);
    r.address = DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(in + 4, kTvNetAddrBytes));
    r.name = GetUnits(in + 34, kAmNameUnits);
    r.secondName = GetUnits(in + 162, kAmNameUnits);
    r.flags = GetLe32(in, 290);
    return r;
}

// Name and comment are both 64 units: 4 + 128 = 132, and 132 + 128 = 260 for the flags.
void AmUserRecEncode(const AmUserRec& r, uint8_t* out) {
    std::memset(out, 0, kAmUserRecBytes);
    PutI32(out, 0, r.id);
    PutUnits(out + 4, r.name, kAmNameUnits);
    PutUnits(out + 132, r.comment, kAmNameUnits);
    PutLe32(out, 260, r.flags);
}
AmUserRec AmUserRecDecode(const uint8_t* in) {
    return AmUserRec{GetI32(in, 0), GetUnits(in + 4, kAmNameUnits),
                     GetUnits(in + 132, kAmNameUnits), GetLe32(in, 260)};
}

// Two gaps stay zero: bytes 16 to 19, and those from the end of the name at 24 + 128 = 152 up to
// 188.
void AmDetailRecEncode(const AmDetailRec& r, uint8_t* out) {
    std::memset(out, 0, kAmDetailRecBytes);
    PutI32(out, 0, r.itemId);
    PutI32(out, 4, r.assigneeId);
    PutI32(out, 8, r.assetId);
    PutI32(out, 12, r.assetCode);
    PutLe32(out, 20, r.flags);
    PutUnits(out + 24, r.entityName, kAmNameUnits);
    PutI32(out, 188, r.lockedMemory);
}
// Skips the same two gaps, so values that another sender put there do not reach the struct.
AmDetailRec AmDetailRecDecode(const uint8_t* in) {
    return AmDetailRec{GetI32(in, 0),  GetI32(in, 4),  GetI32(in, 8),
                       GetI32(in, 12), GetLe32(in, 20), GetUnits(in + 24, kAmNameUnits),
                       GetI32(in, 188)};
}
