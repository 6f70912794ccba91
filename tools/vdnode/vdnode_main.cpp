// vdnode: a disk-server-only node for tests and development. It stands in
// for Core where Vd needs it: it makes the node's job and shared system area
// with the values Core sets, marks the node server-less, enters Vd's service
// entry, prepares the System pod with volprep on the first run, starts vd
// with Core's arguments, takes the file server's announcement (request 200)
// and, once its own Vd answers the find-root request, stores the system
// root's file id and clears the server-less mark, turns SIGINT, SIGTERM and
// SIGHUP into Vd's termination event, and ends with Vd's exit code. An
// installation folder without message catalogues gets a link to the build's
// (GetTvPath()/msg).
//
//   vdnode --data DIR [--realm NAME] [--pod-mib N]
//
// The System pod is DIR/System; the first run makes it N MiB (default 256).
// An existing pod is never made again, whatever N says. ZORLO_RUNTIME_DIR,
// ZORLO_PORT_BASE and ZORLO_HOST_ADDR choose the node as for every program of
// the system.
//
// Before Vd starts, vdnode names what would stop it from serving: another
// node on the same runtime folder, a port of the node that another program
// holds, a System pod that another node holds. It says when Vd checks the
// whole System disk first (the last stop was not clean) and when the disk is
// served; a Vd that announces itself without serving its System disk is
// stopped and vdnode ends non-zero.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "diskserver/store/diskio.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podfile.h"
#include "platform/host/event.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/runtimedir.h"
#include "platform/net/children.h"
#include "platform/net/endpoint.h"
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
#include "platform/net/svctable.h"
#include "platform/net/sysarea.h"
#include "platform/net/xti.h"
#include "strings/mstr.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kUsageExit = 2;
constexpr int32_t kFailExit = 1;
constexpr uint16_t kRealmNumber = 1;
constexpr uint16_t kTransportTcpIp = 2;
constexpr uint32_t kAdminUserId = 42;
constexpr uint16_t kCompatVersion = 1;
constexpr uint32_t kVdMemory = 0;
constexpr uint32_t kSystemPodMiB = 256;
constexpr uint32_t kMaxPodMiB = 1171875;  // volprep's largest pod
constexpr char kVdEntryName[] = "Primary File Svc";
constexpr uint16_t kPfsInfoRequest = 200;
constexpr uint16_t kFilePortType = 8;
constexpr uint32_t kPollMs = 500;
// After its announcement a sound Vd answers the find-root request at once:
// its ports are open and its disks mounted before it announces itself.
constexpr int64_t kServeGraceMs = 20000;
constexpr int kOpenReadWrite = 2;  // t_open's O_RDWR

struct Options {
    std::string data;
    std::string realm = "Solo";
    std::u16string realmWide;
    uint32_t podMiB = kSystemPodMiB;
    bool podMiBGiven = false;
};

// The ports of the node: vdnode's own directory end point (Core's on a full
// node) and the five that Vd opens.
struct NodePort {
    uint16_t type;
    bool connection;  // TCP; else UDP
    const char* role;
};
constexpr NodePort kDirectoryPort{kSharedDirPortType, false, "the node's directory end point"};
constexpr NodePort kVdPorts[] = {
    {3, false, "the disk server's directory end point"},
    {6, false, "the disk server's pod status"},
    {7, false, "the disk server's SA replies"},
    {kFilePortType, false, "the file service"},
    {9, true, "the pipe service"},
};

std::string programDir;
std::atomic<bool> vdRunning{false};
std::atomic<bool> announced{false};   // Vd's announcement (request 200) came
std::atomic<bool> notServing{false};  // Vd announced itself without serving
std::atomic<bool> fullCheck{false};   // Vd checks the whole System disk first
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) {
    stopSignal = 1;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: vdnode --data DIR [--realm NAME] [--pod-mib N]\n"
                 "  --data DIR    the node's data folder; the System pod is DIR/System\n"
                 "  --realm NAME  the realm's name (default Solo), at most 64 characters\n"
                 "  --pod-mib N   the size of the System pod a first run makes (default %u)\n",
                 kSystemPodMiB);
}

bool ParseOptions(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--data" || a == "--realm") && i + 1 < argc) {
            (a == "--data" ? opt->data : opt->realm) = argv[++i];
        } else if (a == "--pod-mib" && i + 1 < argc) {
            char* end = nullptr;
            const char* text = argv[++i];
            const unsigned long n = std::strtoul(text, &end, 10);
            if (end == text || *end != 0 || text[0] == '-' || n == 0 || n > kMaxPodMiB)
                return false;
            opt->podMiB = static_cast<uint32_t>(n);
            opt->podMiBGiven = true;
        } else {
            return false;
        }
    }
    return !opt->data.empty();
}

