// Local pod set-up, start-up mount, online/offline/stop, disk lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr uint32_t kBlocks = 3000;

// Pod folders with a header each, and ZORLO_FS_PATHS naming them.
class Pods {
  public:
    void Add(int16_t volume, const char* name) {
        dirs_.push_back(std::make_unique<TempDir>());
        uint8_t raw[kPodHeaderBytes];
        PodHeaderEncode(MakePodHeader(kBlocks, volume, name), raw);
        WritePodFiles(dirs_.back()->path(), raw, kBlocks);
        paths_ += (paths_.empty() ? "" : ",") + dirs_.back()->path();
    }
    const std::string& paths() const { return paths_; }
    std::string dir(size_t i) const { return dirs_[i]->path(); }

  private:
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::string paths_;
};

class StartTest : public VolumeTest {
  protected:
    void TearDown() override {
        PodSetRootDirOps(nullptr);
        PodSetSecurityLoad(nullptr);
        systemRootFid.store(0);
        VolumeTest::TearDown();
    }
    // A start of the local slots from ZORLO_FS_PATHS.
    void Start(const Pods& pods) {
        ScopedVar paths("ZORLO_FS_PATHS", pods.paths().c_str());
        for (int i = 0; i < kLocalSlots; ++i)
            DiskClosePod(i);
        PurgeVolume(1);
        PurgeVolume(3);
        PodInitLocal();
    }
    void Mount() {
        testing::internal::CaptureStdout();
        PodMountAll();
        testing::internal::GetCapturedStdout();
    }
    // One disk "Data" (volume 3), formatted and stopped, then started again:
    // its slot is ready for the mount.
    void StartFormattedData(Pods& pods) {
        pods.Add(3, "Data");
        Start(pods);
        FormatSlot(0, "Data", 3);
        DiskStopAll();
        Start(pods);
    }
};

TEST_F(StartTest, SlotsFromPathsAndDuplicateNumbersStopped) {
    Pods pods;
    pods.Add(5, "First");
    pods.Add(5, "Second");
    Start(pods);
    EXPECT_EQ(podTable[0].kind.load(), kSlotDisk);
    EXPECT_EQ(podTable[1].kind.load(), kSlotDisk);
    EXPECT_EQ(podTable[2].kind.load(), kSlotBlank);
    EXPECT_EQ(podTable[3].kind.load(), kSlotBlank);
    EXPECT_EQ(podTable[0].volume.diskState.load(), kDiskDriverReady);
    EXPECT_EQ(podTable[1].volume.diskState.load(), kDiskStopped);
    EXPECT_EQ(podTable[1].status.code, 1);
    EXPECT_EQ(DiskFindPod(5), 0);
}

TEST_F(StartTest, PodsNumberedOneAndThirtyThreeDoNotShareIo) {
    Pods pods;
    pods.Add(1, "One");
    pods.Add(33, "ThirtyThree");
    Start(pods);
    EXPECT_EQ(podTable[1].volume.diskState.load(), kDiskStopped);
    Mount();
    EXPECT_EQ(podTable[0].volume.diskState.load(), kDiskOffline);
    std::vector<uint8_t> data(kBlockBytes, 0x5A);
    WriteBlock(0, 2000, data);
    std::ifstream in(DiskDataFileName(pods.dir(1).c_str(), 0), std::ios::binary);
    in.seekg(2000 * 1024);
    char c = 0;
    in.read(&c, 1);
    EXPECT_EQ(c, 0);  // the second pod is untouched
}

TEST_F(StartTest, SecurityRecordLoadedForTheFirstSystemDiskOnly) {
    static int loads;
    static FileId seen;
    loads = 0;
    PodSetSecurityLoad([] {
        ++loads;
        seen = systemRootFid.load();
        return 0;
    });
    Pods pods;
    pods.Add(3, "System");
    pods.Add(4, "System");
    Start(pods);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(seen, 0x04030000u);
    EXPECT_EQ(systemRootFid.load(), 0u);
}

