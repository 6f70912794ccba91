/*
 * Turns the end of a child process into a service table update and, where the entry asks for it, a
 * new start. One process waits for children and mails pid and exit code to a second, which applies
 * the restart policy; CoreKeepChildUp runs the same policy directly. gChildDiedMutex keeps these
 * paths and the shutdown apart, and the start lock is taken inside it, in that order. The mailbox
 * lives from CoreMonitorInit to CoreMonitorTerm, after which further ends are no longer recorded.
 */
#include "core/monitor.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/defaultmsg.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/svcstart.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/corenames.h"

namespace {

constexpr char kModule[] = "coremain";
constexpr size_t kTermMsgBytes = 16;  // the kernel's 8 bytes, pid, exit code
// The pid fills bytes 8 to 11 and the exit code bytes 12 to 15, which completes the 16; the
// sending and the receiving process share these offsets.
constexpr size_t kTermPidAt = 8;
constexpr size_t kTermCodeAt = 12;
constexpr uint32_t kAllocRetryMs = 10000;
constexpr uint32_t kPostPauseMs = 1000;
// An end with this code never reaches the policy: CoreRecoverChildren and CoreKeepChildUp both
// filter it out first.
constexpr uint32_t kDebuggerEnd = 0x40010004;
constexpr uint32_t kExitStop = 20003;
constexpr int32_t kTimeoutMs = 3000;

// 0 stands for no mailbox. Atomic because both processes load it while CoreMonitorTerm may be
// swapping it out.
std::atomic<MboxId> gTermBox{0};
// Held while a child's end is handled: Core's exit procedure takes it before
// it releases the service table, so a child that ended during the stop is
// never recorded into a table that is going away.
std::mutex gChildDiedMutex;
// Set once and never cleared, so a late end finds the monitor closed.
bool gMonitorEnded = false;  // under gChildDiedMutex

// The caller passes __LINE__, since inside this helper it would give the helper's own line.
void Report(const char* text, int32_t status, int line) {
    NineOneOneFunc(1, text, status, kModule, line, __DATE__);
}

// Copies the bytes out instead of casting the pointer, so the offset needs no particular
// alignment.
uint32_t Word(const uint8_t* msg, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, msg + at, sizeof v);
    return v;
}

std::string NameText(const SvcEntry& entry) {
    char text[kSvcNameChars + 1];
    MStrToNC(text, entry.name, static_cast<int32_t>(sizeof text));
    return text;
}

int32_t StoreEntry(const SvcEntry& entry) {
    const int32_t rc = CoreSetSvcEntryById(entry.id, entry, kTimeoutMs, 1);
    if (rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreSetSvcEntryById(%d) (%d).", static_cast<int>(entry.id), rc);
    }
    return rc;
}

}  // namespace

// The mailbox is made before the two spawns because both processes work on gTermBox.
void CoreMonitorInit() {
    const MboxId box = CreateMbox(CoreGetChildrenTermMboxName());
    if (box < 0) {
        CoreTrace(1, "\nFailed to create the terminate mbox for children (%d)", box);
        Report("CoreMainProcess: Failed to create terminate mbox for children", box, __LINE__);
    } else {
        gTermBox.store(box);
    }
    if (Spawn(CoreMonitorChildren, 0, "CoreMonitorChildren", 32, 0x10000) == 0) {
        CoreTrace(1, "\nFailed to spawn CoreMonitorChildren");
        Report("CoreMainProcess: Failed to spawn CoreMonitorChildren", 0, __LINE__);
    }
    if (Spawn(CoreRecoverChildren, 0, "CoreRecoverChildren", 32, 0x10000) == 0) {
        CoreTrace(1, "\nFailed to spawn CoreRecoverChildren");
        Report("CoreMainProcess: Failed to spawn CoreRecoverChildren", 0, __LINE__);
    }
}

// Taking the mutex waits for an end that is being handled; from then on CoreChildDied returns at
// once. The mailbox goes afterwards, which makes GetMsg fail and ends the loop of
// CoreRecoverChildren. The exchange leaves 0 behind, so a second call deletes nothing.
void CoreMonitorTerm() {
    {
        std::lock_guard<std::mutex> hold(gChildDiedMutex);
        gMonitorEnded = true;
    }
    if (const MboxId box = gTermBox.exchange(0); box > 0) DeleteMbox(box);
}

