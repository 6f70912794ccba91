// The launcher (build/bin/zorlo) as a user runs it, with a test double of Core
// that records each run and ends as the test plans: its switches, Core's exit
// codes, the settings turned into Core's environment and command line, the
// first run with the real volprep, the update list, and the menu driven
// through terminal lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/host/adapters.h"
#include "platform/host/registry.h"
#include "platform/host/windowmsg.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/updlistfile.h"
#include "tests/launchernode.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUnrecognized[] = "An unrecognized core.exe exit code";
constexpr char kDidNotStart[] = "Zorlo Solo Edition did not start: core ended with exit code";
// Core's stop without a message: the launcher ends with 0 whether or not the
// services had started.
constexpr char kQuietEnd[] = "exit=0x40010004";
constexpr char kUsage[] = "Usage: Zorlo.exe [/a] [/c] [/v]";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// For conditions that do not show in the launcher's output, such as a file appearing. The
// condition is looked at before the clock, so it is tested at least once even with `ms` 0, and one
// that comes true during the last sleep still counts.
template <typename Pred>
bool Eventually(Pred pred, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Switches

TEST(LauncherSwitches, EachSwitchDoesItsOneThing) {
    // An argument without a switch sign, like boot, changes nothing, and /admin is not read as /a:
    // Core runs and the component does not. An unknown letter or a bare "/" gives the usage text
    // and 1639, and "-Z" shows that '-' introduces a switch as well. /o and /i print their text
    // and end without Core.
    const struct {
        std::vector<std::string> args;
        int32_t code;
        size_t coreRuns;
        const char* shown;  // text of the output, "" for none
        bool component;     // the configuration component ran
    } cases[] = {
        {{}, 0, 1, "", false},
        {{"boot"}, 0, 1, "", false},
        {{"/x"}, 1639, 0, kUsage, false},
        {{"/"}, 1639, 0, "/v - run with visible service windows", false},
        {{"-Z"}, 1639, 0, kUsage, false},
        {{"/admin"}, 0, 1, "", false},
        {{"/a", "/c"}, 0, 0, "", true},
        {{"/o"}, 0, 0, "To open this Zorlo Container file, drag it to the Zorlo Workstation Desktop.",
         false},
        {{"/i"}, 0, 0, "Zorlo Solo Edition version 4.3.5\nZorlo Server version 4.3.5", false},
    };
    for (const auto& c : cases) {
        // Each case gets a node of its own, because the record of Core's runs, the settings and
        // the component's record would otherwise carry over into the next.
        LauncherNode node;
        node.WriteConfigured();
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
        ScopedEnv component("ZORLO_CONFIGURE_PROGRAM", TestBinPath("component_double"));
        // The component double writes this file when it is called, so the file's existence tells
        // whether a switch started the configuration.
        ScopedEnv calls("ZORLO_TEST_COMPONENT_RECORD", node.root() + "/calls");
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        EXPECT_EQ(node.Run(c.args), c.code) << name << node.Output();
        EXPECT_EQ(node.Runs().size(), c.coreRuns) << name;
        if (c.shown[0] != '\0') {
            EXPECT_TRUE(Has(node.Output(), c.shown)) << name << node.Output();
        }
        EXPECT_EQ(fs::exists(node.root() + "/calls"), c.component) << name;
        // A refused command line ends before the tray icon is added.
        if (c.code == 1639) {
            EXPECT_FALSE(Has(node.Output(), "tray: NIM_ADD")) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// Core's exit codes

// A stop code after the services-started notice ends the launcher with 0;
// before it, the start failed: a box with Core's last log line and exit 1.
TEST(LauncherExitCodes, StopCodesEndTheLauncherRestartStartsCoreAgain) {
    // The double reads the plan: commas separate one run from the next, plus signs the steps of a
    // run. "exit=20004,exit=0x40010004" is a first run that asks for a restart and a second that
    // ends, which is why that row expects two runs. "hold" keeps Core alive until the test sends
    // SIGUSR2. The launcher prints a code as a signed number and in hexadecimal, so 0xFFFFFFFF
    // also appears as -1.
    const struct {
        const char* plan;
        size_t runs;
        int32_t code;
        const char* message;  // nullptr: neither the failed start's nor the unrecognized box
    } cases[] = {
        {"notice+hold+exit=0", 1, 0, nullptr},
        {"notice+hold+exit=20002", 1, 0, nullptr},
        {"notice+hold+exit=20003", 1, 0, nullptr},
        {"notice+hold+exit=0xFFFFFFFF", 1, 0, nullptr},
        // Core ends at once after its notice: the notice still counts.
        {"notice+exit=0", 1, 0, nullptr},
        {"notice+exit=20003", 1, 0, nullptr},
        {"exit=0", 1, 1,
         "did not start: core ended with exit code 0 (0x00000000) before its "
         "services had started. It said last (in its log "},
        {"exit=20002", 1, 1, "core ended with exit code 20002 (0x00004E22)"},
        {"exit=20003", 1, 1, "core ended with exit code 20003 (0x00004E23)"},
        {"exit=0xFFFFFFFF", 1, 1, "core ended with exit code -1 (0xFFFFFFFF)"},
        {"exit=0x40010004", 1, 0, nullptr},
        {"exit=1", 1, 1,
         "An unrecognized core.exe exit code 1 (0x00000001) was returned.  core.exe will not be "
         "restarted."},
        {"notice+hold+exit=1", 1, 0, "An unrecognized core.exe exit code 1 (0x00000001)"},
        {"exit=20004,exit=0x40010004", 2, 0, nullptr},
    };
    for (const auto& c : cases) {
        LauncherNode node;
        node.WriteConfigured({"\"Realm\"=\"5\""});
        fs::create_directories(node.inst() + "/LOGS");
        // Written before the start so that the box has something to quote. The last line says
        // merely that Core is ending, so the launcher must pass over it and take the one before,
        // without its time and number: "Core's last words".
        std::ofstream(node.inst() + "/LOGS/KVQLOCAL.LOG")
            << "12:00:00.00 02 | Core's last words\n12:00:01.00 02 | Entering CoreTerminate\n";
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", c.plan);
        node.Start();
        node.process().CloseInput();
        // The signal goes out after the launcher has shown its running icon, so in these rows the
        // notice has certainly been handled before Core ends. The rows with "notice" and no "hold"
        // leave that open and must give the same result.
        if (Has(c.plan, "hold")) {
            ASSERT_TRUE(node.WaitFor("tray: NIM_MODIFY icon 101")) << c.plan << node.Output();
            ASSERT_TRUE(node.WaitForRuns(1));
            kill(static_cast<pid_t>(node.Runs()[0].pid), SIGUSR2);
        }
        EXPECT_EQ(node.WaitExit(), c.code) << c.plan << node.Output();
        const std::vector<CoreRun> runs = node.Runs();
        ASSERT_EQ(runs.size(), c.runs) << c.plan;
        for (const CoreRun& r : runs)
            EXPECT_EQ(r.Line(), "core /R 1 /T TCPIP /SERVICE") << c.plan;
        const std::string out = node.Output();
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(out, c.message)) << out;
        } else {
            EXPECT_FALSE(Has(out, kUnrecognized)) << c.plan << out;
            EXPECT_FALSE(Has(out, kDidNotStart)) << c.plan << out;
        }
        // Exit code 1 has a box of its own. When it comes before the notice both descriptions
        // would fit, and the launcher must show the unrecognized-code box without the failed-start
        // box.
        if (Has(c.plan, "exit=1")) {
            EXPECT_FALSE(Has(out, kDidNotStart)) << "one box: " << out;
        }
        // These rows are the failed starts: the box names the log file and quotes Core's entry on
        // the line below.
        if (c.code == 1 && !Has(c.plan, "exit=1")) {
            EXPECT_TRUE(Has(out, node.inst() + "/LOGS/KVQLOCAL.LOG):\nCore's last words")) << out;
        }
        EXPECT_TRUE(Has(out, "tray: NIM_DELETE")) << c.plan;
    }
}

TEST(LauncherExitCodes, AnUpdateRunThatStopsRunsAgainAsAnOrdinaryRun) {
    LauncherNode node;
    // The stored "Update Run" text is used as Core's whole command line, and "Install File"
    // reaches that run as ZORLO_UPDATE_FILE. Code 20003 before the notice is otherwise a failed
    // start; after an update run it leads to a second run instead, with the ordinary line, without
    // the variable and with "Update Run" gone from the settings. The exit code 0 belongs to that
    // second run.
    node.WriteConfigured({"\"Update Run\"=\"core /R 1 /T TCPIP /UPDATEONLY\"",
                          "\"Install File\"=\"/media/zorlo.inst\""});
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", std::string("exit=20003,") + kQuietEnd);
    EXPECT_EQ(node.Run(), 0) << node.Output();
    const std::vector<CoreRun> runs = node.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Line(), "core /R 1 /T TCPIP /UPDATEONLY");
    EXPECT_EQ(runs[0].Env("ZORLO_UPDATE_FILE"), "/media/zorlo.inst");
    EXPECT_EQ(runs[1].Line(), "core /R 1 /T TCPIP /SERVICE");
    EXPECT_FALSE(runs[1].Has("ZORLO_UPDATE_FILE"));
    EXPECT_FALSE(Has(node.Settings(), "Update Run"));
    EXPECT_TRUE(Has(node.Output(), "A Zorlo Solo Edition update is in progress."));
    EXPECT_TRUE(Has(node.Output(), "tray: NIM_MODIFY icon 102 tip \"Zorlo Solo Edition is updating\""));
}

// ---------------------------------------------------------------------------
// Settings to Core's environment and command line

struct SettingsCase {
    // INST and DATA inside `values` and inside the values of `env` stand for the node's
    // installation folder and its data folder; `args`, `parentEnv` and `line` are used as written.
    const char* name;
    std::vector<std::string> values;   // besides Directory, Realm, Server Drive Paths
    std::vector<std::string> args;     // the launcher's
    std::vector<std::pair<std::string, std::string>> parentEnv;  // the launcher's own
    std::string line;                  // Core's command line, "" not checked
    std::vector<std::pair<std::string, std::string>> env;  // "(unset)" for absent
};

TEST(LauncherSettings, ValuesBecomeCoresEnvironmentAndCommandLine) {
    // With neither an address setting nor an adapter, Core gets the address and mask of the first
    // interface. The expectations are therefore read from the host the test runs on, and at least
    // one interface must exist.
    std::vector<HostIPv4Interface> adapters;
    ASSERT_EQ(HostListIPv4Interfaces(&adapters), 0);
    ASSERT_FALSE(adapters.empty());
    // Core would inherit a variable that the launcher merely left alone. The parent therefore sets
    // each of these, and the case built from the two lists passes if the launcher actively removes
    // them when the setting behind them is absent.
    std::vector<std::pair<std::string, std::string>> removedSet, removedWant;
    for (const char* v :
         {"ZORLO_FS_CHECK_SEQUENTIALLY", "ZORLO_FS_CHECKFS", "ZORLO_RWS_REALM_NAME",
          "ZORLO_RWS_PKT_TIMEOUT", "ZORLO_DXS_TRACE_LEVEL", "ZORLO_DBS_TRACE_LEVEL",
          "ZORLO_DEFAULT_FONT", "ZORLO_CONSOLE_MAXIMIZED", "ZORLO_VDP_READ_SIZE",
          "ZORLO_VDP_WRITE_SIZE", "ZORLO_VDP_SHORT_TIMEOUT", "ZORLO_VDP_LONG_TIMEOUT",
          "CADEBUGLEVEL", "AM_MESSAGE_LEVEL", "ZORLO_FT_LOG", "ZORLO_LOG_LEVEL", "ZORLO_MMG_LOG",
          "ZORLO_HOST_NAME", "ZORLO_FAST_STARTUP", "ZORLO_WS_NO_RELOCATE", "ZORLO_INSTALL_FILE"}) {
        removedSet.emplace_back(v, "from the parent");
        removedWant.emplace_back(v, "(unset)");
    }
    // The command line has a fixed order: /R with the realm, the "Command Line" text or its
    // default, then /A and /SKIP. Adapter 2 with updates disabled thus gives "core /R 1 /T TCPIP
    // /SERVICE /BASE /A 2 /SKIP". Without /v the console is hidden. A server address without a
    // timeout gives 6, while a timeout without a server address is dropped. The host name of 257
    // letters is one over the limit and counts as absent.
    const std::vector<SettingsCase> cases = {
        {"realm and defaults",
         {"\"Realm\"=\"3\"", "\"Options\"=dword:00000001"},
         {},
         {},
         "core /R 3 /T TCPIP /SERVICE",
         {{"ZORLO_DEFAULT_LANGUAGE", "ENGLISH"},
          {"ZORLO_CONSOLE_HIDDEN", "YES"},
          {"ZORLO_FS_PATHS", "DATA/System"},
          {"ZORLO_LMM_CACHE_DIR", "INST/LMM"},
          {"ZORLO_PRIVATE_OVERLAY_DIR", "INST/NODEOVLY"},
          {"ZORLO_BROADCAST_ADDR", adapters[0].address},
          {"ZORLO_NET_MASK", adapters[0].mask},
          {"ZORLO_RWS_REALM_NET_MASK", adapters[0].mask}}},
        {"adapter, no updates, a broadcast address",
         {"\"Adapter\"=\"2\"", "\"Disable Software Updates\"=dword:00000001",
          "\"Broadcast Address\"=\"10.1.255.255\"", "\"Subnet Mask\"=\"255.255.0.0\"",
          "\"Command Line\"=\"/T TCPIP /SERVICE /BASE\"", "\"Default Language\"=\"FRENCH\""},
         {"/v"},
         {},
         "core /R 1 /T TCPIP /SERVICE /BASE /A 2 /SKIP",
         {{"ZORLO_BROADCAST_ADDR", "10.1.255.255"},
          {"ZORLO_NET_MASK", "255.255.0.0"},
          {"ZORLO_RWS_REALM_NET_MASK", "255.255.0.0"},
          {"ZORLO_DEFAULT_LANGUAGE", "FRENCH"},
          {"ZORLO_CONSOLE_HIDDEN", "(unset)"}}},
        {"0.0.0.0 takes adapter 1's address and mask",
         {"\"Adapter\"=\"1\"", "\"Broadcast Address\"=\"0.0.0.0\""},
         {},
         {},
         "core /R 1 /T TCPIP /SERVICE /A 1",
         {{"ZORLO_BROADCAST_ADDR", adapters[0].address}, {"ZORLO_NET_MASK", adapters[0].mask}}},
        {"a trailing '/' of Directory goes; an empty PATH gets no ':'",
         {"\"Directory\"=\"INST/\""},
         {},
         {{"PATH", ""}},
         "",
         {{"ZORLO_DIR", "INST"}, {"PATH", "INST/NODEOVLY:INST/bin:INST/lib:INST/LMM"}}},
        {"the PATH before is kept after the installation's",
         {},
         {},
         {{"PATH", "/usr/bin:/bin"}},
         "",
         {{"PATH", "INST/NODEOVLY:INST/bin:INST/lib:INST/LMM:/usr/bin:/bin"}}},
        {"options without bit 0 force the custom size",
         {"\"Options\"=dword:00000000", "\"Rows\"=\"30\""},
         {},
         {},
         "",
         {{"ZORLO_WS_ROWS", "30"}, {"ZORLO_WS_COLS", "0"}}},
        {"a stored 0 ends as full screen",
         {"\"Options\"=dword:00000001", "\"Current Screen Size\"=dword:00000000"},
         {},
         {{"ZORLO_WS_ROWS", "9"}, {"ZORLO_WS_COLS", "9"}},
         "",
         {{"ZORLO_WS_ROWS", "(unset)"}, {"ZORLO_WS_COLS", "(unset)"}}},
        {"every absent value removes its variable", {}, {}, removedSet, "", removedWant},
        {"present values set theirs",
         {"\"Check File System\"=\"YES\"", "\"Log Level\"=\"3\"", "\"Install File\"=\"/i.file\"",
          "\"Server Address\"=\"dirhost\""},
         {},
         {},
         "",
         {{"ZORLO_FS_CHECKFS", "YES"},
          {"ZORLO_LOG_LEVEL", "3"},
          {"ZORLO_INSTALL_FILE", "/i.file"},
          {"ZORLO_RWS_REALM_NAME", "dirhost"},
          {"ZORLO_RWS_PKT_TIMEOUT", "6"}}},
        {"a packet timeout without a server address is removed",
         {"\"Packet Timeout\"=\"9\""},
         {},
         {{"ZORLO_RWS_PKT_TIMEOUT", "5"}},
         "",
         {{"ZORLO_RWS_PKT_TIMEOUT", "(unset)"}}},
        {"a dword where text is expected, and a text over 256 characters, count as absent",
         {"\"Default Language\"=dword:00000001",
          "\"Host Name\"=\"" + std::string(257, 'h') + "\""},
         {},
         {},
         "",
         {{"ZORLO_DEFAULT_LANGUAGE", "ENGLISH"}, {"ZORLO_HOST_NAME", "(unset)"}}},
    };
    for (const SettingsCase& c : cases) {
        LauncherNode node;
        // Replaces each occurrence, searching from the start again every time: a PATH expectation
        // holds INST four times. The loop ends as long as the node's own paths contain neither
        // word.
        const auto fill = [&node](std::string text) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"INST", node.inst()},
                                           {"DATA", node.root() + "/data"}}) {
                for (size_t at; (at = text.find(from)) != std::string::npos;)
                    text.replace(at, from.size(), to);
            }
            return text;
        };
        std::vector<std::string> values;
        for (const std::string& v : c.values)
            values.push_back(fill(v));
        // The first line of a name counts: the case's own values go before the defaults.
        std::vector<std::string> ordered = values;
        ordered.push_back("\"Directory\"=\"" + node.inst() + "\"");
        ordered.push_back("\"Realm\"=\"1\"");
        ordered.push_back("\"Server Drive Paths\"=\"" + node.root() + "/data/System\"");
        node.WriteSettings(ordered);
        LauncherNode::StandInPod(node.root() + "/data/System");
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
        // The vector keeps the variables set until the case ends: the launcher inherits them when
        // Run starts it, and they must not reach the next case.
        std::vector<std::unique_ptr<ScopedEnv>> parent;
        for (const auto& [n, v] : c.parentEnv)
            parent.push_back(std::make_unique<ScopedEnv>(n.c_str(), v));
        ASSERT_EQ(node.Run(c.args), 0) << c.name << node.Output();
        const std::vector<CoreRun> runs = node.Runs();
        ASSERT_EQ(runs.size(), 1u) << c.name << node.Output();
        // Core runs in the installation folder, also in the case whose Directory ends in '/'.
        EXPECT_EQ(runs[0].cwd, node.inst()) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(runs[0].Line(), c.line) << c.name;
        }
        for (const auto& [n, v] : c.env)
            EXPECT_EQ(runs[0].Env(n), fill(v)) << c.name << ": " << n;
    }
}