TEST_F(StartTest, SlotLock) {
    Pods pods;
    pods.Add(3, "Data");
    Start(pods);
    EXPECT_EQ(PodLockSlot(podTable[0]), 0);
    EXPECT_EQ(podTable[0].busy, 0);
    EXPECT_EQ(PodLockSlot(podTable[0]), -1);  // held: four tries
    podTable[0].busy = -1;
    EXPECT_EQ(PodLockSlot(podTable[0]), 0);
    podTable[0].busy = -1;
    EXPECT_EQ(PodLockSlot(podTable[2]), -1);  // no lock: a blank slot
}

TEST_F(StartTest, OnlineOfflineAndRestart) {
    Pods pods;
    pods.Add(3, "Data");
    Start(pods);
    FormatSlot(0, "Data", 3);
    PodEntry& e = podTable[0];
    EXPECT_EQ(DiskOnline(e), kDiskNotReady);  // just formatted: state 7
    EXPECT_EQ(DiskOffline(e), kDiskNotReady);
    DiskStopAll();
    Start(pods);
    {
        SystemArea node(u"");  // no realm: nothing comes online
        Mount();
    }
    ASSERT_EQ(e.volume.diskState.load(), kDiskOffline);
    EXPECT_EQ(DiskOffline(e), kDiskAlreadyOffline);
    ASSERT_EQ(DiskOnline(e), 0);
    EXPECT_EQ(DiskOnline(e), kDiskAlreadyOnline);
    EXPECT_EQ(GetLe16(ReadBlock(0, 3).data(), 0), 1);
    ASSERT_EQ(DiskOffline(e), 0);
    EXPECT_EQ(GetLe16(ReadBlock(0, 3).data(), 0), 0);
    ASSERT_EQ(DiskOnline(e), 0);
    EXPECT_EQ(DiskAnyMounted(), 1);
    DiskStopAll();
    EXPECT_EQ(e.volume.diskState.load(), kDiskStopped);
    EXPECT_EQ(DiskStop(e), 0);  // a second stop does nothing
    EXPECT_EQ(e.status.code, kDiskStopped);

    // The stop saved a valid map file; with a realm the disk comes back online.
    Start(pods);
    SystemArea node(u"Realm");
    PodFileSpy spy;
    Mount();
    EXPECT_EQ(e.volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(e.status.code, kDiskOnline);
    TvNetAddr addrs[2];
    EXPECT_EQ(PodFindDisk(false, nullptr, 3, addrs), static_cast<int32_t>(e.volume.dcb.rootFid));
    EXPECT_EQ(PodFindDisk(true, U16("Data").c_str(), 0, addrs),
              static_cast<int32_t>(e.volume.dcb.rootFid));
    EXPECT_EQ(PodFindDisk(true, U16("Dat").c_str(), 0, addrs), kFsVolumeOffline);
    EXPECT_EQ(FsVolumeOnline(e.volume.dcb.rootFid), 0);
    ASSERT_EQ(DiskOffline(e), 0);
    EXPECT_EQ(PodFindDisk(false, nullptr, 3, addrs), kFsVolumeOffline);
    EXPECT_EQ(FsVolumeOnline(e.volume.dcb.rootFid), 1);
    DiskStopAll();
    EXPECT_EQ(DiskAnyMounted(), 0);
    podTable[0].kind.store(kSlotEmpty);  // the rest of the slots are blank
}

// A block 3 that can be neither read nor written: online and offline still
// change the state and answer 0; only the remembered choice is lost, and a
// 911 report says so each time.
TEST_F(StartTest, OnlineAndOfflineWithABadBlockThreeChangeStateAndReportTheLostChoice) {
    Pods pods;
    StartFormattedData(pods);
    {
        SystemArea node(u"");  // no realm: the disk stays offline
        Mount();
    }
    PodEntry& e = podTable[0];
    ASSERT_EQ(e.volume.diskState.load(), kDiskOffline);
    const uint16_t word = GetLe16(ReadBlock(0, 3).data(), 0);
    Take911Reports();
    {
        PurgeVolume(3);  // block 3 comes from the pod, which fails it
        PodFileSpy spy;
        spy.failReads = 1000;
        EXPECT_EQ(DiskOnline(e), 0);
        EXPECT_EQ(e.volume.diskState.load(), kDiskOnline);
        EXPECT_EQ(e.status.code, kDiskOnline);
        spy.failReads = 0;
        spy.failWrites = 1000;
        EXPECT_EQ(DiskOffline(e), 0);
        EXPECT_EQ(e.volume.diskState.load(), kDiskOffline);
        EXPECT_EQ(e.status.code, kDiskOffline);
    }
    std::vector<Report911> reports;  // the cache reports its failed write too
    for (const Report911& r : Take911Reports()) {
        if (r.module == "diskstate") reports.push_back(r);
    }
    ASSERT_EQ(reports.size(), 2u);
    for (const Report911& r : reports)
        EXPECT_LT(r.status, 0);
    EXPECT_NE(reports[0].text.find("DiskOnline"), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[1].text.find("DiskOffline"), std::string::npos) << reports[1].text;
    EXPECT_EQ(GetLe16(ReadBlock(0, 3).data(), 0), word);  // nothing was stored
    DiskStopAll();
}

TEST_F(StartTest, BlockThreeWithoutRecordGetsAFreshOneKeepingTheOnlineWord) {
    Pods pods;
    pods.Add(3, "Data");
    Start(pods);
    FormatSlot(0, "Data", 3);
    std::vector<uint8_t> junk(kBlockBytes, 0x77);
    PutLe16(junk.data(), 0, 1);
    WriteBlock(0, 3, junk);
    DiskStopAll();
    Start(pods);
    SystemArea node(u"Realm");
    Mount();
    EXPECT_EQ(podTable[0].volume.diskState.load(), kDiskOnline);
    const std::vector<uint8_t> b3 = ReadBlock(0, 3);
    EXPECT_EQ(GetLe16(b3.data(), 0), 1);
    EXPECT_EQ(GetLe16(b3.data(), 38), 0x5631);
    EXPECT_EQ(b3[2], 0);
    EXPECT_EQ(b3[852], 0);
    EXPECT_EQ(b3[853], 0x77);  // only the record's 853 bytes are rewritten
}

// A map file that cannot be saved: the disk stops all the same (its map file
// stays not valid, so the next start checks it in full) and the stop reports
// the failure.
TEST_F(StartTest, StopWhoseMapFileCannotBeSavedReportsIt) {
    Pods pods;
    StartFormattedData(pods);
    Mount();
    PodEntry& e = podTable[0];
    ASSERT_EQ(e.volume.diskState.load(), kDiskOffline);
    const std::string map = FsMapFilePath(e.volume);
    std::filesystem::remove(map);
    std::filesystem::create_directory(map);  // no file can be opened there
    Take911Reports();
    EXPECT_LT(DiskStop(e), 0);
    EXPECT_EQ(e.volume.diskState.load(), kDiskStopped);
    EXPECT_EQ(e.status.code, kDiskStopped);
    const std::vector<Report911> reports = Take911Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].module, "diskstate");
    EXPECT_LT(reports[0].status, 0);
    EXPECT_EQ(DiskStop(e), 0);  // stopped already: nothing more to do
}

