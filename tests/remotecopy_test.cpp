// Transfers between two real nodes of one realm: A on 127.0.0.1 and B on
// 127.0.0.2 (realm numbers 1 and 2), through their pipe services. Cross-host
// copy and move (file-service requests 20 and 18), moves that fail on the
// way, and the remote copy servers (34-40), driven by vdclient.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/pipemsg.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/wire/fsstatus.h"
#include "tests/realmnodes.h"

namespace {

uint16_t PortBase() {
    return static_cast<uint16_t>(std::atoi(std::getenv("ZORLO_PORT_BASE")));
}

// A stand-in pipe peer on 127.0.0.2 at a port of its own, in this program:
// it counts connections and, by its mode, reads the request and `keep`
// records and hangs up; relays a stream from the real pipe service at
// `relayTo` and hangs up when the sender ends it (so that the end handshake
// never completes); or forwards a stream to the real pipe service at
// `relayTo` and holds it after `keep` records until Resume(), then forwards
// the rest until either side fails.
class FakePeer {
  public:
    enum class Mode { ReadAndHangUp, Relay, ForwardAndHold };
    FakePeer(Mode mode, uint16_t port, size_t keep = 0, const std::string& relayTo = {})
        : mode_(mode), keep_(keep) {
        StrToTvNetAddr(relayTo.c_str(), &relay_);
        listener_ = t_open(TvXTIGetConnTransportName(), O_RDWR | O_NONBLOCK, nullptr);
        TBind req;
        req.addr = TvNetAddrFromIPv4(0x7F000002, port);
        req.qlen = 4;
        EXPECT_EQ(t_bind(listener_, &req, nullptr), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakePeer() {
        {
            std::lock_guard<std::mutex> lock(holdMutex_);
            stop_ = true;
            holdChanged_.notify_all();
        }
        thread_.join();
        t_close(listener_);
    }
    int connections() const { return connections_.load(); }
    size_t recordsRead() const { return records_.load(); }

    // ForwardAndHold: true once `keep` records went to the real peer and the
    // stream is held (false when that did not happen within `ms`).
    bool WaitHeld(int ms) {
        std::unique_lock<std::mutex> lock(holdMutex_);
        return holdChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_; });
    }
    void Resume() {
        std::lock_guard<std::mutex> lock(holdMutex_);
        resumed_ = true;
        holdChanged_.notify_all();
    }

  private:
    void Serve() {
        while (!stop_) {
            TCall call;
            if (t_listen(listener_, &call) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const int ep = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
            if (t_accept(listener_, ep, &call) != 0) {
                t_close(ep);
                continue;
            }
            ++connections_;
            XConn* in = PipeNewXtiConn(ep, call.addr);
            switch (mode_) {
                case Mode::ReadAndHangUp: ReadAndHangUp(in); break;
                case Mode::Relay: Relay(in); break;
                case Mode::ForwardAndHold: ForwardAndHold(in); break;
            }
        }
    }

    void ReadAndHangUp(XConn* in) {
        uint8_t msg[kPipeMaxPayload];
        for (size_t n = 0; n <= keep_; ++n) {
            uint32_t length = sizeof msg;
            uint8_t flag = 0;
            if (PipeRcv(in, msg, &length, &flag) != 0) break;
            if (n > 0) ++records_;
        }
        PipeClose(in);
    }

    // A connection to the real pipe service (null when it cannot be had).
    XConn* ConnectRelay() const {
        const int ep = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TCall call;
        call.addr = relay_;
        if (t_bind(ep, nullptr, nullptr) == 0 && t_connect(ep, &call, nullptr) == 0)
            return PipeNewXtiConn(ep, relay_);
        t_close(ep);
        return nullptr;
    }

    void Relay(XConn* in) {
        uint8_t msg[kPipeMaxPayload];
        uint32_t length = sizeof msg;
        uint8_t flag = 0;
        if (PipeRcv(in, msg, &length, &flag) != 0) {
            PipeClose(in);
            return;
        }
        XConn* out = ConnectRelay();
        int32_t pushed = 0;
        if (out != nullptr && PipeSnd(out, msg, &length, &flag, &pushed) == 0) {
            for (;;) {
                length = sizeof msg;
                if (PipeRcv(out, msg, &length, &flag) != 0 || flag == kPipeEndRequest) break;
                if (PipeSnd(in, msg, &length, &flag, &pushed) != 0) break;
                if (flag == kPipeData) ++records_;
            }
        }
        PipeClose(out);
        PipeClose(in);
    }

    void ForwardAndHold(XConn* in) {
        XConn* out = ConnectRelay();
        uint8_t msg[kPipeMaxPayload];
        int32_t pushed = 0;
        while (out != nullptr) {
            uint32_t length = sizeof msg;
            uint8_t flag = 0;
            if (PipeRcv(in, msg, &length, &flag) != 0) break;
            if (PipeSnd(out, msg, &length, &flag, &pushed) != 0) break;
            if (flag == kPipeData && ++records_ == keep_) {
                std::unique_lock<std::mutex> lock(holdMutex_);
                held_ = true;
                holdChanged_.notify_all();
                holdChanged_.wait(lock, [this] { return resumed_ || stop_; });
            }
        }
        PipeClose(out);
        PipeClose(in);
    }

    Mode mode_;
    size_t keep_;
    TvNetAddr relay_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<size_t> records_{0};
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool held_ = false;
    bool resumed_ = false;
    std::thread thread_;
};

class RemoteCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        root = RealmRoot();
        ASSERT_NE(root, 0u);
    }
    std::string FakePipe(uint16_t offset) const {
        return "127.0.0.2:" + std::to_string(PortBase() + offset);
    }

