// Directory look-ups: the file-service root, disks, volumes, users, drawers.
#include "diskserver/service/dirlookup.h"

#include <cstring>

#include "diskserver/service/security.h"
#include "diskserver/store/access.h"
#include "diskserver/store/container.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

namespace {

// Answers directory requests for the file-service root, disks, volumes, users and file drawers.
// Each handler reads its request at fixed offsets, fills a thread_local record and points the
// reply at that record and its item table. Users and drawers share one search over the online
// local disks, which looks in a named container as the system administrator; built-in users are
// matched first and need no disk. Disks, volumes and the root go through the findDisk hook, so the
// hooks must be installed beforehand. A user or drawer that is not found gets no reply, while a
// disk or volume look-up that fails is answered with its status.
constexpr uint16_t kLast = kKdatFlagLast;
// Row 0x105 carries the options 0x001 and 0x002 of its peers; its count is
// its own (two masks), not the value of the row before (the desktop id).
constexpr uint16_t kMaskRowFlags = 0x003;
constexpr uint32_t kOptionsUserId = 3853;
constexpr size_t kOptionsUserWords = 31;  // the 124-byte user record
constexpr uint16_t kUserOption = 5;
constexpr uint16_t kExtraOption = 25;
// Both minimums are measured from the item's start: the id's four bytes at 48 end at 52, and the
// two extra bytes at 4 and 5 end at 6.
constexpr size_t kUserOptionBytes = 52;  // through the user id at 48
constexpr size_t kExtraOptionBytes = 6;

}  // namespace

const KdatItem FindUserReqItems[1] = {{0x101, kKdatMStr, 2, 64, 0, 0, kLast, nullptr}};

// Offsets here must agree with the kUr constants that the code stores through: the masks at 44
// take 8 bytes, the name at 52 takes 32 units or 64 bytes, and the last 8 bytes from 116 end the
// record at 124.
const KdatItem FindUserReplyItems[6] = {
    {0x102, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x103, kKdatBytes, 1, 36, 4, 0, 0, nullptr},
    {0x104, kKdatU32, 4, 0, 40, 0, 0, nullptr},
    {0x105, kKdatU32Array, 4, 2, 44, 0, kMaskRowFlags, nullptr},
    {0x106, kKdatMStr, 2, 32, 52, 0, 0, nullptr},
    {0x107, kKdatBytes, 1, 8, 116, 0, kLast, nullptr},
};

const KdatItem FindDrawerReqItems[1] = {{0x192, kKdatMStr, 2, 64, 0, 0, kLast, nullptr}};

const KdatItem FindDrawerReplyItems[2] = {
    {0x193, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x194, kKdatMStr, 2, 32, 4, 0, kLast, nullptr},
};

const KdatItem FindDiskReqItems[1] = {{0x108, kKdatMStr, 2, 64, 0, 0, kLast, nullptr}};

const KdatItem FindDiskReplyItems[2] = {
    {0x109, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x180, kKdatRecord, 30, 1, 4, 0, kLast, AddrPairItems},
};

const KdatItem FindVolumeReqItems[1] = {{0x10C, kKdatU32, 4, 0, 0, 0, kLast, nullptr}};

// Same layout as FindDiskReplyItems with other item codes, which lets DiskReply fill one record
// for either table.
const KdatItem FindVolumeReplyItems[2] = {
    {0x10D, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x181, kKdatRecord, 30, 1, 4, 0, kLast, AddrPairItems},
};

