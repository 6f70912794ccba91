// Wire forms of the records that travel inside file-service packets.
#include <cstring>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/wire/fswire.h"

namespace {

// UserAccess.
constexpr size_t kUaUser = 0;
// Two 32-bit group words sit at 4 and 8, so the record takes 12 bytes.
constexpr size_t kUaGroups = 4;

// IconInfo. The last twelve bytes are three words no one here interprets;
// they are kept in their stored (little-endian) order in memory and travel
// as big-endian words.
constexpr size_t kIcRow = 0;
constexpr size_t kIcColumn = 1;
constexpr size_t kIcFlags = 2;
constexpr size_t kIcType = 4;
constexpr size_t kIcWindow = 8;  // x, y, width, height
constexpr size_t kIcColor = 16;
constexpr size_t kIcBits = 20;
constexpr size_t kIcKept = 24;
constexpr size_t kIcKeptWords = 3;

// FileStatus.
constexpr size_t kFsFlags = 0;
constexpr size_t kFsInstance = 2;
constexpr size_t kFsContainer = 4;
constexpr size_t kFsCreated = 8;
constexpr size_t kFsModified = 12;
constexpr size_t kFsLastRead = 16;
constexpr size_t kFsSize = 20;
constexpr size_t kFsOwner = 24;
constexpr size_t kFsRwKeys = 28;
constexpr size_t kFsRoKeys = 36;
constexpr size_t kFsProtection = 44;
// Four bytes wide although the value is 16-bit, so the next field starts at 50, not 48. The 32-bit
// fields from here on are not 4-aligned, so they need byte-wise access.
constexpr size_t kFsIconWord = 46;
constexpr size_t kFsOptionsSize = 50;
constexpr size_t kFsObjectModified = 54;  // little-endian
constexpr size_t kFsStatusFlags = 58;     // little-endian

// DirEntry.
constexpr size_t kDeFileId = 0;
constexpr size_t kDeIcon = 4;
constexpr size_t kDeDate = 40;
constexpr size_t kDeName = 44;
// Follows the name directly: 44 + 2 * 81 = 206. A change to kDirNameUnits moves this offset and
// the next.
constexpr size_t kDeMark = 206;    // little-endian
constexpr size_t kDeUnused = 208;  // raw

// TvNetAddr: the stored form's address area starts here.
constexpr size_t kNaArea = kTvNetAddrWireBytes - kTvAddrAreaBytes;
// Encoding and decoding swap the address area in place at kNaArea, so the stored and wire forms
// must have the same length.
static_assert(kTvNetAddrWireBytes == kTvNetAddrBytes);

// Converted words of a DirEntry as runs of (offset, word width, words), the
// layout FsSwapDirEntries walks.
struct SwapRun {
    uint16_t offset;
    uint8_t width;
    uint8_t words;
};
// Row, column, the mark and the raw tail have no run: single bytes have no order, and the mark is
// little-endian on the wire too. A new big-endian field needs a run here as well as a line in the
// encoder and decoder.
constexpr SwapRun kDirEntryRuns[] = {
    {kDeFileId, 4, 1},
    {kDeIcon + kIcFlags, 2, 1},
    {kDeIcon + kIcType, 4, 1},
    {kDeIcon + kIcWindow, 2, 4},
    {kDeIcon + kIcColor, 4, 5},  // color, bits and the three kept words
    {kDeDate, 4, 1},
    {kDeName, 2, kDirNameUnits},
};

}  // namespace

void UserAccessWireEncode(const UserAccess& u, uint8_t* p) {
    PutBe32(p, kUaUser, u.userId);
    PutBe32(p, kUaGroups, u.groups[0]);
    PutBe32(p, kUaGroups + 4, u.groups[1]);
}

UserAccess UserAccessWireDecode(const uint8_t* p) {
    UserAccess u;
    u.userId = GetBe32(p, kUaUser);
    u.groups[0] = GetBe32(p, kUaGroups);
    u.groups[1] = GetBe32(p, kUaGroups + 4);
    return u;
}

