/*
 * Answers and sends Core's directory requests. S411ClassInit starts the directory client and
 * registers the handlers the node's role calls for; the library then calls them with a request
 * whose dest field holds the sender's address. Several handlers compare that sender with addresses
 * Core keeps as system values, and some store such addresses, so what one handler learns can
 * decide what another accepts. A reset marks and stops the named services and, when Core itself is
 * named, waits for them to end and restarts Core. CoreUpdateTod is the sending side: it sets the
 * time locally and sends it to the realm.
 */
#include "core/dirhandlers.h"

#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "core/clock.h"
#include "core/coretrace.h"
#include "core/flags.h"
#include "core/monitor.h"
#include "core/svccfg.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr char kModule[] = "coremain";
constexpr uint16_t kLast = kKdatFlagLast;
constexpr uint16_t kCompatVersionChecked = 1;
constexpr uint32_t kTodPeriodMs = 60000;
constexpr uint32_t kResetPauseMs = 30000;
constexpr int32_t kResetKillTries = 2;
// The first look comes at once and a pause precedes each later one, so three looks span two
// pauses: 2 * 30000 ms, the 60 secs of the trace in WaitNamedServices.
constexpr int32_t kResetLooks = 3;
constexpr uint32_t kResetSpreadMs = 60000;
constexpr int32_t kTimeoutMs = 3000;
constexpr uint32_t kAllMask = 0xFFFFFFFF;

constexpr size_t kTodBytes = 8;
constexpr size_t kPfsInfoBytes = 4 + 5 * kTvNetAddrBytes;

// The address table whose inside the network library describes.
const KdatItem* AddrItems() {
    // Built on first use, since the last field comes from a library call and not from a constant.
    static const KdatItem items[] = {
        {1, kKdatRecord, 30, 0, 0, 0, kLast, GetPtrSDTvNetAddrTbl()}};
    return items;
}

// The offsets 0 and 4 must agree with the bytes S411UpdateTod packs and S411UpdateTodHandler
// reads.
const KdatItem kTodItems[] = {
    {513, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {514, kKdatU32, 4, 0, 4, 0, kLast, nullptr},
};

// The name serves only the failure report of S411ClassInit; items describes the request's data and
// is null where the handler reads none.
struct NamedHandler {
    uint16_t code;
    const char* name;
    S411Handler handler;
    const KdatItem* items;
};

void Report(const char* text, int32_t status, int line) {
    NineOneOneFunc(1, text, status, kModule, line, __DATE__);
}

// Copies byte by byte because the offset need not be aligned. There is no length here: the caller
// must know that four bytes lie at `at`.
uint32_t U32At(const void* data, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + at, sizeof v);
    return v;
}

TvNetAddr AddrAt(const void* data, size_t at) {
    return DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(
        static_cast<const uint8_t*>(data) + at, kTvNetAddrBytes));
}

// True when the sender is this node.
bool FromThisNode(const S411Msg& request) {
    return IsLocalAddr(&request.dest.addr) != 0;
}

// True when the sender is the host of the system value `get` (nothing is
// known: false).
bool FromHostOf(const S411Msg& request, int32_t (*get)(TvNetAddr*)) {
    // An address that cannot be read, or whose host part is zero, matches nobody. Until the system
    // root is known, for example, S411UpdateTodHandler drops every time of day.
    TvNetAddr known;
    return get(&known) == kCoreOk && TvNetAddrHost(known) != 0 &&
           CmpTvNetAddrsHost(&known, &request.dest.addr) != 0;
}

void Dropped(const char* handler, const S411Msg& request) {
    char from[kTvNetAddrStrBytes];
    TvNetAddrToStr(&request.dest.addr, from, sizeof from);
    CoreTrace(1, "\n%s: request from %s dropped: not a sender of its role.", handler, from);
}

// Reads the entries of the table in table order.
std::vector<SvcEntry> TableEntries() {
    // Follows the chain of ids from 0 until next is 0. The entry count taken at the start also
    // bounds the loop, so a table that changes meanwhile cannot keep it running. A failed read
    // ends the walk and the entries read so far are returned. They are copies: later changes in
    // the table do not show in them.
    std::vector<SvcEntry> out;
    uint32_t id = 0;
    for (int32_t n = CoreGetNumOfSvcEntries(); n > 0; --n) {
        SvcEntry e;
        uint32_t next = 0;
        if (CoreGetSvcEntryById(id, &e, &next, kTimeoutMs, 1) != kCoreOk) break;
        out.push_back(e);
        if (next == 0) break;
        id = next;
    }
    return out;
}