// Two disks whose numbers share a file-id volume (3 and 35) are brought
// online at the same moment, over and over: exactly one comes online each
// time, and the other keeps its block 3 saying offline.
TEST_F(StartTest, OnlyOneOfTwoDisksWithOneNumberComesOnline) {
    Pods pods;
    pods.Add(3, "First");
    pods.Add(4, "Second");
    Start(pods);
    FormatSlot(0, "First", 3);
    FormatSlot(1, "Second", 4);
    PodEntry& a = podTable[0];
    PodEntry& b = podTable[1];
    {
        // Only a renumbering behind the checks of format and rename gives
        // two mounted disks one number.
        std::lock_guard<FastSem> g(podTableSem);
        b.volume.header.volumeNumber = 35;
    }
    for (int round = 0; round < 100; ++round) {
        a.volume.diskState.store(kDiskOffline);
        b.volume.diskState.store(kDiskOffline);
        std::atomic<int> ready{0};
        int32_t results[2] = {-1, -1};
        auto bring = [&](PodEntry& e, int32_t* out) {
            ++ready;
            while (ready.load() < 2) {
            }
            *out = DiskOnline(e);
        };
        std::thread ta(bring, std::ref(a), &results[0]);
        std::thread tb(bring, std::ref(b), &results[1]);
        ta.join();
        tb.join();
        SCOPED_TRACE(round);
        ASSERT_EQ(std::min(results[0], results[1]), 0);
        ASSERT_EQ(std::max(results[0], results[1]), kDiskNumberUsed);
        PodEntry& loser = results[0] == 0 ? b : a;
        PodEntry& winner = results[0] == 0 ? a : b;
        EXPECT_EQ(loser.volume.diskState.load(), kDiskOffline);
        EXPECT_EQ(GetLe16(ReadBlock(loser.index, 3).data(), 0), 0);
        EXPECT_EQ(GetLe16(ReadBlock(winner.index, 3).data(), 0), 1);
        ASSERT_EQ(DiskOffline(winner), 0);
    }
    {
        std::lock_guard<FastSem> g(podTableSem);
        b.volume.header.volumeNumber = 4;
    }
}

