// Password and security record.
#include "diskserver/service/security.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "diskserver/service/secretcompare.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fileid.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea.h"

namespace {

constexpr size_t kFormCompareChars = 27;  // the stored form and its terminator
constexpr size_t kSaltChars = 2;
constexpr size_t kDigestChars = 13;
constexpr size_t kFormChars = 26;
constexpr size_t kConsoleLevel2Offset = 257;
constexpr size_t kConsoleLevel4Offset = 257 + 2 * kPasswordSlotBytes;
constexpr int32_t kSecurityBlock = 3;
constexpr uint32_t kDaySeconds = 86400;

// One setting: the environment's value cut to `chars`, else the built-in.
std::string Setting(const char* name, const char* builtIn, size_t chars) {
    const char* v = std::getenv(name);
    std::string s = (v != nullptr && *v != '\0') ? v : builtIn;
    if (s.size() > chars) s.resize(chars);
    return s;
}

struct Settings {
    std::string form =
        Setting("ZORLO_DEFAULT_PASSWORD_FORM", "ZoKq8wCkVdX1.ZoU3m0Qz7Ye4H", kFormChars);
    std::string salt = Setting("ZORLO_PASSWORD_SALT", "Zo", kSaltChars);
    std::string digest[3] = {Setting("ZORLO_SECURITY_DIGEST1", "Zo4mQv8LxR2aE", kDigestChars),
                             Setting("ZORLO_SECURITY_DIGEST2", "ZoT1bN6wYc0sK", kDigestChars),
                             Setting("ZORLO_SECURITY_DIGEST3", "Zo9pHd3jUe7fG", kDigestChars)};
};

const Settings& BuiltIns() {
    static const Settings settings;
    return settings;
}

std::mutex recordLock;
SecurityRecord record;
// Status of the last load; nothing writes block 3 until one succeeded.
int32_t loadStatus = -701;

bool LevelValid(uint32_t level) {
    return level >= kPasswordLevelFirst && level <= kPasswordLevelLast;
}

char* Slot(uint32_t level) {
    return record.passwords[level - kPasswordLevelFirst];
}

void CopyText(char* dst, size_t room, const char* src) {
    std::strncpy(dst, src, room - 1);
    dst[room - 1] = '\0';
}

int16_t SystemVolume() {
    return static_cast<int16_t>(FileIdVolume(systemRootFid.load()));
}

void SetDefaults(uint16_t online) {
    const Settings& s = BuiltIns();
    const uint32_t now = StoreSysTod();
    record = SecurityRecord{};
    record.onlineWord = online;
    record.lastWrite = now;
    CopyText(record.digest1, kDigestBytes, s.digest[0].c_str());
    CopyText(record.digest1Again, kDigestBytes, s.digest[0].c_str());
    CopyText(record.digest2, kDigestBytes, s.digest[1].c_str());
    CopyText(record.digest3, kDigestBytes, s.digest[2].c_str());
    record.policy = SecurityPolicyDefaults();
    record.times = SecurityTimes{now, now, now - now % kDaySeconds, 0};
    for (auto& slot : record.passwords)
        CopyText(slot, kPasswordSlotBytes, s.form.c_str());
    record.consolePresent = 0;
    record.magic = kSecurityMagic;
}

// Writes the copy to block 3 (lock held).
int32_t WriteLocked() {
    if (loadStatus != 0) return loadStatus;
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(SystemVolume(), kSecurityBlock, &buf);
    if (rc < 0) return rc;
    uint8_t* data = FsBufData(buf);
    record.onlineWord = GetLe16(data, 0);  // the online word belongs to disk online/offline
    record.lastWrite = StoreSysTod();
    SecurityRecordEncode(record, data);
    buf->flags |= kBufDirty;
    return PutBuffer(buf);
}

void FillUser(SecurityUser* user, uint32_t id, const char* form) {
    *user = SecurityUser{};
    user->userId = id;
    std::memcpy(user->passwordForm, form, kPasswordSlotBytes);
    user->passwordForm[kPasswordSlotBytes - 1] = '\0';
    user->home = systemRootFid.load();
    const char16_t name[] = u"System";
    std::memcpy(user->name, name, sizeof name);
}

}  // namespace

const char* SecurityDefaultPasswordForm() {
    return BuiltIns().form.c_str();
}
const char* SecurityPasswordSalt() {
    return BuiltIns().salt.c_str();
}
const char* SecurityBuiltInDigest(int which) {
    return which >= 1 && which <= 3 ? BuiltIns().digest[which - 1].c_str() : "";
}

