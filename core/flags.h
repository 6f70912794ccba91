// Core's system flag word: one 32-bit word for the whole Core program and
// all its processes, zero at start, read and changed only through its four
// operations (test, set, clear, match). The word is atomic: a process may set
// or clear bits while others test them.
#pragma once

#include <cstdint>

// Bits of the system flag word.
inline constexpr uint32_t kSysFlagReboot = 0x80000000;        // reboot required after an update
inline constexpr uint32_t kSysFlagRestart = 0x40000000;       // restart required after an update
inline constexpr uint32_t kSysFlagNodeCfgA = 0x20000000;      // node bit software files require
inline constexpr uint32_t kSysFlagFileService = 0x02000000;   // this node hosts the file service
inline constexpr uint32_t kSysFlagAssetManager = 0x01000000;  // this node hosts the asset manager
inline constexpr uint32_t kSysFlagDirectory = 0x00800000;     // this node hosts the directory
inline constexpr uint32_t kSysFlagNoUpdate = 0x00200000;      // automatic software update off
inline constexpr uint32_t kSysFlagNoWorkstation = 0x00080000;
inline constexpr uint32_t kSysFlagNodeCfgB = 0x00020000;      // node bit software files require
inline constexpr uint32_t kSysFlagSvcCfgNotice = 0x00010000;  // service configuration change
inline constexpr uint32_t kSysFlagXns = 0x00008000;           // transport XNS
inline constexpr uint32_t kSysFlagTcpIp = 0x00004000;         // transport TCP/IP
inline constexpr uint32_t kSysFlagNoFsConsole = 0x00002000;
inline constexpr uint32_t kSysFlagUpdateOnly = 0x00001000;
inline constexpr uint32_t kSysFlagService = 0x00000800;  // service mode
inline constexpr uint32_t kSysFlagNoLocalCfg = 0x00000400;

// The operations on any flag word. Test: 1 when any of `bits` is set. Match:
// 1 when `word` and `value` agree on every bit of `mask`.
void CoreFlagSet(uint32_t& word, uint32_t bits);
void CoreFlagClear(uint32_t& word, uint32_t bits);
int32_t CoreFlagTest(uint32_t word, uint32_t bits);
int32_t CoreFlagMatch(uint32_t word, uint32_t value, uint32_t mask);

// The same four on the system flag word.
void CoreSysFlagSet(uint32_t bits);
void CoreSysFlagClear(uint32_t bits);
int32_t CoreSysFlagTest(uint32_t bits);
int32_t CoreSysFlagMatch(uint32_t value, uint32_t mask);
