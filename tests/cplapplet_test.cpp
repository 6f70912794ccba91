// The control-panel applet library: its dynamic symbol table, its message
// table called in this process, and the library opened as a user opens it,
// through cplhost and through its desktop entry, with the configuration
// component's test double.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/host/cpl.h"
#include "platform/host/library.h"
#include "platform/host/resource.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"

namespace fs = std::filesystem;

namespace {

// Checks the applet at three levels: its exports and resources by path, its message procedure
// called in this process, and whole runs of the host program and of the desktop entry's command.
// The AppletTest fixture points the component setting at the double, and the environment must be
// set before an applet or host runs, because the component is chosen from it. The double writes
// its calls to a file in the test's folder, and comparing that text shows how often the component
// ran and with which modes. RunJoined supplies the other evidence, the exit code and the printed
// text.
const std::string kBuild = fs::path(ZORLO_BIN_DIR).parent_path().string();
const std::string kApplet = kBuild + "/lib/libZorloConfigureCpl.so";
const std::string kHost = std::string(ZORLO_BIN_DIR) + "/cplhost";
const std::string kDouble = std::string(ZORLO_TEST_BIN_DIR) + "/component_double";
const std::string kEntry = kBuild + "/share/applications/zorlo-configure.desktop";

// Looked for as a substring of the host's output, so the spacing counts too, including the two
// blanks after each full stop inside it.
constexpr char kActivationError[] =
    "*** ActiveX Activation Error: An error occurred while attempting to activate an ActiveX "
    "component.  The ActiveX component ZorloConfigure.dll is not installed.";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty string, the same as an empty file; a test that must
// tell the two apart asks fs::exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A code of -1 means that the program did not exit normally, so it can never equal an exit code a
// test expects.
struct Ran {
    int code = -1;
    std::string output;  // standard output and error
};

// Runs `args` with standard error joined to standard output, without a
// display; at most 30 s.
Ran RunJoined(std::vector<std::string> args) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    // The shell takes the first word after its script as $0 and the rest as "$@", so paths and
    // switches need no quoting: {kHost, kApplet, "/a"} runs kHost with two arguments. Through exec
    // the program replaces the shell, and the status waited for is its own.
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    TestChild child(args);
    Ran ran;
    // The output is read before the wait; a child that filled the pipe with nobody reading would
    // never end.
    for (std::string line; !(line = child.ReadLine(30000)).empty();)
        ran.output += line + "\n";
    const int status = child.Wait(30000);
    ran.code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A private settings file, runtime folder and component record per test.
class AppletTest : public ::testing::Test {
  protected:
    // Declared first because the settings below build their values from its path. Members are
    // destroyed in reverse order, so the environment is restored before the folder goes.
    TestTempDir dir_;
    TempRuntimeDir runtime_;
    ScopedEnv settings_{"ZORLO_SETTINGS_FILE", dir_.path() + "/settings.ini"};
    ScopedEnv component_{"ZORLO_CONFIGURE_PROGRAM", kDouble};
    ScopedEnv record_{"ZORLO_TEST_COMPONENT_RECORD", dir_.path() + "/calls"};
    // One "call" line per run of the component, followed by the modes set, so comparing with
    // "call\n" checks both a single run and the absence of modes.
    std::string Calls() { return ReadFile(dir_.path() + "/calls"); }
};

// The whole list is compared, so one more symbol leaking out of the library fails the test just as
// a missing one does.
TEST(AppletLibrary, ExportsOnlyTheEntryAndTheFlag) {
    TestChild nm({"/bin/sh", "-c", "nm -D --defined-only \"$0\" | awk '{print $3}' | sort", kApplet});
    std::string names;
    for (std::string line; !(line = nm.ReadLine()).empty();)
        names += line + "\n";
    ASSERT_EQ(nm.Wait(), 0);
    EXPECT_EQ(names, "CPlApplet\nConfigureActive\n");
}

// The ids are those CPL_INQUIRE hands out: string 1 is the name, string 2 the description, icon
// 101 the picture. String 3 and icon 102 lie just past them and must be refused.
TEST(AppletLibrary, ResourcesAreReadById) {
    std::string text, icon;
    ASSERT_TRUE(HostLoadString(kApplet, 1, &text));
    EXPECT_EQ(text, "Zorlo Solo Edition");
    ASSERT_TRUE(HostLoadString(kApplet, 2, &text));
    EXPECT_EQ(text, "Configures Zorlo Solo Edition");
    EXPECT_FALSE(HostLoadString(kApplet, 3, &text));
    ASSERT_TRUE(HostLoadIcon(kApplet, 101, &icon));
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    EXPECT_FALSE(HostLoadIcon(kApplet, 102, &icon));
}

TEST_F(AppletTest, MessagesGiveTheirResults) {
    HostLibrary lib;
    std::string why;
    ASSERT_TRUE(HostLoadLibrary(kApplet.c_str(), &lib, &why)) << why;
    const auto applet = reinterpret_cast<CplAppletProc>(HostGetProcAddress(lib, kCplAppletName));
    ASSERT_NE(applet, nullptr);
    const struct {
        uint32_t message;
        int32_t result;
    } cases[] = {{kCplInit, 1},     {kCplGetCount, 1}, {kCplSelect, 0},     {kCplDblClk, 1},
                 {kCplStop, 1},     {kCplExit, 1},     {kCplNewInquire, 1}, {0, 0},
                 {9, 0},            {0xFFFF, 0}};
    // The table mixes known messages with the numbers 0, 9 and 0xFFFF, which must give 0. The
    // double-click among them really starts the component, hence the check of the record after the
    // loop.
    for (const auto& c : cases) {
        EXPECT_EQ(applet(nullptr, c.message, 0, 0), c.result) << "message " << c.message;
    }
    // The double-click ran the component once, without modes.
    EXPECT_EQ(Calls(), "call\n");

    // CPL_INQUIRE fills icon, name and description, and leaves the data word.
    CplInfo info{-1, -1, -1, 0x5A5A};
    // The structure's address travels in the last parameter as an integer. The three fields start
    // at -1, so the values checked below can only come from the applet.
    EXPECT_EQ(applet(nullptr, kCplInquire, 0, reinterpret_cast<intptr_t>(&info)), 0);
    EXPECT_EQ(info.icon, 101);
    EXPECT_EQ(info.name, 1);
    EXPECT_EQ(info.info, 2);
    EXPECT_EQ(info.data, 0x5A5A);
    HostFreeLibrary(&lib);
}

// The double-click call returns only when the component ends, so it runs on a second thread while
// this one watches the flag go from 0 to 1 and back. The hold file decides when the component
// ends.
TEST_F(AppletTest, ConfigureActiveIsOneWhileTheDialogIsOpen) {
    const std::string hold = dir_.path() + "/close";
    ScopedEnv waits("ZORLO_TEST_COMPONENT_HOLD", hold);
    HostLibrary lib;
    ASSERT_TRUE(HostLoadLibrary(kApplet.c_str(), &lib, nullptr));
    const auto applet = reinterpret_cast<CplAppletProc>(HostGetProcAddress(lib, kCplAppletName));
    auto* active = static_cast<int32_t*>(HostGetProcAddress(lib, "ConfigureActive"));
    ASSERT_NE(applet, nullptr);
    ASSERT_NE(active, nullptr);
    // The exported variable is a plain int32_t that changes during the other thread's call;
    // atomic_ref gives an atomic read of it without another declaration.
    const auto flag = [active] { return std::atomic_ref<int32_t>(*active).load(); };
    EXPECT_EQ(flag(), 0);

    // The applet returns 1 for this message, so -1 means that the call has not come back yet.
    std::atomic<int32_t> result{-1};
    std::thread opened([&] { result.store(applet(nullptr, kCplDblClk, 0, 0)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (flag() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that is still
    // joinable, which terminates the whole test program.
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(result.load(), -1);  // the dialog is still open
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the join waits for the component to end.
    std::ofstream(hold).put('\n');
    // The join comes before the last checks and before the library is freed, since the thread is
    // executing the library's code until then.
    opened.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(flag(), 0);
    HostFreeLibrary(&lib);
}

TEST_F(AppletTest, HostSwitchesChooseTheModes) {
    // The record names AdminMode first whatever the order of the switches: "-D", "/a" gives the
    // same line as "/admin,-diag", which is one argument holding two switches. The last case sets
    // nothing: a word without a prefix, an unknown letter and bare prefixes.
    const struct {
        std::vector<std::string> switches;
        const char* call;
    } cases[] = {
        {{}, "call"},
        {{"/A"}, "call AdminMode=1"},
        {{"-d"}, "call DiagnosticMode=1"},
        {{"-D", "/a"}, "call AdminMode=1 DiagnosticMode=1"},
        {{"/admin,-diag"}, "call AdminMode=1 DiagnosticMode=1"},
        {{"a", "/x", "--", "/"}, "call"},
    };
    for (const auto& c : cases) {
        // Each round starts without a record, so the text compared belongs to this round's run
        // alone.
        fs::remove(dir_.path() + "/calls");
        std::vector<std::string> args = {kHost, kApplet};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const Ran ran = RunJoined(args);
        EXPECT_EQ(ran.code, 0) << ran.output;
        EXPECT_EQ(Calls(), std::string(c.call) + "\n") << c.call;
        EXPECT_TRUE(Has(ran.output, "applet 0: Zorlo Solo Edition - Configures Zorlo Solo Edition"))
            << ran.output;
    }
}

TEST_F(AppletTest, LibraryPathStartingWithSlashSetsNoMode) {
    // The library's path begins with '/' and names "/work/..." or "/d..."; a
    // path under a folder "a" or "d" must not turn a mode on either.
    const std::string folder = dir_.path() + "/d";
    fs::create_directories(folder);
    fs::copy_file(kApplet, folder + "/libZorloConfigureCpl.so");
    // The applet's resources are in a separate file, which is copied beside the library under the
    // same base name.
    fs::copy_file(HostResourceFile(kApplet), folder + "/libZorloConfigureCpl.res");
    const Ran ran = RunJoined({kHost, folder + "/libZorloConfigureCpl.so"});
    EXPECT_EQ(ran.code, 0) << ran.output;
    // A folder part "/d" taken for a switch would show here as "call DiagnosticMode=1".
    EXPECT_EQ(Calls(), "call\n");
}

TEST_F(AppletTest, MissingComponentShowsTheActivationErrorAndTheHostGoesOn) {
    // Overrides the fixture's double for this test only; the fixture's value is back when the
    // scope ends.
    ScopedEnv missing("ZORLO_CONFIGURE_PROGRAM", dir_.path() + "/no-such-component");
    const Ran ran = RunJoined({kHost, kApplet, "/a"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_TRUE(Has(ran.output, kActivationError)) << ran.output;
    // This closing line shows that the host went on after the error; a failed ShowConfig, tested
    // next, ends the process before it.
    EXPECT_TRUE(Has(ran.output, "cplhost: closed")) << ran.output;
    EXPECT_FALSE(fs::exists(dir_.path() + "/calls"));
}

TEST_F(AppletTest, FailedShowConfigEndsTheHostingProcessWithZero) {
    // The double exits with 5, yet the hosting process must end with 0, so the failure is visible
    // only in the printed message.
    ScopedEnv fails("ZORLO_TEST_COMPONENT_EXIT", "5");
    const Ran ran = RunJoined({kHost, kApplet});
    EXPECT_EQ(ran.code, 0);
    EXPECT_TRUE(Has(ran.output, "*** AutoWrap(): IDispatch::Invoke(\"ShowConfig\"=00000001) "
                                "failed w/err 0x80020009"))
        << ran.output;
    EXPECT_FALSE(Has(ran.output, "cplhost: closed")) << ran.output;
}

// The configuration component (here the terminal form) reads its answers
// from standard input when it is a pipe: the applet's host and `zorlo /c`
// can be scripted.
TEST_F(AppletTest, TheComponentReadsItsAnswersFromAPipe) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    // Replaces the fixture's double with the real component, so the result is read from the
    // settings file and not from the call record.
    ScopedEnv real("ZORLO_CONFIGURE_PROGRAM", std::string(ZORLO_BIN_DIR) + "/zorloconfigure");
    const std::vector<std::vector<std::string>> hosts = {
        {kHost, kApplet}, {std::string(ZORLO_BIN_DIR) + "/zorlo", "/c"}};
    for (const std::vector<std::string>& host : hosts) {
        // Written anew for each host, with the old directory and no realm; otherwise the second
        // host could pass on what the first had stored.
        std::ofstream(dir_.path() + "/settings.ini")
            << "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n\"Directory\"=\"/old\"\n";
        std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        args.insert(args.end(), host.begin(), host.end());
        TestChild child(args, true);
        child.Write("/new\n7\n");  // Directory, Realm; the end of input keeps the rest
        child.CloseInput();
        std::string output;
        for (std::string line; !(line = child.ReadLine(30000)).empty();)
            output += line + "\n";
        const int status = child.Wait(30000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host[0] << output;
        const std::string settings = ReadFile(dir_.path() + "/settings.ini");
        EXPECT_TRUE(Has(settings, "\"Directory\"=\"/new\"")) << host[0] << "\n" << output;
        EXPECT_TRUE(Has(settings, "\"Realm\"=\"7\"")) << host[0] << "\n" << settings;
    }
}

// Exit code 2 stands for a missing library argument, 1 for a library that cannot be used, whether
// the file is absent or lacks the entry point.
TEST_F(AppletTest, HostRefusesWhatIsNoApplet) {
    EXPECT_EQ(RunJoined({kHost}).code, 2);
    EXPECT_EQ(RunJoined({kHost, dir_.path() + "/none.so"}).code, 1);
    // A library without CPlApplet.
    EXPECT_EQ(RunJoined({kHost, kBuild + "/tests/libactivex_double.so"}).code, 1);
}

TEST_F(AppletTest, DesktopEntryIsValidAndOpensTheApplet) {
    const std::string entry = ReadFile(kEntry);
    for (const char* line : {"Name=Zorlo Solo Edition\n", "Comment=Configures Zorlo Solo Edition\n",
                             "Categories=Settings;\n", "Type=Application\n"}) {
        EXPECT_TRUE(Has(entry, line)) << line << entry;
    }
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        const Ran valid = RunJoined({"/usr/bin/desktop-file-validate", kEntry});
        EXPECT_EQ(valid.code, 0) << valid.output;
        EXPECT_EQ(valid.output, "");
    } else {
        // A missing validator is reported as a failure, not skipped, but the checks after it still
        // run.
        ADD_FAILURE() << "desktop-file-validate is not installed (desktop-file-utils)";
    }
    // The Exec line: quoted words, run as they stand.
    const size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    // The match begins at the line feed before "Exec=", so the value starts 6 characters on and
    // runs up to the next line feed.
    const std::string exec = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
    std::vector<std::string> words;
    // Splits at blanks but keeps those inside quotes. With "/x/cplhost" in quotes at position 0,
    // the closing quote is at 11, the word is the 10 characters between, and the scan goes on at
    // 12.
    for (size_t pos = 0; pos < exec.size();) {
        if (exec[pos] == ' ') {
            ++pos;
        } else if (exec[pos] == '"') {
            const size_t end = exec.find('"', pos + 1);
            words.push_back(exec.substr(pos + 1, end - pos - 1));
            pos = end + 1;
        } else {
            // The last word has no blank after it; min turns the npos of that search into the end
            // of the text.
            const size_t end = std::min(exec.find(' ', pos), exec.size());
            words.push_back(exec.substr(pos, end - pos));
            pos = end;
        }
    }
    ASSERT_EQ(words.size(), 2u) << exec;
    EXPECT_EQ(words[0], kHost);
    // An added switch must reach the applet as if typed by a user, so the record shows that the
    // entry's two words are a working command.
    words.push_back("/A");
    const Ran ran = RunJoined(words);
    EXPECT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(Calls(), "call AdminMode=1\n");
}

}  // namespace
