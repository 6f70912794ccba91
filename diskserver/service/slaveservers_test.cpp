// The master's side of the slave servers in one program: a file server with
// a mounted System volume, the pod-status port on its port base, slaves
// played by test sockets on 127.0.0.2 (a realm host) and 127.0.0.3 (not
// one), and the watcher driven pass by pass.
#include "diskserver/service/slaveservers.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "platform/net/addr/test_netsettings.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

// Both addresses are loopback, so one machine can bind sockets to each of them. Which of the two
// counts as a realm host is settled by `realm_` in the fixture, not by these values, so the two
// places must agree.
constexpr uint32_t kRealmHost = (127u << 24) | 2;
constexpr uint32_t kStranger = (127u << 24) | 3;
constexpr uint32_t kPodMiB = 16;
// A wait for something that must come ends as soon as it comes, so this limit can be generous. A
// wait for something that must not come always runs its full length, hence the shorter
// `kNoReplyMs`.
constexpr int kReplyMs = 2000;
constexpr int kNoReplyMs = 400;

// A slave server played by a socket of the test.
class Slave {
  public:
    explicit Slave(uint32_t host) {
        // Non-blocking, so that `Send` can poll for a reply and give up at its deadline instead of
        // hanging when the master drops the datagram.
        fd_ = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
        TBind req;
        // Port 0 leaves the choice of port to the transport. The address really bound comes back
        // in `ret` and is the one the tests register.
        req.addr = TvNetAddrFromIPv4(host, 0);
        TBind ret;
        EXPECT_EQ(0, t_bind(fd_, &req, &ret));
        addr_ = ret.addr;
        FsGetMySvcAddr(kPortPodStatus, &master_);
    }
    ~Slave() { t_close(fd_); }
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    const TvNetAddr& addr() const { return addr_; }

    // Sends the bytes; the reply, or none within `ms`.
    std::optional<std::vector<uint8_t>> Send(const std::vector<uint8_t>& d, int ms = kReplyMs) {
        TUnitData ud;
        ud.addr = master_;
        ud.udata = {static_cast<uint32_t>(d.size()), static_cast<uint32_t>(d.size()),
                    const_cast<uint8_t*>(d.data())};
        EXPECT_EQ(0, t_sndudata(fd_, &ud));
        // Polls before each pause, so even `ms` 0 tries once; with 400 there are up to 81 tries, 5
        // ms apart.
        for (int waited = 0; waited <= ms; waited += 5) {
            // Far larger than the 10-byte reply, so a reply of the wrong length arrives whole and
            // fails the comparison instead of being cut to fit.
            std::vector<uint8_t> buf(2048);
            TUnitData in;
            TvNetAddrPrepare(&in.addr);
            in.udata = {static_cast<uint32_t>(buf.size()), 0, buf.data()};
            if (t_rcvudata(fd_, &in, nullptr) == 0) {
                buf.resize(in.udata.len);
                return buf;
            }
            Dawdle(5);
        }
        return std::nullopt;
    }

  private:
    int fd_ = -1;
    TvNetAddr addr_;
    TvNetAddr master_;
};

// A report with one disk in pod 0 and three blank pods. The bytes A0, A1, A2 and so on in
// `returned` differ from each other and from zero, so a shifted or cleared echo would not compare
// equal.
PodStatusMsg Report(const char16_t* name, uint16_t number, int32_t state = kDiskOnline,
                    uint32_t root = 0) {
    PodStatusMsg m;
    m.type = kPodStatusType;
    for (size_t i = 0; i < sizeof m.returned; ++i)
        m.returned[i] = static_cast<uint8_t>(0xA0 + i);
    MStrCpy(m.name, name);
    PodStatusPod& disk = m.pods[0];
    disk.present = true;
    disk.kind = kSlotDisk;
    disk.lockWord = 0xFFFFFFFFu;
    disk.status.code = state;
    disk.volumeNumber = number;
    // Without an explicit root the volume number goes in the upper half: number 5 gives
    // 0x00050001, the value the finder is later expected to return.
    disk.rootFid = root != 0 ? root : (uint32_t{number} << 16) | 1;
    disk.diskState = static_cast<uint32_t>(state);
    MStrCpy(disk.volumeName, u"Disk");
    // The letter replaces the terminator just copied to index 4, so the unit after it must already
    // be zero. Number 7 gives "DiskH".
    disk.volumeName[4] = static_cast<MChar>(u'A' + number);
    for (size_t i = 1; i < kPodsPerServer; ++i) {
        m.pods[i].present = true;
        m.pods[i].kind = kSlotBlank;
    }
    return m;
}

