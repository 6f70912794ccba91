/*
 * Brings Core up in a fixed sequence of numbered steps, from joining the job to announcing that it
 * is ready. FirstProcess spawns CoreMainProcess, which runs steps 1 to 21 and hands the parsed
 * command line to CoreMainRoadRest for the remainder. The system flags decide which server roles
 * this host plays, and so which steps start a service here and which wait for one elsewhere. The
 * stored root record and the no-update flag change several times on the way, so the order matters.
 * Most failures end in CoreExit, and the code after such a call counts on it not returning.
 */
#include "core/road.h"

#include "core/builtins.h"
#include "core/cfgfile.h"
#include "core/clock.h"
#include "core/coreagent.h"
#include "core/corecmds.h"
#include "core/coreexit.h"
#include "core/coreglobals.h"
#include "core/corenet.h"
#include "core/coretrace.h"
#include "core/dirforward.h"
#include "core/dirhandlers.h"
#include "core/flags.h"
#include "core/fwd911.h"
#include "core/messages.h"
#include "core/monitor.h"
#include "core/msgtable.h"
#include "core/registration.h"
#include "core/rootinfo.h"
#include "core/serverwait.h"
#include "core/startup.h"
#include "core/svccfg.h"
#include "core/svcstart.h"
#include "core/swupdate.h"
#include "core/syslist.h"
#include "core/tempfiles.h"
#include "core/updlist.h"
#include "platform/host/event.h"
#include "platform/host/job.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/report911.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/corestate.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr char kModule[] = "coremain";
constexpr const char* kCoreTitle = "Zorlo Core Service";
constexpr const char* kCoreVersion = "4.3.5";
constexpr const char* kNotice1 = "Copyright (c) Zorlo. All rights reserved.";
constexpr const char* kNotice2 = "Use is subject to the terms of the licence agreement.";
// How often a Vd that ends before it first answers is started again.
constexpr int32_t kVdRestartsBeforeAnswer = 3;

// Step 1: join (or make) the node's job with kill-on-close and breakaway
// allowed; without it Core goes on outside a job.
void CoreJoinJob() {
    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) return;
    // The two limits are added to those the job already has, so opening an existing job keeps its
    // settings. Core enters the job only after the limits are set, and the job counts as held only
    // when both calls succeed; otherwise the handle is closed again.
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
    // The number is handled as a signed 16-bit value, and only 0 is refused, so a negative reading
    // passes.
    const auto number = static_cast<int16_t>(realm.number);
    if (number != 0) {
        CoreMsgInt(kMsgRealmNumber, number);
        return;
    }
    CoreMsgInt(kMsgBadRealm, number);
    CoreExit(kCoreBadValue);
}

// Step 21 and 30.
void CoreReadSysList() {
    // Both kCoreOk and kCoreImported are good results of the import, and the list is read after
    // either one. The step runs once before the root is known and again after it, once the update
    // list is set up.
    const int32_t rc = CoreSysListImport();
    if (rc != kCoreOk && rc != kCoreImported) CoreExit(rc);
    if (const int32_t read = CoreSLstReadSysList(); read != kCoreOk) CoreExit(read);
}

void Spawn32(void (*entry)(intptr_t), const char* name, const char* log, const char* report) {
    // Spawn returns 0 on failure. That is traced and reported but does not stop the road, so Core
    // can come up without this process.
    if (Spawn(entry, 0, name, 32, 0x10000) == 0) {
        CoreTrace(1, "%s", log);
        NineOneOneFunc(1, report, 0, kModule, __LINE__, __DATE__);
    }
}

// A start that must succeed: any failure ends Core.
void StartOrExit(uint32_t type) {
    // A service that is already running counts as a failure here too. Steps 22 and 39 accept
    // kCoreSvcRunning and therefore call CoreStartSvcById themselves.
    const int32_t rc = CoreStartSvcById(CoreGetReservedId(type));
    if (rc != kCoreOk) CoreExit(rc);
}