TEST(LauncherSettings, StoredScreenSizesFollowTheOptions) {
    // Bit 0 of "Options" clear forces the custom size, 0x9c46 (40006). With the bit set, a stored
    // 0 becomes full screen, 0x9c45, while a stored 0x9c44, the windowed size, stays. The launcher
    // writes the result back, so the settings file is what is checked here, not Core's
    // environment.
    const struct {
        const char* options;
        const char* stored;
        const char* want;
    } cases[] = {
        {"\"Options\"=dword:00000000", nullptr, "\"Current Screen Size\"=dword:00009c46"},
        {"\"Options\"=dword:00000001", "\"Current Screen Size\"=dword:00000000",
         "\"Current Screen Size\"=dword:00009c45"},
        {"\"Options\"=dword:00000001", "\"Current Screen Size\"=dword:00009c44",
         "\"Current Screen Size\"=dword:00009c44"},
    };
    for (const auto& c : cases) {
        LauncherNode node;
        std::vector<std::string> values = {c.options};
        if (c.stored != nullptr) values.push_back(c.stored);
        node.WriteConfigured(values);
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
        ASSERT_EQ(node.Run(), 0);
        EXPECT_TRUE(Has(node.Settings(), c.want)) << node.Settings();
    }
}

// A required value that is missing asks whether to update the settings, and
// the launcher ends without Core (0: the question gets no answer, No); so
// does a folder without Core. A value that must be a number and is not one
// is refused before anything starts (1).
TEST(LauncherSettings, MissingValuesAskAndEndWithoutCore) {
    std::vector<HostIPv4Interface> adapters;
    ASSERT_EQ(HostListIPv4Interfaces(&adapters), 0);
    // The adapter case asks for the number after the last interface, 3 on a host with two; 4 is
    // the highest the setting allows, and a larger one would give the range message instead. In
    // the last case the stored text has 9 + 240 = 249 characters, short enough to count as a
    // value, and "core /R 1 " in front makes 259, over the limit of 256.
    const struct {
        std::vector<std::string> values;
        int32_t code;
        const char* shown;
    } cases[] = {
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\""},
         0,
         "The required Zorlo Solo Edition registry value 'Server Drive Paths' was not found.  Do "
         "you want to update your settings now?"},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\"", "\"Server Drive Paths\"=\"DATA\"",
          "\"Broadcast Address\"=\"10.0.0.255\""},
         0,
         "registry value 'Subnet Mask' was not found."},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\"", "\"Server Drive Paths\"=\"DATA\"",
          "\"Adapter\"=\"" + std::to_string(std::min<size_t>(adapters.size() + 1, 4)) + "\""},
         0,
         "The specified network adapter is not valid.  Please select a valid network adapter "
         "number."},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\"", "\"Server Drive Paths\"=\"DATA\"",
          "\"Adapter\"=\"two\""},
         1,
         "Zorlo Solo Edition cannot start: the setting \"Adapter\" is \"two\": a number from 0 "
         "to 4, please. Change it with the configuration (zorlo /c) or in "},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"abc\"", "\"Server Drive Paths\"=\"DATA\""},
         1,
         "the setting \"Realm\" is \"abc\": a number from 1 to 32767, please."},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\"", "\"Server Drive Paths\"=\"DATA\"",
          "\"Pod Size\"=\"2048\""},
         1,
         "the setting \"Pod Size\" is the text \"2048\": a number (dword:XXXXXXXX in the "
         "settings file), please."},
        {{"\"Directory\"=\"/\"", "\"Realm\"=\"1\"", "\"Server Drive Paths\"=\"DATA\""},
         0,
         "Unable to locate core.exe in / directory tree."},
        {{"\"Directory\"=\"INST\"", "\"Realm\"=\"1\"",
          "\"Command Line\"=\"/T TCPIP " + std::string(240, 'x') + "\"",
          "\"Server Drive Paths\"=\"DATA\""},
         0,
         "Zorlo Solo Edition failed to start. Core's command line is longer than 256 characters."},
    };
    for (const auto& c : cases) {
        LauncherNode node;
        // A pod exists, so that a start is refused for the setting under test and not for an
        // absent disk.
        LauncherNode::StandInPod(node.root() + "/data/System");
        std::vector<std::string> values;
        for (std::string v : c.values) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"INST", node.inst()},
                                           {"DATA", node.root() + "/data/System"}}) {
                // One replacement per word is enough, since no value here holds a word twice. DATA
                // stands for the System pod itself in this test, not for the data folder as in the
                // test of Core's environment.
                if (const size_t at = v.find(from); at != std::string::npos)
                    v.replace(at, from.size(), to);
            }
            values.push_back(v);
        }
        node.WriteSettings(values);
        ScopedEnv path("PATH", "/usr/bin:/bin");
        EXPECT_EQ(node.Run(), c.code) << c.shown;
        EXPECT_TRUE(Has(node.Output(), c.shown)) << node.Output();
        EXPECT_TRUE(node.Runs().empty()) << c.shown;
    }
}