std::vector<uint8_t> Bytes(const PodStatusMsg& m) {
    std::vector<uint8_t> d(kPodStatusMsgBytes);
    // The buffer starts at the full message size and is then cut to the length the encoder
    // returns.
    d.resize(PodStatusMsgEncode(m, d.data(), d.size()));
    return d;
}

// A copy of a record, taken under its lock.
ServerEntry Record(int32_t r) {
    std::lock_guard<FastSem> g(serverTableSem);
    return serverTable[r];
}

// Starts at 1 because record 0 is the file server itself; that leaves 0 free to mean that no slave
// carries the name.
int32_t RecordOf(const char16_t* name) {
    std::lock_guard<FastSem> g(serverTableSem);
    for (int32_t r = 1; r <= kSlaveServers; ++r)
        if (MStrCmp(serverTable[r].name, name) == 0) return r;
    return 0;
}

// S411_AUXINFO of a slave whose four addresses are on `host`.
void Register(const char16_t* name, const TvNetAddr& podAddr, uint16_t filePort = 5008) {
    uint8_t rec[kAuxInfoBytes] = {};
    RecPutName(rec, 0, kServerNameUnits, name);
    RecPutAddr(rec, 128, podAddr);
    const uint32_t host = TvNetAddrHost(podAddr);
    for (size_t i = 1; i < kServerAddrCount; ++i) {
        // The three addresses after the pod-status one get consecutive ports: with `filePort` 5008
        // they are 5008, 5009 and 5010.
        RecPutAddr(rec, 128 + i * kTvNetAddrBytes,
                   TvNetAddrFromIPv4(host, static_cast<uint16_t>(filePort + i - 1)));
    }
    S411Msg request, reply;
    request.data = rec;
    request.dest.addr = podAddr;
    int32_t status = -1;
    // The handler is called directly in this process, so the record is in place when `Register`
    // returns and no wait is needed.
    ASSERT_EQ(kS411SendReply, AuxInfo(&request, &reply, &status));
    ASSERT_EQ(0, status);
}