// The root: find-root until it answers (with the slow-server notice), traced
// and stored. Another answer than 0 and -100 ends Core with `failedMsg`.
void FindAndStoreRoot(int32_t (*find)(int32_t, uint8_t*), const CoreSlowServer& notice,
                      int32_t failedMsg) {
    uint8_t root[kS411RootRecordBytes] = {};
    // The lambda writes into the same buffer on each try, so after a 0 the record holds the answer
    // that ended the wait.
    const int32_t rc = CoreWaitForServer([&] { return find(3, root); }, notice);
    if (rc != 0) {
        CoreMsgInt(failedMsg, rc);
        CoreExit(kCoreFailed);
    }
    CorePrintRootInfo(root);
    CoreSetRootInfo(root);
}

// Step 23.
void CoreFindRoot() {
    // Either role is enough to take this branch. A host with only the asset manager waits for the
    // file service elsewhere. A file-service host cannot ask yet, because its own service starts
    // in step 33, so it stores an all-zero record that step 33 replaces. Node information is left
    // to step 35 on these hosts.
    if (CoreSysFlagTest(kSysFlagFileService | kSysFlagAssetManager) != 0) {
        CoreSetSysServerLess(1);
        uint8_t root[kS411RootRecordBytes] = {};
        if (CoreSysFlagTest(kSysFlagFileService) == 0) {
            const int32_t rc =
                CoreWaitForServer([&] { return S411FindRootFS(3, root); }, kSlowFileService);
            if (rc != 0) {
                CoreMsgInt(kMsgFindRootFsFailed, rc);
                CoreExit(kCoreFailed);
            }
        }
        CorePrintRootInfo(root);
        CoreSetRootInfo(root);
        return;
    }
    CoreSetSysServerLess(0);
    FindAndStoreRoot(S411FindRoot, kSlowAssetManager, kMsgFindRootFailed);
    CoreSetNodeInfo();
}

// Turns an address inside a root record into text. The callers pass offset 4 for the asset manager
// and 4 + kTvNetAddrBytes for the file service, which lies right behind it. The span does not
// check the bounds, so addrAt + kTvNetAddrBytes must stay within the record.
std::string HostText(const uint8_t root[kS411RootRecordBytes], size_t addrAt) {
    TvNetAddr addr = DecodeTvNetAddr(
        std::span<const uint8_t, kTvNetAddrBytes>(root + addrAt, kTvNetAddrBytes));
    char text[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&addr, text, sizeof text, 3);
    return text;
}

