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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/fileid.h"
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

    // Starts the node (Core with `coreArgs` besides vdnode's) and waits until
    // vdnode prints `ready` (by default: its file service answers).
    // Further vdnode arguments for the next starts (such as "--am").
    void SetNodeArgs(std::vector<std::string> args) { nodeArgs_ = std::move(args); }

    bool Start(const std::string& ready = "the file service answers",
               const std::vector<std::string>& coreArgs = {}) {
        Stop();
        std::vector<std::string> args{BinPath("vdnode"), "--data", Folder() + "/data", "--realm-num",
                                      std::to_string(realmNumber_), "--pod-mib",
                                      std::to_string(podMiB_)};
        args.insert(args.end(), nodeArgs_.begin(), nodeArgs_.end());
        if (!coreArgs.empty()) args.push_back("--");
        args.insert(args.end(), coreArgs.begin(), coreArgs.end());
        process_ = std::make_unique<NodeProcess>(
            args, Folder() + "/node" + std::to_string(++starts_) + ".log", Settings());
        const bool up = process_->WaitFor(ready, kRealmNodeStartMs);
        EXPECT_TRUE(up) << process_->Output();
        return up;
    }

    // Starts the node and waits for the System disk's online notice too:
    // a console logged in after it gets no notice of the start among the
    // answers it reads.
    bool StartSystemOnline() {
        if (!Start()) return false;
        const bool online = process_->WaitFor("Slot A1: Online.", kRealmNodeStartMs);
        EXPECT_TRUE(online) << process_->Output();
        return online;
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
    // node's) with SIGKILL, and the node with it (vdnode is killed too, and
    // the node's job ends its Core), so that no Core starts the disk server
    // again; waits until the node is gone.
    void KillVd() {
        const pid_t vd = FindVd();
        ASSERT_GT(vd, 0) << "no vd of " << name_;
        kill(vd, SIGKILL);
        int32_t code = -1;
        if (process_) {
            process_->Signal(SIGKILL);
            EXPECT_TRUE(process_->WaitExit(kRealmNodeStopMs, &code));
        }
        ScopedEnv runtime("ZORLO_RUNTIME_DIR", Folder() + "/rt");
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealmNodeStopMs);
        while (CoreSysAreaInUse() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string Output() const { return process_ ? process_->Output() : std::string(); }
    bool Running() {
        int32_t code = 0;
        return process_ && !process_->WaitExit(0, &code);
    }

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

    // The pid of this node's disk server (the vd whose runtime folder is this
    // node's), or -1.
    pid_t FindVd() const {
        const std::string exe = std::filesystem::canonical(BinPath("vd")).string();
        const std::string mark = "ZORLO_RUNTIME_DIR=" + Folder() + "/rt";
        DIR* proc = opendir("/proc");
        pid_t found = -1;
        while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::error_code ec;
            const auto target =
                std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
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

  private:
    static uint16_t Base() {
        const char* base = std::getenv("ZORLO_PORT_BASE");
        return static_cast<uint16_t>(base != nullptr ? std::atoi(base) : 29400);
    }

    const TestNode& test_;
    std::string name_, host_;
    int realmNumber_;
    uint32_t podMiB_;
    std::vector<std::string> nodeArgs_;
    std::unique_ptr<NodeProcess> process_;
    int starts_ = 0;
    mutable int runs_ = 0;
};

// The root of the realm's file service, asked of the realm's hosts (every
// node's System disk is volume 1, so the nodes give the same root): 0 when
// none answers.
inline FileId RealmRoot() {
    setenv("ZORLO_REALM_HOSTS", kRealmHosts, 1);
    NetSettingsReload();
    TvNetInit();
    uint8_t root[kS411RootRecordBytes];
    if (S411FindRootFS(0, root) != 0) return 0;
    return GetLe32(root, 0);
}

// --- trees on a node, through vdclient

inline constexpr char kDrawers[] = "System|File Drawers";

inline std::string Drawer(const std::string& rest) {
    return std::string(kDrawers) + "|" + rest;
}

// The status vdclient printed for a transfer ("what: status N (...)").
inline int32_t PrintedStatus(const ProgramRun& r, const char* what) {
    const std::string mark = std::string(what) + ": status ";
    const size_t at = r.output.find(mark);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no status of " << what << " in " << r.output;
        return 0;
    }
    return static_cast<int32_t>(std::strtol(r.output.c_str() + at + mark.size(), nullptr, 10));
}

// The value of a line of vdclient stat ("owner" gives "user 42",
// "modified" a local time that sorts as time does).
inline std::string StatField(const ProgramRun& r, const char* field) {
    const std::string mark = "\n" + std::string(field) + " ";
    const size_t at = ("\n" + r.output).find(mark);
    EXPECT_NE(at, std::string::npos) << field << " in " << r.output;
    if (at == std::string::npos) return {};
    const size_t from = r.output.find_first_not_of(' ', at + mark.size() - 1);
    const size_t end = r.output.find('\n', from);
    return r.output.substr(from, end == std::string::npos ? end : end - from);
}

struct TreeFile {
    std::string path;  // below the tree
    std::vector<uint8_t> data;
};

// A small tree: a file of 1000 bytes, a big one of `bigBytes` in a
// sub-container, an empty one.
inline std::vector<TreeFile> TreeFiles(size_t bigBytes) {
    std::vector<uint8_t> big(bigBytes);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 131 + i / 1024);
    std::vector<uint8_t> small(1000);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<uint8_t>(i ^ 0x5A);
    return {{"a", small}, {"sub|big", big}, {"empty", {}}};
}

// Puts the files of a tree at `path` (whose containers exist) on a node as
// `user`; PutTree makes the containers first.
inline void PutFiles(const RealmNode& node, FileId root, const std::string& path,
                     const std::vector<TreeFile>& files, const char* user = "1") {
    const std::string local = node.Folder() + "/put.bin";
    for (const TreeFile& f : files) {
        WriteHostFile(local, f.data);
        const ProgramRun r = node.Client(root, {"--user", user, "put", local, path + "|" + f.path});
        ASSERT_EQ(r.code, 0) << f.path << r.output;
    }
}
inline void PutTree(const RealmNode& node, FileId root, const std::string& path,
                    const std::vector<TreeFile>& files, const char* user = "1") {
    for (const std::string& dir : {path, path + "|sub"})
        ASSERT_EQ(node.Client(root, {"--user", user, "mkdir", dir}).code, 0) << dir;
    PutFiles(node, root, path, files, user);
}

inline void ExpectTree(const RealmNode& node, FileId root, const std::string& path,
                       const std::vector<TreeFile>& files) {
    const std::string local = node.Folder() + "/got.bin";
    for (const TreeFile& f : files) {
        std::remove(local.c_str());
        const ProgramRun r = node.Client(root, {"get", path + "|" + f.path, local});
        ASSERT_EQ(r.code, 0) << path << "|" << f.path << r.output;
        EXPECT_EQ(ReadHostFile(local), f.data) << path << "|" << f.path;
    }
}

// The number of a container's entries, one per line as vdclient lists them.
inline size_t EntryCount(const RealmNode& node, FileId root, const std::string& path) {
    const ProgramRun r = node.Client(root, {"ls", path});
    EXPECT_EQ(r.code, 0) << r.output;
    return static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
}

// Waits (at most 20 s) until the container has `count` entries, as a
// transfer the node still winds up leaves it.
inline bool WaitEntryCount(const RealmNode& node, FileId root, const std::string& path,
                           size_t count) {
    for (int tries = 0; tries < 100; ++tries) {
        if (EntryCount(node, root, path) == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
