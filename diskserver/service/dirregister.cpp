// Directory registration of the disks' service names.
#include "diskserver/service/dirregister.h"

#include <atomic>
#include <deque>
#include <new>

#include "platform/net/s411/s411.h"

namespace {

constexpr int32_t kRegisterPriority = 36;
constexpr uint32_t kRegisterStack = 0x10000;
constexpr uint32_t kNameKind = 32;  // the system's own names

std::atomic<MboxId> dirSvcMBox{0};
std::atomic<DirRegisterFn> registerFn{nullptr};
std::atomic<uint32_t> retryMs{kDirRetryMs};

int32_t RegisterWithDirectory(const MChar* name, const TvNetAddr& addr) {
    return S411RegisterService(nullptr, name, 0, &addr, kNameKind, 0, 0);
}

int32_t Register(const DirSvcMsg& msg) {
    const DirRegisterFn fn = registerFn.load();
    return fn != nullptr ? fn(msg.name, msg.addr) : RegisterWithDirectory(msg.name, msg.addr);
}

// Posts one registration: 0; -1 when the post failed (the message is freed);
// 1 when no message could be allocated.
int32_t PostName(const MChar* prefix, const MChar* diskName, const TvNetAddr& addr) {
    void* block = Alloc(sizeof(DirSvcMsg));
    if (block == nullptr) return 1;
    auto* msg = new (block) DirSvcMsg{};
    msg->type = kDirMsgRegister;
    MStrCpy(msg->name, prefix);
    MStrNCat(msg->name, diskName, static_cast<int32_t>(kDirDiskNameUnits));
    TvNetAddrPrepare(&msg->addr);
    CpyTvNetAddrs(&msg->addr, &addr);
    if (PutMsg(dirSvcMBox.load(), msg) != 0) {
        zoprintf("Unable to PutMsg into dirSvcMBox.\n");
        TvFree(msg);
        return -1;
    }
    return 0;
}

// A registration waiting its turn and how often it was refused in a row.
struct Pending {
    DirSvcMsg* msg;
    int32_t refusals;
};

// Takes every message the mailbox holds (waiting for one when `wait`),
// keeping their order. False when the mailbox is no longer valid.
bool Collect(MboxId box, std::deque<Pending>& queue, bool wait) {
    void* msg = nullptr;
    if (wait) {
        if (GetMsg(box, &msg) == kKernBadId) return false;
        queue.push_back({static_cast<DirSvcMsg*>(msg), 0});
    }
    while (GetMsgMaybe(box, &msg) == kKernOk)
        queue.push_back({static_cast<DirSvcMsg*>(msg), 0});
    return true;
}

}  // namespace

void DirRegistrationSetRegister(DirRegisterFn fn) {
    registerFn.store(fn);
}

void DirRegistrationSetRetryMs(uint32_t ms) {
    retryMs.store(ms);
}

int32_t DirRegistrationInit() {
    const MboxId box = CreateMbox("dirSvcMBox");
    if (box < 0) {
        zoprintf("Can't create dirSvcMBox.\n");
        AbnormalExit();
    }
    dirSvcMBox.store(box);
    if (DirApiInit() != 0)
        zotrace(1, "\nDirRegistrationInit: the directory's name store is not ready");
    if (Spawn(RegisterDirSvc, 0, "DirSvcMsgThread", kRegisterPriority, kRegisterStack) == 0) {
        zoprintf("Can't spawn RegisterDirSvc.\n");
        AbnormalExit();
    }
    return 0;
}

void RegisterDiskNames(const MChar* diskName, const TvNetAddr& fileService, const TvNetAddr& pipe) {
    if (PostName(u"vdp-", diskName, fileService) < 0) return;
    PostName(u"pipe-", diskName, pipe);
}

void RegisterDirSvc(intptr_t) {
    const MboxId box = dirSvcMBox.load();
    std::deque<Pending> queue;
    for (;;) {
        if (!Collect(box, queue, queue.empty())) {
            for (Pending& p : queue)
                TvFree(p.msg);
            zoprintf("FS got BADID accessing Directory Service message mailbox.\n");
            Kill(0);
        }
        Pending& head = queue.front();
        if (head.msg->type != kDirMsgRegister) {
            zoprintf("RegisterDirSvc: bogus message type 0x%x.\n", head.msg->type);
        } else if (Register(*head.msg) != 0) {
            // Refused: retried after the wait; after kDirRetryRounds refusals
            // in a row it lets the names behind it go first.
            if (++head.refusals >= kDirRetryRounds && queue.size() > 1) {
                queue.push_back({head.msg, 0});
                queue.pop_front();
            } else {
                Dawdle(retryMs.load());
            }
            continue;
        }
        TvFree(head.msg);
        queue.pop_front();
    }
}
