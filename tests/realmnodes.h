// Test support: file-service nodes of one realm on one machine, as real
// vdnode processes. Each node has its host address (127.0.0.1, 127.0.0.2),
// its realm number, its own runtime, realm and data folders, and shares the
// test's port base and the realm's hosts (ZORLO_REALM_HOSTS) with the
// others. A node's file service is host:base+8, its pipe service
// host:base+9. Programs run for a node get its settings.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
#include "tests/nodeprocess.h"

inline constexpr char kRealmHosts[] = "127.0.0.1,127.0.0.2";
inline constexpr int kRealmNodeStartMs = 120000;
inline constexpr int kRealmNodeStopMs = 30000;
inline constexpr int kRealmToolMs = 120000;

class RealmNode {
  public:
    RealmNode(const TestNode& test, const std::string& name, const std::string& host,
              int realmNumber, uint32_t podMiB = 64)
        : test_(test), name_(name), host_(host), realmNumber_(realmNumber), podMiB_(podMiB) {
        for (const char* dir : {"/rt", "/realm"})
            std::filesystem::create_directories(Folder() + dir);
    }
    ~RealmNode() { Stop(); }
    RealmNode(const RealmNode&) = delete;
    RealmNode& operator=(const RealmNode&) = delete;

    std::string Folder() const { return test_.root() + "/" + name_; }
    const std::string& host() const { return host_; }
    std::string FileService() const { return host_ + ":" + std::to_string(Base() + 8); }
    std::string Pipe() const { return host_ + ":" + std::to_string(Base() + 9); }

    std::vector<std::string> Settings() const {
        return {"ZORLO_RUNTIME_DIR=" + Folder() + "/rt", "ZORLO_REALM_DIR=" + Folder() + "/realm",
                "ZORLO_HOST_ADDR=" + host_, std::string("ZORLO_REALM_HOSTS=") + kRealmHosts,
                "ZORLO_TRACE_LEVEL=1"};
    }

    // Starts the node and waits until its file service answers.
    bool Start() {
        Stop();
        process_ = std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdnode"), "--data", Folder() + "/data", "--realm-num",
                                     std::to_string(realmNumber_), "--pod-mib",
                                     std::to_string(podMiB_)},
            Folder() + "/node" + std::to_string(++starts_) + ".log", Settings());
        const bool up = process_->WaitFor("the file service answers", kRealmNodeStartMs);
        EXPECT_TRUE(up) << process_->Output();
        return up;
    }

    // Stops the node with SIGTERM: its exit code (-1 when not running).
    int32_t Stop() {
        if (!process_ || !process_->running()) return -1;
        process_->Signal(SIGTERM);
        int32_t code = -1;
        EXPECT_TRUE(process_->WaitExit(kRealmNodeStopMs, &code)) << process_->Output();
        return code;
    }

    // Kills this node's disk server (the vd whose runtime folder is this
    // node's) with SIGKILL and waits for the node to end.
    void KillVd() {
        const pid_t vd = FindVd();
        ASSERT_GT(vd, 0) << "no vd of " << name_;
        kill(vd, SIGKILL);
        int32_t code = -1;
        if (process_) EXPECT_TRUE(process_->WaitExit(kRealmNodeStopMs, &code));
    }

    std::string Output() const { return process_ ? process_->Output() : std::string(); }

    // A program of build/bin run to its end with this node's settings.
    ProgramRun Run(const std::vector<std::string>& args) const {
        NodeProcess p(args, Folder() + "/run" + std::to_string(++runs_) + ".log", Settings());
        ProgramRun r;
        EXPECT_TRUE(p.WaitExit(kRealmToolMs, &r.code)) << args[0];
        r.output = p.Output();
        return r;
    }
    // vdclient on this node's file service from `root`.
    ProgramRun Client(FileId root, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {BinPath("vdclient"), "--server", FileService(), "--root",
                                        std::to_string(root)};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all);
    }

  private:
    static uint16_t Base() {
        const char* base = std::getenv("ZORLO_PORT_BASE");
        return static_cast<uint16_t>(base != nullptr ? std::atoi(base) : 29400);
    }

    pid_t FindVd() const {
        const std::string exe = std::filesystem::canonical(BinPath("vd")).string();
        const std::string mark = "ZORLO_RUNTIME_DIR=" + Folder() + "/rt";
        DIR* proc = opendir("/proc");
        pid_t found = -1;
        while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::error_code ec;
            const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (ec || target.string() != exe) continue;
            std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            std::string entry;
            while (std::getline(env, entry, '\0')) {
                if (entry == mark) found = pid;
            }
        }
        if (proc != nullptr) closedir(proc);
        return found;
    }

    const TestNode& test_;
    std::string name_, host_;
    int realmNumber_;
    uint32_t podMiB_;
    std::unique_ptr<NodeProcess> process_;
    int starts_ = 0;
    mutable int runs_ = 0;
};

// The root of the realm's file service, asked of the realm's hosts (every
// node's System disk is volume 1, so the nodes give the same root): 0 when
// none answers.
inline FileId RealmRoot() {
    setenv("ZORLO_REALM_HOSTS", kRealmHosts, 1);
    TvNetInit();
    uint8_t root[kS411RootRecordBytes];
    if (S411FindRootFS(0, root) != 0) return 0;
    return GetLe32(root, 0);
}
