// Counting semaphores (by id and name) and fast semaphores (a lock inside the
// caller's record).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/kernel/objtable.h"

namespace {

struct Semaphore {
    std::mutex m;
    std::condition_variable cv;
    int64_t count = 0;
    bool deleted = false;  // set by DeleteSem: waiters leave with kKernBadId
};

ObjectTable<Semaphore>& Semaphores() {
    // Never destroyed: processes may still use it while static destructors run.
    static auto* table = new ObjectTable<Semaphore>;
    return *table;
}

// Takes one count: `ms` < 0 waits for ever.
int32_t Take(SemId id, int64_t ms) {
    std::shared_ptr<Semaphore> sem = Semaphores().Find(id);
    if (!sem) return kKernBadId;
    std::unique_lock<std::mutex> hold(sem->m);
    const auto available = [&] { return sem->count > 0 || sem->deleted; };
    if (ms < 0) {
        sem->cv.wait(hold, available);
    } else if (!sem->cv.wait_for(hold, std::chrono::milliseconds(ms), available)) {
        return kKernTimeout;
    }
    if (sem->deleted) return kKernBadId;
    --sem->count;
    return kKernOk;
}

}  // namespace

SemId CreateSem(const char* name, int32_t initial) {
    if (initial < 0) return kKernBadArg;
    auto sem = std::make_shared<Semaphore>();
    sem->count = initial;
    return Semaphores().Add(name, std::move(sem));
}

SemId LocateSem(const char* name) {
    return Semaphores().Locate(name);
}

int32_t PSem(SemId id) {
    return Take(id, -1);
}

int32_t PSemTimer(SemId id, uint32_t ms) {
    return Take(id, ms);
}

int32_t VSem(SemId id) {
    std::shared_ptr<Semaphore> sem = Semaphores().Find(id);
    if (!sem) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(sem->m);
        ++sem->count;
    }
    sem->cv.notify_one();
    return kKernOk;
}

int32_t DeleteSem(SemId id) {
    std::shared_ptr<Semaphore> sem = Semaphores().Remove(id);
    if (!sem) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(sem->m);
        sem->deleted = true;
    }
    sem->cv.notify_all();
    return kKernOk;
}

int32_t CreateFastSem(FastSem& /*sem*/, const char* /*name*/) {
    // The lock is ready once the record exists; nothing can fail here.
    return kKernOk;
}

void RequestFastSem(FastSem& sem) {
    sem.lock();
}

void ReleaseFastSem(FastSem& sem) {
    sem.unlock();
}
