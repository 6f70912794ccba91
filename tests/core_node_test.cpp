// Core running a node, with real processes on loopback: the whole start-up
// road on a file-service host, its end and the stop in order, the services
// of local.cfg and the restart policy, a workstation node of the realm, the
// directory's reset requests, software update and the update list, and the
// child environment. Each node has its own runtime and installation folder
// and the test's port base; a second node is 127.0.0.2 on the same base with
// a shared realm folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/syslistfile.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "tests/nodeprocess.h"
#include "tests/nodetable.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 40000;
constexpr char kInitialized[] = "\nZorlo has successfully completed initialization.";
constexpr char kTerminated[] = "*** The Disk Service termination event has been signaled.";
constexpr char kFullCheck[] = "A full disk check is being performed";
constexpr char kPodMiB[] = "32";
constexpr uint32_t kSvcA = 0xD009;  // [SVC] types with an asset id
constexpr uint32_t kSvcB = 0xD00A;
constexpr uint32_t kSvcC = 0xD00C;
constexpr uint32_t kSvcD = 0xD00D;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Svcstub() {
    return BinPath("svcstub");
}

// The syslist a test writes: asset id -> program template and flags. The
// services the build does not carry are played by svcstub, named by its path.
using Assets = std::map<uint32_t, std::pair<std::string, uint32_t>>;
Assets TestAssets() {
    return {{1, {"core", 0x60000000}},           {3, {"conduit", 0x20000000}},
            {4, {"vd", 0x20000000}},             {7, {Svcstub(), 0x20000000}},
            {8, {Svcstub(), 0x20000000}},        {10, {Svcstub(), 0x20000000}}};
}
void WriteSysList(const std::string& inst, const Assets& assets) {
    std::vector<SysListAssetFiles> list;
    for (const auto& [id, file] : assets) {
        SysListAssetFiles a;
        a.asset.assetId = id;
        SysListFileRecord(fs::path(file.first).filename().string(), file.first, file.second,
                          &a.asset.exe);
        list.push_back(a);
    }
    fs::create_directories(inst + "/bin");
    ASSERT_TRUE(SysListWriteFile(inst + "/bin/syslist", SysListHeader{}, list));
}

// An [SVC] section of local.cfg.
std::string SvcSection(const std::string& name, uint32_t type, const std::string& exe,
                       const char* restart = "N", const std::string& extra = "") {
    return "[SVC]\nSVC_NAME = " + name + "\nSVC_TYPE = " + std::to_string(type) + "\nEXE = " + exe +
           "\nAUTO_START = Y\nRESTART = " + restart + "\n" + extra;
}
std::string PfsSection(int realmNum = 1) {
    return "[PFS]\nREALM_NAME = Solo\nREALM_NUM = " + std::to_string(realmNum) +
           "\nAUTO_START = Y\nRESTART = Y\n";
}

// svcstub's record of the starts of service `id` on the node `inst`.
std::vector<std::string> StubStarts(const std::string& inst, uint32_t id) {
    std::vector<std::string> lines;
    std::ifstream in(inst + "/svcstub-" + std::to_string(id) + ".txt");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
// A field of one record line ("pid", "args", "job", ...).
std::string Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find('\t', from) - from);
}

