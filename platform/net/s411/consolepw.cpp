// Console passwords: the item tables of the password-test and salt records,
// the console agent's image of the password-test record, and the two
// directory requests.
#include "platform/net/s411/consolepw.h"

#include <cstring>

#include "platform/kdat/kdat_bytes.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/s411/s411.h"

namespace {

constexpr uint16_t kLast = kKdatFlagLast;
constexpr uint16_t kItemOption = 5;  // a per-item option the peers carry on these rows

// The host-order image of a password-test record, as the table reads it.
void ToHostImage(const ConsolePwRecord& r, uint8_t* image) {
    // The fields tile the 216 bytes without a gap: the form at 4 ends at 40, the new form at 76,
    // and 64 two-byte units from 80 end at 208. These offsets must agree with PasswdTestItems,
    // through which the image is read.
    std::memset(image, 0, kPasswdTestBytes);
    kdat::StoreHost(image + kPtFlags, 4, r.flags);
    std::memcpy(image + kPtForm, r.form, kPasswdFormBytes);
    std::memcpy(image + kPtNewForm, r.newForm, kPasswdFormBytes);
    kdat::StoreHost(image + kPtLevel, 4, r.level);
    for (size_t i = 0; i < kPasswdNameUnits; ++i)
        kdat::StoreHost(image + kPtName + 2 * i, 2, r.name[i]);
    kdat::StoreHost(image + kPtSpare, 4, r.spare);
    kdat::StoreHost(image + kPtResult, 4, static_cast<uint32_t>(r.result));
}

// Sends one request to the file server's directory end point and takes its
// reply into `reply` (replyBytes, parsed with `items`): true with the
// reply's code when one came; *rc gets the directory client's result.
bool Ask(uint16_t code, const KdatItem* items, void* request, void* reply, uint32_t bytes,
         uint16_t* replyCode, int32_t* rc) {
    S411Msg ask;
    ask.code = code;
    // On this early return *replyCode stays as the caller set it, so both callers start it at 0
    // and test the returned flag first.
    if (*rc = S411RootDirEndPoint(&ask.dest.addr); *rc != kS411Ok) return false;
    ask.data = request;
    ask.dataSize = bytes;
    ask.items = items;
    S411Msg answer;
    answer.data = reply;
    // The size bounds what parsing the reply may write. One table serves both directions because
    // request and reply share a layout.
    answer.dataSize = bytes;
    answer.items = items;
    *rc = S411RpcSendRequest(&ask, &answer, kS411WantReply);
    *replyCode = answer.code;
    // A matching reply that decodes fills in the code, so the code and not *rc tells that one
    // came: *rc may then be a nonzero status from the reply's header.
    return answer.code != 0;
}

}  // namespace

// The columns are id, type, unit size, count, offset, length offset, flags and sub-table. kLast
// marks the end, so it has to move if a row is added after the result.
const KdatItem PasswdTestItems[7] = {
    {0x1, kKdatI32, 4, 0, kPtFlags, 0, 0, nullptr},
    {0x2, kKdatBytes, 1, kPasswdFormBytes, kPtForm, 0, kItemOption, nullptr},
    {0x3, kKdatBytes, 1, kPasswdFormBytes, kPtNewForm, 0, kItemOption, nullptr},
    {0x4, kKdatI32, 4, 0, kPtLevel, 0, 0, nullptr},
    {0x5, kKdatChars16, 2, kPasswdNameUnits, kPtName, 0, kItemOption, nullptr},
    {0x6, kKdatU32, 4, 0, kPtSpare, 0, 0, nullptr},
    {0x7, kKdatU32, 4, 0, kPtResult, 0, kLast, nullptr},
};

const KdatItem PasswdSaltItems[3] = {
    {0x1, kKdatI32, 4, 0, kPsLevel, 0, 0, nullptr},
    {0x2, kKdatChars16, 2, kPasswdNameUnits, kPsName, 0, kItemOption, nullptr},
    {0x3, kKdatBytes, 1, 2, kPsSalt, 0, kItemOption | kLast, nullptr},
};

