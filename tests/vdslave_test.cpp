// A master and its slave servers as real processes: vdnode (Vd) on
// 127.0.0.1 and vdslave on 127.0.0.2 (and 127.0.0.3), one realm, one port
// base, a runtime folder each.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/dirlookup.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/store/hosttape.h"
#include "diskserver/store/podstatusmsg.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"
#include "tests/nodeprocess.h"

namespace {

// These limits are upper bounds in milliseconds for waits on another process. Passing one is a
// failure in the test that waits, so a slow machine needs larger values here and not sleeps in the
// tests.
constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr int kDropMs = 30000;
constexpr uint32_t kMaster = (127u << 24) | 1;
constexpr uint32_t kSlaveHost = (127u << 24) | 2;
// The first element is set to 3853 and the language fills the other 30 with zero.
constexpr uint32_t kSuperUser[31] = {3853};

// The answer of one lookup. A root above 0 is the file id of the disk's root, a negative one is a
// status. The tests use the address after they have seen a positive root.
struct Found {
    int32_t root = 0;
    TvNetAddr file;
};

// S411_FINDDISK of `name` at the master's directory port.
Found FindDisk(const char16_t* name) {
    uint8_t ask[2 * kServerNameUnits] = {};
    RecPutName(ask, 0, 64, name);
    uint16_t port = 0;
    TvPortOfType(3, &port);
    S411Msg request;
    request.code = kS411FindDisk;
    request.dest.addr = TvNetAddrFromIPv4(kMaster, port);
    request.data = ask;
    request.dataSize = sizeof ask;
    request.items = FindDiskReqItems;
    uint8_t answer[kDiskReplyBytes] = {};
    S411Msg reply;
    reply.data = answer;
    reply.dataSize = sizeof answer;
    reply.items = FindDiskReplyItems;
    Found f;
    // This is set before the request goes out, so a request that fails leaves -1. That is neither
    // Online nor Offline (-105), and WaitFind therefore goes on polling through lost or unanswered
    // requests.
    f.root = -1;
    if (S411RpcSendRequest(&request, &reply, kS411WantReply) != 0) return f;
    f.root = static_cast<int32_t>(RecLoad32(answer, 0));
    f.file = RecGetAddr(answer, 4);
    return f;
}

// Polls FindDisk until `found` says yes, for at most `ms`.
template <typename Pred>
Found WaitFind(const char16_t* name, int ms, Pred found) {
    // The first lookup is made whatever the limit is. When time runs out the last answer is
    // returned even though the predicate refused it, so callers must check the result themselves.
    // A lookup under way at the deadline is not cut short.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Found f = FindDisk(name);
    while (!found(f) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f = FindDisk(name);
    }
    return f;
}
bool Online(const Found& f) {
    return f.root > 0;
}
bool Offline(const Found& f) {
    return f.root == -105;
}

// The master (vdnode with Vd) of a realm of 127.0.0.1 and the slave hosts.
class Realm : public ::testing::Test {
  protected:
    void StartMaster(const char* realmHosts) {
        // The environment has to be complete before the NodeProcess below is made, since the
        // master takes these settings from it. They also stay set in the test process after this
        // method returns.
        setenv("ZORLO_REALM_HOSTS", realmHosts, 1);
        NetSettingsReload();  // this process asks the realm too
        setenv("ZORLO_TRACE_LEVEL", "1", 1);
        setenv("ZORLO_S411_TIMEOUT_MS", "300", 1);
        master_ = std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdnode"), "--data", node_.data()},
            node_.root() + "/master.log");
        ASSERT_TRUE(master_->WaitFor("the file service answers", kStartMs)) << master_->Output();
        TvNetInit();
        SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
    }

