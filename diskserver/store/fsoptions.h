// The options fork (fork 1) behind its access test. The options of the
// System volume's top container are not stored: they are built from, and
// written into, the password and security record that the disk service
// keeps, through the source it installs here.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/volumerecord.h"

inline constexpr int32_t kFsNoPolicyItem = kFsBadHandle;  // the options fork holds no policy item
inline constexpr uint8_t kOptDesktopKind = 5;
inline constexpr uint8_t kOptPolicyKind = 23;
inline constexpr size_t kOptDesktopItemBytes = 68;
inline constexpr size_t kOptPolicyItemBytes = 18;
inline constexpr size_t kDesktopRecordBytes = 32;
inline constexpr size_t kPolicyValuesBytes = 14;  // three u32 and a u16, little-endian

// What the top container's options are made of.
struct TopOptionsSource {
    // The System desktop record (32 bytes, little-endian): u32 administrator
    // user id at 0, a NUL-terminated 8-bit text at 4 (at most 15 characters),
    // u32 words at 20, 24 and 28.
    void (*desktopRecord)(uint8_t* record);
    // The security policy values (the times record of the security record).
    void (*getPolicyValues)(uint8_t* values);
    // Stores new values and writes the record: 0 or the write's status.
    int32_t (*setPolicyValues)(const uint8_t* values);
};
// Installs the source (null: the items carry zeros and a set is refused
// with -101).
void FsSetTopOptionsSource(const TopOptionsSource* source);

// Reads the options fork after testing read access (-103). Modes and
// results as FsRead on fork 1; the user is the caller's. For systemRootFid
// the options are built: a u16 1, the 68-byte desktop item {u16 5, u16 68,
// the record's text, and at 40, 44, 48, 52 its words 24, 28, 0, 20}, the
// 18-byte policy item {u16 23, u16 18, the 14 value bytes} and the end item
// {0, 2}: 90 bytes in one buffer, which mode 1 delivers as the reply through
// the transaction's callback and modes 2 and 3 return in *chain.
int32_t FsGetOptions(const UserAccess& user, int32_t mode, const ReadTarget& target, int32_t offset,
                     int32_t length, FsBuffer** chain);

// Writes the options fork after testing write access (-103); modes and
// results as FsWrite on fork 1. For systemRootFid the first buffer holds a
// u16 and items {u8 kind, u8 length (the whole item), ...}: the policy item
// (kind 23, at least 18 bytes) gives new values from its bytes 4-17 and the
// result is 0; a kind 0 before it, or no policy item, gives -101; an item
// length below 2 or past the data, or a short policy item, gives -110. The
// chain is consumed on every path.
int32_t FsSetOptions(const UserAccess& user, int32_t mode, FsBuffer* buf, VolumeRecord* vol);
