// The little-endian primitives of a token stream: bytes, words and counted
// strings.
#include <algorithm>
#include <cstring>
#include <vector>

#include "diskserver/logs/tokenstream.h"
#include "platform/kernel/byteorder.h"

namespace {

// The largest value of the u16 count, terminator included; the string writers cut longer strings
// to fit it.
constexpr uint32_t kMaxCount = UINT16_MAX;

// A negative status passes through unchanged; any other result counts as `length` bytes, so
// callers can add up sizes.
int32_t Put(TokenStream* s, const uint8_t* bytes, uint32_t length) {
    const int32_t rc = TokenStreamWrite(s, bytes, length);
    return rc < 0 ? rc : static_cast<int32_t>(length);
}

// Reads exactly `length` bytes: 0, or the failure (a short read is
// kTokenBadRecord).
int32_t GetExact(TokenStream* s, void* out, uint32_t length) {
    const int32_t rc = TokenStreamRead(s, out, length);
    // The status must be returned before the unsigned comparison, which would turn each failure
    // into kTokenBadRecord.
    if (rc < 0) return rc;
    return static_cast<uint32_t>(rc) == length ? 0 : kTokenBadRecord;
}

// Stores the status if the caller wants it and returns a zero value, so a reader can fail in one
// statement.
template <typename T>
T Fail(int32_t* error, int32_t rc) {
    if (error != nullptr) *error = rc;
    return T{};
}

// Writes a u16 count, `length` bytes and `terminator` zero bytes (counted).
int32_t PutCounted(TokenStream* s, const uint8_t* bytes, uint32_t length, uint32_t terminator) {
    // The callers keep this sum within kMaxCount; the cast to 16 bits below would otherwise drop
    // the high bits. The terminator is at most 2, the size of `zero`.
    const uint32_t count = length + terminator;
    uint8_t head[2];
    PutLe16(head, 0, static_cast<uint16_t>(count));
    // After the first failure nothing more is written, but what went out before it stays in the
    // stream.
    int32_t rc = Put(s, head, 2);
    if (rc >= 0 && length > 0) rc = Put(s, bytes, length);
    const uint8_t zero[2] = {0, 0};
    if (rc >= 0 && terminator > 0) rc = Put(s, zero, terminator);
    return rc < 0 ? rc : static_cast<int32_t>(count) + 2;
}

// Reads a u16 count and that many bytes into a new block with one cleared
// byte after them (*count gets the count): null for a count of 0 (*error 0)
// or on failure.
uint8_t* GetCounted(TokenStream* s, bool evenCount, uint32_t* count, int32_t* error) {
    int32_t ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    *count = 0;
    if (s == nullptr) return Fail<uint8_t*>(error, kTokenNoStream);
    uint8_t head[2];
    if (const int32_t rc = GetExact(s, head, 2); rc < 0) return Fail<uint8_t*>(error, rc);
    const uint32_t n = GetLe16(head, 0);
    // No block is made for an empty string, so a caller tells it from a failure by *error only.
    if (n == 0) return nullptr;
    // Strings of 16-bit units take two bytes each, so an odd count cannot be one.
    if (evenCount && n % 2 != 0) return Fail<uint8_t*>(error, kTokenBadRecord);
    auto* block = static_cast<uint8_t*>(TokenAlloc(s->ctx, n + 1));
    if (block == nullptr) return Fail<uint8_t*>(error, kTokenNoMemory);
    // A short read frees the block, so no partly filled string reaches the caller.
    if (const int32_t rc = GetExact(s, block, n); rc < 0) {
        TokenFree(s->ctx, block);
        return Fail<uint8_t*>(error, rc);
    }
    *count = n;
    return block;
}

}  // namespace

int32_t TokenStreamPutU8(TokenStream* stream, uint8_t value) {
    return Put(stream, &value, 1);
}

int32_t TokenStreamPutU16(TokenStream* stream, uint16_t value) {
    uint8_t b[2];
    PutLe16(b, 0, value);
    return Put(stream, b, 2);
}

int32_t TokenStreamPutU32(TokenStream* stream, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, 0, value);
    return Put(stream, b, 4);
}

// *error is written on failure only, here and in the two readers below. The caller clears it
// first, as TokenRecordGet does, and needs it to tell a stored 0 from a failed read.
uint8_t TokenStreamGetU8(TokenStream* stream, int32_t* error) {
    uint8_t b = 0;
    if (const int32_t rc = GetExact(stream, &b, 1); rc < 0) return Fail<uint8_t>(error, rc);
    return b;
}

uint16_t TokenStreamGetU16(TokenStream* stream, int32_t* error) {
    uint8_t b[2];
    if (const int32_t rc = GetExact(stream, b, 2); rc < 0) return Fail<uint16_t>(error, rc);
    return GetLe16(b, 0);
}

uint32_t TokenStreamGetU32(TokenStream* stream, int32_t* error) {
    uint8_t b[4];
    if (const int32_t rc = GetExact(stream, b, 4); rc < 0) return Fail<uint32_t>(error, rc);
    return GetLe32(b, 0);
}

int32_t TokenStreamPutCStr(TokenStream* stream, const char* s) {
    const size_t length = s != nullptr ? std::strlen(s) : 0;
    // Null and "" both become a bare count of 0 without a terminator, and both read back as null.
    if (length == 0) return PutCounted(stream, nullptr, 0, 0);
    // At most 65534 bytes are kept, so that with the terminator the count is 65535; the rest is
    // dropped.
    const auto kept = static_cast<uint32_t>(std::min<size_t>(length, kMaxCount - 1));
    return PutCounted(stream, reinterpret_cast<const uint8_t*>(s), kept, 1);
}

int32_t TokenStreamPutMStr(TokenStream* stream, const MChar* s) {
    const size_t units = static_cast<size_t>(MStrLen(s));
    if (units == 0) return PutCounted(stream, nullptr, 0, 0);
    // 65535 / 2 - 1 is 32766 units, or 65532 bytes. The two terminator bytes make the count 65534,
    // which is even, as TokenStreamGetMStr requires.
    const size_t kept = std::min<size_t>(units, kMaxCount / 2 - 1);
    std::vector<uint8_t> bytes(2 * kept);
    PutLeChars(bytes.data(), 0, s, kept);
    return PutCounted(stream, bytes.data(), static_cast<uint32_t>(bytes.size()), 2);
}

char* TokenStreamGetCStr(TokenStream* stream, int32_t* error) {
    uint32_t count = 0;
    // The count is dropped because the string ends at its own 0. The block belongs to the stream's
    // context and is freed there.
    return reinterpret_cast<char*>(GetCounted(stream, false, &count, error));
}

MChar* TokenStreamGetMStr(TokenStream* stream, int32_t* error) {
    uint32_t count = 0;
    uint8_t* bytes = GetCounted(stream, true, &count, error);
    if (bytes == nullptr) return nullptr;
    // The count covers the stored terminator too: "ab" has count 6, so units is 3, four units are
    // allocated and s[3] is cleared. A string stored without a terminator is ended by that last
    // unit.
    const size_t units = count / 2;
    auto* s = static_cast<MChar*>(TokenAlloc(stream->ctx, (units + 1) * sizeof(MChar)));
    if (s != nullptr) {
        GetLeChars(bytes, 0, s, units);
        s[units] = 0;
    } else if (error != nullptr) {
        *error = kTokenNoMemory;
    }
    // The raw bytes are only a stage on the way and are freed whether or not the string was made.
    TokenFree(stream->ctx, bytes);
    return s;
}