TEST(LauncherSettings, ANodeNotConfiguredOffersTheComponent) {
    // In the last row the component stores Realm 2 over the 1 written by the test. Core's line
    // with /R 2 shows that the launcher reads the settings again after the component has ended
    // instead of going on with what it had.
    const struct {
        const char* answer;
        const char* componentSets;  // "" for a component that writes nothing
        const char* shown;
        size_t coreRuns;
    } cases[] = {
        {"no", "", "Zorlo Solo Edition cannot be used until it has been configured.", 0},
        {"yes", "",
         "Zorlo Solo Edition has not been configured correctly.  Please refer to the Zorlo "
         "documentation for assistance.",
         0},
        {"yes", "Directory=INST;Realm=2;Server Drive Paths=DATA", "", 1},
    };
    for (const auto& c : cases) {
        LauncherNode node;
        node.WriteSettings({"\"Realm\"=\"1\""});  // no Directory
        LauncherNode::StandInPod(node.root() + "/data/System");
        std::string set = c.componentSets;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"INST", node.inst()},
                                       {"DATA", node.root() + "/data/System"}}) {
            if (const size_t at = set.find(from); at != std::string::npos)
                set.replace(at, from.size(), to);
        }
        ScopedEnv component("ZORLO_CONFIGURE_PROGRAM", TestBinPath("component_double"));
        ScopedEnv values("ZORLO_TEST_COMPONENT_SET", set);
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
        node.Start();
        ASSERT_TRUE(node.WaitFor("Zorlo Solo Edition has not been configured.  Do you want to run "
                                 "Zorlo Solo Edition configuration now?"))
            << node.Output();
        node.Line(c.answer);
        // Declining, and a component that leaves the node unconfigured, are no errors: the exit
        // code is 0 in these rows too, and the run count tells whether Core started.
        EXPECT_EQ(node.WaitExit(), 0) << node.Output();
        if (c.shown[0] != '\0') {
            EXPECT_TRUE(Has(node.Output(), c.shown)) << node.Output();
        }
        EXPECT_EQ(node.Runs().size(), c.coreRuns) << c.answer << " " << c.componentSets;
        if (c.coreRuns == 1) {
            EXPECT_EQ(node.Runs()[0].Line(), "core /R 2 /T TCPIP /SERVICE");
        }
    }
}

