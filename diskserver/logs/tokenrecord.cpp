// Record encodings: the item tables, the record writer and reader, and the
// token value writers and readers.
#include "diskserver/logs/tokenrecord.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/byteorder.h"

namespace {

constexpr uint16_t kLast = kKdatFlagLast;
constexpr uint16_t kCounted = kKdatFlagCounted;
// The buffer sizes tried are 256, 768, 1280 and so on up to 256 + 9 * 512 = 4864. That is
// kTokenRecordMaxBytes, so a change here must change it too, or the reader refuses records the
// writer makes.
constexpr uint32_t kFirstTry = 256;
constexpr uint32_t kTryStep = 512;
constexpr int kTries = 10;

// The in-memory records that KDAT reads and fills (host order). The number
// records have fields at odd offsets and are byte blocks.
static_assert(offsetof(TokenTypeRecord, version) == 2 && offsetof(TokenTypeRecord, reserved) == 3);
static_assert(offsetof(TokenMsgHeaderRecord, count) == 12);

// The layout must match kTokenMStrItems: 2 bytes of length and 1024 units of 2 bytes make 2050
// bytes.
struct MStrRecord {
    uint16_t length;
    char16_t units[kTokenMStrUnits];
};
static_assert(offsetof(MStrRecord, units) == 2 && sizeof(MStrRecord) == 2050);

struct ValueRecord {
    uint32_t value;
};

// Six single bytes, two 32-bit words and one last byte: 6 + 8 + 1 = 15.
constexpr size_t kFormatBytes = 15;
constexpr size_t kMStrBytes = 2050;
// An MStr record of 2050 bytes, a 32-bit word and two single bytes.
constexpr size_t kExtrasBytes = 2056;
// The value (4), the format (15) and the extras (2056).
constexpr size_t kNumberBytes = 2075;
// Offsets in the formatted-number block.
constexpr size_t kNumValue = 0;
constexpr size_t kNumFormat = 4;
constexpr size_t kNumExtras = 19;
constexpr size_t kNumExtrasLength = kNumExtras;
constexpr size_t kNumExtrasUnits = kNumExtras + 2;
// 19 + 2050 = 2069, just past the text's full 1024 units however short the text is.
constexpr size_t kNumExtrasWord = kNumExtras + kMStrBytes;
constexpr size_t kNumExtrasByte1 = kNumExtrasWord + 4;
constexpr size_t kNumExtrasByte2 = kNumExtrasByte1 + 1;
static_assert(kNumExtras + kExtrasBytes == kNumberBytes);

// Copies bytes instead of storing through a cast pointer, since offsets such as 10 and 21 are not
// aligned for their types. The value stays in host order, as KDAT expects.
template <typename T>
void Poke(uint8_t* block, size_t at, T value) {
    std::memcpy(block + at, &value, sizeof value);
}

// The counterpart of Poke; T cannot be deduced, so the caller names it and with it the number of
// bytes read.
template <typename T>
T Peek(const uint8_t* block, size_t at) {
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}

// Returns the size of both records together. If the second fails, the type record is already in
// the stream.
int32_t PutValue(TokenStream* stream, uint16_t type, uint32_t value) {
    const int32_t a = TokenTypePut(stream, type);
    if (a < 0) return a;
    const ValueRecord record{value};
    const int32_t b = TokenRecordPut(stream, kTokenValueItems, &record);
    return b < 0 ? b : a + b;
}

// Reads the value record only; the type record before it must have been read already. `error` must
// not be null.
TokenValue GetValue(TokenStream* stream, int32_t* error) {
    ValueRecord record{};
    const int32_t rc = TokenRecordGet(stream, kTokenValueItems, &record);
    *error = rc < 0 ? rc : 0;
    return rc < 0 ? TokenValue{} : TokenValue{record.value, nullptr};
}

// Writes exactly `length` bytes: 0 or the failure.
int32_t WriteAll(TokenStream* stream, const void* bytes, uint32_t length) {
    const int32_t rc = TokenStreamWrite(stream, bytes, length);
    // A byte count becomes 0, so the caller can test for success with rc == 0.
    return rc < 0 ? rc : 0;
}

}  // namespace