class SlaveServers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, 0, kPodMiB);
        ASSERT_TRUE(server_->ok()) << server_->error();
        // Only the listener is opened here, not `PodWatcher`. Misses therefore grow only when a
        // test calls `PodWatchPass`, with a second of its own choosing.
        ASSERT_GE(FsCreateSvcPort(kPortPodStatus, PodListen), 0);
        // `PodSignalSAMessage` keeps the id once it has found it, so the semaphore has to last for
        // the whole suite; a new one for each test would not receive the signals.
        saMessage_ = CreateSem(kSaMessageSemName, 0);
        ASSERT_GT(saMessage_, 0);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        // The server outlives each test, so only the slaves' state is cleared. `PodStatusReset`
        // would also empty the slots of record 0, which belong to the server itself.
        ServerTableReset();
        for (int32_t s = 1; s <= kSlaveServers; ++s)
            PodClearServerSlots(s);
        // Takes every signal still pending, so that a test counts only its own.
        while (PSemTimer(saMessage_, 0) == 0) {
        }
    }

    // True when "SA message" is signalled within `ms`.
    static bool Signalled(int ms = kReplyMs) {
        // A success uses up one signal. Tests that may have several pending drain them in a loop
        // before expecting silence.
        return PSemTimer(saMessage_, static_cast<uint32_t>(ms)) == 0;
    }

    static std::string Reports911() {
        // If the report file does not exist yet, the result is an empty string, which still works
        // for a comparison of before and after.
        std::ifstream in(std::string(std::getenv("ZORLO_DIR")) + "/911/911.rpt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScopedNetSetting realm_{"ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2"};
    static fsinteg::TestFileServer* server_;
    static SemId saMessage_;
};

fsinteg::TestFileServer* SlaveServers::server_ = nullptr;
SemId SlaveServers::saMessage_ = 0;

TEST_F(SlaveServers, WhatIsAnsweredAndWhatChangesNothing) {
    Slave slave(kRealmHost);
    // The type is little-endian: 00 04 is no pod status.
    std::vector<uint8_t> bigEndian = Bytes(Report(u"S1", 5));
    // Read low byte first, 00 04 is 0x0400, so `PodListen` skips it before the dispatch and sends
    // no reply.
    bigEndian[0] = 0;
    bigEndian[1] = 4;
    EXPECT_FALSE(slave.Send(bigEndian, kNoReplyMs));
    // Longer than any datagram: dropped, and no 911 report for it.
    const std::string before = Reports911();
    // The wait for a reply also gives the listener time to handle the datagram before the report
    // file is read again.
    EXPECT_FALSE(slave.Send(std::vector<uint8_t>(kPodStatusMsgBytes + 40, 4), kNoReplyMs));
    EXPECT_EQ(Reports911(), before);

    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool systemKnown;
    };
    std::vector<uint8_t> tooShort = Bytes(Report(u"S1", 5));
    tooShort.resize(100);
    const Case cases[] = {
        {"before the System volume is known", Bytes(Report(u"S1", 5)), false},
        {"an empty name", Bytes(Report(u"", 5)), true},
        {"too short for a name", tooShort, true},
        {"the type word alone", {4, 0}, true},
    };
    const FileId top = systemRootFid.load();
    for (const Case& c : cases) {
        if (!c.systemKnown) systemRootFid.store(0);
        const auto reply = slave.Send(c.datagram);
        // Restoring is in step with the listener: the reply leaves only after the dispatch has
        // returned, so the dispatch has already seen the 0.
        systemRootFid.store(top);
        ASSERT_TRUE(reply) << c.what;
        // The first 10 bytes come back (from what the cleared buffer holds).
        std::vector<uint8_t> expect(c.datagram.begin(),
                                    c.datagram.begin() + std::min<size_t>(10, c.datagram.size()));
        // For the two-byte datagram this gives 4, 0 and eight zeros. They hold because `PodListen`
        // clears its buffer before each receive; otherwise bytes of the previous datagram would be
        // sent back.
        expect.resize(10, 0);
        EXPECT_EQ(*reply, expect) << c.what;
        for (int32_t r = 1; r <= kSlaveServers; ++r)
            EXPECT_EQ(Record(r).name[0], 0) << c.what;
        // Slot 4 is the first slot of record 1, the record a new name would have taken.
        EXPECT_EQ(podTable[4].kind.load(), kSlotEmpty) << c.what;
    }
    EXPECT_FALSE(Signalled(0));
}

