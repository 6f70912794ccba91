// Test support for the launcher run as a real process: a node folder of its
// own (TestNode) with an installation folder whose bin holds links to the
// programs of build/bin (Core's test double, or the real Core, as "core"),
// a settings file of its own, and the launcher started with its standard
// input on a pipe (the terminal lines of its menu and boxes). What the test
// double of Core recorded of each run is read back. Every wait is bounded.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/test_env.h"
#include "tests/nodeprocess.h"

// One run of Core's test double as it recorded it.
struct CoreRun {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    std::string cwd;
    bool listPresent = false;
    std::string argv0;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;

    bool Has(const std::string& name) const { return env.count(name) != 0; }
    std::string Env(const std::string& name) const {
        const auto it = env.find(name);
        return it == env.end() ? "(unset)" : it->second;
    }
    std::string Line() const {
        std::string line = argv0;
        for (const std::string& a : args)
            line += " " + a;
        return line;
    }
};

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string TestBinPath(const char* name) {
    return std::string(ZORLO_TEST_BIN_DIR) + "/" + name;
}

// Which Core the installation's bin holds.
enum class NodeCore { kDouble, kReal };

class LauncherNode {
  public:
    // With the real Core, bin links every program of the build (and its
    // syslist), and msg the build's message catalogues.
    explicit LauncherNode(NodeCore core = NodeCore::kDouble) : inst_(node_.root() + "/inst") {
        namespace fs = std::filesystem;
        fs::create_directories(inst_ + "/bin");
        fs::create_directories(inst_ + "/UPDATE");
        for (const char* p : {"zorlo", "pane", "volprep", "zorloconfigure"})
            fs::create_symlink(BinPath(p), inst_ + "/bin/" + p);
        if (core == NodeCore::kDouble) {
            fs::create_symlink(TestBinPath("core_double"), inst_ + "/bin/core");
            return;
        }
        for (const fs::directory_entry& e : fs::directory_iterator(ZORLO_BIN_DIR)) {
            const fs::path link = inst_ + "/bin/" + e.path().filename().string();
            if (e.is_regular_file() && !fs::exists(fs::symlink_status(link))) {
                fs::create_symlink(e.path(), link);
            }
        }
        fs::create_directory_symlink(fs::path(ZORLO_BIN_DIR).parent_path() / "msg", inst_ + "/msg");
    }

    const TestNode& node() const { return node_; }
    const std::string& root() const { return node_.root(); }
    const std::string& inst() const { return inst_; }
    std::string settingsPath() const { return node_.root() + "/settings.ini"; }
    std::string recordPath() const { return node_.root() + "/core.record"; }
    std::string listPath() const { return inst_ + "/UPDATE/UPDLIST"; }

    // The settings file: its header, then `values` (lines of the file's form).
    void WriteSettings(const std::vector<std::string>& values) const {
        std::ofstream out(settingsPath());
        out << "[HKEY_CURRENT_USER\\SOFTWARE\\Zorlo\\Solo Edition]\n";
        for (const std::string& v : values)
            out << v << "\n";
    }
    // A configured node: its folder, realm 1 and a data folder. Unless the
    // values make it a first run (whose volprep makes the disk), the System
    // pod's first data file is there (empty), as the launcher's check before
    // Core's start wants it.
    void WriteConfigured(std::vector<std::string> more = {}) const {
        std::vector<std::string> values = {"\"Directory\"=\"" + inst_ + "\"", "\"Realm\"=\"1\"",
                                           "\"Server Drive Paths\"=\"" + node_.data() + "/System\""};
        bool firstRun = false;
        for (const std::string& v : more)
            firstRun = firstRun || v.rfind("\"First Run\"", 0) == 0;
        if (!firstRun) StandInPod(node_.data() + "/System");
        values.insert(values.end(), more.begin(), more.end());
        WriteSettings(values);
    }
    std::string Settings() const { return ReadTextFile(settingsPath()); }

    // An empty first data file in the pod folder `pod`: what the launcher's
    // check looks at (Core's test double serves no disk).
    static void StandInPod(const std::string& pod) {
        std::filesystem::create_directories(pod);
        std::ofstream(pod + "/ZORLO_FS", std::ios::app);
    }

    // Starts inst/bin/zorlo with `args`.
    void Start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{inst_ + "/bin/zorlo"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = std::make_unique<NodeProcess>(
            argv, node_.root() + "/zorlo" + std::to_string(++starts_) + ".out",
            std::vector<std::string>{}, true);
    }
    NodeProcess& process() { return *proc_; }
    std::string Output() const { return proc_ ? proc_->Output() : ""; }
    void Line(const std::string& line) { proc_->Write(line + "\n"); }
    bool WaitFor(const std::string& text, int timeoutMs = 20000) const {
        return proc_->WaitFor(text, timeoutMs);
    }
    // The launcher's exit code, or -1 when it did not end in time.
    int32_t WaitExit(int timeoutMs = 30000) {
        int32_t code = -1;
        return proc_->WaitExit(timeoutMs, &code) ? code : -1;
    }
    // Starts the launcher and waits for its end: its exit code.
    int32_t Run(const std::vector<std::string>& args = {}, bool closeInput = true) {
        Start(args);
        if (closeInput) proc_->CloseInput();
        return WaitExit();
    }

    std::vector<CoreRun> Runs() const {
        std::vector<CoreRun> runs;
        std::istringstream in(ReadTextFile(recordPath()));
        std::string line;
        while (std::getline(in, line)) {
            const size_t sp = line.find(' ');
            const std::string tag = line.substr(0, sp);
            const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
            if (tag == "run") runs.emplace_back();
            if (runs.empty()) continue;
            CoreRun& r = runs.back();
            if (tag == "pid") r.pid = static_cast<uint32_t>(std::stoul(rest));
            if (tag == "ppid") r.ppid = static_cast<uint32_t>(std::stoul(rest));
            if (tag == "cwd") r.cwd = rest;
            if (tag == "list") r.listPresent = rest == "yes";
            if (tag == "argv0") r.argv0 = rest;
            if (tag == "arg") r.args.push_back(rest);
            if (tag == "env") {
                const size_t eq = rest.find('=');
                r.env[rest.substr(0, eq)] = rest.substr(eq + 1);
            }
        }
        return runs;
    }
    // True once `n` runs are recorded, within `timeoutMs`.
    bool WaitForRuns(size_t n, int timeoutMs = 20000) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Runs().size() < n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string Record() const { return ReadTextFile(recordPath()); }

  private:
    TestNode node_;
    std::string inst_;
    int starts_ = 0;
    ScopedEnv settings_{"ZORLO_SETTINGS_FILE", node_.root() + "/settings.ini"};
    ScopedEnv record_{"ZORLO_TEST_CORE_RECORD", node_.root() + "/core.record"};
    // Settings of the test's own environment that must not reach the launcher.
    ScopedEnv unset_[6] = {{"ZORLO_DIALOG_ANSWERS", nullptr},   {"ZORLO_CONFIGURE_PROGRAM", nullptr},
                           {"ZORLO_JOB_FD", nullptr},           {"ZORLO_TEST_CORE_PLAN", nullptr},
                           {"ZORLO_CONSOLE_HIDDEN", nullptr},   {"ZORLO_UPDATE_FILE", nullptr}};
    std::unique_ptr<NodeProcess> proc_;
};
