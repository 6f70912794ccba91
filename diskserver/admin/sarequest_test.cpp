// SA requests on a master in this program: a file server with a mounted
// System volume and a second local disk ("Work"), the SA machinery, and slave
// servers played by test sockets on 127.0.0.2 and 127.0.0.3 that register as
// the directory has them and answer (or not) as a slave would.
#include "diskserver/admin/sarequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/sastatus.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/tapeheader.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

using admintest::Bytes;
using admintest::SaHeader;
using admintest::SequenceOf;
using admintest::SlaveSocket;
using admintest::WaitUntil;

constexpr uint32_t kPodMiB = 16;
constexpr uint32_t kAdministrator = 42;
constexpr int kWaitMs = 20000;
constexpr int32_t kSystem = 0, kWork = 1, kTape = 3;

class SaMaster : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const uint16_t base = TestReservePortBase();
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, base, kPodMiB, {"Work:5"});
        ASSERT_TRUE(server_->ok()) << server_->error();
        ASSERT_EQ(CoreSetSysAdminUserId(kAdministrator), kCoreOk);
        DirInstallPodRootOps();
        ServerTableReset();
        ASSERT_GE(SAInit(), 0);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_, nullptr); }

    // Slot 3 holds a streamer (a slot lock of its own, the recording driver).
    static void MakeStreamer() {
        PodEntry& e = podTable[kTape];
        if (!e.freeSemReady) {
            ASSERT_EQ(CreateFastSem(e.freeSem, "pod Free Sem"), 0);
            e.freeSemReady = true;
        }
        e.busy = -1;
        e.kind.store(kSlotStreamer);
    }

    static fsinteg::TestFileServer* server_;
};

fsinteg::TestFileServer* SaMaster::server_ = nullptr;

int32_t StatusCode(int32_t slot) {
    return PodStatusOf(podTable[slot]).code;
}

std::string StatusText(int32_t slot) {
    return SAStatusText(PodStatusOf(podTable[slot]), 0);
}

// True once a request that replied first has ended on the slot: the slot
// shows `code` and its lock is free again.
bool Finished(int32_t slot, int32_t code) {
    return WaitUntil([&] { return StatusCode(slot) == code && PodBusyWord(podTable[slot]) < 0; },
                     kWaitMs);
}

// Takes a local disk offline or brings it online, whichever it was.
::testing::AssertionResult SetOnline(int32_t slot, bool online) {
    const int32_t rc = online ? DiskOnline(podTable[slot]) : DiskOffline(podTable[slot]);
    if (rc == 0 || rc == kDiskAlreadyOnline || rc == kDiskAlreadyOffline)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "slot " << slot << ": " << rc;
}

TEST_F(SaMaster, RequestsToASlaveInBytes) {
    SlaveSocket b(admintest::kHost2);
    admintest::RegisterSlave(u"S1", b.addr());
    b.AnswerWith(0);

    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[4], nullptr), 0);
    uint8_t body[kSaBodyBytes];
    SAInitBody init;
    init.volumeNumber = 7;
    init.share = 0x0102;
    std::strcpy(init.name, "Work");
    SAInitBodyEncode(init, body);
    EXPECT_EQ(SAExecute(kSaInitialize, podTable[5], body), 0);
    SARenameBody rename;
    MStrCpy(rename.name, u"Fresh");
    SARenameBodyEncode(rename, body);
    EXPECT_EQ(SAExecute(kSaRename, podTable[5], body), 0);
    EXPECT_EQ(SAPositionRequest(podTable[5], 1), 0);
    EXPECT_EQ(SAExecute(kSaInitialize, podTable[4], nullptr), 0);

    const std::vector<Bytes> got = b.Received();
    ASSERT_EQ(got.size(), 5u);
    // B1 offline: 04 00 00 00, the sequence, 00 00 00 04, 00 00 00 00.
    EXPECT_EQ(got[0], SaHeader(SequenceOf(got[0]), 4, 0));
    EXPECT_GT(SequenceOf(got[0]), 0u);
    // B2 erase: function 3, slot 1, number and share big-endian, the 8-bit name.
    ASSERT_EQ(got[1].size(), kSaRequestBytes);
    EXPECT_EQ(Bytes(got[1].begin(), got[1].begin() + 16), SaHeader(SequenceOf(got[1]), 3, 1));
    EXPECT_EQ(Bytes(got[1].begin() + 16, got[1].begin() + 25),
              (Bytes{0x00, 0x07, 0x01, 0x02, 'W', 'o', 'r', 'k', 0}));
    // Rename: the MStr as it stands, little-endian.
    ASSERT_EQ(got[2].size(), kSaRequestBytes);
    EXPECT_EQ(Bytes(got[2].begin() + 16, got[2].begin() + 28),
              (Bytes{'F', 0, 'r', 0, 'e', 0, 's', 0, 'h', 0, 0, 0}));
    // Position: two big-endian u32.
    ASSERT_EQ(got[3].size(), kSaRequestBytes);
    EXPECT_EQ(Bytes(got[3].begin(), got[3].begin() + 24), [&] {
        Bytes h = SaHeader(SequenceOf(got[3]), 15, 1);
        h.insert(h.end(), {0, 0, 0, 1, 0, 0, 0, 0});
        return h;
    }());
    // A body function without a body: 974 bytes, the body all zero.
    ASSERT_EQ(got[4].size(), kSaRequestBytes);
    EXPECT_EQ(Bytes(got[4].begin() + 16, got[4].end()), Bytes(kSaBodyBytes, 0));
    // One sequence number per call.
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(SequenceOf(got[i]), SequenceOf(got[i - 1]) + 1);
}

