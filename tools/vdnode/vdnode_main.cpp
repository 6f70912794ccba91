// vdnode: a node of one host for tests and development, standing in for the
// launcher of the Solo Edition: Core runs the node, vdnode lays it out and
// starts Core as the launcher does.
//
//   vdnode --data DIR [--realm NAME] [--realm-num N] [--pod-mib N]
//          [--disk NAME:NUMBER] [--am] [-- CORE ARGUMENTS]
//
// DIR is the node's installation folder (ZORLO_DIR of Core and its services):
// - DIR/bin gets a link to each program beside vdnode (and to the shipped
//   syslist) that it has no file of that name for: a file a software update
//   put there is kept;
// - DIR/local.cfg is written when it is missing: a file-service host of the
//   realm NAME (default "Solo") with REALM_NUM = N (default 1), AUTO_START and
//   RESTART set, and with --am also the asset-manager host, whose asset
//   manager is the stand-in amstub ([AM] with EXE = amstub); an existing
//   local.cfg is used as it is;
// - DIR/msg links the build's message catalogues unless ZORLO_MSG_DIR is set;
// - the first run prepares the System disk in DIR/System with volprep (N MiB,
//   default 256); an existing disk is never made again;
// - with --disk, a second local disk DIR/NAME of volume NUMBER (1-31): the
//   first run makes it with volprep's plain-disk form (64 MiB), and it
//   follows System in ZORLO_FS_PATHS, so that Vd serves it in slot A2.
// Before Core starts, vdnode names what would keep the node from serving: a
// port of the node that another program holds, a System disk that another
// node holds (a node that runs on the same runtime folder already is named
// by Core itself: "An instance of Zorlo is already running."). It says when
// Vd checks the whole System disk first (the last stop was not clean).
// Then vdnode makes the node's job (as the launcher does), starts DIR/bin/core
// outside it with the launcher's default command line "/R N /T TCPIP
// /SERVICE" (plus the CORE ARGUMENTS) and ZORLO_FS_PATHS=DIR/System (and
// DIR/NAME), listens
// for Core's "ZorloServicesStarted" notice (and then says that the file
// service answers and the System disk is served), and ends with Core's full
// exit code. It ignores SIGINT itself (Ctrl-C reaches Core, which stops the
// node) and passes SIGTERM and SIGHUP on to Core as a stop. Two file-service
// nodes that share the realm's hosts need different realm numbers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diskserver/store/diskio.h"
#include "diskserver/store/mapfile.h"
#include "platform/host/environ.h"
#include "platform/host/job.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/transport/nodecheck.h"
#include "strings/mstr.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kUsageExit = 2;
constexpr int32_t kFailExit = 1;
constexpr uint32_t kSystemPodMiB = 256;
constexpr uint32_t kSecondPodMiB = 64;
constexpr long kMaxVolumeNumber = 31;
constexpr size_t kMaxDiskName = 30;       // what a volume header keeps of a name
constexpr uint32_t kMaxPodMiB = 1171875;  // volprep's largest pod
constexpr long kMaxRealmNum = 32767;
constexpr size_t kMaxRealmName = 63;  // what local.cfg keeps of a name
constexpr int32_t kCoreExitStop = 20003;
constexpr int32_t kCoreExitRestart = 20004;

struct Options {
    std::string data;
    std::string realm = "Solo";
    long realmNum = 1;
    uint32_t podMiB = kSystemPodMiB;
    bool podMiBGiven = false;
    bool assetManager = false;
    std::string disk;  // the second disk's name, empty for none
    long diskNumber = 0;
    std::vector<std::string> coreArgs;
};

std::string programDir;
std::atomic<uint32_t> corePid{0};
std::atomic<bool> fullCheck{false};  // Vd checks the whole System disk first

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: vdnode --data DIR [--realm NAME] [--realm-num N] [--pod-mib N]\n"
                 "              [--disk NAME:NUMBER] [--am] [-- CORE ARGUMENTS]\n"
                 "  --data DIR       the node's installation folder; the System disk is "
                 "DIR/System\n"
                 "  --realm NAME     the realm's name in a new local.cfg (default Solo), at most "
                 "%zu characters\n"
                 "  --realm-num N    the realm's number, 1 to %ld (default 1)\n"
                 "  --pod-mib N      the size of the System disk a first run makes (default %u)\n"
                 "  --disk NAME:NUMBER  a second local disk DIR/NAME with volume number 1 to %ld\n"
                 "                   (made on the first run, %u MiB), served in slot A2\n"
                 "  --am             a new local.cfg makes the node the asset-manager host too,\n"
                 "                   with the stand-in amstub as its asset manager\n",
                 kMaxRealmName, kMaxRealmNum, kSystemPodMiB, kMaxVolumeNumber, kSecondPodMiB);
}

