// Mailboxes inside a program. A queued message is linked through its first
// kMsgHeaderBytes bytes (the next message's address), so putting a message
// allocates nothing.
//
// The way from a sender to a receiver is kept short: a process finds a box it
// used last without the table's lock; a receiver that waits without a time
// limit sleeps on the box's post counter, not on a condition (whose wake-up
// takes the box's lock again, contended); a sender wakes one only when one
// sleeps, and never while it holds the box's lock; a receiver that asks to
// (GetMsgSpin) watches the box for a bounded time before it sleeps and takes
// a message with a try of the lock, so that a message that follows closely
// costs no wake-up and no system call.
#include <atomic>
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
    std::condition_variable cv;  // receivers with a time limit
    void* head = nullptr;
    void* tail = nullptr;
    int32_t count = 0;
    int32_t limit = 0;        // 0: unlimited
    int32_t timedWaiters = 0;  // receivers waiting on `cv`
    // Receivers without a time limit sleep until `posts` moves; they count
    // themselves under `m` before they sleep.
    std::atomic<uint32_t> posts{0};
    std::atomic<int32_t> sleepers{0};
    // Written under `m`; read without it by spinning receivers and by the
    // look-up cache.
    std::atomic<int32_t> queued{0};
    std::atomic<bool> deleted{false};
    std::atomic<int32_t> spinners{0};  // receivers watching the box now
};

// Receivers that watch one box at once; the others sleep at once, so that a
// pool of idle receivers does not crowd the sender's lock.
constexpr int32_t kMaxSpinners = 2;

ObjectTable<Mailbox>& Mailboxes() {
    // Never destroyed: processes may still use it while static destructors run.
    static auto* table = new ObjectTable<Mailbox>;
    return *table;
}

// The box of `id`. Ids are never reused, so the box a process found last
// stays the box of its id until it is deleted.
std::shared_ptr<Mailbox> Find(MboxId id) {
    thread_local MboxId lastId = 0;
    thread_local std::shared_ptr<Mailbox> last;
    if (id == lastId && last && !last->deleted.load(std::memory_order_acquire)) return last;
    std::shared_ptr<Mailbox> box = Mailboxes().Find(id);
    lastId = box ? id : 0;
    last = box;
    return box;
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
    box.queued.store(box.count, std::memory_order_release);
    SetNext(msg, nullptr);
    return msg;
}

MboxId Create(const char* name, int32_t limit) {
    auto box = std::make_shared<Mailbox>();
    box->limit = limit;
    return Mailboxes().Add(name, std::move(box));
}

// The result of a receive from a box whose lock the caller holds: a message,
// kKernBadId for a deleted box, or `emptyStatus`.
int32_t TakeLocked(Mailbox& box, void** msg, int32_t emptyStatus) {
    if (box.deleted.load()) return kKernBadId;
    if (box.head == nullptr) return emptyStatus;
    *msg = Dequeue(box);
    return kKernOk;
}

// Watches the box for up to `spinUs` microseconds and takes a message that
// comes meanwhile with a try of the lock (another receiver that holds it is
// taking one). kKernOk or kKernBadId when done, kKernEmpty when the time is
// up. The caller counted itself among the box's spinners: it stops counting
// here, under the lock when it takes a message, so that a sender never
// counts a watcher that has already taken its message.
int32_t Spin(Mailbox& box, uint32_t spinUs, void** msg) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(spinUs);
    for (int round = 0;; ++round) {
        if ((box.queued.load(std::memory_order_acquire) > 0 ||
             box.deleted.load(std::memory_order_relaxed)) &&
            box.m.try_lock()) {
            std::unique_lock<std::mutex> hold(box.m, std::adopt_lock);
            const int32_t rc = TakeLocked(box, msg, kKernEmpty);
            if (rc != kKernEmpty) {
                box.spinners.fetch_sub(1);
                return rc;
            }
        }
        // The clock is read every few rounds only. A watcher that gives up
        // looks again under the lock before it sleeps.
        if ((round & 15) == 15 && Clock::now() >= until) {
            box.spinners.fetch_sub(1);
            return kKernEmpty;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// The common wait of GetMsg, GetMsgMaybe, GetMsgTimer and GetMsgSpin: `ms` <
// 0 waits for ever, 0 does not wait. A box deleted during the wait answers
// kKernBadId.
int32_t Get(MboxId id, int64_t ms, void** msg, int32_t emptyStatus, uint32_t spinUs = 0) {
    if (msg == nullptr) return kKernBadArg;
    *msg = nullptr;
    std::shared_ptr<Mailbox> box = Find(id);
    if (!box) return kKernBadId;
    int32_t spinning = box->spinners.load();
    while (spinUs > 0 && spinning < kMaxSpinners) {
        if (!box->spinners.compare_exchange_weak(spinning, spinning + 1)) continue;
        const int32_t rc = Spin(*box, spinUs, msg);
        if (rc != kKernEmpty) return rc;
        break;
    }
    std::unique_lock<std::mutex> hold(box->m);
    if (ms > 0) {
        const auto ready = [&] { return box->head != nullptr || box->deleted.load(); };
        ++box->timedWaiters;
        const bool got = box->cv.wait_for(hold, std::chrono::milliseconds(ms), ready);
        --box->timedWaiters;
        return got ? TakeLocked(*box, msg, emptyStatus) : emptyStatus;
    }
    for (;;) {
        const int32_t rc = TakeLocked(*box, msg, emptyStatus);
        if (rc != emptyStatus || ms == 0) return rc;
        // A post after this look moves `posts` under the lock: the wait
        // below then returns at once.
        const uint32_t seen = box->posts.load();
        box->sleepers.fetch_add(1);
        hold.unlock();
        box->posts.wait(seen);
        box->sleepers.fetch_sub(1);
        hold.lock();
    }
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
    {
        std::lock_guard<std::mutex> hold(box->m);
        box->deleted.store(true, std::memory_order_release);
        while (box->head != nullptr)
            TvFree(Dequeue(*box));
        box->posts.fetch_add(1);
    }
    box->posts.notify_all();
    box->cv.notify_all();
    return kKernOk;
}

int32_t PutMsg(MboxId id, void* msg) {
    if (msg == nullptr) return kKernBadArg;
    std::shared_ptr<Mailbox> box = Find(id);
    if (!box) return kKernBadId;
    bool wake = false;
    bool wakeTimed = false;
    {
        std::lock_guard<std::mutex> hold(box->m);
        if (box->deleted.load()) return kKernBadId;
        if (box->limit != 0 && box->count >= box->limit) return kKernRefused;
        SetNext(msg, nullptr);
        if (box->tail != nullptr) {
            SetNext(box->tail, msg);
        } else {
            box->head = msg;
        }
        box->tail = msg;
        ++box->count;
        box->queued.store(box->count, std::memory_order_release);
        box->posts.fetch_add(1);
        // A receiver counts itself under the lock before it sleeps: one that
        // is not counted yet finds the message before it sleeps. A sleeper
        // is woken only for a message that no watching receiver will take:
        // each takes one, and one whose watch ends looks under the lock
        // before it sleeps.
        wake = box->sleepers.load() > 0 && box->count > box->spinners.load();
        wakeTimed = box->timedWaiters > 0;
    }
    if (wake) box->posts.notify_one();
    if (wakeTimed) box->cv.notify_one();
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

int32_t GetMsgSpin(MboxId id, uint32_t spinUs, void** msg) {
    return Get(id, -1, msg, kKernEmpty, spinUs);
}