// One node of a test: its folders, host and the variables its programs get.
// The first node of a test uses the TestNode's folders; others a folder of
// their own on another host.
class Site {
  public:
    Site(const std::string& root, const std::string& host) : root_(root), host_(host) {
        fs::create_directories(root_ + "/rt");
        fs::create_directories(root_ + "/data");
        fs::create_directories(root_ + "/temp");
    }
    const std::string& root() const { return root_; }
    std::string data() const { return root_ + "/data"; }
    std::string log() const { return data() + "/LOGS/KVQLOCAL.LOG"; }
    std::string Log() const { return NodeProcess::ReadFile(log()); }
    void Write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(data() + "/" + name).parent_path());
        std::ofstream(data() + "/" + name, std::ios::binary) << text;
    }

    // Starts `args` with this node's variables (and `extra`, name=value).
    std::unique_ptr<NodeProcess> Start(const std::vector<std::string>& args, const std::string& out,
                                       const std::vector<std::pair<std::string, std::string>>& extra =
                                           {}) const {
        ScopedEnv rt("ZORLO_RUNTIME_DIR", root_ + "/rt");
        ScopedEnv dir("ZORLO_DIR", data());
        ScopedEnv host("ZORLO_HOST_ADDR", host_);
        ScopedEnv temp("ZORLO_TEMP", root_ + "/temp");
        ScopedEnv paths("ZORLO_FS_PATHS", data() + "/System");
        std::vector<std::unique_ptr<ScopedEnv>> more;
        for (const auto& [name, value] : extra)
            more.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
        return std::make_unique<NodeProcess>(args, root_ + "/" + out);
    }
    // vdnode on this node's data folder.
    std::unique_ptr<NodeProcess> VdNode(const std::vector<std::string>& coreArgs,
                                        const std::string& out,
                                        const std::vector<std::pair<std::string, std::string>>&
                                            extra = {}) const {
        std::vector<std::string> args{BinPath("vdnode"), "--data", data(), "--pod-mib", kPodMiB};
        if (!coreArgs.empty()) {
            args.push_back("--");
            args.insert(args.end(), coreArgs.begin(), coreArgs.end());
        }
        return Start(args, out, extra);
    }
    // Core itself (as a launcher would start it) on this node.
    std::unique_ptr<NodeProcess> Core(const std::vector<std::string>& coreArgs,
                                      const std::string& out,
                                      const std::vector<std::pair<std::string, std::string>>&
                                          extra = {}) const {
        std::vector<std::string> args{BinPath("core")};
        args.insert(args.end(), coreArgs.begin(), coreArgs.end());
        return Start(args, out, extra);
    }
    // The System disk of a first run, made by volprep.
    // Links to the build's programs in the installation's EXE folder, as
    // vdnode (the launcher's stand-in) makes them.
    void LinkPrograms() const {
        fs::create_directories(data() + "/bin");
        for (const char* name : {"core", "vd", "conduit", "svcstub"})
            fs::create_symlink(BinPath(name), data() + "/bin/" + name);
    }
    void PrepareSystemDisk() const {
        NodeProcess volprep({BinPath("volprep"), data() + "/", kPodMiB, "System"},
                            root_ + "/volprep.out");
        int32_t code = -1;
        ASSERT_TRUE(volprep.WaitExit(60000, &code));
        ASSERT_EQ(code, 0) << volprep.Output();
    }

  private:
    std::string root_;
    std::string host_;
};

// Settings of the test's own environment that must not reach the nodes.
class QuietEnv {
    ScopedEnv unset_[9] = {{"ZORLO_EVENT_LOG", nullptr},        {"ZORLO_DIALOG_ANSWERS", nullptr},
                           {"ZORLO_LOG_LEVEL", nullptr},        {"ZORLO_DEBUGGER_SVC_TYPES", nullptr},
                           {"ZORLO_RWS_REALM_ADDR", nullptr},   {"ZORLO_RWS_REALM_NAME", nullptr},
                           {"ZORLO_JOB_FD", nullptr},           {"ZORLO_CORE_DBG", nullptr},
                           {"ZORLO_KVQ_INSTANCE", nullptr}};
};

int32_t StopWith(NodeProcess& p, int sig) {
    p.Signal(sig);
    int32_t code = -1;
    EXPECT_TRUE(p.WaitExit(kStopMs, &code)) << p.Output();
    return code;
}

uint32_t CorePidOf(const NodeProcess& vdnode) {
    const std::string out = vdnode.Output();
    constexpr char kStarted[] = "vdnode: core started as process ";
    const size_t at = out.find(kStarted);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(out.substr(at + std::strlen(kStarted))));
}

