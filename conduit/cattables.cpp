// Conduit's tables: records, lists, searches, the access rule and the
// connection-id counter.
#include "conduit/cattables.h"

#include <cstdio>
#include <new>

#include "conduit/catlog.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/transport/xti.h"
#include "strings/mstr.h"

namespace {

constexpr char kClntSemName[] = "CATClntTableSem";
constexpr char kCtrlSemName[] = "CATCtrlTableSem";
constexpr char kConnSemName[] = "CATConnTableSem";
constexpr char kConnIDSemName[] = "CATConnIDSem";
constexpr char kGlblSemName[] = "CAGlblSem";

// The tables' state. The semaphore ids are atomics: the exit procedure
// clears them while other processes may look.
struct Tables {
    std::atomic<SemId> clntSem{0};
    std::atomic<SemId> ctrlSem{0};
    std::atomic<SemId> connSem{0};
    std::atomic<SemId> connIDSem{0};
    ProcSemId glblSem = 0;
    CAClntEntry clnts;  // list heads
    CAConnCtrl ctrls;
    CAConnObj conns;
    CAXtiFd channels;
    int32_t connIDCounter = 0;  // under "CATConnIDSem"
};

// Never destroyed: processes may still look while static destructors run.
Tables& T() {
    static Tables* t = new Tables;
    return *t;
}

// Holds a table semaphore; held() is false when the table is not made.
class Hold {
  public:
    explicit Hold(const std::atomic<SemId>& sem) : sem_(sem.load()) {
        held_ = sem_ > 0 && PSem(sem_) == kKernOk;
    }
    ~Hold() {
        if (held_) VSem(sem_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool held() const { return held_; }

  private:
    SemId sem_;
    bool held_ = false;
};

template <typename R>
void MakeEmpty(R& head) {
    head.next = &head;
    head.prev = &head;
}

template <typename R>
void LinkFront(R& head, R* r) {
    r->next = head.next;
    r->prev = &head;
    head.next->prev = r;
    head.next = r;
}

template <typename R>
void Unlink(R* r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

void NotInitialised(const char* routine) {
    CaDebug_(kCatLogError, kCatLogTable, "%s: Not initialized", routine);
}

// Walks the control list in walk order: each main-list entry, then its
// sub-chain. `visit` returns true to stop; the entry it stopped at is given.
template <typename Visit>
CAConnCtrl* WalkCtrls(Visit visit) {
    for (CAConnCtrl* c = T().ctrls.next; c != &T().ctrls; c = c->next) {
        for (CAConnCtrl* e = c; e != nullptr; e = e->subctrl) {
            if (visit(e)) return e;
        }
    }
    return nullptr;
}

template <typename Match>
CatRef<CAConnCtrl> FindCtrl(const char* routine, Match match) {
    Hold hold(T().ctrlSem);
    if (!hold.held()) {
        NotInitialised(routine);
        return {};
    }
    return CatRef<CAConnCtrl>::Share(WalkCtrls(match));
}

template <typename Match>
CatRef<CAConnObj> FindConn(const char* routine, Match match) {
    Hold hold(T().connSem);
    if (!hold.held()) {
        NotInitialised(routine);
        return {};
    }
    for (CAConnObj* c = T().conns.next; c != &T().conns; c = c->next) {
        if (match(c)) return CatRef<CAConnObj>::Share(c);
    }
    return {};
}

bool Closing(const CAConnObj* c) {
    return (c->flags.load() & kCatConnClosing) != 0;
}

// Leaves the channel list and disconnects; "CATConnTableSem" is held. The
// list's reference is the caller's to drop.
bool EndChannelLocked(CAXtiFd* channel) {
    if (channel->next == nullptr) return false;
    Unlink(channel);
    channel->ended.store(true);
    if (channel->fd > 0) t_snddis(channel->fd, nullptr);
    return true;
}

int32_t MakeSem(const char* name, std::atomic<SemId>* out) {
    const SemId sem = CreateSem(name, 1);
    if (sem <= 0) return sem;
    out->store(sem);
    return kKernOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

CAConnObj* CatAllocCAConnObj() {
    return new (std::nothrow) CAConnObj;
}

void CatFreeCAConnObj(CAConnObj* conn) {
    if (conn == nullptr || conn->refs.fetch_sub(1) != 1) return;
    if (conn->channel != nullptr) CatRelease(conn->channel);
    if (conn->ctrl != nullptr) CatRelease(conn->ctrl);
    delete conn;
}

CAConnList* CatAllocCAConnList() {
    return new (std::nothrow) CAConnList;
}

void CatFreeCAConnList(CAConnList* node) {
    delete node;
}

CAClntEntry* CatAllocCAClntEntry() {
    return new (std::nothrow) CAClntEntry;
}

void CatFreeCAClntEntry(CAClntEntry* entry) {
    if (entry == nullptr || entry->refs.fetch_sub(1) != 1) return;
    CatDropClntMboxes(entry);
    delete entry;
}

bool CatDropClntMboxes(CAClntEntry* entry) {
    bool deleted = true;
    for (std::atomic<ProcMboxId>* box : {&entry->clntRid, &entry->ackRid}) {
        if (const ProcMboxId rid = box->exchange(0); rid != 0 && DeleteProcMbox(rid) != 0) {
            deleted = false;
        }
    }
    return deleted;
}

CAConnCtrl* CatAllocCAConnCtrl() {
    CAConnCtrl* ctrl = new (std::nothrow) CAConnCtrl;
    if (ctrl != nullptr) ctrl->connList.fwd = ctrl->connList.bwd = &ctrl->connList;
    return ctrl;
}

void CatFreeCAConnCtrl(CAConnCtrl* ctrl) {
    if (ctrl == nullptr || ctrl->refs.fetch_sub(1) != 1) return;
    for (CAConnList* n = ctrl->connList.fwd; n != nullptr && n != &ctrl->connList;) {
        CAConnList* next = n->fwd;
        CatFreeCAConnList(n);
        n = next;
    }
    if (ctrl->clntRid != 0) DeleteProcMbox(ctrl->clntRid);
    if (ctrl->ackRid != 0) DeleteProcMbox(ctrl->ackRid);
    delete ctrl;
}

CAXtiFd* CatAllocCAXtiFd(int32_t fd) {
    CAXtiFd* channel = new (std::nothrow) CAXtiFd;
    if (channel == nullptr) return nullptr;
    channel->fd = fd;
    std::snprintf(channel->name, sizeof channel->name, "%x", static_cast<unsigned>(fd));
    channel->xtiSem = CreateSem(channel->name, 1);
    if (channel->xtiSem <= 0) {
        CaDebug_(kCatLogError, kCatLogTable, "CatAllocCAXtiFd: CreateSem %s failed, rc=%d",
                 channel->name, channel->xtiSem);
        delete channel;
        return nullptr;
    }
    return channel;
}

void CatFreeCAXtiFd(CAXtiFd* channel) {
    if (channel == nullptr || channel->refs.fetch_sub(1) != 1) return;
    // The name goes before the descriptor, whose number a new channel may
    // take (and name its semaphore after) at once.
    DeleteSem(channel->xtiSem);
    if (channel->fd > 0) t_close(channel->fd);
    delete channel;
}

// ---------------------------------------------------------------------------
// Set-up.

int32_t CatTblInit() {
    CatRoutine routine("CatTblInit", kCatLogTable);
    Tables& t = T();
    struct List {
        const char* semName;
        std::atomic<SemId>* sem;
        const char* failure;
        void (*empty)(Tables&);
    };
    const List lists[] = {
        {kClntSemName, &t.clntSem, "CatTblInit: CreateSem failed on ClntTab",
         [](Tables& x) { MakeEmpty(x.clnts); }},
        {kCtrlSemName, &t.ctrlSem, "CatTblInit: CreateSem failed on CtrlTableSem",
         [](Tables& x) { MakeEmpty(x.ctrls); }},
        {kConnSemName, &t.connSem, "CatTblInit: CreateSem failed on ConnTab",
         [](Tables& x) {
             MakeEmpty(x.conns);
             MakeEmpty(x.channels);
         }},
    };
    for (const List& list : lists) {
        if (MakeSem(list.semName, list.sem) != kKernOk) {
            CaDebug_(kCatLogError, kCatLogTable, "%s", list.failure);
            return kCaNotInitialised;
        }
        Hold hold(*list.sem);
        list.empty(t);
    }
    if (MakeSem(kConnIDSemName, &t.connIDSem) != kKernOk) {
        CaDebug_(kCatLogError, kCatLogTable, "CatTblInit: CreateSem failed on ConnID");
        return kCaFailed;
    }
    t.connIDCounter = 0;
    if (CreateProcSem(kGlblSemName, 1, &t.glblSem) != kKernOk &&
        LocateProcSem(kGlblSemName, &t.glblSem) != kKernOk) {
        CaDebug_(kCatLogError, kCatLogTable, "CatTblInit: LocateProcSem %s failed", kGlblSemName);
        return kCaFailed;
    }
    return kCaOk;
}

void CatTblExit() {
    CatRoutine routine("CatTblExit", kCatLogTable);
    Tables& t = T();
    for (std::atomic<SemId>* sem : {&t.clntSem, &t.ctrlSem, &t.connSem, &t.connIDSem}) {
        const SemId id = sem->exchange(0);
        if (id > 0) DeleteSem(id);
    }
    if (t.glblSem != 0) DeleteProcSem(t.glblSem);
    t.glblSem = 0;
}

// ---------------------------------------------------------------------------
// Identities.

bool CatCmpSvcInfo(const SvcInfo& a, const SvcInfo& b) {
    return MStrNICmp(a.name, b.name, static_cast<int32_t>(kSvcNameChars)) == 0 &&
           a.taskId == b.taskId;
}

void CatCopySvcInfo(SvcInfo* to, const SvcInfo& from) {
    to->realm.number = from.realm.number;
    CpyTvNetAddrs(&to->realm.addr, &from.realm.addr);
    MStrNCpy(to->name, from.name, static_cast<int32_t>(kSvcNameChars));
    to->taskId = from.taskId;
}

std::string CatSvcName(const SvcInfo& svc) {
    MChar name[kSvcNameChars + 1] = {};
    MStrNCpy(name, svc.name, static_cast<int32_t>(kSvcNameChars));
    return MStrToUtf8(name);
}

// ---------------------------------------------------------------------------
// Clients.

int32_t CatAddClnt(int32_t clntID, ProcMboxId clntRid, ProcMboxId ackRid, int32_t pid) {
    CatRoutine routine("CatAddClnt", kCatLogTable);
    CAClntEntry* entry = CatAllocCAClntEntry();
    if (entry == nullptr) return kCaNoMemory;
    entry->clntID = clntID;
    entry->clntRid = clntRid;
    entry->ackRid = ackRid;
    entry->pid = pid;
    Hold hold(T().clntSem);
    if (!hold.held()) {
        NotInitialised("CatAddClnt");
        entry->clntRid = 0;  // still the caller's
        entry->ackRid = 0;
        CatFreeCAClntEntry(entry);
        return kCaNotInitialised;
    }
    LinkFront(T().clnts, entry);
    entry->linked = true;
    return kCaOk;
}

CatRef<CAClntEntry> CatFindClntByClntID(int32_t clntID) {
    Hold hold(T().clntSem);
    if (!hold.held()) {
        NotInitialised("CatFindClntByClntID");
        return {};
    }
    for (CAClntEntry* e = T().clnts.next; e != &T().clnts; e = e->next) {
        if (e->clntID == clntID) return CatRef<CAClntEntry>::Share(e);
    }
    return {};
}

void CatDeleteClnt(CAClntEntry* entry) {
    CatRoutine routine("CatDeleteClnt", kCatLogTable);
    {
        Hold hold(T().clntSem);
        if (!hold.held() || !entry->linked) return;
        Unlink(entry);
        entry->linked = false;
    }
    CatFreeCAClntEntry(entry);
}

std::vector<CatRef<CAClntEntry>> CatListClnts() {
    std::vector<CatRef<CAClntEntry>> all;
    Hold hold(T().clntSem);
    if (!hold.held()) return all;
    for (CAClntEntry* e = T().clnts.next; e != &T().clnts; e = e->next)
        all.push_back(CatRef<CAClntEntry>::Share(e));
    return all;
}

// ---------------------------------------------------------------------------
// Control entries.

void CatAddCtrl(CAConnCtrl* ctrl) {
    CatRoutine routine("CatAddCtrl", kCatLogTable);
    Hold hold(T().ctrlSem);
    if (!hold.held()) {
        NotInitialised("CatAddCtrl");
        CatFreeCAConnCtrl(ctrl);
        return;
    }
    ctrl->subctrl = nullptr;
    LinkFront(T().ctrls, ctrl);
    ctrl->inMain = true;
}

int32_t CatAddSubCtrl(CAConnCtrl* first, CAConnCtrl* ctrl, int32_t* count) {
    Hold hold(T().ctrlSem);
    if (!hold.held()) {
        NotInitialised("CatAddSubCtrl");
        return kCaNotInitialised;
    }
    int32_t n = 1;
    CAConnCtrl* last = first;
    for (; last->subctrl != nullptr; last = last->subctrl)
        ++n;
    *count = n;
    if (ctrl->mAccess < static_cast<uint32_t>(n)) return kCaRegisterLimit;
    ctrl->subctrl = nullptr;
    ctrl->inMain = false;
    last->subctrl = ctrl;
    return kCaOk;
}

CatRef<CAConnCtrl> CatFindCtrlByCtrlID(uint32_t ctrlID, uint32_t typeMask) {
    return FindCtrl("CatFindCtrlByCtrlID", [&](const CAConnCtrl* e) {
        return (e->clntType & typeMask) != 0 && e->ctrlID == ctrlID;
    });
}

CatRef<CAConnCtrl> CatFindCtrlBySvcInfo(const SvcInfo& svc, uint32_t typeMask) {
    return FindCtrl("CatFindCtrlBySvcInfo", [&](const CAConnCtrl* e) {
        return (e->clntType & typeMask) != 0 && CatCmpSvcInfo(e->svcInfo, svc);
    });
}

CatRef<CAConnCtrl> CatFindCtrlByPID(uint32_t pid, uint32_t typeMask) {
    return FindCtrl("CatFindCtrlByPID", [&](const CAConnCtrl* e) {
        return (e->clntType & typeMask) != 0 && e->pid == pid;
    });
}

CatRef<CAConnCtrl> CatFindAttnTaskCtrl(const SvcInfo& svc, uint32_t typeMask) {
    return FindCtrl("CatFindAttnTaskCtrl", [&](const CAConnCtrl* e) {
        return (e->clntType & typeMask) != 0 && e->svcInfo.taskId == kAttentionTaskId &&
               MStrNCmp(e->svcInfo.name, svc.name, static_cast<int32_t>(kSvcNameChars)) == 0;
    });
}

bool CaIfOkAccess(CAConnCtrl* ctrl, const SvcInfo& svc, uint32_t typeMask, int32_t* busyCount) {
    if ((typeMask & ctrl->clntType) == 0 || !CatCmpSvcInfo(ctrl->svcInfo, svc)) return false;
    if (ctrl->mAccess == kCatUnlimitedAccess) {
        ++ctrl->currAccess;
        return true;
    }
    if (ctrl->currAccess == 0) {
        ctrl->currAccess = 1;
        return true;
    }
    ++*busyCount;
    return false;
}

CatRef<CAConnCtrl> CatFindFreeCtrlBySvcInfo(const SvcInfo& svc, uint32_t typeMask) {
    int32_t busy = 0;
    return FindCtrl("CatFindFreeCtrlBySvcInfo",
                    [&](CAConnCtrl* e) { return CaIfOkAccess(e, svc, typeMask, &busy); });
}

void CatGiveBackAccess(CAConnCtrl* ctrl) {
    Hold hold(T().ctrlSem);
    if (hold.held() && ctrl->currAccess > 0) --ctrl->currAccess;
}

namespace {

// Unlinks an entry from the main list or its sub-chain; "CATCtrlTableSem" is
// held. False when it is in neither.
bool UnlinkCtrlLocked(CAConnCtrl* ctrl) {
    if (ctrl->deleted) return false;
    ctrl->deleted = true;
    if (ctrl->inMain) {
        CAConnCtrl* heir = ctrl->subctrl;
        if (heir != nullptr) {
            // The next registration takes the entry's place in the main list.
            heir->next = ctrl->next;
            heir->prev = ctrl->prev;
            ctrl->prev->next = heir;
            ctrl->next->prev = heir;
            heir->inMain = true;
            ctrl->next = ctrl->prev = nullptr;
        } else {
            Unlink(ctrl);
        }
        ctrl->inMain = false;
        ctrl->subctrl = nullptr;
        return true;
    }
    for (CAConnCtrl* c = T().ctrls.next; c != &T().ctrls; c = c->next) {
        for (CAConnCtrl* e = c; e->subctrl != nullptr; e = e->subctrl) {
            if (e->subctrl == ctrl) {
                e->subctrl = ctrl->subctrl;
                ctrl->subctrl = nullptr;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void CatDeleteCtrl(CAConnCtrl* ctrl) {
    CatRoutine routine("CatDeleteCtrl", kCatLogTable);
    bool unlinked = false;
    {
        Hold hold(T().ctrlSem);
        if (!hold.held()) return;
        unlinked = UnlinkCtrlLocked(ctrl);
    }
    if (unlinked) CatFreeCAConnCtrl(ctrl);
}

bool CatDeleteCtrlIfUnused(CAConnCtrl* ctrl) {
    bool unlinked = false;
    {
        Hold hold(T().ctrlSem);
        if (!hold.held() || ctrl->connList.fwd != &ctrl->connList) return false;
        unlinked = UnlinkCtrlLocked(ctrl);
    }
    if (unlinked) CatFreeCAConnCtrl(ctrl);
    return unlinked;
}

std::vector<CatRef<CAConnCtrl>> CatListCtrls() {
    std::vector<CatRef<CAConnCtrl>> all;
    Hold hold(T().ctrlSem);
    if (!hold.held()) return all;
    WalkCtrls([&](CAConnCtrl* e) {
        all.push_back(CatRef<CAConnCtrl>::Share(e));
        return false;
    });
    return all;
}

std::vector<CatRef<CAConnObj>> CatListConnsOfCtrl(CAConnCtrl* ctrl) {
    std::vector<CatRef<CAConnObj>> all;
    Hold hold(T().ctrlSem);
    if (!hold.held()) return all;
    for (CAConnList* n = ctrl->connList.fwd; n != &ctrl->connList; n = n->fwd)
        all.push_back(CatRef<CAConnObj>::Share(n->conn));
    return all;
}

// ---------------------------------------------------------------------------
// Connections.

int32_t CatNewConnID() {
    Hold hold(T().connIDSem);
    if (!hold.held()) {
        NotInitialised("CatNewConnID");
        return kCaNotInitialised;
    }
    return ++T().connIDCounter;
}

CatRef<CAConnObj> CatAddConn(int32_t connID, CAXtiFd* channel, int32_t dstConnID,
                             int32_t asyncReqID, const TvNetAddr* hostAddr, CAConnCtrl* ctrl,
                             uint32_t typeFlags) {
    CatRoutine routine("CatAddConn", kCatLogTable);
    CAConnObj* conn = CatAllocCAConnObj();
    CAConnList* node = ctrl != nullptr ? CatAllocCAConnList() : nullptr;
    if (conn == nullptr || (ctrl != nullptr && node == nullptr)) {
        delete conn;
        CatFreeCAConnList(node);
        return {};
    }
    conn->connID = connID;
    conn->dstConnID.store(dstConnID);
    conn->asyncReqID = asyncReqID;
    if (hostAddr != nullptr) CpyTvNetAddrs(&conn->hostAddr, hostAddr);
    conn->flags.store(typeFlags);
    Hold conns(T().connSem);
    if (!conns.held()) {
        NotInitialised("CatAddConn");
        delete conn;
        CatFreeCAConnList(node);
        return {};
    }
    if (ctrl != nullptr) {
        Hold ctrls(T().ctrlSem);
        if (!ctrls.held() || ctrl->deleted) {
            delete conn;
            CatFreeCAConnList(node);
            return {};
        }
        node->conn = conn;
        node->fwd = ctrl->connList.fwd;
        node->bwd = &ctrl->connList;
        ctrl->connList.fwd->bwd = node;
        ctrl->connList.fwd = node;
        CatRetain(ctrl);
        conn->ctrl = ctrl;
    }
    if (channel != nullptr) CatRetain(channel);
    conn->channel = channel;
    LinkFront(T().conns, conn);
    conn->linked = true;
    return CatRef<CAConnObj>::Share(conn);
}

CatRef<CAConnObj> CatFindConnByConnID(int32_t connID, bool includeClosing) {
    return FindConn("CatFindConnByConnID", [&](const CAConnObj* c) {
        return c->connID == connID && (includeClosing || !Closing(c));
    });
}

CatRef<CAConnObj> CatFindConnOnChannel(int32_t connID, const CAXtiFd* channel,
                                       bool includeClosing) {
    return FindConn("CatFindConnOnChannel", [&](const CAConnObj* c) {
        return c->connID == connID && c->channel == channel && (includeClosing || !Closing(c));
    });
}

CatRef<CAConnObj> CatFindConnBySrcFd(const CAXtiFd* channel) {
    return FindConn("CatFindConnBySrcFd",
                    [&](const CAConnObj* c) { return c->channel == channel; });
}

CatRef<CAConnObj> CatFindConnByDstConnIDSvcInfo(int32_t dstConnID, const SvcInfo& svc,
                                                uint32_t typeMask, const CAXtiFd* channel) {
    return FindConn("CatFindConnByDstConnIDSvcInfo", [&](const CAConnObj* c) {
        return c->channel == channel && (c->flags.load() & kCatConnAccepted) != 0 &&
               c->dstConnID.load() == dstConnID && c->ctrl != nullptr &&
               (c->ctrl->clntType & typeMask) != 0 && CatCmpSvcInfo(c->ctrl->svcInfo, svc);
    });
}

CatRef<CAConnObj> CatFindConnByHostInfo(const TvNetAddr& hostAddr) {
    return FindConn("CatFindConnByHostInfo", [&](const CAConnObj* c) {
        const uint32_t flags = c->flags.load();
        return (flags & kCatConnOpened) != 0 && (flags & kCatConnOpen) != 0 &&
               (flags & kCatConnClosing) == 0 && c->channel != nullptr &&
               !c->channel->ended.load() && CmpTvNetAddrs(&c->hostAddr, &hostAddr) != 0;
    });
}

CatRef<CAConnObj> CatFindLastConnBySrcFdConnID(const CAXtiFd* channel, int32_t connID) {
    Hold hold(T().connSem);
    if (!hold.held()) {
        NotInitialised("CatFindLastConnBySrcFdConnID");
        return {};
    }
    CAConnObj* found = nullptr;
    for (CAConnObj* c = T().conns.next; c != &T().conns; c = c->next) {
        if (c->channel != channel) continue;
        if (c->connID != connID || found != nullptr) return {};
        found = c;
    }
    return CatRef<CAConnObj>::Share(found);
}

int32_t CatDeleteConn(CAConnObj* conn, int32_t* lastOnChannel) {
    CatRoutine routine("CatDeleteConn", kCatLogTable);
    int32_t last = 0;
    bool endedChannel = false;
    CAConnList* node = nullptr;
    {
        Hold conns(T().connSem);
        if (!conns.held()) {
            NotInitialised("CatDeleteConn");
            return kCaNotInitialised;
        }
        if (!conn->linked) {
            if (lastOnChannel != nullptr) *lastOnChannel = 0;
            return kCaOk;
        }
        Unlink(conn);
        conn->linked = false;
        last = 1;
        for (CAConnObj* c = T().conns.next; c != &T().conns; c = c->next) {
            if (c->channel == conn->channel) {
                last = 0;
                break;
            }
        }
        if (conn->ctrl != nullptr) {
            Hold ctrls(T().ctrlSem);
            CAConnCtrl* ctrl = conn->ctrl;
            for (CAConnList* n = ctrl->connList.fwd; n != &ctrl->connList; n = n->fwd) {
                if (n->conn == conn) {
                    node = n;
                    break;
                }
            }
            if (node == nullptr) {
                ctrl->currAccess = 0;
            } else {
                if (ctrl->currAccess > 0) --ctrl->currAccess;
                if (ctrl->currAccess < 0) ctrl->currAccess = 0;
                node->bwd->fwd = node->fwd;
                node->fwd->bwd = node->bwd;
            }
        }
        if (last && conn->channel != nullptr) endedChannel = EndChannelLocked(conn->channel);
    }
    if (endedChannel) CatRelease(conn->channel);  // the channel list's reference
    if (lastOnChannel != nullptr) *lastOnChannel = last;
    CatFreeCAConnList(node);
    CatFreeCAConnObj(conn);  // the list's reference
    return kCaOk;
}

int32_t CatDeleteConnByConnID(int32_t connID, int32_t* lastOnChannel) {
    CatRef<CAConnObj> conn = CatFindConnByConnID(connID, true);
    if (!conn) {
        if (lastOnChannel != nullptr) *lastOnChannel = 1;
        return kCaOk;
    }
    return CatDeleteConn(conn.get(), lastOnChannel);
}

// ---------------------------------------------------------------------------
// Channels.

void CatAddChannel(CAXtiFd* channel) {
    Hold hold(T().connSem);
    if (!hold.held()) {
        NotInitialised("CatAddChannel");
        return;
    }
    CatRetain(channel);
    LinkFront(T().channels, channel);
}

CatRef<CAXtiFd> CatFindChannel(int32_t fd, SemId semId) {
    Hold hold(T().connSem);
    if (!hold.held()) return {};
    for (CAXtiFd* c = T().channels.next; c != &T().channels; c = c->next) {
        if (c->fd == fd && c->xtiSem == semId) return CatRef<CAXtiFd>::Share(c);
    }
    return {};
}

void CatEndChannel(CAXtiFd* channel) {
    bool ended = false;
    {
        Hold hold(T().connSem);
        if (hold.held()) {
            ended = EndChannelLocked(channel);
        } else if (!channel->ended.exchange(true) && channel->fd > 0) {
            t_snddis(channel->fd, nullptr);  // the tables are gone: only stop it
        }
    }
    if (ended) CatRelease(channel);
}

std::vector<CatRef<CAXtiFd>> CatListChannels() {
    std::vector<CatRef<CAXtiFd>> all;
    Hold hold(T().connSem);
    if (!hold.held()) return all;
    for (CAXtiFd* c = T().channels.next; c != &T().channels; c = c->next)
        all.push_back(CatRef<CAXtiFd>::Share(c));
    return all;
}

void CatWaitConnTable() {
    Hold hold(T().connSem);
}