    TestNode test;
    RealmNode a{test, "a", "127.0.0.1", 1};
    RealmNode b{test, "b", "127.0.0.2", 2};
    FileId root = 0;
};

TEST_F(RemoteCopyTest, CopyAndMoveATreeToTheOtherNode) {
    const std::vector<TreeFile> files = TreeFiles(3 << 20);
    PutTree(a, root, Drawer("Tree"), files);
    for (const char* target : {"In", "Moved"})
        ASSERT_EQ(b.Client(root, {"mkdir", Drawer(target)}).code, 0);
    const std::string made = StatField(a.Client(root, {"stat", Drawer("Tree|a")}), "modified");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    // A copy is the requester's (the administrator, 42), dated now.
    ProgramRun r = a.Client(root, {"copy", Drawer("Tree"), Drawer("In"), "--peer", b.host()});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_GT(PrintedStatus(r, "copy"), 0);
    ExpectTree(b, root, Drawer("In|Tree"), files);
    ProgramRun st = b.Client(root, {"stat", Drawer("In|Tree|a")});
    EXPECT_EQ(StatField(st, "owner"), "user 42");
    EXPECT_GT(StatField(st, "modified"), made);
    ExpectTree(a, root, Drawer("Tree"), files);

    // A move keeps owners and dates, and the source goes.
    r = a.Client(root, {"move", Drawer("Tree"), Drawer("Moved"), "--peer", b.host()});
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectTree(b, root, Drawer("Moved|Tree"), files);
    st = b.Client(root, {"stat", Drawer("Moved|Tree|sub|big")});
    EXPECT_EQ(StatField(st, "owner"), "user 1");
    EXPECT_EQ(StatField(b.Client(root, {"stat", Drawer("Moved|Tree|a")}), "modified"), made);
    r = a.Client(root, {"stat", Drawer("Tree")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("(-102)"), std::string::npos) << r.output;
}

TEST_F(RemoteCopyTest, AMoveThatBreaksOffKeepsTheSource) {
    const std::vector<TreeFile> files = TreeFiles(24 << 20);
    PutTree(a, root, Drawer("Tree"), files);
    ASSERT_EQ(b.Client(root, {"mkdir", Drawer("Moved")}).code, 0);

    // A peer that takes part of the stream and hangs up.
    {
        FakePeer partial(FakePeer::Mode::ReadAndHangUp, PortBase() + 50, 20);
        const ProgramRun r = a.Client(root, {"move", Drawer("Tree"), Drawer("Moved"), "--peer",
                                             b.host(), "--peer-pipe", FakePipe(50)});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_LT(PrintedStatus(r, "move"), 0);
        EXPECT_EQ(partial.recordsRead(), 20u);
    }
    ExpectTree(a, root, Drawer("Tree"), files);

    // B's disk server killed while the tree streams: the stream goes to B
    // through a relay that holds it after 20 records, B's Vd is killed, and
    // the relay goes on until the broken connection stops it.
    {
        FakePeer hold(FakePeer::Mode::ForwardAndHold, PortBase() + 53, 20, b.Pipe());
        NodeProcess move({BinPath("vdclient"), "--server", a.FileService(), "--root",
                          std::to_string(root), "move", Drawer("Tree"), Drawer("Moved"), "--peer",
                          b.host(), "--peer-pipe", FakePipe(53)},
                         test.root() + "/move.log", a.Settings());
        ASSERT_TRUE(hold.WaitHeld(kRealmToolMs)) << move.Output();
        b.KillVd();
        hold.Resume();
        int32_t code = -1;
        ASSERT_TRUE(move.WaitExit(kRealmToolMs, &code));
        EXPECT_EQ(code, 1) << move.Output();
        EXPECT_LT(PrintedStatus(ProgramRun{code, move.Output()}, "move"), 0);
    }
    ExpectTree(a, root, Drawer("Tree"), files);
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(EntryCount(b, root, Drawer("Moved")), 0u) << "no new reachable item";
}

// A pipe service on 127.0.0.2 that never takes a connection: its listening
// queue is kept full, so that a further connection is not answered at all.
class SilentPipe {
  public:
    explicit SilentPipe(uint16_t port) {
        listener_ = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
        TBind req;
        req.addr = TvNetAddrFromIPv4(0x7F000002, port);
        req.qlen = 1;
        EXPECT_EQ(t_bind(listener_, &req, nullptr), 0);
        // Connections that complete fill the queue; the one after them waits.
        for (int i = 0; i < 3; ++i) {
            const int fd = t_open(TvXTIGetConnTransportName(), O_RDWR | O_NONBLOCK, nullptr);
            TCall call;
            call.addr = req.addr;
            t_connect(fd, &call, nullptr);
            fillers_.push_back(fd);
        }
    }
    ~SilentPipe() {
        for (const int fd : fillers_)
            t_close(fd);
        t_close(listener_);
    }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
};

// Copies and moves to a peer that is not there get their answer and leave
// the source as it was: a pipe address outside the realm (refused by the
// realm check), a realm host where nothing listens, and one that never
// answers the connection (copy only: its bound is long); a peer whose file
// service does not answer the look-up of the target is named as the one
// that does not answer. The node serves on.
TEST_F(RemoteCopyTest, CopyAndMoveToAPeerThatIsNotThereAnswerAndKeepTheSource) {
    const std::vector<TreeFile> files = TreeFiles(100000);
    PutTree(a, root, Drawer("Tree"), files);
    ASSERT_EQ(b.Client(root, {"mkdir", Drawer("In")}).code, 0);
    SilentPipe silent(PortBase() + 61);
    struct Case {
        const char* command;
        std::string pipe;
    };
    const std::string outside = "127.0.0.9:" + std::to_string(PortBase() + 9);
    for (const Case& c : {Case{"copy", outside}, Case{"move", outside}, Case{"copy", FakePipe(60)},
                          Case{"move", FakePipe(60)}, Case{"copy", FakePipe(61)}}) {
        SCOPED_TRACE(std::string(c.command) + " to " + c.pipe);
        const ProgramRun r = a.Client(root, {c.command, Drawer("Tree"), Drawer("In"), "--peer",
                                             b.host(), "--peer-pipe", c.pipe});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_EQ(PrintedStatus(r, c.command), kFsVolumeOffline);
        ExpectTree(a, root, Drawer("Tree"), files);
    }
    for (const char* command : {"copy", "move"}) {
        const ProgramRun r =
            a.Client(root, {command, Drawer("Tree"), Drawer("In"), "--peer", "127.0.0.9"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("the peer's file service (127.0.0.9:" +
                                std::to_string(PortBase() + 8) + ") does not answer"),
                  std::string::npos)
            << r.output;
    }
    ExpectTree(a, root, Drawer("Tree"), files);
    EXPECT_EQ(EntryCount(b, root, Drawer("In")), 0u);
}

TEST_F(RemoteCopyTest, RemoteCopyServers) {
    const std::vector<TreeFile> files = TreeFiles(200000);
    PutTree(a, root, Drawer("Tree"), files);
    ASSERT_EQ(b.Client(root, {"mkdir", Drawer("Got")}).code, 0);
    ASSERT_EQ(a.Client(root, {"mkdir", Drawer("Back")}).code, 0);

    // 34: A's tree to a path on B, owned by the request's word 12.
    ProgramRun r = a.Client(
        root, {"rcopy", Drawer("Tree"), Drawer("Got"), "--peer", b.host(), "--owner", "55"});
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectTree(b, root, Drawer("Got|Tree"), files);
    EXPECT_EQ(StatField(b.Client(root, {"stat", Drawer("Got|Tree|a")}), "owner"), "user 55");

    // 40 and 38: B's tree back into A; a path with '|' loses its first unit,
    // one without is mapped whole.
    r = a.Client(root, {"rget", Drawer("Got|Tree"), "|" + Drawer("Back"), "--peer", b.host()});
    EXPECT_EQ(PrintedStatus(r, "rget"), 0) << r.output;
    ExpectTree(a, root, Drawer("Back|Tree"), files);
    r = a.Client(root, {"rget", Drawer("Got|Tree"), "System", "--peer", b.host()});
    EXPECT_EQ(PrintedStatus(r, "rget"), 0) << r.output;
    ExpectTree(a, root, "System|Tree", files);
    r = a.Client(root, {"rget8", Drawer("Got|Tree"), "|" + Drawer("Back"), "--peer", b.host()});
    EXPECT_EQ(PrintedStatus(r, "rget8"), 0) << r.output;
    EXPECT_EQ(EntryCount(a, root, Drawer("Back")), 2u);

    // 36 asks for mail over SPP: the SPP status.
    r = a.Client(root, {"rcopy8", Drawer("Tree"), Drawer("Got"), "--peer", b.host()});
    EXPECT_EQ(PrintedStatus(r, "rcopy8"), -11002);

    // A peer outside the realm, and one that does not answer: the open's -1.
    r = a.Client(root, {"rcopy", Drawer("Tree"), Drawer("Got"), "--peer",
                        "127.0.0.3:" + std::to_string(PortBase() + 8), "--peer-pipe",
                        "127.0.0.3:" + std::to_string(PortBase() + 9)});
    EXPECT_EQ(PrintedStatus(r, "rcopy"), -1);
    r = a.Client(root, {"rcopy", Drawer("Tree"), Drawer("Got"), "--peer", b.host(), "--peer-pipe",
                        FakePipe(51)});
    EXPECT_EQ(PrintedStatus(r, "rcopy"), -1);
    EXPECT_EQ(EntryCount(b, root, Drawer("Got")), 1u) << "nothing more arrived";

    {
        // 40 to a path that does not map: -102, and no connection.
        FakePeer counting(FakePeer::Mode::ReadAndHangUp, PortBase() + 50);
        r = a.Client(root, {"rget", Drawer("Got|Tree"), "|System|Nowhere", "--peer", b.host(),
                            "--peer-pipe", FakePipe(50)});
        EXPECT_EQ(PrintedStatus(r, "rget"), -102);
        EXPECT_EQ(counting.connections(), 0);
    }
    {
        // 40 whose end handshake breaks: 1.
        FakePeer relay(FakePeer::Mode::Relay, PortBase() + 52, 0, b.Pipe());
        r = a.Client(root, {"rget", Drawer("Got|Tree"), "|" + Drawer("Back"), "--peer", b.host(),
                            "--peer-pipe", FakePipe(52)});
        EXPECT_EQ(PrintedStatus(r, "rget"), 1) << r.output;
        EXPECT_GT(relay.recordsRead(), 0u);
    }

    const std::string out = a.Output();
    for (const char* trace :
         {"VdFs calling SVdRemoteCopySvr,(0x", "VdFs got 0x0 from SVdRemoteCopySvr.\n",
          "VdFs calling VdRmtReverseMailSrvr,(0x", "VdFs got 0x0 from VdRmtReverseMailSrvr.\n",
          "VdFs calling VdRmtReverseCmptMailSrvr,(0x",
          "VdFs got 0x0 from VdRmtReverseCmprMailSrvr.\n", "VdFs calling VdRmtCmpatCpySrvr,(0x",
          "VdFs got 0xffffd506 from VdRmtCmpatCpySrvr.\n",
          "VdFs got 0xffffffff from SVdRemoteCopySvr.\n",
          "VdFs got 0xffffff9a from VdRmtReverseMailSrvr.\n",
          "VdFs got 0x1 from VdRmtReverseMailSrvr.\n"}) {
        EXPECT_NE(out.find(trace), std::string::npos) << trace;
    }
}

}  // namespace
