// Slot operations on a master in this program (a file server with a System
// volume and a second local disk "Work", its directory and pod-status ports
// and the SA machinery) and on its slave servers: real vdslave processes on
// 127.0.0.2 and 127.0.0.3, and test sockets that stand in for slaves whose
// slots the test sets. Every case checks the request's result, detail and
// the reporter's text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/sastatus.h"
#include "diskserver/admin/serverstats.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/vdpodops.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/podstatusmsg.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "tests/nodeprocess.h"

namespace {

using admintest::Bytes;
using admintest::SlaveSocket;

constexpr uint32_t kPodMiB = 16;
constexpr int kStartMs = 90000;
constexpr int kWaitMs = 20000;
constexpr int32_t kSystem = 0, kWork = 1;

// The server and the tables behind the slots are static and are built once for the suite. SetUp
// resets nothing, so a slot that a case edits stays that way until something rewrites it. The
// cases take A1 as the online System volume and A2 as the online disk Work with volume number 5.
// Slots count through the servers four at a time, so B1 is index 4 and C1 is index 8.
class SlotOps : public ::testing::Test {
  protected:
    // The order matters: the realm's host list is in the environment before the server starts, and
    // the pod operations are installed before Work's root is linked. A failed ASSERT returns at
    // once and leaves the later steps undone.
    static void SetUpTestSuite() {
        setenv("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2,127.0.0.3", 1);
        const uint16_t base = TestReservePortBase();
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, base, kPodMiB, {"Work:5"});
        ASSERT_TRUE(server_->ok()) << server_->error();
        ASSERT_EQ(CoreSetSysAdminUserId(42), kCoreOk);
        // As Vd: slave disks are linked through their own file services.
        VdInstallPodOps();
        VdSetServer(nullptr);
        SetPodFindDisk(PodFindDisk);
        ServerTableReset();
        SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
        ASSERT_EQ(S411ClassInit(), 0);
        // The local disks that came online before the container calls were
        // installed are linked now, as the start-up mount does in Vd.
        PodLinkRoot(podTable[kWork]);
        // The datagrams of the real slaves come in through this port and fill their slots, so
        // DiskState could not succeed without it.
        ASSERT_GE(FsCreateSvcPort(kPortPodStatus, PodListen), 0);
        ASSERT_GE(SAInit(), 0);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_, nullptr); }

    // A vdslave on `host` with a folder of its own.
    std::unique_ptr<NodeProcess> StartSlave(const std::string& host, const std::string& name,
                                            const std::string& disk) {
        // Only the runtime folder is made here; the data path is just passed on. Each slave gets
        // its own runtime folder through the environment, so two slaves and the master can run
        // side by side.
        const std::string dir = server_->dataDir() + "/" + name;
        std::filesystem::create_directories(dir + "/rt");
        return std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdslave"), "--data", dir + "/data", "--name", name,
                                     "--disk", disk, "--master", "127.0.0.1", "--interval", "1000"},
            dir + "/slave.log",
            std::vector<std::string>{"ZORLO_RUNTIME_DIR=" + dir + "/rt", "ZORLO_DIR=" + dir + "/rt",
                                     "ZORLO_HOST_ADDR=" + host});
    }

    // Waits until slot `index` shows a disk in `state` (a slave's slots
    // follow its datagrams, one a second).
    static bool DiskState(int32_t index, int32_t state) {
        // The kind is tested before the state, because a blank slot's state says nothing about a
        // disk. The slot is polled until it matches, and the result is false after kWaitMs.
        return WaitUntil(
            [&] {
                const SlotSnapshot s = SlotSnapshotOf(index);
                return s.kind == kSlotDisk && s.diskState == state;
            },
            kWaitMs);
    }

    // A slave's slots as its datagram gives them: pod i a disk of `numbers[i]`
    // (0: blank), offline, named "DiskN".
    static void SetSlaveSlots(int32_t server, const std::vector<uint16_t>& numbers) {
        // Builds the message in memory and hands it straight to PodStatusToSlots, so no slave
        // process or network traffic is needed and the slots are set when the call returns.
        PodStatusMsg m;
        for (size_t i = 0; i < kPodsPerServer; ++i) {
            PodStatusPod& pod = m.pods[i];
            pod.present = true;
            pod.kind = kSlotBlank;
            pod.lockWord = 0xFFFFFFFFu;
            // Slots past the end of the list stay blank as well, so {3} gives one disk and three
            // blanks, and {} empties the whole server.
            if (i >= numbers.size() || numbers[i] == 0) continue;
            pod.kind = kSlotDisk;
            pod.volumeNumber = numbers[i];
            pod.diskState = kDiskOffline;
            pod.status.code = kDiskOffline;
            // Five of these blocks do not count as usable, which leaves the 65,536 that the erase
            // cases expect.
            pod.blocks = 65541;
            pod.blocksPerTrack = 5;
            // The volume number sits in the upper half of the root's id: number 9 gives
            // 0x04090000.
            pod.rootFid = (uint32_t{numbers[i]} << 16) | 0x04000000u;
            // The letter is counted from A, so number 3 is named "DiskD" and number 12 "DiskM".
            // The erase cases rely on these names.
            const std::u16string name = u"Disk" + std::u16string(1, u'A' + numbers[i]);
            MStrCpy(pod.volumeName, name.c_str());
        }
        PodStatusToSlots(server, m);
    }
    // Slot `index` carries volume number `number` as a disk of its own (not
    // held back).
    static void Carry(int32_t index, int16_t number) {
        // Changes the number in the volume header but leaves the name, root id and block count as
        // the slot had them. The disk is left offline, so its number can clash while its name does
        // not count as one of an online disk.
        EditSlot(index, [&](PodEntry& e) {
            e.kind.store(kSlotDisk);
            e.heldBack = false;
            e.volume.header.volumeNumber = number;
            e.volume.diskState.store(kDiskOffline);
        });
    }
    // Rewrites one slot of the table.
    template <typename Edit>
    static void EditSlot(int32_t index, Edit edit) {
        // The semaphore is held for the whole edit, so anyone else who takes it sees either none
        // or all of the changed fields.
        std::lock_guard<FastSem> g(podTableSem);
        edit(podTable[index]);
    }

    // The letter names the server and the digit, counted from 1, the slot on it. Flags, number and
    // name keep their defaults unless the case sets them.
    static SlotRequest Request(char letter, int32_t digit) {
        SlotRequest r;
        r.letter = letter;
        r.digit = digit;
        return r;
    }
    // The request's report, without its time stamp and slot name.
    std::string Reported(const SlotRequest& r) {
        // The capture is emptied first, so whatever the operation itself printed is lost here. A
        // case that wants that text must read Printed() before calling this.
        capture_.Clear();
        ConsoleReportSlot(r);
        const std::string out = capture_.Printed();
        // The stamp and slot name take up the first 22 characters. Shorter output is returned
        // whole, so that a malformed report shows up in the failed comparison.
        return out.size() > 22 ? out.substr(22) : out;
    }

    static fsinteg::TestFileServer* server_;
    admintest::ConsoleCapture capture_;
};