void EncodeConsolePwRecord(const ConsolePwRecord& r, std::span<uint8_t, kPasswdTestBytes> out) {
    uint8_t* p = out.data();
    std::memset(p, 0, kPasswdTestBytes);
    // Unlike in ToHostImage, the byte order is fixed here: flags of 0x4 become the bytes 04 00 00
    // 00 on any host.
    PutLe32(p, kPtFlags, r.flags);
    std::memcpy(p + kPtForm, r.form, kPasswdFormBytes);
    std::memcpy(p + kPtNewForm, r.newForm, kPasswdFormBytes);
    PutLe32(p, kPtLevel, r.level);
    PutLeChars(p, kPtName, r.name, kPasswdNameUnits);
    PutLe32(p, kPtSpare, r.spare);
    PutLe32(p, kPtResult, static_cast<uint32_t>(r.result));
}

ConsolePwRecord DecodeConsolePwRecord(std::span<const uint8_t, kPasswdTestBytes> in) {
    const uint8_t* p = in.data();
    ConsolePwRecord r;
    r.flags = GetLe32(p, kPtFlags);
    std::memcpy(r.form, p + kPtForm, kPasswdFormBytes);
    std::memcpy(r.newForm, p + kPtNewForm, kPasswdFormBytes);
    r.level = GetLe32(p, kPtLevel);
    // All 64 units are taken as they stand, so a name that fills the field has no terminating
    // zero.
    GetLeChars(p, kPtName, r.name, kPasswdNameUnits);
    r.spare = GetLe32(p, kPtSpare);
    // The cast restores the sign: a result of -45 travels as 0xFFFFFFD3.
    r.result = static_cast<int32_t>(GetLe32(p, kPtResult));
    return r;
}

int32_t ConsolePw(const ConsolePwRecord& record) {
    uint8_t request[kPasswdTestBytes];
    uint8_t reply[kPasswdTestBytes] = {};
    ToHostImage(record, request);
    uint16_t replyCode = 0;
    int32_t rc = kS411Ok;
    const bool answered =
        Ask(kS411PasswdTest, PasswdTestItems, request, reply, kPasswdTestBytes, &replyCode, &rc);
    // This is the result unless a proper reply replaces it below. A zero status counts as no
    // answer too, since a reply with an unexpected code carries no test result; a status such as
    // kS411BadSetting passes through.
    int32_t result = rc == kS411NoAnswer || rc == kS411Ok ? kConsolePwNoAnswer : rc;
    if (answered && replyCode == kS411PasswdTestReply) {
        // The record's result word wins over the header's status: reply 41 holding 43 gives 43
        // whatever rc is.
        result = static_cast<int32_t>(kdat::LoadHost(reply + kPtResult, 4));
    }
    std::memset(request, 0, sizeof request);
    std::memset(reply, 0, sizeof reply);
    return result;
}

int32_t ConsolePwGetSalt(ConsolePwSaltRecord* record) {
    if (record == nullptr) return kS411BadArg;
    uint8_t request[kPasswdSaltBytes] = {};
    uint8_t reply[kPasswdSaltBytes] = {};
    kdat::StoreHost(request + kPsLevel, 4, static_cast<uint32_t>(record->code));
    for (size_t i = 0; i < kPasswdNameUnits; ++i)
        kdat::StoreHost(request + kPsName + 2 * i, 2, record->name[i]);
    std::memcpy(request + kPsSalt, record->salt, sizeof record->salt);
    uint16_t replyCode = 0;
    int32_t rc = kS411Ok;
    const bool answered =
        Ask(kS411PasswdSaltFs, PasswdSaltItems, request, reply, kPasswdSaltBytes, &replyCode, &rc);
    // Only this branch writes the caller's salt, and it drops the header's status, so 0 means that
    // the salt was set.
    if (answered && replyCode == kS411PasswdSaltFsReply) {
        std::memcpy(record->salt, reply + kPsSalt, sizeof record->salt);
        rc = kS411Ok;
    } else if (rc == kS411NoAnswer || rc == kS411Ok) {
        rc = kConsolePwNoAnswer;
    }
    std::memset(reply, 0, sizeof reply);
    return rc;
}