// ---------------------------------------------------------------------------
// First run with the real volprep

std::vector<std::string> FirstRunValues(const LauncherNode& node, const std::string& drivePaths) {
    // The /FIRST switch in the stored line marks a first run in Core's record; an ordinary run
    // lacks it. Adapter 1 and the disabled updates add "/A 1 /SKIP" behind the stored line. The
    // pod size of 4 keeps the disk that volprep makes small.
    return {"\"Directory\"=\"" + node.inst() + "\"", "\"Realm\"=\"1\"",
            "\"Server Drive Paths\"=\"" + drivePaths + "\"",
            "\"First Run\"=\"core /R 1 /T TCPIP /SERVICE /FIRST\"", "\"Pod Size\"=dword:00000004",
            "\"Adapter\"=\"1\"", "\"Disable Software Updates\"=dword:00000001"};
}

TEST(LauncherFirstRun, VolprepMakesTheSystemDiskAndTheRestartEndsTheFirstRun) {
    LauncherNode node;
    // The launcher expands %ZD% in "Server Drive Paths" from its environment, so the variable is
    // set before Run, and the disk must appear in root/zd/Pods/System.
    ScopedEnv zd("ZD", node.root() + "/zd");
    const std::string other = node.root() + "/elsewhere/Other";
    LauncherNode::StandInPod(other);
    node.WriteSettings(FirstRunValues(node, "%ZD%/Pods/System," + other));
    // Core's restart code marks the first run as done: after it "First Run" and "Pod Size" are
    // gone and the second command line has no /FIRST. A first run that ends with a stop code keeps
    // both values, as the next test shows.
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", std::string("exit=20004,") + kQuietEnd);
    ASSERT_EQ(node.Run(), 0) << node.Output();
    EXPECT_TRUE(fs::exists(node.root() + "/zd/Pods/System/ZORLO_FS")) << node.Output();
    EXPECT_EQ(fs::file_size(other + "/ZORLO_FS"), 0u) << "only the System pod is made";
    const std::vector<CoreRun> runs = node.Runs();
    ASSERT_EQ(runs.size(), 2u) << node.Output();
    EXPECT_EQ(runs[0].Line(), "core /R 1 /T TCPIP /SERVICE /FIRST /A 1 /SKIP");
    EXPECT_EQ(runs[1].Line(), "core /R 1 /T TCPIP /SERVICE /A 1 /SKIP");
    EXPECT_FALSE(Has(node.Settings(), "First Run"));
    EXPECT_FALSE(Has(node.Settings(), "Pod Size"));
    EXPECT_TRUE(Has(node.Output(), "This is the first time Zorlo Solo Edition has been run on this "
                                   "system and it needs to be initialized."));
    EXPECT_TRUE(Has(node.Output(), "tray: NIM_MODIFY icon 102 tip \"Zorlo Solo Edition is "
                                   "initializing\" balloon \"Zorlo Solo Edition\": \"Zorlo Solo "
                                   "Edition is starting for the first time."));
    EXPECT_TRUE(Has(node.Output(), "tray: NIM_MODIFY icon 102 tip \"Zorlo Solo Edition is "
                                   "restarting\" balloon"));
}

TEST(LauncherFirstRun, AFirstRunWhoseCoreStopsIsAFirstRunAgainAndFindsItsDisk) {
    LauncherNode node;
    node.WriteSettings(FirstRunValues(node, node.root() + "/d/System"));
    {
        // Core stopped before its services started: a failed start.
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "exit=20003");
        ASSERT_EQ(node.Run(), 1) << node.Output();
        EXPECT_TRUE(Has(node.Output(), kDidNotStart)) << node.Output();
    }
    // The failed start leaves both values in place, so the next Run is a first run again, with the
    // same /FIRST line.
    EXPECT_TRUE(Has(node.Settings(), "\"First Run\"="));
    EXPECT_TRUE(Has(node.Settings(), "\"Pod Size\"="));
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
    ASSERT_EQ(node.Run(), 0) << node.Output();
    // The disk made by the first attempt is found and kept, and the launcher goes on to start
    // Core.
    EXPECT_TRUE(Has(node.Output(), "already holds a pod")) << node.Output();
    const std::vector<CoreRun> runs = node.Runs();
    // The record covers both calls of Run, so the second start is entry 1.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].Line(), "core /R 1 /T TCPIP /SERVICE /FIRST /A 1 /SKIP");
}

TEST(LauncherFirstRun, WhenTheDiskCannotBeMadeCoreIsNotStarted) {
    LauncherNode node;
    const std::string file = node.root() + "/afile";
    // A plain file where a folder is needed: nothing can be created below it, so making the disk
    // at afile/Pods/System fails whatever rights the test runs with.
    std::ofstream(file) << "a file, no folder\n";
    const std::string longName(300, 'x');
    ScopedEnv big("LONG", longName);
    LauncherNode::StandInPod(node.root() + "/d/Data");
    // The expansion that does not fit is found by the check before the start
    // (1); the others come from the first run's initialisation (0).
    const struct {
        std::string drivePaths;
        bool removeVolprep;
        int32_t code;
        const char* shown;
    } cases[] = {
        {node.root() + "/d/Data", false, 0,
         "Unable to find the location of the System pod in the 'Server Drive Paths' setting."},
        {"%LONG%/System", false, 1,
         "An internal error occurred while trying to expand environment strings."},
        {file + "/Pods/System", false, 0,
         "The Zorlo System disk cannot be initialized due to an unexpected error.  Installation "
         "cannot continue."},
        {node.root() + "/d/System", true, 0,
         "The Zorlo System disk cannot be initialized due to a missing component."},
    };
    for (const auto& c : cases) {
        // The cases share one node, and volprep stays removed, so the row that asks for this has
        // to be the last.
        if (c.removeVolprep) fs::remove(node.inst() + "/bin/volprep");
        node.WriteSettings(FirstRunValues(node, c.drivePaths));
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", kQuietEnd);
        EXPECT_EQ(node.Run(), c.code) << c.drivePaths;
        EXPECT_TRUE(Has(node.Output(), c.shown)) << node.Output();
        EXPECT_TRUE(node.Runs().empty()) << c.shown;
        // The value stays, so the next start tries to initialize again.
        EXPECT_TRUE(Has(node.Settings(), "\"First Run\"="));
    }
}

// ---------------------------------------------------------------------------
// The update list, written with the shared codec; the double puts it in
// place and ends with 20004.

constexpr char kUpdateFailed[] =
    "The Zorlo Solo Edition components failed to update.  Zorlo Solo Edition is terminating.";

// `count` is passed apart from `entries` so that a test can write a header that disagrees with its
// list. The header is encoded in full, but a version 1 list gets just the first kUpdListHeadBytes
// bytes of it, with the entries directly behind them.
std::vector<uint8_t> ListBytes(uint32_t magic, int32_t version, uint32_t flags, int32_t count,
                               const std::vector<UpdListEntry>& entries) {
    UpdListHeader h;
    h.magic = magic;
    h.version = version;
    h.count = count;
    h.flags = flags;
    uint8_t header[kUpdListHeaderBytes];
    UpdListEncodeHeader(h, header);
    std::vector<uint8_t> bytes(header, header + (version > 1 ? kUpdListHeaderBytes
                                                             : kUpdListHeadBytes));
    for (const UpdListEntry& e : entries) {
        uint8_t rec[kUpdListEntryBytes];
        UpdListEncodeEntry(e, rec);
        bytes.insert(bytes.end(), rec, rec + sizeof rec);
    }
    return bytes;
}