namespace {

void PutSecurityUser(const SecurityUser& user, uint8_t* record) {
    std::memset(record, 0, kUserRecordBytes);
    RecStore32(record, kUrUserId, user.userId);
    std::memcpy(record + kUrPassword, user.passwordForm, sizeof user.passwordForm);
    RecStore32(record, kUrDesktop, user.home);
    RecStore32(record, kUrGroups, static_cast<uint32_t>(user.words[0]));
    RecStore32(record, kUrGroups + 4, static_cast<uint32_t>(user.words[1]));
    // One unit more than the field and zeroed, so a name that fills all 32 units still ends in a
    // zero when RecPutName reads it.
    MChar disk[kDiskNameUnits + 1] = {};
    std::memcpy(disk, user.name, sizeof user.name);
    RecPutName(record, kUrDiskName, kDiskNameUnits, disk);
}

// The name `name` in container `containerName` below the root of the first
// online local disk (slot order) that has it, mapped as `user`: the entry's
// FileId and the disk's name (kDiskNameUnits + 1 units), or -1.
int32_t FindOnOnlineDisks(const MChar* containerName, const MChar* name, const UserAccess& user,
                          MChar* diskName) {
    for (int i = 0; i < kLocalSlots; ++i) {
        PodEntry& slot = podTable[i];
        if (slot.kind.load() != kSlotDisk || slot.volume.diskState.load() != kDiskOnline) continue;
        // The user counts only for mapping the container; the name look-up below takes no user. A
        // disk without the container is passed over and the search goes on with the next slot.
        const int32_t container = DirMapName(slot.volume.dcb.rootFid, containerName, user);
        if (container <= 0) continue;
        FileId fid = 0;
        if (DirFindNameId(static_cast<FileId>(container), name, true, &fid) != 0) continue;
        // Written only on success, so callers must not read diskName after -1. The terminator is
        // added by hand because the header's name may fill its field.
        std::memcpy(diskName, slot.volume.header.name, kDiskNameUnits * sizeof(MChar));
        diskName[kDiskNameUnits] = 0;
        return static_cast<int32_t>(fid);
    }
    return -1;
}

// Look-ups run under the administrator's id, whoever sent the request.
UserAccess AdminLookupUser() {
    UserAccess user;
    CoreGetSysAdminUserId(&user.userId);
    return user;
}

// The id, password form and groups of a desktop from its icon options.
int32_t UserFromOptions(FileId desktop, uint8_t* record) {
    // Only the first word, the user id, is set; the other 30 are zero, so the options are read
    // with no groups.
    uint32_t optionsUser[kOptionsUserWords] = {kOptionsUserId};
    uint8_t* block = nullptr;
    const int32_t bytes = IconOptsUGet(optionsUser, desktop, &block);
    if (bytes <= 0) return -1;
    // From here the block has to be released, so failures leave rc at -1 and fall through to
    // TvFree instead of returning.
    int32_t rc = -1;
    const uint8_t* item = IconOptsGetType(block, bytes, kUserOption);
    // An item too short to hold the user id is as good as none.
    if (item != nullptr && GetLe16(item, 2) >= kUserOptionBytes) {
        // The form as text: the bytes up to its end, the rest of the field zero.
        std::memset(record + kUrPassword, 0, kPasswordSlotBytes);
        for (size_t i = 0; i < kPasswordSlotBytes && item[4 + i] != 0; ++i) {
            record[kUrPassword + i] = item[4 + i];
        }
        // Option items hold little-endian integers, while the record wants host order, hence the
        // load and store pair for each field.
        RecStore32(record, kUrUserId, GetLe32(item, 48));
        RecStore32(record, kUrGroups, GetLe32(item, 40));
        RecStore32(record, kUrGroups + 4, GetLe32(item, 44));
        const uint8_t* extra = IconOptsGetType(block, bytes, kExtraOption);
        // The extra item is optional: when it is missing, too short or of another type, the two
        // bytes keep the zeros set by FindUserRecord and the look-up still succeeds.
        if (extra != nullptr && GetLe16(extra, 2) >= kExtraOptionBytes &&
            GetLe16(extra, 0) == kExtraOption) {
            record[kUrExtra] = extra[4];
            record[kUrExtra + 1] = extra[5];
        }
        rc = 0;
    }
    TvFree(block);
    return rc;
}

}  // namespace

int32_t BuiltInUser(const MChar* name, uint8_t* record) {
    struct BuiltIn {
        const MChar* name;
        int32_t (*fill)(SecurityUser*);
    };
    static const BuiltIn kBuiltIns[] = {
        {kUserSystem, SecurityAdminUser},
        {kUserOperator, SecurityUser9},
        {kUserSuperuser, SecurityUser3853},
    };
    // The record is written only on a match, so after -1 it is unchanged.
    for (const BuiltIn& b : kBuiltIns) {
        // The whole name and its terminator: "Operators" is nobody built in.
        if (MSNCmpUp(name, b.name, MStrLen(b.name) + 1) != 0) continue;
        SecurityUser user;
        b.fill(&user);
        PutSecurityUser(user, record);
        return 0;
    }
    return -1;
}

int32_t FindUserRecord(const MChar* name, uint8_t* record) {
    if (name == nullptr || name[0] == 0) return -1;
    // Built-in names come first, so a desktop called "System" on some disk can't take the
    // administrator's place.
    if (BuiltInUser(name, record) == 0) return 0;
    std::memset(record, 0, kUserRecordBytes);
    MChar disk[kDiskNameUnits + 1];
    const int32_t desktop = FindOnOnlineDisks(u"Desktops", name, AdminLookupUser(), disk);
    if (desktop <= 0) return -1;
    // Stored before the options are read: if those fail, the record is left partly filled and the
    // caller must discard it, as FindUser does by not replying.
    RecStore32(record, kUrDesktop, static_cast<uint32_t>(desktop));
    RecPutName(record, kUrDiskName, kDiskNameUnits, disk);
    return UserFromOptions(static_cast<FileId>(desktop), record);
}

int32_t FindDrawer(const MChar* name, uint8_t* reply) {
    if (name == nullptr || name[0] == 0) return -1;
    MChar disk[kDiskNameUnits + 1];
    const int32_t drawer = FindOnOnlineDisks(u"File Drawers", name, AdminLookupUser(), disk);
    if (drawer <= 0) return -1;
    // Cleared only once the drawer is found, so a failed search leaves the reply buffer as it was.
    std::memset(reply, 0, kDrawerReplyBytes);
    RecStore32(reply, 0, static_cast<uint32_t>(drawer));
    RecPutName(reply, 4, kDiskNameUnits, disk);
    return 0;
}

