// Conduit's start-up, CAT queue loop and exit procedure.
#include "conduit/catmain.h"

#include <atomic>

#include "conduit/catapi.h"
#include "conduit/catkdat.h"
#include "conduit/catlog.h"
#include "conduit/catreplay.h"
#include "conduit/cattables.h"
#include "conduit/catxti.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

namespace {

constexpr char kModule[] = "catmain";
constexpr int32_t kMainPriority = 32;
constexpr uint32_t kMainStack = 0x10000;
constexpr int32_t kExitOrder = 64;
constexpr int32_t kQueueWaitMs = 5000;   // then the look for dead clients
constexpr uint32_t kReadRetryMs = 1000;  // after a failed queue read
constexpr int32_t kEntryWaitMs = 1000;
constexpr uint16_t kTransportXns = 6;
// A client whose mailbox stays full this long misses the end-of-Conduit
// notice (its library sees the queue gone instead): the stop of the node
// must not wait on clients that do not read.
constexpr int32_t kExitNoticeWaitMs = 200;

// In both words 0 means "none". Whoever closes one takes it with exchange(0), so the same id or
// descriptor is not handed to a second closer, whether start-up cleanup or the exit procedure
// comes first.
std::atomic<ProcMboxId> gCatRid{0};
std::atomic<int32_t> gListenFd{0};

// The line is a parameter so that __LINE__ expands at the caller and the report names the failing
// step, not this helper.
void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, kModule, line, __DATE__);
}

void OnStopSignal(StopSignal) {
    ReturnWithCode(0);
}

// A queued answer to a peer's access request (type 9): a grant that cannot
// go out takes its connection with it; a refusal that left the channel
// without connections ends the channel once it went out.
int32_t SendAccessAnswer(const CAMsg& msg) {
    // CaNetSendAck also hands back the channel it used. Without one there is nothing to clean up,
    // and only its status is returned.
    CatRef<CAXtiFd> channel;
    const int32_t rc = CaNetSendAck(msg, &channel);
    if (!channel) return rc;
    // A positive code is a grant and names the connection, so it doubles as the lookup key. A code
    // of 0 or below is a refusal and has no connection to delete.
    if (rc != kCaOk && msg.code > 0) {
        if (CatRef<CAConnObj> conn = CatFindConnOnChannel(msg.code, channel.get(), true)) {
            CatDeleteConn(conn.get(), nullptr);
        }
    }
    // All three conditions are needed: a channel whose receiver still runs, or that still carries
    // another connection, must stay.
    if (msg.code <= 0 && channel->receiverDone.load() && !CatFindConnBySrcFd(channel.get())) {
        CatEndChannel(channel.get());
    }
    return rc;
}

// A queued answer to a peer's release (type 10): the released connection
// goes whatever the send gave.
int32_t SendReleaseAnswer(const CAMsg& msg) {
    // The connection is deleted after the send, because the answer still has to go out on its
    // channel. The send's status is kept in `rc` and returned unchanged by the cleanup.
    CatRef<CAXtiFd> channel;
    const int32_t rc = CaNetSendAck(msg, &channel);
    if (channel) {
        if (CatRef<CAConnObj> conn = CatFindConnOnChannel(msg.code, channel.get(), true)) {
            CatDeleteConn(conn.get(), nullptr);
        }
    }
    return rc;
}

struct QueueRow {
    uint32_t type;
    int32_t (*handler)(const CAMsg& msg);
};

// Searched from the top by message type. A new type needs a row here, or CaProcessClientMsg logs
// it as invalid and drops it. Password answers go straight to the sender, as no connection has to
// be removed after them.
const QueueRow kQueueTable[] = {
    {kCaInit, CatInit},
    {kCaQuit, CatQuit},
    {kCaGetAccess, CatGetAccess},
    {kCaReleaseAccess, CatReleaseAccess},
    {kCaRegisterService, CatRegisterService},
    {kCaDeregisterService, CatDeregisterService},
    {kCaSendMsg, CatSendMsg},
    {kCaSendAsyncMsg, CatSendAsyncMsg},
    {kCaAccessAnswer, SendAccessAnswer},
    {kCaReleaseAnswer, SendReleaseAnswer},
    {kCaPasswordAnswer, CaNetSendQueuedMsg},
};

// The queue's name: "catque" and the pid in Conduit's entry. Core stores
// that pid only after its spawn returned, so the entry may not hold it yet;
// it is this program's own pid in any case.
uint32_t QueuePid() {
    SvcInfo info;
    SvcEntry entry;
    // The status is not looked at, because the entry serves only the log line below; the function
    // returns this program's own pid either way.
    CoreGetSvcInfoById(CoreGetReservedId(kSvcTypeConsoleAgent), &info, &entry, kEntryWaitMs);
    const uint32_t own = GetProcPid();
    if (entry.pid != own) {
        CaDebug_(kCatLogInfo, kCatLogMain,
                 "CatMainProcess: the Console Agent entry holds pid %lu, the queue takes %lu",
                 static_cast<unsigned long>(entry.pid), static_cast<unsigned long>(own));
    }
    return own;
}

}  // namespace

