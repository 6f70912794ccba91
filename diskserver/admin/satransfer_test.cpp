// Backups, restores and tape changes on a master in this program: a file
// server with its System disk (A1) and two plain disks, Work (A2) and Spare
// (A3), its pipe service, and a tape drive on host files in A4. The SA
// handlers run as "SAProcess" or as the direct calls run them.
#include "diskserver/admin/backuphandlers.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/installtape.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/slottransfer.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/vdpodops.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/hosttape.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/s411/s411.h"
#include "platform/vove/vove.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/nodeprocess.h"

namespace fs = std::filesystem;

namespace {

using admintest::WaitUntil;

constexpr uint32_t kPodMiB = 16;
constexpr int kWaitMs = 30000;
// Indexes into podTable, counted from 0, while the console's digits count from 1: index 1 is A2, 2
// is A3 and 3 is A4.
constexpr int32_t kWork = 1, kSpare = 2, kTape = 3;

// A file that cannot be opened gives an empty vector, just as an empty file does, so a caller must
// check the size before it indexes into the result.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The server and its volumes are shared by the whole suite, while the directory, the backup folder
// and the tape files belong to one test. Files a test puts on Work or Spare, and slot statuses,
// therefore survive into the next test; helpers and waits below have to allow for that.
class SaTransfer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Set before the server starts. The second address is the one the slave process uses in
        // the test across servers.
        setenv("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2", 1);
        const uint16_t base = TestReservePortBase();
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, base, kPodMiB,
                                              {"Work:5", "Spare:6"});
        ASSERT_TRUE(server_->ok()) << server_->error();
        DirInstallPodRootOps();
        for (const int32_t slot : {kWork, kSpare})
            ASSERT_GE(PodLinkRoot(podTable[slot]), 0);
        // As Vd: slaves register through the directory and report their
        // pods; their disks are linked through their own file services.
        VdInstallPodOps();
        VdSetServer(nullptr);
        SetPodFindDisk(PodFindDisk);
        ServerTableReset();
        SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
        ASSERT_EQ(S411ClassInit(), 0);
        ASSERT_GE(FsCreateSvcPort(kPortPodStatus, PodListen), 0);
        ASSERT_GE(SAInit(), 0);
        ASSERT_EQ(PipeServiceInit(), 0);
        // These hooks give the pipe service the tape procedures: the wait for a blank tape and the
        // change of a full one. The test of pipe request 2 depends on them.
        PipeSetStreamerHooks(&SABackupPipeHooks());
        HostTapeInstall();
    }
    // The hooks and the streamer operations are taken out before the server is deleted, so neither
    // stays installed once the server is gone.
    static void TearDownTestSuite() {
        PipeSetStreamerHooks(nullptr);
        StreamerSetOps(nullptr);
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        // The stop flag is global, and a transfer that finds it set ends as cancelled, so each
        // test has to start with it clear.
        StAbortClear();
        folder_.emplace("ZORLO_BACKUP_DIR", (fs::path(dir_.path()) / "backups").string());
        // The name is new in this test's directory, so the drive starts with a blank tape;
        // UsedTape puts a header on it where a test needs one.
        ASSERT_EQ(HostTapeLoad(&podTable[kTape], Tape("first")), 0);
    }
    // Takes back process-wide state a test may have left: the stop flag, the tape-change callback,
    // the watch on header reads, the loaded tape and the folder variable. GoogleTest runs it after
    // a failed ASSERT too, so the tests can leave early without cleaning up themselves.
    void TearDown() override {
        StAbortClear();
        podTable[kTape].tapeChange.store(nullptr);
        HostTapeSetWatch(nullptr);
        HostTapeLoad(&podTable[kTape], "");
        folder_.reset();
    }

    std::string Backups() const { return (fs::path(dir_.path()) / "backups").string(); }
    std::string Tape(const char* name) const { return dir_.path() + "/" + name + ".tape"; }
    static FileId RootOf(int32_t slot) { return PodDiskRefOf(podTable[slot]).root; }

    // A body for a transfer of disk slot `disk` (this server's pipe address).
    static SATransferBody Body(int32_t disk, int32_t dest, uint16_t mode, const char* file = "") {
        SATransferBody b;
        FsGetMySvcAddr(kPortPipe, &b.pipeAddr);
        b.diskSlot = static_cast<uint16_t>(disk);
        b.destSlot = static_cast<uint16_t>(dest);
        std::snprintf(b.hostFile, sizeof b.hostFile, "%s", file);
        b.mode = mode;
        // The root comes from `disk` at this moment. A caller that changes diskSlot afterwards
        // keeps the root of the first disk in the body.
        b.rootFid = RootOf(disk);
        return b;
    }
    // The handler gets the encoded bytes, as from a request, and runs on the calling thread: Run
    // returns when the transfer has ended. Tests that must act during a transfer, to change a tape
    // or set the stop flag, call it through std::async.
    static int32_t Run(int32_t (*handler)(PodEntry&, uint8_t*), int32_t slot,
                       const SATransferBody& b) {
        uint8_t body[kSaBodyBytes];
        SATransferBodyEncode(b, body);
        return handler(podTable[slot], body);
    }

    static fsinteg::TestFileServer* server_;
    TempDir dir_;
    std::optional<ScopedEnv> folder_;
};

fsinteg::TestFileServer* SaTransfer::server_ = nullptr;

int32_t StatusCode(int32_t slot) {
    return PodStatusOf(podTable[slot]).code;
}

// A negative `busy` means that nobody holds the slot; it is read under the slot's own freeSem.
// Tests wait for this in addition to the final status, since the status does not tell whether the
// slot has been released.
bool SlotFree(int32_t slot) {
    std::lock_guard<FastSem> hold(podTable[slot].freeSem);
    return podTable[slot].busy < 0;
}

