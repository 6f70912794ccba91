/*
 * Converts a Report911 to and from a record of kReport911Bytes with numbers and zero-padded texts
 * at fixed offsets. Encoding clears the record and then fills in each field. Decoding accepts a
 * record only if its version matches, and a shorter one is still read: the fields that go through
 * GetText and GetI32 come back empty, cut or 0 where the bytes end.
 */
#include "platform/kernel/report911.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/kernel/byteorder.h"

namespace {

// Writes `text` into the field [at, at + width), zero-padded. With `keepNul`
// the last byte stays NUL; otherwise a text may fill the whole field.
void PutText(uint8_t* out, size_t at, size_t width, const std::string& text, bool keepNul) {
    // For a width of 8 this is 7 characters with keepNul and 8 without. The width must be at least
    // 1 with keepNul, or the subtraction wraps.
    const size_t room = keepNul ? width - 1 : width;
    // Counts up to the first NUL, so a text with a NUL inside is cut there.
    const size_t n = std::min(std::strlen(text.c_str()), room);
    std::memset(out + at, 0, width);
    std::memcpy(out + at, text.data(), n);
}

// The text of the field [at, at + width) within a record of `bytes` bytes.
std::string GetText(const uint8_t* in, size_t bytes, size_t at, size_t width) {
    // Also keeps bytes - at below from wrapping. A field of width 40 at 100 in a record of 120
    // bytes yields at most 20 characters.
    if (bytes <= at) return "";
    const size_t avail = std::min(width, bytes - at);
    const auto* first = reinterpret_cast<const char*>(in + at);
    // A field filled to its end has no NUL, so the search is bounded by the bytes available.
    return std::string(first, strnlen(first, avail));
}

int32_t GetI32(const uint8_t* in, size_t bytes, size_t at) {
    // A number that is only partly present counts as 0: at offset 40, 43 bytes give 0 and 44 give
    // the value.
    return bytes >= at + 4 ? static_cast<int32_t>(GetBe32(in, at)) : 0;
}

}  // namespace

void Report911Encode(const Report911& report, uint8_t* out) {
    std::memset(out, 0, kReport911Bytes);
    PutBe32(out, kR911TimeAt, report.time);
    PutBe32(out, kR911SizeAt, report.recordSize);
    // The address may fill its field without a final NUL; the other texts give up the last byte
    // for one.
    PutText(out, kR911AddressAt, kR911AddressBytes, report.nodeAddress, false);
    PutBe16(out, kR911TransportAt, report.transportType);
    PutBe32(out, kR911VersionAt, report.version);
    PutBe32(out, kR911SeverityAt, static_cast<uint32_t>(report.severity));
    PutBe32(out, kR911StatusAt, static_cast<uint32_t>(report.status));
    PutBe32(out, kR911LineAt, static_cast<uint32_t>(report.line));
    PutText(out, kR911ModuleAt, kR911ModuleBytes, report.module, true);
    PutText(out, kR911BuildDateAt, kR911BuildDateBytes, report.buildDate, true);
    PutText(out, kR911TextAt, kR911TextBytes, report.text, true);
}

bool Report911VersionOk(const uint8_t* in, size_t bytes) {
    // The length is tested before the version is read, so a record that ends inside the version
    // field is refused.
    return in != nullptr && bytes >= kR911VersionAt + 4 &&
           GetBe32(in, kR911VersionAt) == kReport911Version;
}

int32_t Report911Decode(const uint8_t* in, size_t bytes, Report911* report) {
    if (report == nullptr || !Report911VersionOk(in, bytes)) return -1;
    // Bytes past the fixed record length are ignored.
    bytes = std::min(bytes, kReport911Bytes);
    // Filled locally and moved out at the end; a refused record leaves *report unchanged.
    Report911 r;
    r.time = GetBe32(in, kR911TimeAt);
    r.recordSize = GetBe32(in, kR911SizeAt);
    r.nodeAddress = GetText(in, bytes, kR911AddressAt, kR911AddressBytes);
    r.transportType = GetBe16(in, kR911TransportAt);
    r.version = GetBe32(in, kR911VersionAt);
    r.severity = GetI32(in, bytes, kR911SeverityAt);
    r.status = GetI32(in, bytes, kR911StatusAt);
    r.line = GetI32(in, bytes, kR911LineAt);
    r.module = GetText(in, bytes, kR911ModuleAt, kR911ModuleBytes);
    r.buildDate = GetText(in, bytes, kR911BuildDateAt, kR911BuildDateBytes);
    r.text = GetText(in, bytes, kR911TextAt, kR911TextBytes);
    *report = std::move(r);
    return 0;
}
