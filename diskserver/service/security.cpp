// Password requests, policy and times, and the built-in users, on the memory
// copy of the security record.
#include "diskserver/service/security.h"

#include <cstring>

#include "diskserver/service/secretcompare.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr size_t kFormCompareChars = 27;  // the stored form and its terminator
// The console settings hold password slots of 36 bytes. Level 2 starts at 257 and level 4 two
// slots later, at 257 + 72 = 329, ending at 365, the full size of the settings.
constexpr size_t kConsoleLevel2Offset = 257;
constexpr size_t kConsoleLevel4Offset = 257 + 2 * kPasswordSlotBytes;

// Has to be checked before a level is turned into an index, because Slot does not check it.
bool LevelValid(uint32_t level) {
    return level >= kPasswordLevelFirst && level <= kPasswordLevelLast;
}

// Level 2 is index 0 and level 6 index 4. The subtraction is unsigned, so level 1 would wrap to a
// huge index.
const char* Slot(const SecurityRecord& record, uint32_t level) {
    return record.passwords[level - kPasswordLevelFirst];
}

// Reads a full slot from `form`, which must therefore point to at least 36 readable bytes whatever
// the length of its text.
void FillUser(SecurityUser* user, uint32_t id, const char* form) {
    *user = SecurityUser{};
    user->userId = id;
    std::memcpy(user->passwordForm, form, kPasswordSlotBytes);
    // Console bytes are stored as the caller gave them, so the last byte is forced to zero to end
    // the string in every case.
    user->passwordForm[kPasswordSlotBytes - 1] = '\0';
    user->home = systemRootFid.load();
    const char16_t name[] = u"System";
    std::memcpy(user->name, name, sizeof name);
}

constexpr size_t kDeskUser = 0;
constexpr size_t kDeskText = 4;
// Fifteen characters from offset 4 end at 18. Byte 19 stays zero from the memset and terminates
// the text before the home field at 20.
constexpr size_t kDeskTextChars = 15;
constexpr size_t kDeskHome = 20;
constexpr size_t kDeskWords = 24;

// Built from the same user record as the directory look-up, but field by field, so the password
// form stays out of it.
void TopDesktopRecord(uint8_t* record) {
    SecurityUser admin;
    SecurityAdminUser(&admin);
    std::memset(record, 0, kDesktopRecordBytes);
    PutLe32(record, kDeskUser, admin.userId);
    for (size_t i = 0; i < kDeskTextChars && admin.name[i] != 0; ++i)
        record[kDeskText + i] = static_cast<uint8_t>(admin.name[i]);
    PutLe32(record, kDeskHome, admin.home);
    PutLe32(record, kDeskWords, static_cast<uint32_t>(admin.words[0]));
    PutLe32(record, kDeskWords + 4, static_cast<uint32_t>(admin.words[1]));
}

void TopGetTimes(uint8_t* values) {
    SecurityTimes times;
    SecurityGetTimes(&times);
    SecurityTimesEncode(times, values);
}

int32_t TopSetTimes(const uint8_t* values) {
    return SecuritySetTimes(SecurityTimesDecode(values));
}

// The object has static storage, which lets SecurityInstallTopOptions hand out its address for the
// rest of the run.
constexpr TopOptionsSource kTopOptions{TopDesktopRecord, TopGetTimes, TopSetTimes};
// The policy values buffer is filled with the encoded times, so both sizes must stay equal.
static_assert(kPolicyValuesBytes == kSecurityTimesBytes);

}  // namespace

void SecurityInstallTopOptions() {
    FsSetTopOptionsSource(&kTopOptions);
}

int32_t PasswordTest(PasswordRequest& request, int32_t* result) {
    *result = kPasswordMismatch;
    if (!LevelValid(request.level)) return 0;
    SecurityRecordRead([&](const SecurityRecord& record) {
        const char* slot = Slot(record, request.level);
        // The empty slot is tested separately because an empty form would otherwise compare equal
        // to it. The 27 characters include the terminator, so a longer form with the same first 26
        // characters does not match.
        if (slot[0] == '\0' || SecretStrNCmp(request.form, slot, kFormCompareChars) != 0) return;
        if (request.level == kAdminLevel) {
            *result = kPasswordMatchesAdmin;
            request.flags |= kPasswordAdminFlag;
        } else {
            *result = kPasswordMatches;
        }
    });
    return 0;
}

