// Codecs of the SA request bodies.
#include "diskserver/admin/sabody.h"

#include <cstring>
#include <span>

#include "platform/kernel/byteorder.h"

namespace {

// SATransferBody.
constexpr size_t kTrAddr = 0;
// Each offset is the end of the field before it, so a field that changes size moves all that
// follow: the host file ends at 34 + 482 = 516, the suffix at 518 + 2 * 16 = 550, and the path at
// 558 + 2 * 200 = 958, the full body. Both ends of a request must agree on these numbers.
constexpr size_t kTrDiskSlot = 30;
constexpr size_t kTrDestSlot = 32;
constexpr size_t kTrHostFile = kSaHostFileAt;
constexpr size_t kTrMode = 516;
constexpr size_t kTrSuffix = 518;
constexpr size_t kTrRoot = 550;
constexpr size_t kTrSince = 554;
constexpr size_t kTrPath = 558;

// Initialise body.
constexpr size_t kInNumber = 0;
constexpr size_t kInShare = 2;
constexpr size_t kInName = 4;

// Listing body.
constexpr size_t kLiKind = 0;
constexpr size_t kLiAddr = 4;
constexpr size_t kLiLog = 34;
constexpr size_t kLiContext = 38;
constexpr size_t kLiHandle = 42;
// The host file takes the rest of the body, 958 - 46 = 912 bytes.
constexpr size_t kLiHostFile = 46;

void PutAddr(uint8_t* p, size_t at, const TvNetAddr& a) {
    EncodeTvNetAddr(a, std::span<uint8_t, kTvNetAddrBytes>(p + at, kTvNetAddrBytes));
}

// A record whose lengths do not fit its area is read as an empty one.
TvNetAddr GetAddr(const uint8_t* p, size_t at) {
    TvNetAddr a =
        DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(p + at, kTvNetAddrBytes));
    // The lengths come from the request, so they are checked here before other code can use them
    // to index the address area.
    if (a.maxLen > kTvAddrAreaBytes || a.len > kTvAddrAreaBytes) TvNetAddrPrepare(&a);
    return a;
}

// 8-bit text into a field of `bytes`, cut to leave room for its NUL.
void PutText(uint8_t* p, size_t at, const char* text, size_t bytes) {
    // `bytes` must be at least 1, or `bytes - 1` wraps. A 500-character name in the 482-byte field
    // keeps 481 characters, and the memset writes the one NUL left.
    const size_t n = strnlen(text, bytes - 1);
    std::memcpy(p + at, text, n);
    std::memset(p + at + n, 0, bytes - n);
}

// The text of a field of `bytes`, up to its terminator inside the field.
void GetText(const uint8_t* p, size_t at, char* out, size_t bytes) {
    // A field with no NUL gives n == bytes, so `out` needs room for bytes + 1.
    const size_t n = strnlen(reinterpret_cast<const char*>(p + at), bytes);
    std::memcpy(out, p + at, n);
    out[n] = '\0';
}

// An MStr of at most `most` characters into a field of `units` units; the
// rest of the field is zero.
void PutUnits(uint8_t* p, size_t at, const MChar* s, size_t units, size_t most) {
    size_t n = 0;
    // The bounds are tested before s[n], so a source without a terminator is not read past `most`.
    // When `most` equals `units`, the text may fill the field and leave no NUL in it.
    while (n < most && n < units && s[n] != 0)
        ++n;
    PutLeChars(p, at, s, n);
    std::memset(p + at + 2 * n, 0, 2 * (units - n));
}

// The MStr of a field of `units` units (out has room for units + 1).
void GetUnits(const uint8_t* p, size_t at, MChar* out, size_t units) {
    size_t n = 0;
    for (; n < units; ++n) {
        out[n] = static_cast<MChar>(GetLe16(p, at + 2 * n));
        if (out[n] == 0) break;
    }
    // After a break, n is the terminator's index; after a full field it equals `units`, the extra
    // element of `out`.
    out[n < units ? n : units] = 0;
}

}  // namespace