bool Alive(uint32_t pid) {
    return pid != 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// Request 9 (reset) to this node's Core, naming the services of the masks.
void SendReset(uint32_t mask1, uint32_t mask2) {
    uint32_t masks[2] = {mask1, mask2};
    S411Msg request;
    request.code = kS411ResetReq;
    request.dest.realm = 1;
    request.dest.addr = TvNetAddrFromIPv4(0x7F000001, 0);  // port 0: the shared end point
    request.data = masks;
    request.dataSize = sizeof masks;
    request.items = reqITResetPtr;
    ASSERT_EQ(S411RpcSendRequest(&request, nullptr, 0), 0);
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file put into the System disk with vdclient (as the node's administrator).
void Put(const std::string& from, const std::string& to, const std::string& root) {
    NodeProcess put({BinPath("vdclient"), "put", from, to}, root + "/put.out");
    int32_t code = -1;
    ASSERT_TRUE(put.WaitExit(20000, &code));
    ASSERT_EQ(code, 0) << put.Output();
}

// ---------------------------------------------------------------------------

// A fresh node: the road to its end, the services-started notice before
// message 218, the file service in use, the table of a service-mode node, and
// Ctrl-C to Core stopping the file service before the console agent. The
// next start takes the quick path; /updateonly ends after the update part
// without the notice.
TEST(CoreNode, FreshNodeRunsItsServicesAndStopsThemInOrder) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    WindowMessageListener started;  // the launcher's place: Core tells it

    ASSERT_EQ(started.Open(kServicesStartedMessage), kKernOk);
    {
        auto node = site.VdNode({}, "first.out");
        ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
        const std::string out = node->Output();
        EXPECT_LT(out.find("\nChecking for duplicate Primary File Service..."),
                  out.find(kInitialized));
        uint32_t w = 1, l = 1;
        ASSERT_EQ(started.Wait(5000, &w, &l), kKernOk);
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(l, 0u);
        const std::string log = site.Log();
        EXPECT_LT(log.find("CoreSignalStarted: \"ZorloServicesStarted\" sent (0)."),
                  log.find("Zorlo has successfully completed initialization."))
            << log;

        // The file service, through the directory as a client finds it.
        TvNetAddr fsAddr;
        ASSERT_EQ(FindS411ServiceName(u"vdp-System", &fsAddr, nullptr), 0);
        site.Write("hello.txt", "hello, node\n");
        Put(site.data() + "/hello.txt", "System|File Drawers|hello.txt", site.root());
        NodeProcess get({BinPath("vdclient"), "get", "System|File Drawers|hello.txt",
                         site.root() + "/copy.txt"},
                        site.root() + "/get.out");
        int32_t code = -1;
        ASSERT_TRUE(get.WaitExit(20000, &code));
        EXPECT_EQ(code, 0) << get.Output();
        EXPECT_EQ(NodeProcess::ReadFile(site.root() + "/copy.txt"), "hello, node\n");

        // The table of a node under /service.
        const uint32_t corePid = CorePidOf(*node);
        SvcEntry e;
        ASSERT_TRUE(ReadServiceEntry(kSvcTypeCore, &e));
        EXPECT_EQ(e.state, kSvcStateRunning);
        EXPECT_EQ(e.pid, corePid);
        for (uint32_t type : {kSvcTypeConsoleAgent, kSvcTypePrimaryFile}) {
            ASSERT_TRUE(ReadServiceEntry(type, &e)) << type;
            EXPECT_EQ(e.state, kSvcStateRunning) << type;
            EXPECT_TRUE(Alive(e.pid)) << type;
            EXPECT_EQ(e.starts, 1u) << type;
        }
        ASSERT_TRUE(ReadServiceEntry(kSvcTypeWorkstation, &e));  // entered, not started
        EXPECT_EQ(e.state, kSvcStateStopped);
        EXPECT_EQ(e.pid, 0u);
        ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFileConsole, &e));
        EXPECT_EQ(e.flags & kSvcFlagAutoStart, 0u);
        EXPECT_EQ(e.state, kSvcStateStopped);

        // Ctrl-C in Core's terminal.
        kill(static_cast<pid_t>(corePid), SIGINT);
        ASSERT_TRUE(node->WaitExit(kStopMs, &code)) << node->Output();
        EXPECT_EQ(code, kNodeStoppedCode);
        const std::string end = node->Output();
        const size_t pfsStop = end.find("\nService \"Primary File Svc\" stopping...");
        const size_t pfsDone = end.find("\nSuccessfully stopped service \"Primary File Svc\".");
        const size_t caStop = end.find("\nService \"Console Agent\" stopping...");
        const size_t caDone = end.find("\nSuccessfully stopped service \"Console Agent\".");
        ASSERT_NE(pfsStop, std::string::npos) << end;
        EXPECT_LT(pfsStop, pfsDone);
        EXPECT_LT(pfsDone, caStop);
        EXPECT_LT(caStop, caDone);
        EXPECT_NE(caDone, std::string::npos) << end;
        EXPECT_TRUE(Has(end, kTerminated)) << end;
    }
    // The stop wrote a valid map: the quick path. /updateonly: 228, 229.
    auto again = site.VdNode({"/updateonly"}, "second.out");
    int32_t code = -1;
    ASSERT_TRUE(again->WaitExit(kStartMs, &code)) << again->Output();
    EXPECT_EQ(code, kNodeStoppedCode);
    const std::string out = again->Output();
    EXPECT_FALSE(Has(out, kFullCheck)) << out;
    const size_t inProgress = out.find("\nZorlo automatic software update in progress...");
    const size_t completed = out.find("\nZorlo automatic software update completed.");
    ASSERT_NE(inProgress, std::string::npos) << out;
    EXPECT_LT(inProgress, completed);
    EXPECT_NE(completed, std::string::npos) << out;
    EXPECT_FALSE(Has(out, kInitialized));
    EXPECT_EQ(started.Wait(0, nullptr, nullptr), kKernTimeout);  // no notice
}

// A Console Agent whose program is missing ends Core before any Vd starts.
TEST(CoreNode, MissingConsoleAgentEndsCoreBeforeVd) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    Assets assets = TestAssets();
    assets[3] = {"noconduit", 0x20000000};
    WriteSysList(site.data(), assets);
    auto node = site.VdNode({}, "node.out");
    int32_t code = -1;
    ASSERT_TRUE(node->WaitExit(kStartMs, &code)) << node->Output();
    EXPECT_EQ(code, kNodeStoppedCode);
    const std::string out = node->Output();
    EXPECT_TRUE(Has(out, "\nFailed to start \"Console Agent\".")) << out;
    EXPECT_TRUE(Has(out, "\nError code = 0xFFFFFFED.")) << out;  // no such program
    EXPECT_TRUE(Has(out, "\n\"" + site.data() + "/bin/noconduit\" file or directory not found."))
        << out;
    EXPECT_FALSE(Has(out, "Zorlo Disk Service")) << out;
}