// Step 33: the file-service host.
void CoreStartFileService(const CoreCmdLine& cmd) {
    CoreMsg(kMsgCheckingPfs);  // 33.1
    uint8_t root[kS411RootRecordBytes] = {};
    // Asked before anything is started: an answer means the realm already has a file service, and
    // Core must not add a second one. Only kS411NoAnswer lets the step go on; another code is a
    // failed search.
    int32_t rc = S411FindRootFS(3, root);
    if (rc == 0) {
        CoreMsgStr(kMsgPfsExists, HostText(root, 4 + kTvNetAddrBytes).c_str());
        CoreExit(kCoreFailed);
    }
    if (rc != kS411NoAnswer) {
        CoreMsgInt(kMsgFindRootFsFailed, rc);
        CoreExit(kCoreFailed);
    }
    StartOrExit(kSvcTypePrimaryFile);  // 33.2
    if (CoreSysFlagTest(kSysFlagNoFsConsole) == 0) {  // 33.3
        StartOrExit(kSvcTypePrimaryFileConsole);
    } else {
        // Without the console, its service entry is read, stripped of auto-start and written back.
        // The write is skipped when the read fails, and the one check below covers both results.
        SvcEntry console;
        uint32_t next = 0;
        const uint32_t id = CoreGetReservedId(kSvcTypePrimaryFileConsole);
        rc = CoreGetSvcEntryById(id, &console, &next, 3000, 1);
        if (rc == kCoreOk) {
            console.flags &= ~kSvcFlagAutoStart;
            rc = CoreSetSvcEntryById(id, console, 3000, 1);
        }
        if (rc != kCoreOk) CoreExit(rc);
    }
    // 33.4: Vd answers once its ports are up and the System disk is mounted.
    // The child monitor starts only at the end of the road, so a Vd that ends
    // meanwhile is looked after here, as the monitor would: started again when
    // its entry says so, but only a few times, since a Vd that ends at once on
    // every start would otherwise keep Core here for ever.
    const uint32_t vd = CoreGetReservedId(kSvcTypePrimaryFile);
    int32_t restartsLeft = kVdRestartsBeforeAnswer;
    rc = S411FindRootFS(9, root);
    // The restart budget lasts for the whole loop, not for one round. Rounds without an answer
    // have no limit of their own: they go on while CoreKeepChildUp returns true, and a false
    // result ends Core with the no-answer code in the message.
    while (rc != 0) {
        if (rc != kS411NoAnswer || !CoreKeepChildUp(vd, &restartsLeft)) {
            CoreMsgInt(kMsgFindRootFsFailed, rc);
            CoreExit(kCoreFailed);
        }
        CoreMsg(kMsgPfsInitializing);
        rc = S411FindRootFS(3, root);
    }
    CorePrintRootInfo(root);
    CoreSetRootInfo(root);
    // Step 29 set the no-update flag again for every file-service host. With skip at 0 it is
    // cleared here, now that the file service answers; otherwise it stays set.
    if (cmd.skip == 0) CoreSysFlagClear(kSysFlagNoUpdate);  // 33.5
    // Repeats until an import returns kCoreOk. After kCoreImported the list is read and the import
    // tried again, so the results kCoreImported, kCoreOk mean two reads. A missing file means an
    // initial install: the process then sleeps for ever and the later steps are not reached.
    for (;;) {  // 33.6
        rc = CoreSysListImport();
        if (rc == kCoreFileNotFound) {
            CoreMsg(kMsgInitialInstall);
            for (;;)
                Dawdle(3600000);
        }
        if (rc != kCoreOk && rc != kCoreImported) CoreExit(rc);
        if (const int32_t read = CoreSLstReadSysList(); read != kCoreOk) CoreExit(read);
        if (rc == kCoreOk) break;
    }
    // Step 31 leaves out file-service hosts, so their reset happens here, after the file service
    // has answered and the list is read.
    CoreUpdResetFiles(CoreGetReservedId(kSvcTypePrimaryFile));  // 33.7
    // When the asset manager runs elsewhere, its root replaces the file-service record stored
    // above and the server-less mark is cleared. When it belongs on this host, the mark stays
    // until step 34 has started it.
    if (CoreSysFlagTest(kSysFlagAssetManager) == 0) {          // 33.8
        FindAndStoreRoot(S411FindRoot, kSlowAssetManager, kMsgFindRootFailed);
        CoreSetSysServerLess(0);
    }
    Spawn32(CoreUpdateTod, "CoreUpdateTod", "\nFailed to spawn CoreUpdateTod",  // 33.9
            "CoreMainProcess: Failed to spawn CoreUpdateTod");
}

// Step 34: the asset-manager host.
void CoreStartAssetManager() {
    CoreMsg(kMsgCheckingAm);
    uint8_t root[kS411RootRecordBytes] = {};
    // The same rule as for the file service: an answer means another asset manager exists, and
    // only silence allows a start here.
    const int32_t rc = S411FindRootAM(3, root);
    if (rc == 0) {
        CoreMsgStr(kMsgAmExists, HostText(root, 4).c_str());
        CoreExit(kCoreFailed);
    }
    if (rc != kS411NoAnswer) {
        CoreMsgInt(kMsgFindRootAmFailed, rc);
        CoreExit(kCoreFailed);
    }
    StartOrExit(kSvcTypeAssetManager);
    FindAndStoreRoot(S411FindRoot, kSlowAssetManager, kMsgFindRootFsFailed);
    TvNetAddr am;
    // The address is recorded only when a root address can be read; otherwise the step goes on
    // without it.
    if (CoreGetSysRootAddr(&am) == kCoreOk) CoreSetSysAMAddr(am);
    CoreSetSysServerLess(0);
}

