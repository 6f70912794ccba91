// The FS console service: the console table, logins and their bindings,
// the grant watcher, the console processes and their cycle.
#include "diskserver/admin/console.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diskserver/admin/consolecmds.h"
#include "diskserver/admin/consolesettings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWatchPriority = 38;
constexpr uint32_t kWatchStack = 0x10000;
// How much longer than a grant's bound the login console waits for a
// console's semaphore before it counts the console busy.
constexpr uint32_t kSemaphoreSlackMs = 5000;

// The contexts, in static storage: the login console, ten operators, the
// system and the superuser console.
FsConsoleContext loginContext;
FsConsoleContext operatorContexts[kOperatorConsoles];
FsConsoleContext systemContext;
FsConsoleContext superuserContext;

// What a login left on a console: the connection it belongs to, or a grant
// that waits for its 1016. Guarded by loginLock with the login counts.
struct Binding {
    int32_t connID = 0;
    bool granted = false;  // a login is granted and not yet taken up
    Clock::time_point deadline;
};

std::mutex loginLock;
std::condition_variable grantsChanged;  // a grant was made (the watcher's wake-up)
Binding bindings[kConsoleCount];

// The console's place in the table: 0 login, 1-10 operators, 11 system,
// 12 superuser (its instance number).
int32_t Slot(const FsConsoleContext* context) {
    if (context == &loginContext) return 0;
    if (context >= operatorContexts && context < operatorContexts + kOperatorConsoles)
        return 1 + static_cast<int32_t>(context - operatorContexts);
    return context == &systemContext ? 11 : 12;
}

FsConsoleContext* BySlot(int32_t slot) {
    if (slot == 0) return &loginContext;
    if (slot <= kOperatorConsoles) return &operatorContexts[slot - 1];
    return slot == 11 ? &systemContext : &superuserContext;
}

// The end of a binding: the count goes with it. Under loginLock.
void Unbind(FsConsoleContext* context, Binding& b) {
    b.connID = 0;
    context->loginCount = std::max(0, context->loginCount - 1);
}

// Lapsed grants give their console back: semaphore released, count back.
void WithdrawLapsed(Clock::time_point now) {
    std::lock_guard<std::mutex> hold(loginLock);
    for (int32_t slot = 1; slot < kConsoleCount; ++slot) {
        Binding& b = bindings[slot];
        if (!b.granted || b.deadline > now) continue;
        FsConsoleContext* c = BySlot(slot);
        b.granted = false;
        c->loginCount = std::max(0, c->loginCount - 1);
        VSem(c->loginSem.load());
    }
}

// "FSConsoleGrants": withdraws each grant when its bound has passed.
void GrantWatcher(intptr_t) {
    std::unique_lock<std::mutex> hold(loginLock);
    for (;;) {
        Clock::time_point next = Clock::time_point::max();
        for (const Binding& b : bindings)
            if (b.granted) next = std::min(next, b.deadline);
        if (next == Clock::time_point::max()) {
            grantsChanged.wait(hold);
            continue;
        }
        if (grantsChanged.wait_until(hold, next) == std::cv_status::no_timeout) continue;
        hold.unlock();
        WithdrawLapsed(Clock::now());
        hold.lock();
    }
}

// A granted login: the count, and the grant that waits for its 1016.
void Grant(FsConsoleContext* target) {
    if (target == &loginContext) return;  // the login console counts no logins
    {
        std::lock_guard<std::mutex> hold(loginLock);
        Binding& b = bindings[Slot(target)];
        ++target->loginCount;
        b.granted = true;
        b.deadline = Clock::now() + std::chrono::milliseconds(CACallTimeoutMs());
    }
    grantsChanged.notify_all();
}

// A takeover: the connection the console belonged to is told and let go.
void TakeOver(FsConsoleContext* target) {
    int32_t was = 0;
    {
        std::lock_guard<std::mutex> hold(loginLock);
        Binding& b = bindings[Slot(target)];
        was = b.connID;
        if (was != 0) Unbind(target, b);
    }
    if (was != 0) ConsoleForceLogout(target, was);
}

// Takes a console's login semaphore, waiting at most a grant's bound and
// a little more: false when the console stays busy (or never made its
// semaphore).
bool TakeLoginSemaphore(FsConsoleContext* target) {
    const SemId sem = target->loginSem.load();
    if (sem <= 0) return false;
    return PSemTimer(sem, static_cast<uint32_t>(CACallTimeoutMs()) + kSemaphoreSlackMs) == kKernOk;
}

int32_t SendReply(FsConsoleContext* context, const LoginReply& reply) {
    return FcCaRqstSend(&context->session.agent, context->session.replyConn, kConsoleLoginReply,
                        &reply);
}

// Consoles per level.
constexpr int32_t kConsolesOfLevel[] = {0, 1, kOperatorConsoles, 1, 1};

}  // namespace

int32_t ConsolesOfLevel(int32_t level) {
    return level >= kConsoleLevelLogin && level <= kConsoleLevelSuperuser ? kConsolesOfLevel[level]
                                                                          : 0;
}

