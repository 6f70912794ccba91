// Light-weight processes (named threads), sleeping, wait cells and alarms.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/objtable.h"
#include "platform/kernel/process.h"

namespace {

constexpr size_t kHostNameBytes = 15;  // pthread names hold 15 bytes and the NUL

std::atomic<KPid> gNextPid{1};
thread_local KPid tPid = 0;

// Processes started by Spawn and not yet ended. Never destroyed: detached
// processes may still count themselves out while the program's static
// destructors run (a plain exit from main), and a destroyed lock or condition
// would be used after its end.
struct LiveCount {
    std::mutex m;
    std::condition_variable changed;
    int live = 0;
};
LiveCount& Live() {
    static auto* count = new LiveCount;
    return *count;
}

void CountOut() {
    LiveCount& count = Live();
    std::lock_guard<std::mutex> hold(count.m);
    if (--count.live == 0) count.changed.notify_all();
}

struct StartRecord {
    KProcEntry entry;
    intptr_t arg;
    KPid pid;
    char name[kHostNameBytes + 1];
};

// Counts the process out when its thread ends, by return or by Kill(0): the
// thread's forced unwind runs this destructor too.
struct LiveGuard {
    ~LiveGuard() { CountOut(); }
};

void RunProcess(std::unique_ptr<StartRecord> start) {
    LiveGuard live;
    tPid = start->pid;
    pthread_setname_np(pthread_self(), start->name);
    const KProcEntry entry = start->entry;
    const intptr_t arg = start->arg;
    start.reset();
    entry(arg);
}

}  // namespace

KPid Spawn(KProcEntry entry, intptr_t arg, const char* name, int32_t /*priority*/,
           uint32_t /*stackBytes*/) {
    if (entry == nullptr) return 0;
    auto start = std::make_unique<StartRecord>();
    start->entry = entry;
    start->arg = arg;
    start->pid = gNextPid.fetch_add(1);
    const char* shown = name != nullptr ? name : "";
    std::strncpy(start->name, shown, kHostNameBytes);
    start->name[kHostNameBytes] = '\0';
    const KPid pid = start->pid;
    {
        std::lock_guard<std::mutex> hold(Live().m);
        ++Live().live;
    }
    try {
        std::thread(RunProcess, std::move(start)).detach();
    } catch (const std::system_error&) {
        CountOut();
        return 0;
    }
    return pid;
}

int32_t Kill(KPid pid) {
    if (pid != 0) return kKernBadArg;
    // Ends this thread with a forced unwind, so destructors (locks held by RAII,
    // the process count) run on the way out.
    pthread_exit(nullptr);
}

KPid GetPid() {
    if (tPid == 0) tPid = gNextPid.fetch_add(1);
    return tPid;
}

uint32_t GetProcPid() {
    return static_cast<uint32_t>(getpid());
}

void Dawdle(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void WaitForAllProcesses() {
    LiveCount& count = Live();
    std::unique_lock<std::mutex> hold(count.m);
    count.changed.wait(hold, [&] { return count.live == 0; });
}

// A wake-up always bumps the generation and leaves the cell pending. Sleepers
// of that generation wake and clear the mark; with no sleeper the mark stays,
// so the next TvSleep returns at once: a wake-up is never lost, at worst it
// wakes one sleeper more than needed (sleepers re-check their condition).
void TvSleep(WaitCell& cell) {
    std::unique_lock<std::mutex> hold(cell.m);
    if (!cell.pending) {
        const uint64_t generation = cell.generation;
        cell.cv.wait(hold, [&] { return cell.generation != generation; });
    }
    cell.pending = false;
}

void WakeUp(WaitCell& cell) {
    {
        std::lock_guard<std::mutex> hold(cell.m);
        ++cell.generation;
        cell.pending = true;
    }
    cell.cv.notify_all();
}

// ---------------------------------------------------------------------------
// Alarms: one process per alarm that sleeps out the period, unless cancelled.

namespace {

struct Alarm {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    bool ended = false;
    KPid pid = 0;
    uint32_t periodMs = 0;
    void (*proc)(intptr_t) = nullptr;
    intptr_t arg = 0;
};

ObjectTable<Alarm>& Alarms() {
    // Never destroyed: processes may still use it while static destructors run.
    static auto* table = new ObjectTable<Alarm>;
    return *table;
}

void AlarmProcess(intptr_t arg) {
    // The process holds its own reference: the record outlives the table's.
    std::unique_ptr<std::shared_ptr<Alarm>> ref(reinterpret_cast<std::shared_ptr<Alarm>*>(arg));
    std::shared_ptr<Alarm> alarm = *ref;
    ref.reset();
    std::unique_lock<std::mutex> hold(alarm->m);
    alarm->pid = GetPid();
    const auto period = std::chrono::milliseconds(alarm->periodMs);
    auto due = std::chrono::steady_clock::now() + period;
    while (!alarm->cv.wait_until(hold, due, [&] { return alarm->cancelled; })) {
        hold.unlock();
        alarm->proc(alarm->arg);
        hold.lock();
        due += period;
    }
    alarm->ended = true;
    alarm->cv.notify_all();
}

}  // namespace

int32_t SetAlarm(AlarmRecord& record) {
    if (record.periodMs == 0 || record.proc == nullptr) return kKernBadArg;
    auto alarm = std::make_shared<Alarm>();
    alarm->periodMs = record.periodMs;
    alarm->proc = record.proc;
    alarm->arg = record.arg;
    const int32_t id = Alarms().Add(nullptr, alarm);
    if (id < 0) return id;
    auto* ref = new std::shared_ptr<Alarm>(alarm);
    if (Spawn(AlarmProcess, reinterpret_cast<intptr_t>(ref), "Alarm", 0, 0) == 0) {
        delete ref;
        Alarms().Remove(id);
        return kKernNoMemory;
    }
    record.id = id;
    return kKernOk;
}

// After CancelAlarm returns the procedure is not running and will not run
// again, except when an alarm cancels itself from its own procedure: then the
// current call simply finishes.
void CancelAlarm(AlarmRecord& record) {
    std::shared_ptr<Alarm> alarm = Alarms().Remove(record.id);
    record.id = 0;
    if (!alarm) return;
    std::unique_lock<std::mutex> hold(alarm->m);
    alarm->cancelled = true;
    alarm->cv.notify_all();
    if (alarm->pid == GetPid()) return;
    alarm->cv.wait(hold, [&] { return alarm->ended; });
}