std::vector<uint8_t> ReadyList(const std::vector<UpdListEntry>& entries) {
    // What a finished list looks like: version 2, the committed flag and a count that agrees with
    // the entries. A test that needs one of these wrong calls ListBytes itself.
    return ListBytes(kUpdListMagic, 2, kUpdListCommitted, static_cast<int32_t>(entries.size()),
                     entries);
}

// A node whose Core writes `list` and asks for a restart, with files a, b and
// c in the update folder.
struct UpdateNode {
    // `node` comes first because the members below take their paths from it while they are
    // initialized, and members are initialized in the order of their declaration. They are
    // destroyed in the reverse order, so the variables go before the node does.
    LauncherNode node;
    ScopedEnv listEnv{"ZORLO_TEST_CORE_LIST", node.root() + "/list.bin"};
    // The first run puts the list in place and asks for a restart; a second run, if the launcher
    // gets that far, ends quietly. The number of runs thus tells whether the launcher got through
    // the list.
    ScopedEnv plan{"ZORLO_TEST_CORE_PLAN", std::string("list+exit=20004,") + kQuietEnd};
    std::string update = node.inst() + "/UPDATE";
    std::string bin = node.inst() + "/bin";

    // The tests below pass an empty list and write list.bin again afterwards, since their entries
    // need the paths of this node.
    explicit UpdateNode(const std::vector<uint8_t>& list) {
        node.WriteConfigured();
        for (const char* f : {"a", "b", "c"})
            std::ofstream(update + "/" + f) << "new " << f << "\n";
        WriteHostFile(node.root() + "/list.bin", list);
    }
    UpdListEntry Entry(const std::string& src, const std::string& dstDir,
                       const std::string& dst) const {
        return UpdListEntry{update, src, dstDir, dst};
    }
};

TEST(LauncherUpdateList, AListThatFailsACheckMovesNothingAndStops) {
    const auto entry = [](const std::string& update, const std::string& name,
                          const std::string& dstDir) {
        return UpdListEntry{update, name, dstDir, name};
    };
    // Each list is made by a function, because its paths are known once the node exists. A row
    // breaks one rule and leaves the rest of the list in order, so that no other check can be the
    // one that refuses it.
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>(const UpdateNode&)> list;
    } cases[] = {
        {"bad magic",
         [&](const UpdateNode& u) {
             return ListBytes(0x12345678, 2, kUpdListCommitted, 1, {entry(u.update, "a", u.bin)});
         }},
        {"version 2 not ready",
         [&](const UpdateNode& u) { return ListBytes(kUpdListMagic, 2, 0, 1, {entry(u.update, "a", u.bin)}); }},
        {"count 0", [&](const UpdateNode&) { return ListBytes(kUpdListMagic, 2, kUpdListCommitted, 0, {}); }},
        {"count 1,000,000",
         [&](const UpdateNode& u) {
             return ListBytes(kUpdListMagic, 2, kUpdListCommitted, 1000000, {entry(u.update, "a", u.bin)});
         }},
        {"a destination out by ..",
         [&](const UpdateNode& u) { return ReadyList({entry(u.update, "a", u.bin + "/../..")}); }},
        {"an absolute destination elsewhere",
         [&](const UpdateNode& u) { return ReadyList({entry(u.update, "a", u.node.root())}); }},
        {"a name that leaves its folder",
         [&](const UpdateNode& u) {
             return ReadyList({UpdListEntry{u.update, "../UPDATE/a", u.bin, "a"}});
         }},
        {"a source outside the update folder",
         [&](const UpdateNode& u) { return ReadyList({UpdListEntry{u.bin, "zorlo", u.bin, "x"}}); }},
        {"a text that does not end inside its field",
         [&](const UpdateNode& u) {
             std::vector<uint8_t> bytes = ReadyList({entry(u.update, "a", u.bin)});
             // Fills bytes 260 to 515 of the first record, 256 in all, with 'a', so that no
             // terminating zero is left in that stretch.
             std::fill(bytes.begin() + kUpdListHeaderBytes + 260,
                       bytes.begin() + kUpdListHeaderBytes + 516, 'a');
             return bytes;
         }},
        {"a link out of the installation",
         [&](const UpdateNode& u) {
             // By its text the destination lies inside the installation, but the link leads out of
             // it, so a comparison of path names alone would accept it.
             fs::create_directory_symlink(u.node.root(), u.node.inst() + "/out");
             return ReadyList({entry(u.update, "a", u.node.inst() + "/out")});
         }},
    };
    for (const auto& c : cases) {
        UpdateNode u({});
        WriteHostFile(u.node.root() + "/list.bin", c.list(u));
        // A refused update is reported by the message; the exit code is 0 nevertheless. Core is
        // not started again, and the list and the source file stay where they were.
        EXPECT_EQ(u.node.Run(), 0) << c.name;
        EXPECT_TRUE(Has(u.node.Output(), kUpdateFailed)) << c.name << u.node.Output();
        EXPECT_EQ(u.node.Runs().size(), 1u) << c.name;
        EXPECT_TRUE(fs::exists(u.update + "/a")) << c.name;
        EXPECT_TRUE(fs::exists(u.node.listPath())) << c.name;
        // The rows that name a folder elsewhere, directly or through the link, aim at the node's
        // root, where nothing may arrive.
        EXPECT_FALSE(fs::exists(u.node.root() + "/a")) << c.name;
    }
}

TEST(LauncherUpdateList, AVersion1ListIsAppliedAndDeletedAndCoreRunsAgain) {
    UpdateNode u({});
    // A version 1 list is accepted with flags 0, which version 2 is not. Of the four entries, b
    // goes to a new folder under a new name, and "gone" has no source file: it is passed over, and
    // c after it is still moved.
    WriteHostFile(u.node.root() + "/list.bin",
                  ListBytes(kUpdListMagic, 1, 0, 4,
                            {u.Entry("a", u.bin, "a"), u.Entry("b", u.node.inst() + "/NEW", "b2"),
                             u.Entry("gone", u.bin, "gone"), u.Entry("c", u.bin, "c")}));
    ASSERT_EQ(u.node.Run(), 0) << u.node.Output();
    EXPECT_FALSE(Has(u.node.Output(), kUpdateFailed)) << u.node.Output();
    EXPECT_EQ(u.node.Runs().size(), 2u);
    EXPECT_EQ(ReadTextFile(u.bin + "/a"), "new a\n");
    EXPECT_EQ(ReadTextFile(u.node.inst() + "/NEW/b2"), "new b\n");
    EXPECT_EQ(ReadTextFile(u.bin + "/c"), "new c\n");
    EXPECT_FALSE(fs::exists(u.node.listPath()));
    // The list must be away before Core starts again, not just at the end, and the record of the
    // second run shows whether it was.
    EXPECT_FALSE(u.node.Runs()[1].listPresent);
}

TEST(LauncherUpdateList, AMoveThatFailsKeepsTheListAndTheMovesBeforeIt) {
    UpdateNode u({});
    fs::create_directories(u.bin + "/busy/inside");  // a folder no file can replace
    // The entries are worked through in order and nothing is undone: a has already moved when b
    // fails, and c is not tried. The list stays, and Core does not run again.
    WriteHostFile(u.node.root() + "/list.bin",
                  ReadyList({u.Entry("a", u.bin, "a"), u.Entry("b", u.bin, "busy"),
                             u.Entry("c", u.bin, "c")}));
    ASSERT_EQ(u.node.Run(), 0);
    EXPECT_TRUE(Has(u.node.Output(), kUpdateFailed)) << u.node.Output();
    EXPECT_TRUE(Has(u.node.Output(), "moving " + u.update + "/b to " + u.bin + "/busy failed"));
    EXPECT_EQ(u.node.Runs().size(), 1u);
    EXPECT_TRUE(fs::exists(u.bin + "/a"));
    EXPECT_TRUE(fs::exists(u.update + "/b"));
    EXPECT_TRUE(fs::exists(u.update + "/c"));
    EXPECT_TRUE(fs::exists(u.node.listPath()));
}

