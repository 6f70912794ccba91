// The launcher's settings (the HKCU key "SOFTWARE\Zorlo\Solo Edition", a
// settings file here) turned into the environment of the launcher, which Core,
// the workstation and volprep inherit, its current folder and PATH, Core's
// command line, and the workstation's screen size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/registry.h"

// The longest text value taken; a longer one counts as absent.
inline constexpr size_t kSettingTextChars = 256;
// The longest command line Core is started with.
inline constexpr size_t kCoreCmdLineChars = 256;

// Opens the launcher's key: a registry result (kRegOk when open).
int32_t OpenSettings(uint32_t access, RegKey* key);
// A text value; nothing when it is absent, not text, or longer than 256
// characters.
std::optional<std::string> SettingText(const RegKey& key, const char* name);
// A u32 value; nothing when it is absent or not a dword.
std::optional<uint32_t> SettingDword(const RegKey& key, const char* name);

// Applies the settings in order; every argument may be null (installDir,
// which also becomes the launcher's installation folder: the Directory
// group is skipped; coreCmdLine: no command line
// and no first-run or update-run handling; options: "Options" not read).
// Clears *firstRun and *updateRun, then sets them. 1 when every required
// value was present and every step succeeded, else 0 after a message.
int32_t ApplySettings(std::string* installDir, std::string* coreCmdLine, uint32_t* options,
                      int32_t* firstRun, int32_t* updateRun);

// 1 when the key opens and "Directory" and "Realm" are present and not empty.
int32_t IsConfigured();

// "Current Screen Size", 0 when the key or value is absent.
uint32_t ReadScreenSize();
// Stores "Current Screen Size": 1, or 0 (reported in the log) when it could
// not be written.
int32_t WriteScreenSize(uint32_t id);
// Sets ZORLO_WS_ROWS and ZORLO_WS_COLS for the screen size `id`: 1, or 0 for
// another id or when the key cannot be opened (custom size).
int32_t ApplyScreenSize(uint32_t id);

// Asks whether to update the settings when a required value is missing; on
// Yes, unless a configuration dialog is open, runs the configuration.
void PromptMissingValue(const char* valueName);
