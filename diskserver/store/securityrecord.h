// The password and security record: 853 bytes at byte 0 of block 3 of the
// System volume, little-endian. This module holds its layout and codec, its
// defaults, and the one memory copy, loaded when the System disk is opened
// and written back to block 3 after every change. The password test, the
// policy and the directory handlers' use of the record are in the service
// (diskserver/service/security.h). Every call on the copy is thread safe
// (one lock guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
    // The 853 bytes as they were read (zero in a fresh record): the bytes
    // that no field above names (20-21, 36-37, 40-124, 448-453, 468-469,
    // 484-485) are written back from here as they were.
    uint8_t read[kSecurityRecordBytes] = {};
};

// Reads the record from the first 853 bytes of `p`.
SecurityRecord SecurityRecordDecode(const uint8_t* p);
// Writes the record over the first 853 bytes of `p`: the named fields, and
// the other bytes as the record was read.
void SecurityRecordEncode(const SecurityRecord& rec, uint8_t* p);

// The default policy (its 21 bytes).
SecurityPolicy SecurityPolicyDefaults();

// The 14-byte times record.
void SecurityTimesEncode(const SecurityTimes& t, uint8_t* p);
SecurityTimes SecurityTimesDecode(const uint8_t* p);

// Built-in values, settings whose defaults are the built-in ones:
//   ZORLO_DEFAULT_PASSWORD_FORM  stored form put in every password slot of a
//                                new record (26 characters)
//   ZORLO_PASSWORD_SALT          the console's 2-character password salt
//   ZORLO_SECURITY_DIGEST1..3    the three built-in digests (13 characters)
const char* SecurityDefaultPasswordForm();
const char* SecurityPasswordSalt();
const char* SecurityBuiltInDigest(int which);  // 1, 2 or 3

// Reads block 3 of the System volume (named by systemRootFid) into the copy;
// a block without the record magic gets the defaults (keeping its online
// word), written at once. 0 or the read's status; after a failure the copy
// is empty and nothing writes block 3 until a load succeeds.
int32_t SecurityRecordLoad();

// Stamps the time and writes the copy to block 3; the block's online word
// (kept by disk online and offline) is left as it is. 0, the status of the
// block read or write, or the failed load's status.
int32_t SecurityRecordWrite();

// A copy of the memory record (for the consoles and tests).
SecurityRecord SecurityRecordGet();

// Runs `read` on the memory copy under its lock.
void SecurityRecordRead(const std::function<void(const SecurityRecord&)>& read);

// Runs `change` on the memory copy under its lock, then writes the copy as
// SecurityRecordWrite does. When that write fails, `failed` (may be empty)
// runs on the copy before the lock is let go; otherwise the memory copy
// keeps the change. Returns the write's status.
int32_t SecurityRecordChange(const std::function<void(SecurityRecord&)>& change,
                             const std::function<void(SecurityRecord&)>& failed = {});