// A Vd that ends before it first answers, while Core waits for it at
// start: Core starts it again, as its entry says, and the node serves. The
// first start is a stand-in that never answers, killed with SIGKILL once it
// runs; the second is the real Vd.
TEST(CoreNode, VdKilledWhileCoreWaitsForItIsStartedAgain) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    site.PrepareSystemDisk();
    site.LinkPrograms();
    WriteSysList(site.data(), TestAssets());
    site.Write("local.cfg", PfsSection());
    const std::string first = site.root() + "/first-vd";
    const std::string vd = site.data() + "/bin/vd";
    fs::remove(vd);
    std::ofstream(vd) << "#!/bin/sh\nif [ ! -e " << first << " ]; then echo $$ > " << first
                      << ".tmp && mv " << first << ".tmp " << first << " && exec sleep 600; fi\n"
                      << "exec " << BinPath("vd") << " \"$@\"\n";
    chmod(vd.c_str(), 0755);

    auto core = site.Core({"/R", "1", "/SERVICE"}, "core.out");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(first); }, kStartMs)) << core->Output();
    const auto stand = static_cast<pid_t>(std::stoul(NodeProcess::ReadFile(first)));
    ASSERT_EQ(kill(stand, SIGKILL), 0);
    ASSERT_TRUE(core->WaitFor(kInitialized, kStartMs)) << core->Output();
    const std::string out = core->Output();
    const size_t ended = out.find("\nService \"Primary File Svc\" abnormally terminated.");
    ASSERT_NE(ended, std::string::npos) << out;
    EXPECT_LT(ended, out.find("\nChecking software for service \"Primary File Svc\"")) << out;
    SvcEntry e;
    ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFile, &e));
    EXPECT_EQ(e.state, kSvcStateRunning);
    EXPECT_EQ(e.starts, 2u);
    EXPECT_EQ(e.abnormalEnds, 1u);
    TvNetAddr fsAddr;
    EXPECT_EQ(FindS411ServiceName(u"vdp-System", &fsAddr, nullptr), 0);
    site.Write("hello.txt", "served\n");
    Put(site.data() + "/hello.txt", "System|File Drawers|hello.txt", site.root());
    EXPECT_EQ(StopWith(*core, SIGTERM), kNodeStoppedCode);
}