fsinteg::TestFileServer* SlotOps::server_ = nullptr;

// vdclient ls '' of a disk at a file-service address: its exit code.
int32_t ListDisk(const std::string& server, FileId root, const std::string& log) {
    // "0x", eight digits and the terminator need 11 bytes.
    char rootText[16];
    std::snprintf(rootText, sizeof rootText, "0x%08x", root);
    NodeProcess p(
        {BinPath("vdclient"), "--server", server, "--root", rootText, "--user", "3853", "ls", ""},
        log);
    // A client that has not ended within 30 seconds gives -1, so a hang is never taken for a
    // successful listing.
    int32_t code = -1;
    if (!p.WaitExit(30000, &code)) return -1;
    return code;
}

// The port number is looked up in this process and joined to the slave's address: master and
// slaves use the same port on different loopback addresses.
std::string FileServiceOf(const char* host) {
    uint16_t port = 0;
    TvPortOfType(kPortFileService, &port);
    return std::string(host) + ":" + std::to_string(port);
}

// Takes a disk offline and online again through a real slave. Each step is checked from three
// sides: the request's result, the link in the System root and whether a client can list the disk.
TEST_F(SlotOps, OfflineAndOnlineOfAVdslaveDisk) {
    auto slave = StartSlave("127.0.0.2", "S1", "Data:7");
    ASSERT_TRUE(DiskState(4, kDiskOnline)) << slave->Output();
    // An online slot is not enough to go on: the SA request also needs the slave's SA address,
    // which is waited for separately.
    ASSERT_TRUE(WaitUntil([] { return admintest::SaAddressKnown(1); }, kWaitMs))
        << slave->Output();
    const FileId root = SlotSnapshotOf(4).rootFid;
    FileId linked = 0;
    // The link in the System root may appear later than the slot's online state, so it is polled
    // too.
    ASSERT_TRUE(
        WaitUntil([&] { return DirFindNameId(systemRootFid.load(), u"Data", false, &linked) == 0; },
                  kWaitMs));
    EXPECT_EQ(linked, root);
    const std::string service = FileServiceOf("127.0.0.2");
    const std::string logs = server_->dataDir() + "/ls";
    EXPECT_EQ(ListDisk(service, root, logs + "1.log"), 0);

    SlotRequest off = Request('B', 1);
    SlotOffline(off);
    EXPECT_EQ(off.result, 0);
    EXPECT_EQ(Reported(off), "done.\r\n");
    // The slave's log arrives through its process output, which can lag behind the reply that the
    // master has already handled.
    ASSERT_TRUE(WaitUntil(
        [&] { return slave->Output().find("vdslave: SA reply") != std::string::npos; }, kWaitMs));
    const std::string out = slave->Output();
    const size_t line = out.find("vdslave: SA request 04 00 00 00 ");
    ASSERT_NE(line, std::string::npos) << out;
    // The searched text is 32 characters long, and the next four bytes, printed in 11 characters,
    // are skipped unchecked: 32 + 11 = 43. The 35 characters compared are eight printed bytes (24)
    // and the size note (11).
    EXPECT_EQ(out.substr(line + 43, 35), " 00 00 00 04 00 00 00 00 (16 bytes)") << out;
    EXPECT_NE(out.find("vdslave: SA reply 04 00 00 00 "), std::string::npos);
    EXPECT_NE(DirFindNameId(systemRootFid.load(), u"Data", false, &linked), 0);
    EXPECT_NE(ListDisk(service, root, logs + "2.log"), 0);  // offline refuses

    // The slot follows the slave's datagrams, so the master's table must show the disk offline
    // before the next operation is asked for.
    ASSERT_TRUE(DiskState(4, kDiskOffline));
    SlotRequest on = Request('B', 1);
    SlotOnline(on);
    EXPECT_EQ(on.result, 0) << on.detail;
    EXPECT_EQ(Reported(on), "done.\r\n");
    ASSERT_EQ(DirFindNameId(systemRootFid.load(), u"Data", false, &linked), 0);
    EXPECT_EQ(linked, root);
    EXPECT_EQ(ListDisk(service, root, logs + "3.log"), 0);  // online serves
    // Online again: the slave's own answer, as the SA request's failure.
    ASSERT_TRUE(DiskState(4, kDiskOnline));
    // The request that just succeeded is used again, so its result must be overwritten and not
    // left at 0.
    SlotOnline(on);
    EXPECT_EQ(on.result, kConsoleSaFailed);
    EXPECT_EQ(on.detail, 106);
    EXPECT_EQ(Reported(on), "Already online.\r\n");
}

