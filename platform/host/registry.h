// Settings: the stand-in for the Windows registry keys of the system. Each key
// is one settings file that users may edit by hand:
//   HKCU "SOFTWARE\Zorlo\Solo Edition"  ZORLO_SETTINGS_FILE, else
//        ${XDG_CONFIG_HOME:-~/.config}/zorlo/solo-edition.ini
//   HKLM "SOFTWARE\Zorlo\Server"        ZORLO_SERVER_SETTINGS_FILE, else
//        ${XDG_CONFIG_HOME:-~/.config}/zorlo/server.ini
// A key exists when its file does.
//
// The file's form (that of a registry export, so each value keeps its type):
//   [HKEY_CURRENT_USER\SOFTWARE\Zorlo\Solo Edition]
//   "Directory"="/home/me/zorlo/build"
//   "Pod Size"=dword:00000400
// A text value is REG_SZ, with '\' written "\\" and '"' written "\""; a dword
// value (REG_DWORD) is "dword:" and one to eight hexadecimal digits. Value
// names match ignoring case (ASCII). Blank lines and lines beginning with ';'
// or '#' are comments. Any other line that is not a value is skipped when
// read, with one warning on standard error that names the file, the line and
// its text, and is kept as it stands when the file is rewritten.
//
// Every change rewrites the whole file atomically (a temporary file beside it,
// written and synced, then renamed over it, the folder synced) under an
// exclusive lock on "<file>.lock", re-reading the file under that lock: two
// programs changing values at once never lose each other's values, and a
// reader sees the old file or the new one, never half a file. A query reads the
// file afresh. Every call is thread safe.
#pragma once

#include <cstdint>
#include <string>

enum class RegRoot : int32_t { kCurrentUser, kLocalMachine };

inline constexpr char kSoloEditionKey[] = "SOFTWARE\\Zorlo\\Solo Edition";
inline constexpr char kServerKey[] = "SOFTWARE\\Zorlo\\Server";

// Value types (Windows values).
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegDword = 4;

// Access rights of an open key (Windows values).
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;

// Results (Windows error codes).
inline constexpr int32_t kRegOk = 0;
inline constexpr int32_t kRegNotFound = 2;      // no such key (file) or value
inline constexpr int32_t kRegAccessDenied = 5;  // the key is not open for this, or unreadable
inline constexpr int32_t kRegWriteFault = 29;   // the file could not be rewritten
inline constexpr int32_t kRegBadKey = 1010;     // a key this host keeps no file for

struct RegKey {
    std::string file;    // the settings file
    std::string header;  // "[HKEY_CURRENT_USER\SOFTWARE\...]"
    uint32_t access = 0; // 0: closed
};

struct RegValue {
    uint32_t type = 0;  // kRegSz or kRegDword
    std::string text;   // kRegSz
    uint32_t dword = 0; // kRegDword
};

// The file of the key `subKey` under `root`, "" for a key that has none.
std::string HostRegKeyFile(RegRoot root, const char* subKey);
// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* HostRegRootName(RegRoot root);

// Opens an existing key with `access`: kRegOk; kRegNotFound when its file does
// not exist; kRegBadKey for an unknown key.
int32_t HostRegOpenKey(RegRoot root, const char* subKey, uint32_t access, RegKey* key);
// Opens the key, making its file (with its header line) and folder when
// missing: kRegOk, kRegBadKey, or kRegWriteFault.
int32_t HostRegCreateKey(RegRoot root, const char* subKey, uint32_t access, RegKey* key);

// Reads the value `name` with its type: kRegOk; kRegNotFound when the value
// (or the file) is missing; kRegAccessDenied when the key is not open for
// query or the file cannot be read.
int32_t HostRegQueryValue(const RegKey& key, const char* name, RegValue* value);

// Sets (adds or replaces) a text or a dword value, or deletes one: kRegOk;
// kRegAccessDenied when the key is not open for setting; kRegNotFound when
// the file is gone (or, for a delete, the value is missing); kRegWriteFault
// when the file could not be rewritten (the old file is then left as it was).
// Names and texts may not hold line ends (kRegAccessDenied is not used for
// that: such a call gives kRegWriteFault and changes nothing).
int32_t HostRegSetText(const RegKey& key, const char* name, const std::string& text);
int32_t HostRegSetDword(const RegKey& key, const char* name, uint32_t value);
int32_t HostRegDeleteValue(const RegKey& key, const char* name);

void HostRegCloseKey(RegKey* key);