int32_t PasswordChange(const PasswordRequest& request, int32_t* result) {
    if (!LevelValid(request.level)) {
        *result = kPasswordBadLevel;
        return 0;
    }
    // *result is set while the record is being changed, before the outcome of the write is known.
    // A failed write thus shows only in the returned status.
    return SecurityRecordChange([&](SecurityRecord& record) {
        char* slot = record.passwords[request.level - kPasswordLevelFirst];
        // Clearing all 36 bytes and copying 35 leaves the last one zero, so the slot is terminated
        // even when the new form is not.
        std::memset(slot, 0, kPasswordSlotBytes);
        std::memcpy(slot, request.newForm, kPasswordSlotBytes - 1);
        *result = kPasswordChanged;
    });
}

void PasswordSalt(uint32_t level, char salt[2]) {
    salt[0] = salt[1] = '\0';
    if (!LevelValid(level)) return;
    // Both characters are taken within one read, so they belong to the same stored form.
    SecurityRecordRead([&](const SecurityRecord& record) {
        salt[0] = Slot(record, level)[0];
        salt[1] = Slot(record, level)[1];
    });
}

int32_t SecurityGetPolicy(SecurityPolicy* policy) {
    SecurityRecordRead([&](const SecurityRecord& record) { *policy = record.policy; });
    return 0;
}

int32_t SecuritySetPolicy(const SecurityPolicy& policy) {
    return SecurityRecordChange([&](SecurityRecord& record) { record.policy = policy; });
}

int32_t SecurityGetTimes(SecurityTimes* times) {
    SecurityRecordRead([&](const SecurityRecord& record) { *times = record.times; });
    return 0;
}

int32_t SecuritySetTimes(const SecurityTimes& times) {
    return SecurityRecordChange([&](SecurityRecord& record) { record.times = times; });
}

int32_t SecurityAdminUser(SecurityUser* user) {
    uint32_t admin = 0;
    CoreGetSysAdminUserId(&admin);
    SecurityRecordRead(
        [&](const SecurityRecord& record) { FillUser(user, admin, Slot(record, kAdminLevel)); });
    return 0;
}

int32_t SecurityUser9(SecurityUser* user) {
    SecurityRecordRead([&](const SecurityRecord& record) {
        FillUser(user, 9, reinterpret_cast<const char*>(record.console + kConsoleLevel2Offset));
    });
    return 0;
}

int32_t SecurityUser3853(SecurityUser* user) {
    SecurityRecordRead([&](const SecurityRecord& record) {
        FillUser(user, 3853, reinterpret_cast<const char*>(record.console + kConsoleLevel4Offset));
    });
    return 0;
}

int32_t GetConsoleSettings(uint8_t settings[kConsoleSettingsBytes]) {
    // Stays -1, with the caller's buffer untouched, unless the record says that settings are
    // present.
    int32_t rc = -1;
    SecurityRecordRead([&](const SecurityRecord& record) {
        if (record.consolePresent == 0) return;
        std::memcpy(settings, record.console, kConsoleSettingsBytes);
        rc = 0;
    });
    return rc;
}

int32_t SetConsoleSettings(const uint8_t settings[kConsoleSettingsBytes]) {
    // The second function undoes the change when the write fails. It only clears the present mark,
    // so GetConsoleSettings then returns -1 even if settings had been stored earlier.
    return SecurityRecordChange(
        [&](SecurityRecord& record) {
            std::memcpy(record.console, settings, kConsoleSettingsBytes);
            record.consolePresent = 1;
        },
        [](SecurityRecord& record) { record.consolePresent = 0; });
}

const char* MakeSalt() {
    static char salt[3];
    uint32_t now = StoreSysTod() + static_cast<uint32_t>(GetPid());
    // Maps 0-63 to './0-9A-Za-z'. Values up to 11 give '.' to '9', 12 skips ahead to 'A' and 38 to
    // 'a'. The second test looks at the already shifted character, so the order of the two
    // matters.
    auto map = [](uint32_t v) {
        char c = static_cast<char>(v + '.');
        if (c > '9') c = static_cast<char>(c + 7);
        if (c > 'Z') c = static_cast<char>(c + 6);
        return c;
    };
    // The two lowest groups of six bits pick the characters: a sum of 1000 gives 40 and 15, so the
    // salt is "cD".
    salt[0] = map(now % 64);
    salt[1] = map((now / 64) % 64);
    salt[2] = '\0';
    // The next call overwrites the buffer, so a caller that needs the salt for longer has to copy
    // it.
    return salt;
}