TEST_F(SaMaster, RepliesThatCountAndRepliesThatDoNot) {
    SlaveSocket b(admintest::kHost2);
    SlaveSocket stranger(admintest::kHost3);
    admintest::RegisterSlave(u"S1", b.addr());
    const TvNetAddr master = admintest::MasterSaPort();

    // Never answered: three datagrams with one sequence, then -100.
    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[4], nullptr), kSaNoReply);
    std::vector<Bytes> got = b.Received();
    ASSERT_EQ(got.size(), 3u);
    const uint32_t unanswered = SequenceOf(got[0]);
    for (const Bytes& d : got)
        EXPECT_EQ(d, SaHeader(unanswered, 4, 0));

    // Its late reply finds no request in flight and is dropped; the next
    // request is answered at its first datagram.
    uint32_t dropped = SARepliesDropped();
    b.SendTo(master, SaHeader(unanswered, 99, 0));
    ASSERT_TRUE(WaitUntil([&] { return SARepliesDropped() > dropped; }, kWaitMs));
    b.AnswerWith(5);
    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[4], nullptr), 5);
    EXPECT_EQ(b.Received().size(), 4u);

    // A reply with another sequence costs a try: the request goes again.
    b.SetAnswer([](const Bytes& request, size_t) {
        static int n = 0;
        const uint32_t seq = SequenceOf(request);
        return std::vector<Bytes>{n++ == 0 ? SaHeader(seq + 100, 6, 0) : SaHeader(seq, 7, 0)};
    });
    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[4], nullptr), 7);
    got = b.Received();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4], got[5]);

    // The right sequence from another host, and 12 bytes from the slave:
    // both ignored; the request goes again and its answer counts.
    dropped = SARepliesDropped();
    b.SetAnswer([&](const Bytes& request, size_t before) {
        const Bytes reply = SaHeader(SequenceOf(request), before == 6 ? 11 : 13, 0);
        if (before != 6) return std::vector<Bytes>{reply};
        stranger.SendTo(master, reply);
        return std::vector<Bytes>{Bytes(reply.begin(), reply.begin() + 12)};
    });
    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[4], nullptr), 13);
    EXPECT_EQ(b.Received().size(), 8u);
    EXPECT_GE(SARepliesDropped(), dropped + 2);

    // A local request sends nothing on port 7 (slot 2 is blank: no lock).
    EXPECT_EQ(SAExecute(kSaDiskOffline, podTable[2], nullptr), kXferSlotInUse);
    EXPECT_EQ(b.Received().size(), 8u);
    EXPECT_TRUE(stranger.Received().empty());
}

TEST_F(SaMaster, TwoCallersAtOnceEachGetTheirOwnAnswer) {
    SlaveSocket b(admintest::kHost2), c(admintest::kHost3);
    admintest::RegisterSlave(u"S1", b.addr());
    admintest::RegisterSlave(u"S2", c.addr());
    b.AnswerWith(21);
    c.AnswerWith(31);
    int32_t fromB[3] = {}, fromC[3] = {};
    std::thread one([&] {
        for (int32_t& r : fromB)
            r = SAExecute(kSaDiskOffline, podTable[4], nullptr);
    });
    std::thread two([&] {
        for (int32_t& r : fromC)
            r = SAExecute(kSaDiskOffline, podTable[8], nullptr);
    });
    one.join();
    two.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fromB[i], 21) << i;
        EXPECT_EQ(fromC[i], 31) << i;
    }
    EXPECT_EQ(b.Received().size(), 3u);
    EXPECT_EQ(c.Received().size(), 3u);
}