    // A vdslave on `host` with its own runtime folder and the master's base.
    std::unique_ptr<NodeProcess> StartSlave(const std::string& host, const std::string& name,
                                            const std::string& disk,
                                            const std::vector<std::string>& more = {}) {
        // Data, log and runtime folder all lie under a folder called after the slave, so two
        // slaves of one test must have different names.
        const std::string dir = node_.root() + "/" + name;
        std::filesystem::create_directories(dir + "/rt");
        // The three variables hold until this method returns. The process is made in the return
        // statement, while they are still in force, and afterwards the test process has its own
        // values back.
        ScopedEnv runtime("ZORLO_RUNTIME_DIR", dir + "/rt");
        ScopedEnv home("ZORLO_DIR", dir + "/rt");
        ScopedEnv addr("ZORLO_HOST_ADDR", host);
        std::vector<std::string> args{BinPath("vdslave"), "--data", dir + "/data", "--name", name,
                                      "--disk", disk, "--master", "127.0.0.1", "--interval", "1000"};
        // Extra options go after the fixed ones, for example "--no-file-service" or "--tape" with
        // its path.
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<NodeProcess>(args, dir + "/slave.log");
    }

    void TearDown() override {
        // A test that never started a master has nothing to stop. Slaves are local to the test
        // body, so they are already gone when the master gets its signal here.
        if (master_) {
            master_->Signal(SIGTERM);
            // Starting from -1 makes the second check fail too if the wait runs out without
            // delivering an exit code.
            int32_t code = -1;
            EXPECT_TRUE(master_->WaitExit(kStopMs, &code)) << master_->Output();
            EXPECT_EQ(code, kNodeStoppedCode);
        }
    }

    // Declared before master_ and so destroyed after it: the process object, whose log and data
    // lie under this node's folder, goes first.
    TestNode node_;
    std::unique_ptr<NodeProcess> master_;
};

