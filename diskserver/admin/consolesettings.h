// The settings all FS consoles share: the prompt the console program shows
// and the stored password forms of the operator (2), system (3) and
// superuser (4) levels. One copy in memory, loaded from the System disk's
// security record when the consoles start and written back there after
// every change; the security record keeps its 365 bytes.
//
// Passwords are stored forms (26 characters of the CryptPassword alphabet
// '.', '/', digits, letters; their first two are the salt), compared as
// secrets: both texts cut at their NUL within 36 bytes, the rest zeroed,
// then all 36 bytes compared in constant time. No password or form reaches
// a trace, a log or console output.
//
// Every call is thread safe: the copy has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/securityrecord.h"
#include "platform/net/ca/fcmsg.h"

struct FsConsoleContext;

inline constexpr size_t kConsolePromptChars = 256;

// The record (365 bytes as stored: prompt at 0, the level-2, level-3 and
// level-4 slots at 257, 293 and 329, each NUL-terminated in its field).
struct ConsoleSettings {
    char prompt[kConsolePromptBytes] = {};
    char passwords[3][kConsolePasswordBytes] = {};  // levels 2, 3, 4
};
void ConsoleSettingsEncode(const ConsoleSettings& s, uint8_t out[kConsoleSettingsBytes]);
// Reads a stored record; every text is terminated inside its field.
ConsoleSettings ConsoleSettingsDecode(const uint8_t in[kConsoleSettingsBytes]);

// Reads the settings from the security record, or sets and stores the
// defaults when it holds none. 0, or the status of storing the defaults.
int32_t ConsoleLoadSettings();
// Writes the settings to the security record: 0 or the write's status.
int32_t ConsoleSaveSettings();
// Prompt "$u$g", the operator and system slots empty, the superuser slot
// the built-in form (SecurityDefaultPasswordForm); then stored. The save's
// status.
int32_t ConsoleDefaultSettings();
// Puts at most 26 characters of `value` into the level's slot (null: an
// empty slot); a level without a slot (1, or outside 1-4) is ignored.
void ConsoleSetPassword(int32_t level, const char* value);
// True when the slot of `level` is empty (also for a level without one).
bool ConsolePasswordEmpty(int32_t level);
// True when `stored` is empty, else when the two texts are equal (compared
// as secrets, 36 bytes at most).
bool ConsolePasswordMatches(const char* stored, const char* given);

// The login's password test of `level` (2-4): 0 when `given` is the
// slot's form, -5 when the slot is empty, -3 when it differs. Levels
// without a slot give 0.
int32_t ConsoleLoginPasswordStatus(int32_t level, const char* given);

// A password change (message 1013) on `context`, whose request came on its
// bound connection (`bound`; the login console binds none): answers 1014
// with 0 (stored) or -3 on the connection being answered, and gives the
// send's result. Refused (-3): a level without a slot; a new form that is
// neither empty nor 26 characters of the alphabet; an old password that is
// not the slot's form, except that the superuser's bound console sets the
// levels 2 and 3 without one, and an empty slot takes any old password on
// a bound console of that level; a failed save (the old slot stays).
int32_t ConsoleChangePassword(FsConsoleContext* context, const PasswordChangeRequest& request,
                              bool bound);

// Copies at most 256 characters of `prompt` into the settings.
void ConsoleSetPrompt(const char* prompt);
// The current prompt.
void ConsoleGetPrompt(char out[kConsolePromptBytes]);
// The set-prompt command: with a first parameter, the prompt becomes it
// and the settings are stored (a failed save is reported on the console
// with its status in words); without one nothing happens. 1.
int32_t ConsoleSetPromptCommand(FsConsoleContext* context);

// The stored form of a clear-text password with the console salt
// (SecurityPasswordSalt) into `out`; null gives an empty text.
void ConsoleHashPassword(char out[kConsolePasswordBytes], const char* clear);
