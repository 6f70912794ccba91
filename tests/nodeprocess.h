// Test support for the node's programs run as real processes: a private
// node folder (runtime objects, installation folder, data), a port base of
// its own, and programs started with their output in a log file and their
// full 32-bit exit code read through the exit channel. Every wait is
// bounded; a program still running when its record goes is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/exitcode.h"
#include "platform/kernel/test_ports.h"
#include "platform/kernel/test_process.h"
#include "platform/net/addr/netsettings.h"

extern char** environ;

// A node's folders and settings for the life of the record: ZORLO_RUNTIME_DIR,
// ZORLO_DIR and ZORLO_PORT_BASE of this process point at them, so that the
// programs it starts and the library calls it makes meet on one node.
class TestNode {
  public:
    TestNode() {
        char pattern[] = "/tmp/zorlo-node-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/rt");
        std::filesystem::create_directories(root_ + "/inst");
        setenv("ZORLO_RUNTIME_DIR", (root_ + "/rt").c_str(), 1);
        setenv("ZORLO_DIR", (root_ + "/inst").c_str(), 1);
        setenv("ZORLO_HOST_ADDR", "127.0.0.1", 1);
        NetSettingsReload();
        TestReservePortBase();  // tests run in parallel, each with ports of its own
    }
    ~TestNode() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    const std::string& root() const { return root_; }
    std::string data() const { return root_ + "/data"; }

  private:
    std::string root_;
};

// One program of the node, its standard output and error in `logPath` (its
// standard error in `errorPath` instead when one is given). It inherits this
// process's environment, with the "NAME=value" entries of `settings` in
// place of the inherited ones of the same names. With `withInput` its
// standard input is a pipe this record writes (Write, CloseInput), else it
// is this program's.
class NodeProcess {
  public:
    NodeProcess(const std::vector<std::string>& args, const std::string& logPath,
                const std::vector<std::string>& settings = {}, bool withInput = false,
                const std::string& errorPath = "")
        : log_(logPath), errorLog_(errorPath) {
        int in[2] = {-1, -1};
        if (withInput && pipe2(in, O_CLOEXEC) != 0) return;
        if (ExitChannelOpen(channel_) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = entry.rfind(kExitFdVariable, 0) == 0;
            for (const std::string& s : settings)
                replaced = replaced || s.rfind(name, 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), settings.begin(), settings.end());
        env.push_back(ExitChannelEnvEntry(channel_));
        std::vector<char*> envp, argv;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (errorPath.empty()) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (withInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ExitChannelAfterSpawn(channel_);
        if (withInput) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~NodeProcess() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    std::string Output() const { return ReadFile(log_); }
    // Standard error, when it has a file of its own.
    std::string ErrorOutput() const { return ReadFile(errorLog_); }

    // The whole of a file, "" when it cannot be read.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // True once the output holds `text`, false after `timeoutMs`.
    bool WaitFor(const std::string& text, int timeoutMs) const {
        return WaitPast(text, timeoutMs) != std::string::npos;
    }

    // Once the output holds `text` at or after offset `from`: the offset
    // just past it; npos after `timeoutMs`. A line that comes again after
    // an earlier one (a service started again) is told apart so.
    size_t WaitPast(const std::string& text, int timeoutMs, size_t from = 0) const {
        const auto deadline = Deadline(timeoutMs);
        for (;;) {
            if (const size_t at = Output().find(text, from); at != std::string::npos)
                return at + text.size();
            if (std::chrono::steady_clock::now() >= deadline) return std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }

    // Writes `text` whole to the program's standard input (withInput).
    void Write(const std::string& text) { TestWriteAll(in_, text); }
    void CloseInput() { TestCloseFd(&in_); }

    // Stops the program with SIGTERM: its exit code, or -1 when it has not
    // ended within `timeoutMs`.
    int32_t Stop(int timeoutMs) {
        Signal(SIGTERM);
        int32_t code = -1;
        return WaitExit(timeoutMs, &code) ? code : -1;
    }

    // Waits for the end: true with the full exit code in *code, false after
    // `timeoutMs` (the program keeps running).
    // Once it has ended, every later call gives the same code at once.
    bool WaitExit(int timeoutMs, int32_t* code) {
        if (ended_) {
            *code = code_;
            return true;
        }
        const auto deadline = Deadline(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ended_ = true;
                code_ = ExitChannelCode(channel_, status);
                *code = code_;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    static std::chrono::steady_clock::time_point Deadline(int ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }

    int in_ = -1;
    std::string log_;
    std::string errorLog_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int32_t code_ = 0;
    ExitChannel channel_;
};

// What a node that Core runs (vdnode, core) ends with after a stop from
// outside (SIGTERM, SIGHUP, SIGINT).
inline constexpr int32_t kNodeStoppedCode = 20003;

// Polls `done` every 50 ms until it holds (true) or `timeoutMs` has passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A program of build/bin.
inline std::string BinPath(const char* name) {
    return std::string(ZORLO_BIN_DIR) + "/" + name;
}

// A program run to its end: its full exit code (-1 when it did not end in
// time; it is killed then) and its standard output and error together.
struct ProgramRun {
    int32_t code = -1;
    std::string output;
};

// Runs `args` (the program's path first) to its end, within `timeoutMs`; the
// output goes through a log file in the node's folder.
inline ProgramRun RunProgram(const TestNode& node, const std::vector<std::string>& args,
                             int timeoutMs = 60000) {
    static std::atomic<int> runs{0};
    NodeProcess p(args, node.root() + "/run" + std::to_string(++runs) + ".log");
    ProgramRun r;
    if (!p.WaitExit(timeoutMs, &r.code)) r.code = -1;
    r.output = p.Output();
    return r;
}

// A host file's bytes (none when it cannot be read), and a host file made of bytes.
inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
