// The plain records that file-service requests carry and the client
// library's calls take and return: a file's status, its icon record, a
// container entry and the requesting user. Host-order values only; the wire
// forms are in fswire.h, and the disk server keeps the stored forms of the
// same records (little-endian) in its store.
#pragma once

#include <cstdint>

#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

// `FileStatus::flags` bits.
inline constexpr uint16_t kFdKindMask = 0x00FF;  // 0 file, 1 container
inline constexpr uint16_t kFdKindFile = 0;
inline constexpr uint16_t kFdKindContainer = 1;
inline constexpr uint16_t kFdNotifyRead = 0x0100;
inline constexpr uint16_t kFdNotifyWrite = 0x0200;
inline constexpr uint16_t kFdInUse = 0x8000;

// `FileStatus::protection` bits; only these four are valid.
inline constexpr uint16_t kProtPublicRO = 0x20;
inline constexpr uint16_t kProtPublicRW = 0x02;
inline constexpr uint16_t kProtInheritsRO = 0x10;
inline constexpr uint16_t kProtInheritsRW = 0x01;
inline constexpr uint16_t kProtValidMask = 0x33;

// The 60-byte status of a file, as kept at the start of its descriptor and
// as sent in status requests.
struct FileStatus {
    uint16_t flags = 0;
    int16_t instance = 0;
    FileId container = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint32_t lastRead = 0;
    uint32_t size = 0;
    uint32_t owner = 0;
    uint32_t rwKeys[2] = {0, 0};
    uint32_t roKeys[2] = {0, 0};
    uint16_t protection = 0;
    int16_t iconType = 0;
    uint32_t optionsSize = 0;
    uint32_t objectModified = 0;
    uint16_t statusFlags = 0;
};

inline constexpr int32_t kDirNameChars = 80;  // longest name of an entry
inline constexpr size_t kDirNameUnits = 81;   // the name field: 80 units and a 0

// Icon info flag cleared when a file is created.
inline constexpr uint16_t kIconFlagCleared = 0x0002;

// The icon record of a file's entry in a container.
struct IconInfo {
    int8_t row = 0;  // desktop grid
    int8_t column = 0;
    uint16_t flags = 0;
    uint32_t type = 0;  // low 16 bits become the file's icon type at creation
    int16_t windowX = 0;
    int16_t windowY = 0;
    int16_t windowWidth = 0;
    int16_t windowHeight = 0;
    int32_t color = 0;
    uint32_t bits = 0;      // icon-specific
    uint8_t kept[12] = {};  // carried as they are
};

// One entry of a container.
struct DirEntry {
    FileId fileId = 0;  // 0: free slot
    IconInfo icon;
    uint32_t date = 0;
    MChar name[kDirNameUnits] = {};  // always terminated (unit 80 is 0)
    uint16_t newSinceBackup = 0;     // 1 when added, cleared by a backup walk
};

// The caller of a file operation: user id and two group masks.
struct UserAccess {
    uint32_t userId = 0;
    uint32_t groups[2] = {0, 0};
};

// The disk server's own user: owner of every volume's top containers.
inline constexpr uint32_t kSuperUserId = 3853;
// The in-process stubs' user and the transfer engine's superuser.
inline constexpr UserAccess kLocalUser{42, {0xFFFFFFFF, 0xFFFFFFFF}};
inline constexpr UserAccess kSuperUser{kSuperUserId, {0, 0}};
