// vdnode: a disk-server-only node for tests and development. It stands in
// for Core where Vd needs it: it makes the node's job and shared system area
// with the values Core sets, marks the node server-less, enters Vd's service
// entry, prepares the System pod with volprep on the first run, starts vd
// with Core's arguments, takes the file server's announcement (request 200)
// and clears the server-less mark once the file service answers the
// find-root request, turns SIGINT and SIGTERM into Vd's termination event,
// and ends with Vd's exit code. An installation folder without message
// catalogues gets a link to the build's (GetTvPath()/msg).
//
//   vdnode --data DIR [--realm NAME] [--pod-mib N]
//
// The System pod is DIR/System; the first run makes it N MiB (default 256).
// An existing pod is never made again, whatever N says. ZORLO_RUNTIME_DIR,
// ZORLO_PORT_BASE and ZORLO_HOST_ADDR choose the node as for every program of
// the system.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/host/event.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/children.h"
#include "platform/net/endpoint.h"
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
#include "platform/net/svctable.h"
#include "platform/net/sysarea.h"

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
constexpr uint32_t kMaxPodMiB = 1u << 20;
constexpr char kVdEntryName[] = "Primary File Svc";
constexpr uint16_t kPfsInfoRequest = 200;
constexpr uint16_t kFilePortType = 8;
constexpr uint32_t kPollMs = 500;

struct Options {
    std::string data;
    std::string realm = "Solo";
    uint32_t podMiB = kSystemPodMiB;
};

std::string programDir;
std::atomic<bool> vdRunning{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) {
    stopSignal = 1;
}

void Usage() {
    std::fprintf(stderr, "usage: vdnode --data DIR [--realm NAME] [--pod-mib N]\n");
}

bool ParseOptions(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--data" || a == "--realm") && i + 1 < argc) {
            (a == "--data" ? opt->data : opt->realm) = argv[++i];
        } else if (a == "--pod-mib" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || n == 0 || n > kMaxPodMiB) return false;
            opt->podMiB = static_cast<uint32_t>(n);
        } else {
            return false;
        }
    }
    return !opt->data.empty() && !opt->realm.empty() && opt->realm.size() <= 64;
}