// The realm's name as the system area keeps it: UTF-8 text of at most 64
// 16-bit characters. False, with the reason printed, for any other.
bool RealmName(Options* opt) {
    if (opt->realm.empty() || !MStrFromUtf8Strict(opt->realm, &opt->realmWide)) {
        std::fprintf(stderr,
                     "vdnode: the realm's name must be UTF-8 text without characters beyond "
                     "U+FFFF\n");
        return false;
    }
    if (opt->realmWide.size() > kSysNameChars) {
        std::fprintf(stderr, "vdnode: the realm's name has %zu characters; at most %zu are kept\n",
                     opt->realmWide.size(), kSysNameChars);
        return false;
    }
    return true;
}

// The node's shared system area, made here as Core's start-up road makes it.
// Another live node on the same runtime folder is named with its process.
bool MakeSystemArea() {
    const int32_t rc = CoreCreateShm(nullptr);
    if (rc == 0) return true;
    if (rc == kCoreAlreadyRunning) {
        const uint32_t pid = CoreInit() == 0 ? CoreSysAreaCreator() : 0;
        std::fprintf(stderr, "vdnode: a node already runs with runtime folder %s (pid %u)\n",
                     RuntimeDir().c_str(), pid);
    } else {
        std::fprintf(stderr, "vdnode: cannot make the system area in %s (%d)\n",
                     RuntimeDir().c_str(), rc);
    }
    return false;
}

// The system values that Core's start-up road sets.
void SetSystemValues(const Options& opt) {
    TvNetAddr local;
    GetTvNetAddrLocal(&local);
    RealmId realm;
    realm.addr = local;
    realm.number = kRealmNumber;
    CoreSetSysLocalRealmID(realm);
    CoreSetSysLocalRealmName(opt.realmWide.c_str());
    CoreSetSysLocalAddr(local);
    CoreSetSysTransportType(kTransportTcpIp);
    CoreSetSysAdminUserId(kAdminUserId);
    CoreSetSysTod(static_cast<uint32_t>(std::time(nullptr)));
    CoreSetSysSeconds(0);
    CoreSetSysCompatVersion(kCompatVersion);
    CoreSetSysServerLess(1);
}

// Vd's entry as Core's configuration makes it.
int32_t EnterVdEntry(uint32_t* id) {
    SvcEntry e;
    e.id = CoreGetReservedId(kSvcTypePrimaryFile);
    if (e.id == 0) e.id = 5;
    SetSvcEntryName(e, kVdEntryName);
    e.type = kSvcTypePrimaryFile;
    e.state = kSvcStateStopped;
    e.memory = kVdMemory;
    e.reserved1 = 1;
    e.assetId = e.id;
    e.flags = kSvcFlagFixed;
    *id = e.id;
    return CoreEnterSvcEntry(e, 5000);
}

// Says which port another program holds and what moves the node's ports.
void ReportPortTaken(const NodePort& p) {
    uint16_t port = 0;
    TvPortOfType(p.type, &port);
    TvNetAddr host;
    GetTvNetAddrLocal(&host);
    char hostText[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&host, hostText, sizeof hostText, 3);
    std::fprintf(stderr,
                 "vdnode: port %u (%s, %s) on %s is in use by another program or node; "
                 "ZORLO_PORT_BASE (now %u) moves the node's ports, ZORLO_HOST_ADDR its address\n",
                 static_cast<unsigned>(port), p.connection ? "TCP" : "UDP", p.role, hostText,
                 static_cast<unsigned>(port - p.type));
}

// True when another end point holds the port: a bind of our own is refused.
bool PortTaken(const NodePort& p) {
    TvNetAddr addr;
    if (GetMySvcEndPoint(p.type, &addr) != 0) return false;
    const int fd = t_open(p.connection ? TvXTIGetConnTransportName() : TvXTIGetCnlsTransportName(),
                          kOpenReadWrite, nullptr);
    if (fd < 0) return false;
    TBind req;
    req.addr = addr;
    req.qlen = p.connection ? 1 : 0;
    const bool taken = t_bind(fd, &req, nullptr) != 0 && t_errno == TADDRBUSY;
    t_close(fd);
    return taken;
}

// The first of Vd's ports that another program holds, or null. Vd gives up
// a port it cannot open without ending, and another server on it would
// answer in its place.
const NodePort* TakenVdPort() {
    for (const NodePort& p : kVdPorts) {
        if (PortTaken(p)) return &p;
    }
    return nullptr;
}

