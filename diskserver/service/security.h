// The uses of the System volume's password and security record (its memory
// copy, load and write are in diskserver/store/securityrecord.h): the
// password test, change and salt requests of the directory handlers, the
// policy and times of the option requests, the built-in users and the
// console settings. Every call is thread safe.
#pragma once

#include <cstdint>

#include "diskserver/store/securityrecord.h"
#include "platform/net/s411/consolepw.h"

// Result codes of the password requests.
inline constexpr int32_t kPasswordMatches = kConsolePwPassed;
inline constexpr int32_t kPasswordMatchesAdmin = kConsolePwPassedAdmin;  // level 6
inline constexpr int32_t kPasswordMismatch = -45;
inline constexpr int32_t kPasswordChanged = 45;
inline constexpr int32_t kPasswordBadLevel = -47;
inline constexpr uint32_t kPasswordAdminFlag = 0x40;  // set by a level-6 match
inline constexpr int kAdminLevel = 6;

// The fields of a password request that these calls use.
struct PasswordRequest {
    uint32_t flags = 0;
    char form[kPasswordSlotBytes] = {};
    char newForm[kPasswordSlotBytes] = {};
    uint32_t level = 0;
};

// 43 in *result when the form matches the level's slot (27 characters
// compared), 44 for level 6 with flag 0x40 set in the request; -45 when it
// differs, when the slot is empty, or for a level outside 2-9. Returns 0.
int32_t PasswordTest(PasswordRequest& request, int32_t* result);

// Stores the request's new form (at most 35 characters, terminated) in the
// level's slot and writes the record: 45 in *result, or -47 for a level
// outside 2-9 (nothing stored). Returns 0, or the status of the record write
// that failed (the memory copy keeps the new form).
int32_t PasswordChange(const PasswordRequest& request, int32_t* result);

// The first two characters of the level's slot, or two zero bytes for a
// level outside 2-9.
void PasswordSalt(uint32_t level, char salt[2]);

// The policy and times: Get copies out (0); Set copies in and writes the
// record: 0, or the status of the write that failed (the memory copy keeps
// the change).
int32_t SecurityGetPolicy(SecurityPolicy* policy);
int32_t SecuritySetPolicy(const SecurityPolicy& policy);
int32_t SecurityGetTimes(SecurityTimes* times);
int32_t SecuritySetTimes(const SecurityTimes& times);

// Installs the source of the System volume's top-container options
// (FsSetTopOptionsSource): the desktop record is the administrator's user
// record without its password form (user id at 0, the name "System" as 8-bit
// text at 4, the home container at 20, the two words -1 at 24 and 28), the
// policy values are the times record, and a set stores new times.
void SecurityInstallTopOptions();

// A user record for the directory's user lookup.
struct SecurityUser {
    uint32_t userId = 0;
    char passwordForm[kPasswordSlotBytes] = {};
    uint32_t home = 0;
    int32_t words[2] = {-1, -1};
    char16_t name[16] = {};
};
int32_t SecurityAdminUser(SecurityUser* user);  // the administrator, level-6 form
int32_t SecurityUser9(SecurityUser* user);      // user 9, console level-2 password
int32_t SecurityUser3853(SecurityUser* user);   // user 3853, console level-4 password

// -1 when the record holds no console settings; else the 365 bytes, 0.
int32_t GetConsoleSettings(uint8_t settings[kConsoleSettingsBytes]);
// Stores the 365 bytes and writes the record; when the write fails the
// settings count as not stored again and the write's status is returned.
int32_t SetConsoleSettings(const uint8_t settings[kConsoleSettingsBytes]);

// A two-character salt of the crypt alphabet, in a static buffer.
const char* MakeSalt();