bool Number(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *out = n;
    return true;
}

// NAME:NUMBER of --disk. The name becomes a folder of DIR and an item of
// ZORLO_FS_PATHS, so it is one plain path component of at most 30
// characters, and not "System", the first disk's. False, with the reason
// printed, for any other.
bool DiskOption(const std::string& text, Options* opt) {
    const size_t colon = text.rfind(':');
    long number = 0;
    if (colon == std::string::npos ||
        !Number(text.c_str() + colon + 1, 1, kMaxVolumeNumber, &number)) {
        std::fprintf(stderr, "vdnode: --disk takes NAME:NUMBER, the number 1 to %ld\n",
                     kMaxVolumeNumber);
        return false;
    }
    const std::string name = text.substr(0, colon);
    const bool plain = name.find_first_of("/\\,%:") == std::string::npos && name != "." &&
                       name != ".." && name != "System";
    if (name.empty() || name.size() > kMaxDiskName || !plain) {
        std::fprintf(stderr,
                     "vdnode: the disk's name is 1 to %zu characters without '/', '\\', ',', "
                     "'%%' or ':', and not \"System\"\n",
                     kMaxDiskName);
        return false;
    }
    opt->disk = name;
    opt->diskNumber = number;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long n = 0;
        if (a == "--") {
            opt->coreArgs.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "--am") {
            opt->assetManager = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        if (a == "--data") {
            opt->data = argv[++i];
        } else if (a == "--realm") {
            opt->realm = argv[++i];
        } else if (a == "--realm-num" && Number(argv[++i], 1, kMaxRealmNum, &n)) {
            opt->realmNum = n;
        } else if (a == "--disk") {
            if (!DiskOption(argv[++i], opt)) return false;
        } else if (a == "--pod-mib" && Number(argv[++i], 1, kMaxPodMiB, &n)) {
            opt->podMiB = static_cast<uint32_t>(n);
            opt->podMiBGiven = true;
        } else {
            return false;
        }
    }
    return !opt->data.empty();
}

// The realm's name as local.cfg carries it: UTF-8 text of one line, at most
// 63 bytes. False, with the reason printed, for any other.
bool RealmName(const Options& opt) {
    std::u16string wide;
    if (opt.realm.empty() || !MStrFromUtf8Strict(opt.realm, &wide)) {
        std::fprintf(stderr,
                     "vdnode: the realm's name must be UTF-8 text without characters beyond "
                     "U+FFFF\n");
        return false;
    }
    for (char16_t c : wide) {
        if (c < 0x20 || c == 0x7F || c == '#') {
            std::fprintf(stderr, "vdnode: the realm's name is one line without '#'\n");
            return false;
        }
    }
    if (opt.realm.size() > kMaxRealmName) {
        std::fprintf(stderr, "vdnode: the realm's name has %zu bytes; at most %zu are kept\n",
                     opt.realm.size(), kMaxRealmName);
        return false;
    }
    return true;
}

// True when Vd's mount will check the whole System disk: its map file is
// missing or not valid (the last stop was not clean), or the test mode asks.
bool FullCheckAhead(const std::string& pod) {
    return !FsMapFileMarkedValid(pod.c_str()) || std::getenv("ZORLO_FS_TEST_SHUTDOWN") != nullptr;
}