// A small tree on Work: Desktops|Alpha with two files and a folder.
void MakeWorkTree() {
    const FileId root = PodDiskRefOf(podTable[kWork]).root;
    // Lookup gives 0 for a name that is not there. Work keeps its files from test to test, so
    // Desktops is reused when present, and an existing Alpha means that the whole tree was made
    // before.
    FileId desktops = Lookup(root, "Desktops");
    if (desktops == 0) desktops = PutDir(root, "Desktops");
    if (Lookup(desktops, "Alpha") != 0) return;
    const FileId alpha = PutDir(desktops, "Alpha");
    PutFile(alpha, "a.txt", Pattern(3000, 1));
    PutFile(PutDir(alpha, "sub"), "b.bin", Pattern(70000, 2));
    PutFile(root, "notes", Pattern(10, 3));
}

// Removes the "Backup Times" entry if there is one. The comparison below calls it before each of
// its two backups, so both read the volume in the same state and their streams can be equal byte
// for byte.
void DropBackupTimes(FileId container) {
    if (const FileId times = Lookup(container, "Backup Times"); times != 0) {
        ASSERT_EQ(DirRemove(times, 0), 0);
    }
}

TEST_F(SaTransfer, AVolumesBackupFileIsItsHeaderAndTheStreamVdbackupWrites) {
    MakeWorkTree();
    const FileId root = RootOf(kWork);
    DropBackupTimes(root);
    EXPECT_EQ(Run(SABackup, kWork, Body(kWork, kWork, kBackupFull, "work.bak")),
              kSlotBackupComplete);
    EXPECT_EQ(StatusCode(kWork), kSlotBackupComplete);
    const std::vector<uint8_t> file = FileBytes(Backups() + "/work.bak");
    ASSERT_GT(file.size(), kBackupFileLeadBytes);
    // The first eight bytes are pinned as they stand in the file. The sequence number follows at
    // offset 12 and the name at offset 14; the bytes from 8 to 11 are not compared.
    std::vector<uint8_t> lead = {0xD2, 0, 0, 0, 0x02, 0, 0x02, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8), lead);
    EXPECT_EQ(GetLe16(file.data(), 12), 1) << "sequence";
    std::vector<uint8_t> name(file.begin() + 14, file.begin() + kBackupFileLeadBytes);
    // The name field is 200 bytes of UTF-16, low byte first. The vector starts as zeros, so the
    // comparison also demands that everything after "Work Backup" is zero.
    std::vector<uint8_t> expected(200, 0);
    const char16_t text[] = u"Work Backup";
    for (size_t i = 0; text[i] != 0; ++i)
        expected[2 * i] = static_cast<uint8_t>(text[i]);
    EXPECT_EQ(name, expected);
    // The backup is written under the ".partial" name; once it is complete, only the final name
    // may remain.
    EXPECT_FALSE(fs::exists(Backups() + "/work.bak.partial"));

    // vdbackup of the same state, through this server's pipe service.
    DropBackupTimes(root);
    char top[16];
    std::snprintf(top, sizeof top, "0x%08x", systemRootFid.load());
    const uint16_t port = TvNetAddrPort(server_->address());
    NodeProcess vdbackup({BinPath("vdbackup"), "backup", "--node",
                          "127.0.0.1:" + std::to_string(port), "--root", top, "Work",
                          dir_.path() + "/vdbackup.bak"},
                         dir_.path() + "/vdbackup.log");
    int32_t code = -1;
    ASSERT_TRUE(vdbackup.WaitExit(kWaitMs, &code));
    ASSERT_EQ(code, 0) << vdbackup.Output();
    const std::vector<uint8_t> theirs = FileBytes(dir_.path() + "/vdbackup.bak");
    // The sizes must agree before the comparison below: std::equal with three iterators reads as
    // many bytes from the second file as the first one has.
    ASSERT_EQ(theirs.size(), file.size());
    // The lead is skipped on both sides because the header in it carries a time. Everything after
    // it must be identical.
    EXPECT_TRUE(std::equal(file.begin() + kBackupFileLeadBytes, file.end(),
                           theirs.begin() + kBackupFileLeadBytes));
}

TEST_F(SaTransfer, ASubtreeIsNamedAfterItsPathAndRestoresIntoAnotherDisk) {
    MakeWorkTree();
    SATransferBody b = Body(kWork, kWork, kBackupPaths, "alpha.bak");
    // The path starts with the volume name, which the backup's name leaves out: "Desktops|Alpha",
    // the suffix " Desktops" and " Backup" make the name expected below.
    MStrCpy(b.path, u"Work|Desktops|Alpha");
    MStrCpy(b.suffix, u" Desktops");
    // Through SAProcess: the request is answered first, the outcome shows in
    // the disk's status.
    uint8_t body[kSaBodyBytes];
    SATransferBodyEncode(b, body);
    // Cleared because an earlier test may have left kSlotBackupComplete on this slot, and the wait
    // below would then succeed before this backup has run.
    PodSetStatus(podTable[kWork], StatusRecord{});
    ASSERT_EQ(SAExecute(kSaBackup, podTable[kWork], body), 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kWork) == kSlotBackupComplete; }, kWaitMs));
    // The status is set before the wait for the slot can be relied on to pass, so both are awaited
    // before the disk is used again.
    ASSERT_TRUE(WaitUntil([&] { return SlotFree(kWork); }, kWaitMs));
    XferFile* file = nullptr;
    TapeVolumeHeader h;
    int32_t host = 0;
    ASSERT_EQ(BackupFileOpen(Backups() + "/alpha.bak", &file, &h, &host), 0);
    XferFileClose(file);
    EXPECT_EQ(MStrToUtf8(h.name), "Desktops|Alpha Desktops Backup");

    SATransferBody r = Body(kWork, kSpare, kRestoreBeside, "alpha.bak");
    // Only the disk slot moves to Spare; rootFid still holds Work's root from Body. The tree is
    // nevertheless expected on Spare, under the same Desktops|Alpha path.
    r.diskSlot = kSpare;
    EXPECT_EQ(Run(SARestore, kSpare, r), kSlotRestoreComplete);
    EXPECT_EQ(StatusCode(kSpare), kSlotRestoreComplete);
    const FileId alpha = Lookup(Lookup(RootOf(kWork), "Desktops"), "Alpha");
    const FileId back = Lookup(Lookup(RootOf(kSpare), "Desktops"), "Alpha");
    ASSERT_NE(back, 0u);
    EXPECT_EQ(TreeImage(back), TreeImage(alpha));
}

