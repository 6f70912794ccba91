// File-service start-up and the FileService processes.
#include "diskserver/service/fileservice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diskserver/service/dispatcher.h"
#include "diskserver/service/log911.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/service/rawgrant.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/tranobj.h"
#include "diskserver/service/writeorder.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "platform/vove/vovelocal.h"
#include "platform/vove/wire/fswire.h"

UserAccess localUser = kLocalUser;

namespace {

constexpr int32_t kWorkerPriority = 32;
constexpr uint32_t kWorkerStack = 0x40000;
// The group masks of an options request: past a full packet of data, in the
// sender's own (little-endian) order.
constexpr size_t kOptionsGroup0 = kFsPacketHeaderBytes + 1048;
constexpr size_t kOptionsGroup1 = kFsPacketHeaderBytes + 1052;
constexpr uint32_t kWorkerStopWaitMs = 5000;
// An idle worker watches the mailbox this long before it sleeps: a client's
// next request (the reply's way to the client, the client's own wake-up and
// the request's way back, on loopback) mostly comes within it and is then
// taken without a wake-up. On a busy machine that way takes well over 50 us;
// a worker that sleeps instead costs every request of a client that works
// one request after the other a wake-up more than a plain responder needs.
// At most two workers watch at once (the mailbox's own bound).
constexpr uint32_t kWorkerSpinUs = 300;

std::atomic<MboxId> fsMbox{0};
std::atomic<uint16_t> started{0};
std::atomic<int64_t> taken{0};
std::atomic<int64_t> run{0};
std::atomic<int32_t> nextWorkerNumber{0};
std::atomic<int32_t> workersLive{0};
// Workers between taking a transaction and settling it. A worker counts
// itself before Admit reads fileServiceOpen, and VdFsClose clears that flag
// before it reads the count: one of the two always sees the other, so no
// transaction is admitted after VdFsClose has seen the count at 0.
std::atomic<int32_t> inWorkers{0};

struct InWorker {
    InWorker() { inWorkers.fetch_add(1); }
    ~InWorker() { inWorkers.fetch_sub(1); }
    InWorker(const InWorker&) = delete;
    InWorker& operator=(const InWorker&) = delete;
};

void Report(const char* text, int32_t status) {
    NineOneOneFunc(1, text, status, "fileservice", __LINE__, __DATE__);
}

[[noreturn]] void StartFailed(const char* text) {
    zoprintf("%s\n", text);
    AbnormalExit();
}

int8_t PacketType(const FsBuffer* pkt) {
    return LevelTwoHeaderDecode(pkt->packet + kFsPacketHeaderBytes).transactionType;
}

// The user of an options request: word 20 (host order in the transaction's
// data packets) and the two masks the sender wrote in its own order.
UserAccess OptionsUser(const FsBuffer* pkt) {
    return UserAccess{TranPacketWord20(pkt),
                      {GetLe32(pkt->packet, kOptionsGroup0), GetLe32(pkt->packet, kOptionsGroup1)}};
}

// A status-only reply in a fresh buffer; whatever packets the transaction
// still holds go back with it.
void AnswerStatus(TranObj* tran, int32_t status) {
    FsBuffer* reply = GetEmptyFsBuffer();
    // A fresh buffer holds whatever its last use left; nothing of that may
    // reach the client (datagram bytes 2-3 are not set by the reply path).
    std::memset(reply->packet, 0, kFsPacketHeaderBytes + kLevelTwoHeaderBytes);
    VdSetStatusReply(reply, status);
    VdServerReply(reply, tran, nullptr);
}

// Read (0) and get options (28): the read path streams the reply packets
// through the transaction's callbacks; only a failure before the first
// packet is answered here. A start past the end is an empty read.
void HandleRead(TranObj* tran) {
    const FsBuffer* request = tran->firstBuffer;
    if (FsCheckVolumeOnline(FsBufFileId(request)) != 0) {
        AnswerStatus(tran, kFsVolumeOffline);
        return;
    }
    const bool options = tran->transactionType == VD_GETOPTIONS_REQUEST;
    // The volume's own blocks go only to the client that opened them.
    if (!options && FsIsRawVolumeId(FsBufFileId(request)) &&
        !RawVolumeGranted(tran->client, FsBufFileId(request))) {
        AnswerStatus(tran, kFsNoAccess);
        return;
    }
    const UserAccess user = OptionsUser(request);
    const ReadTarget target{.transaction = VdTranTakeReadCtx(tran)};
    const int32_t rc = options ? FsGetOptions(user, kReadToClient, target, 0, 0, nullptr)
                               : FsRead(kReadToClient, target, 0, 0, kForkData, nullptr);
    VdFlushReadReplies(tran);
    if (rc >= 0) {
        VdServerFreeTranObject(tran);
        return;
    }
    AnswerStatus(tran, rc == kFsPastEnd ? 0 : rc);
}

// Write (2) and set options (30): the packet chain is the write chain.
void HandleWrite(TranObj* tran) {
    FsBuffer* chain = VdTranTakeChain(tran);
    if (chain == nullptr) {
        AnswerStatus(tran, kFsBadArgument);
        return;
    }
    if (FsCheckVolumeOnline(FsBufFileId(chain)) != 0) {
        PutEmptyFsBufferChain(chain);
        AnswerStatus(tran, kFsVolumeOffline);
        return;
    }
    const int32_t rc = tran->transactionType == VD_SETOPTIONS_REQUEST
                           ? FsSetOptions(OptionsUser(chain), kWriteFromClient, chain, nullptr)
                           : FsWrite(kWriteFromClient, chain, nullptr, kForkData);
    AnswerStatus(tran, rc);
}

// A 911 report (48): its packets go whole to "911 reports"; a refused chain
// is dropped and the client learns it from the status. Only the realm's
// nodes send reports (IsRealmHost: this node or a host of ZORLO_REALM_HOSTS);
// another sender is refused before anything is queued, so no outsider can
// fill or rotate the log.
void Handle911(TranObj* tran) {
    FsBuffer* chain = VdTranTakeChain(tran);
    int32_t rc = kFsBadArgument;
    if (chain != nullptr && IsRealmHost(&tran->client) == 0) {
        PutEmptyFsBufferChain(chain);
        rc = kFsNoAccess;
    } else if (chain != nullptr) {
        rc = Post911Report(chain);
        if (rc != 0) PutEmptyFsBufferChain(chain);
    }
    AnswerStatus(tran, rc);
}

// The raw-volume id that an open-validate request names, else 0: its
// client may read the volume's blocks once the open succeeds.
FileId RawVolumeOpened(const FsBuffer* pkt) {
    const LevelTwoHeader h = LevelTwoHeaderDecode(pkt->packet + kFsPacketHeaderBytes);
    const auto fid = static_cast<FileId>(h.status);
    return h.transactionType == VD_OPENVALIDATE_REQUEST && FsIsRawVolumeId(fid) ? fid : 0;
}

void Dispatch(TranObj* tran) {
    switch (tran->transactionType) {
        case VD_READ_REQUEST:
        case VD_GETOPTIONS_REQUEST:
            HandleRead(tran);
            return;
        case VD_WRITE_REQUEST:
        case VD_SETOPTIONS_REQUEST:
            HandleWrite(tran);
            return;
        case VD_911_ERROR_LOG_REQUEST:
            Handle911(tran);
            return;
        default:
            VdFsRequest(tran);
            return;
    }
}

int32_t PacketsOf(const TranObj* tran) {
    int32_t n = 0;
    for (const FsBuffer* b = tran->firstBuffer; b != nullptr; b = b->next)
        ++n;
    return n;
}

// Takes the transaction, or cancels it: the service is closed, its client
// has moved on, or it is inconsistent.
bool Admit(TranObj* tran) {
    if (fileServiceOpen.load() == 0 || VdIsNewestTran(tran) == 0) {
        VdSCanTran(tran);
        return false;
    }
    run.fetch_add(1);
    if (tran->firstBuffer == nullptr) {
        Report("Fs: 1stPktPtr <= 0", 0);
        VdSCanTran(tran);
        return false;
    }
    if (tran->transactionType != PacketType(tran->firstBuffer)) {
        Report("Fs: tPtr->tType != 1stPktPtr->tType", PacketType(tran->firstBuffer));
        VdSCanTran(tran);
        return false;
    }
    return true;
}

// Runs a transaction taken from the mailbox and, after a write, the writes
// queued behind it for the same file (writeorder.h).
void RunTaken(TranObj* tran) {
    while (tran != nullptr) {
        taken.fetch_add(1);
        const bool write = tran->transactionType == VD_WRITE_REQUEST;
        const FileId file = tran->firstArg;
        {
            const InWorker inWorker;
            if (Admit(tran)) {
                zotrace(2, " FS: Got tranPtr=0x%p...", static_cast<void*>(tran));
                zotrace(2, " transType=%s...", VdRequestTypeName(tran->transactionType));
                zotrace(2, " got %d. packets", PacketsOf(tran));
                Dispatch(tran);
            }
        }
        tran = write ? VdWriteOrderNext(file) : nullptr;
    }
}

}  // namespace