// A Vd that ends at once on every start (another program holds its file
// service port) ends Core with message 232 rather than keeping it waiting:
// after three more starts when its entry restarts it, at once when not.
TEST(CoreNode, VdEndingAtEveryStartEndsCore) {
    struct Case {
        const char* restart;
        size_t starts;
    };
    for (const Case c : {Case{"Y", 4}, Case{"N", 1}}) {
        SCOPED_TRACE(std::string("RESTART = ") + c.restart);
        QuietEnv quiet;
        TestNode test;
        const Site site(test.root(), "127.0.0.1");
        site.PrepareSystemDisk();
        site.LinkPrograms();
        WriteSysList(site.data(), TestAssets());
        site.Write("local.cfg", "[PFS]\nREALM_NAME = Solo\nREALM_NUM = 1\nAUTO_START = Y\n"
                                "RESTART = " + std::string(c.restart) + "\n");
        const int held = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
        uint16_t port = 0;
        ASSERT_EQ(TvPortOfType(8, &port), 0);
        TBind req;
        req.addr = TvNetAddrFromIPv4(0x7F000001, port);
        ASSERT_EQ(t_bind(held, &req, nullptr), 0);

        auto core = site.Core({"/R", "1", "/SERVICE"}, "core.out");
        int32_t code = -1;
        ASSERT_TRUE(core->WaitExit(kStartMs, &code)) << core->Output();
        t_close(held);
        EXPECT_EQ(code, kNodeStoppedCode);
        const std::string out = core->Output();
        EXPECT_TRUE(Has(out, "\nS411FindRootFS failed with return code -100.")) << out;
        EXPECT_FALSE(Has(out, kInitialized));
        size_t starts = 0;
        for (size_t at = out.find("\nService \"Primary File Svc\" starting...");
             at != std::string::npos;
             at = out.find("\nService \"Primary File Svc\" starting...", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, c.starts) << out;
        EXPECT_EQ(Has(out, "\nService \"Primary File Svc\" not configured to automatically "
                           "restart."),
                  std::string(c.restart) == "N")
            << out;
    }
}

// Two nodes of one realm: a file-service node on 127.0.0.1 and a second
// [PFS] node on 127.0.0.2 of the same realm number.
class TwoNodes : public ::testing::Test {
  protected:
    TwoNodes()
        : first_(test_.root(), "127.0.0.1"),
          second_(other_.path(), "127.0.0.2"),
          realmDir_("ZORLO_REALM_DIR", test_.root() + "/realm"),
          realmHosts_("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2") {
        fs::create_directories(test_.root() + "/realm");
        NetSettingsReload();
    }
    // The first node, running and serving.
    void StartFirst() {
        node_ = first_.VdNode({}, "first.out");
        ASSERT_TRUE(node_->WaitFor(kInitialized, kStartMs)) << node_->Output();
    }
    ~TwoNodes() override {
        if (node_ && node_->running()) StopWith(*node_, SIGTERM);
    }
    QuietEnv quiet_;
    TestNode test_;
    TestTempDir other_;
    Site first_;
    Site second_;
    ScopedEnv realmDir_;
    ScopedEnv realmHosts_;
    std::unique_ptr<NodeProcess> node_;
};

TEST_F(TwoNodes, SecondFileServiceOfTheRealmEndsWith133BeforeItsVd) {
    StartFirst();
    auto second = second_.VdNode({}, "second.out");
    int32_t code = -1;
    ASSERT_TRUE(second->WaitExit(kStartMs, &code)) << second->Output();
    EXPECT_EQ(code, kNodeStoppedCode);
    const std::string out = second->Output();
    EXPECT_TRUE(Has(out, "\nPrimary file service already exists on local realm on machine "
                         "127.0.0.1.\nPlease check your configuration."))
        << out;
    EXPECT_FALSE(Has(out, "Zorlo Disk Service")) << out;
}

// A workstation node (no [PFS], no /service) finds the root on the file
// server, starts its Workstation and follows the file server's time of day;
// a time of day from a host that is not the root is dropped. The
// Workstation ending with 20003 ends a workstation-only Core; with one
// service more only message 200 is printed.
TEST_F(TwoNodes, WorkstationNodeFollowsTheRootAndItsWorkstation) {
    StartFirst();
    Assets assets = TestAssets();
    for (auto& [id, file] : assets) {
        if (id == 1 || id == 3) file.first = BinPath(file.first.c_str());
    }
    WriteSysList(second_.data(), assets);
    const std::string extra = SvcSection("Extra", kSvcA, Svcstub());
    {
        second_.Write("local.cfg", extra);
        auto ws = second_.Core({}, "ws1.out", {{"ZORLO_LOG_LEVEL", "4"}});
        ASSERT_TRUE(ws->WaitFor(kInitialized, kStartMs)) << ws->Output();
        ASSERT_TRUE(WaitUntil([&] { return StubStarts(second_.data(), 7).size() == 1; }, 10000));
        const std::vector<std::string> starts = StubStarts(second_.data(), 7);
        EXPECT_EQ(Field(starts[0], "job"), "1");
        EXPECT_TRUE(Has(ws->Output(), "\nSuccessfully started service \"Workstation\"."));
        // The file server's time of day, minute by minute.
        EXPECT_TRUE(WaitUntil([&] { return Has(second_.Log(), "S411UpdateTodHandler("); }, 75000))
            << second_.Log();
        // Request 13 from the workstation's own host is not the root's.
        {
            ScopedEnv host("ZORLO_HOST_ADDR", "127.0.0.2");
            NetSettingsReload();
            uint32_t tod[2] = {12345, 0};
            S411Msg request;
            request.code = 13;
            request.dest.addr = TvNetAddrFromIPv4(0x7F000002, 0);
            request.data = tod;
            request.dataSize = sizeof tod;
            static const KdatItem items[] = {{513, kKdatU32, 4, 0, 0, 0, 0, nullptr},
                                             {514, kKdatU32, 4, 0, 4, 0, kKdatFlagLast, nullptr}};
            request.items = items;
            ASSERT_EQ(S411RpcSendRequest(&request, nullptr, 0), 0);
        }
        NetSettingsReload();
        EXPECT_TRUE(WaitUntil([&] { return Has(second_.Log(), "S411UpdateTodHandler: request "
                                                                 "from 127.0.0.2"); },
                              10000))
            << second_.Log();
        EXPECT_FALSE(Has(second_.Log(), "S411UpdateTodHandler(3039)"));
        EXPECT_EQ(StopWith(*ws, SIGTERM), kNodeStoppedCode);
    }
    fs::remove(second_.data() + "/svcstub-7.txt");
    {
        fs::remove(second_.data() + "/local.cfg");
        auto ws = second_.Core({}, "ws2.out", {{"ZORLO_SVCSTUB_7", "exit=20003"}});
        int32_t code = -1;
        ASSERT_TRUE(ws->WaitExit(kStartMs, &code)) << ws->Output();
        EXPECT_EQ(code, kNodeStoppedCode);
        EXPECT_TRUE(Has(ws->Output(), "\nService \"Workstation\" exited.")) << ws->Output();
    }
    {
        second_.Write("local.cfg", extra);
        auto ws = second_.Core({}, "ws3.out", {{"ZORLO_SVCSTUB_7", "exit=20003"}});
        ASSERT_TRUE(ws->WaitFor("\nService \"Workstation\" exited.", kStartMs)) << ws->Output();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        int32_t code = -1;
        EXPECT_FALSE(ws->WaitExit(0, &code)) << ws->Output();  // Core goes on
        EXPECT_EQ(StopWith(*ws, SIGTERM), kNodeStoppedCode);
    }
}

// Services of local.cfg that end: by themselves with 20003, abnormally with
// and without RESTART, and as a debugger ends them; each exits at once.
TEST(CoreNode, RestartPolicyOfTheNodesServices) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    site.Write("local.cfg", PfsSection() + SvcSection("Exits", kSvcA, Svcstub(), "Y") +
                                SvcSection("Restarts", kSvcB, Svcstub(), "Y") +
                                SvcSection("Fails", kSvcC, Svcstub(), "N") +
                                SvcSection("Debugged", kSvcD, Svcstub(), "Y"));
    auto node = site.VdNode({}, "node.out",
                            {{"ZORLO_SVCSTUB_53257", "exit=20003"},
                             {"ZORLO_SVCSTUB_53258", "exit=7,wait"},
                             {"ZORLO_SVCSTUB_53260", "exit=7"},
                             {"ZORLO_SVCSTUB_53261", "exit=0x40010004"}});
    ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
    SvcEntry b;
    ASSERT_TRUE(WaitUntil([&] { return ReadServiceEntry(kSvcB, &b) && b.starts == 2; }, 30000))
        << node->Output();
    ASSERT_TRUE(node->WaitFor("\nService \"Fails\" not configured to automatically restart.",
                              10000))
        << node->Output();
    // The three ended at once and the monitor takes them in any order; it
    // prints its messages for a service before it stores the new state, so
    // once both states are stored every message is out.
    ASSERT_TRUE(WaitUntil(
        [&] {
            SvcEntry a, c;
            return ReadServiceEntry(kSvcA, &a) && a.state == kSvcStateStopped &&
                   ReadServiceEntry(kSvcC, &c) && c.state == kSvcStateAbnormal;
        },
        10000))
        << node->Output();
    const std::string out = node->Output();
    EXPECT_TRUE(Has(out, "\nService \"Exits\" exited.")) << out;
    EXPECT_FALSE(Has(out, "\nService \"Exits\" abnormally terminated."));
    EXPECT_TRUE(Has(out, "\nService \"Restarts\" abnormally terminated.\nError code = 0x7."))
        << out;
    EXPECT_TRUE(Has(out, "\nService \"Fails\" abnormally terminated.\nError code = 0x7.")) << out;
    EXPECT_FALSE(Has(out, "\nService \"Debugged\""
                          " abnormally terminated."));
    SvcEntry e;
    ASSERT_TRUE(ReadServiceEntry(kSvcA, &e));
    EXPECT_EQ(e.state, kSvcStateStopped);
    EXPECT_EQ(e.starts, 1u);
    ASSERT_TRUE(ReadServiceEntry(kSvcB, &e));
    EXPECT_EQ(e.state, kSvcStateRunning);
    EXPECT_EQ(e.abnormalEnds, 1u);
    // The table counts a start when Core spawns it; the stub writes its record a little later.
    EXPECT_TRUE(WaitUntil([&] { return StubStarts(site.data(), kSvcB).size() == 2; }, 10000));
    EXPECT_TRUE(Alive(e.pid));
    ASSERT_TRUE(ReadServiceEntry(kSvcC, &e));
    EXPECT_EQ(e.state, kSvcStateAbnormal);
    EXPECT_EQ(e.abnormalEnds, 1u);
    ASSERT_TRUE(ReadServiceEntry(kSvcD, &e));
    EXPECT_EQ(e.state, kSvcStateRunning);  // a debugger's end changes nothing
    const std::vector<std::string> d = StubStarts(site.data(), kSvcD);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(std::to_string(e.pid), Field(d[0], "pid"));
    EXPECT_EQ(StopWith(*node, SIGTERM), kNodeStoppedCode);
}