// The item tables; tokenrecord.h describes the records they make.
const KdatItem kTokenTypeItems[] = {
    {0x0A, kKdatU16, 2, 0, 0, 0, 0, nullptr},
    {0x0B, kKdatU8, 1, 0, 2, 0, 0, nullptr},
    {0x0D, kKdatBytes, 1, 4, 3, 0, kCounted | kLast, nullptr},
};
// The offsets are those of the four 32-bit fields of TokenMsgHeaderRecord; the assertion above
// checks the last.
const KdatItem kTokenMsgHeaderItems[] = {
    {0x14, kKdatI32, 4, 0, 0, 0, 0, nullptr},
    {0x15, kKdatI32, 4, 0, 4, 0, 0, nullptr},
    {0x17, kKdatI32, 4, 0, 8, 0, 0, nullptr},
    {0x18, kKdatI32, 4, 0, 12, 0, kLast, nullptr},
};
// The date is passed to KDAT as it lies in memory, so GlossaDateTime must keep its three words in
// 12 bytes.
const KdatItem kTokenDateItems[] = {
    {0x28, kKdatTime, 12, 0, 0, 0, kLast, nullptr},
};
// The length row must stay directly before the text row, which is counted by the row before it.
const KdatItem kTokenMStrItems[] = {
    {0x33, kKdatU16, 2, 0, 0, 0, 0, nullptr},
    {0x32, kKdatMStr, 2, kTokenMStrUnits, 2, 0, kCounted | kLast, nullptr},
};
const KdatItem kTokenValueItems[] = {
    {0x3C, kKdatU32, 4, 0, 0, 0, kLast, nullptr},
};
// The first six rows follow the byte order used in TokenNumberPut and TokenNumberGet; all three
// must change together.
const KdatItem kTokenNumberFormatItems[] = {
    {0x47, kKdatU8, 1, 0, 0, 0, 0, nullptr},   {0x48, kKdatU8, 1, 0, 1, 0, 0, nullptr},
    {0x49, kKdatU8, 1, 0, 2, 0, 0, nullptr},   {0x4A, kKdatU8, 1, 0, 3, 0, 0, nullptr},
    {0x4B, kKdatU8, 1, 0, 4, 0, 0, nullptr},   {0x4C, kKdatU8, 1, 0, 5, 0, 0, nullptr},
    {0x4D, kKdatU32, 4, 0, 6, 0, 0, nullptr},  {0x4E, kKdatU32, 4, 0, 10, 0, 0, nullptr},
    {0x4F, kKdatU8, 1, 0, 14, 0, kLast, nullptr},
};
// The first row nests a whole MStr record, so the next field starts at its size, 2050.
const KdatItem kTokenNumberExtrasItems[] = {
    {0x51, kKdatRecord, kMStrBytes, 0, 0, 0, 0, kTokenMStrItems},
    {0x52, kKdatU32, 4, 0, 2050, 0, 0, nullptr},
    {0x53, kKdatU8, 1, 0, 2054, 0, 0, nullptr},
    {0x54, kKdatU8, 1, 0, 2055, 0, kLast, nullptr},
};
// Offsets in a nested table count from the start of the nested record: precision is at 6 in the
// format table and at 4 + 6 = 10 in the block.
const KdatItem kTokenNumberItems[] = {
    {0x5B, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x5C, kKdatRecord, kFormatBytes, 0, 4, 0, 0, kTokenNumberFormatItems},
    {0x5D, kKdatRecord, kExtrasBytes, 0, 19, 0, kLast, kTokenNumberExtrasItems},
};