int32_t FindRootFs(S411Msg* request, S411Msg* reply, int32_t* status) {
    // Must outlive the call, since reply->data points here after the return; the next request on
    // the same thread overwrites it.
    thread_local uint8_t record[kFindRootFsBytes];
    if (DirSvc().allPortsUp() != 0) return kS411NoReply;
    std::memset(record, 0, sizeof record);
    const TvNetAddr* addrs = DirSvc().serverAddrs();
    for (size_t i = 0; i < kServerAddrCount; ++i) {
        // Five addresses of 30 bytes fill offsets 4 to 153, ending right where the realm number
        // starts at 154.
        RecPutAddr(record, kFrAddrs + i * kTvNetAddrBytes, addrs[i]);
    }
    TvNetAddr disk[2];
    // Only tests that the "System" disk can be found; the addresses it yields are not used, and
    // the root sent comes from systemRootFid.
    if (DirSvc().findDisk(true, u"System", 0, disk) < 1) return kS411NoReply;
    RecStore32(record, kFrRoot, systemRootFid.load());
    RealmId realm;
    CoreGetSysLocalRealmID(&realm);
    const uint16_t asked = request->data != nullptr ? RecLoad16(request->data, kFrRealm) : 0;
    // Zero, or a request without data, matches any realm. With local realm 5, a request for 0 or 5
    // is answered and one for 7 gets silence.
    if (asked != 0 && asked != realm.number) return kS411NoReply;
    uint16_t compat = 0;
    CoreGetSysCompatVersion(&compat);
    MChar realmName[kSysNameChars + 1] = {};
    CoreGetSysLocalRealmName(realmName);
    RecStore16(record, kFrRealm, realm.number);
    RecStore16(record, kFrCompat, compat);
    RecPutName(record, kFrRealmName, kSysNameChars, realmName);
    reply->code = kS411FindRootFsReply;
    reply->data = record;
    reply->dataSize = sizeof record;
    reply->items = FindRootFsItems;
    *status = 0;
    return kS411SendReply;
}

namespace {

// The disk and volume replies: root FileId or status, then the addresses.
int32_t DiskReply(bool byName, const MChar* name, int32_t number, uint16_t code,
                  const KdatItem* items, S411Msg* reply, int32_t* status) {
    thread_local uint8_t record[kDiskReplyBytes];
    std::memset(record, 0, sizeof record);
    TvNetAddr addrs[2];
    const int32_t root = DirSvc().findDisk(byName, name, number, addrs);
    // Stored even when the look-up fails, so the receiver must read it as signed: a status of -1
    // travels as 0xFFFFFFFF.
    RecStore32(record, 0, static_cast<uint32_t>(root));
    // Without a root the address fields stay zero, as the finder's addresses are used only on
    // success.
    if (root > 0) {
        RecPutAddr(record, 4, addrs[0]);
        RecPutAddr(record, 4 + kTvNetAddrBytes, addrs[1]);
    }
    reply->code = code;
    reply->data = record;
    reply->dataSize = sizeof record;
    reply->items = items;
    *status = 0;
    return kS411SendReply;
}

}  // namespace

int32_t FindDisk(S411Msg* request, S411Msg* reply, int32_t* status) {
    if (request->data == nullptr) return kS411NoReply;
    // RecGetName always terminates its output, so the buffer needs one unit beyond the 64 of the
    // field.
    MChar name[kUserNameUnits + 1];
    RecGetName(request->data, 0, kUserNameUnits, name);
    return DiskReply(true, name, 0, kS411FindDiskReply, FindDiskReplyItems, reply, status);
}

int32_t FindVolume(S411Msg* request, S411Msg* reply, int32_t* status) {
    if (request->data == nullptr) return kS411NoReply;
    const auto number = static_cast<int32_t>(RecLoad32(request->data, 0));
    return DiskReply(false, u"", number, kS411FindVolumeReply, FindVolumeReplyItems, reply, status);
}

int32_t FindUser(S411Msg* request, S411Msg* reply, int32_t* status) {
    thread_local uint8_t record[kUserRecordBytes];
    if (request->data == nullptr) return kS411NoReply;
    MChar name[kUserNameUnits + 1];
    RecGetName(request->data, 0, kUserNameUnits, name);
    // An unknown name is met with silence, just like a request without data, so the sender can't
    // tell the two apart.
    if (FindUserRecord(name, record) != 0) return kS411NoReply;
    reply->code = kS411FindUserReply;
    reply->data = record;
    reply->dataSize = sizeof record;
    reply->items = FindUserReplyItems;
    *status = 0;
    return kS411SendReply;
}

int32_t FindFileDrawer(S411Msg* request, S411Msg* reply, int32_t* status) {
    thread_local uint8_t record[kDrawerReplyBytes];
    if (request->data == nullptr) return kS411NoReply;
    MChar name[kUserNameUnits + 1];
    RecGetName(request->data, 0, kUserNameUnits, name);
    // No clearing is needed before this call, because on success FindDrawer has set all 68 bytes.
    if (FindDrawer(name, record) != 0) return kS411NoReply;
    reply->code = kS411FindFileDrawerReply;
    reply->data = record;
    reply->dataSize = sizeof record;
    reply->items = FindDrawerReplyItems;
    *status = 0;
    return kS411SendReply;
}