// Step 39: the directory service.
void CoreFindDirectory() {
    TvNetAddr dir;
    // Decides whether names are registered at the end. It stays false on a file-service host
    // without the directory flag, which takes neither branch below.
    bool found = false;
    if (CoreSysFlagTest(kSysFlagDirectory) != 0) {
        CoreMsg(kMsgCheckingDir);
        // A directory on another host ends Core, but one that already answers from this host is
        // accepted. That is why kCoreSvcRunning is no error further down.
        if (S411FindVD(&dir) == 0 && IsLocalAddr(&dir) == 0) {
            char text[kTvNetAddrStrBytes];
            TvNetAddrToStrFormatted(&dir, text, sizeof text, 3);
            CoreMsgStr(kMsgDirExists, text);
            CoreExit(kCoreFailed);
        }
        TvNetAddr local;
        GetTvNetAddrLocal(&local);
        char text[kTvNetAddrStrBytes];
        CoreTrace(1, "\nStarting VD on local host: %s",
                  TvNetAddrToStrFormatted(&local, text, sizeof text, 3));
        RwsCfgRead();
        // Only the type is filled in, because the comparison function passed below selects the
        // entry by service type.
        SvcEntry key;
        key.type = kSvcTypeDirectory;
        SvcEntry entry;
        if (const int32_t rc = CoreGetSvcEntry(CoreSvcEntrySvcTypeCmp, key, &entry, -1, 1);
            rc != kCoreOk) {
            CoreMsgInternalError("CoreGetSvcEntry(DIRECTORY_SVC)", rc);
            CoreExit(rc);
        }
        // With auto-start off nothing is started, yet the wait below still applies, so the
        // directory must then be brought up by other means.
        if ((entry.flags & kSvcFlagAutoStart) != 0) {
            const int32_t rc = CoreStartSvcById(entry.id);
            if (rc != kCoreOk && rc != kCoreSvcRunning) CoreExit(rc);
        }
        // Up to four tries are made in silence, one here and three in the loop. After that a
        // message comes before each further try, and there is no limit to them.
        int32_t rc = S411FindVD(&dir);
        for (int32_t i = 0; i < 3 && rc != 0; ++i)
            rc = S411FindVD(&dir);
        while (rc != 0) {
            CoreMsg(kMsgDirInitializing);
            rc = S411FindVD(&dir);
        }
        found = true;
    } else if (CoreSysFlagTest(kSysFlagFileService) == 0) {
        // Any failure of S411FindVD is turned into kS411NoAnswer, so the wait never sees another
        // error code that could end it early.
        const int32_t rc = CoreWaitForServer(
            [&] { return S411FindVD(&dir) == 0 ? 0 : kS411NoAnswer; }, kSlowDirectory);
        found = rc == 0;
        char text[kTvNetAddrStrBytes];
        CoreTrace(1, "\nVD on host %s", TvNetAddrToStrFormatted(&dir, text, sizeof text, 3));
    }
    if (found) {
        CoreSetSysDirSvcAddr(dir);
        CoreRegisterName();
    }
}

}  // namespace

// Announces the end of start-up in two ways, by a broadcast window message and by a named event.
// The event is created before the broadcast, so a program that reacts to the message can already
// find it by name, and it is set only afterwards. The broadcast's result is just traced.
void CoreSignalStarted() {
    NamedEvent started;
    started.Create(kServicesStartedEvent, false);
    const int32_t rc = HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0);
    CoreTrace(1, "\nCoreSignalStarted: \"%s\" sent (%d).", kServicesStartedMessage, rc);
    started.Set();
    started.Close();
}

void CorePrintBanner() {
    zoprintf("%s\r\nVersion %s\r\n%s\r\n%s\r\n", kCoreTitle, kCoreVersion, kNotice1, kNotice2);
}

// Does only what must come before the road: it registers the module name for reports and catches
// stop signals, so that they are handled before CoreMainProcess exists. A failed spawn is reported
// and the function returns.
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
    // A reference to the one command-line record, not a copy. Step 8 fills it, and the network
    // set-up and the second half of the road read it, so nothing may use its fields before that.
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
    // Holds updates back while the root is still unknown; step 24 lifts this once CoreFindRoot has
    // returned.
    CoreSysFlagSet(kSysFlagNoUpdate);                                  // 20
    CoreStartedSet(1);
    CoreTrace(3, "\ncoreStarted");
    CoreSysListInit();  // 21
    CoreReadSysList();
    CoreMainRoadRest(cmd);
}

