// Start-up and exit of the disk server.
#include "diskserver/service/vdinit.h"

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/console.h"
#include "diskserver/admin/listing.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/logs/statsdisks.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/dirregister.h"
#include "diskserver/service/fileservice.h"
#include "diskserver/service/log911.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/service/pfsinfo.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/remotemove.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/security.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/termination.h"
#include "diskserver/service/vdpodops.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/streamer.h"
#include "platform/glossa/glossa.h"
#include "platform/host/job.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"

std::atomic<int32_t> svcId{0};
SvcInfo svcInfo;
std::atomic<uint32_t> startTime{0};
std::atomic<int32_t> glossaState{-1};

namespace {

constexpr const char* kNoticeLines[] = {
    "Copyright (c) Zorlo. All rights reserved.",
    "Use is subject to the terms of the licence agreement.",
};
constexpr int32_t kSecondPriority = 34;
constexpr uint32_t kSecondStack = 0x50000;
constexpr int32_t kWatchPriority = 32;
constexpr uint32_t kWatchStack = 0x10000;
constexpr int32_t kFsConsolePriority = 38;
constexpr uint32_t kFsConsoleStack = 0x10000;
constexpr int32_t kDirTransfers = 4;
constexpr uint16_t kOwnPortOrder[kServerAddrs] = {kPortPodStatus, kPortFileService, kPortSaReply,
                                                  kPortPipe, kPortDirectory};

std::atomic<bool> cacheUp{false};
std::atomic<bool> jobHeld{false};

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "initserv", line, __DATE__);
}

TvNetAddr* ServerAddrs() {
    return myAddrs;
}
uint32_t StartTime() {
    return startTime.load();
}

// The directory handlers reach the ports, the disk table and the start time
// of this server.
void InstallDirHooks() {
    static DirSvcHooks hooks = DirSvcDefaultHooks();
    hooks.allPortsUp = FsAllSvcPortsUp;
    hooks.markPortUp = FsMarkSvcPortUp;
    hooks.serverAddrs = ServerAddrs;
    hooks.findDisk = PodFindDisk;
    hooks.startTime = StartTime;
    DirSvcSetHooks(&hooks);
}

// Replaces "System|Scratch Paper" by a fresh, empty file; failures are
// ignored (the file is scratch).
void ClearScratchPaper() {
    const int32_t fid = SVdMMapName(systemRootFid.load(), u"System|Scratch Paper");
    if (fid <= 0) return;
    FileId fresh = 0;
    uint32_t access = 0;
    const int32_t handle =
        Replace(ReturnsysUserPtr(), static_cast<FileId>(fid), 0, &fresh, &access);
    if (handle > 0) Close(handle);
}

// Steps 1-8: system area, identity, semaphores, cache, ports, network.
void InitFrame() {
    CoreInit();
    SvcEntry entry;
    const int32_t rc =
        CoreGetSvcInfoById(static_cast<uint32_t>(svcId.load()), &svcInfo, &entry, -1);
    if (rc != 0) Report("Init: Could not get sevice info from core service", rc, __LINE__);
    fileServiceOpen.store(0);
    const SemId sem = CreateSem("Dir Transfer sem", kDirTransfers);
    if (sem < 0) Report("Init: couldn't create dirTransferSem", sem, __LINE__);
    dirTransferSem.store(sem);
    cacheUp.store(CacheInit() == 0);
    FsInitSvcPorts();
    TvNetInit();
    SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
}

// Steps 9-14: the local pods, the start time, the system user, SA, the
// mount, and the disk finder of the client library.
void InitDisks() {
    VdInstallPodOps();
    PodInitStatus();
    PodInitLocal();  // without a disk path: the two messages, 30 s, exit 20003
    uint32_t tod = 0;
    CoreGetSysTod(&tod);
    startTime.store(tod);
    uint32_t* sysUser = ReturnsysUserPtr();
    CoreGetSysAdminUserId(sysUser);
    SAInit();
    // The System disk's security record, loaded by the mount, is what the
    // top container's options are made of.
    SecurityInstallTopOptions();
    PodMountAll();
    SetPodFindDisk(PodFindDisk);
}

// Steps 15-21: pipe, file service, directory, registration, 911 log.
void InitServices() {
    // Request 2 talks the operator through its tape changes.
    PipeSetStreamerHooks(&SABackupPipeHooks());
    // Request 8 appends the lines of a tape listed on a slave server.
    PipeSetListingAppend(ListPipeAppend);
    if (PipeServiceInit() != 0) Report("Init: pipe service not started", 0, __LINE__);
    VdFsInit();
    InstallDirHooks();
    S411ClassInit();
    // The directory port is the last of the five: record 0 of the server
    // table gets this server's addresses.
    {
        TvNetAddr own[kServerAddrs];
        for (size_t i = 0; i < kServerAddrs; ++i)
            FsGetMySvcAddr(kOwnPortOrder[i], &own[i]);
        ServerSetOwnAddresses(own);
    }
    DirRegistrationInit();
    PodRegisterDisks();
    fileServiceOpen.store(1);
    Log911SetFileOps(Log911ClientOps());
    Log911Init();
}

// Steps 22-26: the stop paths, the exit procedure, the console, scratch paper.
void InitStopPaths() {
    // The end of the logon session arrives as SIGHUP (and a plain stop as
    // SIGTERM): both set the termination event from the start of main, as
    // the hidden window of the Windows build does.
    TerminationSetServiceClose(VdFsClose);
    Spawn(TerminationEventThread, svcId.load(), "TerminationEventThread", kWatchPriority,
          kWatchStack);
    TvSetExitProc(FileServerExit, 0);
    if (Spawn(ConsoleService, 0, "FSConsole", kFsConsolePriority, kFsConsoleStack) == 0)
        Report("Failed to spawn FSConsole", 0, __LINE__);
    ClearScratchPaper();
}

// Steps 27-30: the announcement three times, the wait while Core reports
// the node server-less, national language and the disk statistics.
void Announce() {
    AnnounceFileServer();
    glossaState.store(GlossaStartUp());
    if (glossaState.load() == 0) StatsDisksStart();
}

}  // namespace

void VdFirstProcess(int, char**) {
    // A POSIX console has no title of its own; the banner's first line names
    // the service.
    zoprintf("%s", kVdServiceTitle);
    zoprintf("%s", kVdVersionLine);
    for (const char* line : kNoticeLines)
        zoprintf("%s\n", line);
    jobHeld.store(JobOpen(kZorloJobName) == 0);
    if (Spawn(FileServerInit, 0, "SecondProcess", kSecondPriority, kSecondStack) == 0)
        Report("VdFirstProcess: SecondProcess not spawned", 0, __LINE__);
}

void FileServerInit(intptr_t) {
    InitFrame();
    InitDisks();
    InitServices();
    InitStopPaths();
    Announce();
}

void FileServerExit() {
    TvEnterCriticalSection();
    DiskStopAll();
    if (glossaState.load() == 0) GlossaShutDown();
    StreamerShutdown();
    if (cacheUp.exchange(false)) CacheShutdown();
    TvExitCriticalSection();
    if (jobHeld.exchange(false)) JobClose();
}
