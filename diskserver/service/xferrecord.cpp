// Transfer-stream records: layout, signature, byte order by device, the
// 8-bit names of formats 16 and 9, the format-9 layout, BackupTimes.
#include "diskserver/service/xferrecord.h"

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"

namespace {

// Offsets of the remaining header fields.
constexpr size_t kOffSignature = 2;
constexpr size_t kOffCreated = 80;
constexpr size_t kOffModified = 84;
constexpr size_t kOffLastRead = 88;
constexpr size_t kOffOwner = 92;
constexpr size_t kOffRwKeys = 96;
constexpr size_t kOffRoKeys = 104;
constexpr size_t kOffProtection = 112;
constexpr size_t kOffIcon = 114;
// The icon data takes 36 bytes here (114 to 149) against 16 in format 9, which is why the options
// start 20 bytes later than they do there.
constexpr size_t kOffOptions = 150;
constexpr size_t kOffObjectModified = 828;
constexpr size_t kOffCreatedCopy = 832;
constexpr size_t kOffOwnFileId = 836;

// The format-9 layout: 16 bytes of icon data at 114, the options at 130,
// the name at 642.
constexpr size_t kOff9IconType = 116;
constexpr size_t kOff9Window = 118;
constexpr size_t kOff9Options = 130;
constexpr size_t kOff9Name = 642;

// The signature: 16 words, the 16th not compared.
constexpr size_t kSignatureWords = 16;
constexpr size_t kComparedWords = 15;
constexpr uint32_t kSig0 = 0x27182818;
constexpr uint32_t kSig1 = 0x31415926;
constexpr uint32_t kSig3 = 0x1659713E;
constexpr uint32_t kSig5 = 0x5859813E;
constexpr uint32_t kVersion9 = 0x00;
constexpr uint32_t kVersion16 = 0x10;
constexpr uint32_t kVersion32 = 0x20;

// Gives the expected value of one signature word. Word 2 carries the version, and word 4 and those
// from 6 on are zero, so writing and checking share this one definition.
uint32_t SignatureWord(size_t i, uint32_t version) {
    switch (i) {
        case 0: return kSig0;
        case 1: return kSig1;
        case 2: return version;
        case 3: return kSig3;
        case 5: return kSig5;
        default: return 0;
    }
}

int FormatOfVersion(uint32_t version) {
    if (version == kVersion9) return kXferFormat9;
    if (version == kVersion16) return kXferFormat16;
    if (version == kVersion32) return kXferFormat32;
    return 0;
}

// The fields that change order between host and network, by format.
struct SwapField {
    uint16_t offset;
    uint8_t width;
};
constexpr SwapField kCommonFields[] = {
    {0, 2},   {66, 4},  {70, 4},  {74, 4},   {78, 2},  {80, 4},
    {84, 4},  {88, 4},  {92, 4},  {96, 4},   {100, 4}, {104, 4},
    {108, 4}, {112, 2},
};
// IconInfo at 114: flags, icon type, four window values, five words; the
// row and column bytes stay as they are.
constexpr SwapField kIconFields[] = {
    {116, 2}, {118, 4}, {122, 2}, {124, 2}, {126, 2}, {128, 2},
    {130, 4}, {134, 4}, {138, 4}, {142, 4}, {146, 4}, {824, 4},
};
// Format 9: the icon type and the four window values.
constexpr SwapField kIcon9Fields[] = {{116, 2}, {118, 2}, {120, 2}, {122, 2}, {124, 2}};

// A width other than 2 is treated as 4. Swapping twice restores the bytes, so the same call serves
// both directions.
void SwapFields(uint8_t* d, const SwapField* fields, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = d + fields[i].offset;
        if (fields[i].width == 2) {
            std::swap(p[0], p[1]);
        } else {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
}

// The table's character for a code, or -1.
int32_t TableChar(uint8_t code) {
    for (const XferCodeRow& row : kXferCodeTable) {
        if (row.code == code) return row.ch;
    }
    return -1;
}

// The table's code for a character, or -1.
int32_t TableCode(char16_t ch) {
    for (const XferCodeRow& row : kXferCodeTable) {
        if (row.ch == ch) return row.code;
    }
    return -1;
}

}  // namespace

// Row order matters, because both lookups scan from the front. Moving the low codes 0x17 to 0x1F
// behind the others would change how 0x00A2, 0x00A3 and 0x00AC are encoded.
const XferCodeRow kXferCodeTable[kXferCodeRows] = {
    {0x18, 0x201D}, {0x1C, 0x2502}, {0x1F, 0x201C}, {0x17, 0x00A3}, {0x1D, 0x00A2},
    {0x1E, 0x00AC}, {0x1D, 0x00A2}, {0x1E, 0x00AC}, {0x1F, 0x201C}, {0x80, 0x00C7},
    {0x81, 0x00FC}, {0x82, 0x00E9}, {0x83, 0x00E2}, {0x84, 0x00E4}, {0x85, 0x00E0},
    {0x86, 0x00E5}, {0x87, 0x00E7}, {0x88, 0x00EA}, {0x89, 0x00EB}, {0x8A, 0x00E8},
    {0x8B, 0x00EF}, {0x8C, 0x00EE}, {0x8D, 0x00EC}, {0x8E, 0x00C4}, {0x8F, 0x00C5},
    {0x90, 0x00C9}, {0x91, 0x00E6}, {0x92, 0x00C6}, {0x93, 0x00F4}, {0x94, 0x00F6},
    {0x95, 0x00F2}, {0x96, 0x00FB}, {0x97, 0x00F9}, {0x98, 0x00FF}, {0x99, 0x00D6},
    {0x9A, 0x00DC}, {0x9B, 0x00F8}, {0x9C, 0x00A3}, {0x9D, 0x00D8}, {0x9E, 0x00D7},
    {0x9F, 0x0192}, {0xA0, 0x00E1}, {0xA1, 0x00ED}, {0xA2, 0x00F3}, {0xA3, 0x00FA},
    {0xA4, 0x00F1}, {0xA5, 0x00D1}, {0xA6, 0x00AA}, {0xA7, 0x00BA}, {0xA8, 0x00BF},
    {0xA9, 0x00AE}, {0xAA, 0x00AC}, {0xAB, 0x00BD}, {0xAC, 0x00BC}, {0xAD, 0x00A1},
    {0xAE, 0x00AB}, {0xAF, 0x00BB}, {0xB5, 0x00C1}, {0xB6, 0x00C2}, {0xB7, 0x00C0},
    {0xB8, 0x00A9}, {0xBD, 0x00A2}, {0xBE, 0x00A5}, {0xC6, 0x00E3}, {0xC7, 0x00C3},
    {0xCF, 0x00A4}, {0xD0, 0x00F0}, {0xD1, 0x00D0}, {0xD2, 0x00CA}, {0xD3, 0x00CB},
    {0xD4, 0x00C8}, {0xD5, 0x0131}, {0xD6, 0x00CD}, {0xD7, 0x00CE}, {0xD8, 0x00CF},
    {0xDD, 0x00A6}, {0xDE, 0x00CC}, {0xE0, 0x00D3}, {0xE1, 0x00DF}, {0xE2, 0x00D4},
    {0xE3, 0x00D2}, {0xE4, 0x00F5}, {0xE5, 0x00D5}, {0xE6, 0x00B5}, {0xE7, 0x00FE},
    {0xE8, 0x00DE}, {0xE9, 0x00DA}, {0xEA, 0x00DB}, {0xEB, 0x00D9}, {0xEC, 0x00FD},
    {0xED, 0x00DD}, {0xEE, 0x00AF}, {0xEF, 0x00B4}, {0xF0, 0x00AD}, {0xF1, 0x00B1},
    {0xF2, 0x2017}, {0xF3, 0x00BE}, {0xF4, 0x00B6}, {0xF5, 0x00A7}, {0xF6, 0x00F7},
    {0xF7, 0x00B8}, {0xF8, 0x00B0}, {0xF9, 0x00A8}, {0xFA, 0x00B7}, {0xFB, 0x00B9},
    {0xFC, 0x00B3}, {0xFD, 0x00B2},
};

// Clears the whole record, so it must run before any field is set. Any flag other than
// kXferFlagFormat32 gives version 0x10; format 9 is read but never written here.
void StInitRecord(uint8_t* data, uint16_t type, uint8_t formatFlag) {
    std::memset(data, 0, kXferRecordBytes);
    PutLe16(data, kXferOffType, type);
    const uint32_t version = formatFlag == kXferFlagFormat32 ? kVersion32 : kVersion16;
    for (size_t i = 0; i < kSignatureWords; ++i)
        PutLe32(data, kOffSignature + 4 * i, SignatureWord(i, version));
}

int XferSignatureFormat(const uint8_t* data, bool bigEndian) {
    auto word = [&](size_t i) {
        const size_t off = kOffSignature + 4 * i;
        return bigEndian ? GetBe32(data, off) : GetLe32(data, off);
    };
    // The version is read first because it is also the expected value of word 2. In the wrong byte
    // order 0x20 reads as 0x20000000 and is unknown. Format 9's version 0 reads the same both
    // ways, but word 0 then fails the comparison.
    const uint32_t version = word(2);
    const int format = FormatOfVersion(version);
    if (format == 0) return 0;
    for (size_t i = 0; i < kComparedWords; ++i) {
        if (word(i) != SignatureWord(i, version)) return 0;
    }
    return format;
}

// Expects host order. `*version` is left untouched when the signature does not match.
int32_t StCheckSignature(const uint8_t* data, int* version) {
    const int format = XferSignatureFormat(data, false);
    if (format == 0) return 0;
    *version = format;
    return 1;
}

// More than a test: an entry header of format 9 is rewritten in place to the newer layout. Its
// version word stays 0, so call this once per record; a second call would move the fields again.
int32_t StIsHeaderRecord(FsBuffer* buf) {
    uint8_t* d = FsBufData(buf);
    const uint16_t type = GetLe16(d, kXferOffType);
    if (type != kXferEntryHeader && type != kXferEndRecord) return 0;
    int version = 0;
    if (StCheckSignature(d, &version) == 0) return 0;
    // The kind is tested only for entry headers; an end record passes on its type and signature
    // alone.
    if (type == kXferEntryHeader) {
        const uint16_t kind = GetLe16(d, kXferOffKind);
        if (kind != kXferKindFile && kind != kXferKindContainer) return 0;
        if (version == kXferFormat9) XferConvertFormat9(d);
    }
    return 1;
}

// The unnamed flag has no effect, since a swap is its own inverse. The format must come from the
// caller, who has read the signature in the order the record had before the swap.
void StSwapRecord(uint8_t* data, bool, int version) {
    SwapFields(data, kCommonFields, std::size(kCommonFields));
    for (size_t i = 0; i < kSignatureWords; ++i) {
        uint8_t* p = data + kOffSignature + 4 * i;
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
    if (version == kXferFormat9) {
        // Format 9 stops after these fields: its options begin at 130, where the other formats
        // hold icon words, and swapping them as words would scramble the option bytes.
        SwapFields(data, kIcon9Fields, std::size(kIcon9Fields));
        return;
    }
    SwapFields(data, kIconFields, std::size(kIconFields));
    // Only format 32 stores the name as 16-bit units. Format 16 has an 8-bit name there, whose
    // bytes must keep their order.
    if (version == kXferFormat32) {
        for (size_t i = 0; i < kDirNameUnits; ++i)
            std::swap(data[kXferOffName + 2 * i], data[kXferOffName + 2 * i + 1]);
    }
}

// Fills a whole record from the header. Any type but an entry header gets only its type and
// signature, with zeros behind them.
void XferEncodeHeader(const BackupHeader& h, uint8_t formatFlag, uint8_t* d) {
    StInitRecord(d, h.type, formatFlag);
    if (h.type != kXferEntryHeader) return;
    PutLe32(d, kXferOffDataSize, h.dataSize);
    PutLe32(d, kXferOffEntry, h.entry);
    PutLe32(d, kXferOffParent, h.parent);
    PutLe16(d, kXferOffKind, h.kind);
    PutLe32(d, kOffCreated, h.created);
    PutLe32(d, kOffModified, h.modified);
    PutLe32(d, kOffLastRead, h.lastRead);
    PutLe32(d, kOffOwner, h.owner);
    for (size_t i = 0; i < 2; ++i) {
        PutLe32(d, kOffRwKeys + 4 * i, h.rwKeys[i]);
        PutLe32(d, kOffRoKeys + 4 * i, h.roKeys[i]);
    }
    PutLe16(d, kOffProtection, h.protection);
    IconInfoEncode(h.icon, d + kOffIcon);
    if (formatFlag == kXferFlagFormat32) {
        // At most kDirNameUnits - 1 units are copied, so the zeros from StInitRecord always leave
        // a terminator.
        size_t n = 0;
        while (n < kDirNameUnits - 1 && h.name[n] != 0)
            ++n;
        PutLeChars(d, kXferOffName, h.name, n);
    } else {
        std::memcpy(d + kOffOptions, h.options, kXferOptionsBytes);
        // The trim works on the record's copy, so the caller's header keeps its options unchanged.
        // Format 32 skips this branch and its options area stays zero.
        XferTrimOptions(d + kOffOptions);
        XferNameToLan1(h.name, d + kXferOffName);
    }
    PutLe32(d, kXferOffOptionsSize, h.optionsSize);
    PutLe32(d, kOffObjectModified, h.objectModified);
    PutLe32(d, kOffCreatedCopy, h.createdCopy);
    PutLe32(d, kOffOwnFileId, h.ownFileId);
}

// Returns the format, or 0 when the signature is wrong. The fields of an entry header are read
// even then, so the result must be tested before they are used. A format 9 header must have gone
// through XferConvertFormat9, as the offsets here are the newer ones.
int XferDecodeHeader(const uint8_t* d, BackupHeader* h) {
    *h = BackupHeader{};
    const int format = XferSignatureFormat(d, false);
    h->type = GetLe16(d, kXferOffType);
    if (h->type != kXferEntryHeader) return format;
    h->dataSize = GetLe32(d, kXferOffDataSize);
    h->entry = GetLe32(d, kXferOffEntry);
    h->parent = GetLe32(d, kXferOffParent);
    h->kind = GetLe16(d, kXferOffKind);
    h->created = GetLe32(d, kOffCreated);
    h->modified = GetLe32(d, kOffModified);
    h->lastRead = GetLe32(d, kOffLastRead);
    h->owner = GetLe32(d, kOffOwner);
    for (size_t i = 0; i < 2; ++i) {
        h->rwKeys[i] = GetLe32(d, kOffRwKeys + 4 * i);
        h->roKeys[i] = GetLe32(d, kOffRoKeys + 4 * i);
    }
    h->protection = GetLe16(d, kOffProtection);
    h->icon = IconInfoDecode(d + kOffIcon);
    if (format == kXferFormat32) {
        GetLeChars(d, kXferOffName, h->name, kDirNameUnits - 1);
        // The stream may fill the whole name field without a zero, so the last unit is forced to
        // end the name.
        h->name[kDirNameUnits - 1] = 0;
    } else {
        std::memcpy(h->options, d + kOffOptions, kXferOptionsBytes);
        XferNameFromLan1(d + kXferOffName, h->name);
    }
    h->optionsSize = GetLe32(d, kXferOffOptionsSize);
    h->objectModified = GetLe32(d, kOffObjectModified);
    h->createdCopy = GetLe32(d, kOffCreatedCopy);
    h->ownFileId = GetLe32(d, kOffOwnFileId);
    return format;
}

void XferConvertFormat9(uint8_t* d) {
    // The old ranges overlap the new ones: every old field is read first.
    const uint16_t iconType = GetLe16(d, kOff9IconType);
    uint16_t window[4];
    for (size_t i = 0; i < 4; ++i)
        window[i] = GetLe16(d, kOff9Window + 2 * i);
    uint8_t options[kXferOptionsBytes];
    std::memcpy(options, d + kOff9Options, sizeof options);
    uint8_t name[kXferName8Bytes];
    std::memcpy(name, d + kOff9Name, sizeof name);

    // The 16-bit icon type at 116 widens to 32 bits at 118, over the first old window value, and
    // the four window values move from 118 to 122. The two bytes at 114 stay where they are.
    PutLe16(d, kOffIcon + 2, 0);  // icon flags
    PutLe32(d, kOffIcon + 4, iconType);
    for (size_t i = 0; i < 4; ++i)
        PutLe16(d, kOffIcon + 8 + 2 * i, window[i]);
    // Clears bytes 130 to 149, the five icon words that format 9 does not have; otherwise the
    // start of the old options would be taken for them.
    std::memset(d + kOff9Options, 0, kOffOptions - kOff9Options);
    std::memcpy(d + kOffOptions, options, sizeof options);
    std::memcpy(d + kXferOffName, name, sizeof name);
    // Clears the rest of the name field, up to the options size, so that nothing of the old layout
    // remains behind the 8-bit name.
    std::memset(d + kXferOffName + kXferName8Bytes, 0,
                kXferOffOptionsSize - kXferOffName - kXferName8Bytes);
}

// Walks the items after the leading u16. An item's second byte is its length, counting its own two
// bytes: in {0, 1, 5, 4, 'o', 'p', 0, 2} the walk goes from 2 to 6 to 8.
void XferTrimOptions(uint8_t* options) {
    size_t pos = 2;  // past the leading u16
    while (pos + 1 < kXferOptionsBytes) {
        const size_t length = options[pos + 1];
        // A length of 0 would keep the walk in place forever, so anything below the two leading
        // bytes ends it.
        if (length < 2) return;  // the end, or no item to step over
        // An item that would run past the area gets length 0, which makes a later walk stop there.
        // One that ends exactly at the limit is kept.
        if (pos + length > kXferOptionsBytes) {
            options[pos + 1] = 0;
            return;
        }
        pos += length;
    }
}

// Writes exactly kXferName8Bytes, padded with zeros. A longer name is cut, and one that fills the
// field has no terminator.
void XferNameToLan1(const MChar* name, uint8_t* out) {
    std::memset(out, 0, kXferName8Bytes);
    const size_t length = static_cast<size_t>(MStrLen(name));
    std::vector<char> text(length + 1);
    if (CMUnicodeToLan1(text.data(), static_cast<int32_t>(text.size()), name) < 0) {
        // When the library cannot convert the name, all of it is redone through the table,
        // replacing any partial result. A character without a row keeps its low byte: 0x0141
        // becomes 0x41.
        for (size_t i = 0; i < length; ++i) {
            const int32_t code = TableCode(name[i]);
            text[i] = static_cast<char>(code >= 0 ? code : name[i] & 0xFF);
        }
        text[length] = 0;
    }
    for (size_t i = 0; i < kXferName8Bytes && text[i] != 0; ++i)
        out[i] = static_cast<uint8_t>(text[i]);
}

void XferNameFromLan1(const uint8_t* in, MChar* out) {
    char text[kXferName8Bytes] = {};
    // The copy stops one byte short of the field, so `text` is terminated even when the record's
    // name is not.
    for (size_t i = 0; i + 1 < kXferName8Bytes && in[i] != 0; ++i)
        text[i] = static_cast<char>(in[i]);
    if (CMLan1ToUnicode(out, kDirNameUnits, text) >= 0) return;
    size_t n = 0;
    for (; text[n] != 0; ++n) {
        const uint8_t code = static_cast<uint8_t>(text[n]);
        const int32_t ch = TableChar(code);
        // A code without a row is sign-extended: 0x41 gives 0x0041, but 0xFF gives 0xFFFF. The low
        // byte survives, so the fallback in XferNameToLan1 turns it back into 0xFF.
        out[n] = static_cast<MChar>(ch >= 0 ? ch : static_cast<int16_t>(static_cast<int8_t>(code)));
    }
    std::memset(out + n, 0, (kDirNameUnits - n) * sizeof(MChar));
}

// Data that is too short or of another version gives all zeros instead of an error. The length is
// tested first, so short data is not read.
BackupTimes BackupTimesDecode(const uint8_t* p, size_t bytes) {
    if (bytes < kBackupTimesBytes || GetLe32(p, 0) != kBackupTimesVersion)
        return BackupTimes{0, 0, 0};
    return BackupTimes{kBackupTimesVersion, GetLe32(p, 4), GetLe32(p, 8)};
}

// Needs room for 12 bytes. The version written is the constant, not the one in `t`, so even the
// all-zero result of a failed decode is stored as a valid record.
void BackupTimesEncode(const BackupTimes& t, uint8_t* p) {
    PutLe32(p, 0, kBackupTimesVersion);
    PutLe32(p, 4, t.lastFull);
    PutLe32(p, 8, t.lastIncremental);
}
