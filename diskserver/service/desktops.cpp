// The desktop logon list and the logon and logoff handlers.
#include "diskserver/service/desktops.h"

#include <mutex>
#include <new>

#include "diskserver/service/dirhandlers.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

// The items run in the order of their codes, not of their offsets: 0x195 is the word at 4, 0x196
// the user id at 0. The last item carries kKdatFlagLast to end the table.
const KdatItem DesktopItems[3] = {
    {0x195, kKdatU32, 4, 0, kDeskWord, 0, 0, nullptr},
    {0x196, kKdatU32, 4, 0, kDeskUserId, 0, 0, nullptr},
    {0x197, kKdatMStr, 2, 64, kDeskName, 0, kKdatFlagLast, nullptr},
};

namespace {

constexpr int32_t kForceLogoffMode = kS411ToRealm | kS411WantReply;

struct DesktopSession {
    DesktopSession* next = nullptr;
    uint32_t userId = 0;
    MChar name[kDeskNameUnits + 1] = {};
    TvNetAddr host;
};

DesktopSession* sessions = nullptr;  // guarded by "dlSem"
std::mutex createLock;               // makes "dlSem" once
SemId dlSem = 0;                     // written under createLock

// Returns the link that points at the session, not the session itself, so that DeskRemove can
// unhook the first or a later entry with one store. User id and name must both match: one desktop
// name under two users makes two sessions.
DesktopSession** FindLink(const MChar* name, uint32_t userId) {
    for (DesktopSession** link = &sessions; *link != nullptr; link = &(*link)->next) {
        if ((*link)->userId == userId && MStrICmp((*link)->name, name) == 0) return link;
    }
    return nullptr;
}

// Holds "dlSem" for one scope.
class DeskListLock {
  public:
    explicit DeskListLock(SemId sem) : sem_(sem) { PSem(sem_); }
    ~DeskListLock() { VSem(sem_); }
    DeskListLock(const DeskListLock&) = delete;
    DeskListLock& operator=(const DeskListLock&) = delete;

  private:
    SemId sem_;
};

// The id is read under createLock, as DeskListInit writes it there. The mutex is released before
// anyone waits on the semaphore. A 0 means that the semaphore has not been made yet.
SemId ListSem() {
    std::lock_guard<std::mutex> g(createLock);
    return dlSem;
}

struct DeskRequest {
    uint32_t userId = 0;
    uint32_t word = 0;
    MChar name[kDeskNameUnits + 1] = {};
};

// Copies the fields out of the record, which must not be null; both handlers test that first.
DeskRequest ReadRequest(const S411Msg& request) {
    DeskRequest r;
    r.userId = RecLoad32(request.data, kDeskUserId);
    r.word = RecLoad32(request.data, kDeskWord);
    RecGetName(request.data, kDeskName, kDeskNameUnits, r.name);
    return r;
}

// Under the lock: the session is free (added for `host`), already `host`'s
// (0), or held by another host (kDeskInUse with that host in *old).
int32_t TakeOrFind(const DeskRequest& r, const TvNetAddr& host, TvNetAddr* old) {
    const int32_t found = DeskFind(r.name, r.userId, old);
    if (found == kDeskNotLoggedOn) return DeskAdd(r.name, r.userId, host);
    // A host that logs on again to its own session succeeds without a second entry.
    if (CmpTvNetAddrsHost(old, &host) != 0) return 0;
    return kDeskInUse;
}

int32_t Logon(const DeskRequest& r, const TvNetAddr& host) {
    const SemId sem = ListSem();
    TvNetAddr old;
    {
        DeskListLock lock(sem);
        const int32_t rc = TakeOrFind(r, host, &old);
        if (rc != kDeskInUse) return rc;
    }
    // The old host is asked without the lock: it may take its time.
    const int32_t forced = DeskForceLogoff(r.name, r.userId, r.word, old);
    // Only kDeskInUse from the old host turns the requester away. A request that fails or gets no
    // answer lets the logon go on, so a workstation that is switched off does not keep the
    // desktop.
    if (forced == kDeskInUse) return kDeskInUse;
    DeskListLock lock(sem);
    TvNetAddr now;
    // The list may have changed while the lock was free, so the search is made afresh. A session
    // logged off meanwhile is simply added for the requester. If a third host took it, `now`
    // differs from `old`, and that host keeps it because it was never asked to let go.
    const int32_t rc = TakeOrFind(r, host, &now);
    if (rc != kDeskInUse || CmpTvNetAddrsHost(&now, &old) == 0) return rc;
    // Still the old host's session: it let go, so the requester takes over.
    const int32_t removed = DeskRemove(r.name, r.userId, old);
    return removed != 0 ? removed : DeskAdd(r.name, r.userId, host);
}

}  // namespace