// The start-up mount empties the System top container, whose entries are
// made again as disks come online, and gives its blocks back.
TEST_F(StartTest, StartMountEmptiesTheSystemTopContainer) {
    Pods pods;
    pods.Add(1, "System");
    Start(pods);
    FormatSlot(0, "System", 1);
    DiskStopAll();
    Start(pods);
    Mount();
    const FileId top = systemRootFid.load();
    ASSERT_NE(top, 0u);
    VolumeRecord& vol = podTable[0].volume;
    const uint32_t empty = vol.blocksInUse;
    const std::u16string names[] = {U16("a"), U16("b"), U16("c"), U16("d"), U16("e")};
    for (const std::u16string& n : names)  // five entries: two blocks
        ASSERT_EQ(DirAddEntry(top, vol.dcb.rootFid, IconInfo{}, 0, n.c_str()), 0);
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(top, &buf), 0);
    const uint32_t first = GetLe32(FsBufData(buf), FdDirectOffset(kForkData, 0));
    EXPECT_EQ(FileStatusDecode(FsBufData(buf)).size, 2048u);
    PutBuffer(buf);
    EXPECT_EQ(vol.blocksInUse, empty + 2);

    DiskStopAll();
    Start(pods);
    Mount();
    ASSERT_EQ(systemRootFid.load(), top);
    ASSERT_EQ(FsGetFdBuffer(top, &buf), 0);
    EXPECT_EQ(FileStatusDecode(FsBufData(buf)).size, 0u);
    EXPECT_EQ(GetLe32(FsBufData(buf), FdDirectOffset(kForkData, 0)), 0u);
    PutBuffer(buf);
    EXPECT_EQ(podTable[0].volume.blocksInUse, empty);
    EXPECT_FALSE(FsTestBlockBit(podTable[0].volume, first));
    DiskStopAll();
}

// A stand-in container layer that records what linking does.
struct FakeDir {
    static inline bool present = false;
    static inline FileId presentFid = 0;  // the file id of the entry found
    static inline int adds = 0;
    static inline DirEntry last;
    static inline int remotes = 0;
    static inline int32_t remoteResult = -1;
    static inline FileId remoteContainer = 0;
    static int32_t Find(FileId, const MChar*, FsBuffer** buf, size_t* offset) {
        if (!present) return -1;
        *buf = GetEmptyFsBuffer();
        *offset = 256;
        PutLe32(FsBufData(*buf), 256, presentFid);
        return 0;
    }
    static int32_t Add(FileId, const DirEntry& e) {
        ++adds;
        last = e;
        return 0;
    }
    static int32_t Remote(FileId, FileId container) {
        ++remotes;
        remoteContainer = container;
        return remoteResult;
    }
};