void CoreMonitorChildren(intptr_t) {
    for (;;) {
        // Allocated before the wait, so that an end already taken from CoreWaitProcChild is not
        // lost for want of memory.
        auto* msg = static_cast<uint8_t*>(Alloc(kTermMsgBytes));
        if (msg == nullptr) {
            CoreTrace(1, "\nCoreMonitorChildren: Failed to Alloc(CoreChildTermMsg).");
            Dawdle(kAllocRetryMs);
            continue;
        }
        uint32_t pid = 0;
        uint32_t code = 0;
        if (const int32_t rc = CoreWaitProcChild(&pid, &code); rc != 0) {
            TvFree(msg);
            CoreTrace(1, "\nCoreMonitorChildren: CoreWaitProcChild returned (%d).", rc);
            continue;
        }
        std::memcpy(msg + kTermPidAt, &pid, sizeof pid);
        std::memcpy(msg + kTermCodeAt, &code, sizeof code);
        // A posted message belongs to CoreRecoverChildren, which frees it; one that could not be
        // posted is freed here.
        if (PutMsg(gTermBox.load(), msg) != kKernOk) TvFree(msg);
        Dawdle(kPostPauseMs);
    }
}

void CoreRecoverChildren(intptr_t) {
    for (;;) {
        void* got = nullptr;
        if (GetMsg(gTermBox.load(), &got) != kKernOk) return;  // the mailbox is gone
        const auto* msg = static_cast<const uint8_t*>(got);
        const uint32_t pid = Word(msg, kTermPidAt);
        const uint32_t code = Word(msg, kTermCodeAt);
        if (code != kDebuggerEnd) CoreChildDied(pid, code);
        TvFree(got);
    }
}

// The order of the tests is the policy. A stopped state wins over any exit code, and 20003 wins
// over the flags, so a service with kSvcFlagRestart that exits with 20003 stays down. The same
// service ending with 5 and no reset flag gives kAbnormalRestart.
CoreChildAction CoreChildDecide(const SvcEntry& entry, uint32_t exitCode, bool workstationOnly) {
    if (entry.state == kSvcStateStopped) return CoreChildAction::kIntentionalStop;
    if (exitCode == kExitStop) {
        return entry.type == kSvcTypeWorkstation && workstationOnly
                   ? CoreChildAction::kExitedEndsCore
                   : CoreChildAction::kExited;
    }
    if ((entry.flags & kSvcFlagResetAll) != 0) return CoreChildAction::kResetAll;
    if ((entry.flags & kSvcFlagDirReset) != 0) return CoreChildAction::kResetRestart;
    if ((entry.flags & kSvcFlagRestart) != 0) return CoreChildAction::kAbnormalRestart;
    return CoreChildAction::kAbnormal;
}

bool CoreChildDied(uint32_t pid, uint32_t exitCode, bool mayRestart) {
    std::unique_lock<std::mutex> handling(gChildDiedMutex);
    if (gMonitorEnded) return false;  // Core is stopping and its table is going
    SvcEntry key;
    key.pid = pid;
    SvcEntry entry;
    int32_t rc;
    {
        // A start stores its child's pid under this lock right after the
        // spawn: a child that ended at once is found here all the same.
        CoreStartLock hold;
        rc = CoreGetSvcEntry(CoreSvcEntryPidCmp, key, &entry, kTimeoutMs, 1);
    }
    // CoreSvcSetStopped and CoreSvcSetAbnormal leave pid 0 in an entry, so a lookup of 0 could
    // match a service without a child; it is refused even when the table finds one.
    if (rc != kCoreOk || pid == 0) {
        CoreTrace(1, "\nFailed to CoreGetSvcEntry(pid=%d) (%d).", static_cast<int>(pid), rc);
        return false;
    }
    const std::string name = NameText(entry);
    CoreTrace(1, "\nChild died: pid=%d, result=%d, name=%s", static_cast<int>(pid),
              static_cast<int>(exitCode), name.c_str());
    // The walk over the table is made only under the conditions in which CoreChildDecide uses its
    // answer.
    const bool wsOnly = entry.type == kSvcTypeWorkstation && exitCode == kExitStop &&
                        entry.state != kSvcStateStopped && CoreWorkstationOnly();
    bool restart = false;
    switch (CoreChildDecide(entry, exitCode, wsOnly)) {
        case CoreChildAction::kIntentionalStop:
            CoreTrace(1, "\nService intentionally stopped; won't be restarted.");
            CoreSvcSetStopped(&entry);
            break;
        case CoreChildAction::kExited:
            CoreMsgMStr(kMsgExited, entry.name);
            CoreSvcSetStopped(&entry);
            break;
        case CoreChildAction::kExitedEndsCore:
            CoreMsgMStr(kMsgExited, entry.name);
            CoreSvcSetStopped(&entry);
            // std::mutex is not recursive: with the lock still held, CoreMonitorTerm would block
            // on it during the exit.
            handling.unlock();  // the exit procedure ends the monitor
            CoreExit(kCoreOk);
        case CoreChildAction::kResetAll:
            CoreMsgMStr(kMsgExitedOnReset, entry.name);
            CoreSvcSetStopped(&entry);
            break;
        case CoreChildAction::kResetRestart:
            CoreMsgMStr(kMsgExitedOnReset, entry.name);
            CoreSvcSetStopped(&entry);
            restart = true;
            break;
        case CoreChildAction::kAbnormalRestart:
            CoreMsgMStr(kMsgAbnormalEnd, entry.name);
            CoreMsgInt(kMsgErrorCode, static_cast<int32_t>(exitCode));
            CoreSvcSetAbnormal(&entry);
            restart = true;
            break;
        case CoreChildAction::kAbnormal:
            CoreMsgMStr(kMsgAbnormalEnd, entry.name);
            CoreMsgInt(kMsgErrorCode, static_cast<int32_t>(exitCode));
            CoreMsgMStr(kMsgNoAutoRestart, entry.name);
            CoreSvcSetAbnormal(&entry);
            break;
    }
    // The start comes last in the chain, so a refused restart launches nothing. By now the entry
    // is stored with pid 0 and the start lock is released, which the start needs for itself.
    return restart && mayRestart && !CoreStopping() && CoreStartSvcById(entry.id) == kCoreOk;
}

