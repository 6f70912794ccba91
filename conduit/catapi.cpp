// The console-agent API handlers of the CAT queue and the care of clients
// whose program is gone.
#include "conduit/catapi.h"

#include <atomic>
#include <chrono>
#include <set>

#include "conduit/catlog.h"
#include "conduit/cattables.h"
#include "conduit/catxti.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLookPeriod = std::chrono::seconds(5);

// Atomic because the process that finds a mailbox gone need not be the one that does the look.
std::atomic<bool> gLookWanted{false};
Clock::time_point gLastLook = Clock::now();  // "CatMainProcess" only

void Dropped(const char* routine) {
    CaDebug_(kCatLogError, kCatLogApi, "%s: data shorter than the request, dropped", routine);
}

// The client a request comes from: null when its data did not decode or its
// clntID names no client (the request is then dropped without an answer).
// clntID is read only after the decode (the arguments' order is not fixed).
CatRef<CAClntEntry> Caller(bool decoded, const int32_t& clntID, const char* routine) {
    if (!decoded) {
        Dropped(routine);
        return {};
    }
    // An unknown clntID also yields null, but unlike a failed decode it is not logged here.
    return CatFindClntByClntID(clntID);
}

// True while a live program owns the client's "clnt%x".
bool ClientLives(int32_t clntID) {
    return ProcMboxHasOwner(CaClientMboxName(clntID).c_str());
}

// Sends the result of a request to the client's ack mailbox. A mailbox that is gone only asks for
// a look; the client is not dropped here, so the handler's reference and the entry behind it stay
// undisturbed.
void Answer(ProcMboxId ackRid, const CAMsg& msg, int32_t answer, const char* routine) {
    const int32_t rc = CatSendSyncAPIAck(ackRid, msg, answer);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogApi, "%s: CatSendSyncAPIAck failed, rc=%ld", routine,
                 static_cast<long>(rc));
        if (rc == kKernNotFound) CatWantClientLook();
    }
}

// Entries that another program left under this clntID: a client entry, or
// entries whose process is not the one that announces itself now.
bool HeldByOther(int32_t clntID, int32_t pid) {
    // Any client entry counts, whatever its pid, while control entries count only with another
    // pid. If process 100 quits client 7 and announces it again, its registrations stay; if
    // process 200 announces client 7, they are dropped.
    if (CatFindClntByClntID(clntID)) return true;
    for (const CatRef<CAConnCtrl>& c : CatListCtrls()) {
        if (c->ctrlID == static_cast<uint32_t>(clntID) && c->pid != static_cast<uint32_t>(pid)) {
            return true;
        }
    }
    return false;
}

// Drops the owners of the registrations of `svc` whose program is gone.
void DropDeadHolders(const SvcInfo& svc) {
    // The owners are collected first and dropped afterwards, because CatDropClient deletes control
    // entries itself. The set makes sure that an owner with several matching entries is dropped
    // once.
    std::set<uint32_t> gone;
    for (const CatRef<CAConnCtrl>& c : CatListCtrls()) {
        if (c->clntType == kCatRegistered && CatCmpSvcInfo(c->svcInfo, svc) &&
            !ClientLives(static_cast<int32_t>(c->ctrlID))) {
            gone.insert(c->ctrlID);
        }
    }
    for (uint32_t id : gone)
        CatDropClient(static_cast<int32_t>(id));
}

// Deletes registered entries and their connections.
void DeleteRegistered(CatRef<CAConnCtrl> ctrl) {
    // The reference taken by value keeps the entry usable after its deletion, as its connections
    // are still listed through it.
    CatDeleteCtrl(ctrl.get());
    for (const CatRef<CAConnObj>& conn : CatListConnsOfCtrl(ctrl.get()))
        CatDeleteConn(conn.get(), nullptr);
}

}  // namespace

