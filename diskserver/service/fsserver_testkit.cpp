/*
 * Runs a complete file server inside the test process and removes it again. TestFileServer makes
 * temporary folders, picks a port base, prepares the disks with volprep as a child process, and
 * then drives FileServerParts through system area, store and file service in that order. Settings
 * travel through environment variables, so they are shared by the whole process and must be set
 * before the step that uses them. Each part records how far it came, which lets Stop undo a
 * partial start in reverse order.
 */
#include "diskserver/service/fsserver_testkit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "diskserver/service/dispatcher.h"
#include "diskserver/service/fileservice.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/service/security.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/volumerecord.h"
#include "platform/kernel/test_process.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"

namespace fs = std::filesystem;

namespace fsinteg {

namespace {

constexpr uint32_t kAdministrator = 42;
constexpr char16_t kRealm[] = u"Integ";
// Applies to each volprep run separately, so several disks may take a multiple of it.
constexpr int kVolprepWaitMs = 30000;
constexpr char kWorkParent[] = "Desktops";
constexpr char kWorkName[] = "Integ";

// True when the file-service port of `base` can be bound on loopback now.
bool FileServicePortFree(uint16_t base) {
    // The service address follows the port base in the environment, so the base has to be set to
    // be probed. The variable keeps the last base tried.
    setenv("ZORLO_PORT_BASE", std::to_string(base).c_str(), 1);
    TBind req;
    if (!FsGetMySvcAddr(kPortFileService, &req.addr)) return false;
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
    if (fd < 0) return false;
    const bool free = t_bind(fd, &req, nullptr) == 0;
    // Closing the probe releases the port, so that the server can bind it later.
    t_close(fd);
    return free;
}

}  // namespace

// mkdtemp replaces the X's in place, so the pattern itself becomes the path. An empty string means
// failure; the caller removes the folder.
std::string MakeTempFolder(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool RunVolprep(const std::string& binDir, const std::vector<std::string>& args,
                std::string* error) {
    std::vector<std::string> argv{binDir + "/volprep"};
    argv.insert(argv.end(), args.begin(), args.end());
    TestChild volprep(argv);
    const int status = volprep.Wait(kVolprepWaitMs);
    // A negative wait result, an end by signal and a non-zero exit code all count as failure. The
    // arguments then go into the error text to show which disk failed.
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *error = "volprep failed:";
    for (const std::string& a : args)
        *error += " " + a;
    return false;
}

uint16_t FreePortBase() {
    // Test programs run side by side: start from a base the process id
    // picks, and step past bases another program holds.
    constexpr uint32_t kFirst = 41000;
    constexpr uint32_t kBases = 1000;
    constexpr uint32_t kStride = 20;
    const uint32_t start = static_cast<uint32_t>(getpid()) % kBases;
    for (uint32_t k = 0; k < kBases; ++k) {
        // Process id 12345 gives start 345, so the first base is 41000 + 345 * 20 = 47900 and the
        // next 41000 + 352 * 20 = 48040. As 7 and 1000 have no common factor, 1000 steps visit
        // each base once. The highest is 60980, which still fits 16 bits.
        const auto base = static_cast<uint16_t>(kFirst + ((start + k * 7) % kBases) * kStride);
        if (FileServicePortFree(base)) return base;
    }
    // Zero stands for no free base; TestFileServer::Start tests for it.
    return 0;
}

std::string ProgramDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Falls back to the current folder when the link cannot be read.
    return ec ? std::string(".") : self.parent_path().string();
}

// ---------------------------------------------------------------------------
// The pieces.

FileServerParts::~FileServerParts() {
    Stop();
}

// Returns false so that a failing step can record its reason and leave in one statement.
bool FileServerParts::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool FileServerParts::OpenSystemArea(const char16_t* realm) {
    // A realm name makes the start-up mount bring the disks online that were
    // online before.
    if (CoreCreateShm(nullptr) != kCoreOk) return Fail("no system area");
    shm_ = true;
    CoreSetSysLocalRealmName(realm);
    ReturnsysUserPtr()[0] = kAdministrator;
    return true;
}

bool FileServerParts::StartStore(const std::string& podPaths) {
    setenv("ZORLO_FS_PATHS", podPaths.c_str(), 1);
    // Stays closed while the disks are mounted; StartFileService opens it once the workers are set
    // up.
    fileServiceOpen.store(0);
    if (CacheInit() != 0) return Fail("no buffer cache");
    cache_ = true;
    FsInitSvcPorts();
    TvNetInit();
    // The security loader and the top options are installed before PodMountAll, so they are in
    // place when the volumes are mounted.
    PodSetSecurityLoad(SecurityRecordLoad);
    SecurityInstallTopOptions();
    PodInitLocal();
    PodMountAll();
    mounted_ = true;
    return true;
}

bool FileServerParts::StartFileService() {
    VdFsInit();
    // Set before the address is looked up, so that Stop also shuts the service down when that
    // lookup fails.
    service_ = true;
    fileServiceOpen.store(1);
    if (!FsGetMySvcAddr(kPortFileService, &address_)) return Fail("no file-service address");
    return true;
}

// Undoes the start in reverse, each stage only if it was reached. The flags are cleared on the
// way, so a second call, such as the one from the destructor, does not repeat a shutdown.
void FileServerParts::Stop() {
    if (service_) {
        VdFsClose();  // no worker replies on the port the dispatcher closes
        VdServerShutdown();
        VdFsShutdown();
        service_ = false;
    }
    // The disks are stopped while the buffer cache still exists; the cache goes only afterwards.
    if (mounted_) DiskStopAll();
    mounted_ = false;
    PodSetSecurityLoad(nullptr);
    FsSetTopOptionsSource(nullptr);
    if (cache_) CacheShutdown();
    cache_ = false;
    if (shm_) CoreGlobalDataDetach();
    shm_ = false;
    unsetenv("ZORLO_FS_PATHS");
}

// ---------------------------------------------------------------------------
// The test server.

TestFileServer::TestFileServer(const std::string& binDir, uint16_t portBase, uint32_t podMiB,
                               const std::vector<std::string>& plainDisks) {
    // A constructor returns no result, so a failed start must leave a non-empty error text for the
    // test to find.
    if (!Start(binDir, portBase, podMiB, plainDisks) && error_.empty())
        error_ = "start-up failed";
}

TestFileServer::~TestFileServer() {
    Stop();
}

bool TestFileServer::Start(const std::string& binDir, uint16_t portBase, uint32_t podMiB,
                           const std::vector<std::string>& plainDisks) {
    runtimeDir_ = MakeTempFolder("fsinteg-run");
    dataDir_ = MakeTempFolder("fsinteg-data");
    if (runtimeDir_.empty() || dataDir_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    setenv("ZORLO_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    // The 911 reports the server files stay in the temporary folder.
    setenv("ZORLO_DIR", runtimeDir_.c_str(), 1);
    setenv("ZORLO_HOST_ADDR", "127.0.0.1", 1);
    // Reads the settings again now that the host address is in the environment.
    NetSettingsReload();
    if (portBase == 0) portBase = FreePortBase();
    if (portBase == 0) {
        error_ = "no free port base";
        return false;
    }
    setenv("ZORLO_PORT_BASE", std::to_string(portBase).c_str(), 1);

    // The System disk, as a first run prepares it.
    if (!RunVolprep(binDir, {dataDir_ + "/", std::to_string(podMiB), "System"}, &error_))
        return false;
    // System comes first in the list, and the code below relies on finding it in podTable[0].
    std::string pods = dataDir_ + "/System";
    for (const std::string& disk : plainDisks) {
        // Splits at the last colon, so a name may contain colons itself: "A:B:3" gives the name
        // "A:B" and the volprep argument "3".
        const size_t colon = disk.rfind(':');
        if (colon == std::string::npos) {
            error_ = "bad disk " + disk;
            return false;
        }
        const std::string name = disk.substr(0, colon);
        if (!RunVolprep(binDir, {dataDir_ + "/", std::to_string(podMiB), name, disk.substr(colon + 1)},
                        &error_))
            return false;
        pods += "," + dataDir_ + "/" + name;
    }
    if (!parts_.OpenSystemArea(kRealm) || !parts_.StartStore(pods)) {
        error_ = parts_.error();
        return false;
    }
    if (podTable[0].volume.diskState.load() != kDiskOnline || systemRootFid.load() == 0) {
        error_ = "the System volume is not online";
        return false;
    }
    systemRoot_ = podTable[0].volume.dcb.rootFid;
    if (!parts_.StartFileService()) {
        error_ = parts_.error();
        return false;
    }
    // Points the client calls below at this server, so they also prove that it answers requests.
    VdSetServer(&parts_.address());

    // The System root itself is the system's (user 3853); the administrator
    // owns the layout below it.
    const int32_t parent = VdMMapName(systemRoot_, kWorkParent);
    // These calls return a file id when positive; zero and negative results are both treated as
    // failures, before the cast to FileId.
    if (parent <= 0) {
        error_ = std::string("no ") + kWorkParent + ": " + std::to_string(parent);
        return false;
    }
    const int32_t work = VdMCreate(static_cast<FileId>(parent), kWorkName, nullptr, 1);
    if (work <= 0) {
        error_ = "the work container was not made: " + std::to_string(work);
        return false;
    }
    work_ = static_cast<FileId>(work);
    return true;
}

int32_t TestFileServer::SetOnline(bool online) {
    const int32_t rc = online ? DiskOnline(podTable[0]) : DiskOffline(podTable[0]);
    // A disk already in the wanted state counts as success, so tests can repeat a call.
    return rc == kDiskAlreadyOnline || rc == kDiskAlreadyOffline ? 0 : rc;
}

void TestFileServer::Stop() {
    // The server must be down before its disk files are removed. The error code overload keeps
    // remove_all from throwing on a file system error, as this also runs in the destructor.
    parts_.Stop();
    std::error_code ec;
    if (!dataDir_.empty()) fs::remove_all(dataDir_, ec);
    if (!runtimeDir_.empty()) fs::remove_all(runtimeDir_, ec);
}

}  // namespace fsinteg
