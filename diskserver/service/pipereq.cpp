// The pipe request codec: one row of fields per request code.
#include "diskserver/service/pipereq.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "diskserver/service/xferstatus.h"
#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fsstatus.h"
#include "platform/vove/wire/fswire.h"

namespace {

// Converts a pipe request between its host-order struct and its fixed-size big-endian wire form.
// The request code selects a list of field descriptors, and encoder and decoder walk that same
// list, so an offset changed there moves both directions together. Encoding starts from a zeroed
// buffer and leaves gaps and terminators to those zeros. Decoding checks each field against the
// received length before reading it, and both stop at the first field that fails.
constexpr size_t kHeadBytes = 6;  // class, code, device type

enum class Kind : uint8_t { U16, U32, User, Path, Path8, Tape, Ignored32 };

// A U16 or U32 field names its struct member through the matching pointer. The other kinds leave
// both pointers null, and the switches in EncodeField and DecodeField pick the member, so those
// two must know each kind.
struct Field {
    uint16_t offset;
    Kind kind;
    uint16_t PipeRequest::*u16 = nullptr;
    uint32_t PipeRequest::*u32 = nullptr;
    uint16_t size = 0;  // units of a Path, bytes of a Path8 or Tape
};

constexpr Field U16(uint16_t off, uint16_t PipeRequest::*m) {
    return {off, Kind::U16, m, nullptr, 0};
}
constexpr Field U32(uint16_t off, uint32_t PipeRequest::*m) {
    return {off, Kind::U32, nullptr, m, 0};
}
constexpr Field Path(uint16_t off, size_t units) {
    return {off, Kind::Path, nullptr, nullptr, static_cast<uint16_t>(units)};
}

// The path takes 2 * 200 = 400 bytes from 16, so the ignored word sits at 416 and ends at 420.
// Since that word must be present whole, a request 1 shorter than 420 bytes is refused even if its
// path ends early.
constexpr Field kRestore[] = {
    U16(6, &PipeRequest::kind), U16(8, &PipeRequest::mode),      U16(10, &PipeRequest::reserved),
    U32(12, &PipeRequest::fid), Path(16, kPipeRestorePathUnits), {416, Kind::Ignored32},
};
constexpr Field kToStreamer[] = {
    U16(6, &PipeRequest::kind),
    U16(8, &PipeRequest::appendFlag),
    U16(10, &PipeRequest::slot),
    U16(12, &PipeRequest::statusArg),
    {14, Kind::Tape, nullptr, nullptr, static_cast<uint16_t>(kTapeVolumeHeaderBytes)},
};
constexpr Field kReceiveTree[] = {
    U16(6, &PipeRequest::kind),
    U32(8, &PipeRequest::fid),
    {12, Kind::User},
    U32(24, &PipeRequest::moveFlag),
};
constexpr Field kMail8[] = {
    U16(6, &PipeRequest::kind),
    U32(8, &PipeRequest::owner),
    U32(12, &PipeRequest::fid),
    {16, Kind::Path8, nullptr, nullptr, static_cast<uint16_t>(kPipeMailPath8Bytes)},
};
constexpr Field kSendBackup[] = {
    U16(6, &PipeRequest::kind),
    U16(8, &PipeRequest::mode),
    U32(10, &PipeRequest::fid),
    Path(14, kPipeBackupPathUnits),
};
constexpr Field kMail[] = {
    U16(6, &PipeRequest::kind),
    U32(8, &PipeRequest::owner),
    U32(12, &PipeRequest::fid),
    Path(16, kPipeMailPathUnits),
};

struct Layout {
    const Field* fields = nullptr;
    size_t count = 0;
};
template <size_t N>
constexpr Layout Of(const Field (&f)[N]) {
    return {f, N};
}

// The last word ends at 16, so a message of 16 bytes is enough for this code.
constexpr Field kListing[] = {
    U16(6, &PipeRequest::kind),
    U32(8, &PipeRequest::logWord1),
    U32(12, &PipeRequest::logWord2),
};

// Indexed by request code; row 0 is no request.
constexpr Layout kLayouts[] = {
    {},        Of(kRestore),    Of(kToStreamer), Of(kReceiveTree), Of(kMail8), Of(kSendBackup),
    Of(kMail), Of(kSendBackup), Of(kListing),
};

// With nine rows, code 8 is the last accepted and 9 gives null. RunRequest in pipesvc.cpp indexes
// its own table by a decoded code without a further check, so a row added here needs one there
// too.
const Layout* LayoutOf(uint16_t code) {
    if (code == 0 || code >= std::size(kLayouts)) return nullptr;
    return &kLayouts[code];
}

size_t FieldBytes(const Field& f) {
    switch (f.kind) {
        case Kind::U16:
            return 2;
        case Kind::U32:
        case Kind::Ignored32:
            return 4;
        case Kind::User:
            return kUserAccessWireBytes;
        case Kind::Path:
            // Size counts 16-bit units here, so 200 units make 400 bytes.
            return 2u * f.size;
        case Kind::Path8:
        case Kind::Tape:
            return f.size;
    }
    return 0;
}

int32_t EncodeField(const PipeRequest& r, const Field& f, uint8_t* p) {
    switch (f.kind) {
        case Kind::U16:
            PutBe16(p, 0, r.*f.u16);
            return 0;
        case Kind::U32:
            PutBe32(p, 0, r.*f.u32);
            return 0;
        case Kind::Ignored32:
            return 0;  // sent as 0
        case Kind::User:
            UserAccessWireEncode(r.user, p);
            return 0;
        case Kind::Path: {
            // Without a terminator the search stops at the array's end, n = 203, and the check
            // below refuses it for every path field. A field of 200 units takes at most 199
            // characters.
            const size_t n = std::find(r.path, r.path + std::size(r.path), MChar{0}) - r.path;
            if (n + 1 > f.size) return kPipeBadRequest;
            // Only the characters are written; the terminator is the zero already in the cleared
            // buffer.
            PutBeChars(p, 0, r.path, n);
            return 0;
        }
        case Kind::Path8: {
            const size_t n = strnlen(r.path8, sizeof r.path8);
            if (n + 1 > f.size) return kPipeBadRequest;
            std::memcpy(p, r.path8, n);
            return 0;
        }
        case Kind::Tape:
            std::memcpy(p, r.tapeHeader, sizeof r.tapeHeader);
            return 0;
    }
    return kPipeBadRequest;
}

// A path field read from `avail` bytes of it: it must end inside them.
int32_t DecodePath(const uint8_t* p, size_t avail, const Field& f, PipeRequest* r) {
    // Halving drops an odd last byte: 5 bytes left give 2 units. The field size bounds the writes
    // too, as no path field is larger than r->path.
    const size_t units = std::min<size_t>(f.size, avail / 2);
    for (size_t i = 0; i < units; ++i) {
        const MChar c = static_cast<MChar>(GetBe16(p, 2 * i));
        r->path[i] = c;
        if (c == 0) return 0;
    }
    return kPipeBadRequest;
}

int32_t DecodePath8(const uint8_t* p, size_t avail, const Field& f, PipeRequest* r) {
    const size_t bytes = std::min<size_t>(f.size, avail);
    const void* nul = std::memchr(p, 0, bytes);
    if (nul == nullptr) return kPipeBadRequest;
    // The + 1 copies the terminator along with the text.
    std::memcpy(r->path8, p, static_cast<const uint8_t*>(nul) - p + 1);
    return 0;
}

// Decodes one field from the message (`length` bytes in all).
int32_t DecodeField(const uint8_t* in, size_t length, const Field& f, PipeRequest* r) {
    const uint8_t* p = in + f.offset;
    const bool text = f.kind == Kind::Path || f.kind == Kind::Path8;
    // A text field may be cut by the end of the message; every other field
    // must be there whole.
    if (f.offset + (text ? 1 : FieldBytes(f)) > length) return kPipeBadRequest;
    switch (f.kind) {
        case Kind::U16:
            r->*f.u16 = GetBe16(p, 0);
            return 0;
        case Kind::U32:
            r->*f.u32 = GetBe32(p, 0);
            return 0;
        case Kind::Ignored32:
            return 0;
        case Kind::User:
            r->user = UserAccessWireDecode(p);
            return 0;
        case Kind::Path:
            // The length check above guarantees offset < length, so this subtraction cannot wrap.
            // A single remaining byte passes that check but makes no whole unit, so DecodePath
            // refuses it, while DecodePath8 accepts it as an empty path if it is 0.
            return DecodePath(p, length - f.offset, f, r);
        case Kind::Path8:
            return DecodePath8(p, length - f.offset, f, r);
        case Kind::Tape:
            std::memcpy(r->tapeHeader, p, sizeof r->tapeHeader);
            return 0;
    }
    return kPipeBadRequest;
}

}  // namespace