// DIR/bin: a link to each program of the build that the node has no file
// of, so that a program a software update put there stays.
bool LinkPrograms(const std::string& data) {
    std::error_code ec;
    const fs::path bin = fs::path(data) / "bin";
    fs::create_directories(bin, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(programDir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const fs::path link = bin / e.path().filename();
        if (fs::exists(fs::symlink_status(link, ec))) continue;
        fs::create_symlink(fs::absolute(e.path(), ec), link, ec);
        if (ec) {
            std::fprintf(stderr, "vdnode: cannot link %s (%s)\n", link.c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return !ec;
}

// DIR/msg: the build's message catalogues, unless ZORLO_MSG_DIR names others.
void LinkCatalogs(const std::string& data) {
    const char* msgDir = std::getenv("ZORLO_MSG_DIR");
    if (msgDir != nullptr && *msgDir != '\0') return;
    std::error_code ec;
    const fs::path msg = fs::path(data) / "msg";
    const fs::path built = fs::absolute(fs::path(programDir).parent_path() / "msg", ec);
    if (fs::exists(fs::symlink_status(msg, ec)) || !fs::is_directory(built, ec)) return;
    fs::create_directory_symlink(built, msg, ec);
    if (ec) {
        std::fprintf(stderr, "vdnode: cannot link %s (%s)\n", msg.c_str(), ec.message().c_str());
    }
}

// DIR/local.cfg when it is missing: a file-service host.
bool WriteLocalCfg(const Options& opt) {
    const fs::path cfg = fs::path(opt.data) / "local.cfg";
    std::error_code ec;
    if (fs::exists(cfg, ec)) {
        if (opt.assetManager) {
            std::fprintf(stderr, "vdnode: %s is used as it is; --am applies to a new local.cfg only\n",
                         cfg.c_str());
        }
        return true;
    }
    std::ofstream out(cfg);
    out << "[PFS]\nREALM_NAME = " << opt.realm << "\nREALM_NUM = " << opt.realmNum
        << "\nAUTO_START = Y\nRESTART = Y\n";
    if (opt.assetManager) out << "[AM]\nEXE = amstub\nAUTO_START = Y\nRESTART = Y\n";
    out.close();
    if (!out) std::fprintf(stderr, "vdnode: cannot write %s\n", cfg.c_str());
    return static_cast<bool>(out);
}

// Runs a program of the build and waits for it: its exit code, or the
// spawn's failure.
int32_t RunAndWait(const std::string& exe, const std::string& args) {
    uint32_t pid = 0;
    int32_t rc = CoreSpawnProc(exe.c_str(), args.c_str(), kSpawnBreakaway, nullptr, 0, &pid,
                               nullptr, nullptr);
    if (rc != 0) return rc;
    uint32_t ended = 0, code = 0;
    while ((rc = CoreWaitProcChild(&ended, &code)) == 0 && ended != pid) {
    }
    return rc != 0 ? rc : static_cast<int32_t>(code);
}

bool PodExists(const std::string& pod) {
    std::error_code ec;
    return fs::exists(DiskDataFileName(pod.c_str(), 0), ec);
}

// volprep "<DIR>/" <MiB> System, once: an existing disk is left alone.
int32_t PrepareSystemPod(const Options& opt) {
    const std::string pod = opt.data + "/System";
    if (PodExists(pod)) {
        if (opt.podMiBGiven) {
            std::fprintf(stderr,
                         "vdnode: %s holds a disk already; --pod-mib applies to a first run only\n",
                         pod.c_str());
        }
        return 0;
    }
    return RunAndWait(programDir + "/volprep",
                      "\"" + opt.data + "/\" " + std::to_string(opt.podMiB) + " System");
}

// volprep "<DIR>/" 64 NAME NUMBER for the second disk, once. A disk that is
// there is served as it is, whatever number it carries.
int32_t PrepareSecondPod(const Options& opt) {
    if (opt.disk.empty() || PodExists(opt.data + "/" + opt.disk)) return 0;
    return RunAndWait(programDir + "/volprep", "\"" + opt.data + "/\" " +
                                                   std::to_string(kSecondPodMiB) + " " + opt.disk +
                                                   " " + std::to_string(opt.diskNumber));
}

// A stop from outside is passed on to Core, which stops the node.
void PassStopOn(StopSignal) {
    if (const uint32_t pid = corePid.load(); pid != 0) StopSignalSendExitRequest(pid, kCoreExitStop);
}

// The launcher's part of the end of start-up: Core's notice.
void ServicesStartedWatch(intptr_t arg) {
    auto* listener = reinterpret_cast<WindowMessageListener*>(arg);
    while (listener->Wait(-1, nullptr, nullptr) != kKernOk) {
    }
    uint8_t root[kS411RootRecordBytes];
    const bool answers = S411FindRootFS(0, root) == 0;
    zoprintf("\nvdnode: the node's services have started%s\n",
             !answers           ? ""
             : fullCheck.load() ? "; the file service answers; the System disk is served (its full "
                                  "check is over)"
                                : "; the file service answers; the System disk is served");
}

std::string CoreCommandLine(const Options& opt) {
    std::string line = "/R " + std::to_string(opt.realmNum) + " /T TCPIP /SERVICE";
    for (const std::string& a : opt.coreArgs)
        line += " \"" + a + "\"";
    return line;
}

void NodeMain(int argc, char** argv) {
    Options opt;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        ReturnWithCode(0);
    }
    if (!ParseOptions(argc, argv, &opt)) {
        Usage(stderr);
        ReturnWithCode(kUsageExit);
    }
    if (!RealmName(opt)) ReturnWithCode(kUsageExit);
    const fs::path self(argv[0]);
    std::error_code ec;
    programDir = fs::absolute(self, ec).parent_path().string();
    opt.data = fs::absolute(opt.data, ec).lexically_normal().string();
    while (opt.data.size() > 1 && opt.data.back() == '/')
        opt.data.pop_back();
    fs::create_directories(opt.data, ec);

    StopSignalIgnore(StopSignal::kInterrupt);
    StopSignalCatch(StopSignal::kTerminate, PassStopOn);
    StopSignalCatch(StopSignal::kHangUp, PassStopOn);

    // A node that runs on this runtime folder already holds these ports and
    // the disk: its second Core says so itself.
    const bool nodeRuns = NodeRuntimeTaken();
    if (const NodePort* taken = nodeRuns ? nullptr : NodePortTaken()) {
        std::fprintf(stderr, "vdnode: %s\n", NodePortTakenText(*taken).c_str());
        ReturnWithCode(kFailExit);
    }
    if (!LinkPrograms(opt.data) || !WriteLocalCfg(opt)) ReturnWithCode(kFailExit);
    LinkCatalogs(opt.data);
    if (const int32_t rc = PrepareSystemPod(opt); rc != 0) {
        std::fprintf(stderr, "vdnode: volprep failed (%d)\n", rc);
        ReturnWithCode(kFailExit);
    }
    if (const int32_t rc = PrepareSecondPod(opt); rc != 0) {
        std::fprintf(stderr, "vdnode: volprep failed for the disk %s (%d)\n", opt.disk.c_str(), rc);
        ReturnWithCode(kFailExit);
    }
    const std::string pod = opt.data + "/System";
    if (const PodCheck check = NodeCheckPod(pod); !nodeRuns && check.state != PodState::kOpenable) {
        std::fprintf(stderr, "vdnode: %s\n", NodePodText("the System pod", pod, check).c_str());
        ReturnWithCode(kFailExit);
    }
    std::string paths = pod;
    if (!opt.disk.empty()) {
        const std::string second = opt.data + "/" + opt.disk;
        const PodCheck check = NodeCheckPod(second);
        if (!nodeRuns && check.state != PodState::kOpenable) {
            std::fprintf(stderr, "vdnode: %s\n",
                         NodePodText(("the pod of " + opt.disk).c_str(), second, check).c_str());
            ReturnWithCode(kFailExit);
        }
        paths += "," + second;
    }
    fullCheck.store(FullCheckAhead(pod));
    if (fullCheck.load()) {
        zoprintf(
            "\nvdnode: %s was not stopped cleanly (no valid map file): vd checks the whole "
            "disk before it serves it, which takes a while on a large disk\n",
            pod.c_str());
    }
    // Core and its services see the node's folders.
    HostSetEnv("ZORLO_DIR", opt.data.c_str());
    HostSetEnv("ZORLO_FS_PATHS", paths.c_str());

    if (JobCreateOrOpen(kZorloJobName, nullptr) != 0) {
        std::fprintf(stderr, "vdnode: cannot make the node's job\n");
        ReturnWithCode(kFailExit);
    }
    static WindowMessageListener listener;
    if (const int32_t rc = listener.Open(kServicesStartedMessage); rc == kKernOk) {
        Spawn(ServicesStartedWatch, reinterpret_cast<intptr_t>(&listener), "ServicesStarted", 32,
              0x10000);
    } else if (rc == kKernExists) {
        zoprintf("\nvdnode: another program listens for the services-started notice\n");
    }

    const std::string core = opt.data + "/bin/core";
    uint32_t pid = 0;
    // Outside the job, as the launcher starts it: Core joins the job itself.
    int32_t rc = CoreSpawnProc(core.c_str(), CoreCommandLine(opt).c_str(), kSpawnBreakaway,
                               nullptr, 0, &pid, nullptr, nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "vdnode: cannot start %s (%d)\n", core.c_str(), rc);
        ReturnWithCode(kFailExit);
    }
    corePid.store(pid);
    zoprintf("\nvdnode: core started as process %u\n", pid);
    uint32_t ended = 0, code = 0;
    while ((rc = CoreWaitProcChild(&ended, &code)) == 0 && ended != pid) {
    }
    const auto exitCode = static_cast<int32_t>(code);
    if (exitCode == kCoreExitRestart) {
        zoprintf("\nvdnode: core ended with %d: the launcher applies the update list and starts it "
                 "again; vdnode does neither\n",
                 exitCode);
    } else {
        zoprintf("\nvdnode: core ended with %d\n", exitCode);
    }
    ReturnWithCode(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    KernelMain(argc, argv, NodeMain);
}
