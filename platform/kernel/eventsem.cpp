// Event semaphores inside a program: manual reset.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/kernel/objtable.h"

namespace {

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    bool deleted = false;
    uint64_t sets = 0;  // advanced by every VSemEventProc
};

ObjectTable<Event>& Events() {
    // Never destroyed: processes may still use it while static destructors run.
    static auto* table = new ObjectTable<Event>;
    return *table;
}

}  // namespace

EventId CreateEventProcSem(bool initiallySet) {
    auto ev = std::make_shared<Event>();
    ev->set = initiallySet;
    return Events().Add(nullptr, std::move(ev));
}

int32_t PSemEventProcTimer(EventId id, int32_t ms) {
    if (ms < -1) return kKernBadArg;
    std::shared_ptr<Event> ev = Events().Find(id);
    if (!ev) return kKernBadId;
    std::unique_lock<std::mutex> hold(ev->m);
    // A waiter is released by every set that comes while it waits, even when
    // the event is reset again before the waiter runs.
    const uint64_t setsBefore = ev->sets;
    const auto done = [&] { return ev->set || ev->deleted || ev->sets != setsBefore; };
    if (ms == -1) {
        ev->cv.wait(hold, done);
    } else if (!ev->cv.wait_for(hold, std::chrono::milliseconds(ms), done)) {
        return kKernTimeout;
    }
    return ev->deleted ? kKernBadId : kKernOk;
}

int32_t VSemEventProc(EventId id) {
    std::shared_ptr<Event> ev = Events().Find(id);
    if (!ev) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(ev->m);
        ev->set = true;
        ++ev->sets;
    }
    ev->cv.notify_all();
    return kKernOk;
}

int32_t TvResetEvent(EventId id) {
    std::shared_ptr<Event> ev = Events().Find(id);
    if (!ev) return kKernBadId;
    std::lock_guard<std::mutex> hold(ev->m);
    ev->set = false;
    return kKernOk;
}

int32_t DeleteEventProcSem(EventId id) {
    std::shared_ptr<Event> ev = Events().Remove(id);
    if (!ev) return kKernBadId;
    {
        std::lock_guard<std::mutex> hold(ev->m);
        ev->deleted = true;
    }
    ev->cv.notify_all();
    return kKernOk;
}