// /base (no [SVC] started) with /ws under /service (the Workstation entered,
// not started); request 9 naming only Vd ends it and the monitor starts it
// again; request 9 naming every service ends the others and then Core for a
// restart (20004).
TEST(CoreNode, ResetRequestsFromThisNode) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    site.Write("local.cfg", PfsSection() + SvcSection("Idle", kSvcA, Svcstub()));
    auto node = site.VdNode({"/base", "/ws"}, "node.out");
    ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
    EXPECT_TRUE(Has(node->Output(), "\nSkipping start of child services (/BASE).")) << node->Output();
    EXPECT_TRUE(StubStarts(site.data(), kSvcA).empty());
    SvcEntry e;
    ASSERT_TRUE(ReadServiceEntry(kSvcTypeWorkstation, &e));
    EXPECT_EQ(e.state, kSvcStateStopped);

    const uint32_t second = WaitServicePid(kSvcTypePrimaryFile, 0, 1000);
    ASSERT_NE(second, 0u);
    SendReset(SvcTypeToMask1(kSvcTypePrimaryFile), 0);
    ASSERT_TRUE(node->WaitFor("\nService \"Primary File Svc\" exited upon reset.", kStartMs))
        << node->Output();
    const uint32_t third = WaitServicePid(kSvcTypePrimaryFile, second, kStartMs);
    ASSERT_NE(third, 0u) << node->Output();
    ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFile, &e));
    EXPECT_EQ(e.flags & kSvcFlagDirReset, 0u);
    int32_t code = -1;
    EXPECT_FALSE(node->WaitExit(0, &code));  // Core goes on

    SendReset(0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_TRUE(node->WaitExit(120000, &code)) << node->Output();
    EXPECT_EQ(code, 20004);
    EXPECT_TRUE(Has(node->Output(), "vdnode: core ended with 20004: the launcher applies"));
    EXPECT_FALSE(Alive(third));
}

