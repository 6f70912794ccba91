// Backups, restores and tape changes on a master in this program: a file
// server with its System disk (A1) and two plain disks, Work (A2) and Spare
// (A3), its pipe service, and a tape drive on host files in A4. The SA
// handlers run as "SAProcess" or as the direct calls run them.
#include "diskserver/admin/backuphandlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/service/backup.h"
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
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/nodeprocess.h"

namespace fs = std::filesystem;

namespace {

using admintest::WaitUntil;

constexpr uint32_t kPodMiB = 16;
constexpr int kWaitMs = 30000;
constexpr int32_t kWork = 1, kSpare = 2, kTape = 3;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SaTransfer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const uint16_t base = TestReservePortBase();
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, base, kPodMiB,
                                              {"Work:5", "Spare:6"});
        ASSERT_TRUE(server_->ok()) << server_->error();
        DirInstallPodRootOps();
        for (const int32_t slot : {kWork, kSpare})
            ASSERT_GE(PodLinkRoot(podTable[slot]), 0);
        ASSERT_GE(SAInit(), 0);
        ASSERT_EQ(PipeServiceInit(), 0);
        PipeSetStreamerHooks(&SABackupPipeHooks());
        HostTapeInstall();
    }
    static void TearDownTestSuite() {
        PipeSetStreamerHooks(nullptr);
        StreamerSetOps(nullptr);
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        StAbortClear();
        folder_.emplace("ZORLO_BACKUP_DIR", (fs::path(dir_.path()) / "backups").string());
        ASSERT_EQ(HostTapeLoad(&podTable[kTape], Tape("first")), 0);
    }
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
        b.rootFid = RootOf(disk);
        return b;
    }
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

bool SlotFree(int32_t slot) {
    std::lock_guard<FastSem> hold(podTable[slot].freeSem);
    return podTable[slot].busy < 0;
}

// A small tree on Work: Desktops|Alpha with two files and a folder.
void MakeWorkTree() {
    const FileId root = PodDiskRefOf(podTable[kWork]).root;
    FileId desktops = Lookup(root, "Desktops");
    if (desktops == 0) desktops = PutDir(root, "Desktops");
    if (Lookup(desktops, "Alpha") != 0) return;
    const FileId alpha = PutDir(desktops, "Alpha");
    PutFile(alpha, "a.txt", Pattern(3000, 1));
    PutFile(PutDir(alpha, "sub"), "b.bin", Pattern(70000, 2));
    PutFile(root, "notes", Pattern(10, 3));
}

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
    std::vector<uint8_t> lead = {0xD2, 0, 0, 0, 0x02, 0, 0x02, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8), lead);
    EXPECT_EQ(GetLe16(file.data(), 12), 1) << "sequence";
    std::vector<uint8_t> name(file.begin() + 14, file.begin() + kBackupFileLeadBytes);
    std::vector<uint8_t> expected(200, 0);
    const char16_t text[] = u"Work Backup";
    for (size_t i = 0; text[i] != 0; ++i)
        expected[2 * i] = static_cast<uint8_t>(text[i]);
    EXPECT_EQ(name, expected);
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
    ASSERT_EQ(theirs.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin() + kBackupFileLeadBytes, file.end(),
                           theirs.begin() + kBackupFileLeadBytes));
}

TEST_F(SaTransfer, ASubtreeIsNamedAfterItsPathAndRestoresIntoAnotherDisk) {
    MakeWorkTree();
    SATransferBody b = Body(kWork, kWork, kBackupPaths, "alpha.bak");
    MStrCpy(b.path, u"Work|Desktops|Alpha");
    MStrCpy(b.suffix, u" Desktops");
    // Through SAProcess: the request is answered first, the outcome shows in
    // the disk's status.
    uint8_t body[kSaBodyBytes];
    SATransferBodyEncode(b, body);
    PodSetStatus(podTable[kWork], StatusRecord{});
    ASSERT_EQ(SAExecute(kSaBackup, podTable[kWork], body), 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kWork) == kSlotBackupComplete; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return SlotFree(kWork); }, kWaitMs));
    XferFile* file = nullptr;
    TapeVolumeHeader h;
    int32_t host = 0;
    ASSERT_EQ(BackupFileOpen(Backups() + "/alpha.bak", &file, &h, &host), 0);
    XferFileClose(file);
    EXPECT_EQ(MStrToUtf8(h.name), "Desktops|Alpha Desktops Backup");

    SATransferBody r = Body(kWork, kSpare, kRestoreBeside, "alpha.bak");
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
    std::ofstream(Backups() + "/bad.bak", std::ios::binary).write("\x10\0\0\0", 4);
    EXPECT_EQ(Run(SARestore, kSpare, Body(kSpare, kSpare, kRestoreBeside, "bad.bak")),
              kSaReadError);
    EXPECT_EQ(StatusCode(kSpare), kXferDeviceFailed);

    fs::create_directories(dir_.path() + "/outside");
    fs::create_symlink(dir_.path() + "/outside", Backups() + "/out");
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
    ASSERT_EQ(Run(SABackup, kWork, b), kSlotBackupComplete);
    const std::vector<uint8_t> earlier = FileBytes(Backups() + "/held.bak");

    FsBuffer* held = nullptr;
    ASSERT_EQ(FsRead(kReadToChain, ReadTarget{.fileId = second}, 100 * 1024, 1024, kForkData,
                     &held),
              1024);
    auto backup = std::async(std::launch::async, [&] { return Run(SABackup, kWork, b); });
    const std::string partial = Backups() + "/held.bak.partial";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code ec;
            return fs::file_size(partial, ec) > 200000 && !ec;
        },
        kWaitMs));
    StAbortSet();
    FsFreeChain(held);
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
    ASSERT_EQ(StreamerRewind(&tape), 0);
    ASSERT_EQ(StreamerWriteHeader(&tape, raw), 0);
    ASSERT_EQ(StreamerRewind(&tape), 0);
}