// Announces a client. Both mailboxes are located before anything is recorded, and until the ack
// mailbox is known a failure can only be logged, not answered. The client entry takes over both
// mailbox ids once CatAddClnt succeeds; before that, each failing exit has to give back what was
// located.
int32_t CatInit(const CAMsg& msg) {
    CatRoutine routine("CatInit", kCatLogApi);
    CaInitData d;
    if (!DecodeCaInitData(msg, &d)) {
        Dropped("CatInit");
        return kCaFailed;
    }
    ProcMboxId ackRid = 0, clntRid = 0;
    int32_t rc = LocateProcMbox(CaAckMboxName(d.clntID).c_str(), &ackRid);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogApi, "CatInit: LocateProcMbox failed ack Q, rc=%ld",
                 static_cast<long>(rc));
        return kCaFailed;
    }
    rc = LocateProcMbox(CaClientMboxName(d.clntID).c_str(), &clntRid);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogApi, "CatInit: LocateProcMbox failed clnt Q, rc=%ld",
                 static_cast<long>(rc));
        // The ack mailbox has been located by now, so this exit has to undo that, which the one
        // above need not.
        CancelGetProcMsg(ackRid);
        return kCaFailed;
    }
    // The name was another program's: what it left behind goes first.
    if (HeldByOther(d.clntID, d.pid)) CatDropClient(d.clntID);
    // Must come after the drop above: CatDropClient finds its entries by clntID alone and would
    // take the new one too.
    rc = CatAddClnt(d.clntID, clntRid, ackRid, d.pid);
    if (rc != kCaOk) {
        // The answer goes out before the mailboxes are deleted, since it travels through ackRid.
        Answer(ackRid, msg, rc, "CatInit");
        DeleteProcMbox(clntRid);
        DeleteProcMbox(ackRid);
        return kCaFailed;
    }
    Answer(ackRid, msg, kCaOk, "CatInit");
    return kCaOk;
}

// Ends the client entry without sending an answer. Control entries are not touched, so services
// registered by the client outlive the quit until they are deregistered or their program is found
// gone.
int32_t CatQuit(const CAMsg& msg) {
    CatRoutine routine("CatQuit", kCatLogApi);
    int32_t clntID = 0;
    CatRef<CAClntEntry> client = Caller(DecodeCaClntIdData(msg, &clntID), clntID, "CatQuit");
    if (!client) return kCaFailed;
    // A failed mailbox deletion is only logged; the entry is deleted regardless, so the clntID
    // does not stay taken.
    if (!CatDropClntMboxes(client.get())) {
        CaDebug_(kCatLogError, kCatLogApi, "CatQuit: DeleteProcMbox failed");
    }
    CatDeleteClnt(client.get());
    return kCaOk;
}

int32_t CatGetAccess(const CAMsg& msg) {
    CatRoutine routine("CatGetAccess", kCatLogApi);
    CaGetAccessData d;
    CatRef<CAClntEntry> client = Caller(DecodeCaGetAccessData(msg, &d), d.clntID, "CatGetAccess");
    if (!client) return kCaFailed;
    // Only a negative result is answered here. Otherwise the request has been passed on under its
    // reqID, and this handler sends the client nothing.
    const int32_t rc = CaNetOpenConn(client.get(), msg.reqID, d);
    if (rc < 0) Answer(client->ackRid, msg, rc, "CatGetAccess");
    return rc;
}

int32_t CatReleaseAccess(const CAMsg& msg) {
    CatRoutine routine("CatReleaseAccess", kCatLogApi);
    int32_t clntID = 0;
    CatRef<CAClntEntry> client =
        Caller(DecodeCaClntIdData(msg, &clntID), clntID, "CatReleaseAccess");
    if (!client) return kCaFailed;
    // The connection comes from the message header and the client from the message data. As with
    // CatGetAccess, only a negative result is answered from here.
    const int32_t rc = CaNetCloseConn(clntID, msg.connID, msg.reqID);
    if (rc < 0) Answer(client->ackRid, msg, rc, "CatReleaseAccess");
    return rc;
}

int32_t CatRegisterService(const CAMsg& msg) {
    CatRoutine routine("CatRegisterService", kCatLogApi);
    CaRegisterData d;
    CatRef<CAClntEntry> client =
        Caller(DecodeCaRegisterData(msg, &d), d.clntID, "CatRegisterService");
    if (!client) return kCaFailed;
    // The pid is the one stored when the client announced itself.
    const int32_t rc = CaNetRegisterSvc(d, client->pid);
    // Success and failure are both answered: rc is either the ctrlID or a negative error. The send
    // is made directly, not through Answer, because its result decides what this handler returns.
    const int32_t put = CatSendSyncAPIAck(client->ackRid, msg, rc);
    if (put != 0) {
        if (put == kKernNotFound) CatWantClientLook();
        return kCaFailed;
    }
    return rc < 0 ? rc : kCaOk;
}

