// The password and security record: 853 bytes at byte 0 of block 3 of the
// System volume, little-endian. This module is only its layout and codec;
// security.h keeps the memory copy and the operations on it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSecurityRecordBytes = 853;
inline constexpr uint16_t kSecurityMagic = 0x5631;
// Older records of other volumes carry this magic; only the start-up mount
// accepts it.
inline constexpr uint16_t kSecurityMagicOld = 0x5668;
inline constexpr size_t kSecurityMagicOffset = 38;

inline constexpr int kPasswordLevelFirst = 2;
inline constexpr int kPasswordLevelLast = 9;
inline constexpr int kPasswordSlots = 8;
inline constexpr size_t kPasswordSlotBytes = 36;
inline constexpr size_t kDigestBytes = 14;  // 13 characters and a NUL
inline constexpr size_t kSecurityPolicyBytes = 21;
inline constexpr size_t kConsoleSettingsBytes = 365;

// The policy is handed to and taken from the directory whole; the disk
// server interprets none of its fields.
struct SecurityPolicy {
    uint8_t bytes[kSecurityPolicyBytes] = {};
};

// Times record as exchanged with the option requests (14 bytes).
struct SecurityTimes {
    uint32_t time1 = 0;
    uint32_t time2 = 0;
    uint32_t time3 = 0;
    uint16_t counter = 0;
};
inline constexpr size_t kSecurityTimesBytes = 14;

struct SecurityRecord {
    uint16_t onlineWord = 0;
    uint32_t lastWrite = 0;
    char digest1[kDigestBytes] = {};
    char digest3[kDigestBytes] = {};
    uint16_t magic = 0;
    char passwords[kPasswordSlots][kPasswordSlotBytes] = {};
    SecurityPolicy policy;
    SecurityTimes times;
    char digest1Again[kDigestBytes] = {};
    char digest2[kDigestBytes] = {};
    uint16_t consolePresent = 0;
    uint8_t console[kConsoleSettingsBytes] = {};
};

// Reads the record from the first 853 bytes of `p`.
SecurityRecord SecurityRecordDecode(const uint8_t* p);
// Writes the record over the first 853 bytes of `p`; reserved bytes become 0.
void SecurityRecordEncode(const SecurityRecord& rec, uint8_t* p);

// The default policy (its 21 bytes).
SecurityPolicy SecurityPolicyDefaults();

// The 14-byte times record.
void SecurityTimesEncode(const SecurityTimes& t, uint8_t* p);
SecurityTimes SecurityTimesDecode(const uint8_t* p);
