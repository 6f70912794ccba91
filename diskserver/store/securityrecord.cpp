// Layout of the password and security record.
#include "diskserver/store/securityrecord.h"

#include <cstring>

#include "platform/kernel/byteorder.h"

namespace {

constexpr size_t kOffOnline = 0;
constexpr size_t kOffLastWrite = 2;
constexpr size_t kOffDigest1 = 6;
constexpr size_t kOffDigest3 = 22;
constexpr size_t kOffPasswords = 125;
constexpr size_t kOffPolicy = 413;
constexpr size_t kOffTimes = 434;
constexpr size_t kOffDigest1Again = 454;
constexpr size_t kOffDigest2 = 470;
constexpr size_t kOffConsolePresent = 486;
constexpr size_t kOffConsole = 488;

void PutChars(uint8_t* p, size_t off, const char* s, size_t n) {
    std::memcpy(p + off, s, n);
}
void GetChars(const uint8_t* p, size_t off, char* s, size_t n) {
    std::memcpy(s, p + off, n);
}

}  // namespace

SecurityRecord SecurityRecordDecode(const uint8_t* p) {
    SecurityRecord rec;
    rec.onlineWord = GetLe16(p, kOffOnline);
    rec.lastWrite = GetLe32(p, kOffLastWrite);
    GetChars(p, kOffDigest1, rec.digest1, kDigestBytes);
    GetChars(p, kOffDigest3, rec.digest3, kDigestBytes);
    rec.magic = GetLe16(p, kSecurityMagicOffset);
    for (int i = 0; i < kPasswordSlots; ++i)
        GetChars(p, kOffPasswords + i * kPasswordSlotBytes, rec.passwords[i], kPasswordSlotBytes);
    std::memcpy(rec.policy.bytes, p + kOffPolicy, kSecurityPolicyBytes);
    rec.times = SecurityTimesDecode(p + kOffTimes);
    GetChars(p, kOffDigest1Again, rec.digest1Again, kDigestBytes);
    GetChars(p, kOffDigest2, rec.digest2, kDigestBytes);
    rec.consolePresent = GetLe16(p, kOffConsolePresent);
    std::memcpy(rec.console, p + kOffConsole, kConsoleSettingsBytes);
    return rec;
}

void SecurityRecordEncode(const SecurityRecord& rec, uint8_t* p) {
    std::memset(p, 0, kSecurityRecordBytes);
    PutLe16(p, kOffOnline, rec.onlineWord);
    PutLe32(p, kOffLastWrite, rec.lastWrite);
    PutChars(p, kOffDigest1, rec.digest1, kDigestBytes);
    PutChars(p, kOffDigest3, rec.digest3, kDigestBytes);
    PutLe16(p, kSecurityMagicOffset, rec.magic);
    for (int i = 0; i < kPasswordSlots; ++i)
        PutChars(p, kOffPasswords + i * kPasswordSlotBytes, rec.passwords[i], kPasswordSlotBytes);
    std::memcpy(p + kOffPolicy, rec.policy.bytes, kSecurityPolicyBytes);
    SecurityTimesEncode(rec.times, p + kOffTimes);
    PutChars(p, kOffDigest1Again, rec.digest1Again, kDigestBytes);
    PutChars(p, kOffDigest2, rec.digest2, kDigestBytes);
    PutLe16(p, kOffConsolePresent, rec.consolePresent);
    std::memcpy(p + kOffConsole, rec.console, kConsoleSettingsBytes);
}

SecurityPolicy SecurityPolicyDefaults() {
    SecurityPolicy policy;
    uint8_t* p = policy.bytes;
    PutLe32(p, 0, 2147472000u);  // 24855 days in seconds
    PutLe32(p, 4, 86400);        // one day
    PutLe32(p, 8, 20);
    PutLe16(p, 12, 4);
    PutLe16(p, 14, 16);
    PutLe16(p, 16, 1);
    PutLe16(p, 18, 30);
    p[20] = 0;
    return policy;
}

void SecurityTimesEncode(const SecurityTimes& t, uint8_t* p) {
    PutLe32(p, 0, t.time1);
    PutLe32(p, 4, t.time2);
    PutLe32(p, 8, t.time3);
    PutLe16(p, 12, t.counter);
}

SecurityTimes SecurityTimesDecode(const uint8_t* p) {
    SecurityTimes t;
    t.time1 = GetLe32(p, 0);
    t.time2 = GetLe32(p, 4);
    t.time3 = GetLe32(p, 8);
    t.counter = GetLe16(p, 12);
    return t;
}