FsConsoleContext* ConsoleByLevel(int32_t level, int32_t index) {
    switch (level) {
        case kConsoleLevelLogin:
            return &loginContext;
        case kConsoleLevelOperator:
            return index >= 0 && index < kOperatorConsoles ? &operatorContexts[index] : nullptr;
        case kConsoleLevelSystem:
            return &systemContext;
        case kConsoleLevelSuperuser:
            return &superuserContext;
        default:
            return nullptr;
    }
}

bool ConsoleInUse(int32_t level, int32_t index) {
    FsConsoleContext* c = ConsoleByLevel(level, index);
    if (c == nullptr || c == &loginContext) return false;
    std::lock_guard<std::mutex> hold(loginLock);
    return c->loginCount > 0;
}

int32_t ConsoleLevel(const FsConsoleContext* context) {
    return context->level;
}

int32_t ConsoleLogin(FsConsoleContext* context, uint32_t checkedLevel) {
    LoginRequest& request = context->loginRequest;
    LoginReply reply;
    reply.status = kLoginWrongPassword;  // a level outside 1-4 names no console
    if (request.level >= kConsoleLevelLogin && request.level <= kConsoleLevelSuperuser) {
        const int32_t level = static_cast<int32_t>(request.level);
        const int32_t last = ConsolesOfLevel(level) - 1;
        // Conduit marks a connection with the level a password check passed
        // on it; only then does the request's "no check" count.
        const bool noCheck = request.noPasswordCheck != 0 && checkedLevel == request.level;
        for (int32_t index = 0; index <= last; ++index) {
            FsConsoleContext* target = ConsoleByLevel(level, index);
            const bool own = target == &loginContext;
            if (!own && !TakeLoginSemaphore(target)) {
                reply.status = kLoginBusy;
                continue;
            }
            reply.status = noCheck ? 0 : ConsoleLoginPasswordStatus(level, request.password);
            const bool inUse = ConsoleInUse(level, index);
            if (reply.status == 0 && inUse && (index != last || request.takeOver == 0))
                reply.status = kLoginBusy;
            if (reply.status == kLoginGranted) {
                if (inUse) TakeOver(target);
                Grant(target);
                reply.index = index;
                ConsoleGetPrompt(reply.prompt);
                break;  // the semaphore stays taken until the 1016
            }
            if (!own) VSem(target->loginSem.load());
            if (reply.status != kLoginBusy) break;
        }
    }
    request = LoginRequest{};
    return SendReply(context, reply);
}

void ConsoleTakeUpGrant(FsConsoleContext* context, int32_t connID) {
    if (context == &loginContext) return;
    std::lock_guard<std::mutex> hold(loginLock);
    Binding& b = bindings[Slot(context)];
    if (!b.granted) return;  // only the first 1016 after a grant counts
    b.granted = false;
    b.connID = connID;
    VSem(context->loginSem.load());
}

bool ConsoleIsBound(const FsConsoleContext* context, int32_t connID) {
    return connID != 0 && ConsoleBoundConnection(context) == connID;
}

int32_t ConsoleBoundConnection(const FsConsoleContext* context) {
    if (context == nullptr || context == &loginContext) return 0;
    std::lock_guard<std::mutex> hold(loginLock);
    return bindings[Slot(context)].connID;
}

void ConsoleConnectionEnded(FsConsoleContext* context, int32_t connID) {
    if (context == &loginContext) return;
    std::lock_guard<std::mutex> hold(loginLock);
    Binding& b = bindings[Slot(context)];
    if (b.connID != 0 && connID == b.connID) Unbind(context, b);
}

int32_t ConsoleLogout(FsConsoleContext* context) {
    ConsoleConnectionEnded(context, context->session.replyConn);
    return 1;
}

FsConsoleContext* ConsoleOfCaller() {
    const KPid me = GetPid();
    for (int32_t slot = 0; slot < kConsoleCount; ++slot) {
        FsConsoleContext* c = BySlot(slot);
        if (c->processId.load() == me) return c;
    }
    return nullptr;
}

void ConsoleProcess(intptr_t arg) {
    auto* context = reinterpret_cast<FsConsoleContext*>(arg);
    context->processId.store(GetPid());  // the value its spawner stores too
    {
        std::lock_guard<std::mutex> hold(loginLock);
        context->loginCount = 0;
    }
    char name[16];
    std::snprintf(name, sizeof name, "LoginSem%d", static_cast<int>(context->level));
    SemId sem = CreateSem(name, 1);
    // The operator consoles share a name; each needs a semaphore of its
    // own, which none finds by name.
    if (sem == kKernExists) sem = CreateSem(nullptr, 1);
    if (sem <= 0) return;
    context->loginSem.store(sem);
    if (ConsoleRegister(context) != 0) return;
    // The login console's grants lapse by a process of their own.
    if (context == &loginContext)
        Spawn(GrantWatcher, 0, "FSConsoleGrants", kWatchPriority, kWatchStack);
    for (;;)
        ConsoleCycle(context);
}

void ConsoleCycle(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    // The connection this console answered ended while it waited for input.
    if (s->agent.sessionEnded != 0) ConsoleLogout(context);
    ConsoleBeginOutput(s);
    const int32_t rc = ConsoleReceive(context);
    if (rc == 0) {
        ConsoleDispatch(context);
        ConsoleEndCommand(context);
    } else if (rc == kConsoleSessionGone) {
        ConsoleLogout(context);
    }
}