// Two SA exchanges overlap, one for each slave. Both must succeed, and each slave must see its own
// request once.
TEST_F(SlotOps, TwoCallersAtOnceOnTheDisksOfTwoSlaves) {
    auto s1 = StartSlave("127.0.0.2", "S1", "Data:7");
    auto s2 = StartSlave("127.0.0.3", "S2", "Other:8");
    ASSERT_TRUE(DiskState(4, kDiskOnline)) << s1->Output();
    ASSERT_TRUE(DiskState(8, kDiskOnline)) << s2->Output();
    ASSERT_TRUE(WaitUntil(
        [] {
            return admintest::SaAddressKnown(1) && admintest::SaAddressKnown(2);
        },
        kWaitMs));
    // Each thread has its own request, so the only things the callers share are the server's
    // tables and the SA machinery.
    SlotRequest b = Request('B', 1), c = Request('C', 1);
    std::thread one([&] { SlotOffline(b); });
    std::thread two([&] { SlotOffline(c); });
    one.join();
    two.join();
    EXPECT_EQ(b.result, 0) << b.detail;
    EXPECT_EQ(c.result, 0) << c.detail;
    ASSERT_TRUE(DiskState(4, kDiskOffline));
    ASSERT_TRUE(DiskState(8, kDiskOffline));
    for (NodeProcess* p : {s1.get(), s2.get()}) {
        const std::string out = p->Output();
        const size_t first = out.find("vdslave: SA request");
        ASSERT_NE(first, std::string::npos) << out;
        // A second match would mean that a request was sent again or went to the wrong slave.
        EXPECT_EQ(out.find("vdslave: SA request", first + 1), std::string::npos) << out;
    }
}