int32_t DeskListInit() {
    std::lock_guard<std::mutex> g(createLock);
    // Both handlers come through here on each request, so a later call must find the semaphore and
    // leave it alone. After a failure dlSem is still 0 and the next request tries again.
    if (dlSem > 0) return 0;
    const SemId sem = CreateSem("dlSem", 1);
    if (sem < 0) {
        NineOneOneFunc(1, "sdesk.c:error dlSem", sem, "sdesk", __LINE__, __DATE__);
        return sem;
    }
    dlSem = sem;
    return 0;
}

int32_t DeskFind(const MChar* name, uint32_t userId, TvNetAddr* host) {
    DesktopSession** link = FindLink(name, userId);
    if (link == nullptr) return kDeskNotLoggedOn;
    CpyTvNetAddrs(host, &(*link)->host);
    return kDeskInUse;
}

// Does not look for an existing session: the caller must have ruled one out under the same hold of
// "dlSem". A second entry at the head would hide the older one from FindLink.
int32_t DeskAdd(const MChar* name, uint32_t userId, const TvNetAddr& host) {
    auto* s = new (std::nothrow) DesktopSession;
    if (s == nullptr) return kDeskNotLoggedOn;
    s->userId = userId;
    // A name longer than 64 units is cut, and the terminator goes into the extra unit of the
    // array.
    MStrNCpyNoFill(s->name, name, kDeskNameUnits);
    s->name[kDeskNameUnits] = 0;
    CpyTvNetAddrs(&s->host, &host);
    s->next = sessions;
    sessions = s;
    return 0;
}

int32_t DeskRemove(const MChar* name, uint32_t userId, const TvNetAddr& host) {
    DesktopSession** link = FindLink(name, userId);
    if (link == nullptr) return 0;
    // CmpTvNetAddrsHost gives nonzero for equal hosts, unlike a string compare, so 0 means that
    // someone else holds the session.
    if (CmpTvNetAddrsHost(&(*link)->host, &host) == 0) return kDeskInUse;
    DesktopSession* gone = *link;
    *link = gone->next;
    delete gone;
    return 0;
}

int32_t DeskForceLogoff(const MChar* name, uint32_t userId, uint32_t word, const TvNetAddr& host) {
    if (name == nullptr || name[0] == 0) return kDeskNoName;
    uint8_t data[kDesktopRecordBytes] = {};
    RecStore32(data, kDeskUserId, userId);
    RecStore32(data, kDeskWord, word);
    RecPutName(data, kDeskName, kDeskNameUnits, name);
    S411Msg request;
    request.code = kS411ForceLogoff;
    CpyTvNetAddrs(&request.dest.addr, &host);
    // The stored address is the one the logon came from; the port is set in the request's copy,
    // and the list entry stays as it was.
    if (GetTvSharedPort(&request.dest.addr) != 0) return kS411BadArg;
    RealmId realm;
    CoreGetSysLocalRealmID(&realm);
    request.dest.realm = realm.number;
    request.data = data;
    request.dataSize = sizeof data;
    request.items = DesktopItems;
    S411Msg reply;
    return S411RpcSendRequest(&request, &reply, kForceLogoffMode);
}

size_t DeskSessionCount() {
    const SemId sem = ListSem();
    // Without the semaphore no handler can have added a session, so there is nothing to count.
    if (sem <= 0) return 0;
    DeskListLock lock(sem);
    size_t n = 0;
    for (const DesktopSession* s = sessions; s != nullptr; s = s->next)
        ++n;
    return n;
}

void DeskListClear() {
    const SemId sem = ListSem();
    if (sem <= 0) return;
    DeskListLock lock(sem);
    while (sessions != nullptr) {
        DesktopSession* gone = sessions;
        sessions = gone->next;
        delete gone;
    }
}

int32_t DesktopLogon(S411Msg* request, S411Msg* reply, int32_t* status) {
    if (request->data == nullptr) return kS411NoReply;
    // A semaphore that cannot be made is still answered, with kDeskNotLoggedOn, so the workstation
    // is not left waiting. In a received request, dest.addr is the sender, which becomes the
    // session's host.
    const int32_t init = DeskListInit();
    reply->code = kS411DesktopLogonReply;
    *status = init < 0 ? kDeskNotLoggedOn : Logon(ReadRequest(*request), request->dest.addr);
    return kS411SendReply;
}

int32_t DesktopLogoff(S411Msg* request, S411Msg*, int32_t*) {
    if (request->data == nullptr || DeskListInit() < 0) return kS411NoReply;
    const DeskRequest r = ReadRequest(*request);
    // The init above guarantees a semaphore here even when a logoff is the first request after a
    // start. DeskRemove's result is dropped: a logoff from a host that does not hold the session
    // changes nothing.
    DeskListLock lock(ListSem());
    DeskRemove(r.name, r.userId, request->dest.addr);
    return kS411NoReply;
}