TEST_F(StartTest, LinkRootAddsTheDiskEntryAndSetsTheRootsContainer) {
    Pods pods;
    pods.Add(1, "System");
    pods.Add(3, "Data");
    Start(pods);
    FormatSlot(0, "System", 1);
    FormatSlot(1, "Data", 3);
    EXPECT_EQ(PodLinkRoot(podTable[1]), kStoreNotReady);  // no System volume yet
    DiskStopAll();
    Start(pods);
    Mount();
    ASSERT_EQ(systemRootFid.load(), 0x04010000u);
    static const PodRootDirOps ops{FakeDir::Find, FakeDir::Add, FakeDir::Remote};
    PodSetRootDirOps(&ops);
    FakeDir::adds = 0;
    ASSERT_EQ(PodLinkRoot(podTable[1]), 0);
    EXPECT_EQ(FakeDir::adds, 1);
    EXPECT_EQ(FakeDir::last.fileId, podTable[1].volume.dcb.rootFid);
    EXPECT_EQ(FakeDir::last.icon.type, 24u);
    EXPECT_EQ(static_cast<uint32_t>(FakeDir::last.icon.color), 0x7F00007Fu + 32 * 0x10100u);
    EXPECT_EQ(MStrCmp(FakeDir::last.name, U16("Data").c_str()), 0);
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(podTable[1].volume.dcb.rootFid, &buf), 0);
    EXPECT_EQ(FileStatusDecode(FsBufData(buf)).container, 0x04010000u);
    PutBuffer(buf);
    ASSERT_EQ(PodLinkRoot(podTable[0]), 0);
    EXPECT_EQ(static_cast<uint32_t>(FakeDir::last.icon.color), 0x7F00007Fu + 5 * 0x10100u);
    FakeDir::present = true;  // already linked: nothing is added
    EXPECT_EQ(PodLinkRoot(podTable[1]), 0);
    EXPECT_EQ(FakeDir::adds, 2);
    FakeDir::present = false;
    EXPECT_EQ(PodUnlinkRoot(podTable[0]), 0);  // "System" is never unlinked
    DiskStopAll();
}

// A slave disk's root learns its container on its server; a link whose
// remote step failed is completed by the next link of that disk.
TEST_F(StartTest, ASlaveDiskLinkSetsItsContainerRemotelyUntilItSucceeds) {
    static const PodRootDirOps ops{FakeDir::Find, FakeDir::Add, FakeDir::Remote};
    PodSetRootDirOps(&ops);
    systemRootFid.store(0x04010000u);
    PodDiskRef slave;
    slave.index = 4;
    slave.root = 0x04070001u;
    MStrCpy(slave.name, u"Data");
    FakeDir::present = false;
    FakeDir::adds = FakeDir::remotes = 0;
    FakeDir::remoteResult = -105;  // its server is not reachable yet
    EXPECT_EQ(PodLinkDisk(slave), -105);
    EXPECT_EQ(FakeDir::adds, 1);
    EXPECT_EQ(FakeDir::remotes, 1);
    FakeDir::present = true;
    FakeDir::presentFid = slave.root;
    FakeDir::remoteResult = 0;
    EXPECT_EQ(PodLinkDisk(slave), 0);
    EXPECT_EQ(FakeDir::adds, 1);
    EXPECT_EQ(FakeDir::remotes, 2);
    EXPECT_EQ(FakeDir::remoteContainer, 0x04010000u);
    // A name that links another root is left alone.
    FakeDir::presentFid = 0x04080001u;
    EXPECT_EQ(PodLinkDisk(slave), 0);
    EXPECT_EQ(FakeDir::remotes, 2);
    FakeDir::present = false;
    PodSetRootDirOps(nullptr);
    systemRootFid.store(0);
}

}  // namespace