// A service's program in the EXE folder, older than the copy in the file
// server's overlays folder, is replaced by that copy before it starts.
TEST(CoreNode, NewerProgramIsImportedInPlaceBeforeItsStart) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    {
        auto node = site.VdNode({}, "first.out");
        ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
        Put(Svcstub(), "System|Overlays|nt|stubsvc", site.root());
        EXPECT_EQ(StopWith(*node, SIGTERM), kNodeStoppedCode);
    }
    const std::string local = site.data() + "/bin/stubsvc";
    site.Write("bin/stubsvc", "old\n");
    chmod(local.c_str(), 0755);
    ASSERT_TRUE(TestAgePath(local, 400));
    site.Write("local.cfg", PfsSection() + SvcSection("Stub", kSvcA, "stubsvc"));
    auto node = site.VdNode({}, "second.out");
    ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
    const std::string out = node->Output();
    EXPECT_TRUE(Has(out, "\nUpdating software for service \"Stub\": *\nSuccessfully updated "
                         "software for service \"Stub\"."))
        << out;
    EXPECT_EQ(Bytes(local), Bytes(Svcstub()));
    struct stat st{};
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_TRUE(WaitUntil([&] { return StubStarts(site.data(), kSvcA).size() == 1; }, 10000));
    EXPECT_EQ(StopWith(*node, SIGTERM), kNodeStoppedCode);
}

// Vd's program needs a restart when it is updated: a newer copy lands in
// the update folder with one committed record in UPDLIST and Core ends for
// the launcher (20004 under /service); without /service Qelstart takes over
// outside the job; under /skip nothing is imported.
TEST(CoreNode, RestartingUpdateOfVdGoesThroughTheUpdateList) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    Assets assets = TestAssets();
    assets[4] = {"vd", 0x60000000};
    WriteSysList(site.data(), assets);
    {
        auto node = site.VdNode({}, "first.out");
        ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
        site.Write("newvd", "a newer vd\n");
        Put(site.data() + "/newvd", "System|Overlays|nt|vd", site.root());
        EXPECT_EQ(StopWith(*node, SIGTERM), kNodeStoppedCode);
    }
    const std::string updlist = site.data() + "/UPDATE/UPDLIST";
    {
        auto node = site.VdNode({}, "second.out");
        int32_t code = -1;
        ASSERT_TRUE(node->WaitExit(kStartMs, &code)) << node->Output();
        EXPECT_EQ(code, 20004);
        EXPECT_TRUE(Has(node->Output(), "\nSoftware update succeeded.  Zorlo restarting with new "
                                        "files."))
            << node->Output();
        EXPECT_EQ(NodeProcess::ReadFile(site.data() + "/UPDATE/vd"), "a newer vd\n");
        std::vector<uint8_t> want(32 + 1032, 0);
        const uint8_t header[] = {0xB1, 0xCA, 0xDE, 0xBA, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80};
        std::memcpy(want.data(), header, sizeof header);
        const std::string update = site.data() + "/UPDATE";
        const std::string bin = site.data() + "/bin";
        std::memcpy(&want[32], update.data(), update.size());
        std::memcpy(&want[32 + 260], "vd", 2);
        std::memcpy(&want[32 + 516], bin.data(), bin.size());
        std::memcpy(&want[32 + 776], "vd", 2);
        EXPECT_EQ(Bytes(updlist), want);
    }
    {
        // Under /skip nothing is imported and the template is the program
        // that runs, as it stands.
        fs::remove(site.data() + "/UPDATE/vd");
        auto node = site.VdNode({"/skip"}, "skip.out", {{"ZORLO_LOG_LEVEL", "3"}});
        ASSERT_TRUE(node->WaitFor(kInitialized, kStartMs)) << node->Output();
        EXPECT_FALSE(Has(node->Output(), "Checking software for service \"Primary File Svc\""));
        EXPECT_FALSE(fs::exists(site.data() + "/UPDATE/vd"));
        EXPECT_TRUE(Has(site.Log(), "|  Spawned: vd\n")) << site.Log();
        EXPECT_EQ(StopWith(*node, SIGTERM), kNodeStoppedCode);
    }
    {
        // Without /service: Qelstart with Core's argument text, outside the job.
        auto core = site.Core({"/R", "1", "/T", "TCPIP"}, "core.out");
        int32_t code = -1;
        ASSERT_TRUE(core->WaitExit(kStartMs, &code)) << core->Output();
        EXPECT_EQ(code, kNodeStoppedCode);
        const std::vector<std::string> q = StubStarts(site.data(), 0);
        ASSERT_EQ(q.size(), 1u) << core->Output();
        EXPECT_EQ(Field(q[0], "args"), "/R 1 /T TCPIP");
        EXPECT_EQ(Field(q[0], "job"), "0");
        const auto pid = static_cast<uint32_t>(std::stoul(Field(q[0], "pid")));
        EXPECT_TRUE(Alive(pid));  // it outlives Core
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// An update list that is not one ends Core at start-up.
TEST(CoreNode, BadUpdateListEndsCore) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    WriteSysList(site.data(), TestAssets());
    site.Write("local.cfg", PfsSection());
    site.Write("UPDATE/UPDLIST", std::string(64, 'x'));
    auto core = site.Core({"/R", "1", "/SERVICE"}, "core.out");
    int32_t code = -1;
    ASSERT_TRUE(core->WaitExit(kStartMs, &code)) << core->Output();
    EXPECT_EQ(code, kNodeStoppedCode);
    EXPECT_TRUE(Has(core->Output(), "\nFile \"" + site.data() +
                                        "/UPDATE/UPDLIST\" appears to be corrupted."))
        << core->Output();
}