// Replies of SAProcessRequest, captured.
std::mutex repliesLock;
std::vector<std::pair<uint32_t, int32_t>> replies;

int32_t Capture(SARequest* block) {
    {
        std::lock_guard<std::mutex> g(repliesLock);
        replies.push_back({block->sequence, block->function});
    }
    TvFree(block);
    return 0;
}

// Runs one request and gives the status it replied (or 12345 for none).
int32_t Process(uint32_t sequence, int32_t function, uint32_t slot) {
    void* mem = Alloc(sizeof(SARequest));
    auto* block = new (mem) SARequest{};
    block->sequence = sequence;
    block->function = function;
    block->slot = slot;
    {
        std::lock_guard<std::mutex> g(repliesLock);
        replies.clear();
    }
    SAProcessRequest(block, Capture);
    std::lock_guard<std::mutex> g(repliesLock);
    EXPECT_LE(replies.size(), 1u);
    return replies.empty() ? 12345 : replies[0].second;
}

TEST_F(SaMaster, WhatSAProcessAnswers) {
    EXPECT_EQ(Process(7000, 0, kWork), kSaBadFunction);
    EXPECT_EQ(Process(7001, 20, kWork), kSaBadFunction);
    EXPECT_EQ(Process(7002, kSaDiskOffline, 4), kSaBadSlot);

    // A busy slot: -1503 at once, whether the row replies first or after.
    ASSERT_EQ(PodLockSlot(podTable[kWork]), 0);
    PodSetStatus(podTable[kWork], StatusRecord{77, {1, 2, 3}});
    EXPECT_EQ(Process(7003, kSaDiskOffline, kWork), kXferSlotInUse);
    EXPECT_EQ(Process(7004, kSaRewind, kWork), kXferSlotInUse);
    const StatusRecord kept = PodStatusOf(podTable[kWork]);
    EXPECT_EQ(kept.code, 77);
    EXPECT_EQ(kept.args[2], 3);
    EXPECT_EQ(podTable[kWork].volume.diskState.load(), kDiskOnline);
    PodFreeSlot(podTable[kWork]);

    // Handled once: the same sequence again answers 0 and runs nothing.
    EXPECT_EQ(Process(7005, kSaDiskOffline, kWork), 0);
    EXPECT_EQ(podTable[kWork].volume.diskState.load(), kDiskOffline);
    EXPECT_EQ(StatusCode(kWork), kDiskOffline);
    EXPECT_EQ(Process(7005, kSaDiskOnline, kWork), 0);
    EXPECT_EQ(podTable[kWork].volume.diskState.load(), kDiskOffline);

    // A tape function on a disk: 0, and the slot shows -600.
    EXPECT_EQ(Process(7006, kSaRewind, kWork), 0);
    EXPECT_EQ(StatusCode(kWork), kStNotStreamer);
    EXPECT_EQ(StatusText(kWork), "Not a streamer module");

    // On a streamer: 136 while rewinding, then 138.
    MakeStreamer();
    admintest::RecordingStreamer tape;
    int32_t whileRewinding = 0;
    tape.onRewind = [&] { whileRewinding = StatusCode(kTape); };
    EXPECT_EQ(Process(7007, kSaRewindWait, kTape), kSaRewindDone);
    EXPECT_EQ(whileRewinding, kSaRewinding);
    EXPECT_EQ(StatusCode(kTape), kSaRewindDone);
    EXPECT_EQ(tape.Calls(), (std::vector<std::string>{"open 0", "rewind", "close"}));
    EXPECT_EQ(PodBusyWord(podTable[kTape]), -1);
    // Functions 8 and 18 follow the same pattern.
    EXPECT_EQ(Process(7008, kSaRetension, kTape), 0);  // reply first
    EXPECT_EQ(StatusCode(kTape), kSaRetensionDone);
    EXPECT_EQ(Process(7009, kSaFormatTape, kTape), 0);
    EXPECT_EQ(StatusCode(kTape), kSaFormatDone);
}

TEST_F(SaMaster, ALocalHandlerPastItsTimeOutRunsOnce) {
    MakeStreamer();
    admintest::RecordingStreamer tape;
    tape.state = 5;
    const uint32_t before = SAExecuteTimeouts();
    // Continue waits 1000 ms for its reply; the handler is held until the
    // caller has timed out once.
    tape.onGetStatus = [&] { WaitUntil([&] { return SAExecuteTimeouts() > before; }, kWaitMs); };
    EXPECT_EQ(SAExecute(kSaContinue, podTable[kTape], nullptr), 5);
    EXPECT_GT(SAExecuteTimeouts(), before);
    EXPECT_EQ(tape.Calls(), std::vector<std::string>{"status"});
}

