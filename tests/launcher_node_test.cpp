// The launcher running the real node: `zorloconfigure --defaults`, then
// `zorlo` starts Core, which starts Conduit and Vd on a fresh System disk;
// vdclient reaches the file service; the menu, a stop signal and the job end
// the node; a configuration change restarts Core.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>

#include "platform/host/registry.h"
#include "platform/kernel/test_process.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "tests/launchernode.h"

namespace fs = std::filesystem;

namespace {

// Two minutes, in milliseconds. The limit has to cover making the disk on a fresh node as well as
// Core's start.
constexpr int kStartMs = 120000;
// The text stops after "ready for use." so that it matches whatever the balloon says next. Since
// it includes the balloon, a change to icon 101 without one does not count as ready.
constexpr char kReady[] =
    "tray: NIM_MODIFY icon 101 tip \"Zorlo Solo Edition is running\" balloon \"Zorlo Solo "
    "Edition\": \"Zorlo Solo Edition is ready for use.";
constexpr char kFullCheck[] = "A full disk check is being performed";
constexpr char kUnrecognized[] = "An unrecognized core.exe exit code";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search moves on by one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The children of `parent` whose program name is `name`.
std::vector<pid_t> Children(pid_t parent, const std::string& name) {
    // /proc names each process by its number, and its stat file begins like "412 (core) S 398":
    // the number, the program name in parentheses, the state and the parent. The kernel cuts the
    // name to 15 characters, so `name` must be no longer than that.
    std::vector<pid_t> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadTextFile(e.path().string() + "/stat");
        // The name may itself contain parentheses or spaces, so it runs from the first '(' to the
        // last ')'. The parent's number starts four characters after that ')': past a space, the
        // one-letter state and another space.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const pid_t ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        if (ppid == parent && comm == name) found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// The processes of the build's `core`, `conduit` and `vd` whose ZORLO_DIR is
// `inst`.
std::vector<pid_t> NodePrograms(const std::string& inst) {
    // Looking by program file and environment, not by parent, also finds programs whose launcher
    // has already ended. The paths are made canonical because the exe link in /proc gives the
    // resolved path.
    std::vector<std::string> exes;
    for (const char* p : {"core", "conduit", "vd"})
        exes.push_back(fs::canonical(BinPath(p)).string());
    const std::string mark = "ZORLO_DIR=" + inst;
    std::vector<pid_t> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
        if (ec || std::find(exes.begin(), exes.end(), exe) == exes.end()) continue;
        const std::string env = ReadTextFile(e.path().string() + "/environ");
        // The entries of environ are separated by zero bytes. The search text has a zero byte on
        // both sides, so /tmp/a does not match /tmp/ab, nor a variable whose name merely ends in
        // ZORLO_DIR; the byte put before `env` lets the first entry match too.
        if (Has(std::string(1, '\0') + env, std::string(1, '\0') + mark + '\0'))
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// A node laid out by `zorloconfigure --defaults` in its own folder, with a
// small System disk; the launcher started with /v (Core's output in its log).
class RealNode {
  public:
    // `zorloconfigure --defaults` derives the System disk's folder from the working directory, so
    // the constructor moves into the node's root while it runs; that makes pod() come out as
    // root/zorlo-data/System. The working directory belongs to the whole test process and is put
    // back afterwards.
    RealNode() {
        std::error_code ec;
        const fs::path before = fs::current_path(ec);
        fs::current_path(launcher_.root());
        NodeProcess defaults({launcher_.inst() + "/bin/zorloconfigure", "--defaults"},
                             launcher_.root() + "/defaults.out");
        int32_t code = -1;
        EXPECT_TRUE(defaults.WaitExit(20000, &code));
        EXPECT_EQ(code, 0) << defaults.Output();
        fs::current_path(before, ec);
        RegKey key;
        EXPECT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeySetValue, &key), 0);
        // Has to come after the defaults, which store 1024 (dword 00000400) here.
        EXPECT_EQ(HostRegSetDword(key, "Pod Size", 16), 0);  // MiB: a test's disk
    }
    LauncherNode& launcher() { return launcher_; }
    std::string pod() const { return launcher_.root() + "/zorlo-data/System"; }
    std::string coreLog() const { return launcher_.inst() + "/LOGS/KVQLOCAL.LOG"; }

    // Starts the launcher and waits for the running look: Core's pid.
    pid_t StartAndWait() {
        // The checks are EXPECT because gtest's fatal ones need a function that returns void. A
        // start without a Core comes back as 0, and the caller has to check for it before using
        // the pid.
        launcher_.Start({"/v"});
        EXPECT_TRUE(launcher_.WaitFor(kReady, kStartMs)) << launcher_.Output();
        const std::vector<pid_t> core = Children(launcher_.process().pid(), "core");
        EXPECT_EQ(core.size(), 1u);
        return core.empty() ? 0 : core[0];
    }

    int32_t Vdclient(const std::vector<std::string>& args, std::string* output) {
        std::vector<std::string> argv{BinPath("vdclient")};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramRun r = RunProgram(launcher_.node(), argv);
        if (output != nullptr) *output = r.output;
        return r.code;
    }

  private:
    LauncherNode launcher_{NodeCore::kReal};
};

TEST(LauncherNode, TheNodeServesFilesAndStopsCleanlyFromTheMenuAndBySignal) {
    RealNode node;
    LauncherNode& l = node.launcher();
    const pid_t core = node.StartAndWait();
    ASSERT_GT(core, 0) << l.Output();
    EXPECT_TRUE(fs::exists(node.pod() + "/ZORLO_FS"));
    EXPECT_EQ(Children(core, "vd").size(), 1u);
    EXPECT_EQ(Children(core, "conduit").size(), 1u);

    const std::string local = l.root() + "/hello.txt", copy = l.root() + "/copy.txt";
    std::ofstream(local) << "hello from the launcher's node\n";
    std::string out;
    // The file goes in, comes back under another name and is compared with the literal text, so
    // exit codes of 0 without the data would not pass.
    ASSERT_EQ(node.Vdclient({"put", local, "System|File Drawers|hello.txt"}, &out), 0) << out;
    ASSERT_EQ(node.Vdclient({"get", "System|File Drawers|hello.txt", copy}, &out), 0) << out;
    EXPECT_EQ(ReadTextFile(copy), "hello from the launcher's node\n");

    l.Line("s");
    ASSERT_TRUE(l.WaitFor("Do you really want to shutdown the Zorlo Solo Edition?"));
    l.Line("yes");
    EXPECT_EQ(l.WaitExit(60000), 0) << l.Output();
    EXPECT_TRUE(ProcessEnds(core, 10000));
    // Exit 0 alone does not tell a normal stop from a code the launcher did not know, because once
    // the services have started both end with 0. The absence of this box does.
    EXPECT_FALSE(Has(l.Output(), kUnrecognized)) << l.Output();
    EXPECT_TRUE(Has(ReadTextFile(node.coreLog()), "Entering CoreTerminate"));
    EXPECT_TRUE(fs::exists(node.pod() + "/ZORLO_FS_MAP"));

    // The map file the stop wrote lets the next start take the quick path;
    // SIGTERM to the launcher stops the node without a question.
    const pid_t again = node.StartAndWait();
    ASSERT_GT(again, 0) << l.Output();
    EXPECT_FALSE(Has(l.Output(), kFullCheck)) << l.Output();
    l.process().Signal(SIGTERM);
    EXPECT_EQ(l.WaitExit(60000), 0) << l.Output();
    EXPECT_TRUE(ProcessEnds(again, 10000));
    // The first run printed this title with its question, so the check relies on Output() holding
    // the text of the latest start.
    EXPECT_FALSE(Has(l.Output(), "Confirm Shutdown"));
    EXPECT_FALSE(Has(l.Output(), kUnrecognized));
}

TEST(LauncherNode, KillingTheLauncherEndsTheNodeAndASecondLauncherOnlyStartsTheWorkstation) {
    RealNode node;
    LauncherNode& l = node.launcher();
    const pid_t core = node.StartAndWait();
    ASSERT_GT(core, 0) << l.Output();
    // Taken while Core lives: once it is gone its children get another parent, and Children(core,
    // ...) would no longer find them for the checks at the end.
    const std::vector<pid_t> vd = Children(core, "vd"), conduit = Children(core, "conduit");
    ASSERT_EQ(vd.size(), 1u);
    ASSERT_EQ(conduit.size(), 1u);

    NodeProcess second({l.inst() + "/bin/zorlo"}, l.root() + "/second.out", {}, true);
    second.CloseInput();
    int32_t code = -1;
    ASSERT_TRUE(second.WaitExit(30000, &code));
    EXPECT_EQ(code, 0) << second.Output();
    EXPECT_TRUE(second.WaitFor("pane: process", 10000)) << second.Output();
    EXPECT_TRUE(Children(second.pid(), "core").empty());
    EXPECT_EQ(Count(l.Output(), "Zorlo has successfully completed initialization."), 1u);

    // SIGKILL cannot be handled, so the launcher gets no chance to stop its programs; their end
    // has to come from the job.
    l.process().Signal(SIGKILL);
    EXPECT_TRUE(ProcessEnds(core, 15000));
    EXPECT_TRUE(ProcessEnds(vd[0], 15000));
    EXPECT_TRUE(ProcessEnds(conduit[0], 15000));
}

// Configure reports a change that needs a restart: Core ends with 20004 and
// starts again, and the running look comes back.
TEST(LauncherNode, AConfigurationChangeRestartsCore) {
    RealNode node;
    LauncherNode& l = node.launcher();
    // Both variables are set before StartAndWait, since the launcher inherits the environment as
    // it is when it starts. The double ends with 1, which the launcher takes as a changed
    // configuration.
    ScopedEnv component("ZORLO_CONFIGURE_PROGRAM", TestBinPath("component_double"));
    ScopedEnv changed("ZORLO_TEST_COMPONENT_EXIT", "1");
    const pid_t core = node.StartAndWait();
    ASSERT_GT(core, 0) << l.Output();
    l.Line("o");
    ASSERT_TRUE(l.WaitFor("requires a restart.  Restart now?")) << l.Output();
    l.Line("ok");
    ASSERT_TRUE(ProcessEnds(core, 60000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // WaitFor would be content with the first start's text, so the loop waits until the ready text
    // is there twice.
    while (Count(l.Output(), kReady) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count(l.Output(), kReady), 2u) << l.Output();
    EXPECT_TRUE(Has(l.Output(), "tray: NIM_MODIFY icon 102 tip \"Zorlo Solo Edition is restarting\""));
    const std::vector<pid_t> next = Children(l.process().pid(), "core");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0], core);
    // Counted before SIGTERM stops the second Core, whose end would log this line as well: at this
    // point the one entry belongs to the first Core.
    EXPECT_EQ(Count(ReadTextFile(node.coreLog()), "Entering CoreTerminate"), 1u);
    l.process().Signal(SIGTERM);
    EXPECT_EQ(l.WaitExit(60000), 0) << l.Output();
}

// A start that cannot succeed is refused before anything starts: a box
// that names the port, pod or setting, and exit 1.
TEST(LauncherNode, AStartThatCannotSucceedSaysWhyAndStartsNothing) {
    const struct {
        const char* name;
        // MISSING, as a value and inside `shown`, stands for a path that is known once the node
        // exists. The same case removes "First Run", because with that value the launcher would
        // make the absent System pod instead of refusing the start.
        std::vector<std::pair<const char*, const char*>> set;  // settings (nullptr: removed)
        bool holdFileServicePort;
        const char* shown;
    } cases[] = {
        {"a held port",
         {},
         true,
         "(UDP, the file service) on 127.0.0.1 is in use by another "
         "program or node; ZORLO_PORT_BASE (now "},
        {"no pod there",
         {{"Server Drive Paths", "MISSING"}, {"First Run", nullptr}},
         false,
         "Zorlo Solo Edition cannot start: the System pod MISSING does not exist (no "
         "MISSING/ZORLO_FS) (from \"Server Drive Paths\"). Correct \"Server Drive Paths\" in "
         "the settings (zorlo /c)."},
        {"a realm of letters",
         {{"Realm", "abc"}},
         false,
         "Zorlo Solo Edition cannot start: the setting \"Realm\" is \"abc\": a number from 1 to "
         "32767, please."},
    };
    for (const auto& c : cases) {
        RealNode node;
        LauncherNode& l = node.launcher();
        const std::string missing = l.root() + "/mistyped/System";
        RegKey key;
        ASSERT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeySetValue, &key), 0);
        for (const auto& [name, value] : c.set) {
            if (value == nullptr) {
                EXPECT_EQ(HostRegDeleteValue(key, name), 0) << name;
            } else {
                const std::string v = std::string(value) == "MISSING" ? missing : value;
                EXPECT_EQ(HostRegSetText(key, name, v), 0) << name;
            }
        }
        int held = -1;
        if (c.holdFileServicePort) {
            // The test binds the datagram endpoint itself and keeps it until the case ends, so the
            // launcher meets a port that is really in use.
            TBind req;
            ASSERT_EQ(GetMySvcEndPoint(8, &req.addr), 0);
            held = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
            ASSERT_EQ(t_bind(held, &req, nullptr), 0);
        }
        l.Start({"/v"});
        l.process().CloseInput();
        EXPECT_EQ(l.WaitExit(60000), 1) << c.name << l.Output();
        std::string shown = c.shown;
        // Repeats because the text can hold the word twice; 7 is its length. The loop ends because
        // the path put in does not contain the word.
        for (size_t at; (at = shown.find("MISSING")) != std::string::npos;)
            shown.replace(at, 7, missing);
        EXPECT_TRUE(Has(l.Output(), shown)) << c.name << l.Output();
        EXPECT_TRUE(NodePrograms(l.inst()).empty()) << c.name;
        EXPECT_FALSE(fs::exists(node.coreLog())) << c.name << ": Core never ran";
        EXPECT_FALSE(fs::exists(node.pod())) << c.name << ": no disk was made";
        if (held >= 0) t_close(held);
    }
}

// Core ends with its stop code before its services started (here: an update
// list that is not one): the box says so with Core's last log line, and the
// launcher ends with 1.
TEST(LauncherNode, ACoreThatEndsWhileStartingIsAFailedStart) {
    RealNode node;
    LauncherNode& l = node.launcher();
    fs::create_directories(l.inst() + "/UPDATE");
    std::ofstream(l.inst() + "/UPDATE/UPDLIST") << std::string(64, 'x');
    l.Start();
    l.process().CloseInput();
    // The same code 20003 after the services-started notice would be an ordinary stop and give 0.
    EXPECT_EQ(l.WaitExit(kStartMs), 1) << l.Output();
    EXPECT_TRUE(Has(l.Output(),
                    "Zorlo Solo Edition did not start: core ended with exit code 20003 "
                    "(0x00004E23) before its services had started. It said last (in "
                    "its log " +
                        node.coreLog() + "):\nFile \"" + l.inst() +
                        "/UPDATE/UPDLIST\" appears to be corrupted.\nPlease delete or "
                        "replace file."))
        << l.Output();
    EXPECT_TRUE(NodePrograms(l.inst()).empty());
}

}  // namespace