TEST_F(SaTransfer, BadFilesRefusedNamesAndTheStopFlag) {
    fs::create_directories(Backups());
    // Four bytes are less than the lead of a backup file, so opening succeeds and reading fails.
    // The handler returns kSaReadError while the slot's status shows kXferDeviceFailed: result and
    // status are separate codes.
    std::ofstream(Backups() + "/bad.bak", std::ios::binary).write("\x10\0\0\0", 4);
    EXPECT_EQ(Run(SARestore, kSpare, Body(kSpare, kSpare, kRestoreBeside, "bad.bak")),
              kSaReadError);
    EXPECT_EQ(StatusCode(kSpare), kXferDeviceFailed);

    fs::create_directories(dir_.path() + "/outside");
    fs::create_symlink(dir_.path() + "/outside", Backups() + "/out");
    // Three ways out of the backup folder: a parent reference, an absolute path, and a symbolic
    // link that lies inside the folder but points outside. Each must be refused for writing and
    // for reading, with nothing created at the target.
    const std::vector<std::string> names = {"../x.bak", dir_.path() + "/outside/y.bak",
                                            "out/z.bak"};
    for (const std::string& name : names) {
        EXPECT_EQ(Run(SABackup, kWork, Body(kWork, kWork, kBackupFull, name.c_str())),
                  kSaCouldNotOpen)
            << name;
        EXPECT_EQ(Run(SARestore, kSpare, Body(kSpare, kSpare, kRestoreBeside, name.c_str())),
                  kSaCouldNotOpen)
            << name;
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() + "/outside"));
    EXPECT_FALSE(fs::exists(dir_.path() + "/x.bak"));

    // The flag stays set for both calls. The restore uses the file that gave a read error above,
    // yet now reports kSaRestoreStopped, so the stop takes precedence over the bad contents.
    StAbortSet();
    EXPECT_EQ(Run(SABackup, kWork, Body(kWork, kWork, kBackupFull, "stopped.bak")), kXferCanceled);
    EXPECT_EQ(StatusCode(kWork), kXferCanceled);
    EXPECT_EQ(Run(SARestore, kSpare, Body(kSpare, kSpare, kRestoreBeside, "bad.bak")),
              kSaRestoreStopped);
    EXPECT_FALSE(fs::exists(Backups() + "/stopped.bak"));
}

// A backup stopped half-way: the writer is held at a block of the second
// file (its buffer is held here) while the first is in the partial file,
// the stop flag is set, and the block let go.
TEST_F(SaTransfer, AStoppedBackupLeavesTheEarlierFileAsItWas) {
    const FileId root = RootOf(kWork);
    const FileId tree = PutDir(root, "Held");
    PutFile(tree, "1-first", Pattern(200000, 4));
    const FileId second = PutFile(tree, "2-second", Pattern(200000, 5));
    SATransferBody b = Body(kWork, kWork, kBackupPaths, "held.bak");
    MStrCpy(b.path, u"Work|Held");
    // A complete run first, so that there is an earlier file under the same name whose bytes can
    // be compared after the stopped run.
    ASSERT_EQ(Run(SABackup, kWork, b), kSlotBackupComplete);
    const std::vector<uint8_t> earlier = FileBytes(Backups() + "/held.bak");

    FsBuffer* held = nullptr;
    // Reads 1024 bytes at offset 102400 of the second file and keeps the buffer. The backup
    // running beside this test cannot pass that block until FsFreeChain lets it go.
    ASSERT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = second}, 100 * 1024, 1024, kForkData,
                     &held),
              1024);
    auto backup = std::async(std::launch::async, [&] { return Run(SABackup, kWork, b); });
    const std::string partial = Backups() + "/held.bak.partial";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code ec;
            // More than 200000 bytes means that all of the first file's data is in the partial
            // file. On an error file_size returns the largest value of its type, which would pass
            // the comparison, hence the check of `ec` after it.
            return fs::file_size(partial, ec) > 200000 && !ec;
        },
        kWaitMs));
    // The flag must be set before the buffer is freed; in the other order the backup could run to
    // its end and replace the earlier file.
    StAbortSet();
    FsFreeChain(held);
    // Stopped under way, the handler returns kSaBackupStopped, whereas a flag set from the outset
    // gives kXferCanceled, as in the test before. The slot's status is kXferCanceled in both
    // cases.
    EXPECT_EQ(backup.get(), kSaBackupStopped);
    EXPECT_EQ(StatusCode(kWork), kXferCanceled);
    EXPECT_EQ(FileBytes(Backups() + "/held.bak"), earlier);
    EXPECT_FALSE(fs::exists(partial));
}

// --- tapes on the host-file drive in A4