// The socket is registered as a slave but is never told to answer, so SlotOffline has to run into
// its timeout.
TEST_F(SlotOps, ASlaveThatNeverAnswers) {
    SlaveSocket mute(admintest::kHost3);
    admintest::RegisterSlave(u"Mute", mute.addr());
    SetSlaveSlots(1, {9});
    // SetSlaveSlots leaves the disk offline, and there would be nothing to take offline. The
    // status code is set along with the state because the case later finds it in the request's
    // statusCopy.
    EditSlot(4, [](PodEntry& e) {
        e.volume.diskState.store(kDiskOnline);
        e.status.code = kDiskOnline;
    });
    SlotRequest r = Request('B', 1);
    SlotOffline(r);
    EXPECT_EQ(r.result, kConsoleSaFailed);
    EXPECT_EQ(r.detail, kSaNoReply);
    EXPECT_EQ(r.statusCopy.code, kDiskOnline);
    EXPECT_EQ(Reported(r), "Timeout.\r\n");
    // The request goes out three times before the operation gives up.
    EXPECT_EQ(mute.Received().size(), 3u);
}

// What an erase of B1 sends, as the socket that plays slave B sees it.
struct Sent {
    int32_t number = 0;
    int32_t share = 0;
    std::string name;
};
// Reads the newest datagram only. If there is none, or its size is not that of an SA request, the
// fields stay 0 and empty, which fails the checks on them. Number and share are big-endian 16-bit
// values at offsets 16 and 18, and the name is a terminated string from offset 20.
Sent LastErase(SlaveSocket& b) {
    Sent s;
    const std::vector<Bytes> got = b.Received();
    if (got.empty() || got.back().size() != kSaRequestBytes) return s;
    const Bytes& d = got.back();
    s.number = GetBe16(d.data(), 16);
    s.share = GetBe16(d.data(), 18);
    s.name = reinterpret_cast<const char*>(d.data() + 20);
    return s;
}

