// Console settings: the shared record, its storage in the security record,
// the password tests and changes, and the set-prompt command.
#include "diskserver/admin/consolesettings.h"

#include <cstring>
#include <mutex>

#include "diskserver/admin/console.h"
#include "diskserver/service/pwhash.h"
#include "diskserver/service/secretcompare.h"
#include "diskserver/service/security.h"
#include "platform/host/errorstring.h"
#include "strings/mstr.h"

namespace {

// The fields lie back to back: the prompt takes 256 characters and a NUL, so the first slot starts
// at 257, and each slot is 36 bytes long (257 + 36 = 293, 293 + 36 = 329). The last one ends at
// 365, the size of the record. Moving an offset makes records already stored unreadable.
constexpr size_t kPromptOffset = 0;
constexpr size_t kSlotOffsets[3] = {257, 293, 329};
constexpr char kDefaultPrompt[] = "$u$g";

// Not recursive: a function that holds it must not call one that locks it again, such as
// ConsoleSetPassword or ConsoleSaveSettings.
std::mutex settingsLock;
ConsoleSettings settings;  // under settingsLock

// The slot of a level with a password, or null.
char* LevelPasswordSlot(ConsoleSettings& s, int32_t level) {
    // Level 2 gives index 0 and level 4 index 2. The pointer leads into the shared record, so it
    // may be used only while settingsLock is held.
    return level >= kConsoleLevelOperator && level <= kConsoleLevelSuperuser
               ? s.passwords[level - kConsoleLevelOperator]
               : nullptr;
}

// Copies a NUL-terminated text of at most `chars` characters into a field
// of `field` bytes, zero-filled behind it.
void CopyText(char* field, size_t fieldBytes, const char* text, size_t chars) {
    // The field is cleared before the text is read, so `text` must not point into `field`. The
    // fill also ends the text and removes what a longer earlier one left behind.
    std::memset(field, 0, fieldBytes);
    if (text == nullptr) return;
    // One byte is kept for the NUL whatever `chars` says, and a source without a NUL is not read
    // past the limit: a prompt of 300 characters gives 256.
    const size_t n = strnlen(text, std::min(chars, fieldBytes - 1));
    std::memcpy(field, text, n);
}

// A password text as compared: cut at its NUL within 36 bytes, the rest
// zeroed.
struct Secret {
    // The zeroed tail matters because SameSecret looks at all 36 bytes: two equal texts must also
    // be equal behind their NUL.
    char bytes[kConsolePasswordBytes] = {};
    explicit Secret(const char* text) { CopyText(bytes, sizeof bytes, text, sizeof bytes - 1); }
    ~Secret() { std::memset(bytes, 0, sizeof bytes); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    bool Empty() const { return bytes[0] == '\0'; }
};

bool SameSecret(const Secret& a, const Secret& b) {
    return SecretStrNCmp(a.bytes, b.bytes, kConsolePasswordBytes) == 0;
}

bool FormChar(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// A stored form may be empty (no password) or 26 characters of the
// alphabet, and nothing else.
bool AcceptableForm(const char* text) {
    // A text with no NUL in its 36 bytes counts as 36 long and is refused by the length test, so
    // the field needs no terminator.
    const size_t n = strnlen(text, kConsolePasswordBytes);
    if (n == 0) return true;
    if (n != kPasswordFormChars) return false;
    for (size_t i = 0; i < n; ++i)
        if (!FormChar(text[i])) return false;
    return true;
}

// Stores the settings; the caller holds settingsLock.
int32_t SaveLocked() {
    // Stores whatever `settings` holds now, so a change has to be made in memory first. A failure
    // does not undo that change; this is left to the caller.
    uint8_t image[kConsoleSettingsBytes];
    ConsoleSettingsEncode(settings, image);
    const int32_t rc = SetConsoleSettings(image);
    std::memset(image, 0, sizeof image);
    return rc;
}

int32_t SendStatus(FsConsoleContext* context, int32_t status) {
    // The answer goes to the connection noted in the session for the reply, which need not be the
    // one bound to the console.
    FcStatus answer{status};
    return FcCaRqstSend(&context->session.agent, context->session.replyConn, kConsolePasswordStatus,
                        &answer);
}

}  // namespace

void ConsoleSettingsEncode(const ConsoleSettings& s, uint8_t out[kConsoleSettingsBytes]) {
    std::memset(out, 0, kConsoleSettingsBytes);
    CopyText(reinterpret_cast<char*>(out + kPromptOffset), kConsolePromptBytes, s.prompt,
             kConsolePromptChars);
    for (int i = 0; i < 3; ++i) {
        CopyText(reinterpret_cast<char*>(out + kSlotOffsets[i]), kConsolePasswordBytes,
                 s.passwords[i], kConsolePasswordBytes - 1);
    }
}

ConsoleSettings ConsoleSettingsDecode(const uint8_t in[kConsoleSettingsBytes]) {
    ConsoleSettings s;
    // strnlen stops at the field's end: a field without its NUL is cut.
    CopyText(s.prompt, sizeof s.prompt, reinterpret_cast<const char*>(in + kPromptOffset),
             kConsolePromptChars);
    for (int i = 0; i < 3; ++i) {
        CopyText(s.passwords[i], kConsolePasswordBytes,
                 reinterpret_cast<const char*>(in + kSlotOffsets[i]), kConsolePasswordBytes - 1);
    }
    return s;
}

int32_t ConsoleLoadSettings() {
    uint8_t image[kConsoleSettingsBytes];
    // Any status but 0 leads to the defaults. The call stands before the lock is taken, because
    // ConsoleDefaultSettings locks for itself and would otherwise deadlock.
    if (GetConsoleSettings(image) != 0) return ConsoleDefaultSettings();
    std::lock_guard<std::mutex> hold(settingsLock);
    settings = ConsoleSettingsDecode(image);
    std::memset(image, 0, sizeof image);
    return 0;
}

int32_t ConsoleSaveSettings() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return SaveLocked();
}

int32_t ConsoleDefaultSettings() {
    {
        // The inner block gives the lock back before ConsoleSetPassword and ConsoleSaveSettings
        // take it in turn.
        std::lock_guard<std::mutex> hold(settingsLock);
        CopyText(settings.prompt, sizeof settings.prompt, kDefaultPrompt, kConsolePromptChars);
    }
    ConsoleSetPassword(kConsoleLevelOperator, nullptr);
    ConsoleSetPassword(kConsoleLevelSystem, nullptr);
    ConsoleSetPassword(kConsoleLevelSuperuser, SecurityDefaultPasswordForm());
    return ConsoleSaveSettings();
}

// Changes the copy in memory only; it lasts beyond a restart once ConsoleSaveSettings has run. The
// characters are not checked here, only cut to 26.
void ConsoleSetPassword(int32_t level, const char* value) {
    std::lock_guard<std::mutex> hold(settingsLock);
    if (char* slot = LevelPasswordSlot(settings, level))
        CopyText(slot, kConsolePasswordBytes, value, kPasswordFormChars);
}

bool ConsolePasswordEmpty(int32_t level) {
    std::lock_guard<std::mutex> hold(settingsLock);
    const char* slot = LevelPasswordSlot(settings, level);
    return slot == nullptr || slot[0] == '\0';
}

bool ConsolePasswordMatches(const char* stored, const char* given) {
    // Works on its arguments alone and so takes no lock. A null text is read as an empty one.
    const Secret s(stored), g(given);
    return s.Empty() || SameSecret(s, g);
}

int32_t ConsoleLoginPasswordStatus(int32_t level, const char* given) {
    std::lock_guard<std::mutex> hold(settingsLock);
    const char* slot = LevelPasswordSlot(settings, level);
    if (slot == nullptr) return 0;
    const Secret s(slot), g(given);
    // An empty slot is reported before the comparison, so an empty `given` does not pass as a
    // match. ConsolePasswordMatches differs here: it accepts any text for an empty slot.
    if (s.Empty()) return kLoginNoPassword;
    return SameSecret(s, g) ? 0 : kLoginWrongPassword;
}

int32_t ConsoleChangePassword(FsConsoleContext* context, const PasswordChangeRequest& request,
                              bool bound) {
    // The level comes unsigned from the message. A value such as 4000000000 is held at INT32_MAX,
    // which has no slot and is therefore refused.
    const int32_t level = static_cast<int32_t>(std::min<uint32_t>(request.level, INT32_MAX));
    // Only a successful save changes this, so the requester gets the same answer for every kind of
    // refusal.
    int32_t status = kLoginWrongPassword;
    {
        // Held over the test, the change and the save, so no other thread can alter the slot
        // between them; released before the answer is sent.
        std::lock_guard<std::mutex> hold(settingsLock);
        char* slot = LevelPasswordSlot(settings, level);
        if (slot != nullptr && AcceptableForm(request.newPassword)) {
            const Secret stored(slot), old(request.oldPassword);
            // The superuser's own level is left out: changing level 4 needs the old password even
            // on the bound superuser console.
            const bool superuser =
                bound && context->level == kConsoleLevelSuperuser && level < kConsoleLevelSuperuser;
            // An empty slot takes any old password only on a bound console of
            // its own level: elsewhere anyone could set a fresh disk's first
            // password.
            const bool allowed = superuser || (stored.Empty() ? bound && context->level == level
                                                              : SameSecret(stored, old));
            if (allowed) {
                char kept[kConsolePasswordBytes];
                // SaveLocked encodes the shared record, so the new form must be in its slot before
                // the save. All 36 bytes of the old slot are kept to put it back exactly if the
                // save fails.
                std::memcpy(kept, slot, sizeof kept);
                CopyText(slot, kConsolePasswordBytes, request.newPassword,
                         kConsolePasswordBytes - 1);
                if (SaveLocked() == 0) {
                    status = 0;
                } else {
                    std::memcpy(slot, kept, sizeof kept);
                }
                std::memset(kept, 0, sizeof kept);
            }
        }
    }
    return SendStatus(context, status);
}

void ConsoleSetPrompt(const char* prompt) {
    std::lock_guard<std::mutex> hold(settingsLock);
    CopyText(settings.prompt, sizeof settings.prompt, prompt, kConsolePromptChars);
}

void ConsoleGetPrompt(char out[kConsolePromptBytes]) {
    std::lock_guard<std::mutex> hold(settingsLock);
    // The whole field is copied, so `out` must have room for kConsolePromptBytes. The text is
    // terminated because the prompt is filled through CopyText.
    std::memcpy(out, settings.prompt, kConsolePromptBytes);
}

int32_t ConsoleSetPromptCommand(FsConsoleContext* context) {
    CMCursor cursor;
    const char* prompt = CMParmValueGet(CMCmdFirstParmGet(&context->command, &cursor));
    if (prompt == nullptr) return 1;
    // The new prompt takes effect before it is stored and stays in use when the save fails, unlike
    // a password, which is put back.
    ConsoleSetPrompt(prompt);
    if (const int32_t rc = ConsoleSaveSettings(); rc != 0) {
        ConsolePrintf(&context->session, "The prompt could not be stored: %s (%d).\r\n",
                      ErrorString(rc), static_cast<int>(rc));
    }
    return 1;
}

void ConsoleHashPassword(char out[kConsolePasswordBytes], const char* clear) {
    // Gives the empty text for null and zeroes the bytes behind the form. `clear` must not point
    // into `out`, as it is read afterwards.
    std::memset(out, 0, kConsolePasswordBytes);
    if (clear == nullptr) return;
    // One unit for each byte and one for the NUL: "op pass" needs 8.
    std::u16string wide(std::strlen(clear) + 1, u'\0');
    MStrFrCs(wide.data(), clear);
    char form[kPasswordFormBytes];
    CryptPassword(wide.data(), form, SecurityPasswordSalt());
    std::memcpy(out, form, kPasswordFormBytes);
    std::memset(form, 0, sizeof form);
    std::fill(wide.begin(), wide.end(), u'\0');
}