// The tape in A4 holds the header of an old backup; returns to its start.
void UsedTape(PodEntry& tape, const std::string& file, uint16_t sequence) {
    ASSERT_EQ(HostTapeLoad(&tape, file), 0);
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.time = 77;
    h.sequence = sequence;
    MStrCpy(h.name, u"Old Backup");
    uint8_t raw[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(h, raw);
    // Loading leaves no promise about the position here, so the tape is rewound to make the header
    // its first frame, and again afterwards so that the next read finds that header.
    ASSERT_EQ(StreamerRewind(&tape), 0);
    ASSERT_EQ(StreamerWriteHeader(&tape, raw), 0);
    ASSERT_EQ(StreamerRewind(&tape), 0);
}

// The drive's header reads while a wait runs, with the slot's status code
// at each.
std::atomic<int> headerReads{0};
std::vector<int32_t> statusAtRead;
void CountReads(PodEntry* slot) {
    // The status is stored before the counter goes up. The vector itself has no lock: the test
    // clears it while no watch is set and reads it after wait.get(), when the waiting thread has
    // finished.
    statusAtRead.push_back(PodStatusOf(*slot).code);
    ++headerReads;
}

// Each case puts a used tape in the drive, lets SAWaitForBlankTape stop at its message, changes
// the drive and continues it. Only a tape that was already announced is erased: a different one is
// announced first and needs a continue of its own, while a failed read ends the wait.
TEST_F(SaTransfer, TheWaitForABlankTape) {
    PodEntry& tape = podTable[kTape];
    struct Case {
        const char* what;
        // The drive as the operator leaves it before the first continue.
        std::function<void()> change;
        int32_t result;
        int32_t status;
    };
    const Case cases[] = {
        {"the unchanged tape is erased", nullptr, 0, kSaErasing},
        {"another tape shows 121 again and is erased at the second continue",
         [&] { UsedTape(tape, Tape("second"), 2); }, 0, kSaErasing},
        {"no tape", [&] { HostTapeLoad(&tape, ""); }, kXferCanceled, kSaCanceled},
        {"a controller error", [&] { HostTapeFailNext(&tape, kStControllerError); },
         kStControllerError, kSaControllerError},
    };
    for (const Case& c : cases) {
        UsedTape(tape, Tape("first"), 1);
        auto wait = std::async(std::launch::async, [&] { return SAWaitForBlankTape(tape); });
        ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeNotErased; }, kWaitMs));
        // Reset once the wait has shown its message, so the header read that led to that message
        // is not counted.
        headerReads = 0;
        statusAtRead.clear();
        HostTapeSetWatch(CountReads);
        if (c.change) c.change();
        // Taken after the change, so that a read made while the other tape was being prepared
        // cannot be mistaken for the read that the continue causes.
        const int readsBefore = headerReads.load();
        WakeUp(tape.continueCell);
        // Only the case with another tape both changes the drive and succeeds, so it alone needs a
        // second continue.
        const bool second = c.change && c.result == 0;
        if (second) {
            // The first continue reads the other tape; then the second one.
            ASSERT_TRUE(WaitUntil([&] { return headerReads.load() > readsBefore; }, kWaitMs));
            // The status has been kSaTapeNotErased since the first message, so this wait alone
            // would pass at once; the wait for a new header read has to come before it.
            ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeNotErased; }, kWaitMs));
            WakeUp(tape.continueCell);
        }
        EXPECT_EQ(wait.get(), c.result) << c.what;
        HostTapeSetWatch(nullptr);
        EXPECT_EQ(StatusCode(kTape), c.status) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(tape.tape.type, kTapeBlank) << c.what;
            // A single "H" shows that only a header is left on the erased tape.
            EXPECT_EQ(HostTapeFrames(Tape(second ? "second" : "first")), "H") << c.what;
        }
        if (second) {
            ASSERT_GE(statusAtRead.size(), 2u);
            EXPECT_EQ(statusAtRead[1], kSaTapeNotErased) << "121 again before the second read";
            // Loading the first tape again refreshes the slot's copy of the header, which shows
            // that the erase went to the second tape alone.
            ASSERT_EQ(HostTapeLoad(&tape, Tape("first")), 0);
            EXPECT_EQ(MStrToUtf8(tape.tape.name), "Old Backup") << "the first tape is left alone";
        }
    }
}

// The drive's resumed writes, with the slot's status at each: the host-file
// drive with its resumeWrite entry wrapped.
std::vector<StatusRecord> statusAtResume;
int32_t RecordResume(PodEntry* slot) {
    statusAtResume.push_back(PodStatusOf(*slot));
    return HostTapeOps().resumeWrite(slot);
}
StreamerOps ResumeRecorder() {
    StreamerOps ops = HostTapeOps();
    // Only this entry is replaced; the copy keeps the host-file drive's other operations, and
    // RecordResume passes the call on to the original.
    ops.resumeWrite = RecordResume;
    return ops;
}

// Sets the sequence number in the header of a tape file (its first frame).
void SetTapeSequence(const std::string& file, uint16_t sequence) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // The header starts after the frame's four-byte prefix, and the sequence number is at offset 8
    // in it. The bytes go low first: 3 is written as 3, 0. They are overwritten in place, so the
    // frame keeps its length.
    f.seekp(4 + 8);
    const char bytes[2] = {static_cast<char>(sequence & 0xFF), static_cast<char>(sequence >> 8)};
    f.write(bytes, 2);
}