TEST_F(SaMaster, EraseOfTheSecondDisk) {
    PodEntry& work = podTable[kWork];
    ASSERT_TRUE(SetOnline(kWork, true));
    ASSERT_EQ(SAExecute(kSaDiskOffline, work, nullptr), 0);
    uint8_t body[kSaBodyBytes];
    SAInitBody init;
    init.volumeNumber = 7;
    init.share = work.volume.header.sectorSize;
    std::strcpy(init.name, "Work");
    SAInitBodyEncode(init, body);
    // Replied first; the caller has freed its block while the erase runs.
    ASSERT_EQ(SAExecute(kSaInitialize, work, body), 0);
    ASSERT_TRUE(Finished(kWork, kStatusLabelAs)) << StatusText(kWork);
    EXPECT_EQ(StatusText(kWork), "Label as \"Work\", #7");
    EXPECT_EQ(work.volume.diskState.load(), kDiskOffline);
    EXPECT_EQ(work.volume.header.volumeNumber, 7);

    struct Folder {
        FileId parent;
        const char16_t* name;
        uint32_t owner, type;
        uint16_t protection;
    };
    const FileId root = work.volume.dcb.rootFid;
    FileId drawers = 0;
    ASSERT_EQ(DirFindNameId(root, u"File Drawers", false, &drawers), 0);
    for (const Folder& f : {Folder{root, u"Desktops", kAdministrator, 9, 2},
                            Folder{root, u"File Drawers", kAdministrator, 1, 32},
                            Folder{drawers, u"", kSuperUserId, 9, 32}}) {
        FileId fid = 0;
        ASSERT_EQ(DirFindNameId(f.parent, f.name, false, &fid), 0);
        FileStatus st;
        ASSERT_EQ(DirReadStatus(fid, &st), 0);
        EXPECT_EQ(st.owner, f.owner);
        EXPECT_EQ(st.protection, f.protection);
        EXPECT_EQ(st.rwKeys[0] | st.rwKeys[1] | st.roKeys[0] | st.roKeys[1], 0u);
        DirEntry e;
        ASSERT_EQ(DirCopyEntry(f.parent, fid, &e), 0);
        EXPECT_EQ(e.icon.type, f.type);
        EXPECT_EQ(e.icon.color, f.type == 9 || f.type == 1 ? 512 : 0);
    }

    // Online: the store's refusal stands, nothing on the disk changes.
    ASSERT_EQ(SAExecute(kSaDiskOnline, work, nullptr), 0);
    init.volumeNumber = 9;
    std::strcpy(init.name, "Other");
    SAInitBodyEncode(init, body);
    ASSERT_EQ(SAExecute(kSaInitialize, work, body), 0);
    ASSERT_TRUE(Finished(kWork, kSaCouldNotErase)) << StatusText(kWork);
    EXPECT_EQ(StatusText(kWork),
              "Could not erase (Not offline)          -- Inform Systems Engineer");
    EXPECT_EQ(work.volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(work.volume.header.volumeNumber, 7);
    FileId still = 0;
    EXPECT_EQ(DirFindNameId(root, u"Desktops", false, &still), 0);
}

TEST_F(SaMaster, EraseOfTheSystemDiskKeepsItsRootInTheTopContainer) {
    ASSERT_TRUE(SetOnline(kWork, false));
    PodEntry& system = podTable[kSystem];
    ASSERT_TRUE(SetOnline(kSystem, false));
    uint8_t body[kSaBodyBytes];
    SAInitBody init;
    init.volumeNumber = 1;
    init.share = system.volume.header.sectorSize;
    std::strcpy(init.name, "System");
    SAInitBodyEncode(init, body);
    ASSERT_EQ(SAExecute(kSaInitialize, system, body), 0);
    ASSERT_TRUE(Finished(kSystem, kStatusLabelAs)) << StatusText(kSystem);
    EXPECT_EQ(StatusText(kSystem), "Label as \"System\", #1");

    const FileId root = system.volume.dcb.rootFid;
    const FileId top = systemRootFid.load();
    EXPECT_EQ(top, root & 0xFC1F0000u);
    EXPECT_NE(top, root);
    FileId named = 0;
    ASSERT_EQ(DirFindNameId(top, u"System", false, &named), 0);
    EXPECT_EQ(named, root);
    FileStatus st;
    ASSERT_EQ(DirReadStatus(root, &st), 0);
    EXPECT_EQ(st.container, top);
    EXPECT_EQ(st.owner, kSuperUserId);
    EXPECT_EQ(st.protection, 32);

    // A file below "System" is found again after a stop and a new mount.
    ASSERT_EQ(DiskOnline(system), 0);
    IconInfo icon;
    const int32_t note = DirCreate(root, 0, icon, u"note", UserAccess{kSuperUserId, {0, 0}});
    ASSERT_GT(note, 0);
    DiskStopAll();
    PodInitLocal();
    PodMountAll();
    ASSERT_EQ(podTable[kSystem].volume.diskState.load(), kDiskOnline);
    ASSERT_EQ(DirFindNameId(systemRootFid.load(), u"System", false, &named), 0);
    EXPECT_EQ(named, root);
    FileId found = 0;
    EXPECT_EQ(DirFindNameId(named, u"note", false, &found), 0);
    EXPECT_EQ(found, static_cast<FileId>(note));
}

TEST_F(SaMaster, EraseOfATape) {
    MakeStreamer();
    PodEntry& slot = podTable[kTape];
    admintest::RecordingStreamer tape;
    std::vector<int32_t> seen;
    tape.onRewind = [&] { seen.push_back(StatusCode(kTape)); };
    {
        std::lock_guard<FastSem> g(podTableSem);
        slot.tape.type = kTapeBackup;
    }
    uint32_t before = 0;
    CoreGetSysTod(&before);
    EXPECT_EQ(SAEraseTape(slot), kSaEraseComplete);
    EXPECT_EQ(tape.Calls(), (std::vector<std::string>{"rewind", "header", "rewind"}));
    EXPECT_EQ(seen, (std::vector<int32_t>{kSaErasing, kSaErasing}));
    ASSERT_EQ(tape.header.size(), kTapeVolumeHeaderBytes);
    const TapeVolumeHeader h = TapeVolumeHeaderDecode(tape.header.data());
    EXPECT_EQ(h.formatWord, 2);
    EXPECT_EQ(h.type, kTapeBlank);
    EXPECT_GE(h.time, before);
    EXPECT_EQ(h.sequence, 1);
    EXPECT_EQ(h.name[0], 0);
    EXPECT_EQ(slot.tape.type, kTapeBlank);

    // A header that cannot be written: its error, and the copy says so.
    admintest::RecordingStreamer failing;
    failing.failHeader = kStWriteProtected;
    EXPECT_EQ(SAEraseTape(slot), kStWriteProtected);
    EXPECT_EQ(failing.Calls(), (std::vector<std::string>{"rewind", "header"}));
    EXPECT_EQ(slot.tape.type, 3);

    // Through function 3: opened for writing, erased, closed.
    admintest::RecordingStreamer viaSa;
    ASSERT_EQ(SAExecute(kSaInitialize, slot, nullptr), 0);
    ASSERT_TRUE(Finished(kTape, kSaEraseComplete));
    ASSERT_TRUE(WaitUntil([&] { return viaSa.Calls().size() == 5; }, kWaitMs));
    EXPECT_EQ(viaSa.Calls(),
              (std::vector<std::string>{"open 1", "rewind", "header", "rewind", "close"}));
}

TEST_F(SaMaster, DesktopOptionsAreWrittenAsTheInProcessUser) {
    IconInfo icon;
    const int32_t fid = DirCreate(server_->work(), 0, icon, u"desk", kLocalUser);
    ASSERT_GT(fid, 0);
    SlotRequest request;
    EXPECT_EQ(SAWriteDesktopOptions(request, static_cast<FileId>(fid), 5),
              static_cast<int32_t>(kBlockBytes));
    FsBuffer* chain = nullptr;
    ASSERT_GT(FsRead(kReadToChain, ReadTarget{.fileId = static_cast<FileId>(fid)}, 0, 1024,
                     kForkOptions, &chain),
              0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(FsBufCount(chain), kBlockBytes);
    const uint8_t* data = FsBufData(chain);
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{1, 0, 5, 'D', 0, 0}));
    FsFreeChain(chain);

    // A file that is not there: 1005, the write's status in the detail.
    EXPECT_EQ(SAWriteDesktopOptions(request, static_cast<FileId>(fid) + 0x100, 5),
              kSaNoDesktopOptions);
    EXPECT_LT(request.detail, 0);
}

}  // namespace