// Enters a service under the client's ID. The new control entry belongs to this function until
// CatAddCtrl or a successful CatAddSubCtrl takes it, so each refusal after the allocation must
// free it.
int32_t CaNetRegisterSvc(const CaRegisterData& data, int32_t pid) {
    CatRoutine routine("CaNetRegisterSvc", kCatLogApi);
    CAConnCtrl* ctrl = CatAllocCAConnCtrl();
    if (ctrl == nullptr) {
        CaDebug_(kCatLogError, kCatLogApi,
                 "CaNetRegisterSvc: memory allocation on CAConnCtrl Failed");
        return kCaNoMemory;
    }
    ctrl->ctrlID = static_cast<uint32_t>(data.clntID);
    CatCopySvcInfo(&ctrl->svcInfo, data.svc);
    ctrl->mAccess = data.mAccess;
    ctrl->currAccess = 0;
    ctrl->pid = static_cast<uint32_t>(pid);
    ctrl->clntType = kCatRegistered;
    LocateProcMbox(CaClientMboxName(data.clntID).c_str(), &ctrl->clntRid);
    // Runs before the lookup, so that a registration left by a program that has ended does not
    // make the new one fail as already registered.
    DropDeadHolders(data.svc);
    CatRef<CAConnCtrl> existing = CatFindCtrlBySvcInfo(data.svc, kCatRegistered);
    if (!existing) {
        CatAddCtrl(ctrl);
        return data.clntID;
    }
    // Shared registration needs mAccess above 1. With the service already present, a request with
    // mAccess 1 gets kCaRegistered, while one with 4 goes on to CatAddSubCtrl, which may still
    // refuse it, for instance at the access limit.
    if (data.mAccess <= 1) {
        CaDebug_(kCatLogError, kCatLogApi, "CaNetRegisterSvc: Control entry existed.");
        CatFreeCAConnCtrl(ctrl);
        return kCaRegistered;
    }
    int32_t count = 0;
    const int32_t rc = CatAddSubCtrl(existing.get(), ctrl, &count);
    if (rc != kCaOk) {
        if (rc == kCaRegisterLimit) {
            CaDebug_(kCatLogError, kCatLogApi, "CaNetRegisterSvc: Exceed max access.");
        }
        CatFreeCAConnCtrl(ctrl);
        return rc;
    }
    CaDebug_(kCatLogInfo, kCatLogApi,
             "**** CaNetRegisterSvc: Multiple Register, cAccess=%d, svcName=%s",
             static_cast<int>(count), CatSvcName(data.svc).c_str());
    return data.clntID;
}

int32_t CatDeregisterService(const CAMsg& msg) {
    CatRoutine routine("CatDeregisterService", kCatLogApi);
    CaDeregisterData d;
    if (!DecodeCaDeregisterData(msg, &d)) {
        Dropped("CatDeregisterService");
        return kCaFailed;
    }
    if (!CatFindClntByClntID(d.clntID)) {
        CaDebug_(kCatLogError, kCatLogApi, "CatDeregisterService: CatFindClntByClntID failed");
        return kCaFailed;
    }
    CaDebug_(kCatLogInfo, kCatLogApi, "CatDeregisterService: clntID=%x ctrlID=%x pid=%ld",
             static_cast<unsigned>(d.clntID), static_cast<unsigned>(d.ctrlID),
             static_cast<long>(d.pid));
    // The pid alone selects what is deleted, so every service registered by that process goes;
    // ctrlID serves only the log line above.
    return CaNetDeregisterSvc(d.pid);
}

int32_t CaNetDeregisterSvc(int32_t pid) {
    CatRoutine routine("CaNetDeregisterSvc", kCatLogApi);
    bool any = false;
    // Searches afresh each round, as DeleteRegistered has just removed the entry found before;
    // that removal is also what ends the loop.
    while (CatRef<CAConnCtrl> ctrl = CatFindCtrlByPID(static_cast<uint32_t>(pid), kCatRegistered)) {
        DeleteRegistered(ctrl);
        any = true;
    }
    if (!any) {
        CaDebug_(kCatLogError, kCatLogApi, "CaNetDeregisterSvc: CatFindCtrlByPID failed");
        return kCaFailed;
    }
    return kCaOk;
}

int32_t CatSendMsg(const CAMsg& msg) {
    CatRoutine routine("CatSendMsg", kCatLogApi);
    CatRef<CAConnObj> conn = CatFindConnByConnID(msg.connID, false);
    if (!conn) {
        CaDebug_(kCatLogError, kCatLogApi, "CaNetSendMsg: CatFindConnByConnID failed");
        return kCaFailed;
    }
    // The request is const, so a copy carries the peer's connection ID in place of the local one.
    CAMsg out = msg;
    out.connID = conn->dstConnID.load();
    return CaNetSendMsg(conn->channel, out);
}