int32_t PipeRequestEncode(const PipeRequest& r, uint8_t* out, size_t room) {
    if (room < kPipeRequestBytes) return kFsBadArgument;
    const Layout* layout = LayoutOf(r.code);
    if (layout == nullptr) return kPipeUnknownRequest;
    // Must come before any field is written: it supplies the path terminators, the ignored word
    // and the unused tail. A bad room or code returns earlier and leaves the buffer untouched.
    std::memset(out, 0, kPipeRequestBytes);
    PutBe16(out, 0, r.reqClass);
    PutBe16(out, 2, r.code);
    PutBe16(out, 4, r.deviceType);
    for (size_t i = 0; i < layout->count; ++i) {
        if (int32_t rc = EncodeField(r, layout->fields[i], out + layout->fields[i].offset); rc < 0)
            return rc;
    }
    return static_cast<int32_t>(kPipeRequestBytes);
}

int32_t PipeRequestDecode(const uint8_t* in, size_t length, PipeRequest* r) {
    *r = PipeRequest{};
    if (length < kHeadBytes) return kPipeBadRequest;
    r->reqClass = GetBe16(in, 0);
    r->code = GetBe16(in, 2);
    r->deviceType = GetBe16(in, 4);
    // Checked before the code, so a wrong class with an unknown code reports kPipeBadRequest.
    if (r->reqClass != kPipeRequestClass) return kPipeBadRequest;
    const Layout* layout = LayoutOf(r->code);
    if (layout == nullptr) return kPipeUnknownRequest;
    // Bytes beyond 420 are ignored, not refused.
    length = std::min<size_t>(length, kPipeRequestBytes);
    for (size_t i = 0; i < layout->count; ++i) {
        // On failure the head and the fields decoded so far stay in the struct, so its contents
        // count only when the result is 0.
        if (int32_t rc = DecodeField(in, length, layout->fields[i], r); rc < 0) return rc;
    }
    return 0;
}
