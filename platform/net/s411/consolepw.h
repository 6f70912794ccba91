// Console passwords: the password test and the password salt that a console
// asks the file server for, through the console agent of the service's host.
//
// Both are directory requests to the file server's directory end point (port
// type 3) of the system root's host, or of this node when the system area
// has none: S411_PASSWDTEST (40, reply 41) and S411_PASSWDSALTFS (100, reply
// 101). Their records and item tables are here, once, for both ends: the
// file server's handlers parse and answer with the same tables.
//
// Records as the directory carries them (KDAT streams; in memory the byte
// image below, integers in host order as KDAT reads them):
//   password test, 216 bytes: u32 flags at 0 (0x4: change the password when
//     the test passes; 0x40 is set by the test for level 6), 36-byte form at
//     4, 36-byte new form at 40, u32 level at 76, 64-unit name at 80, u32 at
//     208 (not read), u32 result at 212;
//   salt, 134 bytes: u32 level at 0, 64-unit name at 4, 2 salt bytes at 132.
//
// The console agent's password check carries the password-test record as its
// data in the little-endian image (Encode/DecodeConsolePwRecord). No call
// here logs, traces or keeps any part of a record; the images a call makes
// are cleared before it returns. Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kdat/kdat.h"

// Request and reply codes.
inline constexpr uint16_t kS411PasswdTest = 40;
inline constexpr uint16_t kS411PasswdTestReply = 41;
inline constexpr uint16_t kS411PasswdSaltFs = 100;
inline constexpr uint16_t kS411PasswdSaltFsReply = 101;

// Record sizes (the extents of their item tables) and field offsets.
inline constexpr size_t kPasswdTestBytes = 216;
inline constexpr size_t kPasswdSaltBytes = 134;
inline constexpr size_t kPasswdFormBytes = 36;
inline constexpr size_t kPasswdNameUnits = 64;
inline constexpr size_t kPtFlags = 0;
inline constexpr size_t kPtForm = 4;
inline constexpr size_t kPtNewForm = 40;
inline constexpr size_t kPtLevel = 76;
inline constexpr size_t kPtName = 80;
inline constexpr size_t kPtSpare = 208;
inline constexpr size_t kPtResult = 212;
inline constexpr uint32_t kPtChangeFlag = 0x4;  // change the password when the test passes
inline constexpr size_t kPsLevel = 0;
inline constexpr size_t kPsName = 4;
inline constexpr size_t kPsSalt = 132;

extern const KdatItem PasswdTestItems[7];
extern const KdatItem PasswdSaltItems[3];

// The password-test record.
struct ConsolePwRecord {
    uint32_t flags = 0;
    char form[kPasswdFormBytes] = {};
    char newForm[kPasswdFormBytes] = {};
    uint32_t level = 0;
    char16_t name[kPasswdNameUnits] = {};
    uint32_t spare = 0;
    int32_t result = 0;
};
// Its little-endian image, as the console agent carries it, and back.
void EncodeConsolePwRecord(const ConsolePwRecord& r, std::span<uint8_t, kPasswdTestBytes> out);
ConsolePwRecord DecodeConsolePwRecord(std::span<const uint8_t, kPasswdTestBytes> in);

// The salt request: the request's code word (the level), the target
// service's name, and the salt the file server gives.
struct ConsolePwSaltRecord {
    int32_t code = 0;
    char16_t name[kPasswdNameUnits] = {};
    uint8_t salt[2] = {};
};

// The result of both calls when no file server answers within the
// directory's wait.
inline constexpr int32_t kConsolePwNoAnswer = -100;
// Result words of a password test that passed: the form matches the
// level's slot (43; 44 for the administrator's level 6).
inline constexpr int32_t kConsolePwPassed = 43;
inline constexpr int32_t kConsolePwPassedAdmin = 44;

// The password test: the reply's result word (43 or 44 passed, -45 refused,
// 45 or -47 after a change, ...), kConsolePwNoAnswer when no file server
// answers, or the directory client's status when the request cannot be sent.
int32_t ConsolePw(const ConsolePwRecord& record);
// The salt of record->code's level: 0 with record->salt set from the reply;
// kConsolePwNoAnswer (or the directory client's status) with the salt bytes
// unchanged.
int32_t ConsolePwGetSalt(ConsolePwSaltRecord* record);