// The drive's header reads while a wait runs, with the slot's status code
// at each.
std::atomic<int> headerReads{0};
std::vector<int32_t> statusAtRead;
void CountReads(PodEntry* slot) {
    statusAtRead.push_back(PodStatusOf(*slot).code);
    ++headerReads;
}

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
        headerReads = 0;
        statusAtRead.clear();
        HostTapeSetWatch(CountReads);
        if (c.change) c.change();
        const int readsBefore = headerReads.load();
        WakeUp(tape.continueCell);
        const bool second = c.change && c.result == 0;
        if (second) {
            // The first continue reads the other tape; then the second one.
            ASSERT_TRUE(WaitUntil([&] { return headerReads.load() > readsBefore; }, kWaitMs));
            ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeNotErased; }, kWaitMs));
            WakeUp(tape.continueCell);
        }
        EXPECT_EQ(wait.get(), c.result) << c.what;
        HostTapeSetWatch(nullptr);
        EXPECT_EQ(StatusCode(kTape), c.status) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(tape.tape.type, kTapeBlank) << c.what;
            EXPECT_EQ(HostTapeFrames(Tape(second ? "second" : "first")), "H") << c.what;
        }
        if (second) {
            ASSERT_GE(statusAtRead.size(), 2u);
            EXPECT_EQ(statusAtRead[1], kSaTapeNotErased) << "121 again before the second read";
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
    ops.resumeWrite = RecordResume;
    return ops;
}

// Sets the sequence number in the header of a tape file (its first frame).
void SetTapeSequence(const std::string& file, uint16_t sequence) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 + 8);
    const char bytes[2] = {static_cast<char>(sequence & 0xFF), static_cast<char>(sequence >> 8)};
    f.write(bytes, 2);
}

TEST_F(SaTransfer, ASetOverTwoTapesIsWrittenAndReadBackInItsOrder) {
    MakeWorkTree();
    PodEntry& tape = podTable[kTape];
    static const StreamerOps recorder = ResumeRecorder();
    StreamerSetOps(&recorder);
    statusAtResume.clear();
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
    EXPECT_EQ(backup.get(), 0);
    HostTapeInstall();
    EXPECT_EQ(StatusCode(kTape), kSlotBackupComplete);
    ASSERT_EQ(statusAtResume.size(), 1u);
    EXPECT_EQ(statusAtResume[0].code, kSlotBackingUp) << "116 again";
    EXPECT_EQ(statusAtResume[0].args[0], kWork);
    EXPECT_EQ(HostTapeFrames(Tape("first")), "HRRR");
    const std::string second = HostTapeFrames(Tape("second"));
    EXPECT_EQ(second.front(), 'H');
    EXPECT_EQ(second.back(), 'M');
    const TapeVolumeHeader next = tape.tape;
    EXPECT_EQ(next.sequence, 2);
    EXPECT_EQ(MStrToUtf8(next.name), "Work Backup");

    // Restored from the first tape, with a third one that carries sequence
    // 3 offered first.
    std::filesystem::copy_file(Tape("second"), Tape("third"));
    SetTapeSequence(Tape("third"), 3);
    ASSERT_EQ(HostTapeLoad(&tape, Tape("first")), 0);
    ASSERT_EQ(StreamerPosition(&tape, 1, 0), 0);
    SATransferBody r = Body(kSpare, kSpare, kRestoreFull);
    auto restore = std::async(std::launch::async, [&] { return Run(SARestore, kTape, r); });
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaTapeFinished; }, kWaitMs));
    ASSERT_EQ(HostTapeLoad(&tape, Tape("third")), 0);
    WakeUp(tape.continueCell);
    ASSERT_TRUE(WaitUntil([&] { return StatusCode(kTape) == kSaWrongTape; }, kWaitMs));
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
    tape.tape.sequence = 1;  // the copy of the set's first tape
    EXPECT_EQ(SAVerifyTapeHeader(tape), kXferCanceled);
    EXPECT_EQ(PodStatusOf(tape).code, kSaNoVerify);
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
    EXPECT_EQ(HostTapeFrames(Tape("second")), "HRRM");
    EXPECT_EQ(tape.tape.sequence, 2);
    EXPECT_EQ(MStrToUtf8(tape.tape.name), "Remote Backup");
}

}  // namespace
