// Test support for Conduit as a real process: a harness that plays Core's
// part (the node's shared area and the Console Agent entry, conduit started
// with CoreSpawnProc and its pid stored in the entry), caclient processes
// driven through their standard input and output, and raw peers that speak
// the framed KDAT messages of the peer protocol on their own sockets. Every
// wait is bounded; what a record started goes when the record goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conduit/catkdat.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_process.h"
#include "platform/net/ca/camsg.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "tests/nodeprocess.h"

extern char** environ;

inline constexpr uint32_t kTestRealmNumber = 1;

inline uint32_t Ip(int a, int b, int c, int d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

inline bool WaitUntil(int ms, const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Core's part for one Conduit, in this program's environment: the node's
// shared area with the realm and the Console Agent entry, and conduit
// itself, its output in a log file in `logDir`. With `makeArea` false the
// program has made the node's area already (a file server of the test) and
// the harness only enters the realm and the entry in it.
class ConduitHarness {
  public:
    explicit ConduitHarness(std::string logDir, bool makeArea = true)
        : logDir_(std::move(logDir)), ownArea_(makeArea) {
        setenv("CADEBUGLEVEL", "3", 0);
        setenv("ZORLO_CA_TIMEOUT_MS", "10000", 0);
        CatSetNetAddrTable(GetPtrSDTvNetAddrTbl());  // as Conduit does at start
        if (makeArea && CoreCreateShm(nullptr) != kCoreOk) return;
        RealmId realm;
        GetTvNetAddrLocal(&realm.addr);
        realm.number = kTestRealmNumber;
        CoreSetSysLocalRealmID(realm);
        CoreSetSysTransportType(2);
        CoreSetSysAdminUserId(42);
        SvcEntry e;
        e.id = CoreGetReservedId(kSvcTypeConsoleAgent);
        SetSvcEntryName(e, "Console Agent");
        e.type = kSvcTypeConsoleAgent;
        e.flags = 0xCC000000;
        ready_ = CoreEnterSvcEntry(e, 5000) == kCoreOk;
    }
    ~ConduitHarness() {
        Stop();
        if (ownArea_) CoreGlobalDataDetach();
    }
    ConduitHarness(const ConduitHarness&) = delete;
    ConduitHarness& operator=(const ConduitHarness&) = delete;

    bool ready() const { return ready_; }
    uint32_t pid() const { return pid_; }
    std::string LogPath() const { return logDir_ + "/conduit." + std::to_string(starts_) + ".log"; }

    // Starts conduit as Core does ("%ld %ld"), stores its pid in the entry
    // and waits until its queue exists.
    bool Start() {
        ++starts_;
        const std::string exe = BinPath("conduit");
        const std::string args = std::to_string(CoreGetReservedId(kSvcTypeConsoleAgent)) + " 0";
        // The child's output goes to the log: this program's own output is
        // aimed there for the moment of the spawn.
        std::fflush(stdout);
        std::fflush(stderr);
        const int log = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int savedOut = dup(1), savedErr = dup(2);
        dup2(log, 1);
        dup2(log, 2);
        const int32_t rc =
            CoreSpawnProc(exe.c_str(), args.c_str(), 0, nullptr, 0, &pid_, nullptr, nullptr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        close(savedOut);
        close(savedErr);
        close(log);
        if (rc != 0) return false;
        SvcEntry e;
        uint32_t next = 0;
        const uint32_t id = CoreGetReservedId(kSvcTypeConsoleAgent);
        if (CoreGetSvcEntryById(id, &e, &next, 5000, 0) != kCoreOk) return false;
        e.pid = pid_;
        e.state = kSvcStateRunning;
        CoreSetSvcEntryById(id, e, 5000, 0);
        return WaitUntil(10000, [&] { return QueueExists(); });
    }

    bool QueueExists() const { return ProcMboxHasOwner(CaQueueName(pid_).c_str()); }

    void Signal(int sig) const {
        if (pid_ != 0) kill(static_cast<pid_t>(pid_), sig);
    }

    // True with the full exit code once conduit ended, false after `ms`.
    bool WaitExit(int ms, uint32_t* code) {
        if (pid_ == 0) return false;
        const bool ended = WaitUntil(ms, [&] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   info.si_pid == static_cast<pid_t>(pid_);
        });
        if (!ended) return false;
        uint32_t which = 0;
        CoreWaitProcChild(&which, code);
        pid_ = 0;
        return true;
    }

    void Stop() {
        if (pid_ == 0) return;
        CoreKillProc(pid_, 0);
        uint32_t code = 0;
        WaitExit(10000, &code);
    }

    std::string Output() const {
        std::ifstream in(LogPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitFor(const std::string& text, int ms) const {
        return WaitUntil(ms, [&] { return Output().find(text) != std::string::npos; });
    }
    size_t Count(const std::string& text) const {
        const std::string out = Output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }

    // Conduit's processes whose name begins with `prefix`, and its open
    // descriptors.
    int Threads(const std::string& prefix) const {
        int n = 0;
        std::error_code ec;
        const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind(prefix, 0) == 0) ++n;
        }
        return n;
    }
    int Descriptors() const {
        int n = 0;
        std::error_code ec;
        for (const auto& fd [[maybe_unused]] :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
            ++n;
        return n;
    }

  private:
    std::string logDir_;
    bool ownArea_ = true;
    bool ready_ = false;
    uint32_t pid_ = 0;
    int starts_ = 0;
};

// The node around one Conduit: TestNode's folders and port base, and the
// harness, its logs in the node's folder.
class ConduitNode : public TestNode, public ConduitHarness {
  public:
    ConduitNode() : ConduitHarness(root()) {}
};

// A caclient process: commands go to its standard input, its event lines
// come from its standard output.
class CaClientProc {
  public:
    explicit CaClientProc(const std::vector<std::string>& args) : child_(Args(args), true) {}
    // One started with "NAME=value" settings on top of this program's
    // environment (another node's, for example).
    static std::unique_ptr<CaClientProc> With(const std::vector<std::string>& settings,
                                              const std::vector<std::string>& args) {
        ScopedSettings env(settings);
        return std::make_unique<CaClientProc>(args);
    }

    pid_t pid() const { return child_.pid(); }
    void Command(const std::string& line) { child_.Write(line + "\n"); }
    std::string ReadLine(int ms = 10000) { return child_.ReadLine(ms); }
    // The first next line that begins with `prefix` ("" after `ms` or at
    // the end of the output).
    std::string Expect(const std::string& prefix, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            const std::string line = child_.ReadLine(static_cast<int>(left.count()));
            if (line.rfind(prefix, 0) == 0) return line;
            if (line.empty() && !Alive()) return "";
        }
    }
    bool Alive() const { return pid() > 0 && kill(pid(), 0) == 0; }
    void Signal(int sig) { child_.Kill(sig); }
    // The raw wait status, or -1 after `ms`.
    int Wait(int ms = 10000) { return child_.Wait(ms); }

  private:
    static std::vector<std::string> Args(const std::vector<std::string>& args) {
        std::vector<std::string> all = {BinPath("caclient")};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    TestChild child_;
};

// Another host of the realm (127.0.0.2, ...) with a Conduit of its own:
// its runtime and installation folders under `root`, its address; the port
// base, ZORLO_REALM_HOSTS and ZORLO_REALM_DIR are this process's. The
// conduithost program plays Core's part there; the clients of that host are
// started in its environment.
class ConduitHost {
  public:
    ConduitHost(const std::string& root, const std::string& address)
        : dir_(root + "/host-" + address), address_(address) {
        std::filesystem::create_directories(dir_ + "/rt");
        std::filesystem::create_directories(dir_ + "/inst");
        ScopedSettings env(Settings());
        harness_ = std::make_unique<TestChild>(
            std::vector<std::string>{std::string(ZORLO_TEST_BIN_DIR) + "/conduithost", dir_}, true);
        ReadReady();
    }
    ~ConduitHost() {
        harness_->CloseInput();
        harness_->Wait(15000);
    }
    ConduitHost(const ConduitHost&) = delete;
    ConduitHost& operator=(const ConduitHost&) = delete;

    bool ready() const { return pid_ != 0; }
    uint32_t pid() const { return pid_; }
    const std::string& address() const { return address_; }

    // The settings of this host's programs.
    std::vector<std::string> Settings() const {
        return {"ZORLO_RUNTIME_DIR=" + dir_ + "/rt", "ZORLO_DIR=" + dir_ + "/inst",
                "ZORLO_HOST_ADDR=" + address_};
    }
    // A caclient of this host.
    std::unique_ptr<CaClientProc> Client(const std::vector<std::string>& args) const {
        return CaClientProc::With(Settings(), args);
    }
    // SIGKILL to this host's Conduit; true once it ended.
    bool KillConduit() {
        harness_->Write("kill\n");
        const bool killed = harness_->ReadLine(15000) == "killed";
        pid_ = 0;
        return killed;
    }
    bool StartConduit() {
        harness_->Write("start\n");
        return ReadReady();
    }

    std::string Output() const {
        std::ifstream in(dir_ + "/conduit." + std::to_string(starts_) + ".log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool WaitFor(const std::string& text, int ms) const {
        return WaitUntil(ms, [&] { return Output().find(text) != std::string::npos; });
    }

  private:
    bool ReadReady() {
        const std::string line = harness_->ReadLine(20000);
        pid_ = line.rfind("ready pid=", 0) == 0 ? static_cast<uint32_t>(std::stoul(line.substr(10)))
                                                : 0;
        if (pid_ != 0) ++starts_;
        return pid_ != 0;
    }

    std::string dir_;
    std::string address_;
    std::unique_ptr<TestChild> harness_;
    uint32_t pid_ = 0;
    int starts_ = 0;
};

// The value of `key=` in an event line, as a number (0 when absent).
inline long Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return 0;
    return std::strtol(line.c_str() + at + key.size() + 2, nullptr, 0);
}
inline std::string TextField(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// This node's end point 10.
inline TvNetAddr ConduitAddress() {
    TvNetAddr a;
    GetMySvcEndPoint(10, &a);
    return a;
}

inline SvcInfo Identity(const char16_t* name, int32_t task) {
    SvcInfo svc;
    for (size_t i = 0; i < kSvcNameChars && name[i] != 0; ++i)
        svc.name[i] = name[i];
    svc.taskId = task;
    return svc;
}

// One end of a channel to Conduit, spoken by the test itself: a connection
// made from `fromHost` to this node's end point 10, or one a RawListener
// accepted.
class RawPeer {
  public:
    RawPeer() = default;
    explicit RawPeer(uint32_t fromHost) {
        fd_ = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TBind req;
        req.addr = TvNetAddrFromIPv4(fromHost, 0);
        if (fd_ < 0 || t_bind(fd_, &req, nullptr) != 0) {
            Close();
            return;
        }
        TCall call;
        call.addr = ConduitAddress();
        if (t_connect(fd_, &call, nullptr) != 0) Close();
    }
    static RawPeer Adopt(int fd) {
        RawPeer p;
        p.fd_ = fd;
        return p;
    }
    RawPeer(RawPeer&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    RawPeer& operator=(RawPeer&& o) noexcept {
        Close();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    ~RawPeer() { Close(); }

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) t_close(fd_);
        fd_ = -1;
    }

    bool SendFrame(const void* bytes, uint32_t length) {
        return fd_ >= 0 && TvXTISendMsg(fd_, bytes, length) == 0;
    }
    bool Send(const CAMsg& msg) {
        std::vector<uint8_t> stream;
        if (CatCAMsgToKdat(msg, uint32_t(kCaHeaderBytes + msg.dataLen), &stream) != kCaOk)
            return false;
        return SendFrame(stream.data(), uint32_t(stream.size()));
    }
    // A handshake (type 3 or 4) for `svc` with the requester's connID.
    bool Handshake(uint32_t type, const SvcInfo& svc, int32_t connID, int32_t reqID) {
        std::vector<uint8_t> stream;
        if (CatSvcInfoToKdat(svc, &stream) != kCaOk) return false;
        CAMsg m;
        CaMakeMsgHeader(&m, reqID, 0, type, 0, kCaCtrlHandshake);
        m.code = connID;
        m.dataSize = m.dataLen = uint32_t(stream.size());
        m.data = stream.data();
        return Send(m);
    }
    bool Message(uint32_t type, int32_t connID, int32_t code, const std::string& text,
                 uint32_t priority = 0, uint32_t control = 0) {
        CAMsg m;
        CaMakeMsgHeader(&m, 0, 0, type, connID, control);
        m.priority = priority;
        m.code = code;
        m.dataSize = m.dataLen = uint32_t(text.size());
        m.data = reinterpret_cast<const uint8_t*>(text.data());
        return Send(m);
    }
    // Takes whatever Conduit has sent so far, so that it never waits on this
    // peer; a damaged frame or the end closes it.
    void TakeAnswers() {
        pollfd p{fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&p, 1, 0) > 0) {
            void* frame = nullptr;
            uint32_t length = 0;
            if (TvXTIRcvMsg(fd_, &frame, &length) != 0) {
                Close();
                return;
            }
            TvFree(frame);
        }
    }
    // The next message within `ms`; false on time-out, damage or the end.
    bool Receive(CatPeerMsg* out, int ms = 10000) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        void* frame = nullptr;
        uint32_t length = 0;
        if (TvXTIRcvMsg(fd_, &frame, &length) != 0) return false;
        const int32_t rc = CatKdatToCAMsg(frame, length, out);
        TvFree(frame);
        return rc == kCaOk;
    }
    // True when Conduit ended the connection within `ms`.
    bool SeesEnd(int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            void* frame = nullptr;
            uint32_t length = 0;
            if (TvXTIRcvMsg(fd_, &frame, &length) != 0) return true;
            TvFree(frame);
        }
        return false;
    }

  private:
    int fd_ = -1;
};

// A peer host's end point 10 (for example 127.0.0.2) that the test answers
// itself: Conduit's outgoing channels to that host arrive here.
class RawListener {
  public:
    explicit RawListener(uint32_t host) {
        fd_ = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TvNetAddr at = ConduitAddress();
        TBind req;
        req.addr = TvNetAddrFromIPv4(host, TvNetAddrPort(at));
        req.qlen = 4;
        if (fd_ >= 0 && t_bind(fd_, &req, nullptr) != 0) {
            t_close(fd_);
            fd_ = -1;
        }
    }
    ~RawListener() {
        if (fd_ >= 0) t_close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    // The next channel Conduit opens, within `ms`.
    RawPeer Accept(int ms = 10000) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, ms) <= 0) return {};
        TCall call;
        if (t_listen(fd_, &call) != 0) return {};
        const int peer = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        if (peer < 0 || t_accept(fd_, peer, &call) != 0) return {};
        return RawPeer::Adopt(peer);
    }

  private:
    int fd_ = -1;
};