std::u16string Wide(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

// The system values that Core's start-up road sets.
int32_t SetSystemValues(const Options& opt) {
    int32_t rc = CoreCreateShm(nullptr);
    if (rc != 0) return rc;
    TvNetAddr local;
    GetTvNetAddrLocal(&local);
    RealmId realm;
    realm.addr = local;
    realm.number = kRealmNumber;
    CoreSetSysLocalRealmID(realm);
    CoreSetSysLocalRealmName(Wide(opt.realm).c_str());
    CoreSetSysLocalAddr(local);
    CoreSetSysTransportType(kTransportTcpIp);
    CoreSetSysAdminUserId(kAdminUserId);
    CoreSetSysTod(static_cast<uint32_t>(std::time(nullptr)));
    CoreSetSysSeconds(0);
    CoreSetSysCompatVersion(kCompatVersion);
    CoreSetSysServerLess(1);
    return 0;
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

// volprep "<DIR>/" <MiB> System, once: an existing pod is left alone.
int32_t PrepareSystemPod(const std::string& data, uint32_t podMiB) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (fs::exists(fs::path(data) / "System" / "ZORLO_FS", ec)) return 0;
    const std::string exe = programDir + "/volprep";
    const std::string args = "\"" + data + "/\" " + std::to_string(podMiB) + " System";
    uint32_t pid = 0;
    int32_t rc = CoreSpawnProc(exe.c_str(), args.c_str(), kSpawnBreakaway, nullptr, 0, &pid,
                               nullptr, nullptr);
    if (rc != 0) return rc;
    uint32_t ended = 0, code = 0;
    if ((rc = CoreWaitProcChild(&ended, &code)) != 0) return rc;
    return static_cast<int32_t>(code);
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

// Core's handler of the announcement: the system root address becomes the
// file server's (the first address the announcement carries is this node's
// file service here).
int32_t PfsInfoHandler(S411Msg*, S411Msg*, int32_t*) {
    TvNetAddr root;
    if (FindSvcEndPoint(kFilePortType, &root) == 0) CoreSetSysRootAddr(root);
    return kS411NoReply;
}

// Clears the server-less mark once the file service answers the find-root
// request, as Core's road does.
void ServerLessWatch(intptr_t) {
    uint8_t root[kS411RootRecordBytes];
    while (vdRunning.load()) {
        if (S411FindRootFS(0, root) == 0) {
            CoreSetSysServerLess(0);
            zoprintf("vdnode: the file service answers; the node has its server\n");
            return;
        }
        Dawdle(kPollMs);
    }
}

// SIGINT and SIGTERM: Vd's termination event.
void SignalWatch(intptr_t arg) {
    NamedEvent* ev = reinterpret_cast<NamedEvent*>(arg);
    while (stopSignal == 0)
        Dawdle(100);
    zoprintf("vdnode: stopping the disk service\n");
    ev->Set();
}

void NodeMain(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        Usage();
        ReturnWithCode(kUsageExit);
    }
    const fs::path self(argv[0]);
    programDir = self.has_parent_path() ? self.parent_path().string() : GetEXEPath();
    std::error_code ec;
    opt.data = fs::absolute(opt.data, ec).lexically_normal().string();
    while (opt.data.size() > 1 && opt.data.back() == '/')
        opt.data.pop_back();

    TvNetInit();
    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) {
        std::fprintf(stderr, "vdnode: cannot make the node's job\n");
        ReturnWithCode(kFailExit);
    }
    int32_t rc = SetSystemValues(opt);
    if (rc != 0) {
        std::fprintf(stderr, "vdnode: cannot make the system area (%d)\n", rc);
        ReturnWithCode(kFailExit);
    }
    uint32_t id = 0;
    if ((rc = EnterVdEntry(&id)) != 0) {
        std::fprintf(stderr, "vdnode: cannot enter the disk service (%d)\n", rc);
        ReturnWithCode(kFailExit);
    }
    LinkCatalogs();
    if ((rc = PrepareSystemPod(opt.data, opt.podMiB)) != 0) {
        std::fprintf(stderr, "vdnode: volprep failed (%d)\n", rc);
        ReturnWithCode(kFailExit);
    }
    static NamedEvent termination;
    termination.Create(kDiskServiceTerminationEvent, false);
    S411Init(0, 0, 0, nullptr);
    S411RegisterHandler(kPfsInfoRequest, 2, PfsInfoHandler, nullptr);

    // Vd inherits the node's settings and takes its pod from here.
    const std::string pod = opt.data + "/System";
    setenv("ZORLO_FS_PATHS", pod.c_str(), 1);
    const std::string exe = programDir + "/vd";
    const std::string args = std::to_string(id) + " " + std::to_string(kVdMemory);
    uint32_t pid = 0;
    rc = CoreSpawnProc(exe.c_str(), args.c_str(), kSpawnPlain, nullptr, 0, &pid, nullptr, nullptr);
    if (rc != 0) {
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
    Spawn(SignalWatch, reinterpret_cast<intptr_t>(&termination), "SignalWatch", 32, 0x10000);
    Spawn(ServerLessWatch, 0, "ServerLessWatch", 32, 0x10000);

    uint32_t ended = 0, code = 0;
    while ((rc = CoreWaitProcChild(&ended, &code)) == 0 && ended != pid) {
    }
    vdRunning.store(false);
    uint32_t state = kSvcStateAbnormal;
    if (CoreGetSvcEntryById(id, &entry, &next, 5000, 0) == 0) state = entry.state;
    zoprintf("vdnode: the disk service ended with %d, its entry in state %u\n",
             static_cast<int32_t>(code), state);
    ReturnWithCode(static_cast<int32_t>(code));
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, NodeMain);
}
