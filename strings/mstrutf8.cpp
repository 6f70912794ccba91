// MStrFromUtf8 and MStrToUtf8: MStr values to and from UTF-8 text, for
// literals in callers and tests and for 8-bit output of names.
#include "strings/mstr.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes one character at text[i]; returns the bytes consumed (at least 1)
// and the character in `out`, kReplacement (and `valid` false) for anything
// that is not UTF-8 or lies beyond U+FFFF.
size_t DecodeOne(std::string_view text, size_t i, char16_t& out, bool& valid) {
    valid = false;
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        out = lead;
        valid = true;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        out = kReplacement;
        return 1;
    }
    size_t n = 1;
    for (; n <= extra; ++n) {
        if (i + n >= text.size() || !IsContinuation(static_cast<unsigned char>(text[i + n]))) {
            out = kReplacement;
            return n;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    valid = cp >= min && cp <= 0xFFFF && !surrogate;
    out = valid ? static_cast<char16_t>(cp) : kReplacement;
    return n;
}

}  // namespace

std::u16string MStrFromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char16_t c = 0;
        bool valid = false;
        i += DecodeOne(text, i, c, valid);
        out.push_back(c);
    }
    return out;
}

bool MStrFromUtf8Strict(std::string_view text, std::u16string* out) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char16_t c = 0;
        bool valid = false;
        i += DecodeOne(text, i, c, valid);
        if (!valid) {
            out->clear();
            return false;
        }
        out->push_back(c);
    }
    return true;
}

std::string MStrToUtf8(const MChar* s) {
    std::string out;
    if (s == nullptr) return out;
    for (; *s != 0; ++s) {
        uint32_t c = *s;
        if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
