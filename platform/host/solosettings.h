// The form of the values of the Solo Edition's settings that hold numbers:
// the texts that become numbers on Core's command line or in the node's
// environment (with their ranges) and the values stored as dwords. The
// launcher checks them before its first start of Core, and the configuration
// program refuses a value that does not suit. Thread safe (constant table).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/registry.h"

struct SoloNumberSetting {
    const char* name;
    bool dword;  // stored as a dword (any value); else a decimal text from low to high
    uint32_t low;
    uint32_t high;
};

// The rule of the value `name` (matched ignoring case), or null for a value
// of free form.
const SoloNumberSetting* SoloNumberSettingOf(const std::string& name);

// Every rule, for a check of the whole key: *count gets their number.
const SoloNumberSetting* SoloNumberSettings(size_t* count);

// What the rule wants, in words: "a number from 1 to 32767", "a decimal
// number", "a number (dword:XXXXXXXX in the settings file)".
std::string SoloNumberWanted(const SoloNumberSetting& rule);

// Empty when `value` suits the rule; else what is wrong, naming the value
// ("\"Realm\" is \"abc\": a number from 1 to 32767, please").
std::string SoloNumberProblem(const SoloNumberSetting& rule, const RegValue& value);

// The same for a text typed for a value of the rule: `dword` rules take a
// number of up to 32 bits (decimal, or hexadecimal after 0x), the others
// their decimal range. True with a dword's number in *dword.
bool SoloNumberTextSuits(const SoloNumberSetting& rule, const std::string& text, uint32_t* dword);