TEST_F(SaTransfer, ASetOverTwoTapesIsWrittenAndReadBackInItsOrder) {
    MakeWorkTree();
    PodEntry& tape = podTable[kTape];
    // Static because StreamerSetOps is given a pointer, and the table must outlive the backup that
    // runs on another thread. HostTapeInstall puts the plain operations back further down.
    static const StreamerOps recorder = ResumeRecorder();
    StreamerSetOps(&recorder);
    statusAtResume.clear();
    // Three data records fit on the first tape, which gives the frames "HRRR" checked below. The
    // soft errors set next must reappear as argument 0 of the tape-full status.
    HostTapeSetFullAfter(&tape, 3);
    tape.softErrors.store(2);
    auto backup = std::async(std::launch::async,
                             [&] { return Run(SABackup, kWork, Body(kWork, kTape, kBackupFull)); });
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeFull; }, kWaitMs));
    EXPECT_EQ(PodStatusOf(tape).args[0], 2) << "the soft errors";
    // Continued with the full tape still in the drive: it is the set's
    // first tape, never erased; the wait goes on (the counters cleared).
    WakeUp(tape.continueCell);
    ASSERT_TRUE(WaitUntil(
        [&] { return StatusCode(kTape) == kSaTapeFull && PodStatusOf(tape).args[0] == 0; },
        kWaitMs));
    EXPECT_EQ(HostTapeFrames(Tape("first")), "HRRR");
    ASSERT_EQ(HostTapeLoad(&tape, Tape("second")), 0);  // a blank tape
    WakeUp(tape.continueCell);
    // A backup to tape returns 0 on success, while one to a host file returns kSlotBackupComplete;
    // the slot's status is kSlotBackupComplete for both.
    EXPECT_EQ(backup.get(), 0);
    HostTapeInstall();
    EXPECT_EQ(StatusCode(kTape), kSlotBackupComplete);
    // One tape change means one resumed write. At that moment the status must again name the disk
    // being backed up, not the full tape.
    ASSERT_EQ(statusAtResume.size(), 1u);
    EXPECT_EQ(statusAtResume[0].code, kSlotBackingUp) << "116 again";
    EXPECT_EQ(statusAtResume[0].args[0], kWork);
    EXPECT_EQ(HostTapeFrames(Tape("first")), "HRRR");
    const std::string second = HostTapeFrames(Tape("second"));
    EXPECT_EQ(second.front(), 'H');
    EXPECT_EQ(second.back(), 'M');
    // The second tape repeats the name of the set with the sequence number raised by one, which is
    // what the restore goes by when it asks for the next tape.
    const TapeVolumeHeader next = tape.tape;
    EXPECT_EQ(next.sequence, 2);
    EXPECT_EQ(MStrToUtf8(next.name), "Work Backup");

    // Restored from the first tape, with a third one that carries sequence
    // 3 offered first.
    std::filesystem::copy_file(Tape("second"), Tape("third"));
    // After tape 1 the restore expects sequence 2. The third tape is a copy of the second that
    // differs only in this number, so the number alone must cause kSaWrongTape.
    SetTapeSequence(Tape("third"), 3);
    ASSERT_EQ(HostTapeLoad(&tape, Tape("first")), 0);
    ASSERT_EQ(StreamerPosition(&tape, 1, 0), 0);
    SATransferBody r = Body(kSpare, kSpare, kRestoreFull);
    // The handler is called on the tape's slot, and the body names Spare as the disk to restore
    // to.
    auto restore = std::async(std::launch::async, [&] { return Run(SARestore, kTape, r); });
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeFinished; }, kWaitMs));
    ASSERT_EQ(HostTapeLoad(&tape, Tape("third")), 0);
    WakeUp(tape.continueCell);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaWrongTape; }, kWaitMs));
    // A wrong tape does not end the restore: with the right one loaded, the next continue carries
    // on from where the first tape ended.
    ASSERT_EQ(HostTapeLoad(&tape, Tape("second")), 0);
    WakeUp(tape.continueCell);
    EXPECT_EQ(restore.get(), kSlotRestoreComplete);
    EXPECT_EQ(StatusCode(kTape), kSlotRestoreComplete);
    const FileId work = RootOf(kWork), spare = RootOf(kSpare);
    EXPECT_EQ(TreeImage(Lookup(Lookup(spare, "Desktops"), "Alpha")),
              TreeImage(Lookup(Lookup(work, "Desktops"), "Alpha")));
    EXPECT_EQ(TreeImage(spare).at("notes"), TreeImage(work).at("notes"));
}

TEST_F(SaTransfer, TheHeaderCheckTakesTheSameBackupHeaderOnly) {
    PodEntry& tape = podTable[kTape];
    UsedTape(tape, Tape("first"), 1);
    EXPECT_EQ(SAVerifyTapeHeader(tape), 0);
    UsedTape(tape, Tape("second"), 2);
    // The tape itself still carries sequence 2. Changing the slot's copy makes the two differ, as
    // when another tape of the set is in the drive.
    tape.tape.sequence = 1;  // the copy of the set's first tape
    EXPECT_EQ(SAVerifyTapeHeader(tape), kXferCanceled);
    EXPECT_EQ(PodStatusOf(tape).code, kSaNoVerify);
    // Argument 0 tells the two failures apart: 0 for a header that was read but differs, the
    // drive's error code when it could not be read.
    EXPECT_EQ(PodStatusOf(tape).args[0], 0);
    HostTapeLoad(&tape, "");
    EXPECT_EQ(SAVerifyTapeHeader(tape), kXferCanceled);
    EXPECT_EQ(PodStatusOf(tape).args[0], kStNoTape) << "the read's error";
}

// Request 2 of the pipe service with the tape procedures installed: a used
// tape is erased once the operator continues, and a tape that fills is
// changed, as for a backup on this server.
TEST_F(SaTransfer, PipeRequestTwoWaitsForABlankTapeAndChangesTapes) {
    PodEntry& tape = podTable[kTape];
    UsedTape(tape, Tape("first"), 1);
    HostTapeSetFullAfter(&tape, 2);
    PipeRequest r;
    r.code = kPipeToStreamer;
    r.deviceType = kXferPipeLocal;
    r.kind = 3;
    r.slot = kTape;
    r.statusArg = 9;
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.time = 1234;
    h.sequence = 1;
    MStrCpy(h.name, u"Remote Backup");
    // The sender supplies the header in the request, and the pipe service has to write it to both
    // tapes, with the sequence number going from 1 to 2.
    TapeVolumeHeaderEncode(h, r.tapeHeader);
    TvNetAddr pipe;
    FsGetMySvcAddr(kPortPipe, &pipe);
    XConn* x = nullptr;
    ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeNotErased; }, kWaitMs));
    WakeUp(tape.continueCell);  // the unchanged tape: erased
    uint8_t record[1024];
    for (uint8_t n = 1; n <= 4; ++n) {
        std::memset(record, n, sizeof record);
        uint32_t length = sizeof record;
        uint8_t flag = kPipeData;
        int32_t pushed = 0;
        ASSERT_EQ(PipeSnd(x, record, &length, &flag, &pushed), 0);
        // PipeSnd has already returned for this record although the tape had no room for it. The
        // service holds it until the operator continues, so the tape is changed here before record
        // 4 is sent.
        if (n == 3) {  // the third finds the tape full
            ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeFull; }, kWaitMs));
            ASSERT_EQ(HostTapeLoad(&tape, Tape("second")), 0);
            WakeUp(tape.continueCell);
        }
    }
    uint32_t length = 4;
    uint8_t flag = kPipeAbortAnswer;
    int32_t pushed = 0;
    ASSERT_EQ(PipeSnd(x, record, &length, &flag, &pushed), 0);
    EXPECT_EQ(PipeEndStream(x), 0);
    EXPECT_EQ(StatusCode(kTape), kSlotBackupComplete);
    EXPECT_EQ(HostTapeFrames(Tape("first")), "HRR");
    // Records 3 and 4 are on the second tape behind their header: the record that met the full
    // tape is written again, neither lost nor doubled. The closing "M" appears on the last tape
    // only.
    EXPECT_EQ(HostTapeFrames(Tape("second")), "HRRM");
    EXPECT_EQ(tape.tape.sequence, 2);
    EXPECT_EQ(MStrToUtf8(tape.tape.name), "Remote Backup");
}