// A service type has its bit in one of two mask words; a match in either is enough.
bool Named(const SvcEntry& e, uint32_t m1, uint32_t m2) {
    const auto type = static_cast<uint16_t>(e.type);
    return (SvcTypeToMask1(type) & m1) != 0 || (SvcTypeToMask2(type) & m2) != 0;
}

bool Running(const SvcEntry& e) {
    return e.state != kSvcStateStopped && e.state != kSvcStateAbnormal;
}

bool ReadEntry(uint32_t id, SvcEntry* e) {
    uint32_t next = 0;
    return CoreGetSvcEntryById(id, e, &next, kTimeoutMs, 1) == kCoreOk;
}

// Step 4.1: what still runs of the named services 30 s on is ended.
void EndNamedServices(uint32_t m1, uint32_t m2) {
    // Services are handled one after another, each with its own pause, so three that are still
    // running take at least 90 s.
    for (const SvcEntry& listed : TableEntries()) {
        if (!Running(listed) || !Named(listed, m1, m2)) continue;
        for (int32_t failedKills = 0;;) {
            Dawdle(kResetPauseMs);
            SvcEntry e;
            // The listed copy is old after the pause, so the entry is read again: the service may
            // have ended by itself, and a pid of 0 leaves nothing to kill.
            if (!ReadEntry(listed.id, &e) || !Running(e) || e.pid == 0) break;
            const int32_t rc = CoreKillProc(e.pid, 1);
            if (rc == 0 || rc == kKillGone) break;
            // The first failed kill is tried again after another pause. The second leaves the
            // function, not just this loop, so the services further down the list are not killed.
            if (++failedKills >= kResetKillTries) return;
        }
    }
}

// Step 4.2: waits for the named services to be marked ended.
void WaitNamedServices(uint32_t m1, uint32_t m2) {
    for (const SvcEntry& listed : TableEntries()) {
        if (!Named(listed, m1, m2)) continue;
        SvcEntry e = listed;
        // Look 1 uses the copy from the list; looks 2 and 3 use entries read again after 30 s and
        // 60 s. A service still running at look 3 ends the wait for all the others too.
        for (int32_t look = 1; Running(e); ++look) {
            if (look == kResetLooks) {
                CoreTrace(1, "\nFailed to terminate process with pid=%d in %d secs.",
                          static_cast<int>(e.pid), 60);
                return;
            }
            Dawdle(kResetPauseMs);
            // An entry that can no longer be read counts as ended.
            if (!ReadEntry(listed.id, &e)) break;
        }
    }
}

}  // namespace

const KdatItem* CoreTodItems() {
    return kTodItems;
}

const KdatItem* CorePfsInfoItems() {
    // Five encoded addresses of 30 bytes at 0, 30, 60, 90 and 120 make the 150 bytes of item 386,
    // which starts behind the 4-byte start time.
    static const KdatItem servers[] = {
        {336, kKdatRecord, 30, 1, 0, 0, 0, AddrItems()},
        {337, kKdatRecord, 30, 1, 30, 0, 0, AddrItems()},
        {338, kKdatRecord, 30, 1, 60, 0, 0, AddrItems()},
        {339, kKdatRecord, 30, 1, 90, 0, 0, AddrItems()},
        {340, kKdatRecord, 30, 1, 120, 0, kLast, AddrItems()},
    };
    static const KdatItem items[] = {
        {352, kKdatU32, 4, 0, 0, 0, 0, nullptr},
        {386, kKdatRecord, 150, 0, 4, 0, kLast, servers},
    };
    return items;
}

void S411ClassInit() {
    CoreTrace(1, "\nEntering S411ClassInit");
    S411Init(1, 0, 0, nullptr);
    std::vector<NamedHandler> handlers;
    // The file-service host is the source of the realm's time, so it takes no time requests and
    // answers compatibility checks instead; other nodes do the reverse.
    if (CoreSysFlagTest(kSysFlagFileService) != 0) {
        CoreTrace(3, "\nS411RegisterHandler for COMPATCHK");
        handlers.push_back({kS411CompatCheckReq, "S411CompatChkHandler", S411CompatCheckHandler,
                            nullptr});
    } else {
        CoreTrace(3, "\nS411RegisterHandler for UPDATETOD");
        handlers.push_back(
            {kS411UpdateTodReq, "S411UpdateTodHandler", S411UpdateTodHandler, kTodItems});
    }
    handlers.push_back({kS411ResetReq, "S411ResetCoreHandler", S411ResetCoreHandler, reqITResetPtr});
    handlers.push_back({kS411FindCaReq, "S411FindCAHandler", S411FindCAHandler, nullptr});
    handlers.push_back({kS411PfsInfoReq, "S411PFSInfoBroadcastHandler",
                        S411PFSInfoBroadcastHandler, CorePfsInfoItems()});
    handlers.push_back({kS411NotifySvcReq, "S411NotifySvcHandler", S411NotifySvcHandler, nullptr});
    handlers.push_back({kS411VdInfoBcastReq, "S411VdInfoBroadcastHandler",
                        S411VdInfoBroadcastHandler, nullptr});
    handlers.push_back({kS411NotifyClientsReq, "S411NotifyClientsHandler",
                        S411NotifyClientsHandler, nullptr});
    for (const NamedHandler& h : handlers) {
        // A failed registration does not stop the loop, so the remaining handlers are still
        // registered.
        const int32_t rc = S411RegisterHandler(h.code, 2, h.handler, h.items);
        if (rc == kS411RegisterFailed) {
            const std::string text = std::string("S411ClassInit: Failed to register ") + h.name;
            Report(text.c_str(), rc, __LINE__);
        }
    }
    CoreTrace(1, "\nLeaving S411ClassInit");
}

