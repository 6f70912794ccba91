// DirEntry and IconInfo codecs.
#include "diskserver/store/dirent.h"

#include "platform/kernel/byteorder.h"

namespace {

// IconInfo offsets.
constexpr size_t kIconRow = 0;
constexpr size_t kIconColumn = 1;
constexpr size_t kIconFlags = 2;
constexpr size_t kIconType = 4;
constexpr size_t kIconX = 8;
constexpr size_t kIconY = 10;
constexpr size_t kIconWidth = 12;
constexpr size_t kIconHeight = 14;
constexpr size_t kIconColor = 16;
constexpr size_t kIconBits = 20;
constexpr size_t kIconKept = 24;

// DirEntry offsets.
constexpr size_t kEntFileId = 0;
// The 36-byte icon record fills bytes 4 to 39, so the date follows at 40 with no gap.
constexpr size_t kEntIcon = 4;
constexpr size_t kEntDate = 40;
// The name takes 81 two-byte units, 162 bytes from 44, which puts the next field at 206.
constexpr size_t kEntName = 44;
constexpr size_t kEntNewSinceBackup = 206;
constexpr size_t kEntUsedBytes = 208;

}  // namespace

void IconInfoEncode(const IconInfo& icon, uint8_t* p) {
    p[kIconRow] = static_cast<uint8_t>(icon.row);
    p[kIconColumn] = static_cast<uint8_t>(icon.column);
    PutLe16(p, kIconFlags, icon.flags);
    PutLe32(p, kIconType, icon.type);
    // The casts keep the bit pattern of a negative coordinate: -2 is stored as 0xFFFE, and the
    // decoder's cast to int16_t gives -2 back.
    PutLe16(p, kIconX, static_cast<uint16_t>(icon.windowX));
    PutLe16(p, kIconY, static_cast<uint16_t>(icon.windowY));
    PutLe16(p, kIconWidth, static_cast<uint16_t>(icon.windowWidth));
    PutLe16(p, kIconHeight, static_cast<uint16_t>(icon.windowHeight));
    PutLe32(p, kIconColor, static_cast<uint32_t>(icon.color));
    PutLe32(p, kIconBits, icon.bits);
    for (size_t i = 0; i < sizeof icon.kept; ++i)
        p[kIconKept + i] = icon.kept[i];
}

IconInfo IconInfoDecode(const uint8_t* p) {
    IconInfo icon;
    // Going through int8_t restores the sign, so a stored 0xFF reads as -1 and not 255.
    icon.row = static_cast<int8_t>(p[kIconRow]);
    icon.column = static_cast<int8_t>(p[kIconColumn]);
    icon.flags = GetLe16(p, kIconFlags);
    icon.type = GetLe32(p, kIconType);
    icon.windowX = static_cast<int16_t>(GetLe16(p, kIconX));
    icon.windowY = static_cast<int16_t>(GetLe16(p, kIconY));
    icon.windowWidth = static_cast<int16_t>(GetLe16(p, kIconWidth));
    icon.windowHeight = static_cast<int16_t>(GetLe16(p, kIconHeight));
    icon.color = static_cast<int32_t>(GetLe32(p, kIconColor));
    icon.bits = GetLe32(p, kIconBits);
    for (size_t i = 0; i < sizeof icon.kept; ++i)
        icon.kept[i] = p[kIconKept + i];
    return icon;
}

void DirEntryEncode(const DirEntry& e, uint8_t* p) {
    PutLe32(p, kEntFileId, e.fileId);
    IconInfoEncode(e.icon, p + kEntIcon);
    PutLe32(p, kEntDate, e.date);
    // All 81 units are written, so the name first goes through a zero-filled copy; otherwise
    // whatever follows the terminator in e.name would land in the block.
    MChar name[kDirNameUnits];
    DirNameCopy(name, e.name);
    PutLeChars(p, kEntName, name, kDirNameUnits);
    PutLe16(p, kEntNewSinceBackup, e.newSinceBackup);
    // The buffer may still hold an earlier entry, so the tail is cleared explicitly.
    for (size_t i = kEntUsedBytes; i < kDirEntryBytes; ++i)
        p[i] = 0;
}

DirEntry DirEntryDecode(const uint8_t* p) {
    DirEntry e;
    e.fileId = GetLe32(p, kEntFileId);
    e.icon = IconInfoDecode(p + kEntIcon);
    e.date = GetLe32(p, kEntDate);
    GetLeChars(p, kEntName, e.name, kDirNameUnits);
    // Readers such as NameKey walk to the first 0 and would run past the array if the block held
    // 81 nonzero units.
    e.name[kDirNameChars] = 0;
    e.newSinceBackup = GetLe16(p, kEntNewSinceBackup);
    return e;
}

FileId DirEntryFileId(const uint8_t* p) {
    return GetLe32(p, kEntFileId);
}

// Freeing a slot with fid 0 leaves the old name and icon bytes behind, so readers must test the id
// before trusting them.
void DirEntrySetFileId(uint8_t* p, FileId fid) {
    PutLe32(p, kEntFileId, fid);
}

bool DirEntryIsNew(const uint8_t* p) {
    return GetLe16(p, kEntNewSinceBackup) != 0;
}

void DirEntryClearNew(uint8_t* p) {
    PutLe16(p, kEntNewSinceBackup, 0);
}

void DirNameCopy(MChar* dst, const MChar* src) {
    MStrNCpy(dst, src, static_cast<int32_t>(kDirNameUnits));
    // With 81 or more characters in src, the copy puts a character in unit 80, and this overwrites
    // it.
    dst[kDirNameChars] = 0;
}