// --- the console's transfer operations

TransferRequest Transfer(char sourceLetter, int32_t sourceDigit, char destLetter,
                         int32_t destDigit, uint32_t flags) {
    // Letter and digit name a slot as the operator types it: 'B' with 2 is slot index 5, as (1 *
    // 4) + (2 - 1).
    TransferRequest t;
    t.source.letter = sourceLetter;
    t.source.digit = sourceDigit;
    t.destination.letter = destLetter;
    t.destination.digit = destDigit;
    t.flags = flags;
    return t;
}

TEST_F(SaTransfer, AnIncrementalBackupsTimeLimitIsComputedIn64Bits) {
    const uint32_t now = 2000000000u;
    // Seven days are 604800 seconds, so the limit is 2000000000 - 604800 = 1999395200.
    EXPECT_EQ(BackupTimeLimit(now, 7), now - 7 * 86400u);
    // 2147483647 days times 86400 does not fit in 32 bits and would wrap to some arbitrary limit.
    // In 64 bits the difference is plainly negative and becomes 0, as it does for 100 seconds less
    // one day.
    EXPECT_EQ(BackupTimeLimit(now, 2147483647), 0u) << "before time 0: no limit";
    EXPECT_EQ(BackupTimeLimit(100, 1), 0u);
    TransferRequest t = Transfer('A', 2, 'A', 4, kBackupFlagIncremental);
    t.days = 7;
    uint32_t tod = 0;
    CoreGetSysTod(&tod);
    SATransferBody b = BuildBackupBody(t, podTable[kWork], podTable[kTape]);
    // An incremental backup has no mode of its own: the mode stays kBackupFull, and only `since`
    // restricts what is taken.
    EXPECT_EQ(b.mode, kBackupFull);
    EXPECT_LE(tod - b.since, 7 * 86400u + 5);
    EXPECT_GE(tod - b.since, 7 * 86400u);
    t.days = 2147483647;
    EXPECT_EQ(BuildBackupBody(t, podTable[kWork], podTable[kTape]).since, 0u);
    // A full backup has no limit; a scope makes a subtree named from the top.
    t.flags = kBackupFlagFull | kBackupFlagIncremental | kBackupFlagDesktops;
    // With both flags given, full wins over incremental and `since` is 0. The scope switches the
    // mode to kBackupPaths, and the path gets the volume name in front.
    std::snprintf(t.scope, sizeof t.scope, "Desktops|Alpha");
    b = BuildBackupBody(t, podTable[kWork], podTable[kTape]);
    EXPECT_EQ(b.since, 0u);
    EXPECT_EQ(b.mode, kBackupPaths);
    EXPECT_EQ(MStrToUtf8(b.path), "Work|Desktops|Alpha");
    EXPECT_EQ(MStrToUtf8(b.suffix), " Desktops");
    EXPECT_EQ(b.diskSlot, kWork);
    EXPECT_EQ(b.destSlot, kTape);
}

TEST_F(SaTransfer, ConsoleBackupAndRestoreWithHostFiles) {
    MakeWorkTree();
    const FileId desktop = PutDir(Lookup(RootOf(kWork), "Desktops"), "Console");
    PutFile(desktop, "c.txt", Pattern(5000, 7));
    admintest::ConsoleCapture capture;
    TransferRequest t = Transfer('A', 2, 'A', 1, kBackupFlagFull);
    // With this kind the destination is the file in `name`; the letter and digit given to Transfer
    // do not select a slot for it.
    t.destination.kind = kSlotKindHostFile;
    std::snprintf(t.destination.name, sizeof t.destination.name, "../escape.bak");
    SlotBackup(t);
    // `outcome` tells which half of the request holds the report: the destination for a file that
    // cannot be opened, the source for the accepted backup further down.
    EXPECT_EQ(t.outcome, kReportDestination);
    EXPECT_EQ(t.destination.result, kConsoleFileOpenFailed);
    EXPECT_EQ(t.destination.detail, -EACCES);
    EXPECT_NE(capture.Printed().find(Backups()), std::string::npos) << "the folder is named";
    EXPECT_FALSE(fs::exists(dir_.path() + "/escape.bak"));

    std::snprintf(t.destination.name, sizeof t.destination.name, "console.bak");
    // Cleared so that the wait below cannot be met by the complete status of an earlier backup of
    // this disk.
    PodSetStatus(podTable[kWork], StatusRecord{});
    SlotBackup(t);
    EXPECT_EQ(t.outcome, kReportSource);
    // The console gets its answer while the backup is still running, so the test has to wait for
    // the status and then for the slot.
    EXPECT_EQ(t.source.result, kConsoleInProgress);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kWork) == kSlotBackupComplete; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return SlotFree(kWork); }, kWaitMs));

    SlotRequest info;
    info.kind = kSlotKindHostFile;
    std::snprintf(info.name, sizeof info.name, "console.bak");
    HostFileHeaderInfo(info);
    EXPECT_EQ(info.result, kConsoleDone);
    EXPECT_NE(std::string(info.tapeHeaderText).find("Work Backup #1"), std::string::npos)
        << info.tapeHeaderText;
    {
        const char shortLead[] = {'\xD2', 0, 0, 0, 2, 0};  // the word, then a cut header
        std::ofstream(Backups() + "/short.bak", std::ios::binary).write(shortLead, sizeof shortLead);
    }
    // The file has six bytes, but the detail counts the four of the leading word only, not the two
    // of the header that was cut off.
    std::snprintf(info.name, sizeof info.name, "short.bak");
    HostFileHeaderInfo(info);
    EXPECT_EQ(info.result, kConsoleFileReadFailed);
    EXPECT_EQ(info.detail, 4) << "the lead's bytes read";
    std::snprintf(info.name, sizeof info.name, "none.bak");
    HostFileHeaderInfo(info);
    EXPECT_EQ(info.result, kConsoleFileOpenFailed);
    EXPECT_EQ(info.detail, -ENOENT);

    // Restored onto Spare (directly, as switch s does), the desktops only.
    TransferRequest r = Transfer('A', 1, 'A', 3, kRestoreFlagDesktops | kRestoreFlagDirect);
    r.source.kind = kSlotKindHostFile;
    std::snprintf(r.source.name, sizeof r.source.name, "console.bak");
    std::snprintf(r.scope, sizeof r.scope, "Desktops|Console");
    // The scope turns the request into a restore of one path, so only Desktops|Console is brought
    // back from a file that holds the whole volume.
    EXPECT_EQ(BuildRestoreBody(r), kRestorePath);
    SlotRestore(r);
    // A direct restore is finished when SlotRestore returns, so the result is kConsoleDone rather
    // than kConsoleInProgress and no wait is needed.
    EXPECT_EQ(r.source.result, kConsoleDone);
    EXPECT_EQ(r.source.digit, 3) << "the first half takes the disk's slot";
    EXPECT_EQ(StatusCode(kSpare), kSlotRestoreComplete);
    EXPECT_EQ(TreeImage(Lookup(Lookup(RootOf(kSpare), "Desktops"), "Console")), TreeImage(desktop));
}