int32_t CatSendAsyncMsg(const CAMsg& msg) {
    CatRoutine routine("CatSendAsyncMsg", kCatLogApi);
    // Here the connID field holds a ctrlID: the message is meant for a whole service, not for one
    // connection.
    CatRef<CAConnCtrl> ctrl =
        CatFindCtrlByCtrlID(static_cast<uint32_t>(msg.connID), kCatRegistered);
    if (!ctrl) {
        CaDebug_(kCatLogError, kCatLogApi, "CatSendAsyncMsg: CatFindCtrlByCtrlID failed");
        return kCaFailed;
    }
    int32_t rc = kCaOk;
    int served = 0;
    for (const CatRef<CAConnObj>& conn : CatListConnsOfCtrl(ctrl.get())) {
        // Connections already being closed get no copy. If no others remain, the message is
        // discarded and the result is kCaOk.
        if ((conn->flags.load() & kCatConnClosing) != 0) continue;
        CAMsg out = msg;
        out.connID = conn->dstConnID.load();
        rc = CaNetSendMsg(conn->channel, out);
        ++served;
    }
    if (served == 0) CaDebug_(kCatLogInfo, kCatLogApi, "CatSendAsyncMsg: Async message discarded!");
    return rc;
}

// ---------------------------------------------------------------------------
// Clients without a live program.

void CatWantClientLook() {
    gLookWanted.store(true);
}

bool CatClientLookDue() {
    // The clock starts at program start. With the last look at 10 s the next is due at 15 s, or at
    // once when one is wanted.
    return gLookWanted.load() || Clock::now() - gLastLook >= kLookPeriod;
}

void CatLookForDeadClients() {
    // Cleared before the lists are read, so a request that arrives during the look is kept and
    // causes another one.
    gLookWanted.store(false);
    gLastLook = Clock::now();
    std::set<int32_t> checked, gone;
    for (const CatRef<CAClntEntry>& c : CatListClnts()) {
        checked.insert(c->clntID);
        if (!ClientLives(c->clntID)) gone.insert(c->clntID);
    }
    for (const CatRef<CAConnCtrl>& c : CatListCtrls()) {
        const auto id = static_cast<int32_t>(c->ctrlID);
        // Control entries are visited as well because they can outlast their client entry. insert
        // reports whether the ID is new, so a client with two services has its mailbox owner
        // checked once.
        if (!checked.insert(id).second) continue;
        if (!ClientLives(id)) gone.insert(id);
    }
    // Dropping waits until both lists have been walked, since it deletes entries from them.
    for (int32_t id : gone)
        CatDropClient(id);
    CaSweepDeadClientMboxes();  // their files in the runtime folder
}

// Each part looks up what it needs and does nothing when it is absent, so this also works for a
// client that has quit and left only services. The client entry goes last.
void CatDropClient(int32_t clntID) {
    CatRoutine routine("CatDropClient", kCatLogApi);
    CaDebug_(
        kCatLogInfo, kCatLogApi,
        "CatDropClient: client %x has no program any more: its accesses, services and entry go",
        static_cast<unsigned>(clntID));
    const auto id = static_cast<uint32_t>(clntID);
    // Accesses still waiting for their answer are released by a later look,
    // once they are granted.
    if (CatRef<CAConnCtrl> out = CatFindCtrlByCtrlID(id, kCatOutgoing)) {
        for (const CatRef<CAConnObj>& conn : CatListConnsOfCtrl(out.get())) {
            const uint32_t flags = conn->flags.load();
            // Skips connections that are not open yet and those whose close is already under way,
            // so none is closed twice. The reqID 0 is passed because no client request stands
            // behind this close.
            if ((flags & kCatConnOpen) != 0 && (flags & kCatConnClosing) == 0) {
                CaNetCloseConn(clntID, conn->connID, 0);
            }
        }
        // An access still waiting keeps this entry in use. The entry then stays in the list of
        // control entries, which is how the next look finds the client again.
        CatDeleteCtrlIfUnused(out.get());
    }
    while (CatRef<CAConnCtrl> reg = CatFindCtrlByCtrlID(id, kCatRegistered))
        DeleteRegistered(reg);
    if (CatRef<CAClntEntry> client = CatFindClntByClntID(clntID)) {
        // The mailboxes go first, because they are reached through the entry deleted next.
        CatDropClntMboxes(client.get());
        CatDeleteClnt(client.get());
    }
}
