// FsFd and FileStatus codecs.
#include "diskserver/store/filestatus.h"

#include "platform/kernel/byteorder.h"

namespace {

// Converts between the 60 status bytes at the head of a descriptor block and a FileStatus, and
// reads or writes single fields in place. The offsets below are the on-disk layout, shared by the
// codec and the field calls, so changing one changes the meaning of existing volumes. The
// functions check neither pointers nor indexes; the caller supplies a large enough buffer.
constexpr size_t kOffFlags = 0;
constexpr size_t kOffInstance = 2;
constexpr size_t kOffContainer = 4;
constexpr size_t kOffCreated = 8;
constexpr size_t kOffModified = 12;
constexpr size_t kOffLastRead = 16;
constexpr size_t kOffSize = 20;
constexpr size_t kOffOwner = 24;
constexpr size_t kOffRwKeys = 28;
constexpr size_t kOffRoKeys = 36;
constexpr size_t kOffProtection = 44;
constexpr size_t kOffIconType = 46;
// Upper half of the 32-bit icon word that starts at byte 46. The fields after it are therefore not
// aligned to 4 bytes.
constexpr size_t kOffIconHigh = 48;
constexpr size_t kOffOptionsSize = 50;
constexpr size_t kOffObjectModified = 54;
constexpr size_t kOffStatusFlags = 58;

// Each fork takes 103 direct and 3 indirect pointers, 424 bytes: fork 1 fills 88-511 and fork 0
// fills 600-1023, the end of the block.
constexpr size_t kForkBase[2] = {600, 88};  // direct pointers of fork 0 and fork 1

}  // namespace

FileStatus FileStatusDecode(const uint8_t* p) {
    FileStatus st;
    st.flags = GetLe16(p, kOffFlags);
    st.instance = static_cast<int16_t>(GetLe16(p, kOffInstance));
    st.container = GetLe32(p, kOffContainer);
    st.created = GetLe32(p, kOffCreated);
    st.modified = GetLe32(p, kOffModified);
    st.lastRead = GetLe32(p, kOffLastRead);
    st.size = GetLe32(p, kOffSize);
    st.owner = GetLe32(p, kOffOwner);
    for (int i = 0; i < 2; ++i) {
        st.rwKeys[i] = GetLe32(p, kOffRwKeys + 4 * i);
        st.roKeys[i] = GetLe32(p, kOffRoKeys + 4 * i);
    }
    st.protection = GetLe16(p, kOffProtection);
    st.iconType = static_cast<int16_t>(GetLe16(p, kOffIconType));
    st.optionsSize = GetLe32(p, kOffOptionsSize);
    st.objectModified = GetLe32(p, kOffObjectModified);
    st.statusFlags = GetLe16(p, kOffStatusFlags);
    return st;
}

void FileStatusEncode(const FileStatus& st, uint8_t* p) {
    PutLe16(p, kOffFlags, st.flags);
    PutLe16(p, kOffInstance, static_cast<uint16_t>(st.instance));
    PutLe32(p, kOffContainer, st.container);
    PutLe32(p, kOffCreated, st.created);
    PutLe32(p, kOffModified, st.modified);
    PutLe32(p, kOffLastRead, st.lastRead);
    PutLe32(p, kOffSize, st.size);
    PutLe32(p, kOffOwner, st.owner);
    for (int i = 0; i < 2; ++i) {
        PutLe32(p, kOffRwKeys + 4 * i, st.rwKeys[i]);
        PutLe32(p, kOffRoKeys + 4 * i, st.roKeys[i]);
    }
    PutLe16(p, kOffProtection, st.protection);
    PutLe16(p, kOffIconType, static_cast<uint16_t>(st.iconType));
    // Written as 0 even for a negative icon type, so encoding over a descriptor block erases the
    // sign extension that FdSetIconWord stored.
    PutLe16(p, kOffIconHigh, 0);
    PutLe32(p, kOffOptionsSize, st.optionsSize);
    PutLe32(p, kOffObjectModified, st.objectModified);
    PutLe16(p, kOffStatusFlags, st.statusFlags);
}

// Dates, sizes and flags are left out, so changing them never alters the sum.
uint32_t FileStatusAccessSum(const FileStatus& st) {
    return st.owner + st.rwKeys[0] + st.rwKeys[1] + st.roKeys[0] + st.roKeys[1] + st.protection;
}

size_t FdDirectOffset(int fork, int i) {
    return kForkBase[fork] + 4 * static_cast<size_t>(i);
}

// The indirect pointers follow the last direct one: level 1 of fork 0 is 600 + 4 * 103 = 1012.
// Level 0 would land on direct pointer 102.
size_t FdIndirectOffset(int fork, int level) {
    return kForkBase[fork] + 4 * static_cast<size_t>(kForkDirect + level - 1);
}

uint16_t FdFlags(const uint8_t* fd) {
    return GetLe16(fd, kOffFlags);
}
// Replaces the whole word; to change one bit, start from FdFlags.
void FdSetFlags(uint8_t* fd, uint16_t flags) {
    PutLe16(fd, kOffFlags, flags);
}
int16_t FdInstance(const uint8_t* fd) {
    return static_cast<int16_t>(GetLe16(fd, kOffInstance));
}
void FdSetInstance(uint8_t* fd, int16_t instance) {
    PutLe16(fd, kOffInstance, static_cast<uint16_t>(instance));
}
uint16_t FdProtection(const uint8_t* fd) {
    return GetLe16(fd, kOffProtection);
}
void FdSetProtection(uint8_t* fd, uint16_t protection) {
    PutLe16(fd, kOffProtection, protection);
}
void FdSetContainer(uint8_t* fd, FileId container) {
    PutLe32(fd, kOffContainer, container);
}
void FdSetOwner(uint8_t* fd, uint32_t owner) {
    PutLe32(fd, kOffOwner, owner);
}
void FdSetIconWord(uint8_t* fd, int16_t iconType) {
    // The cast through int32_t extends the sign before the 4-byte write: -5 is stored as FB FF FF
    // FF.
    PutLe32(fd, kOffIconType, static_cast<uint32_t>(static_cast<int32_t>(iconType)));
}