TEST_F(SaTransfer, TheTapeHeadersForDisplay) {
    PodEntry& tape = podTable[kTape];
    SlotRequest r;
    r.letter = 'A';
    r.digit = 4;
    r.tapePosition = 1;
    SlotTapeHeaderCheck(r);
    EXPECT_EQ(r.result, kConsoleTapeAtEnd) << "a blank tape";
    SlotTapeInfo(r);
    EXPECT_EQ(r.result, kConsoleNoUsableTape);
    EXPECT_STREQ(r.tapeHeaderText, "end of tape.");
    UsedTape(tape, Tape("first"), 2);
    // The same request is used again, so the result of the previous call is cleared to make sure
    // that the next value comes from this call.
    r.result = 0;
    SlotTapeHeaderCheck(r);
    // A set must be read from its first tape, so a header with sequence 2 is refused by the check.
    // SlotTapeHeaderInfo below only displays and accepts the same tape.
    EXPECT_EQ(r.result, kConsoleNotFirstTape);
    r.result = 0;
    SlotTapeHeaderInfo(r);
    EXPECT_EQ(r.result, kConsoleDone);
    EXPECT_NE(std::string(r.tapeHeaderText).find("Old Backup #2"), std::string::npos);
    r.tapePosition = 2;  // past the set: nothing more on the tape
    SlotTapeInfo(r);
    EXPECT_EQ(r.result, kConsoleNoUsableTape);
    HostTapeLoad(&tape, "");
    r.result = 0;
    r.tapePosition = 1;
    SlotTapeHeaderCheck(r);
    EXPECT_EQ(r.result, kConsoleCartridgeError);
    EXPECT_EQ(r.detail, kStNoTape);
}

// --- across servers: a vdslave with a tape on 127.0.0.2

TEST_F(SaTransfer, BackupAndRestoreThroughASlavesTape) {
    MakeWorkTree();
    const FileId realm = PutDir(RootOf(kWork), "Realm");
    PutFile(PutDir(realm, "inner"), "data", Pattern(50000, 9));
    const std::string home = dir_.path() + "/S1";
    fs::create_directories(home + "/rt");
    const std::string tapeFile = home + "/S1.tape";
    // The slave is a separate process with its own runtime folder, address and backup folder, so
    // nothing it writes mixes with this server's files. The folder variable also decides where the
    // host file at the end of this test is created.
    NodeProcess slave({BinPath("vdslave"), "--data", home + "/data", "--name", "S1", "--disk",
                       "Data:7", "--master", "127.0.0.1", "--interval", "1000", "--tape", tapeFile},
                      home + "/slave.log",
                      {"ZORLO_RUNTIME_DIR=" + home + "/rt", "ZORLO_DIR=" + home + "/rt",
                       "ZORLO_HOST_ADDR=127.0.0.2", "ZORLO_BACKUP_DIR=" + home + "/backups"});
    // Each server has four slots in the table, so the slave's first two, B1 and B2, are indexes 4
    // and 5.
    constexpr int32_t kB1 = 4, kB2 = 5;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Three things arrive independently: the report of the tape slot, the link to the
            // slave's disk, and the address of its SA service. A transfer started before all of
            // them are there could fail for want of the missing one.
            return SlotSnapshotOf(kB2).kind == kSlotStreamer &&
                   SlotSnapshotOf(kB1).diskState == kDiskOnline && admintest::SaAddressKnown(1);
        },
        90000))
        << slave.Output();
    admintest::ConsoleCapture capture;

    // Work (A2) to the slave's tape: positioned (SA 15), rewound (SA 14),
    // then SA 1 here, whose writer streams to the slave's pipe service.
    TransferRequest t = Transfer('A', 2, 'B', 2, kBackupFlagFull);
    SlotBackup(t);
    ASSERT_EQ(t.source.result, kConsoleInProgress) << t.source.detail << slave.Output();
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kB2) == kSlotBackupComplete; }, kWaitMs))
        << slave.Output();
    EXPECT_TRUE(capture.WaitForBroadcast("Slot B2: Backup complete (0 soft errors).", kWaitMs));
    const std::string out = slave.Output();
    // The last word is 1, not 5: the slave is sent the slot number within its own four, and B2 is
    // its second. The first word is the request code, 0f for 15 here and 0e for 14 below.
    EXPECT_NE(out.find(" 00 00 00 0f 00 00 00 01"), std::string::npos) << "SA 15 to B2: " << out;
    EXPECT_NE(out.find(" 00 00 00 0e 00 00 00 01"), std::string::npos) << "SA 14 to B2: " << out;
    const std::string frames = HostTapeFrames(tapeFile);
    ASSERT_GT(frames.size(), 3u);
    EXPECT_EQ(frames.front(), 'H');
    EXPECT_EQ(frames.back(), 'M');

    // Back from the tape into Spare (A3): the header found at position 1,
    // SA 7 to the slave, which streams to this server's pipe service.
    SlotRequest check;
    check.letter = 'B';
    check.digit = 2;
    check.tapePosition = 1;
    SlotTapeHeaderCheck(check);
    ASSERT_EQ(check.result, kConsoleDone) << check.detail;
    EXPECT_NE(std::string(check.tapeHeaderText).find("Work Backup #1"), std::string::npos);
    // Spare may still show a completed restore from an earlier test, which would satisfy the wait
    // below too soon.
    PodSetStatus(podTable[kSpare], StatusRecord{});
    TransferRequest r = Transfer('B', 2, 'A', 3, 0);
    SlotRestore(r);
    ASSERT_EQ(r.source.result, kConsoleInProgress) << r.source.detail;
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kSpare) == kSlotRestoreComplete; }, kWaitMs))
        << slave.Output();
    EXPECT_EQ(TreeImage(Lookup(RootOf(kSpare), "Realm")), TreeImage(realm));

    // The slave's own disk (B1) to a host file: in the slave's folder.
    TransferRequest f = Transfer('B', 1, 'A', 1, kBackupFlagFull);
    f.destination.kind = kSlotKindHostFile;
    std::snprintf(f.destination.name, sizeof f.destination.name, "b1.bak");
    SlotBackup(f);
    ASSERT_EQ(f.source.result, kConsoleInProgress) << f.source.detail;
    // A backup file gets its final name only when it is complete, so its existence here means that
    // the slave has finished writing it. The server that owns the disk writes the file, hence the
    // slave's folder and not this server's.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(home + "/backups/b1.bak"); }, kWaitMs))
        << slave.Output();
    EXPECT_FALSE(fs::exists(Backups() + "/b1.bak"));
    slave.Signal(SIGTERM);
    int32_t code = -1;
    EXPECT_TRUE(slave.WaitExit(kWaitMs, &code));
}