TEST(LauncherUpdateList, AComponentIsRegisteredAfterItsMoveOrMovedBackWhenThatFails) {
    // The component double leaves its mark and returns the given result. The mark is there in both
    // rounds, so registration was tried each time; with -5 the file must return to the update
    // folder, be gone from the target and stop the launcher without a second run.
    for (const char* result : {"0", "-5"}) {
        UpdateNode u({});
        fs::copy_file(TestBinPath("libactivex_double.so"), u.update + "/ctl.so");
        const std::string dir = u.node.inst() + "/ActiveX";
        WriteHostFile(u.node.root() + "/list.bin", ReadyList({u.Entry("ctl.so", dir, "ctl.so")}));
        ScopedEnv mark("ZORLO_TEST_ACTIVEX_MARK", u.node.root() + "/mark");
        ScopedEnv answer("ZORLO_TEST_ACTIVEX_RESULT", result);
        ASSERT_EQ(u.node.Run(), 0);
        EXPECT_EQ(ReadTextFile(u.node.root() + "/mark"), "registered\n") << result;
        if (std::string(result) == "0") {
            EXPECT_TRUE(fs::exists(dir + "/ctl.so"));
            EXPECT_EQ(u.node.Runs().size(), 2u) << u.node.Output();
        } else {
            EXPECT_TRUE(fs::exists(u.update + "/ctl.so"));
            EXPECT_FALSE(fs::exists(dir + "/ctl.so"));
            EXPECT_TRUE(Has(u.node.Output(),
                            "*** Zorlo ActiveX Self-Registration Failure: Error: failed to register "
                            "ActiveX DLL " + dir + "/ctl.so."))
                << u.node.Output();
            EXPECT_TRUE(Has(u.node.Output(), kUpdateFailed));
            EXPECT_EQ(u.node.Runs().size(), 1u);
        }
    }
}

// The launcher's own file replaced: the old one stays as zorlo.deleted, the
// new launcher starts with the same arguments and deletes it.
TEST(LauncherUpdateList, ANewLauncherTakesOverAndDeletesTheOldOne) {
    UpdateNode u({});
    // A link to the built program serves as the new launcher. Moving it moves the link itself, so
    // the build's file is not touched, and is_symlink further down recognizes the new one.
    fs::create_symlink(BinPath("zorlo"), u.update + "/zorlo");
    WriteHostFile(u.node.root() + "/list.bin", ReadyList({u.Entry("zorlo", u.bin, "zorlo")}));
    // Overrides the plan of UpdateNode for this test: the second Core reports its services and
    // stays, so that its launcher is still there to be looked at.
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "list+exit=20004,notice+wait");
    u.node.Start({"boot", "/v"});
    // The launcher the test started ends with 0 after handing over; the second run of Core then
    // belongs to the new one.
    EXPECT_EQ(u.node.WaitExit(), 0) << u.node.Output();
    ASSERT_TRUE(u.node.WaitForRuns(2)) << u.node.Output();
    const std::vector<CoreRun> runs = u.node.Runs();
    // The test did not start the new launcher itself, so its pid is found as the parent in the
    // second Core's record.
    const pid_t second = static_cast<pid_t>(runs[1].ppid);
    EXPECT_NE(runs[1].ppid, runs[0].ppid);
    // In /proc each argument is ended by a zero byte, so the comparison also proves that nothing
    // follows /v.
    const std::string cmdline = ReadTextFile("/proc/" + std::to_string(second) + "/cmdline");
    EXPECT_EQ(cmdline, u.bin + "/zorlo" + std::string(1, '\0') + "boot" + std::string(1, '\0') +
                           "/v" + std::string(1, '\0'));
    EXPECT_TRUE(fs::is_symlink(u.bin + "/zorlo"));
    // symlink_status looks at the link itself. fs::exists on the path would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.update + "/zorlo")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.bin + "/zorlo.deleted")));  // the new one deleted it
    // node.process() is the first launcher, already gone, so the test has to stop the second by
    // its own pid. Code 20003 in Core's record shows an orderly stop.
    kill(second, SIGTERM);
    EXPECT_TRUE(ProcessEnds(second, 30000));
    EXPECT_TRUE(Has(u.node.Record(), "signal 20003 " + std::to_string(runs[1].pid)));
}

// ---------------------------------------------------------------------------
// The workstation and the menu through terminal lines

constexpr char kReady[] =
    "tray: NIM_MODIFY icon 101 tip \"Zorlo Solo Edition is running\" balloon \"Zorlo Solo "
    "Edition\": \"Zorlo Solo Edition is ready for use.  Double-click this icon to start the "
    "workstation.\"";

// The pid of the `n`th workstation (1 first) the output shows, 0 when none.
pid_t PanePid(const std::string& output, int n) {
    // 14 is the length of "pane: process ". Stepping over it leaves `at` on the digits, where
    // either the next search or std::stol starts; stol stops at the first character that is no
    // digit. `n` must be at least 1.
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = output.find("pane: process ", at);
        if (at == std::string::npos) return 0;
        at += 14;
    }
    return static_cast<pid_t>(std::stol(output.substr(at)));
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(LauncherMenu, TheWorkstationStartsOnlyOnceTheServicesHaveStarted) {
    LauncherNode node;
    node.WriteConfigured({"\"Options\"=dword:00000001"});
    // This plan sends no notice, so the launcher stays in its starting state until the test
    // broadcasts the notice itself further down. Until then "open" gives a message and the menu's
    // Start item is greyed.
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "wait");
    node.Start();
    ASSERT_TRUE(node.WaitForRuns(1)) << node.Output();
    node.Line("open");
    EXPECT_TRUE(node.WaitFor("*** Zorlo Solo Edition Startup: Zorlo Solo Edition is in the process "
                             "of starting.  Please wait for the notification icon to change color"))
        << node.Output();
    node.Line("t");
    EXPECT_TRUE(node.WaitFor("menu: \"Start Zorlo Workstation\" is greyed"));
    node.Line("");
    EXPECT_TRUE(node.WaitFor("menu: [t] Start Zorlo Workstation (greyed)"));
    EXPECT_FALSE(Has(node.Output(), "[f] Full Screen"));
    // The line feed in the expected text rules out a suffix such as "(checked)" or "(greyed)".
    EXPECT_TRUE(Has(node.Output(), "menu: [c] Custom Screen Size\n"));
    EXPECT_TRUE(Has(node.Output(), "menu: [w] Windowed Screen Size\n"));

    ASSERT_EQ(HostBroadcastWindowMessage(kServicesStartedMessage, 0, 0), 0);  // as Core does
    ASSERT_TRUE(node.WaitFor(kReady)) << node.Output();
    // The requests made while Core was starting are not kept for later: no workstation has come
    // up.
    EXPECT_EQ(PanePid(node.Output(), 1), 0);
    node.Line("open");
    ASSERT_TRUE(node.WaitFor("pane: process")) << node.Output();
    EXPECT_TRUE(node.WaitFor("ZORLO_WS_ROWS=(unset) ZORLO_WS_COLS=(unset)"));  // full screen
    // A second "open" restores the windows of the running workstation; had it started another, the
    // count of two further down would be three.
    node.Line("open");
    EXPECT_TRUE(node.WaitFor("RestoreWindowsOfProcess:"));
    // The new size is stored at once as 0x9c44, but the running workstation got its size from its
    // environment when it started, so it takes a restart to use it.
    node.Line("w");
    EXPECT_TRUE(node.WaitFor("Please close the Zorlo Workstation and restart it for the screen "
                             "size changes to take effect."));
    EXPECT_TRUE(Has(node.Settings(), "\"Current Screen Size\"=dword:00009c44"));
    const pid_t first = PanePid(node.Output(), 1);
    ASSERT_GT(first, 0);
    // Without "Auto Start Workstation" the end of the workstation does not stop the node. The wait
    // is needed, since a request made while the old process lives would be for that process and
    // start no new one.
    kill(first, SIGTERM);
    ASSERT_TRUE(ProcessEnds(first, 10000));
    node.Line("t");  // the menu's Start item, now enabled
    // The windowed size shows as 0 by 0, full screen as both variables unset.
    ASSERT_TRUE(node.WaitFor("ZORLO_WS_ROWS=\"0\" ZORLO_WS_COLS=\"0\"")) << node.Output();
    EXPECT_EQ(Count(node.Output(), "pane: process"), 2u);
    node.Line("");
    EXPECT_TRUE(node.WaitFor("menu: [w] Windowed Screen Size (checked)"));
    node.Line("z");
    EXPECT_TRUE(node.WaitFor("menu: no item with the letter 'z'"));

    node.Line("s");
    ASSERT_TRUE(node.WaitFor("*** Confirm Shutdown: Do you really want to shutdown the Zorlo Solo "
                             "Edition?"));
    node.Line("yes");
    EXPECT_EQ(node.WaitExit(), 0) << node.Output();
    EXPECT_TRUE(Has(node.Record(), "signal 20003")) << node.Record();
    EXPECT_TRUE(ProcessEnds(PanePid(node.Output(), 2), 10000));
    EXPECT_TRUE(Has(node.Output(), "tray: NIM_DELETE"));
}