int32_t S411UpdateTodHandler(S411Msg* request, S411Msg*, int32_t* status) {
    if (!FromHostOf(*request, CoreGetSysRootAddr)) {
        Dropped("S411UpdateTodHandler", *request);
        return kS411NoReply;
    }
    const uint32_t tod = U32At(request->data, 0);
    const auto offset = static_cast<int32_t>(U32At(request->data, 4));
    CoreTrace(4, "\nS411UpdateTodHandler(%x)", tod);
    CoreSetSysTod(tod);
    CoreSetLocalOffset(offset);
    *status = 0;
    return kS411NoReply;
}

int32_t S411CompatCheckHandler(S411Msg* request, S411Msg* reply, int32_t* status) {
    CoreTrace(3, "\nS411CompatCheckHandler.");
    uint16_t version = 0;
    CoreGetSysCompatVersion(&version);
    // The node's own request gets no answer, so a reply tells the asker that another host is
    // there.
    if (FromThisNode(*request) || version != kCompatVersionChecked) return kS411NoReply;
    reply->code = kS411CompatCheckReply;
    reply->data = nullptr;
    reply->items = nullptr;
    *status = 0;
    return kS411SendReply;
}

int32_t S411FindCAHandler(S411Msg*, S411Msg* reply, int32_t* status) {
    // The reply's data must outlive the handler: one record per handler process.
    thread_local uint8_t record[kTvNetAddrBytes];
    TvNetAddr ca;
    // A node that knows no such address stays silent instead of sending an empty record.
    if (CoreGetCALocalAddr(&ca) != kCoreOk || ca.family == 0) return kS411NoReply;
    EncodeTvNetAddr(ca, std::span<uint8_t, kTvNetAddrBytes>(record, kTvNetAddrBytes));
    reply->code = kS411FindCaReply;
    reply->data = record;
    reply->dataSize = sizeof record;
    reply->items = AddrItems();
    *status = 0;
    return kS411SendReply;
}

int32_t S411PFSInfoBroadcastHandler(S411Msg* request, S411Msg*, int32_t* status) {
    if (!FromThisNode(*request) && !FromHostOf(*request, CoreGetSysRootAddr)) {
        Dropped("S411PFSInfoBroadcastHandler", *request);
        return kS411NoReply;
    }
    // Only the first of the five addresses is used; it starts at 4, behind the start time.
    CoreSetSysRootAddr(AddrAt(request->data, 4));
    *status = 0;
    return kS411NoReply;
}

int32_t S411NotifySvcHandler(S411Msg* request, S411Msg*, int32_t*) {
    if (!FromThisNode(*request) && !FromHostOf(*request, CoreGetSysAMAddr)) {
        Dropped("S411NotifySvcHandler", *request);
        return kS411NoReply;
    }
    CoreNotifySvcHandler();
    return kS411NoReply;
}

int32_t S411VdInfoBroadcastHandler(S411Msg* request, S411Msg*, int32_t*) {
    CoreSetSysDirSvcAddr(request->dest.addr);
    return kS411NoReply;
}

int32_t S411NotifyClientsHandler(S411Msg* request, S411Msg*, int32_t*) {
    CoreSetSysAMAddr(request->dest.addr);
    return kS411NoReply;
}