// Goes through the choices of an erase on one slot, B1, whose slave is a test socket that answers
// 0. What was chosen is read from the datagram sent; a refusal must show in the result without any
// datagram.
TEST_F(SlotOps, EraseChoosesANumberAShareAndAName) {
    SlaveSocket b(admintest::kHost2);
    admintest::RegisterSlave(u"S1", b.addr());
    b.AnswerWith(0);
    // B1 offline, number 3; C1 and C2 carry 3 and 4, Work (A2) 5.
    SetSlaveSlots(1, {3});
    // C1 and C2 are filled first and then given the numbers that block B1's: its own 3 is on C1, 4
    // on C2 and 5 on Work, so the search ends at 6.
    SetSlaveSlots(2, {20, 21});
    Carry(8, 3);
    Carry(9, 4);
    capture_.Clear();
    SlotRequest r = Request('B', 1);
    // The erase prints the share it chose, and this text must be read before Reported clears the
    // capture. The 26 is the midpoint of 3 and 50 in whole numbers.
    SlotErase(r);
    EXPECT_EQ(r.result, kConsoleInProgress);
    // 65,536 usable blocks, none in use: between 3% and 50%, so 26%.
    EXPECT_NE(capture_.Printed().find("Disk space to be allocated to file descriptors:   26%\r\n"),
              std::string::npos)
        << capture_.Printed();
    EXPECT_EQ(Reported(r), "remote operation is in progress.\r\n");
    Sent s = LastErase(b);
    EXPECT_EQ(s.number, 6);
    EXPECT_EQ(s.name, "DiskD");
    EXPECT_EQ(r.percentage, 26);
    EXPECT_EQ(s.share, DescriptorShare(65536, 26));

    // 31 wraps to 1, which System carries: 2.
    SetSlaveSlots(1, {31});
    // C1 has to carry 31 as well: a number that no other disk carries is kept, as the 12 in the
    // share cases below shows.
    Carry(8, 31);
    r = Request('B', 1);
    SlotErase(r);
    EXPECT_EQ(LastErase(b).number, 2);
    // A number of its own (flag 1): out of range, or carried by another disk.
    r = Request('B', 1);
    r.flags = kEraseFlagNumber;
    r.volumeNumber = 40;
    SlotErase(r);
    EXPECT_EQ(r.result, kConsoleNumberRange);
    // Cleared so that the next refusal cannot be confused with the one just checked.
    r.result = 0;
    r.volumeNumber = 5;
    SlotErase(r);
    EXPECT_EQ(r.result, kConsoleNumberTaken);
    EXPECT_EQ(Reported(r), "volume number 5 is not unique in the system.");

    // Every number carried by another disk: -29 after one round.
    EditSlot(2, [](PodEntry& e) {
        e.kind.store(kSlotDisk);
        e.volume.header.volumeNumber = 2;
    });
    EditSlot(3, [](PodEntry& e) {
        e.kind.store(kSlotDisk);
        e.volume.header.volumeNumber = 3;
    });
    // System has 1, the slots A3 and A4 now have 2 and 3, and Work has 5. That leaves 4 and 6 to
    // 31, which is 1 + 26 = 27 numbers.
    std::vector<uint16_t> free = {4};
    for (uint16_t n = 6; n <= 31; ++n)
        free.push_back(n);
    // B2-H4: 27 slots for the 27 numbers left; B1's own 10 is among them.
    for (int32_t server = 1; server <= 7; ++server)
        SetSlaveSlots(server, {1, 1, 1, 1});
    // Indexes 5 to 31 take the 27 numbers in order. Number 10 is free[5] and lands on index 10,
    // which is C3, so B1 cannot keep its 10 either.
    for (size_t i = 0; i < free.size(); ++i)
        Carry(5 + static_cast<int32_t>(i), free[i]);
    Carry(4, 10);
    const size_t before = b.Received().size();
    r = Request('B', 1);
    SlotErase(r);
    EXPECT_EQ(r.result, kConsoleNumberTaken);
    // The refusal comes before anything is sent to the slave.
    EXPECT_EQ(b.Received().size(), before);
    // Numbers are given back, since the cases that follow need B1 to keep 12 without a clash.
    EditSlot(2, [](PodEntry& e) { e.kind.store(kSlotBlank); });
    EditSlot(3, [](PodEntry& e) { e.kind.store(kSlotBlank); });
    for (int32_t server = 2; server <= 7; ++server)
        SetSlaveSlots(server, {});

    // The share: 60% of a disk of 1,000,000 usable blocks is cut to 50%; on
    // 10,000 usable blocks 10% is below the range 20-50.
    struct ShareCase {
        uint32_t usable;
        int32_t asked, result, chosen;
    } const shares[] = {{1000000, 60, kConsoleInProgress, 50},
                        {10000, 10, kConsoleShareRange, 0},
                        {10000, 30, kConsoleInProgress, 30}};
    for (const ShareCase& c : shares) {
        // Each row starts from a freshly filled, offline slot, so nothing carries over from the
        // erase before it.
        SetSlaveSlots(1, {12});
        // The five blocks that do not count as usable are added back, so that the erase sees
        // exactly c.usable.
        EditSlot(4, [&](PodEntry& e) { e.volume.header.blocks = c.usable + 5; });
        r = Request('B', 1);
        r.flags = kEraseFlagShare | kEraseFlagName;
        r.percentage = c.asked;
        std::strcpy(r.name, "Fresh");
        SlotErase(r);
        EXPECT_EQ(r.result, c.result) << c.usable << " " << c.asked;
        if (c.result == kConsoleShareRange) {
            EXPECT_EQ(r.minPercentage, 20);
            EXPECT_EQ(r.maxPercentage, 50);
            EXPECT_EQ(Reported(r),
                      "file descriptors should be allocated between 20% and 50% of disk space.");
            // Nothing was sent for this row, so LastErase would return the datagram of the row
            // before.
            continue;
        }
        s = LastErase(b);
        EXPECT_EQ(s.number, 12);
        EXPECT_EQ(s.name, "Fresh");
        EXPECT_EQ(s.share, DescriptorShare(c.usable, c.chosen)) << c.usable;
    }

    // Refusals: online, busy, a System volume while another disk is online,
    // a name an online disk carries.
    struct Refusal {
        const char* what;
        // Applied to a freshly filled B1, so each row differs from an erasable disk only in this
        // edit and in the flags and name it asks for.
        std::function<void(PodEntry&)> edit;
        uint32_t flags;
        const char* name;
        int32_t result;
    } const refusals[] = {
        {"online", [](PodEntry& e) { e.volume.diskState.store(kDiskOnline); }, 0, "",
         kConsoleNotOffline},
        {"busy", [](PodEntry& e) { e.busy = 0; }, 0, "", kConsoleBusy},
        {"below state 4", [](PodEntry& e) { e.volume.diskState.store(kDiskStarting); }, 0, "",
         kConsoleNotReady},
        {"System", [](PodEntry& e) { MStrCpy(e.volume.header.name, u"System"); }, 0, "",
         kConsoleAllOffline},
        {"to System", [](PodEntry&) {}, kEraseFlagName, "System", kConsoleAllOffline},
        {"a name in use", [](PodEntry&) {}, kEraseFlagName, "Work", kConsoleNameTaken},
        {"no usable blocks", [](PodEntry& e) { e.volume.header.blocks = 5; }, 0, "",
         kConsoleNotReady},
    };
    for (const Refusal& c : refusals) {
        SetSlaveSlots(1, {12});
        // The slot has just been refilled, so edits do not add up from row to row.
        EditSlot(4, c.edit);
        const size_t sent = b.Received().size();
        r = Request('B', 1);
        r.flags = c.flags;
        std::strcpy(r.name, c.name);
        SlotErase(r);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(b.Received().size(), sent) << c.what;
    }

    // The erase information of the same disk.
    SetSlaveSlots(1, {12});
    r = Request('B', 1);
    SlotEraseInfo(r);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.volumeNumber, 12);
    EXPECT_STREQ(r.name, "DiskM");
    EXPECT_EQ(r.usableBlocks, 65536u);
    EXPECT_EQ(r.minPercentage, 3);
    EXPECT_EQ(r.maxPercentage, 50);
    EXPECT_EQ(r.suggestedPercentage, 3);  // nothing in use: 0, held at the minimum
}

