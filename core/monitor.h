// The child monitor and the restart policy: when a child service ends Core
// learns it through CoreWaitProcChild ("CoreMonitorChildren"), posts it to
// the children's termination mailbox and decides on "CoreRecoverChildren",
// from the exit code and the entry's state and flags, whether to restart it,
// mark it stopped or ended abnormally, or end Core. Also Core's own restart
// for a software update.
#pragma once

#include <cstdint>

#include "platform/net/sysarea/svctable.h"

// Start-up road step 45: the mailbox and the two processes.
void CoreMonitorInit();
void CoreMonitorChildren(intptr_t arg);
void CoreRecoverChildren(intptr_t arg);
// Deletes the children's termination mailbox (exit procedure).
void CoreMonitorTerm();

// The restart policy for the child `pid` that ended with `exitCode`; with
// `mayRestart` false a child the policy would restart is only recorded as
// ended abnormally. True when the child was started again.
bool CoreChildDied(uint32_t pid, uint32_t exitCode, bool mayRestart = true);

// For a wait of the start-up road before the monitor runs: looks whether the
// child of entry `id` has ended and, if so, handles its end as the monitor
// would, starting it again only while *restartsLeft is above 0 (each restart
// counts it down). True while the child runs (or runs again); false when it
// ended and was not started again.
bool CoreKeepChildUp(uint32_t id, int32_t* restartsLeft);

// What the policy does with one ended child (its rows in order).
enum class CoreChildAction {
    kIntentionalStop,  // state 0: stopped by Core or by itself
    kExited,           // exit code 20003: message 200, stopped
    kExitedEndsCore,   // the same, and the Workstation of a workstation-only node ends Core
    kResetAll,         // reset of all services: 215, stopped
    kResetRestart,     // directory reset: 215, stopped, restart
    kAbnormalRestart,  // 185, 184, ended abnormally, restart
    kAbnormal,         // 185, 184, 186, ended abnormally
};
CoreChildAction CoreChildDecide(const SvcEntry& entry, uint32_t exitCode, bool workstationOnly);

// State 0, pid 0, flag 0x02000000 cleared, stored: 0 or the store's code.
int32_t CoreSvcSetStopped(SvcEntry* entry);
// State 3, pid 0, abnormal-end count + 1, stored.
int32_t CoreSvcSetAbnormal(SvcEntry* entry);
// True when every entry but the Workstation is a base service.
bool CoreWorkstationOnly();

// Restarts Core for a software update: under /service ends it with 20004;
// otherwise starts Qelstart and ends with 20003. Does not return.
[[noreturn]] void CoreRestart();
