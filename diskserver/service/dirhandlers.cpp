// Directory-service handlers of the file server and their registration.
#include "diskserver/service/dirhandlers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "diskserver/service/desktops.h"
#include "diskserver/service/dirlookup.h"
#include "diskserver/service/pfsinfo.h"
#include "diskserver/service/security.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "platform/kdat/kdat_bytes.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"

namespace {

constexpr uint16_t kLast = kKdatFlagLast;
constexpr int32_t kShortWrite = -1;
constexpr int32_t kAuxTableFull = -1;

}  // namespace

// Not const, unlike the tables below: SetPtrSDTvNetAddrTbl hangs the sub-table of an address in
// it. Those tables reach addresses through this one item, so a single store serves them all.
KdatItem TvNetAddrItems[1] = {{0x1, kKdatRecord, 30, 0, 0, 0, kLast, nullptr}};

const KdatItem AddrPairItems[2] = {
    {0x190, kKdatRecord, 30, 1, 0, 0, 0, TvNetAddrItems},
    {0x191, kKdatRecord, 30, 1, 30, 0, kLast, TvNetAddrItems},
};

// Five 30-byte addresses back to back make 150 bytes, the size that the items nesting this table
// (0x182 and 0x171) must state.
const KdatItem ServerAddrItems[5] = {
    {0x150, kKdatRecord, 30, 1, 0, 0, 0, TvNetAddrItems},
    {0x151, kKdatRecord, 30, 1, 30, 0, 0, TvNetAddrItems},
    {0x152, kKdatRecord, 30, 1, 60, 0, 0, TvNetAddrItems},
    {0x153, kKdatRecord, 30, 1, 90, 0, 0, TvNetAddrItems},
    {0x154, kKdatRecord, 30, 1, 120, 0, kLast, TvNetAddrItems},
};

const KdatItem PfsInfoItems[2] = {
    {0x160, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x182, kKdatRecord, 150, 0, 4, 0, kLast, ServerAddrItems},
};

// The record is packed: 4 + 150 puts the first 16-bit field at 154, the name takes 128 bytes from
// 158, and the last address starts at 286. A changed size moves every offset after it.
const KdatItem FindRootFsItems[6] = {
    {0x112, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x182, kKdatRecord, 150, 0, 4, 0, 0, ServerAddrItems},
    {0x115, kKdatI16, 2, 0, 154, 0, 0, nullptr},
    {0x116, kKdatU16, 2, 0, 156, 0, 0, nullptr},
    {0x117, kKdatMStr, 2, 64, 158, 0, 0, nullptr},
    {0x183, kKdatRecord, 30, 1, 286, 0, kLast, TvNetAddrItems},
};

const KdatItem AuxInfoItems[2] = {
    {0x170, kKdatMStr, 2, 64, 0, 0, 0, nullptr},
    {0x171, kKdatRecord, 150, 0, 128, 0, kLast, ServerAddrItems},
};

