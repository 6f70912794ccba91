// Mailboxes inside a program. A queued message is linked through its first
// kMsgHeaderBytes bytes (the next message's address), so putting a message
// allocates nothing.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/kernel/objtable.h"

namespace {

static_assert(sizeof(void*) <= kMsgHeaderBytes, "the link must fit the message header");

struct Mailbox {
    std::mutex m;
    std::condition_variable cv;
    void* head = nullptr;
    void* tail = nullptr;
    int32_t count = 0;
    int32_t limit = 0;  // 0: unlimited
    bool deleted = false;
};

ObjectTable<Mailbox>& Mailboxes() {
    // Never destroyed: processes may still use it while static destructors run.
    static auto* table = new ObjectTable<Mailbox>;
    return *table;
}

void* NextOf(void* msg) {
    void* next = nullptr;
    std::memcpy(&next, msg, sizeof next);
    return next;
}

void SetNext(void* msg, void* next) {
    std::memcpy(msg, &next, sizeof next);
}

// Takes the first message; the caller holds the box's lock and it is not empty.
void* Dequeue(Mailbox& box) {
    void* msg = box.head;
    box.head = NextOf(msg);
    if (box.head == nullptr) box.tail = nullptr;
    --box.count;
    SetNext(msg, nullptr);
    return msg;
}

MboxId Create(const char* name, int32_t limit) {
    auto box = std::make_shared<Mailbox>();
    box->limit = limit;
    return Mailboxes().Add(name, std::move(box));
}

// The common wait of GetMsg, GetMsgMaybe and GetMsgTimer: `ms` < 0 waits for
// ever, 0 does not wait. A box deleted during the wait answers kKernBadId.
int32_t Get(MboxId id, int64_t ms, void** msg, int32_t emptyStatus) {
    if (msg == nullptr) return kKernBadArg;
    *msg = nullptr;
    std::shared_ptr<Mailbox> box = Mailboxes().Find(id);
    if (!box) return kKernBadId;
    std::unique_lock<std::mutex> hold(box->m);
    const auto ready = [&] { return box->head != nullptr || box->deleted; };
    if (ms < 0) {
        box->cv.wait(hold, ready);
    } else if (!box->cv.wait_for(hold, std::chrono::milliseconds(ms), ready)) {
        return emptyStatus;
    }
    if (box->deleted) return kKernBadId;
    *msg = Dequeue(*box);
    return kKernOk;
}

}  // namespace

MboxId CreateMbox(const char* name) {
    return Create(name, 0);
}

MboxId CreateLimitedMbox(const char* name, int32_t limit) {
    if (limit <= 0) return kKernBadArg;
    return Create(name, limit);
}

MboxId LocateMbox(const char* name) {
    return Mailboxes().Locate(name);
}

int32_t DeleteMbox(MboxId id) {
    std::shared_ptr<Mailbox> box = Mailboxes().Remove(id);
    if (!box) return kKernBadId;
    std::lock_guard<std::mutex> hold(box->m);
    box->deleted = true;
    while (box->head != nullptr)
        TvFree(Dequeue(*box));
    box->cv.notify_all();
    return kKernOk;
}

int32_t PutMsg(MboxId id, void* msg) {
    if (msg == nullptr) return kKernBadArg;
    std::shared_ptr<Mailbox> box = Mailboxes().Find(id);
    if (!box) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(box->m);
        if (box->deleted) return kKernBadId;
        if (box->limit != 0 && box->count >= box->limit) return kKernRefused;
        SetNext(msg, nullptr);
        if (box->tail != nullptr) {
            SetNext(box->tail, msg);
        } else {
            box->head = msg;
        }
        box->tail = msg;
        ++box->count;
    }
    box->cv.notify_one();
    return kKernOk;
}

int32_t GetMsg(MboxId id, void** msg) {
    return Get(id, -1, msg, kKernEmpty);
}

int32_t GetMsgMaybe(MboxId id, void** msg) {
    return Get(id, 0, msg, kKernEmpty);
}

int32_t GetMsgTimer(MboxId id, uint32_t ms, void** msg) {
    return Get(id, ms, msg, kKernTimeout);
}