int32_t SecurityRecordLoad() {
    std::lock_guard<std::mutex> g(recordLock);
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(SystemVolume(), kSecurityBlock, &buf);
    if (rc < 0) {
        record = SecurityRecord{};
        loadStatus = rc;
        return rc;
    }
    uint8_t* data = FsBufData(buf);
    if (GetLe16(data, kSecurityMagicOffset) == kSecurityMagic) {
        record = SecurityRecordDecode(data);
        loadStatus = 0;
        return PutBuffer(buf);
    }
    SetDefaults(GetLe16(data, 0));
    SecurityRecordEncode(record, data);
    buf->flags |= kBufDirty;
    rc = PutBuffer(buf);
    loadStatus = 0;  // the copy is good even when the defaults could not be stored
    return rc;
}

int32_t SecurityRecordWrite() {
    std::lock_guard<std::mutex> g(recordLock);
    return WriteLocked();
}

SecurityRecord SecurityRecordGet() {
    std::lock_guard<std::mutex> g(recordLock);
    return record;
}

int32_t PasswordTest(PasswordRequest& request, int32_t* result) {
    std::lock_guard<std::mutex> g(recordLock);
    if (!LevelValid(request.level)) {
        *result = kPasswordMismatch;
        return 0;
    }
    const char* slot = Slot(request.level);
    if (slot[0] == '\0' || SecretStrNCmp(request.form, slot, kFormCompareChars) != 0) {
        *result = kPasswordMismatch;
        return 0;
    }
    if (request.level == kAdminLevel) {
        *result = kPasswordMatchesAdmin;
        request.flags |= kPasswordAdminFlag;
    } else {
        *result = kPasswordMatches;
    }
    return 0;
}

int32_t PasswordChange(const PasswordRequest& request, int32_t* result) {
    std::lock_guard<std::mutex> g(recordLock);
    if (!LevelValid(request.level)) {
        *result = kPasswordBadLevel;
        return 0;
    }
    char* slot = Slot(request.level);
    std::memset(slot, 0, kPasswordSlotBytes);
    std::memcpy(slot, request.newForm, kPasswordSlotBytes - 1);
    *result = kPasswordChanged;
    return WriteLocked();
}

void PasswordSalt(uint32_t level, char salt[2]) {
    std::lock_guard<std::mutex> g(recordLock);
    if (!LevelValid(level)) {
        salt[0] = salt[1] = '\0';
        return;
    }
    salt[0] = Slot(level)[0];
    salt[1] = Slot(level)[1];
}

int32_t SecurityGetPolicy(SecurityPolicy* policy) {
    std::lock_guard<std::mutex> g(recordLock);
    *policy = record.policy;
    return 0;
}

int32_t SecuritySetPolicy(const SecurityPolicy& policy) {
    std::lock_guard<std::mutex> g(recordLock);
    record.policy = policy;
    return WriteLocked();
}

int32_t SecurityGetTimes(SecurityTimes* times) {
    std::lock_guard<std::mutex> g(recordLock);
    *times = record.times;
    return 0;
}

int32_t SecuritySetTimes(const SecurityTimes& times) {
    std::lock_guard<std::mutex> g(recordLock);
    record.times = times;
    return WriteLocked();
}

int32_t SecurityAdminUser(SecurityUser* user) {
    uint32_t admin = 0;
    CoreGetSysAdminUserId(&admin);
    std::lock_guard<std::mutex> g(recordLock);
    FillUser(user, admin, Slot(kAdminLevel));
    return 0;
}

int32_t SecurityUser9(SecurityUser* user) {
    std::lock_guard<std::mutex> g(recordLock);
    FillUser(user, 9, reinterpret_cast<const char*>(record.console + kConsoleLevel2Offset));
    return 0;
}

int32_t SecurityUser3853(SecurityUser* user) {
    std::lock_guard<std::mutex> g(recordLock);
    FillUser(user, 3853, reinterpret_cast<const char*>(record.console + kConsoleLevel4Offset));
    return 0;
}

int32_t GetConsoleSettings(uint8_t settings[kConsoleSettingsBytes]) {
    std::lock_guard<std::mutex> g(recordLock);
    if (record.consolePresent == 0) return -1;
    std::memcpy(settings, record.console, kConsoleSettingsBytes);
    return 0;
}

int32_t SetConsoleSettings(const uint8_t settings[kConsoleSettingsBytes]) {
    std::lock_guard<std::mutex> g(recordLock);
    std::memcpy(record.console, settings, kConsoleSettingsBytes);
    record.consolePresent = 1;
    const int32_t rc = WriteLocked();
    if (rc < 0) record.consolePresent = 0;
    return rc;
}

const char* MakeSalt() {
    static char salt[3];
    uint32_t now = StoreSysTod() + static_cast<uint32_t>(GetPid());
    auto map = [](uint32_t v) {
        char c = static_cast<char>(v + '.');
        if (c > '9') c = static_cast<char>(c + 7);
        if (c > 'Z') c = static_cast<char>(c + 6);
        return c;
    };
    salt[0] = map(now % 64);
    salt[1] = map((now / 64) % 64);
    salt[2] = '\0';
    return salt;
}