void VdInitLocalUser() {
    localUser = kLocalUser;
}

VdFsCounts VdFsGetCounts() {
    return VdFsCounts{started.load(), taken.load(), run.load()};
}

int32_t VdFsWorkerCount(const char* value) {
    if (value == nullptr) return kVdDefaultWorkers;
    const long n = std::atol(value);
    return n > kVdDefaultWorkers && n <= kVdMaxWorkers ? static_cast<int32_t>(n)
                                                       : kVdDefaultWorkers;
}

int32_t SpawnFileServices(int32_t n) {
    zotrace(1, "\nSpawning %d FileService process...", n);
    int32_t spawned = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (Spawn(VdFileService, 0, kVdWorkerName, kWorkerPriority, kWorkerStack) <= 0) continue;
        started.fetch_add(1);
        ++spawned;
    }
    return spawned;
}

void VdFileService(intptr_t) {
    workersLive.fetch_add(1);
    zotrace(1, "Fs# %d ", nextWorkerNumber.fetch_add(1));
    for (;;) {
        zotrace(2, "\n\tFS: GetMsg(fsMbox=%x)...", fsMbox.load());
        void* msg = nullptr;
        if (GetMsgSpin(fsMbox.load(), kWorkerSpinUs, &msg) != 0) break;
        TranObj* tran = static_cast<TranObj*>(msg);
        if (tran == nullptr) {
            taken.fetch_add(1);
            Report("Fs: tranPtr <= 0", 0);
            continue;
        }
        RunTaken(tran);
    }
    workersLive.fetch_sub(1);
}