// Vd's national-language support reads GetTvPath()/msg (unless ZORLO_MSG_DIR
// names another folder): an installation folder without one gets a link to
// the catalogues built beside the programs.
void LinkCatalogs() {
    const char* msgDir = std::getenv("ZORLO_MSG_DIR");
    const std::string install = GetTvPath();
    if ((msgDir != nullptr && *msgDir != '\0') || install.empty()) return;
    std::error_code ec;
    const fs::path msg = fs::path(install) / "msg";
    const fs::path built = fs::absolute(fs::path(programDir).parent_path() / "msg", ec);
    if (fs::exists(fs::symlink_status(msg, ec)) || !fs::is_directory(built, ec)) return;
    fs::create_directories(install, ec);
    fs::create_directory_symlink(built, msg, ec);
    if (ec) {
        std::fprintf(stderr, "vdnode: cannot link %s (%s)\n", msg.c_str(),
                     ec.message().c_str());
    }
}

// volprep "<DIR>/" <MiB> System, once: an existing pod is left alone.
int32_t PrepareSystemPod(const Options& opt) {
    std::error_code ec;
    fs::create_directories(opt.data, ec);
    const std::string pod = opt.data + "/System";
    if (fs::exists(DiskDataFileName(pod.c_str(), 0), ec)) {
        if (opt.podMiBGiven)
            std::fprintf(stderr,
                         "vdnode: %s holds a pod already; --pod-mib applies to a first run only "
                         "and is not used\n",
                         pod.c_str());
        return 0;
    }
    const std::string exe = programDir + "/volprep";
    const std::string args = "\"" + opt.data + "/\" " + std::to_string(opt.podMiB) + " System";
    uint32_t pid = 0;
    int32_t rc = CoreSpawnProc(exe.c_str(), args.c_str(), kSpawnBreakaway, nullptr, 0, &pid,
                               nullptr, nullptr);
    if (rc != 0) return rc;
    uint32_t ended = 0, code = 0;
    if ((rc = CoreWaitProcChild(&ended, &code)) != 0) return rc;
    return static_cast<int32_t>(code);
}

// True when another program holds the pod's lock (the pod opens for us
// otherwise; the lock goes again at once).
bool PodInUse(const std::string& pod) {
    const std::string file = DiskDataFileName(pod.c_str(), 0);
    PodFile f;
    const int err = PodFileCurrentOps().open(file.c_str(), &f);
    if (err == 0) {
        PodFileCurrentOps().close(&f);
        return false;
    }
    if (err != kPodFileAccessDenied) return false;  // Vd says what else is wrong
    // Refused although the file may be written: its lock is held.
    std::FILE* plain = std::fopen(file.c_str(), "r+b");
    if (plain == nullptr) return false;
    std::fclose(plain);
    return true;
}

// True when Vd's mount will check the whole System disk: its map file is
// missing or not valid (the last stop was not clean), or the test mode asks.
bool FullCheckAhead(const std::string& pod) {
    return !FsMapFileMarkedValid(pod.c_str()) || std::getenv("ZORLO_FS_TEST_SHUTDOWN") != nullptr;
}