ProcMboxId CatQueueRid() {
    return gCatRid.load();
}

void CatFirstProcess(int /*argc*/, char** /*argv*/) {
    // The signals are caught before the spawn, so a stop that arrives while the main process is
    // starting already goes through OnStopSignal.
    StopSignalCatch(StopSignal::kTerminate, OnStopSignal);
    StopSignalCatch(StopSignal::kHangUp, OnStopSignal);
    if (Spawn(CatMainProcess, 0, "CatMainProcess", kMainPriority, kMainStack) == 0) {
        Report("FirstProcess: Failed to spawn CatMainProcess", 0, __LINE__);
    }
}

void CatSelectSvcInfoSchema() {
    // Starting from 0 means a call that stores nothing is not taken for XNS. The check only logs:
    // the table set in the step before stays in use for any transport.
    uint16_t transport = 0;
    CoreGetSysTransportType(&transport);
    if (transport == kTransportXns) {
        CaDebug_(kCatLogError, kCatLogMain,
                 "CatSelectSvcInfoSchema: transport 6 (XNS) is not carried; the TCP/IP table is "
                 "used");
    }
}

void CatMainProcess(intptr_t) {
    StopSignalIgnore(StopSignal::kInterrupt);            // 1
    // Registered before anything is opened, so the exit procedure may run with later steps undone;
    // it then finds gCatRid and gListenFd still 0.
    TvSetExitProc(CaExitProc, kExitOrder);               // 2
    // The one failure that ends the program during start-up. The printed line comes in addition to
    // the report.
    if (const int32_t rc = CoreInit(); rc != kCoreOk) {  // 3
        zoprintf("CatMainProcess: CoreInit failed, rc=%ld\n", static_cast<long>(rc));
        Report("CatMainProcess: CoreInit failed", rc, __LINE__);
        ReturnWithCode(kCatNoSystemArea);
    }
    TvNetInit();
    // Must come before the first message or identity is encoded or decoded, since the svcInfo
    // table takes its address row from here.
    CatSetNetAddrTable(GetPtrSDTvNetAddrTbl());  // 4
    CatSelectSvcInfoSchema();                    // 5
    S411Init(1, 0, 0, nullptr);                  // 6
    CoreSetGlobalSysUserId(1);
    if (const int32_t rc = VdUserInitialize(); rc < 0) {  // 7
        Report("CatMainProcess: VdUserInitialize failed", rc, __LINE__);
    }
    // A negative result is reported and start-up goes on; gListenFd then keeps its 0.
    const int32_t listenFd = CaXtiInit();  // 8
    if (listenFd < 0) {
        CaDebug_(kCatLogError, kCatLogMain, "CatMainProcess: CaXtiInit failed, rc=%d", listenFd);
        Report("CatMainProcess: CaXtiInit failed", listenFd, __LINE__);
    } else {
        gListenFd.store(listenFd);
    }
    if (const int32_t rc = CatTblInit(); rc != kCaOk) {  // 9
        CatXtiExit(gListenFd.exchange(0));
        CaDebug_(kCatLogError, kCatLogMain, "CatMainProcess: CatTblInit failed, rc=%ld",
                 static_cast<long>(rc));
        Report("CatMainProcess: CatTblInit failed", rc, __LINE__);
    }
    // The pid makes the name one that clients can work out, so it has to be built the same way on
    // their side.
    const std::string name = CaQueueName(QueuePid());  // 10
    ProcMboxId catRid = 0;
    if (const int32_t rc = CreateProcMbox(name.c_str(), &catRid); rc != 0) {  // 11
        CatXtiExit(gListenFd.exchange(0));
        CatTblExit();
        CaDebug_(kCatLogError, kCatLogMain, "CatMainProcess: CreateProcMbox %s failed, rc=%ld",
                 name.c_str(), static_cast<long>(rc));
        Report("CatMainProcess: CreateProcMbox failed", rc, __LINE__);
    } else {
        // From here on CatQueueRid gives the real queue, which receivers need to pass on their
        // answers.
        gCatRid.store(catRid);
    }
    // Runs before the loop and on the same process, so saved requests are handled ahead of those
    // already waiting in the queue and still one at a time.
    CaRebuildCATQ(kCaBackupFile);  // 12
    for (;;) {                     // 13
        // Only a failed take is followed by a pause. A timeout or a dropped message goes straight
        // to the next read. Without the pause a missing queue would spin, because its error comes
        // back at once.
        if (CaReadCATQueue() == kCaQueueReadFailed) Dawdle(kReadRetryMs);
    }
}