// Follows one slave disk through its life: linked, found, written, paused and resumed, taken
// offline and brought back, then stopped. The steps build on each other, and the root found first
// is the value that later lookups must give again.
TEST_F(Realm, ASlaveDiskIsLinkedFoundAndDroppedWithItsServer) {
    StartMaster("127.0.0.1,127.0.0.2");
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7");
    ASSERT_TRUE(slave->WaitFor("vdslave: master answers", kStartMs)) << slave->Output();
    ASSERT_TRUE(master_->WaitFor("PodStatusProc: Adding slave S1, adding Data[B1] ", kStartMs))
        << master_->Output();

    const Found f = WaitFind(u"Data", 20000, Online);
    ASSERT_GT(f.root, 0) << master_->Output();
    // Bits 16 to 20 of a file id hold the volume number. The slave was started with "Data:7", so a
    // root of the form 0x0007xxxx shifted right by 16 and masked with 31 gives 7.
    EXPECT_EQ((static_cast<uint32_t>(f.root) >> 16) & 31, 7u);
    EXPECT_EQ(TvNetAddrHost(f.file), kSlaveHost);
    // Ports follow from the port base, which master, slave and test share, so the port worked out
    // in this process must be the one in the slave's address.
    uint16_t filePort = 0;
    TvPortOfType(8, &filePort);
    EXPECT_EQ(TvNetAddrPort(f.file), filePort);
    const FileId slaveRoot = static_cast<FileId>(f.root);

    // The client library writes a file on Data at that address and reads it.
    VdSetTimeouts(200, 10000);
    // From here the client calls go to the slave's file service. The later call with nullptr turns
    // them back to the master, and any step added between must know which server is set.
    VdSetServer(&f.file);
    const int32_t fid = VdMUCreate(kSuperUser, slaveRoot, "note", nullptr, 0);
    ASSERT_GT(fid, 0);
    const int32_t h = VdUOpen(kSuperUser, static_cast<FileId>(fid), nullptr);
    ASSERT_GT(h, 0);
    const char text[] = "written on the slave";
    // The size counts the terminating zero, 21 bytes in all, so the text read back is a complete
    // string for the comparison below.
    EXPECT_EQ(VdWrite(h, text, sizeof text), static_cast<int32_t>(sizeof text));
    char back[sizeof text] = {};
    EXPECT_EQ(VdRRead(h, 0, back, sizeof back), static_cast<int32_t>(sizeof back));
    EXPECT_STREQ(back, text);
    EXPECT_EQ(VdClose(h), 0);

    // On the master, "Data" in the System top container maps to the slave's
    // root, and the slave root's container is the master's top container.
    uint8_t root[kS411RootRecordBytes];
    ASSERT_EQ(S411FindRootFS(0, root), 0);
    FileId systemRoot;
    std::memcpy(&systemRoot, root, sizeof systemRoot);
    // The mask keeps the volume number in bits 16 to 20 and the top six bits, and clears bits 21
    // to 25 and the low 16. What remains of the System root's id is the id of the top container.
    const FileId top = systemRoot & 0xFC1F0000u;
    VdSetServer(nullptr);
    EXPECT_EQ(VdMUMapName(kSuperUser, top, u"Data"), static_cast<int32_t>(slaveRoot));
    VdSetServer(&f.file);
    FileStatus st;
    // The slave root's container may be set later than the disk can be found, so it is asked for
    // repeatedly for up to 15 seconds. The loop body runs at least once, which fills st before it
    // is compared.
    const auto linked = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        ASSERT_EQ(VdGetFileStatus(slaveRoot, &st), 0);
    } while (st.container != top && std::chrono::steady_clock::now() < linked);
    EXPECT_EQ(st.container, top) << master_->Output();

    // Paused: dropped by the watcher; resumed: found again.
    slave->Signal(SIGUSR1);
    // This limit is longer than the 15 seconds used for SIGUSR2 below, because here the master has
    // to conclude from silence that the slave is gone.
    EXPECT_TRUE(Offline(WaitFind(u"Data", kDropMs, Offline))) << master_->Output();
    EXPECT_NE(master_->Output().find("PodWatcher: master hasn't heard from S1 for "),
              std::string::npos);
    slave->Signal(SIGUSR1);
    // Comparing with the first root asks for more than Online would: the disk must come back under
    // the same file id.
    EXPECT_EQ(WaitFind(u"Data", kDropMs, Online).root, f.root) << slave->Output();

    // The disk offline on the slave, and back.
    slave->Signal(SIGUSR2);
    EXPECT_TRUE(Offline(WaitFind(u"Data", 15000, Offline))) << slave->Output();
    slave->Signal(SIGUSR2);
    EXPECT_EQ(WaitFind(u"Data", 15000, Online).root, f.root) << slave->Output();

    slave->Signal(SIGTERM);
    int32_t code = -1;
    EXPECT_TRUE(slave->WaitExit(kStopMs, &code));
    EXPECT_EQ(code, 0);
}