int32_t TokenRecordPut(TokenStream* stream, const KdatItem* table, const void* record) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ctx == nullptr) return kTokenNoCtx;
    if (table == nullptr || record == nullptr) return kTokenBadRecord;
    // The size comes from the table, so `record` must have at least that many readable bytes.
    const int32_t recordSize = KDATRecordSize(table);
    if (recordSize <= 0) return kTokenBadRecord;
    // The encoded size is not known beforehand, so the record is built anew in a larger buffer
    // until it fits.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const uint32_t size = kFirstTry + kTryStep * static_cast<uint32_t>(attempt);
        auto* buffer = static_cast<uint8_t*>(TokenAlloc(stream->ctx, size));
        if (buffer == nullptr) return kTokenNoMemory;
        KdatBuilder builder;
        uint32_t length = 0;
        int32_t rc = KDATConstruct(&builder, buffer, size, table, kKdatNoSchema);
        if (rc == kKdatOk) rc = KDATConstructData(&builder, record, static_cast<uint32_t>(recordSize));
        if (rc == kKdatOk) rc = KDATConstructDone(&builder, &length);
        if (rc == kKdatOk) {
            // Writing starts only after the whole record is built, so an attempt that ran out of
            // room leaves nothing in the stream.
            uint8_t head[4];
            PutLe32(head, 0, length);
            rc = WriteAll(stream, head, 4);
            if (rc == 0) rc = WriteAll(stream, buffer, length);
            TokenFree(stream->ctx, buffer);
            return rc < 0 ? rc : static_cast<int32_t>(length) + 4;
        }
        TokenFree(stream->ctx, buffer);
        // Only a lack of room is worth another try; other failures do not depend on the buffer's
        // size.
        if (rc != kKdatNoRoomHeader && rc != kKdatNoRoomData) return kTokenBadRecord;
    }
    return kTokenBadRecord;
}

int32_t TokenRecordGet(TokenStream* stream, const KdatItem* table, void* destination) {
    if (stream == nullptr) return kTokenNoStream;
    if (stream->ctx == nullptr) return kTokenNoCtx;
    if (table == nullptr || destination == nullptr) return kTokenBadRecord;
    const int32_t recordSize = KDATRecordSize(table);
    if (recordSize <= 0) return kTokenBadRecord;
    // TokenStreamGetU32 leaves the status alone on success, so it has to start at 0.
    int32_t error = 0;
    const uint32_t length = TokenStreamGetU32(stream, &error);
    // Apart from a lack of memory, each failure to read the length is reported as a bad record,
    // the stream's own status included.
    if (error < 0) return error == kTokenNoMemory ? error : kTokenBadRecord;
    // Checked before the allocation, so a damaged length cannot ask for up to 4 GiB. The limit
    // also makes the later cast to int32_t exact.
    if (length == 0 || length > kTokenRecordMaxBytes) return kTokenBadRecord;
    auto* block = static_cast<uint8_t*>(TokenAlloc(stream->ctx, length));
    if (block == nullptr) return kTokenNoMemory;
    const int32_t got = TokenStreamRead(stream, block, length);
    int32_t rc = kTokenBadRecord;
    uint32_t items = 0;
    // A failed or short read does not equal the length and leaves rc at kTokenBadRecord.
    if (got == static_cast<int32_t>(length)) {
        const int32_t parsed = KDATParseStream(block, length, table, destination,
                                               static_cast<uint32_t>(recordSize), &items);
        // A partial parse is accepted too. Fields the stream lacks keep what the caller put there,
        // which is why the token readers start from cleared records.
        if (parsed == kKdatOk || parsed == kKdatPartial) rc = static_cast<int32_t>(items);
    }
    TokenFree(stream->ctx, block);
    return rc;
}

int32_t TokenTypePut(TokenStream* stream, uint16_t type) {
    const TokenTypeRecord record{type, static_cast<uint8_t>(kTokenRecordVersion), {}};
    return TokenRecordPut(stream, kTokenTypeItems, &record);
}

