// Test support for Core run as a real process: a node folder of its own
// (TestNode) with the installation's bin folder and a syslist written with
// Core's codec, and one `core` program whose start-up is followed through
// its local log. Every wait is bounded.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/syslistfile.h"
#include "platform/kernel/test_env.h"
#include "tests/nodeprocess.h"

// The trace Core writes once the first part of its start-up (up to the
// syslist, before it looks for the realm's root) is done.
inline constexpr char kCoreReadyTrace[] = "Leaving CoreSLstReadSysList, rc=0.";
inline constexpr int32_t kCoreExitStopCode = 20003;
inline constexpr int32_t kCoreExitRestartCode = 20004;

// The syslist records the build ships (asset id = the service's reserved id).
inline std::vector<SysListAssetFiles> ShippedSysListAssets() {
    std::vector<SysListAssetFiles> assets;
    for (const auto& [id, name, flags] :
         std::vector<std::tuple<uint32_t, const char*, uint32_t>>{{1, "core", 0x60000000},
                                                                  {3, "conduit", 0x20000000},
                                                                  {4, "vd", 0x20000000},
                                                                  {7, "pane", 0x20000000},
                                                                  {8, "svcstub", 0x20000000},
                                                                  {10, "svcstub", 0x20000000}}) {
        SysListAssetFiles a;
        a.asset.assetId = id;
        SysListFileRecord(name, name, flags, &a.asset.exe);
        assets.push_back(a);
    }
    return assets;
}

class CoreNode {
  public:
    // What a run of `core` came to: it reached the end of this build's
    // start-up and keeps running, or it ended with `code`.
    struct Outcome {
        bool ready = false;
        bool exited = false;
        int32_t code = 0;
    };

    CoreNode()
        : inst_(node_.root() + "/inst"),
          temp_("ZORLO_TEMP", node_.root() + "/temp"),
          tmpdir_("TMPDIR", node_.root() + "/tmp") {
        std::filesystem::create_directories(inst_ + "/bin");
        std::filesystem::create_directories(node_.root() + "/tmp");
        WriteSysList(SysListHeader{}, ShippedSysListAssets());
    }

    const std::string& root() const { return node_.root(); }
    const std::string& inst() const { return inst_; }
    std::string logPath() const { return inst_ + "/LOGS/KVQLOCAL.LOG"; }
    std::string syslistPath() const { return inst_ + "/bin/syslist"; }

    void WriteSysList(SysListHeader header, const std::vector<SysListAssetFiles>& assets) const {
        SysListWriteFile(syslistPath(), header, assets);
    }
    void WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(inst_ + "/" + name, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Starts `core` with `args` in this process's environment.
    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BinPath("core")};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = std::make_unique<NodeProcess>(argv, node_.root() + "/core.out");
    }

    // Waits until the local log holds `text` (ready) or the program ended.
    Outcome WaitForLog(const std::string& text, int timeoutMs = 30000) {
        Outcome o;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // The log first: a Core that went on and ended meanwhile still
            // came as far as `text`.
            const bool ended = proc_->WaitExit(0, &o.code);
            if (Read(logPath()).find(text) != std::string::npos) {
                o.ready = true;
                o.exited = ended;
                return o;
            }
            if (ended) {
                o.exited = true;
                return o;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return o;
    }

    // Starts `core` and waits until it is ready or has ended.
    Outcome Run(const std::vector<std::string>& args, int timeoutMs = 30000) {
        Start(args);
        return WaitForLog(kCoreReadyTrace, timeoutMs);
    }

    // Signals the running core and waits for its end: true with its code.
    bool Stop(int sig, int32_t* code) {
        proc_->Signal(sig);
        return proc_->WaitExit(20000, code);
    }

    NodeProcess& process() { return *proc_; }
    std::string Output() const { return proc_ ? proc_->Output() : ""; }

  private:
    TestNode node_;
    std::string inst_;
    ScopedEnv temp_;
    ScopedEnv tmpdir_;
    // Settings of the test's own environment that must not reach Core.
    ScopedEnv unset_[12] = {
        {"ZORLO_EVENT_LOG", nullptr},          {"ZORLO_DIALOG_ANSWERS", nullptr},
        {"ZORLO_LOG_LEVEL", nullptr},          {"ZORLO_HOME_ADAPTER", nullptr},
        {"ZORLO_DEBUGGER_SVC_TYPES", nullptr}, {"ZORLO_RWS_REALM_ADDR", nullptr},
        {"ZORLO_RWS_REALM_NAME", nullptr},     {"ZORLO_RWS_PKT_TIMEOUT", nullptr},
        {"ZORLO_RWS_REALM_NET_MASK", nullptr}, {"ZORLO_BROADCAST_ADDR", nullptr},
        {"ZORLO_NET_MASK", nullptr},           {"ZORLO_JOB_FD", nullptr}};
    std::unique_ptr<NodeProcess> proc_;
};