// A node without /service and with /ws: no Workstation entry, the
// file-service console started; an instance service's child sees
// ZORLO_KVQ_INSTANCE=1 with the rest of Core's environment, another does
// not; a service named in ZORLO_CORE_DBG starts under the debugger program.
TEST(CoreNode, ChildEnvironmentAndDebugger) {
    QuietEnv quiet;
    TestNode test;
    const Site site(test.root(), "127.0.0.1");
    site.PrepareSystemDisk();
    site.LinkPrograms();
    WriteSysList(site.data(), TestAssets());
    const std::string dbgsvc = site.root() + "/dbgsvc";
    fs::copy_file(Svcstub(), dbgsvc);
    const std::string script = site.root() + "/debugger.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << site.root() << "/debugger.args\n";
    chmod(script.c_str(), 0755);
    site.Write("local.cfg", PfsSection() + SvcSection("Instance", kSvcTypeKvqInstance, Svcstub()) +
                                SvcSection("Plain", kSvcA, Svcstub()) +
                                SvcSection("Debugged", kSvcB, dbgsvc, "N", "SESSION = N\n"));
    auto core = site.Core({"/R", "1", "/ws"}, "core.out",
                          {{"ZORLO_SVCSTUB_MARK", "here"},
                           {"TZ", "UTC0"},
                           {"ZORLO_CORE_DBG", "/x/other,-q -x " + dbgsvc + ",/x/more"},
                           {"ZORLO_DEBUGGER_PROGRAM", script}});
    ASSERT_TRUE(core->WaitFor(kInitialized, kStartMs)) << core->Output();
    SvcEntry e;
    EXPECT_FALSE(ReadServiceEntry(kSvcTypeWorkstation, &e));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !StubStarts(site.data(), 10).empty() &&  // the file-service console
                   !StubStarts(site.data(), kSvcTypeKvqInstance).empty() &&
                   !StubStarts(site.data(), kSvcA).empty();
        },
        10000));
    const std::vector<std::string> instance = StubStarts(site.data(), kSvcTypeKvqInstance);
    ASSERT_EQ(instance.size(), 1u);
    EXPECT_EQ(Field(instance[0], "instance"), "1");
    EXPECT_EQ(Field(instance[0], "temp"), site.root() + "/temp");
    EXPECT_EQ(Field(instance[0], "mark"), "here");
    EXPECT_EQ(Field(instance[0], "tz"), "<unset>");  // the file-service host's own zone
    const std::vector<std::string> plain = StubStarts(site.data(), kSvcA);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(Field(plain[0], "instance"), "<unset>");
    EXPECT_EQ(Field(plain[0], "mark"), "here");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(site.root() + "/debugger.args"); }, 10000));
    EXPECT_EQ(NodeProcess::ReadFile(site.root() + "/debugger.args"),
              "-q -x " + dbgsvc + " " + std::to_string(kSvcB) + " 0\n");
    EXPECT_EQ(StopWith(*core, SIGTERM), kNodeStoppedCode);
}

}  // namespace