// Signed fields go through the unsigned type of the same width, which keeps their bits: row -1
// becomes 0xFF, windowX -2 becomes FF FE. The caller provides 36 writable bytes; nothing here
// checks that.
void IconInfoWireEncode(const IconInfo& icon, uint8_t* p) {
    p[kIcRow] = static_cast<uint8_t>(icon.row);
    p[kIcColumn] = static_cast<uint8_t>(icon.column);
    PutBe16(p, kIcFlags, icon.flags);
    PutBe32(p, kIcType, icon.type);
    PutBe16(p, kIcWindow, static_cast<uint16_t>(icon.windowX));
    PutBe16(p, kIcWindow + 2, static_cast<uint16_t>(icon.windowY));
    PutBe16(p, kIcWindow + 4, static_cast<uint16_t>(icon.windowWidth));
    PutBe16(p, kIcWindow + 6, static_cast<uint16_t>(icon.windowHeight));
    PutBe32(p, kIcColor, static_cast<uint32_t>(icon.color));
    PutBe32(p, kIcBits, icon.bits);
    // Loading little-endian and storing big-endian reverses each word: kept bytes 20 21 22 23
    // leave as 23 22 21 20.
    for (size_t i = 0; i < kIcKeptWords; ++i)
        PutBe32(p, kIcKept + 4 * i, GetLe32(icon.kept, 4 * i));
}

IconInfo IconInfoWireDecode(const uint8_t* p) {
    IconInfo icon;
    icon.row = static_cast<int8_t>(p[kIcRow]);
    icon.column = static_cast<int8_t>(p[kIcColumn]);
    icon.flags = GetBe16(p, kIcFlags);
    icon.type = GetBe32(p, kIcType);
    icon.windowX = static_cast<int16_t>(GetBe16(p, kIcWindow));
    icon.windowY = static_cast<int16_t>(GetBe16(p, kIcWindow + 2));
    icon.windowWidth = static_cast<int16_t>(GetBe16(p, kIcWindow + 4));
    icon.windowHeight = static_cast<int16_t>(GetBe16(p, kIcWindow + 6));
    icon.color = static_cast<int32_t>(GetBe32(p, kIcColor));
    icon.bits = GetBe32(p, kIcBits);
    // The mirror of the encoder's loop, so kept gets back the byte order it had before sending.
    for (size_t i = 0; i < kIcKeptWords; ++i)
        PutLe32(icon.kept, 4 * i, GetBe32(p, kIcKept + 4 * i));
    return icon;
}

void FileStatusWireEncode(const FileStatus& st, uint8_t* p) {
    PutBe16(p, kFsFlags, st.flags);
    PutBe16(p, kFsInstance, static_cast<uint16_t>(st.instance));
    PutBe32(p, kFsContainer, st.container);
    PutBe32(p, kFsCreated, st.created);
    PutBe32(p, kFsModified, st.modified);
    PutBe32(p, kFsLastRead, st.lastRead);
    PutBe32(p, kFsSize, st.size);
    PutBe32(p, kFsOwner, st.owner);
    for (size_t i = 0; i < 2; ++i) {
        PutBe32(p, kFsRwKeys + 4 * i, st.rwKeys[i]);
        PutBe32(p, kFsRoKeys + 4 * i, st.roKeys[i]);
    }
    PutBe16(p, kFsProtection, st.protection);
    // The cast to uint16_t stops sign extension: iconType -2 goes out as 00 00 FF FE, where a
    // direct widening would give FF FF FF FE.
    PutBe32(p, kFsIconWord, static_cast<uint16_t>(st.iconType));
    PutBe32(p, kFsOptionsSize, st.optionsSize);
    PutLe32(p, kFsObjectModified, st.objectModified);
    PutLe16(p, kFsStatusFlags, st.statusFlags);
}

