// Conduit's tables: the clients that announced themselves, the control
// entries (one per registered service task, one per client that opened
// accesses), the connections, and the channels they run on.
//
// Every list is circular and doubly linked through a head record; new
// entries go in at the front, so every search meets the newest match first.
// Further registrations of one service hang in the sub-chain of the first,
// which stays in the main list; control searches walk each main-list entry
// and right after it its sub-chain.
//
// Locks (kernel semaphores, count 1): "CATClntTableSem" the client list;
// "CATCtrlTableSem" the control list, every sub-chain and connList, and
// currAccess; "CATConnTableSem" the connection list and the channel list;
// "CATConnIDSem" the connection-id counter. "CATConnTableSem" is taken
// before "CATCtrlTableSem" (CatDeleteConn, CatAddConn); no other routine
// holds two of them.
//
// Lifetime. Processes are preemptive and a record a search found is used
// after the table's lock is released, so records are reference counted: a
// list holds one reference, and every search, add and listing gives its
// caller one more (CatRef). A deleted record is unlinked at once and freed
// when its last holder lets go. A connection holds its channel and its
// control entry; a channel's descriptor is closed only when its record is
// freed, so no send or receive ever meets a closed or reused descriptor.
// Ending a channel (the last connection deleted, a hang-up) marks it ended
// and disconnects it, which wakes its receiver and any send on it.
//
// Mailbox handles: each record locates its own handles of the client's
// mailboxes and drops them when it is freed, so a client's quit never
// leaves another record holding a handle that the kernel may give out again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/procipc.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/svctable.h"

// Client types of a control entry and the search masks.
inline constexpr uint32_t kCatRegistered = 4;  // a registered local service task
inline constexpr uint32_t kCatOutgoing = 8;    // the accesses a local client opened

// Connection flags.
inline constexpr uint32_t kCatConnOpen = 0x01;
inline constexpr uint32_t kCatConnAccepted = 0x04;  // accepted from a peer
inline constexpr uint32_t kCatConnOpened = 0x08;    // opened to a peer
inline constexpr uint32_t kCatConnClosing = 0x20;   // also while an access waits for its answer

inline constexpr uint32_t kCatUnlimitedAccess = 255;

// ---------------------------------------------------------------------------
// Records.

struct CAXtiFd {
    std::atomic<int32_t> refs{1};
    CAXtiFd* next = nullptr;  // the channel list
    CAXtiFd* prev = nullptr;
    int32_t fd = 0;
    SemId xtiSem = 0;  // named by the fd in lower-case hexadecimal
    char name[16] = {};
    std::mutex sendLock;  // one send at a time
    std::atomic<bool> ended{false};
    // Its receiver stopped reading after a refusal left it without
    // connections; the refusal's send then ends the channel.
    std::atomic<bool> receiverDone{false};
};

struct CAConnCtrl;

struct CAConnObj {
    std::atomic<int32_t> refs{1};
    CAConnObj* next = nullptr;
    CAConnObj* prev = nullptr;
    bool linked = false;  // under "CATConnTableSem"
    int32_t connID = 0;
    CAXtiFd* channel = nullptr;  // held
    std::atomic<int32_t> dstConnID{0};
    int32_t asyncReqID = 0;
    TvNetAddr hostAddr;          // outgoing connections only
    SvcInfo svcInfo;             // outgoing: the identity the access was opened for
    CAConnCtrl* ctrl = nullptr;  // held
    std::atomic<uint32_t> flags{0};
    // Accepted connections: the level of the last console password check
    // that passed on this connection (0: none, or the last one failed).
    // Conduit writes it into aux of every message it hands to the client.
    std::atomic<uint32_t> checkedLevel{0};
};

struct CAConnList {
    CAConnList* fwd = nullptr;
    CAConnList* bwd = nullptr;
    CAConnObj* conn = nullptr;
};

struct CAConnCtrl {
    std::atomic<int32_t> refs{1};
    CAConnCtrl* next = nullptr;  // main list
    CAConnCtrl* prev = nullptr;
    CAConnCtrl* subctrl = nullptr;     // next registration of the same service
    bool inMain = false;               // under "CATCtrlTableSem"
    std::atomic<bool> deleted{false};  // set under "CATCtrlTableSem": it takes no connection
    uint32_t ctrlID = 0;
    SvcInfo svcInfo;
    uint32_t mAccess = 0;
    int32_t currAccess = 0;  // under "CATCtrlTableSem"
    ProcMboxId clntRid = 0;  // this record's own handle of "clnt%x"
    uint32_t pid = 0;
    ProcMboxId ackRid = 0;  // outgoing entries: its own handle of "ack%x"
    uint32_t clntType = 0;
    CAConnList connList;  // head of the connections of this entry
};