// With /v Core's output comes through the launcher: a line of the launcher
// begins on a line of its own after a message of Core's that ended without
// a line feed.
TEST(LauncherMenu, TheLaunchersLinesBeginOnALineOfTheirOwn) {
    LauncherNode node;
    node.WriteConfigured();
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "say=Core's message+wait");
    node.Start({"/v"});
    ASSERT_TRUE(node.WaitFor("Core's message")) << node.Output();
    // The empty line asks for the menu. It is sent after Core's message has arrived, because the
    // check needs the menu to follow directly on that unfinished line.
    node.Line("");
    ASSERT_TRUE(node.WaitFor("menu: [t]")) << node.Output();
    EXPECT_TRUE(Has(node.Output(), "Core's message\nmenu: [t]")) << node.Output();
    node.process().Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0) << node.Output();
}

TEST(LauncherMenu, WithAutoStartTheWorkstationComesWithTheNoticeAndItsEndStopsAll) {
    LauncherNode node;
    node.WriteConfigured({"\"Auto Start Workstation\"=dword:00000001"});
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
    node.Start();
    ASSERT_TRUE(node.WaitFor("pane: process")) << node.Output();
    EXPECT_TRUE(node.WaitFor(
        "tray: NIM_MODIFY icon 101 tip \"Zorlo Solo Edition is running\"\n"));  // no balloon
    EXPECT_FALSE(Has(node.Output(), "is ready for use"));
    // With automatic start the end of the workstation is the end of everything: the launcher stops
    // Core with 20003 and ends with 0, where without the setting it would go on running.
    kill(PanePid(node.Output(), 1), SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0) << node.Output();
    EXPECT_TRUE(Has(node.Record(), "signal 20003")) << node.Record();
}

// A Configure that asks for a restart ends the workstation and Core; with
// "Auto Start Workstation" the workstation's end does not turn it into a stop.
TEST(LauncherMenu, AConfigureRestartStaysARestart) {
    LauncherNode node;
    node.WriteConfigured({"\"Auto Start Workstation\"=dword:00000001"});
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
    ScopedEnv component("ZORLO_CONFIGURE_PROGRAM", TestBinPath("component_double"));
    ScopedEnv changed("ZORLO_TEST_COMPONENT_EXIT", "1");
    node.Start();
    ASSERT_TRUE(node.WaitFor("pane: process")) << node.Output();
    node.Line("o");
    ASSERT_TRUE(node.WaitFor("The Zorlo Solo Edition configuration has been changed and requires "
                             "a restart.  Restart now?"))
        << node.Output();
    node.Line("ok");
    ASSERT_TRUE(node.WaitForRuns(2)) << node.Output();
    // 20004 in Core's record, not 20003: the launcher asked Core for a restart. Were the end of
    // the workstation taken as a stop here, the launcher would end and no second run would come.
    EXPECT_TRUE(Has(node.Record(), "signal 20004")) << node.Record();
    EXPECT_TRUE(node.WaitFor("tray: NIM_MODIFY icon 102 tip \"Zorlo Solo Edition is restarting\" "
                             "balloon \"Zorlo Solo Edition\": \"Zorlo Solo Edition is "
                             "restarting.  Please wait...\""));
    ASSERT_TRUE(node.WaitFor("pane: process", 10000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first workstation's line already satisfies WaitFor, so the loop waits until there are
    // two.
    while (Count(node.Output(), "pane: process") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Count(node.Output(), "pane: process"), 2u) << node.Output();
    EXPECT_TRUE(node.process().running());
    node.process().Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0) << node.Output();
}

TEST(LauncherMenu, ASecondConfigureIsRefusedAndAMissingComponentChangesNothing) {
    LauncherNode node;
    node.WriteConfigured();
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
    ScopedEnv component("ZORLO_CONFIGURE_PROGRAM", TestBinPath("component_double"));
    // The component double stays open until this file exists, like a dialog the user has not
    // closed yet.
    ScopedEnv hold("ZORLO_TEST_COMPONENT_HOLD", node.root() + "/close-dialog");
    ScopedEnv calls("ZORLO_TEST_COMPONENT_RECORD", node.root() + "/calls");
    node.Start();
    ASSERT_TRUE(node.WaitFor(kReady)) << node.Output();
    node.Line("o");
    // The record file shows that the component is really running, which the second "o" needs in
    // order to be refused.
    ASSERT_TRUE(Eventually([&] { return fs::exists(node.root() + "/calls"); }));
    node.Line("o");
    EXPECT_TRUE(node.WaitFor("*** Zorlo Solo Edition: A configuration dialog is already running."))
        << node.Output();
    std::ofstream(node.root() + "/close-dialog").close();
    node.Line("a");  // served once the dialog has closed
    ASSERT_TRUE(node.WaitFor("*** About...: Zorlo Solo Edition version 4.3.5")) << node.Output();
    EXPECT_EQ(ReadTextFile(node.root() + "/calls"), "call\n");
    node.process().Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0);

    LauncherNode other;
    other.WriteConfigured();
    // Takes the place of the component set above, this time with a program that does not exist.
    ScopedEnv missing("ZORLO_CONFIGURE_PROGRAM", other.root() + "/no-such-component");
    other.Start();
    ASSERT_TRUE(other.WaitFor(kReady)) << other.Output();
    other.Line("o");
    EXPECT_TRUE(other.WaitFor("*** ActiveX Activation Error: An error occurred while attempting to "
                              "activate an ActiveX component.  The ActiveX component "
                              "ZorloConfigure.dll is not installed."));
    other.Line("a");
    ASSERT_TRUE(other.WaitFor("*** About...:"));
    // The failed activation neither restarts Core nor ends the launcher, which has just answered
    // another menu line.
    EXPECT_EQ(other.Runs().size(), 1u);
    EXPECT_TRUE(other.process().running());
}

// ---------------------------------------------------------------------------
// The end of the log-on, the job, the second instance

TEST(LauncherStop, SignalsStopTheSystemAndSigkillEndsItThroughTheJob) {
    // Both rounds matter, because with /v Core's output passes through the launcher, and stopping
    // must work the same either way.
    for (const bool visible : {false, true}) {
        LauncherNode node;
        node.WriteConfigured();
        ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
        node.Start(visible ? std::vector<std::string>{"/v"} : std::vector<std::string>{});
        ASSERT_TRUE(node.WaitFor(kReady)) << node.Output();
        node.process().Signal(SIGTERM);
        EXPECT_EQ(node.WaitExit(), 0) << node.Output();
        EXPECT_TRUE(Has(node.Record(), "signal 20003")) << node.Record();
        EXPECT_FALSE(Has(node.Output(), "Confirm Shutdown"));

        LauncherNode killed;
        killed.WriteConfigured();
        killed.Start(visible ? std::vector<std::string>{"/v"} : std::vector<std::string>{});
        ASSERT_TRUE(killed.WaitFor(kReady)) << killed.Output();
        const pid_t core = static_cast<pid_t>(killed.Runs()[0].pid);
        killed.process().Signal(SIGKILL);
        EXPECT_TRUE(ProcessEnds(core, 10000)) << "visible " << visible;
        // SIGKILL leaves the launcher no time to send Core a stop code. That none is recorded
        // shows that Core was ended from outside, by the job.
        EXPECT_FALSE(Has(killed.Record(), "signal"));
    }
}

TEST(LauncherStop, ASecondLauncherStartsTheWorkstationAndEnds) {
    LauncherNode node;
    // 0x9c44 is the windowed size, so the workstation must report 0 by 0: the second launcher
    // applies the stored size just as the first one would.
    node.WriteConfigured({"\"Options\"=dword:00000001", "\"Current Screen Size\"=dword:00009c44"});
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
    node.Start();
    ASSERT_TRUE(node.WaitFor(kReady)) << node.Output();
    NodeProcess second({node.inst() + "/bin/zorlo"}, node.root() + "/second.out", {}, true);
    second.CloseInput();
    int32_t code = -1;
    ASSERT_TRUE(second.WaitExit(30000, &code));
    EXPECT_EQ(code, 0) << second.Output();
    // The workstation, started into the first launcher's job, prints its line.
    ASSERT_TRUE(second.WaitFor("ZORLO_WS_ROWS=\"0\" ZORLO_WS_COLS=\"0\"", 10000))
        << second.Output();
    EXPECT_FALSE(Has(second.Output(), "tray: NIM_ADD"));
    EXPECT_EQ(node.Runs().size(), 1u);
    const pid_t pane = PanePid(second.Output(), 1);
    EXPECT_FALSE(ProcessEnds(pane, 200));  // it outlives the second launcher
    node.process().Signal(SIGKILL);        // the job's creator: its members end
    EXPECT_TRUE(ProcessEnds(pane, 10000));
}