// Here the master erases a disk of its own, with no slave or SA request involved. The disk must go
// offline first, as an online one is refused.
TEST_F(SlotOps, EraseOfTheSecondLocalDisk) {
    SlotRequest off = Request('A', 2);
    SlotOffline(off);
    ASSERT_EQ(off.result, 0);
    SlotRequest r = Request('A', 2);
    // Keeping the name "Work" is allowed because only names of online disks are taken, and this
    // disk is now offline.
    r.flags = kEraseFlagNumber | kEraseFlagName;
    r.volumeNumber = 7;
    std::strcpy(r.name, "Work");
    SlotErase(r);
    ASSERT_EQ(r.result, kConsoleInProgress);
    // The call returns while the erase is still running, so both the final status and the release
    // of the busy word are awaited.
    ASSERT_TRUE(WaitUntil(
        [] {
            return PodStatusOf(podTable[kWork]).code == kStatusLabelAs &&
                   PodBusyWord(podTable[kWork]) < 0;
        },
        kWaitMs));
    EXPECT_EQ(SAStatusText(PodStatusOf(podTable[kWork]), 0), std::string("Label as \"Work\", #7"));
}

// The steps build on each other: each leaves A1 and A2 in the state that the next one's expected
// result depends on, so none can be moved or dropped alone.
TEST_F(SlotOps, OnlineOfflineAndRenameRules) {
    // Every call gets a new request, so no result or name is left from the step before.
    auto run = [](void (*op)(SlotRequest&), char letter, int32_t digit, const char* name = "") {
        SlotRequest r = Request(letter, digit);
        std::strcpy(r.name, name);
        op(r);
        return r.result;
    };
    // Work online while no System is online; then System first.
    EXPECT_EQ(run(SlotOffline, 'A', 2), 0);
    EXPECT_EQ(run(SlotOffline, 'A', 2), kConsoleAlreadyOffline);
    EXPECT_EQ(run(SlotOffline, 'A', 1), 0);
    EXPECT_EQ(systemOnlineFlag.load(), 0);
    EXPECT_EQ(run(SlotOnline, 'A', 2), kConsoleSystemFirst);
    EXPECT_EQ(run(SlotOnline, 'A', 1), 0);
    EXPECT_EQ(systemOnlineFlag.load(), 1);
    // A second disk named System.
    SlaveSocket b(admintest::kHost2);
    admintest::RegisterSlave(u"S1", b.addr());
    b.AnswerWith(0);
    SetSlaveSlots(1, {9});
    EditSlot(4, [](PodEntry& e) { MStrCpy(e.volume.header.name, u"System"); });
    EXPECT_EQ(run(SlotOnline, 'B', 1), kConsoleDuplicateName);
    // The duplicate is found from the master's own table, so the slave is never asked.
    EXPECT_TRUE(b.Received().empty());
    // System offline while Work is online.
    EXPECT_EQ(run(SlotOnline, 'A', 2), 0);
    EXPECT_EQ(run(SlotOffline, 'A', 1), kConsoleOthersFirst);
    // Renames.
    EXPECT_EQ(run(SlotRename, 'A', 2, "Fresh"), kConsoleNotOffline);
    EXPECT_EQ(run(SlotOffline, 'A', 2), 0);
    EXPECT_EQ(run(SlotRename, 'A', 2, "System"), kConsoleSystemByErase);
    // System is still online here, so this is refused for its state. Only after it goes offline
    // does the next try reach the rule that System keeps its name.
    EXPECT_EQ(run(SlotRename, 'A', 1, "Other"), kConsoleNotOffline);
    EXPECT_EQ(run(SlotOffline, 'A', 1), 0);
    EXPECT_EQ(run(SlotRename, 'A', 1, "Other"), kConsoleSystemKeepsName);
    EXPECT_EQ(run(SlotRename, 'A', 2, "Fresh"), 0);
    // A rename returns 0 at once but the label is written afterwards, hence the wait. The number
    // in the text stays 5, as only the name changes.
    ASSERT_TRUE(WaitUntil(
        [] {
            return PodStatusOf(podTable[kWork]).code == kStatusLabelAs &&
                   PodBusyWord(podTable[kWork]) < 0;
        },
        kWaitMs));
    EXPECT_EQ(SAStatusText(PodStatusOf(podTable[kWork]), 0), std::string("Label as \"Fresh\", #5"));
    // Stop: done, then the disk is below state 8.
    EXPECT_EQ(run(SlotStop, 'A', 2), 0);
    EXPECT_EQ(podTable[kWork].volume.diskState.load(), kDiskStopped);
    EXPECT_EQ(run(SlotStop, 'A', 2), kConsoleNotReady);
    // Tape operations on a disk.
    EXPECT_EQ(run(SlotRewind, 'A', 1), kConsoleNotStreamer);
    EXPECT_EQ(run(SlotContinue, 'A', 1), kConsoleNotStreamer);
}