void SATransferBodyEncode(const SATransferBody& b, uint8_t out[kSaBodyBytes]) {
    std::memset(out, 0, kSaBodyBytes);
    PutAddr(out, kTrAddr, b.pipeAddr);
    PutLe16(out, kTrDiskSlot, b.diskSlot);
    PutLe16(out, kTrDestSlot, b.destSlot);
    PutText(out, kTrHostFile, b.hostFile, kSaHostFileBytes);
    PutLe16(out, kTrMode, b.mode);
    PutUnits(out, kTrSuffix, b.suffix, kSaSuffixUnits, kSaSuffixUnits - 1);
    PutLe32(out, kTrRoot, b.rootFid);
    PutLe32(out, kTrSince, b.since);
    // All 200 units may hold characters, unlike the suffix, which keeps its last unit zero;
    // GetUnits adds the path's terminator on decoding.
    PutUnits(out, kTrPath, b.path, kSaPathUnits, kSaPathUnits);
}

SATransferBody SATransferBodyDecode(const uint8_t in[kSaBodyBytes]) {
    SATransferBody b;
    b.pipeAddr = GetAddr(in, kTrAddr);
    b.diskSlot = GetLe16(in, kTrDiskSlot);
    b.destSlot = GetLe16(in, kTrDestSlot);
    // b.hostFile has exactly 482 elements, with no extra one, so only 481 bytes are read and the
    // NUL lands on the last element. The suffix below is read one unit short for the same reason.
    GetText(in, kTrHostFile, b.hostFile, kSaHostFileBytes - 1);
    b.mode = GetLe16(in, kTrMode);
    GetUnits(in, kTrSuffix, b.suffix, kSaSuffixUnits - 1);
    b.rootFid = GetLe32(in, kTrRoot);
    b.since = GetLe32(in, kTrSince);
    GetUnits(in, kTrPath, b.path, kSaPathUnits);
    return b;
}

void SAInitBodyEncode(const SAInitBody& b, uint8_t out[kSaBodyBytes]) {
    std::memset(out, 0, kSaBodyBytes);
    PutLe16(out, kInNumber, b.volumeNumber);
    PutLe16(out, kInShare, b.share);
    PutText(out, kInName, b.name, kSaInitNameBytes);
}

SAInitBody SAInitBodyDecode(const uint8_t in[kSaBodyBytes]) {
    SAInitBody b;
    b.volumeNumber = GetLe16(in, kInNumber);
    b.share = GetLe16(in, kInShare);
    GetText(in, kInName, b.name, kSaInitNameBytes);
    return b;
}

void SARenameBodyEncode(const SARenameBody& b, uint8_t out[kSaBodyBytes]) {
    // No memset is needed first: 479 units are 958 bytes, so PutUnits writes the whole body, with
    // at most 478 characters.
    PutUnits(out, 0, b.name, kSaRenameUnits, kSaRenameUnits - 1);
}

SARenameBody SARenameBodyDecode(const uint8_t in[kSaBodyBytes]) {
    SARenameBody b;
    GetUnits(in, 0, b.name, kSaRenameUnits);
    return b;
}

void SAPositionBodyEncode(const SAPositionBody& b, uint8_t out[kSaBodyBytes]) {
    // The two numbers fill only 8 bytes; this keeps whatever was in the caller's buffer out of the
    // other 950.
    std::memset(out, 0, kSaBodyBytes);
    PutLe32(out, 0, b.first);
    PutLe32(out, 4, b.second);
}

SAPositionBody SAPositionBodyDecode(const uint8_t in[kSaBodyBytes]) {
    return SAPositionBody{GetLe32(in, 0), GetLe32(in, 4)};
}

void SAListingBodyEncode(const SAListingBody& b, uint8_t out[kSaBodyBytes]) {
    std::memset(out, 0, kSaBodyBytes);
    PutLe32(out, kLiKind, b.kind);
    PutAddr(out, kLiAddr, b.replyAddr);
    PutLe32(out, kLiLog, b.logFid);
    PutLe32(out, kLiContext, 0);
    PutLe32(out, kLiHandle, 0);
    PutText(out, kLiHostFile, b.hostFile, kSaListingFileBytes);
}

SAListingBody SAListingBodyDecode(const uint8_t in[kSaBodyBytes]) {
    SAListingBody b;
    b.kind = GetLe32(in, kLiKind);
    // SATapeListing chooses by this address between writing the log itself and sending the lines
    // over a pipe.
    b.replyAddr = GetAddr(in, kLiAddr);
    b.logFid = GetLe32(in, kLiLog);
    // Bytes 38 to 45 are skipped, so `context` and `handle` keep their null initialisers whatever
    // the sender wrote there.
    GetText(in, kLiHostFile, b.hostFile, kSaListingFileBytes);
    return b;
}