// The bytes of the entry start at 8 and their count is the word at 4, the same layout that
// S411LogAppend reads by hand.
const KdatItem LogItems[3] = {
    {0x118, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {0x119, kKdatU32, 4, 0, 4, 0, 0, nullptr},
    {0x11A, kKdatLenBytes, 1, kS411LogBytes, 8, 4, 11 | kLast, nullptr},
};

// The fields cover bytes 0 to 20. The handlers below move a policy as one block and never take it
// apart, so its layout is given here alone.
const KdatItem SecurityPolicyItems[8] = {
    {0x11D, kKdatU32, 4, 0, 0, 0, 0, nullptr},  {0x11E, kKdatU32, 4, 0, 4, 0, 0, nullptr},
    {0x11F, kKdatU32, 4, 0, 8, 0, 0, nullptr},  {0x120, kKdatI16, 2, 0, 12, 0, 0, nullptr},
    {0x121, kKdatI16, 2, 0, 14, 0, 0, nullptr}, {0x122, kKdatI16, 2, 0, 16, 0, 0, nullptr},
    {0x123, kKdatI16, 2, 0, 18, 0, 0, nullptr}, {0x124, kKdatU8, 1, 0, 20, 0, kLast, nullptr},
};

// After the slot number and the server's name (4 + 128 = 132) come the fields of a tape volume
// header, which SVolInfo loads by these same offsets.
const KdatItem SvolInfoItems[7] = {
    {0x12A, kKdatU32, 4, 0, 0, 0, 0, nullptr},          {0x12B, kKdatMStr, 2, 64, 4, 0, 0, nullptr},
    {0x12C, kKdatI16, 2, 0, 132, 0, 0, nullptr},        {0x12D, kKdatU16, 2, 0, 134, 0, 0, nullptr},
    {0x12F, kKdatU32, 4, 0, 136, 0, 0, nullptr},        {0x130, kKdatI16, 2, 0, 140, 0, 0, nullptr},
    {0x131, kKdatMStr, 2, 100, 142, 0, kLast, nullptr},
};

// Null is ignored, so a sub-table once set can be replaced but not taken away.
void SetPtrSDTvNetAddrTbl(const KdatItem* table) {
    if (table != nullptr) TvNetAddrItems[0].subTable = table;
}

uint32_t RecLoad32(const void* record, size_t offset) {
    return kdat::LoadHost(static_cast<const uint8_t*>(record) + offset, 4);
}

uint16_t RecLoad16(const void* record, size_t offset) {
    return static_cast<uint16_t>(kdat::LoadHost(static_cast<const uint8_t*>(record) + offset, 2));
}

void RecStore32(void* record, size_t offset, uint32_t value) {
    kdat::StoreHost(static_cast<uint8_t*>(record) + offset, 4, value);
}

void RecStore16(void* record, size_t offset, uint16_t value) {
    kdat::StoreHost(static_cast<uint8_t*>(record) + offset, 2, value);
}

// `out` needs units + 1 places: a field filled to its last unit carries no terminator, so one is
// added behind it.
void RecGetName(const void* record, size_t offset, size_t units, MChar* out) {
    std::memcpy(out, static_cast<const uint8_t*>(record) + offset, units * sizeof(MChar));
    out[units] = 0;
}

void RecPutName(void* record, size_t offset, size_t units, const MChar* name) {
    auto* field = static_cast<uint8_t*>(record) + offset;
    // Clearing first leaves zeros behind a short name instead of old bytes. A name of `units`
    // characters or more fills the field with no terminator, which RecGetName makes good on the
    // way back.
    std::memset(field, 0, units * sizeof(MChar));
    const size_t length = std::min<size_t>(static_cast<size_t>(MStrLen(name)), units);
    std::memcpy(field, name, length * sizeof(MChar));
}

TvNetAddr RecGetAddr(const void* record, size_t offset) {
    return DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(
        static_cast<const uint8_t*>(record) + offset, kTvNetAddrBytes));
}

void RecPutAddr(void* record, size_t offset, const TvNetAddr& addr) {
    EncodeTvNetAddr(addr, std::span<uint8_t, kTvNetAddrBytes>(
                              static_cast<uint8_t*>(record) + offset, kTvNetAddrBytes));
}

// ---------------------------------------------------------------------------
// Hooks and their built-in forms.

namespace {

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "dirsvc", line, __DATE__);
}

TvNetAddr* PortTableAddrs() {
    return myAddrs;
}

uint32_t NoStartTime() {
    return 0;
}

int32_t ClientLogOpen(FileId file, uint32_t* size) {
    return VdOpenAndSize(file, nullptr, size);
}

std::mutex hooksLock;
// Starts with the built-in forms, so the handlers work without any call to DirSvcSetHooks.
DirSvcHooks hooks = DirSvcDefaultHooks();

}  // namespace