// Follows one record through its life, each step building on the state the last one left:
// registered, added, registered again, refreshed, silent, dropped and back. The test plays the SA
// side by writing `change` and the seen values itself.
TEST_F(SlaveServers, ARegisteredSlaveIsAddedWatchedAndDropped) {
    Slave slave(kRealmHost);
    Slave stranger(kStranger);
    Register(u"S1", slave.addr());
    const int32_t r = RecordOf(u"S1");
    ASSERT_EQ(r, 1);
    EXPECT_EQ(Record(r).mark, kServerMarkDirectory);

    const std::vector<uint8_t> first = Bytes(Report(u"S1", 5));
    const auto reply = slave.Send(first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<uint8_t>(first.begin(), first.begin() + 10));
    // Record and slots can be read at once, since the reply follows the dispatch. The signal comes
    // from the separate "PodLinkSlave" process and may arrive later, so it is waited for.
    ServerEntry e = Record(r);
    EXPECT_EQ(e.change, 1);
    EXPECT_EQ(e.mark, r);
    EXPECT_EQ(e.misses, 0u);
    EXPECT_EQ(podTable[4].kind.load(), kSlotDisk);
    EXPECT_EQ(podTable[4].index, 4);
    EXPECT_EQ(podTable[5].kind.load(), kSlotBlank);
    EXPECT_TRUE(Signalled());  // the add
    // Registering again: the next datagram adds it again (its disks are
    // linked anew), but it did not come: no change for the SA side.
    {
        std::lock_guard<FastSem> g(serverTableSem);
        // With the first add's 1 cleared, a 1 found later could come only from the second add.
        serverTable[r].change = 0;
    }
    Register(u"S1", slave.addr());
    EXPECT_EQ(Record(r).mark, kServerMarkDirectory);
    ASSERT_TRUE(slave.Send(first));
    EXPECT_EQ(Record(r).mark, r);
    EXPECT_EQ(Record(r).change, 0);
    EXPECT_TRUE(Signalled());  // the link
    while (Signalled(0)) {
    }
    TvNetAddr addrs[2];
    EXPECT_EQ(PodFindDisk(false, nullptr, 5, addrs), 0x00050001);
    EXPECT_EQ(TvNetAddrHost(addrs[0]), kRealmHost);
    EXPECT_EQ(TvNetAddrPort(addrs[0]), 5008);
    EXPECT_EQ(TvNetAddrPort(addrs[1]), 5010);

    // Another host naming this slave: no reply, nothing changes.
    EXPECT_FALSE(stranger.Send(Bytes(Report(u"S1", 5, kDiskOffline)), kNoReplyMs));
    // The refused report said offline, so a slot still online shows that none of it was stored.
    EXPECT_EQ(podTable[4].volume.diskState.load(), kDiskOnline);
    EXPECT_FALSE(Signalled(0));

    // Unchanged for the SA side: no signal; a change: a signal.
    {
        std::lock_guard<FastSem> g(serverTableSem);
        // `PodUpdateSlave` compares a report with these seen values, so they are set to match what
        // the slave sends.
        serverTable[r].seenKinds[0] = kSlotDisk;
        serverTable[r].seenCodes[0] = kDiskOnline;
        for (int i = 1; i < 4; ++i)
            serverTable[r].seenKinds[i] = kSlotBlank;
    }
    ASSERT_TRUE(slave.Send(Bytes(Report(u"S1", 5))));
    EXPECT_FALSE(Signalled(kNoReplyMs));
    // The comparison is with the seen values, not with the previous datagram. Offline differs from
    // them and signals; the return to online equals them and stays quiet, although it differs from
    // the datagram before it.
    ASSERT_TRUE(slave.Send(Bytes(Report(u"S1", 5, kDiskOffline))));
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(PodFindDisk(false, nullptr, 5, addrs), kFsVolumeOffline);
    ASSERT_TRUE(slave.Send(Bytes(Report(u"S1", 5))));  // as the SA side last saw it
    EXPECT_FALSE(Signalled(kNoReplyMs));

    // Two silent passes (11 s) keep the record; a datagram resets the misses.
    const uint32_t heard = Record(r).lastHeard;
    PodWatchPass(heard + 5);  // not yet silent
    EXPECT_EQ(Record(r).misses, 0u);
    // A pass leaves `lastHeard` alone, so the silences here are 6 and 11 seconds. Both exceed 5
    // and each adds one miss, one short of the three that drop the record.
    PodWatchPass(heard + 6);
    PodWatchPass(heard + 11);
    EXPECT_EQ(Record(r).misses, 2u);
    EXPECT_EQ(podTable[4].kind.load(), kSlotDisk);
    ASSERT_TRUE(slave.Send(Bytes(Report(u"S1", 5))));
    EXPECT_EQ(Record(r).misses, 0u);
    while (Signalled(0)) {
    }

    // The third silent pass drops it.
    const uint32_t last = Record(r).lastHeard;
    // The number of silent passes decides, not the length of the silence: the misses go 1, 2, 3
    // and the pass at 17 seconds drops the slave.
    for (uint32_t t : {6u, 12u, 17u})
        PodWatchPass(last + t);
    e = Record(r);
    EXPECT_EQ(e.name[0], 0);
    // The watcher sets `change` and `mark` after clearing the entry, so they survive in a record
    // that has no name.
    EXPECT_EQ(e.change, -1);
    EXPECT_EQ(e.mark, r);
    EXPECT_FALSE(ServerAddrKnown(e.fileAddr));
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(podTable[i].kind.load(), kSlotEmpty) << i;
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(PodFindDisk(false, nullptr, 5, addrs), kFsVolumeOffline);

    // Back without registering: added again, but the finder has no address.
    ASSERT_TRUE(slave.Send(Bytes(Report(u"S1", 5))));
    // The name is unknown again, so the sender passes as a realm host and gets the first free
    // record, which is 1 once more. The registered addresses went with the drop, which is why the
    // disk is online yet cannot be found.
    EXPECT_EQ(RecordOf(u"S1"), r);
    EXPECT_EQ(podTable[4].volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(PodFindDisk(false, nullptr, 5, addrs), kFsVolumeOffline);
    // Its reporting host is now the one it must keep.
    EXPECT_FALSE(stranger.Send(Bytes(Report(u"S1", 5)), kNoReplyMs));
}

// Record order and reporting order are opposed on purpose: if the lower record won, "Second" would
// be found. Different root ids and ports show which slave the finder chose.
TEST_F(SlaveServers, TwoSlavesWithOneVolumeNumberKeepTheFirstReachable) {
    Slave first(kRealmHost), second(kRealmHost);
    // The second registers first and takes record 1, but reports later.
    Register(u"Second", second.addr(), 6008);
    Register(u"First", first.addr(), 5008);
    ASSERT_EQ(RecordOf(u"Second"), 1);
    ASSERT_EQ(RecordOf(u"First"), 2);
    ASSERT_TRUE(first.Send(Bytes(Report(u"First", 7, kDiskOnline, 0x00070001))));
    ASSERT_TRUE(second.Send(Bytes(Report(u"Second", 7, kDiskOnline, 0x00070009))));
    // Round 0 checks the state after the adds; rounds 1 to 3 check it after both slaves have
    // reported again, so a refresh must not hand the number to the other slave.
    for (int round = 0; round <= 3; ++round) {
        EXPECT_EQ(podTable[4].volume.diskState.load(), kDiskFsNotReady) << round;
        EXPECT_EQ(podTable[4].volume.dcb.rootFid, 0u) << round;
        TvNetAddr addrs[2];
        EXPECT_EQ(PodFindDisk(false, nullptr, 7, addrs), 0x00070001) << round;
        EXPECT_EQ(TvNetAddrPort(addrs[0]), 5008) << round;
        EXPECT_EQ(PodFindDisk(true, u"DiskH", 0, addrs), 0x00070001) << round;
        ASSERT_TRUE(first.Send(Bytes(Report(u"First", 7, kDiskOnline, 0x00070001))));
        ASSERT_TRUE(second.Send(Bytes(Report(u"Second", 7, kDiskOnline, 0x00070009))));
    }
}

TEST_F(SlaveServers, NewNamesComeFromRealmHostsAndAnEighthIsIgnored) {
    Slave slave(kRealmHost);
    Slave stranger(kStranger);
    // Refused in `LookUp`, because no record carries the name and the host is not in the realm;
    // hence no reply at all, unlike the eighth slave below.
    EXPECT_FALSE(stranger.Send(Bytes(Report(u"Outsider", 3)), kNoReplyMs));
    EXPECT_EQ(RecordOf(u"Outsider"), 0);

    for (int i = 1; i <= 7; ++i) {
        std::u16string name = u"Slave ";
        name += static_cast<char16_t>(u'0' + i);
        ASSERT_TRUE(slave.Send(Bytes(Report(name.c_str(), static_cast<uint16_t>(10 + i)))));
        EXPECT_EQ(RecordOf(name.c_str()), i);
        // Each new name takes the next free record: "Slave 3" gets record 3, whose first slot is
        // 12, and reports volume 13.
        EXPECT_EQ(podTable[4 * i].volume.header.volumeNumber, 10 + i);
        // Each add signals once, from its linking process. Taking that signal here keeps a late
        // one from disturbing the check for silence at the end.
        EXPECT_TRUE(Signalled());
    }
    const auto reply = slave.Send(Bytes(Report(u"Slave 8", 20)));
    // With all seven records in use the sender is still accepted, so it gets its answer although
    // nothing is stored.
    ASSERT_TRUE(reply);
    EXPECT_EQ(RecordOf(u"Slave 8"), 0);
    TvNetAddr addrs[2];
    EXPECT_EQ(PodFindDisk(false, nullptr, 20, addrs), kFsVolumeOffline);
    // None of the seven registered: their online disks have no address.
    EXPECT_EQ(podTable[4].volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(PodFindDisk(false, nullptr, 11, addrs), kFsVolumeOffline);
    EXPECT_FALSE(Signalled(kNoReplyMs));
}

}  // namespace