struct CAClntEntry {
    std::atomic<int32_t> refs{1};
    CAClntEntry* next = nullptr;
    CAClntEntry* prev = nullptr;
    bool linked = false;
    int32_t clntID = 0;
    // The client's two mailbox handles: Conduit's stop drops them from its
    // own thread while the main process may be dropping them for the
    // client's quit.
    std::atomic<ProcMboxId> clntRid{0};
    std::atomic<ProcMboxId> ackRid{0};
    int32_t pid = 0;
};

// Record allocation: cleared records, or null when memory is exhausted. The
// free calls drop one reference; the record goes with its last one (a
// connection lets go of its channel and entry; the mailbox handles of a
// client or control entry are dropped).
CAConnObj* CatAllocCAConnObj();
void CatFreeCAConnObj(CAConnObj* conn);
CAConnList* CatAllocCAConnList();
void CatFreeCAConnList(CAConnList* node);
CAClntEntry* CatAllocCAClntEntry();
void CatFreeCAClntEntry(CAClntEntry* entry);
// Deletes the client's mailbox handles, each once whichever thread comes
// first, and leaves them 0: false when a delete failed.
bool CatDropClntMboxes(CAClntEntry* entry);
CAConnCtrl* CatAllocCAConnCtrl();
void CatFreeCAConnCtrl(CAConnCtrl* ctrl);
// A channel record for `fd`: its name ("%x" of the fd) and xtiSem; null when
// memory is exhausted or the semaphore cannot be made. Freeing the last
// reference deletes the semaphore and closes the descriptor.
CAXtiFd* CatAllocCAXtiFd(int32_t fd);
void CatFreeCAXtiFd(CAXtiFd* channel);

inline void CatRetain(CAXtiFd* p) {
    p->refs.fetch_add(1);
}
inline void CatRetain(CAConnObj* p) {
    p->refs.fetch_add(1);
}
inline void CatRetain(CAConnCtrl* p) {
    p->refs.fetch_add(1);
}
inline void CatRetain(CAClntEntry* p) {
    p->refs.fetch_add(1);
}
inline void CatRelease(CAXtiFd* p) {
    CatFreeCAXtiFd(p);
}
inline void CatRelease(CAConnObj* p) {
    CatFreeCAConnObj(p);
}
inline void CatRelease(CAConnCtrl* p) {
    CatFreeCAConnCtrl(p);
}
inline void CatRelease(CAClntEntry* p) {
    CatFreeCAClntEntry(p);
}