DirSvcHooks DirSvcDefaultHooks() {
    DirSvcHooks h;
    h.allPortsUp = FsAllSvcPortsUp;
    h.markPortUp = FsMarkSvcPortUp;
    h.serverAddrs = PortTableAddrs;
    h.findDisk = PodFindDisk;
    h.startTime = NoStartTime;
    h.logOpen = ClientLogOpen;
    h.logWrite = VdRWrite;
    h.logClose = VdClose;
    return h;
}

void DirSvcSetHooks(const DirSvcHooks* h) {
    std::lock_guard<std::mutex> g(hooksLock);
    // The set is replaced as a whole. To change one hook, start from DirSvcDefaultHooks, or the
    // others lose their built-in forms.
    hooks = h != nullptr ? *h : DirSvcDefaultHooks();
}

const DirSvcHooks& DirSvc() {
    return hooks;
}

// ---------------------------------------------------------------------------
// Registration.

namespace {

// Ties a request code to its handler and to the table describing its data. `items` is null for
// requests whose handlers never look at the data; `name` serves the failure report only.
struct HandlerRow {
    uint16_t code;
    const char* name;
    S411Handler handler;
    const KdatItem* items;
};

const HandlerRow kHandlers[] = {
    {kS411FindRootFsReq, "S411_FINDROOT_FS", FindRootFs, FindRootFsItems},
    {kS411FindDisk, "S411_FINDDISK", FindDisk, FindDiskReqItems},
    {kS411FindVolume, "S411_FINDVOLUME", FindVolume, FindVolumeReqItems},
    {kS411FindUser, "S411_FINDUSER", FindUser, FindUserReqItems},
    {kS411FindFileDrawer, "S411_FINDFILEDRAWER", FindFileDrawer, FindDrawerReqItems},
    {kS411DesktopLogon, "S411_DESKTOP_LOGON", DesktopLogon, DesktopItems},
    {kS411DesktopLogoff, "S411_DESKTOP_LOGOFF", DesktopLogoff, DesktopItems},
    {kS411GetNetNumber, "S411_GETNETNUMBER", GetNetNumber, nullptr},
    {kS411Log, "S411_LOG", S411Log, LogItems},
    {kS411GetSecurity, "S411_GETSECURITY", GetSecurity, nullptr},
    {kS411SetSecurity, "S411_SETSECURITY", SetSecurity, SecurityPolicyItems},
    {kS411SVolInfo, "S411_SVOLINFO", SVolInfo, SvolInfoItems},
    {kS411PasswdTest, "S411_PASSWDTEST", PasswdTest, PasswdTestItems},
    {kS411PasswdSaltFs, "S411_PASSWDSALTFS", PasswdSaltFs, PasswdSaltItems},
    {kS411AuxInfo, "S411_AUXINFO", AuxInfo, AuxInfoItems},
    {kS411LocateServers, "S411_LOCATE_SERVERS", LocateServers, nullptr},
};

}  // namespace

int32_t S411ClassInit() {
    // The directory address is the last of the server's addresses; it is prepared in place before
    // the end point is opened on it.
    TvNetAddr* directory = &DirSvc().serverAddrs()[kServerAddrCount - 1];
    TvNetAddrPrepare(directory);
    const int32_t rc = S411Init(5, 0, kPortDirectory, directory);
    if (rc != 0) {
        // Without its end point the server answers no directory request, so
        // the port stays down and the find-root request goes unanswered.
        Report("S411ClassInit: S411Init failed", rc, __LINE__);
        return rc;
    }
    // Marked only once the end point exists, since other code takes the mark as the sign that the
    // port is up.
    DirSvc().markPortUp(kPortDirectory);
    for (const HandlerRow& row : kHandlers) {
        const int32_t r = S411RegisterHandler(row.code, 1, row.handler, row.items);
        // A failed registration is reported and the loop goes on, so it costs the server that one
        // request and not the rows after it. The result stays 0.
        if (r != 0) {
            const std::string text =
                std::string("S411ClassInit: Registering ") + row.name + " handler failed ";
            Report(text.c_str(), r, __LINE__);
        }
    }
    return 0;
}