int32_t CaReadCATQueue() {
    const ProcMboxId catRid = gCatRid.load();
    void* block = nullptr;
    uint32_t length = 0;
    // With no queue the call is skipped and treated as a bad id, which ends in kCaQueueReadFailed
    // below.
    int32_t rc = catRid != 0 ? CaIPCGetMsg(catRid, kQueueWaitMs, &block, &length) : kKernBadId;
    if (rc == kKernTimeout) {
        // A timeout is a normal idle turn, so it returns kCaOk after the look for dead clients.
        if (CatClientLookDue()) CatLookForDeadClients();
        return kCaOk;
    }
    if (rc != kKernOk) {
        CaDebug_(kCatLogError, kCatLogMain,
                 "CaReadCATQueue: Can't get the first msg from CAT q, rc=%ld",
                 static_cast<long>(rc));
        return kCaQueueReadFailed;
    }
    CAMsg msg;
    if (CaDecodeMsg(block, length, &msg) != kCaOk) {
        CaDebug_(kCatLogError, kCatLogMain,
                 "CaReadCATQueue: a message of %lu bytes that does not hold its dataLen, dropped",
                 static_cast<unsigned long>(length));
        rc = kCaFailed;
    } else {
        rc = CaProcessClientMsg(msg, length);
        if (rc != kCaOk) {
            CaDebug_(kCatLogError, kCatLogMain, "CaReadCATQueue: CaProcessClientMsg failed rc = %d",
                     rc);
        }
    }
    // Freed only after the handler has returned, since `msg` holds its data by pointer. A message
    // that failed to decode comes through here too, so its block is released as well.
    CaIPCFreeMem(catRid, block);
    // Looked at after a message too: on a busy queue the wait might not time out for a long while,
    // and dead clients would stay in the tables.
    if (CatClientLookDue()) CatLookForDeadClients();
    return rc == kCaOk ? kCaOk : kCaFailed;
}

int32_t CaProcessClientMsg(const CAMsg& msg, uint32_t /*length*/) {
    CatRoutine routine("CaProcessClientMsg", kCatLogMain);
    for (const QueueRow& row : kQueueTable) {
        if (row.type == msg.msgType) {
            // The handler's own status is not passed on; the result tells only whether the type
            // was known.
            row.handler(msg);
            return kCaOk;
        }
    }
    CaDebug_(kCatLogError, kCatLogMain, "Invalid CA msg type %d", static_cast<int>(msg.msgType));
    return kCaFailed;
}

void CaDumpBackups() {
    CatRoutine routine("CaDumpBackups", kCatLogMain);
    CAMsg notice;
    // The queue goes first, so clients cannot add requests that nobody will read. Taking the id
    // with exchange leaves 0 for the same step in CaExitProc.
    if (const ProcMboxId catRid = gCatRid.exchange(0); catRid != 0) DeleteProcMbox(catRid);
    for (const CatRef<CAClntEntry>& client : CatListClnts()) {
        CaMakeMsgHeader(&notice, 0, 0, kCaSendMsg, 0, kCaCtrlEndOfConduit);
        if (const ProcMboxId rid = client->clntRid.load(); rid != 0) {
            // The wait applies to each client in turn: ten clients with full mailboxes hold the
            // exit for about 2 s. A failed notice is logged and the next client is still served.
            const int32_t rc = CaIPCPutMsg(rid, notice, 0, kExitNoticeWaitMs);
            if (rc != 0) {
                CaDebug_(kCatLogError, kCatLogMain, "CaDumpBackups: CaIPCPutMsg failed, rc=%ld",
                         static_cast<long>(rc));
            }
        }
        // Comes after the notice, which needs the client's mailbox. It also runs for a client
        // without one, whose id is 0.
        CatDropClntMboxes(client.get());
    }
}

void CaExitProc() {
    StopSignalIgnore(StopSignal::kInterrupt);
    // The order matters: the network side closes first, then clients are told, and the tables go
    // last because CaDumpBackups walks the client list. The debug log closes after the final line
    // is written.
    CatXtiExit(gListenFd.exchange(0));
    CaDumpBackups();
    // Normally finds 0, as CaDumpBackups has already taken the id.
    if (const ProcMboxId catRid = gCatRid.exchange(0); catRid != 0) DeleteProcMbox(catRid);
    CatTblExit();
    CaDebug_(kCatLogInfo, kCatLogMain, "CaExitProc: DeleteProcMBox, XtiExit and TblExit");
    CaDebugExit_();
}