// One reference to a record, given back when the holder goes.
template <typename T>
class CatRef {
  public:
    CatRef() = default;
    // Takes over a reference the caller owns.
    static CatRef Adopt(T* p) {
        CatRef r;
        r.p_ = p;
        return r;
    }
    // Adds a reference.
    static CatRef Share(T* p) {
        if (p != nullptr) CatRetain(p);
        return Adopt(p);
    }
    CatRef(const CatRef& o) : p_(o.p_) {
        if (p_ != nullptr) CatRetain(p_);
    }
    CatRef(CatRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    CatRef& operator=(CatRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~CatRef() {
        if (p_ != nullptr) CatRelease(p_);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Set-up.

// Makes the four table semaphores (lists empty, counter 0) and creates or
// locates the process semaphore "CAGlblSem". 0; kCaNotInitialised when a
// table semaphore cannot be made; kCaFailed for "CATConnIDSem" or
// "CAGlblSem".
int32_t CatTblInit();
// Deletes the four semaphores and drops "CAGlblSem"; the tables then answer
// as not initialised.
void CatTblExit();

// ---------------------------------------------------------------------------
// Service identities.

// Equal when the names are equal ignoring case (64 units at most) and the
// task ids are equal; realms take no part.
bool CatCmpSvcInfo(const SvcInfo& a, const SvcInfo& b);
void CatCopySvcInfo(SvcInfo* to, const SvcInfo& from);
// The identity's name as text for the debug log (64 units at most).
std::string CatSvcName(const SvcInfo& svc);

// ---------------------------------------------------------------------------
// Client list.

int32_t CatAddClnt(int32_t clntID, ProcMboxId clntRid, ProcMboxId ackRid, int32_t pid);
CatRef<CAClntEntry> CatFindClntByClntID(int32_t clntID);
void CatDeleteClnt(CAClntEntry* entry);
// Every client entry in table order.
std::vector<CatRef<CAClntEntry>> CatListClnts();

// ---------------------------------------------------------------------------
// Control list.

// Puts `ctrl` (the caller's reference goes to the list) at the front of the
// main list with an empty connList and no sub-chain.
void CatAddCtrl(CAConnCtrl* ctrl);
// Hangs `ctrl` (reference as above) at the end of the sub-chain of `first`,
// unless ctrl's mAccess is below the number of registrations the identity
// has (first and its sub-chain): 0, or kCaRegisterLimit (ctrl is then the
// caller's again). *count gets that number.
int32_t CatAddSubCtrl(CAConnCtrl* first, CAConnCtrl* ctrl, int32_t* count);
CatRef<CAConnCtrl> CatFindCtrlByCtrlID(uint32_t ctrlID, uint32_t typeMask);
CatRef<CAConnCtrl> CatFindCtrlBySvcInfo(const SvcInfo& svc, uint32_t typeMask);
CatRef<CAConnCtrl> CatFindCtrlByPID(uint32_t pid, uint32_t typeMask);
// The entry of the same service (names compared exactly over 64 units)
// whose task id is 255.
CatRef<CAConnCtrl> CatFindAttnTaskCtrl(const SvcInfo& svc, uint32_t typeMask);
// The first entry CaIfOkAccess accepts; its access is taken.
CatRef<CAConnCtrl> CatFindFreeCtrlBySvcInfo(const SvcInfo& svc, uint32_t typeMask);
// Under "CATCtrlTableSem": true when `ctrl` matches and takes one more access;
// false (busyCount + 1 when it matched but was busy) otherwise.
bool CaIfOkAccess(CAConnCtrl* ctrl, const SvcInfo& svc, uint32_t typeMask, int32_t* busyCount);
// Unlinks the entry (the next registration of its sub-chain takes its place
// in the main list) and lets go of the list's reference. A deleted entry
// takes no new connection.
void CatDeleteCtrl(CAConnCtrl* ctrl);
// Deletes an outgoing entry that has no connection left: true when it did.
bool CatDeleteCtrlIfUnused(CAConnCtrl* ctrl);
// Every control entry in walk order.
std::vector<CatRef<CAConnCtrl>> CatListCtrls();
// The connections of an entry's connList in list order.
std::vector<CatRef<CAConnObj>> CatListConnsOfCtrl(CAConnCtrl* ctrl);
// Gives back an access taken by CatFindFreeCtrlBySvcInfo.
void CatGiveBackAccess(CAConnCtrl* ctrl);

// ---------------------------------------------------------------------------
// Connection list.

// The next connection id: 1, 2, ... never reused while Conduit runs.
int32_t CatNewConnID();
// A new connection at the front of the list (and of ctrl's connList): flags
// = typeFlags. Null when memory is exhausted, the tables are not made, or
// ctrl was deleted; nothing stays linked then.
CatRef<CAConnObj> CatAddConn(int32_t connID, CAXtiFd* channel, int32_t dstConnID,
                             int32_t asyncReqID, const TvNetAddr* hostAddr, CAConnCtrl* ctrl,
                             uint32_t typeFlags);
CatRef<CAConnObj> CatFindConnByConnID(int32_t connID, bool includeClosing);
// The same, but only a connection of `channel`: a peer's ids are valid only
// on the channel they came on.
CatRef<CAConnObj> CatFindConnOnChannel(int32_t connID, const CAXtiFd* channel, bool includeClosing);
CatRef<CAConnObj> CatFindConnBySrcFd(const CAXtiFd* channel);
// A connection accepted on `channel` whose peer id is dstConnID and whose
// entry matches svc and typeMask.
CatRef<CAConnObj> CatFindConnByDstConnIDSvcInfo(int32_t dstConnID, const SvcInfo& svc,
                                                uint32_t typeMask, const CAXtiFd* channel);
// An open, not closing, outgoing connection to the same end point whose
// channel has not ended.
CatRef<CAConnObj> CatFindConnByHostInfo(const TvNetAddr& hostAddr);
// The connection connID when it is the only one on `channel`, else null.
CatRef<CAConnObj> CatFindLastConnBySrcFdConnID(const CAXtiFd* channel, int32_t connID);
// Deletes the connection (a second delete does nothing): *lastOnChannel is
// 1 when no other connection uses its channel, which then ends. 0, or
// kCaNotInitialised.
int32_t CatDeleteConn(CAConnObj* conn, int32_t* lastOnChannel);
// Deletes connection connID (closing ones included); none: *lastOnChannel =
// 1 and 0.
int32_t CatDeleteConnByConnID(int32_t connID, int32_t* lastOnChannel);

// ---------------------------------------------------------------------------
// Channel list: the live channels, so that a queued answer goes out only on
// the very channel it was queued for.

// Enters a channel (the list takes a reference of its own).
void CatAddChannel(CAXtiFd* channel);
// The live channel with this fd and semaphore id, or null.
CatRef<CAXtiFd> CatFindChannel(int32_t fd, SemId semId);
// Ends a channel: it leaves the list, takes no more sends, and is
// disconnected. A second call does nothing.
void CatEndChannel(CAXtiFd* channel);
// Every live channel.
std::vector<CatRef<CAXtiFd>> CatListChannels();
// Takes and gives back "CATConnTableSem": waits for a running table change.
void CatWaitConnTable();