FileStatus FileStatusWireDecode(const uint8_t* p) {
    FileStatus st;
    st.flags = GetBe16(p, kFsFlags);
    st.instance = static_cast<int16_t>(GetBe16(p, kFsInstance));
    st.container = GetBe32(p, kFsContainer);
    st.created = GetBe32(p, kFsCreated);
    st.modified = GetBe32(p, kFsModified);
    st.lastRead = GetBe32(p, kFsLastRead);
    st.size = GetBe32(p, kFsSize);
    st.owner = GetBe32(p, kFsOwner);
    for (size_t i = 0; i < 2; ++i) {
        st.rwKeys[i] = GetBe32(p, kFsRwKeys + 4 * i);
        st.roKeys[i] = GetBe32(p, kFsRoKeys + 4 * i);
    }
    st.protection = GetBe16(p, kFsProtection);
    // The high half of the word is ignored, and the cast restores the sign: 0xFFFE becomes -2.
    st.iconType = static_cast<int16_t>(GetBe32(p, kFsIconWord) & 0xFFFF);
    st.optionsSize = GetBe32(p, kFsOptionsSize);
    st.objectModified = GetLe32(p, kFsObjectModified);
    st.statusFlags = GetLe16(p, kFsStatusFlags);
    return st;
}

void DirEntryWireEncode(const DirEntry& e, uint8_t* p) {
    PutBe32(p, kDeFileId, e.fileId);
    IconInfoWireEncode(e.icon, p + kDeIcon);
    PutBe32(p, kDeDate, e.date);
    // At most 80 units; the terminator and everything after it go as 0.
    bool ended = false;
    for (size_t i = 0; i < kDirNameUnits; ++i) {
        // Once set, ended stays set, so characters left behind a terminator do not leave the
        // process: "ab", 0, "z" is sent as "ab", 0, 0. The test on the last index ends a name that
        // has no terminator of its own.
        ended = ended || i == kDirNameUnits - 1 || e.name[i] == 0;
        PutBe16(p, kDeName + 2 * i, ended ? 0 : e.name[i]);
    }
    PutLe16(p, kDeMark, e.newSinceBackup);
    std::memset(p + kDeUnused, 0, kDirEntryWireBytes - kDeUnused);
}

DirEntry DirEntryWireDecode(const uint8_t* p) {
    DirEntry e;
    e.fileId = GetBe32(p, kDeFileId);
    e.icon = IconInfoWireDecode(p + kDeIcon);
    e.date = GetBe32(p, kDeDate);
    GetBeChars(p, kDeName, e.name, kDirNameUnits);
    // A record whose 81 units are all nonzero loses its last one here, so the name can be used as
    // a terminated string.
    e.name[kDirNameUnits - 1] = 0;
    e.newSinceBackup = GetLe16(p, kDeMark);
    return e;
}

// Builds the stored form first and then swaps the address area within it. The lengths, pointer and
// family in front of the area keep their stored order.
void TvNetAddrWireEncode(const TvNetAddr& a, uint8_t* p) {
    EncodeTvNetAddr(a, std::span<uint8_t, kTvNetAddrBytes>(p, kTvNetAddrBytes));
    TvAddrSwap(p + kNaArea);
}

// Works on a local copy because the swap is done in place and the packet is const. On a refusal
// *out is left untouched.
int32_t TvNetAddrWireDecode(const uint8_t* p, TvNetAddr* out) {
    uint8_t stored[kTvNetAddrBytes];
    std::memcpy(stored, p, sizeof stored);
    TvAddrSwap(stored + kNaArea);
    TvNetAddr a = DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(stored));
    // Both lengths come from the packet, so each is held to the area size before the caller sees
    // the address.
    if (a.maxLen > kTvAddrAreaBytes || a.len > kTvAddrAreaBytes) return kFsBadArgument;
    *out = a;
    return 0;
}

// Converts whole records in place and leaves a partial one at the end as it is. A second call
// restores the first state. Unlike DirEntryWireEncode it swaps all 81 name units and clears
// nothing behind the terminator.
void FsSwapDirEntries(uint8_t* p, size_t bytes) {
    for (size_t at = 0; at + kDirEntryWireBytes <= bytes; at += kDirEntryWireBytes) {
        for (const SwapRun& run : kDirEntryRuns) {
            uint8_t* words = p + at + run.offset;
            size_t runBytes = static_cast<size_t>(run.width) * run.words;
            // The table holds widths 2 and 4 alone; any other width would be swapped as 4. Both
            // swaps take a byte count, 162 for the name.
            if (run.width == 2)
                Swap2(words, runBytes);
            else
                Swap4(words, runBytes);
        }
    }
}