// S1 is added before S2 starts, so a healthy link exists while the one to S2 is failing. The test
// then looks at both sides, since either the master or S1 could lose the other during that wait.
TEST_F(Realm, ASlaveWithoutFileServiceFailsItsLinkAloneAndStopsNoOther) {
    StartMaster("127.0.0.1,127.0.0.2,127.0.0.3");
    auto s1 = StartSlave("127.0.0.2", "S1", "Data:7");
    ASSERT_TRUE(master_->WaitFor("adding Data[B1] ", kStartMs)) << master_->Output();
    auto s2 = StartSlave("127.0.0.3", "S2", "Other:8", {"--no-file-service"});
    ASSERT_TRUE(s2->WaitFor("vdslave: master answers", kStartMs)) << s2->Output();
    // Its disk's link waits on a file service that does not answer, and
    // fails; meanwhile the master answers S1 and keeps it.
    ASSERT_TRUE(master_->WaitFor("adding Other[", kStartMs)) << master_->Output();
    const auto out = [&] { return master_->Output(); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The second search starts at the line about S2, so a failure logged earlier does not end the
    // wait. It is reached when the first search has succeeded, which means that its starting
    // position exists.
    while (out().find("Adding slave S2, adding Other[") == std::string::npos ||
           out().find("failed (", out().find("Adding slave S2")) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << out();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(out().find("hasn't heard from S1"), std::string::npos) << out();
    EXPECT_EQ(s1->Output().find("no answer from master"), std::string::npos) << s1->Output();
    EXPECT_GT(FindDisk(u"Data").root, 0);
}

// A slave with a tape: a stream that the pipe service's request 2 brings
// goes onto its tape file, and the header copy that changes is told to the
// master, which takes it (status 0).
TEST_F(Realm, ASlavesTapeTakesAStreamThroughItsPipeServiceAndTellsTheMaster) {
    StartMaster("127.0.0.1,127.0.0.2");
    const std::string tape = node_.root() + "/S1.tape";
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7", {"--tape", tape});
    // This wait comes before the pipe is opened: the tape's first header, type 1 and sequence 0,
    // has then been reported and accepted. The last check of the test looks for the changed
    // header.
    ASSERT_TRUE(slave->WaitFor("tape header (type 1, sequence 0) told to the master (0)", kStartMs))
        << slave->Output() << master_->Output();

    PipeRequest r;
    r.code = kPipeToStreamer;
    r.deviceType = kXferPipeLocal;
    r.kind = 3;
    r.slot = 1;
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    // The slave's tape starts at sequence 0. The 1 given here is what the final wait expects to
    // see in the slave's log.
    h.sequence = 1;
    MStrCpy(h.name, u"Data Backup");
    TapeVolumeHeaderEncode(h, r.tapeHeader);
    uint16_t pipePort = 0;
    TvPortOfType(9, &pipePort);
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(TvNetAddrFromIPv4(kSlaveHost, pipePort), r, &x), 0);
    uint8_t record[1024];
    for (uint8_t n = 1; n <= 3; ++n) {
        std::memset(record, n, sizeof record);
        // Length, flag and pushed are handed over by address, so each round sets them afresh.
        uint32_t length = sizeof record;
        uint8_t flag = kPipeData;
        int32_t pushed = 0;
        ASSERT_EQ(PipeSnd(x, record, &length, &flag, &pushed), 0);
    }
    // The end marker goes out with four bytes of the record buffer, which still holds the 3s of
    // the last round.
    uint32_t length = 4;
    uint8_t flag = kPipeAbortAnswer;  // the end marker of a stream
    int32_t pushed = 0;
    ASSERT_EQ(PipeSnd(x, record, &length, &flag, &pushed), 0);
    EXPECT_EQ(PipeEndStream(x), 0) << slave->Output();
    // One H for the header, an R for each of the three records sent, then the closing M.
    EXPECT_EQ(HostTapeFrames(tape), "HRRRM");
    EXPECT_TRUE(slave->WaitFor("tape header (type 2, sequence 1) told to the master (0)", kStartMs))
        << slave->Output();
}

// One random or mutated datagram: pure noise, or S1's report with bytes
// changed, cut or lengthened (keeping its name or not).
std::vector<uint8_t> Noise(std::mt19937& rng, const std::vector<uint8_t>& report) {
    // One draw in four gives pure noise and the other three start from the real report.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> d;
    switch (pick(rng)) {
        case 0: {
            d.resize(std::uniform_int_distribution<size_t>(0, 1200)(rng));
            for (uint8_t& b : d)
                b = static_cast<uint8_t>(byte(rng));
            // About five in eight noise datagrams (160 of 256) get 4 as their leading 16-bit word,
            // so that they pass as that type and reach the dispatch. Shorter ones than two bytes
            // have no room for it.
            if (d.size() >= 2 && byte(rng) < 160) PutLe16(d.data(), 0, 4);
            break;
        }
        default: {
            d = report;
            const bool keepName = pick(rng) != 0;
            const int flips = std::uniform_int_distribution<int>(1, 12)(rng);
            for (int i = 0; i < flips; ++i) {
                // Positions start at 2, which leaves the leading type word intact. The report must
                // therefore be at least three bytes long.
                size_t at = std::uniform_int_distribution<size_t>(2, d.size() - 1)(rng);
                // The name fills bytes 10 to 137. A hit there moves 128 bytes on, so 10 becomes
                // 138 and 137 becomes 265. That can lie past the end, hence the check on the next
                // line.
                if (keepName && at >= 10 && at < 138) at += 128;
                if (at < d.size()) d[at] = static_cast<uint8_t>(byte(rng));
            }
            const int shape = pick(rng);
            if (shape == 1) d.resize(std::uniform_int_distribution<size_t>(0, d.size())(rng));
            // Lengthening draws a size from the present one up to 1100, so the report must not be
            // longer than that. Shapes 0 and 3 leave the length alone.
            if (shape == 2) d.resize(std::uniform_int_distribution<size_t>(d.size(), 1100)(rng), 0x5A);
            break;
        }
    }
    return d;
}

TEST_F(Realm, RandomAndMutatedDatagramsFromTheSlavesHostBreakNothing) {
    StartMaster("127.0.0.1,127.0.0.2");
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7");
    const Found f = WaitFind(u"Data", kStartMs, Online);
    ASSERT_GT(f.root, 0) << master_->Output();

    // S1's own report as the stand-in sends it, from a socket on its host.
    PodStatusMsg m;
    m.type = kPodStatusType;
    MStrCpy(m.name, u"S1");
    m.pods[0].present = true;
    m.pods[0].kind = 3;
    m.pods[0].diskState = 10;
    m.pods[0].volumeNumber = 7;
    m.pods[0].rootFid = static_cast<uint32_t>(f.root);
    MStrCpy(m.pods[0].volumeName, u"Data");
    std::vector<uint8_t> report(kPodStatusMsgBytes);
    // The encoder returns how many bytes it used. Trimming to that makes Noise change bytes of the
    // report itself and not unused space behind it.
    report.resize(PodStatusMsgEncode(m, report.data(), report.size()));

    // Non-blocking mode matters for the drain loop below, which runs until no datagram is waiting
    // and would otherwise hang there.
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    TBind req;
    req.addr = TvNetAddrFromIPv4(kSlaveHost, 0);
    ASSERT_EQ(t_bind(fd, &req, nullptr), 0);
    uint16_t port = 0;
    TvPortOfType(6, &port);
    // A fixed seed repeats the same series of random numbers, so a failing run can be tried again.
    std::mt19937 rng(28);
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> d = Noise(rng, report);
        TUnitData ud;
        ud.addr = TvNetAddrFromIPv4(kMaster, port);
        ud.udata = {static_cast<uint32_t>(d.size()), static_cast<uint32_t>(d.size()), d.data()};
        t_sndudata(fd, &ud);
        uint8_t drain[2048];
        TUnitData in;
        in.udata = {sizeof drain, 0, drain};
        while (t_rcvudata(fd, &in, nullptr) == 0)
            ++answered;
        // Sixty short pauses spread over the 3000 datagrams keep them from going out in one burst.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t_close(fd);
    EXPECT_GT(answered, 100);  // the datagrams of type 4 reached the dispatch
    // The master still runs and answers; S1's disk is back with its next
    // real datagram.
    int32_t code = 0;
    // A limit of 0 asks whether the master has ended without waiting for it.
    ASSERT_FALSE(master_->WaitExit(0, &code)) << master_->Output();
    // Being online is not enough here: a mutated report may have put another root under this name,
    // so the wait goes on until the real one is back.
    EXPECT_EQ(WaitFind(u"Data", 20000, [&](const Found& x) { return x.root == f.root; }).root,
              f.root)
        << master_->Output();
    EXPECT_EQ(master_->Output().find("ERROR: AddressSanitizer"), std::string::npos);
}

// How often `text` stands in `out`.
size_t Count(const std::string& out, const std::string& text) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count as well.
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// Waits until `text` stands in the master's output after position `from`:
// its position, or npos.
size_t WaitAfter(const NodeProcess& p, const std::string& text, size_t from, int ms) {
    size_t at = std::string::npos;
    // The predicate stores each search result in `at`, which stays npos if the time runs out.
    // Positions count from the start of the output, so one result can serve as `from` of the next
    // call and prove the order of two notices.
    WaitUntil([&] { return (at = p.Output().find(text, from)) != std::string::npos; }, ms);
    return at;
}

// Each wait starts at the position of the notice before it, so the notices must come in order:
// server available, slot offline, slot online, server gone.
TEST_F(Realm, TheMasterNoticesItsSlaveAndTheSlavesDisk) {
    StartMaster("127.0.0.1,127.0.0.2");
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7");
    const size_t came = WaitAfter(*master_, "] Server B is now available.", 0, kStartMs);
    ASSERT_NE(came, std::string::npos) << master_->Output();
    ASSERT_TRUE(slave->WaitFor("vdslave: master answers", kStartMs)) << slave->Output();

    slave->Signal(SIGUSR2);
    const size_t off = WaitAfter(*master_, "] Slot B1: Offline.", came, 15000);
    ASSERT_NE(off, std::string::npos) << master_->Output();
    slave->Signal(SIGUSR2);
    const size_t on = WaitAfter(*master_, "] Slot B1: Online.", off, 15000);
    ASSERT_NE(on, std::string::npos) << master_->Output();
    EXPECT_EQ(Count(master_->Output(), "Server B is now available."), 1u);
    // The add recorded the slave's slots: no notice of them came before.
    EXPECT_EQ(master_->Output().find("] Slot B", came), off) << master_->Output();

    slave->Signal(SIGUSR1);
    EXPECT_NE(WaitAfter(*master_, "] Server B is no longer available.", on, kDropMs),
              std::string::npos)
        << master_->Output();
}

TEST_F(Realm, RandomAndMutatedDatagramsToTheSaPortBreakNothing) {
    StartMaster("127.0.0.1,127.0.0.2");
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7");
    const size_t came = WaitAfter(*master_, "] Server B is now available.", 0, kStartMs);
    ASSERT_NE(came, std::string::npos) << master_->Output();

    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    TBind req;
    req.addr = TvNetAddrFromIPv4(kSlaveHost, 0);
    ASSERT_EQ(t_bind(fd, &req, nullptr), 0);
    uint16_t port = 0;
    TvPortOfType(7, &port);
    // A different seed from the other datagram test, and again fixed so that the run can be
    // repeated.
    std::mt19937 rng(37);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        // A reply header with random words, cut, lengthened or pure noise.
        std::vector<uint8_t> d(16);
        for (uint8_t& b : d)
            b = static_cast<uint8_t>(byte(rng));
        if (byte(rng) < 128) PutLe16(d.data(), 0, 4);
        // A drawn size of 10 keeps the first ten random bytes, while 1000 keeps all 16 and adds
        // 984 bytes of 0x5A.
        d.resize(std::uniform_int_distribution<size_t>(0, 1200)(rng), 0x5A);
        TUnitData ud;
        ud.addr = TvNetAddrFromIPv4(kMaster, port);
        ud.udata = {static_cast<uint32_t>(d.size()), static_cast<uint32_t>(d.size()), d.data()};
        t_sndudata(fd, &ud);
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t_close(fd);
    int32_t code = 0;
    ASSERT_FALSE(master_->WaitExit(0, &code)) << master_->Output();
    // The notices go on.
    slave->Signal(SIGUSR2);
    EXPECT_NE(WaitAfter(*master_, "] Slot B1: Offline.", came, 15000), std::string::npos)
        << master_->Output();
    // A master built with AddressSanitizer would write this text to its output on a memory error,
    // even one that the checks above do not show.
    EXPECT_EQ(master_->Output().find("ERROR: AddressSanitizer"), std::string::npos);
}

}  // namespace