// A program of the node that still holds the kernel library (the
// workstation, when the test asks Core itself to restart) is ended after 30
// looks; the run goes on without the list, which stays for the next restart.
TEST(LauncherStop, ARestartEndsWhatStillHoldsTheKernelLibrary) {
    LauncherNode node;
    node.WriteConfigured({"\"Auto Start Workstation\"=dword:00000001"});
    ScopedEnv plan("ZORLO_TEST_CORE_PLAN", "notice+wait");
    node.Start();
    ASSERT_TRUE(node.WaitFor("pane: process")) << node.Output();
    std::ofstream(node.inst() + "/UPDATE/a") << "new a\n";
    // A list in good order: had it been applied, a would be in bin at the end. The test writes it
    // directly, since the plan here has no "list" step.
    WriteHostFile(node.listPath(),
                  ReadyList({UpdListEntry{node.inst() + "/UPDATE", "a", node.inst() + "/bin", "a"}}));
    const pid_t pane = PanePid(node.Output(), 1);
    kill(static_cast<pid_t>(node.Runs()[0].pid), SIGUSR1);  // Core's restart, as after an update
    ASSERT_TRUE(node.WaitForRuns(2, 60000)) << node.Output();
    EXPECT_TRUE(ProcessEnds(pane, 1000));
    // The list was skipped, not refused: it and its file are untouched, the failure message is
    // absent and Core runs again.
    EXPECT_TRUE(node.Runs()[1].listPresent);
    EXPECT_TRUE(fs::exists(node.inst() + "/UPDATE/a"));
    EXPECT_FALSE(fs::exists(node.inst() + "/bin/a"));
    EXPECT_FALSE(Has(node.Output(), kUpdateFailed));
    EXPECT_TRUE(node.process().running());  // the workstation's end was no stop
    node.process().Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(), 0);
}

// ---------------------------------------------------------------------------
// The configuration component's stand-in

TEST(LauncherComponent, DefaultsWriteOnlyWhatIsMissingAndAFileServiceHost) {
    LauncherNode node;
    const std::string cwd = node.root() + "/work";
    fs::create_directories(cwd);
    // Runs in the working directory set at the time of the call, which decides where the System
    // disk is to lie; the test therefore changes it before the first call.
    const auto run = [&] {
        NodeProcess p({node.inst() + "/bin/zorloconfigure", "--defaults"},
                      node.root() + "/defaults.out");
        int32_t code = -1;
        EXPECT_TRUE(p.WaitExit(10000, &code));
        return code;
    };
    std::error_code ec;
    const fs::path old = fs::current_path(ec);
    fs::current_path(cwd);
    EXPECT_EQ(run(), 0);
    const std::string first = node.Settings();
    EXPECT_TRUE(Has(first, "\"Directory\"=\"" + node.inst() + "\"")) << first;
    EXPECT_TRUE(Has(first, "\"Realm\"=\"1\""));
    EXPECT_TRUE(Has(first, "\"Server Drive Paths\"=\"" + cwd + "/zorlo-data/System\""));
    EXPECT_TRUE(Has(first, "\"First Run\"=\"core /R 1 /T TCPIP /SERVICE\""));
    EXPECT_TRUE(Has(first, "\"Pod Size\"=dword:00000400"));
    EXPECT_EQ(ReadTextFile(node.inst() + "/local.cfg"),
              "[PFS]\nREALM_NAME = Solo\nREALM_NUM = 1\nAUTO_START = Y\nRESTART = Y\n");

    // After a first run the disk exists: nothing comes back, nothing changes.
    RegKey key;
    // Puts the settings into the state a finished first run leaves, with another realm besides.
    // They are then compared as whole text, so a value written again or put back to its default
    // would show.
    ASSERT_EQ(HostRegOpenKey(RegRoot::kCurrentUser, kSoloEditionKey, kKeySetValue, &key), 0);
    ASSERT_EQ(HostRegDeleteValue(key, "First Run"), 0);
    ASSERT_EQ(HostRegDeleteValue(key, "Pod Size"), 0);
    ASSERT_EQ(HostRegSetText(key, "Realm", "7"), 0);
    std::ofstream(node.inst() + "/local.cfg") << "[PFS]\nREALM_NUM = 7\n";
    const std::string before = node.Settings();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(node.Settings(), before);
    EXPECT_EQ(ReadTextFile(node.inst() + "/local.cfg"), "[PFS]\nREALM_NUM = 7\n");
    // The working directory is that of the whole test process; later tests must not start out in
    // this node's folder.
    fs::current_path(old);
}

TEST(LauncherComponent, TheTerminalFormChangesValuesAndSaysWhetherItDid) {
    LauncherNode node;
    node.WriteSettings({"\"Directory\"=\"/old\"", "\"Realm\"=\"1\"",
                        "\"Options\"=dword:00000001", "\"Rows\"=\"25\""});
    // The cases share one set of settings and depend on their order: Rows is still 25 in the first
    // and is removed in the third. An empty line keeps the value, "-" removes it, and an unfit
    // answer is asked again and so uses up a further line. The exit code is 1 when a value changed
    // and 0 when none did.
    const struct {
        std::vector<std::string> args;
        std::string lines;
        int32_t code;
        std::vector<std::string> after;
        std::vector<std::string> gone;
    } cases[] = {
        // Enter keeps every value.
        {{}, "\n\n\n\n\n\n\n\n\n\n\n\n", 0, {"\"Directory\"=\"/old\"", "\"Rows\"=\"25\""}, {}},
        // The end of input keeps the rest.
        {{"AdminMode=1"}, "", 0, {"\"Realm\"=\"1\""}, {}},
        // Directory and Realm kept, Server Drive Paths set, five kept, Auto
        // Start set (a word is asked again: a number), Options set, Rows removed.
        {{"DiagnosticMode=1"},
         "\n\n/d/System\n\n\n\n\n\nyes\n1\n5\n-\n",
         1,
         {"\"Server Drive Paths\"=\"/d/System\"", "\"Auto Start Workstation\"=dword:00000001",
          "\"Options\"=dword:00000005", "\"Directory\"=\"/old\""},
         {"\"Rows\""}},
        // A realm and an adapter that Core's command line cannot carry are
        // asked again, with what they must be.
        {{},
         "\nabc\n0\n40000\n7\n\n9\n3\n",
         1,
         {"\"Realm\"=\"7\"", "\"Adapter\"=\"3\""},
         {"\"Realm\"=\"abc\"", "\"Realm\"=\"0\"", "\"Realm\"=\"40000\""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{node.inst() + "/bin/zorloconfigure"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        NodeProcess p(argv, node.root() + "/form.out", {}, true);
        // The answers are written ahead and the input is then closed, so a question left without
        // an answer meets the end of input and keeps its value instead of waiting.
        p.Write(c.lines);
        p.CloseInput();
        int32_t code = -1;
        ASSERT_TRUE(p.WaitExit(10000, &code));
        EXPECT_EQ(code, c.code) << p.Output();
        for (const std::string& a : c.after)
            EXPECT_TRUE(Has(node.Settings(), a)) << a << "\n" << node.Settings();
        for (const std::string& g : c.gone)
            EXPECT_FALSE(Has(node.Settings(), g)) << g;
        if (!c.args.empty()) {
            EXPECT_TRUE(Has(p.Output(), c.args[0] == "AdminMode=1" ? "(admin mode)"
                                                                   : "(diagnostic mode)"));
        }
        EXPECT_TRUE(Has(p.Output(), "Directory [/old]: "));
        if (Has(c.lines, "abc")) {
            // This case gives abc, 0 and 40000 as realm, three refusals, and 9 as adapter, one
            // refusal, before 7 and 3 are accepted.
            EXPECT_EQ(Count(p.Output(), "  a number from 1 to 32767, please\n"), 3u) << p.Output();
            EXPECT_EQ(Count(p.Output(), "  a number from 0 to 4, please\n"), 1u) << p.Output();
        }
    }
    // An argument the component does not know gives 2, apart from the 0 and 1 that tell of
    // unchanged and changed values.
    NodeProcess bad({node.inst() + "/bin/zorloconfigure", "Frob=1"}, node.root() + "/bad.out");
    int32_t code = -1;
    ASSERT_TRUE(bad.WaitExit(10000, &code));
    EXPECT_EQ(code, 2);
}

}  // namespace