int32_t TokenDatePut(TokenStream* stream, const Token* token) {
    // Tested before the type record goes out; otherwise the stream would hold a type with no value
    // behind it.
    if (token == nullptr || token->value.ptr == nullptr) return kTokenNoValue;
    const int32_t a = TokenTypePut(stream, kTokenDate);
    if (a < 0) return a;
    const int32_t b = TokenRecordPut(stream, kTokenDateItems, token->value.ptr);
    return b < 0 ? b : a + b;
}

// Integers and identifiers share one value record and differ in the type record only. A negative
// integer travels as its bits: -42 is 0xFFFFFFD6.
int32_t TokenIntPut(TokenStream* stream, const Token* token) {
    return token != nullptr ? PutValue(stream, kTokenInt, token->value.word) : kTokenNoValue;
}

int32_t TokenHexPut(TokenStream* stream, const Token* token) {
    return token != nullptr ? PutValue(stream, kTokenHex, token->value.word) : kTokenNoValue;
}

int32_t TokenMStrPut(TokenStream* stream, const Token* token) {
    if (token == nullptr) return kTokenNoValue;
    const int32_t a = TokenTypePut(stream, kTokenMStr);
    if (a < 0) return a;
    // At most 1023 units of the string and a 0; the length counts the 0 of
    // a cut string.
    MStrRecord record{};
    const auto* s = static_cast<const MChar*>(token->value.ptr);
    // A string of 5 units gets length 5, one of 1023 gets 1023, and one of 1024 or more gets 1024.
    // In the last case only 1023 units are copied and the cleared record supplies the 0.
    const auto length = static_cast<uint32_t>(std::min<int32_t>(MStrLen(s), kTokenMStrUnits));
    record.length = static_cast<uint16_t>(length);
    if (length > 0) std::memcpy(record.units, s, std::min(length, kTokenMStrUnits - 1) * 2);
    const int32_t b = TokenRecordPut(stream, kTokenMStrItems, &record);
    return b < 0 ? b : a + b;
}

int32_t TokenNumberPut(TokenStream* stream, const Token* token) {
    const auto* number = token != nullptr ? static_cast<const TokenNumber*>(token->value.ptr)
                                          : nullptr;
    if (number == nullptr) return kTokenNoValue;
    const NFHandle f = number->format;
    const int32_t precision = NFGetPrecision(f);
    const int32_t intDigits = NFGetNumOfIntDigits(f);
    // The format is checked before anything is written, so a refused number leaves the stream as
    // it was.
    if (precision < 0 || intDigits < 0) return kTokenBadRecord;
    const int32_t a = TokenTypePut(stream, kTokenNumber);
    if (a < 0) return a;
    // The vector starts as zeros, so text units beyond the length are 0.
    std::vector<uint8_t> block(kNumberBytes);
    uint8_t* r = block.data();
    Poke<int32_t>(r, kNumValue, number->value);
    // The order is that of items 0x47 to 0x4C; TokenNumberGet hands the same six back to
    // NFGetCustomFormat.
    const uint8_t bytes[] = {NFGetNotation(f), NFGetDecSep(f), NFGetGrSep(f),
                             NFGetGrRule(f),   NFGetNegType(f), NFGetRoundRule(f)};
    std::memcpy(r + kNumFormat, bytes, sizeof bytes);
    Poke<uint32_t>(r, kNumFormat + 6, static_cast<uint32_t>(precision));
    Poke<uint32_t>(r, kNumFormat + 10, static_cast<uint32_t>(intDigits));
    r[kNumFormat + 14] = NFGetIntFiller(f);
    const TokenNumberExtras& x = number->extras;
    // The search stops at kTokenExtrasChars even without a 0, and the length does not count the 0.
    const uint16_t units = static_cast<uint16_t>(
        std::find(x.text, x.text + kTokenExtrasChars, u'\0') - x.text);
    Poke<uint16_t>(r, kNumExtrasLength, units);
    std::memcpy(r + kNumExtrasUnits, x.text, units * sizeof(char16_t));
    Poke<uint32_t>(r, kNumExtrasWord, x.word);
    r[kNumExtrasByte1] = x.byte1;
    r[kNumExtrasByte2] = x.byte2;
    const int32_t b = TokenRecordPut(stream, kTokenNumberItems, r);
    return b < 0 ? b : a + b;
}

