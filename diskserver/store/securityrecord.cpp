// Layout, defaults and memory copy of the password and security record.
#include "diskserver/store/securityrecord.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "diskserver/store/cache.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fileid.h"

namespace {

// Keeps one copy of the password and security record in memory and moves it to and from block 3 of
// the System volume. SecurityRecordLoad must succeed first: it decodes the block, or fills in
// defaults when the magic number is absent, and until then writes return the load status. Later
// reads and changes work on the copy under recordLock, and a change is encoded into the block at
// once. The volume comes from systemRootFid, which must name the System volume whenever the block
// is loaded or written.
constexpr size_t kOffOnline = 0;
constexpr size_t kOffLastWrite = 2;
constexpr size_t kOffDigest1 = 6;
constexpr size_t kOffDigest3 = 22;
// Fields sit at fixed byte offsets, some of them odd, so they are reached by byte copies and the
// little-endian helpers instead of a struct laid over the block.
constexpr size_t kOffPasswords = 125;
constexpr size_t kOffPolicy = 413;
constexpr size_t kOffTimes = 434;
constexpr size_t kOffDigest1Again = 454;
constexpr size_t kOffDigest2 = 470;
constexpr size_t kOffConsolePresent = 486;
constexpr size_t kOffConsole = 488;

constexpr size_t kSaltChars = 2;
constexpr size_t kDigestChars = 13;
constexpr size_t kFormChars = 26;
constexpr int32_t kSecurityBlock = 3;
constexpr uint32_t kDaySeconds = 86400;

// One setting: the environment's value cut to `chars`, else the built-in.
std::string Setting(const char* name, const char* builtIn, size_t chars) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset. The cut applies to either source: a salt of "abcd"
    // becomes "ab".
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
    // The environment is read once, at first use; later changes to it have no effect. The object
    // lasts for the rest of the run, so pointers into its strings stay valid.
    static const Settings settings;
    return settings;
}

// Guards both the record and loadStatus. It is not recursive, so code running under it must not
// call back into the functions that take it.
std::mutex recordLock;
SecurityRecord record;
// Status of the last load; nothing writes block 3 until one succeeded.
int32_t loadStatus = kStoreNotReady;

void CopyText(char* dst, size_t room, const char* src) {
    // strncpy fills the rest of the field with zeros, so no bytes of an earlier, longer text
    // remain; the last byte is kept for the terminator.
    std::strncpy(dst, src, room - 1);
    dst[room - 1] = '\0';
}

int16_t SystemVolume() {
    return static_cast<int16_t>(FileIdVolume(systemRootFid.load()));
}

// Needs recordLock held. It changes only the copy in memory; the caller passes in the block's
// online word so that the defaults do not overwrite it.
void SetDefaults(uint16_t online) {
    const Settings& s = BuiltIns();
    const uint32_t now = StoreSysTod();
    record = SecurityRecord{};
    record.onlineWord = online;
    record.lastWrite = now;
    CopyText(record.digest1, kDigestBytes, s.digest[0].c_str());
    // The first digest is stored in two places in the record, and both start with the same text.
    CopyText(record.digest1Again, kDigestBytes, s.digest[0].c_str());
    CopyText(record.digest2, kDigestBytes, s.digest[1].c_str());
    CopyText(record.digest3, kDigestBytes, s.digest[2].c_str());
    record.policy = SecurityPolicyDefaults();
    // The third time is rounded down to a whole day: 200000 - 200000 % 86400 = 172800.
    record.times = SecurityTimes{now, now, now - now % kDaySeconds, 0};
    for (auto& slot : record.passwords)
        CopyText(slot, kPasswordSlotBytes, s.form.c_str());
    record.consolePresent = 0;
    record.magic = kSecurityMagic;
}

// Writes the copy to block 3 (lock held).
int32_t WriteLocked() {
    // Without this test, a record that was never loaded could replace the one on disk.
    if (loadStatus != 0) return loadStatus;
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(SystemVolume(), kSecurityBlock, &buf);
    if (rc < 0) return rc;
    uint8_t* data = FsBufData(buf);
    record.onlineWord = GetLe16(data, 0);  // the online word belongs to disk online/offline
    // The stamp is set before encoding so that the block and the copy carry the same time.
    record.lastWrite = StoreSysTod();
    SecurityRecordEncode(record, data);
    buf->flags |= kBufDirty;
    return PutBuffer(buf);
}

void PutChars(uint8_t* p, size_t off, const char* s, size_t n) {
    std::memcpy(p + off, s, n);
}
void GetChars(const uint8_t* p, size_t off, char* s, size_t n) {
    std::memcpy(s, p + off, n);
}

}  // namespace

SecurityRecord SecurityRecordDecode(const uint8_t* p) {
    SecurityRecord rec;
    // The raw bytes are kept as well, so that Encode can write back those no field covers.
    std::memcpy(rec.read, p, kSecurityRecordBytes);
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
    // Starts from the bytes last read, then lays the fields over them, so bytes outside the fields
    // survive a load and write. memmove also permits p to be rec.read itself.
    std::memmove(p, rec.read, kSecurityRecordBytes);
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
    // The largest whole number of days whose seconds fit in a signed 32-bit value.
    PutLe32(p, 0, 2147472000u);  // 24855 days in seconds
    PutLe32(p, 4, 86400);        // one day
    PutLe32(p, 8, 20);
    PutLe16(p, 12, 4);
    PutLe16(p, 14, 16);
    PutLe16(p, 16, 1);
    PutLe16(p, 18, 30);
    // Offset 20 is the last policy byte: the 21 bytes starting at 413 end just before the times at
    // 434.
    p[20] = 0;
    return policy;
}

// Fills 14 bytes, offsets 434 to 447 of the record; the bytes from there up to 454 are not touched
// here.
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

const char* SecurityDefaultPasswordForm() {
    return BuiltIns().form.c_str();
}
const char* SecurityPasswordSalt() {
    return BuiltIns().salt.c_str();
}
const char* SecurityBuiltInDigest(int which) {
    // Digests are numbered from 1 while the array starts at 0; any other number gives an empty
    // string, not null.
    return which >= 1 && which <= 3 ? BuiltIns().digest[which - 1].c_str() : "";
}

int32_t SecurityRecordLoad() {
    std::lock_guard<std::mutex> g(recordLock);
    FsBuffer* buf = nullptr;
    int32_t rc = GetBuffer(SystemVolume(), kSecurityBlock, &buf);
    if (rc < 0) {
        // A failed read also discards the copy from an earlier load, and the saved status then
        // blocks writes until a load succeeds.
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
    // The online word is taken from the block before encoding writes over it.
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

// Lends the record without copying it. The reference is good only during the call, and the
// callback must not use the other locking functions here.
void SecurityRecordRead(const std::function<void(const SecurityRecord&)>& read) {
    std::lock_guard<std::mutex> g(recordLock);
    read(record);
}

int32_t SecurityRecordChange(const std::function<void(SecurityRecord&)>& change,
                             const std::function<void(SecurityRecord&)>& failed) {
    std::lock_guard<std::mutex> g(recordLock);
    // The copy changes before the write is tried and is not rolled back by itself; `failed` is the
    // caller's chance to undo it under the same lock. A successful write replaces any onlineWord
    // or lastWrite set by `change`.
    change(record);
    const int32_t rc = WriteLocked();
    if (rc < 0 && failed) failed(record);
    return rc;
}