// An entry that cannot be read counts as running. With *restartsLeft at 2, two ends are answered
// by restarts and leave 0; the third is recorded without a restart and gives false. A failed start
// does not use up the count.
bool CoreKeepChildUp(uint32_t id, int32_t* restartsLeft) {
    SvcEntry entry;
    uint32_t next = 0;
    if (CoreGetSvcEntryById(id, &entry, &next, kTimeoutMs, 1) != kCoreOk) return true;
    uint32_t code = 0;
    const int32_t rc = CoreTakeProcChild(entry.pid, &code);
    if (rc == kChildRunning) return true;
    // Ended, or never started: a debugger's end too leaves nothing to wait for.
    if (rc != 0 || code == kDebuggerEnd) return false;
    if (!CoreChildDied(entry.pid, code, *restartsLeft > 0)) return false;
    --*restartsLeft;
    return true;
}

// Clearing kSvcFlagDirReset makes a directory reset count for one end only; the next one is judged
// by the remaining flags.
int32_t CoreSvcSetStopped(SvcEntry* entry) {
    entry->state = kSvcStateStopped;
    entry->pid = 0;
    entry->flags &= ~kSvcFlagDirReset;
    return StoreEntry(*entry);
}

int32_t CoreSvcSetAbnormal(SvcEntry* entry) {
    entry->state = kSvcStateAbnormal;
    entry->pid = 0;
    ++entry->abnormalEnds;
    return StoreEntry(*entry);
}

// Follows the `next` ids from 0 until one is 0, with the entry count as upper bound. An unreadable
// entry gives false, so a table failure never ends Core; an empty table gives true.
bool CoreWorkstationOnly() {
    bool wsOnly = true;
    uint32_t id = 0;
    for (int32_t n = CoreGetNumOfSvcEntries(); n > 0 && wsOnly; --n) {
        SvcEntry e;
        uint32_t next = 0;
        if (const int32_t rc = CoreGetSvcEntryById(id, &e, &next, kTimeoutMs, 1); rc != kCoreOk) {
            CoreTrace(1, "\nCoreWorkstationOnly: Failed to CoreGetSvcEntryById (%d)", rc);
            wsOnly = false;
            break;
        }
        if ((e.flags & kSvcFlagBase) == 0 && e.type != kSvcTypeWorkstation) wsOnly = false;
        if (next == 0) break;
        id = next;
    }
    CoreTrace(3, "\nCoreWorkstationOnly: wsOnly=%d.", wsOnly ? 1 : 0);
    return wsOnly;
}

void CoreRestart() {
    CoreSysFlagClear(kSysFlagRestart);
    if (CoreSysFlagTest(kSysFlagService) != 0) CoreExit(kCoreRestartUpdate);
    // Set just around the start of Qelstart and cleared before the result is printed. `code` and
    // `name` begin zeroed because they are printed even when the start fails.
    CoreSysFlagSet(kSysFlagNoUpdate);
    int32_t code = 0;
    MChar name[kCoreSvcNameUnits] = {};
    const int32_t rc =
        CoreStartSvc(CoreGetReservedId(kSvcTypeQelstart), true, &code, name, kCoreSvcNameUnits);
    CoreSysFlagClear(kSysFlagNoUpdate);
    CorePrintDefaultMsg(rc, code, name);
    CoreExit(kCoreOk);
}
