// The sections and keywords of the configuration files (local.cfg and the
// private configuration): the section record that the keyword readers fill,
// the readers, and the procedures that turn a [PFS], [AM] or [SVC] section
// into service-table entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/svctable.h"

inline constexpr int32_t kCfgSectionPfs = 1;
inline constexpr int32_t kCfgSectionAm = 2;
inline constexpr int32_t kCfgSectionSvc = 3;

inline constexpr size_t kCfgKeywordChars = 63;  // longer keywords match no row
inline constexpr size_t kCfgValueChars = 255;   // longer values are bad values
inline constexpr size_t kCfgTextBytes = 256;
inline constexpr size_t kCfgNameChars = 64;  // REALM_NAME and SVC_NAME: at most 63

// The section record, reset before each section.
struct CLCfgSection {
    uint32_t flags = 0;
    int32_t memory = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    char parms[kCfgTextBytes] = {};
    char exe[kCfgTextBytes] = {};  // a host path ('\' already turned into '/')
    int16_t compatibility = 0;
    int16_t realmNum = 0;
    char16_t realmName[kCfgNameChars] = {};
    char16_t svcName[kCfgNameChars] = {};
    int32_t svcType = 0;
    TvNetAddr net;
};

// Flags 0x1C000000 (session, auto-start, restart), MEMORY 0, reserved words 1
// and 0, COMPATIBILITY 2, REALM_NUM 1, everything else empty.
void CLCfgSectionReset(CLCfgSection* rec);

// A keyword reader: 0; kCoreBadValue (8027) for a value that does not
// convert; kCoreIllegalKeyword (8028) for a keyword the section does not
// allow. The value is at most kCfgValueChars characters.
using CLCfgReader = int32_t (*)(int32_t sectionType, const char* keyword, const char* value,
                                CLCfgSection* rec);
struct CLCfgKeyword {
    const char* keyword;
    CLCfgReader reader;
};
inline constexpr size_t kCLCfgKeywordCount = 13;
extern const CLCfgKeyword kCLCfgKeywords[kCLCfgKeywordCount];

// A section procedure: turns the record into entries; 0 or the code that
// ends Core.
using CLCfgSectionProc = int32_t (*)(const char* path, CLCfgSection* rec);
struct CLCfgSectionRow {
    int32_t type;
    const char* name;
    CLCfgSectionProc proc;
};
inline constexpr size_t kCLCfgSectionCount = 3;
extern const CLCfgSectionRow kCLCfgSections[kCLCfgSectionCount];

// "PFS", "AM", "SVC"; "" for another type.
const char* CLCfgSectionName(int32_t type);

// [PFS]: the node hosts the file service (the realm values, the entry
// "Primary File Svc" and the file-service console's entry).
int32_t CLCfgSetPFSInfo(const char* path, CLCfgSection* rec);
// [AM]: the node hosts the asset manager.
int32_t CLCfgSetAMInfo(const char* path, CLCfgSection* rec);
// [SVC]: one further service.
int32_t CLCfgSetSvcInfo(const char* path, CLCfgSection* rec);
// The entry "Primary File Service Console"; a failure ends Core.
void CoreEnterPFSConsole();

// The asset id of a service type a [SVC] section may name, 0 for others.
uint32_t CLCfgAssetIdOfType(uint32_t type);
