/*
 * Decides whether a numeric setting has the right form, with one constant table giving each
 * setting's storage type and range. A caller looks up a rule by name or walks the table, then
 * passes the rule to a check: SoloNumberProblem for a value already stored, SoloNumberTextSuits
 * for a typed text. Both send decimal rules through DecimalSuits, so they accept the same texts.
 */
#include "platform/host/solosettings.h"

#include <cctype>

#include "platform/kernel/textnumber.h"

namespace {

// Core reads /R and /A as 16-bit numbers (a realm is 1 to 32767, an
// adapter 1 to 4, 0 or none for the first one); the rest are counts and
// times.
constexpr SoloNumberSetting kRules[] = {
    {"Realm", false, 1, 32767},
    {"Adapter", false, 0, 4},
    {"Packet Timeout", false, 0, 0xFFFFFFFF},
    {"Log Level", false, 0, 0xFFFFFFFF},
    {"Rows", false, 0, 0xFFFFFFFF},
    {"Columns", false, 0, 0xFFFFFFFF},
    {"Options", true, 0, 0xFFFFFFFF},
    {"Pod Size", true, 0, 0xFFFFFFFF},
    {"Disable Software Updates", true, 0, 0xFFFFFFFF},
    {"Auto Start Workstation", true, 0, 0xFFFFFFFF},
    {"Current Screen Size", true, 0, 0xFFFFFFFF},
};

// The loop stops at the end of the shorter name, so the last test is what keeps "Row" from
// matching "Rows".
bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// A decimal number of digits only, within the rule's range.
bool DecimalSuits(const SoloNumberSetting& rule, const std::string& text) {
    // Ten digits are enough for 4294967295 and can't overflow the 64-bit sum. A larger ten-digit
    // number, such as 4294967296, is then turned down by the range check. Leading zeros count
    // towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n >= rule.low && n <= rule.high;
}

}  // namespace

std::string SoloNumberWanted(const SoloNumberSetting& rule) {
    if (rule.dword) return "a number (dword:XXXXXXXX in the settings file)";
    // The rules with this upper limit all start at 0, so there is no range worth naming. Adapter,
    // by contrast, gives "a number from 0 to 4".
    if (rule.high == 0xFFFFFFFF) return "a decimal number";
    return "a number from " + std::to_string(rule.low) + " to " + std::to_string(rule.high);
}

// The result points into the constant table, so it stays valid and must not be freed.
const SoloNumberSetting* SoloNumberSettingOf(const std::string& name) {
    for (const SoloNumberSetting& r : kRules) {
        if (SameName(name, r.name)) return &r;
    }
    return nullptr;
}

const SoloNumberSetting* SoloNumberSettings(size_t* count) {
    *count = sizeof kRules / sizeof kRules[0];
    return kRules;
}

// *dword is written only when a dword rule accepts the text; a decimal rule leaves it alone even
// on success.
bool SoloNumberTextSuits(const SoloNumberSetting& rule, const std::string& text, uint32_t* dword) {
    if (!rule.dword) return DecimalSuits(rule, text);
    uint32_t v = 0;
    if (!TextToU32(text.c_str(), &v)) return false;
    if (dword != nullptr) *dword = v;
    return true;
}

std::string SoloNumberProblem(const SoloNumberSetting& rule, const RegValue& value) {
    const std::string name = std::string("\"") + rule.name + "\"";
    if (rule.dword) {
        // The type alone settles it, since each dword rule in the table spans the full 32 bits.
        if (value.type == kRegDword) return {};
        return name + " is the text \"" + value.text + "\": " + SoloNumberWanted(rule) + ", please";
    }
    if (value.type != kRegSz)
        return name + " is a dword: " + SoloNumberWanted(rule) + " as text, please";
    if (DecimalSuits(rule, value.text)) return {};
    return name + " is \"" + value.text + "\": " + SoloNumberWanted(rule) + ", please";
}