// Accepts this host itself, or a host whose file address is in one of the auxiliary records. Only
// the host part is compared, so the sender's port does not matter.
bool DirSenderTrusted(const TvNetAddr& sender) {
    if (IsLocalAddr(&sender) != 0) return true;
    std::lock_guard<FastSem> g(serverTableSem);
    for (int32_t record = 1; record <= kSlaveServers; ++record) {
        const TvNetAddr& known = serverTable[record].fileAddr;
        // An address that is not filled in is passed over before the compare, so an empty record
        // cannot match a sender.
        if (ServerAddrKnown(known) && CmpTvNetAddrsHost(&known, &sender) != 0) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Handlers.

int32_t GetNetNumber(S411Msg*, S411Msg* reply, int32_t* status) {
    // No data is attached: the answer is the reply code and a status of 0.
    reply->code = kS411GetNetNumberReply;
    *status = 0;
    return kS411SendReply;
}

int32_t S411LogAppend(const uint8_t* entry) {
    const FileId file = RecLoad32(entry, 0);
    const uint32_t length = RecLoad32(entry, 4);
    // The length comes out of the request, so it is held to the size of the data field before it
    // serves as a write count.
    if (length > kS411LogBytes) return kFsBadArgument;
    // One append at a time: each writes at the size it found, so two at once
    // could put their entries at one offset and lose one.
    static std::mutex appendLock;
    std::lock_guard<std::mutex> hold(appendLock);
    uint32_t size = 0;
    // The size found at the open is the offset of the write: a file of 100 bytes and an entry of
    // 20 fill bytes 100 to 119. A handle of 0 is no usable handle, so it becomes kFsBadArgument
    // instead of passing for success.
    const int32_t handle = DirSvc().logOpen(file, &size);
    if (handle <= 0) return handle < 0 ? handle : kFsBadArgument;
    const int32_t wrote = DirSvc().logWrite(handle, size, entry + 8, length);
    // The handle is closed whatever the write gave. A write error is returned ahead of a short
    // write, and the close's status counts only when all bytes were stored.
    const int32_t closed = DirSvc().logClose(handle);
    // A write that stored less than the entry is a failure, not an append.
    if (wrote < 0) return wrote;
    if (static_cast<uint32_t>(wrote) != length) return kShortWrite;
    return closed;
}

int32_t S411Log(S411Msg* request, S411Msg*, int32_t*) {
    // This request has no reply, so a sender that is not known is dropped without notice, and a
    // failed append shows in the trace only.
    if (request->data == nullptr || !DirSenderTrusted(request->dest.addr)) return kS411NoReply;
    const int32_t rc = S411LogAppend(static_cast<const uint8_t*>(request->data));
    if (rc < 0) zotrace(1, "\nS411Log: append failed %d", rc);
    return kS411NoReply;
}

int32_t GetSecurity(S411Msg*, S411Msg* reply, int32_t* status) {
    // reply->data still points here after the handler has returned, so the buffer cannot be an
    // ordinary local. One per thread keeps requests handled on different threads from overwriting
    // each other's answer.
    thread_local SecurityPolicy policy;
    SecurityGetPolicy(&policy);
    reply->code = kS411GetSecurityReply;
    reply->data = policy.bytes;
    reply->dataSize = sizeof policy.bytes;
    reply->items = SecurityPolicyItems;
    *status = 0;
    return kS411SendReply;
}

int32_t SetSecurity(S411Msg* request, S411Msg* reply, int32_t* status) {
    if (request->data == nullptr || !DirSenderTrusted(request->dest.addr)) return kS411NoReply;
    SecurityPolicy policy;
    std::memcpy(policy.bytes, request->data, sizeof policy.bytes);
    // A policy that could not be written to block 3 is in force until the
    // next start only: the requester learns so from the status.
    const int32_t rc = SecuritySetPolicy(policy);
    reply->code = kS411SetSecurityReply;
    // The answer echoes the request's own bytes; the local `policy` is gone once the handler
    // returns.
    reply->data = request->data;
    reply->dataSize = sizeof policy.bytes;
    reply->items = SecurityPolicyItems;
    *status = rc;
    return kS411SendReply;
}

int32_t SVolInfo(S411Msg* request, S411Msg* reply, int32_t* status) {
    const auto* rec = static_cast<const uint8_t*>(request->data);
    if (rec == nullptr) return kS411NoReply;
    MChar name[kServerNameUnits + 1];
    RecGetName(rec, 4, kServerNameUnits, name);
    const uint32_t slotNumber = RecLoad32(rec, 0);
    // 0 stands for not found, which works because the search starts at record 1.
    int32_t server = 0;
    TvNetAddr owner;
    {
        std::lock_guard<FastSem> g(serverTableSem);
        for (int32_t record = 1; record <= kSlaveServers; ++record) {
            const ServerEntry& e = serverTable[record];
            if (e.name[0] != 0 && MStrCmp(e.name, name) == 0) server = record;
        }
        // The address is copied out while the table is held, so the checks below need no lock and
        // serverTableSem is never held together with podTableSem.
        if (server != 0) CpyTvNetAddrs(&owner, &serverTable[server].fileAddr);
    }
    // This bounds the index into podTable further down. The slot number is unsigned, so one
    // comparison is enough.
    if (server == 0 || slotNumber >= static_cast<uint32_t>(kSlotsPerServer)) return kS411NoReply;
    // Only the server that owns the slot may describe its tape.
    if (IsLocalAddr(&request->dest.addr) == 0 &&
        (!ServerAddrKnown(owner) || CmpTvNetAddrsHost(&owner, &request->dest.addr) == 0)) {
        return kS411NoReply;
    }
    TapeVolumeHeader values;
    values.formatWord = RecLoad16(rec, 132);
    values.type = RecLoad16(rec, 134);
    values.time = RecLoad32(rec, 136);
    values.sequence = RecLoad16(rec, 140);
    // Takes 99 of the field's 100 units, as RecGetName needs the last place of the name for its
    // terminator.
    RecGetName(rec, 142, kTapeNameUnits - 1, values.name);
    {
        std::lock_guard<FastSem> g(podTableSem);
        // Each server has its own run of kSlotsPerServer slots: server 2, slot 3 is entry 2 *
        // kSlotsPerServer + 3. The kind is tested under the same lock as the store, and a slot
        // that is not a streamer is left untouched and unanswered.
        PodEntry& slot = podTable[kSlotsPerServer * server + static_cast<int32_t>(slotNumber)];
        if (slot.kind.load() != kSlotStreamer) return kS411NoReply;
        slot.tape = values;
    }
    reply->code = kS411SVolInfoReply;
    *status = 0;
    return kS411SendReply;
}

int32_t PasswdTest(S411Msg* request, S411Msg* reply, int32_t* status) {
    auto* rec = static_cast<uint8_t*>(request->data);
    if (rec == nullptr) return kS411NoReply;
    PasswordRequest pw;
    // The level-6 mark is the test's to set; a client's 0x40 is dropped so
    // that it can neither claim a level-6 match nor force a change.
    pw.flags = RecLoad32(rec, kPtFlags) & ~kPasswordAdminFlag;
    std::memcpy(pw.form, rec + kPtForm, sizeof pw.form);
    std::memcpy(pw.newForm, rec + kPtNewForm, sizeof pw.newForm);
    pw.level = RecLoad32(rec, kPtLevel);
    int32_t result = static_cast<int32_t>(RecLoad32(rec, kPtResult));
    PasswordTest(pw, &result);
    // Both kinds of match count as passed, the plain one and the one by the level-6 password.
    const bool passed = result == kPasswordMatches || result == kPasswordMatchesAdmin;
    // Only a test that passed, asked to change, changes the password. A
    // change that could not be written to block 3 keeps its result word (the
    // memory copy has the new form) and carries the write's status.
    int32_t rc = 0;
    if ((pw.flags & kPtChangeFlag) != 0 && passed) rc = PasswordChange(pw, &result);
    // The flags go back along with the result, because the test may have set the mark that was
    // masked off on the way in.
    RecStore32(rec, kPtFlags, pw.flags);
    RecStore32(rec, kPtResult, static_cast<uint32_t>(result));
    reply->code = kS411PasswdTestReply;
    // The client's record is answered in place, with only these words rewritten here.
    reply->data = rec;
    reply->dataSize = kPasswdTestBytes;
    reply->items = PasswdTestItems;
    *status = rc;
    return kS411SendReply;
}

int32_t PasswdSaltFs(S411Msg* request, S411Msg* reply, int32_t* status) {
    auto* rec = static_cast<uint8_t*>(request->data);
    if (rec == nullptr) return kS411NoReply;
    char salt[2];
    PasswordSalt(RecLoad32(rec, kPsLevel), salt);
    // The salt is exactly two characters with no terminator, copied into the client's record
    // beside the level it was asked for.
    std::memcpy(rec + kPsSalt, salt, sizeof salt);
    reply->code = kS411PasswdSaltFsReply;
    reply->data = rec;
    reply->dataSize = kPasswdSaltBytes;
    reply->items = PasswdSaltItems;
    *status = 0;
    return kS411SendReply;
}

int32_t AuxInfo(S411Msg* request, S411Msg* reply, int32_t* status) {
    const auto* rec = static_cast<const uint8_t*>(request->data);
    if (rec == nullptr) return kS411NoReply;
    MChar name[kServerNameUnits + 1];
    RecGetName(rec, 0, kServerNameUnits, name);
    // An empty name marks a free record in the server table, so a server that sends none could not
    // be told from a gap.
    if (name[0] == 0) return kS411NoReply;
    TvNetAddr addrs[kServerAddrCount];
    // The addresses follow the 128-byte name at 30-byte steps, so the third is read at 128 + 60 =
    // 188. Decoding comes before the lock to keep the hold short.
    for (size_t i = 0; i < kServerAddrCount; ++i)
        addrs[i] = RecGetAddr(rec, 128 + i * kTvNetAddrBytes);
    int32_t found = 0;
    {
        std::lock_guard<FastSem> g(serverTableSem);
        int32_t freeRecord = 0;
        // The search goes on past a gap, because the server may be recorded behind it: with record
        // 1 free and the name in record 2, record 2 is updated and no duplicate appears. The first
        // gap is remembered for a name that is new.
        for (int32_t record = 1; record <= kSlaveServers && found == 0; ++record) {
            const ServerEntry& e = serverTable[record];
            if (e.name[0] == 0) {
                if (freeRecord == 0) freeRecord = record;
            } else if (MStrCmp(e.name, name) == 0) {
                found = record;
            }
        }
        // Still 0 after this when the name is new and no record is free; the table is then left as
        // it was.
        if (found == 0) found = freeRecord;
        if (found != 0) {
            ServerEntry& e = serverTable[found];
            MStrCpy(e.name, name);
            // The first four addresses; the record's directory address stays.
            CpyTvNetAddrs(&e.podAddr, &addrs[0]);
            CpyTvNetAddrs(&e.fileAddr, &addrs[1]);
            CpyTvNetAddrs(&e.saAddr, &addrs[2]);
            CpyTvNetAddrs(&e.pipeAddr, &addrs[3]);
            e.mark = kServerMarkDirectory;
        }
    }
    reply->code = kS411AuxInfoReply;
    if (found == 0) {
        // Filed after serverTableSem is released, so a full table does not hold up other users of
        // it while the report is made.
        Report("more than 7 auxiliary file services", 0, __LINE__);
        *status = kAuxTableFull;  // the server learns it was not recorded
        return kS411SendReply;
    }
    *status = 0;
    return kS411SendReply;
}

int32_t LocateServers(S411Msg* request, S411Msg*, int32_t*) {
    // The request's data is not looked at; only the sender's address is passed on, and this
    // handler sends no reply of its own.
    PFSInfo(&request->dest.addr);
    return kS411NoReply;
}