// The second half of the road, from the routing service to the ready message. It needs the system
// list read and the command line parsed, both done by CoreMainProcess.
void CoreMainRoadRest(CoreCmdLine& cmd) {
    if (const int32_t rc = CoreStartSvcById(CoreGetReservedId(kSvcTypeRouting));  // 22
        rc != kCoreOk && rc != kCoreSvcRunning) {
        CoreExit(rc);
    }
    CoreFindRoot();                       // 23
    CoreSysFlagClear(kSysFlagNoUpdate);   // 24
    CoreSysInit2();                       // 25 (26 is the XNS transport's)
    if (CoreSysFlagTest(kSysFlagUpdateOnly) != 0) CoreMsg(kMsgUpdateInProgress);  // 27
    CoreUpdListInit(cmd.updList);                                                 // 28
    // On a file-service host with skip at 0 the flag goes set (20), clear (24), set (29), clear
    // (33.5). With skip given it stays set from here on; on other hosts without skip it stays
    // clear.
    if (cmd.skip != 0 || CoreSysFlagTest(kSysFlagFileService) != 0) {             // 29
        CoreSysFlagSet(kSysFlagNoUpdate);
    }
    CoreReadSysList();                                                            // 30
    if (CoreSysFlagTest(kSysFlagFileService) == 0) {                              // 31
        CoreUpdResetFiles(CoreGetReservedId(kSvcTypeCore));
    }
    StartOrExit(kSvcTypeConsoleAgent);                                            // 32
    // The file service comes before the asset manager, so on a host with both roles the search in
    // step 34 finds the file service already up.
    if (CoreSysFlagTest(kSysFlagFileService) != 0) CoreStartFileService(cmd);     // 33
    if (CoreSysFlagTest(kSysFlagAssetManager) != 0) CoreStartAssetManager();      // 34
    // Server hosts left CoreFindRoot before this call, as their root was not final; a plain node
    // has already made it there.
    if (CoreSysFlagTest(kSysFlagFileService | kSysFlagAssetManager) != 0) {       // 35
        CoreSetNodeInfo();
    }
    // The workstation is left out only when kSysFlagNoWorkstation is set and kSysFlagService is
    // not. With both set it is still started, but step 44 tests the first flag alone and then
    // skips the agent.
    if (!(CoreSysFlagTest(kSysFlagNoWorkstation) != 0 &&                          // 36
          CoreSysFlagTest(kSysFlagService) == 0)) {
        CoreEnterWorkstation();
        StartOrExit(kSvcTypeWorkstation);
    }
    CoreRegisterCoreConsole();                     // 37
    if (cmd.base == 0) CoreSvcCfgGet();            // 38
    CoreFindDirectory();                           // 39
    CoreSetSysNotResponding(0);                    // 40
    // With /BASE the child services stay down, but the command, forwarding and monitor steps below
    // still run.
    if (cmd.base != 0) {                           // 41
        zoprintf("\nSkipping start of child services (/BASE).");
        CoreTrace(1, "\nSkipping start of child services (/BASE).");
    } else {
        CoreStartAllSvcs();
    }
    Spawn32(CoreProcessCmds, "CoreProcessCmds", "\nFailed to spawn CoreProcessCmds",  // 42
            "CoreMainProcess: Failed to spawn CoreProcessCmds");
    if (CoreGetInstance() != '1') {                                                   // 43
        Spawn32(Core911RptsForward, "Core911RptsForward", "\nFailed spawn Core911RptsForward",
                "CoreMainProcess: Spawn Core911RptsForward error");
    }
    if (CoreSysFlagTest(kSysFlagNoWorkstation) == 0) {  // 44
        if (const int32_t rc = CoreAgentStart(); rc != 0) CoreExit(rc);
    }
    CoreMonitorInit();  // 45
    // An update-only run stops here with kCoreExitStop, so the started event and the ready message
    // are never sent for it.
    if (CoreSysFlagTest(kSysFlagUpdateOnly) != 0) {  // 46
        CoreMsg(kMsgUpdateCompleted);
        ReturnWithCode(kCoreExitStop);
    }
    // Comes after the child services and the monitor, so programs waiting for the signal do not
    // see it while those steps are still under way.
    CoreSignalStarted();     // 47
    CoreMsg(kMsgInitialized);  // 48
}
