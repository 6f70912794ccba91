// One node for a benchmark: vdnode on this host with folders and a port base
// of its own (TestNode), started and waited for, stopped at the end; the
// programs a user runs against it, each run to its end and timed; and the
// CPU the node's disk server has used.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/proccpu.h"
#include "platform/net/s411/s411.h"
#include "platform/vove/vove.h"
#include "tests/nodeprocess.h"

// Runs `args` (the program's path first) to its end, its output into `log`:
// the raw wait status (-1 when it could not start) and, in *seconds, the
// time it took. Waits for the end itself, so no poll adds to the time.
inline int RunTimed(const std::vector<std::string>& args, const std::string& log,
                    double* seconds = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned) waitpid(pid, &status, 0);
    if (seconds != nullptr)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

// True when a program ran to its end with exit code 0.
inline bool Succeeded(int status) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One node a program has (the process's settings point at it: TestNode).
class BenchNode {
  public:
    // A node whose System disk has `podMiB` MiB, started by vdnode with the
    // extra "NAME=value" settings.
    explicit BenchNode(uint32_t podMiB, std::vector<std::string> settings = {})
        : podMiB_(podMiB), settings_(std::move(settings)) {}
    ~BenchNode() { Stop(); }
    BenchNode(const BenchNode&) = delete;
    BenchNode& operator=(const BenchNode&) = delete;

    const TestNode& node() const { return node_; }
    const std::string& root() const { return node_.root(); }

    // A setting of the node's next start ("" leaves it unset for the node).
    void SetSetting(const std::string& name, const std::string& value) {
        std::erase_if(settings_, [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
        settings_.push_back(name + "=" + value);
    }
    // Starts vdnode and gives it no time; false when it could not start.
    bool Launch() {
        ++starts_;
        process_ = std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdnode"), "--data", node_.data(), "--pod-mib",
                                     std::to_string(podMiB_)},
            root() + "/node" + std::to_string(starts_) + ".log", settings_);
        return process_->running();
    }
    // Starts vdnode and waits until it says that the file service answers.
    bool Start(int timeoutMs = 300000) {
        if (Launch() && process_->WaitFor("the file service answers", timeoutMs)) return true;
        std::fprintf(stderr, "the node did not start:\n%s\n", process_->Output().c_str());
        return false;
    }
    // The node's program (vdnode), or null when it was never started.
    NodeProcess* process() const { return process_.get(); }
    // Stops the node (SIGTERM) and waits for its end.
    void Stop() {
        if (!process_ || !process_->running()) return;
        process_->Stop(60000);
    }

    // The node's disk server (the program "vd" of this node's runtime
    // folder), or -1 when it does not run.
    pid_t VdPid() const {
        const std::string mark = "ZORLO_RUNTIME_DIR=" + root() + "/rt";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code lec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", lec);
            if (lec || exe.filename() != "vd") continue;
            std::ifstream env(entry.path() / "environ", std::ios::binary);
            for (std::string var; std::getline(env, var, '\0');)
                if (var == mark) return static_cast<pid_t>(std::stol(name));
        }
        return -1;
    }

  private:
    TestNode node_;
    uint32_t podMiB_;
    std::vector<std::string> settings_;
    std::unique_ptr<NodeProcess> process_;
    int starts_ = 0;
};

// The node's folder "System|File Drawers", found through the directory as
// this program's default server and user see it: its id, or 0 (with the
// reason on standard error).
inline FileId BenchFileDrawers() {
    uint8_t root[kS411RootRecordBytes];
    if (const int32_t rc = S411FindRootFS(0, root); rc != 0) {
        std::fprintf(stderr, "no root of the file service: %d\n", rc);
        return 0;
    }
    uint32_t top = 0;
    std::memcpy(&top, root, sizeof top);
    const int32_t drawers = VdMMapName(top, "System|File Drawers");
    if (drawers <= 0) {
        std::fprintf(stderr, "no System|File Drawers: %d\n", drawers);
        return 0;
    }
    return static_cast<FileId>(drawers);
}