// --- installation and update images (last: the System disk goes offline)

TEST_F(SaTransfer, ImagesOfTheSystemVolumeAndTheirInstall) {
    // The result is signed and serves as an id only when it is positive, so it is checked before
    // the cast.
    const int32_t found = ConsolePathToId("|System");
    ASSERT_GT(found, 0);
    const FileId system = static_cast<FileId>(found);
    FileId overlays = Lookup(system, "Overlays");
    if (overlays == 0) overlays = PutDir(system, "Overlays");
    const FileId tree = PutDir(overlays, "ImageTest");
    PutFile(PutDir(tree, "nt"), "tool.exe", Pattern(4000, 11));
    // The image is taken now because the tree is deleted further down, before the install that has
    // to bring it back.
    const auto before = TreeImage(tree);

    TransferRequest t;
    t.destination.kind = kSlotKindHostFile;
    std::snprintf(t.destination.name, sizeof t.destination.name, "system.img");
    MakeInstallTape(t);
    ASSERT_EQ(t.outcome, 0) << t.destination.result << " " << t.destination.detail;
    const std::vector<uint8_t> image = FileBytes(Backups() + "/system.img");
    ASSERT_GT(image.size(), 4u);
    // An image has no lead in front, unlike a backup file: its very first word is already the
    // length of a record.
    EXPECT_EQ(GetLe32(image.data(), 0), 1024u) << "a record's length: the stream only";
    // Not to be overwritten: refused before anything is written.
    t.flags = kImageKeep;
    MakeInstallTape(t);
    EXPECT_EQ(t.outcome, kReportDestination);
    EXPECT_EQ(t.destination.result, kConsoleFileWriteFailed);
    EXPECT_EQ(t.destination.detail, -EEXIST);
    EXPECT_EQ(FileBytes(Backups() + "/system.img"), image);

    // An update tape in A4, behind its header.
    PodEntry& tape = podTable[kTape];
    TransferRequest m;
    m.destination.letter = 'A';
    m.destination.digit = 4;
    m.flags = kImageUpdate;
    MakeInstallTape(m);
    ASSERT_EQ(m.outcome, 0) << m.destination.result << " " << m.destination.detail;
    const std::string frames = HostTapeFrames(Tape("first"));
    EXPECT_EQ(frames.front(), 'H');
    EXPECT_EQ(frames.back(), 'M');
    EXPECT_EQ(tape.tape.type, kTapeUpdate);
    EXPECT_EQ(MStrToUtf8(tape.tape.name), "Update");
    // A tape that fills while nobody can be asked for the next: cancelled,
    // and the streamer is free again.
    ASSERT_EQ(HostTapeLoad(&tape, Tape("second")), 0);
    // One record fills this tape, so the update needs a second one. No operator can be asked in
    // this test, and the attempt has to end as cancelled instead of waiting for a continue.
    HostTapeSetFullAfter(&tape, 1);
    MakeInstallTape(m);
    EXPECT_EQ(m.destination.result, kConsoleTapeWriteFailed);
    EXPECT_EQ(m.destination.detail, kXferCanceled);
    // The failed attempt must give the streamer back, or the slot would stay busy for every later
    // request.
    EXPECT_TRUE(SlotFree(kTape));
    EXPECT_EQ(SAInstallReadNextTape(&tape), kXferCanceled) << "no console to ask";

    // Installed: not while the System disk is online; offline, the image
    // puts the files back at their own paths.
    SlotRequest r;
    InstallFromFile(r, "system.img");
    EXPECT_EQ(r.result, kConsoleNotOffline);
    // Removed while the disk is still online, so that finding the tree again at the end can only
    // be the work of the install.
    ASSERT_EQ(DirRemove(tree, 0), 0);
    ASSERT_EQ(server_->SetOnline(false), 0);
    InstallFromFile(r, "system.img");
    EXPECT_EQ(r.result, kConsoleDone) << r.detail;
    // The disk goes online again before the lookups, which read the installed tree through the
    // file system.
    ASSERT_EQ(server_->SetOnline(true), 0);
    EXPECT_EQ(TreeImage(Lookup(Lookup(system, "Overlays"), "ImageTest")), before);
}

}  // namespace