void VdFsRequest(TranObj* tran) {
    FsBuffer* pkt = VdTranTakeChain(tran);
    if (pkt == nullptr) {
        AnswerStatus(tran, kFsBadArgument);
        return;
    }
    // Every type that comes here is one packet; anything more is dropped.
    PutEmptyFsBufferChain(pkt->next);
    pkt->next = nullptr;
    const FileId raw = RawVolumeOpened(pkt);
    if (VdFsRunRequest(pkt) == 0 && raw != 0) RawVolumeGrant(tran->client, raw);
    VdServerReply(pkt, tran, nullptr);
}

int32_t VdFsInit() {
    started = 0;
    taken = 0;
    run = 0;
    nextWorkerNumber = 0;
    const MboxId box = CreateMbox(kFileServiceMboxName);
    if (box < 0) StartFailed("Can't create fileServiceMbox");
    fsMbox = box;
    if (TransHashInit() < 0) StartFailed("Can't init transaction hash table.");
    if (VdServerInitialize() < 0) StartFailed("Disk Service: cannot init server stub");
    VdSetLocalOps(VdStubLocalOps());
    if (VdUserInitialize() < 0) StartFailed("Disk Service: cannot init user stub");
    SpawnFileServices(VdFsWorkerCount(std::getenv(kVdWorkerCountVar)));
    VdInitLocalUser();
    return 0;
}

void VdFsClose() {
    fileServiceOpen.store(0);
    for (uint32_t waited = 0; inWorkers.load() > 0 && waited < kWorkerStopWaitMs; waited += 10)
        Dawdle(10);
}

void VdFsShutdown() {
    const MboxId box = fsMbox.exchange(0);
    if (box <= 0) return;
    // Transactions still waiting are cancelled here: deleting the mailbox
    // would free them without giving back their packets.
    void* msg = nullptr;
    while (GetMsgMaybe(box, &msg) == 0)
        VdSCanTran(static_cast<TranObj*>(msg));
    DeleteMbox(box);
    for (uint32_t waited = 0; workersLive.load() > 0 && waited < kWorkerStopWaitMs; waited += 10)
        Dawdle(10);
}