int32_t S411ResetCoreHandler(S411Msg* request, S411Msg*, int32_t* status) {
    if (!FromThisNode(*request) && !FromHostOf(*request, CoreGetSysDirSvcAddr)) {
        Dropped("S411ResetCoreHandler", *request);
        return kS411NoReply;
    }
    const uint32_t m1 = U32At(request->data, 0);
    const uint32_t m2 = U32At(request->data, 4);
    // Complements of Core's own bits: ANDed with the request's masks they take Core out, so that
    // it is neither waited for nor killed by its own reset. The full masks are still needed below
    // to see whether Core was named.
    const uint32_t c1 = ~SvcTypeToMask1(static_cast<uint16_t>(kSvcTypeCore));
    const uint32_t c2 = ~SvcTypeToMask2(static_cast<uint16_t>(kSvcTypeCore));
    bool coreNamed = false;
    for (SvcEntry e : TableEntries()) {
        if (!Named(e, m1, m2)) continue;
        if (e.type == kSvcTypeCore) {
            coreNamed = true;
            continue;
        }
        // The flags are written to the table before stopProc is called, so the reason for the stop
        // is already there when the service begins to end.
        e.flags |= kSvcFlagDirReset;
        // Tests the masks as received, with Core's bits still in them: only a request with all 64
        // bits set counts as a reset of everything.
        if (m1 == kAllMask && m2 == kAllMask) e.flags |= kSvcFlagResetAll;
        CoreSetSvcEntryById(e.id, e, kTimeoutMs, 1);
        if (e.stopProc != nullptr) e.stopProc(&e);
    }
    TvNetAddr local;
    GetTvNetAddrLocal(&local);
    S411Reset(&local, m1 & c1, m2 & c2, 106);
    // Without Core among the named services the work ends here. Otherwise this handler stays busy
    // through the pauses of both steps, and it goes on to the restart even when one of them gave
    // up, as neither returns a result.
    if (coreNamed) {
        EndNamedServices(m1 & c1, m2 & c2);
        WaitNamedServices(m1 & c1, m2 & c2);
        if (CoreSysFlagTest(kSysFlagFileService | kSysFlagAssetManager | kSysFlagDirectory) == 0) {
            // The workstations of a realm do not all restart at once: a time
            // drawn evenly from 0 to 60 s.
            uint32_t tod = 0;
            CoreGetSysTod(&tod);
            std::mt19937 random(tod);
            Dawdle(std::uniform_int_distribution<uint32_t>(0, kResetSpreadMs)(random));
        }
        CoreRestart();
    }
    *status = 0;
    return kS411NoReply;
}

int32_t S411UpdateTod(uint32_t tod, int32_t offset) {
    CoreTrace(4, "\nS411UpdateTod(%x)", tod);
    RealmId realm;
    if (const int32_t rc = CoreGetSysLocalRealmID(&realm); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreGetSysLocalRealmId (%d)", rc);
        return rc;
    }
    S411Msg request;
    // Supplies the address for the request; the realm number set below and kS411ToRealm direct it
    // to the realm.
    if (const int32_t rc = FindSvcEndPoint(kSharedDirPortType, &request.dest.addr); rc != 0) {
        return rc;
    }
    uint8_t data[kTodBytes];
    std::memcpy(data, &tod, sizeof tod);
    std::memcpy(data + 4, &offset, sizeof offset);
    request.code = kS411UpdateTodReq;
    request.dest.realm = realm.number;
    request.data = data;
    request.dataSize = sizeof data;
    request.items = kTodItems;
    // No reply buffer and no kS411WantReply: S411UpdateTodHandler never answers.
    return S411RpcSendRequest(&request, nullptr, kS411ToRealm);
}

int32_t S411CompatCheck() {
    S411Msg request;
    if (const int32_t rc = FindSvcEndPoint(kSharedDirPortType, &request.dest.addr); rc != 0) {
        return rc;
    }
    request.code = kS411CompatCheckReq;
    request.dest.realm = kS411AnyRealm;
    S411Msg reply;
    return S411RpcSendRequest(&request, &reply, kS411ToRealm | kS411WantReply);
}

void CoreUpdateTod(intptr_t) {
    CoreTrace(1, "\nEntering CoreUpdateTod");
    for (;;) {
        // The pause comes first, so the first time goes out a minute after the process starts, and
        // a round skipped by the continue below still waits its full minute.
        Dawdle(kTodPeriodMs);
        int32_t offset = 0;
        // The offset read here is only a test that the value can be read; it is computed anew from
        // the current time below.
        if (CoreGetLocalOffset(&offset) != kCoreOk) continue;
        const auto now = static_cast<uint32_t>(TvTimeNow());
        offset = CoreLocalOffsetOf(now);
        // Set directly because the file-service host registers no handler for the request it
        // sends.
        CoreSetSysTod(now);
        CoreSetLocalOffset(offset);
        // The result is not looked at: a failed send is made good by the next round, a minute
        // later, with a fresh time.
        S411UpdateTod(now, offset);
    }
}