// Core's handler of the announcement: the system root address becomes the
// file server's (the first address the announcement carries is this node's
// file service here).
int32_t PfsInfoHandler(S411Msg*, S411Msg*, int32_t*) {
    TvNetAddr root;
    if (FindSvcEndPoint(kFilePortType, &root) == 0) CoreSetSysRootAddr(root);
    announced.store(true);
    return kS411NoReply;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Stores the system root's file id (word 0 of the answer) and clears the
// server-less mark once Vd has announced itself and the file service
// answers the find-root request, as Core's road does. The find-root
// answer counts only after our own Vd's announcement (which reaches only the
// holder of the node's directory end point, this program), on ports that no
// other program held when Vd started. A Vd that announced itself and still
// does not answer serves no System disk: it is stopped.
void ServeWatch(intptr_t arg) {
    NamedEvent* termination = reinterpret_cast<NamedEvent*>(arg);
    uint8_t root[kS411RootRecordBytes];
    int64_t announcedAt = 0;
    while (vdRunning.load()) {
        if (!announced.load()) {
            Dawdle(kPollMs);
            continue;
        }
        if (announcedAt == 0) announcedAt = NowMs();
        if (S411FindRootFS(0, root) == 0) {
            uint32_t rootFileId = 0;
            std::memcpy(&rootFileId, root, sizeof rootFileId);
            CoreSetSysRootFileId(rootFileId);
            CoreSetSysServerLess(0);
            zoprintf("vdnode: the file service answers; the System disk is served%s\n",
                     fullCheck.load() ? " (its full check is over)" : "");
            return;
        }
        if (NowMs() - announcedAt > kServeGraceMs) {
            zoprintf(
                "vdnode: vd announced itself but does not serve the System disk (see its "
                "messages above); stopping it\n");
            notServing.store(true);
            termination->Set();
            return;
        }
        Dawdle(kPollMs);
    }
}

// SIGINT, SIGTERM and SIGHUP: Vd's termination event.
void SignalWatch(intptr_t arg) {
    NamedEvent* ev = reinterpret_cast<NamedEvent*>(arg);
    while (stopSignal == 0)
        Dawdle(100);
    zoprintf("vdnode: stopping the disk service\n");
    ev->Set();
}

void Fatal(const char* what, int32_t rc) {
    std::fprintf(stderr, "vdnode: %s (%d)\n", what, rc);
    ReturnWithCode(kFailExit);
}

void NodeMain(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        Usage();
        ReturnWithCode(kUsageExit);
    }
    if (!RealmName(&opt)) ReturnWithCode(kUsageExit);
    const fs::path self(argv[0]);
    programDir = self.has_parent_path() ? self.parent_path().string() : GetEXEPath();
    std::error_code ec;
    opt.data = fs::absolute(opt.data, ec).lexically_normal().string();
    while (opt.data.size() > 1 && opt.data.back() == '/')
        opt.data.pop_back();
    const std::string pod = opt.data + "/System";

    TvNetInit();
    if (!MakeSystemArea()) ReturnWithCode(kFailExit);
    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) Fatal("cannot make the node's job", 0);
    SetSystemValues(opt);
    uint32_t id = 0;
    if (const int32_t rc = EnterVdEntry(&id); rc != 0) Fatal("cannot enter the disk service", rc);
    LinkCatalogs();
    S411Init(0, 0, 0, nullptr);
    if (S411RegisterHandler(kPfsInfoRequest, 2, PfsInfoHandler, nullptr) != 0) {
        ReportPortTaken(kDirectoryPort);
        ReturnWithCode(kFailExit);
    }
    if (const NodePort* taken = TakenVdPort()) {
        ReportPortTaken(*taken);
        ReturnWithCode(kFailExit);
    }
    if (const int32_t rc = PrepareSystemPod(opt); rc != 0) Fatal("volprep failed", rc);
    if (PodInUse(pod)) {
        std::fprintf(stderr,
                     "vdnode: the System pod %s is in use by another node (its lock is held)\n",
                     pod.c_str());
        ReturnWithCode(kFailExit);
    }
    fullCheck.store(FullCheckAhead(pod));
    if (fullCheck.load())
        zoprintf(
            "vdnode: %s was not stopped cleanly (no valid map file): vd checks the whole "
            "disk before it serves it, which takes a while on a large disk\n",
            pod.c_str());
    static NamedEvent termination;
    termination.Create(kDiskServiceTerminationEvent, false);

    // Vd inherits the node's settings and takes its pod from here.
    setenv("ZORLO_FS_PATHS", pod.c_str(), 1);
    const std::string exe = programDir + "/vd";
    const std::string args = std::to_string(id) + " " + std::to_string(kVdMemory);
    uint32_t pid = 0;
    if (const int32_t rc = CoreSpawnProc(exe.c_str(), args.c_str(), kSpawnPlain, nullptr, 0, &pid,
                                         nullptr, nullptr);
        rc != 0) {
        std::fprintf(stderr, "vdnode: cannot start %s (%d)\n", exe.c_str(), rc);
        ReturnWithCode(kFailExit);
    }
    zoprintf("vdnode: vd started as process %u\n", pid);
    SvcEntry entry;
    uint32_t next = 0;
    if (CoreGetSvcEntryById(id, &entry, &next, 5000, 0) == 0) {
        entry.pid = pid;
        entry.state = kSvcStateRunning;
        ++entry.starts;
        CoreSetSvcEntryById(id, entry, 5000, 0);
    }
    vdRunning.store(true);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGHUP, OnStopSignal);
    Spawn(SignalWatch, reinterpret_cast<intptr_t>(&termination), "SignalWatch", 32, 0x10000);
    Spawn(ServeWatch, reinterpret_cast<intptr_t>(&termination), "ServeWatch", 32, 0x10000);

    uint32_t ended = 0, code = 0;
    while (CoreWaitProcChild(&ended, &code) == 0 && ended != pid) {
    }
    vdRunning.store(false);
    uint32_t state = kSvcStateAbnormal;
    if (CoreGetSvcEntryById(id, &entry, &next, 5000, 0) == 0) state = entry.state;
    zoprintf("vdnode: the disk service ended with %d, its entry in state %u\n",
             static_cast<int32_t>(code), state);
    ReturnWithCode(notServing.load() && code == 0 ? kFailExit : static_cast<int32_t>(code));
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, NodeMain);
}