TokenValue TokenDateGet(TokenStream* stream, int32_t* error) {
    // The record is read into a cleared local first, so context memory is taken only for a date
    // that was read.
    GlossaDateTime date{};
    const int32_t rc = TokenRecordGet(stream, kTokenDateItems, &date);
    *error = rc < 0 ? rc : 0;
    if (rc < 0) return {};
    void* copy = TokenAlloc(stream->ctx, sizeof date);
    if (copy == nullptr) {
        *error = kTokenNoMemory;
        return {};
    }
    std::memcpy(copy, &date, sizeof date);
    return {0, copy};
}

TokenValue TokenIntGet(TokenStream* stream, int32_t* error) {
    return GetValue(stream, error);
}

TokenValue TokenHexGet(TokenStream* stream, int32_t* error) {
    return GetValue(stream, error);
}

TokenValue TokenMStrGet(TokenStream* stream, int32_t* error) {
    auto record = std::make_unique<MStrRecord>();
    const int32_t rc = TokenRecordGet(stream, kTokenMStrItems, record.get());
    *error = rc < 0 ? rc : 0;
    if (rc < 0) return {};
    // The stored length can be any 16-bit value, so it is held to the 1024 units the record has.
    // For a cut string of length 1024, the last unit copied is already 0.
    const size_t length = std::min<size_t>(record->length, kTokenMStrUnits);
    auto* s = static_cast<MChar*>(TokenAlloc(stream->ctx, (length + 1) * sizeof(MChar)));
    if (s == nullptr) {
        *error = kTokenNoMemory;
        return {};
    }
    std::memcpy(s, record->units, length * sizeof(MChar));
    s[length] = 0;
    return {0, s};
}

TokenValue TokenNumberGet(TokenStream* stream, int32_t* error) {
    std::vector<uint8_t> block(kNumberBytes);
    const uint8_t* r = block.data();
    const int32_t rc = TokenRecordGet(stream, kTokenNumberItems, block.data());
    *error = rc < 0 ? rc : 0;
    if (rc < 0) return {};
    // The handle of the writer means nothing to a reader, so a new format is made from the stored
    // settings. The token's number takes it over.
    const NFHandle format = NFGetCustomFormat(
        r[kNumFormat], r[kNumFormat + 1], r[kNumFormat + 2], r[kNumFormat + 3], r[kNumFormat + 4],
        r[kNumFormat + 5], Peek<uint32_t>(r, kNumFormat + 6), Peek<uint32_t>(r, kNumFormat + 10),
        r[kNumFormat + 14], nullptr);
    // Memory is taken only once the format exists, so a refused format leaves nothing to free.
    auto* number = format != 0 ? static_cast<TokenNumber*>(TokenAlloc(stream->ctx, sizeof(TokenNumber)))
                               : nullptr;
    // Two failures meet here: a format that could not be made gives kTokenNoValue. A lack of
    // memory gives kTokenNoMemory, and the new format must be destroyed because no number will
    // hold it.
    if (number == nullptr) {
        if (format != 0) NFDestroyFormat(format);
        *error = format != 0 ? kTokenNoMemory : kTokenNoValue;
        return {};
    }
    number->value = Peek<int32_t>(r, kNumValue);
    number->format = format;
    // Held to the size of the extras' text, which is smaller than or equal to nothing the stream
    // promises; the 0 then goes after the last unit copied.
    const size_t units = std::min<size_t>(Peek<uint16_t>(r, kNumExtrasLength), kTokenExtrasChars);
    std::memcpy(number->extras.text, r + kNumExtrasUnits, units * sizeof(char16_t));
    number->extras.text[units] = 0;
    number->extras.word = Peek<uint32_t>(r, kNumExtrasWord);
    number->extras.byte1 = r[kNumExtrasByte1];
    number->extras.byte2 = r[kNumExtrasByte2];
    return {0, number};
}