// Covers the operations that only read: blocks, the volume header, port addresses and server
// statistics.
TEST_F(SlotOps, BlocksHeadersAddressesAndStatistics) {
    DiskBlockRequest block;
    block.request = Request('A', 1);
    block.block = 3;
    // The read succeeds, but block 3 is withheld: hidden is set and the data comes back as zeros.
    SlotReadBlock(block);
    EXPECT_EQ(block.status, 0);
    EXPECT_TRUE(block.hidden);
    EXPECT_EQ(Bytes(block.data, block.data + kBlockBytes), Bytes(kBlockBytes, 0));
    FsBuffer* raw = nullptr;  // the block itself holds the security record
    // Reading the same block straight from the cache proves that the zeros above came from hiding
    // it and not from an empty block. The buffer must be given back with PutBuffer.
    ASSERT_GE(GetBuffer(podTable[kSystem].volume.header.volumeNumber, 3, &raw), 0);
    EXPECT_NE(Bytes(FsBufData(raw), FsBufData(raw) + kBlockBytes), Bytes(kBlockBytes, 0));
    PutBuffer(raw);
    block.block = 0;
    SlotReadBlock(block);
    EXPECT_EQ(block.status, 0);
    EXPECT_FALSE(block.hidden);
    EXPECT_EQ(GetLe16(block.data, 0), 0x6362);  // the pod header's magic
    // Blocks count from 0, so the block count itself is the first number past the end.
    block.block = podTable[kSystem].volume.header.blocks;
    SlotReadBlock(block);
    EXPECT_EQ(block.status, -1);
    EXPECT_EQ(block.request.result, kConsoleBlockUnread);
    EXPECT_EQ(block.request.detail, -106);
    EXPECT_EQ(Reported(block.request), "failed to obtain a buffer. Error code: -106.");
    SetSlaveSlots(1, {9});
    {
        // The name makes B a known server, so its letter appears in the port list further down. No
        // slave runs there, and the block read is refused without needing one.
        std::lock_guard<FastSem> g(serverTableSem);
        MStrCpy(serverTable[1].name, u"S1");
    }
    DiskBlockRequest remote;
    remote.request = Request('B', 1);
    SlotReadBlock(remote);
    EXPECT_EQ(remote.request.result, kConsoleNotLocal);
    EXPECT_EQ(remote.status, -1);

    VolumeHeaderRequest header;
    header.request = Request('A', 2);
    SlotVolumeHeader(header);
    ASSERT_EQ(header.status, 0);
    capture_.Clear();
    ShowVolumeHeader(nullptr, header.header);
    const std::string shown = capture_.Printed();
    // Compares the first line with its line end, which is why 2 is added to the position found.
    EXPECT_EQ(shown.substr(0, shown.find("\r\n") + 2),
              "Volume #:           5    Volume name: \"Work\"\r\n");
    EXPECT_NE(shown.find("Reg.Size:          13 (    8192 blocks)\r\n"), std::string::npos)
        << shown;
    size_t lines = 0;
    for (size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 6u);

    char letters[8];
    capture_.Clear();
    // Fills letters with the servers listed, ended by a 0: A is this master and B the name entered
    // above.
    ShowPortAddresses(letters, nullptr);
    const std::string ports = capture_.Printed();
    EXPECT_EQ(letters[0], 'A');
    EXPECT_EQ(letters[1], 'B');
    EXPECT_EQ(letters[2], 0);
    TvNetAddr sa;
    FsGetMySvcAddr(kPortSaReply, &sa);
    char text[kTvNetAddrStrBytes];
    const std::string expectA =
        std::string("The port addresses of A are:\n     S411 comm address - ");
    ASSERT_EQ(ports.substr(0, expectA.size()), expectA) << ports;
    EXPECT_NE(ports.find(std::string("     SA console address - ") +
                         TvNetAddrToStr(&sa, text, sizeof text) + "\n"),
              std::string::npos)
        << ports;
    // The positions are of each label's first occurrence, so they test the order within the first
    // server's block of text.
    const size_t order[] = {ports.find("S411 comm"), ports.find("Pod comm"),
                            ports.find("SA console"), ports.find("Pipe address"),
                            ports.find("VDP address")};
    for (size_t i = 1; i < 5; ++i)
        EXPECT_LT(order[i - 1], order[i]);

    ServerStats stats;
    // Counters that depend on activity are only checked to be above zero, while the buffer total
    // must match the cache's own count.
    GatherServerStats(stats);
    EXPECT_EQ(stats.version[0], 4u);
    EXPECT_EQ(stats.fileServiceProcesses, 6);
    EXPECT_GT(stats.localTransactions, 0u);
    EXPECT_EQ(stats.window, 25u);
    EXPECT_EQ(stats.buffersTotal, static_cast<uint32_t>(CacheGetCounts().total));
    EXPECT_GT(stats.buffersUsed, 0u);
}

}  // namespace
