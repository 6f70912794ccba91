#include "core/road.h"

#include "core/builtins.h"
#include "core/cfgfile.h"
#include "core/clock.h"
#include "core/coreexit.h"
#include "core/coreglobals.h"
#include "core/corenet.h"
#include "core/coretrace.h"
#include "core/dirforward.h"
#include "core/dirhandlers.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/startup.h"
#include "core/syslist.h"
#include "core/tempfiles.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/report911.h"
#include "platform/net/corestate.h"
#include "platform/net/sysarea.h"

namespace {

constexpr char kModule[] = "coremain";
constexpr const char* kCoreTitle = "Zorlo Core Service";
constexpr const char* kCoreVersion = "4.3.5";
constexpr const char* kNotice1 = "Copyright (c) Zorlo. All rights reserved.";
constexpr const char* kNotice2 = "Use is subject to the terms of the licence agreement.";

// Step 1: join (or make) the node's job with kill-on-close and breakaway
// allowed; without it Core goes on outside a job.
void CoreJoinJob() {
    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) return;
    if (JobSetLimits(JobGetLimits() | kJobLimitKillOnClose | kJobLimitBreakawayOk) == 0 &&
        JobAssignSelf() == 0) {
        CoreSetJobHeld(true);
        return;
    }
    JobClose();
}

// Step 4.
void CoreMakeSystemArea() {
    const int32_t rc = CoreCreateShm(CoreContext());
    if (rc == kCoreOk) return;
    if (rc == kCoreNoMemory) {
        CoreMsg(kMsgNoMemory);
    } else if (rc == kCoreAlreadyRunning) {
        CoreMsg(kMsgAlreadyRunning);
    } else {
        CoreMsgInternalError("CoreCreateShm", rc);
    }
    CoreExit(rc);
}

// Step 7.
void CoreMakeSystemLock() {
    const int32_t rc = CoreCreateSem(CoreContext());
    if (rc == kCoreOk) return;
    if (rc == kCoreNoMemory) {
        CoreMsg(kMsgNoMemory);
    } else {
        CoreMsgInternalError("CoreCreateSem", rc);
    }
    CoreExit(rc);
}

// Step 17: the realm number the command line or the [PFS] section gave.
void CoreCheckRealm() {
    RealmId realm;
    CoreGetSysLocalRealmID(&realm);
    const auto number = static_cast<int16_t>(realm.number);
    if (number != 0) {
        CoreMsgInt(kMsgRealmNumber, number);
        return;
    }
    CoreMsgInt(kMsgBadRealm, number);
    CoreExit(kCoreBadValue);
}

// Step 21.
void CoreReadSysList() {
    CoreSysListInit();
    const int32_t rc = CoreSysListImport();
    if (rc != kCoreOk && rc != kCoreImported) CoreExit(rc);
    if (const int32_t read = CoreSLstReadSysList(); read != kCoreOk) CoreExit(read);
}

}  // namespace

void CorePrintBanner() {
    zoprintf("%s\r\nVersion %s\r\n%s\r\n%s\r\n", kCoreTitle, kCoreVersion, kNotice1, kNotice2);
}

void FirstProcess(int, char**) {
    S911RegisterModule(kModule);
    CoreCatchStopSignals();
    if (Spawn(CoreMainProcess, 0, "CoreMainProcess", 32, 0x10000) == 0) {
        CoreTrace(1, "\nFirstProcess: Failed to spawn CoreMainProcess");
        NineOneOneFunc(1, "FirstProcess: Failed to spawn CoreMainProcess", 0, kModule, __LINE__,
                       __DATE__);
    }
}

void CoreMainProcess(intptr_t) {
    CoreJoinJob();         // 1
    CorePrintBanner();     // 2
    CoreVerifyDirs();      // 3
    CoreMakeSystemArea();  // 4
    CoreLogInit();         // 5
    CoreSetExitProc();     // 6
    CoreMakeSystemLock();  // 7
    CoreCmdLine& cmd = CoreCmdLineRecord();
    CoreParseCmdLine(CoreArgc(), CoreArgv(), &cmd);                    // 8
    CoreInitGlobals(&cmd);                                             // 9
    CoreReadDebuggerSvcTypes();                                        // 10
    CoreNetInit(cmd.adapter, cmd.realm);                               // 11
    if (CoreSysFlagTest(kSysFlagNoLocalCfg) == 0) CoreReadLocalCfg();  // 12
    CoreInitClock();                                                   // 13
    CoreRwsInit();                                                     // 14
    S411ClassInit();                                                   // 15
    CoreInitTempDir();                                                 // 16
    CoreCheckRealm();                                                  // 17
    S411FwdInit();                                                     // 18
    CoreEnterBaseSvcs(CoreArgc(), CoreArgv());                         // 19
    CoreSysFlagSet(kSysFlagNoUpdate);                                  // 20
    CoreStartedSet(1);
    CoreTrace(3, "\ncoreStarted");
    CoreReadSysList();  // 21
    CoreTrace(1, "\nCoreMainProcess: the rest of the start-up road is not built yet.");
}
