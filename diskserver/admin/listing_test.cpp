// Tape and backup listings on a master in this program: a file server with
// its System disk (A1) and a plain disk Work (A2), its pipe service with the
// listing append of Vd, and two tape drives on host files (A3, A4); across
// servers, a vdslave with a tape. Every listing log is read back with vdlog.
#include "diskserver/admin/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/listingrequests.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/slottransfer.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/tokenmsg.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/vdpodops.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/hosttape.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/startmount.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"
#include "tests/nodeprocess.h"

namespace fs = std::filesystem;

namespace {

using admintest::WaitUntil;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr uint32_t kPodMiB = 16;
constexpr int kWaitMs = 30000;
// Indexes into podTable, counted from zero, while the console's slot digits count from one: kWork
// is A2, kTapeA is A3 and kTapeB is A4. Slot() therefore takes the index plus one.
constexpr int32_t kWork = 1, kTapeA = 2, kTapeB = 3;
constexpr uint32_t kSetTime = 86400 * 400;  // 1971-02-05 00:00:00 UTC
// Any value but zero lets the tests tell a converted date from one shown as it lies: with 3600,
// time 0 reads 01:00:00 instead of 00:00:00.
constexpr int32_t kOffset = 3600;           // the node's local time offset in these tests

// One file server and its pipe service are shared by the whole suite, since starting them is
// costly in global state, while dir_ and the tape files in it are new for each test. What a test
// leaves on the Work disk or in the listing folder is still there for the next one, so tests must
// not count on finding either empty.
class Listings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("ZORLO_REALM_HOSTS", "127.0.0.1,127.0.0.2", 1);
        // The build's catalogues, for this program and the vdslave it starts.
        setenv("ZORLO_MSG_DIR", (std::string(ZORLO_BIN_DIR) + "/../msg").c_str(), 1);
        const uint16_t base = TestReservePortBase();
        server_ = new fsinteg::TestFileServer(ZORLO_BIN_DIR, base, kPodMiB, {"Work:5"});
        ASSERT_TRUE(server_->ok()) << server_->error();
        DirInstallPodRootOps();
        ASSERT_GE(PodLinkRoot(podTable[kWork]), 0);
        VdInstallPodOps();
        VdSetServer(nullptr);
        SetPodFindDisk(PodFindDisk);
        ServerTableReset();
        SetPtrSDTvNetAddrTbl(GetPtrSDTvNetAddrTbl());
        ASSERT_EQ(S411ClassInit(), 0);
        ASSERT_GE(FsCreateSvcPort(kPortPodStatus, PodListen), 0);
        ASSERT_GE(SAInit(), 0);
        // As Vd's start-up: request 8 appends to the listing logs here.
        PipeSetListingAppend(ListPipeAppend);
        ASSERT_EQ(PipeServiceInit(), 0);
        HostTapeInstall();
        ASSERT_EQ(CoreSetLocalOffset(kOffset), 0);
        // What Core gives Vd once it answers: the logs are found from it.
        ASSERT_EQ(CoreSetSysRootFileId(systemRootFid.load()), 0);
    }
    static void TearDownTestSuite() {
        // The append hook and the streamer operations are process-wide, so they are taken out
        // while the server still exists, before it is deleted.
        PipeSetListingAppend(nullptr);
        StreamerSetOps(nullptr);
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        // The backup folder lies under dir_, whose path differs per test, so the variable can only
        // be set here and not once for the suite.
        folder_.emplace("ZORLO_BACKUP_DIR", Backups());
        for (const int32_t slot : {kTapeA, kTapeB}) {
            ASSERT_EQ(HostTapeLoad(&podTable[slot], Tape(slot == kTapeA ? "a" : "b")), 0);
            // The slots are globals that keep the last status of the test before. Cleared, they
            // cannot satisfy WaitForCode with an old "complete" code.
            PodSetStatus(podTable[slot], StatusRecord{});
        }
    }
    // podTable outlives the fixture, but the tape files lie in dir_, which is destroyed right
    // after this. The slots are therefore moved off those files here.
    void TearDown() override {
        for (const int32_t slot : {kTapeA, kTapeB}) {
            podTable[slot].tapeChange.store(nullptr);
            HostTapeLoad(&podTable[slot], "");
        }
        folder_.reset();
    }

    std::string Backups() const { return (fs::path(dir_.path()) / "backups").string(); }
    std::string Tape(const char* name) const { return dir_.path() + "/" + name + ".tape"; }

    // The lines vdlog prints for the listing log `name`, with its exit code.
    Lines VdLog(const std::string& name, int32_t* code = nullptr) const {
        // Static, so the number goes on across tests and no two runs of vdlog share an output
        // file.
        static int runs = 0;
        const uint16_t port = TvNetAddrPort(server_->address());
        NodeProcess p({BinPath("vdlog"), "--server", "127.0.0.1:" + std::to_string(port),
                       "--root", std::to_string(systemRootFid.load()),
                       "System|File Drawers|Disk Statistics|" + name},
                      dir_.path() + "/vdlog" + std::to_string(++runs) + ".log");
        int32_t exit = -1;
        // A run that does not end in time reports -1, which neither the expected 0 nor the
        // expected 1 matches.
        if (!p.WaitExit(kWaitMs, &exit)) exit = -1;
        if (code != nullptr) *code = exit;
        Lines lines;
        std::istringstream in(p.Output());
        // getline yields no extra empty line for a final newline, so the exact line counts in the
        // tests hold.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static fsinteg::TestFileServer* server_;
    TempDir dir_;
    std::optional<ScopedEnv> folder_;
};

fsinteg::TestFileServer* Listings::server_ = nullptr;

int32_t StatusCode(int32_t slot) {
    return PodStatusOf(podTable[slot]).code;
}

// Tests for equality: a later code does not count, and an old code that still stands satisfies it
// at once. Wait for codes at which the slot comes to rest, and clear the status first when the
// same code may already be there.
bool WaitForCode(int32_t slot, int32_t code) {
    return WaitUntil([&] { return StatusCode(slot) == code; }, kWaitMs);
}

// The name the last "Creating ..." line of the console gave the log.
std::string CreatedName(const std::string& printed) {
    const std::string detailed = "Creating System|File Drawers|Disk Statistics|";
    const std::string names = "Creating listing of ";
    // A detailed listing and a names listing announce their log with different words. The later of
    // the two in the text wins, so one capture can serve several listings, provided each name is
    // taken before the next listing starts.
    const size_t d = printed.rfind(detailed), n = printed.rfind(names);
    const size_t at = d != std::string::npos && (n == std::string::npos || d > n)
                          ? d + detailed.size()
                          : (n == std::string::npos ? printed.size() : n + names.size());
    // Without either announcement `at` is the text's length and the result is an empty name.
    // Without the closing dots the rest of the text is returned.
    return printed.substr(at, printed.find("...\n", at) - at);
}

// --- hand-made tapes

struct Entry {
    // Entry numbers run from 1 without gaps through the whole set, also from one tape to the next.
    // `parent` is the number of an earlier folder, or 0 at the top: {2, 1, file, "Empty"} after
    // {1, 0, folder, "Docs"} is listed as "Docs|Empty".
    uint32_t entry;
    uint32_t parent;
    uint16_t kind;
    const char* name;
    uint32_t size = 0;
    uint32_t iconType = 1;
    uint16_t protection = 0;
    uint32_t key = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
};

// The owner is fixed at 42, which a detailed line shows as 0000002A. Only the first read-write key
// is taken from the entry; a nonzero one is enough for "Yes" in the Keys column.
Bytes HeaderOf(const Entry& e) {
    BackupHeader h;
    h.entry = e.entry;
    h.parent = e.parent;
    h.kind = e.kind;
    h.dataSize = e.size;
    h.created = e.created;
    h.modified = e.modified;
    h.owner = 42;
    h.rwKeys[0] = e.key;
    h.protection = e.protection;
    h.icon.type = e.iconType;
    const std::u16string name = MStrFromUtf8(e.name);
    MStrNCpy(h.name, name.c_str(), static_cast<int32_t>(kDirNameUnits - 1));
    Bytes r(kXferRecordBytes);
    XferEncodeHeader(h, kXferFlagFormat32, r.data());
    return r;
}

// Each entry's header, then its data records (zeros); the end record last.
std::vector<Bytes> StreamOf(const std::vector<Entry>& entries, bool end = true) {
    std::vector<Bytes> records;
    for (const Entry& e : entries) {
        records.push_back(HeaderOf(e));
        // The number of data records must follow from the size in the header, because the listing
        // passes over just that many before it expects the next header.
        for (uint32_t i = XferRecordsFor(e.size); i > 0; --i)
            records.emplace_back(kXferRecordBytes, 0);
    }
    // The end record closes the set. A tape whose set goes on on another tape is written without
    // it, and WriteTape is then called with `mark` false as well.
    if (end) {
        Bytes r(kXferRecordBytes);
        StInitRecord(r.data(), kXferEndRecord, kXferFlagFormat32);
        records.push_back(r);
    }
    return records;
}

// The time is the same for every hand-made set, so sets differ only in name, format and sequence.
// `sequence` is the tape's place within its set: 2 marks the continuation in the test with two
// tapes.
TapeVolumeHeader SetHeader(const char16_t* name, uint16_t format = kTapeFormatWord,
                           uint16_t sequence = 1, uint16_t type = kTapeBackup) {
    TapeVolumeHeader h;
    h.formatWord = format;
    h.type = type;
    h.time = kSetTime;
    h.sequence = sequence;
    MStrNCpy(h.name, name, static_cast<int32_t>(kTapeNameUnits - 1));
    return h;
}

// A tape file of frames (hosttape.h): the header, the records, and a file
// mark unless the set goes on on the next tape.
void WriteTape(const std::string& path, const TapeVolumeHeader& h,
               const std::vector<Bytes>& records, bool mark = true) {
    // The stream is closed when this function returns, so the file is complete before a caller
    // loads it into a drive.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Every frame has the same size: the kind in byte 0, the data from byte 4 on, zeros elsewhere.
    // `bytes` must be at most kHostTapeFrameBytes - 4. The mark has no data, and the copy is
    // skipped for it because memcpy must not be given a null pointer, even for zero bytes.
    auto frame = [&](uint8_t kind, const uint8_t* data, size_t bytes) {
        uint8_t f[kHostTapeFrameBytes] = {};
        f[0] = kind;
        if (bytes != 0) std::memcpy(f + 4, data, bytes);
        out.write(reinterpret_cast<const char*>(f), sizeof f);
    };
    uint8_t header[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(h, header);
    frame(kHostTapeHeaderFrame, header, sizeof header);
    for (const Bytes& r : records) frame(kHostTapeRecordFrame, r.data(), r.size());
    if (mark) frame(kHostTapeMarkFrame, nullptr, 0);
}

// Puts the tape into the slot's drive and stands behind its first header.
void Insert(int32_t slot, const std::string& path) {
    // An ASSERT leaves only this helper: the calling test goes on after a failure here, and its
    // own checks then fail too.
    ASSERT_EQ(HostTapeLoad(&podTable[slot], path), 0);
    ASSERT_EQ(StreamerPosition(&podTable[slot], 1, 0), 0);
}

SlotRequest Slot(char letter, int32_t digit, uint32_t flags = 0) {
    SlotRequest r;
    r.letter = letter;
    r.digit = digit;
    r.flags = flags;
    return r;
}

// A listing of the tape in `slot` through the console's command: the log's
// name, once the slot shows `code`.
std::string ListTape(int32_t slot, uint32_t flags, int32_t code,
                     admintest::ConsoleCapture& capture) {
    // The command only starts the listing and returns "in progress"; the slot's status tells how
    // it ended. `code` may also be that of a pause, as when the set's next tape is awaited. The
    // checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
    SlotRequest r = Slot('A', slot + 1, flags);
    TapeListingCommand(r);
    EXPECT_EQ(r.result, kConsoleInProgress) << r.detail;
    EXPECT_TRUE(WaitForCode(slot, code)) << StatusCode(slot);
    return CreatedName(capture.Printed());
}

// The Work disk holds folder "Work" with file "Plan", and no backup times.
void MakePlan() {
    const FileId root = PodDiskRefOf(podTable[kWork]).root;
    // The Work disk is shared by the suite, so the times an earlier backup recorded are removed
    // and each backup starts from the same contents.
    if (const FileId times = Lookup(root, "Backup Times"); times != 0) {
        ASSERT_EQ(DirRemove(times, 0), 0);
    }
    // The folder and file are made once and stay for later tests, which rely on the 2500 bytes of
    // "Plan".
    if (Lookup(root, "Work") != 0) return;
    PutFile(PutDir(root, "Work"), "Plan", Pattern(2500, 4));
}

// A full backup of Work through the SA handler, to a host file (`file`) or
// to the tape in `tape`.
int32_t BackUpWork(int32_t dest, const char* file = "") {
    MakePlan();
    SATransferBody b;
    FsGetMySvcAddr(kPortPipe, &b.pipeAddr);
    b.diskSlot = kWork;
    b.destSlot = static_cast<uint16_t>(dest);
    std::snprintf(b.hostFile, sizeof b.hostFile, "%s", file);
    b.mode = kBackupFull;
    b.rootFid = PodDiskRefOf(podTable[kWork]).root;
    uint8_t body[kSaBodyBytes];
    SATransferBodyEncode(b, body);
    return SABackup(podTable[kWork], body);
}

bool Contains(const Lines& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(Listings, ANamesListingOfABackedUpFolderGivesItsPaths) {
    ASSERT_EQ(BackUpWork(kTapeA), 0);
    ASSERT_TRUE(WaitForCode(kTapeA, kSlotBackupComplete));
    // The backup leaves the tape behind what it wrote. The listing needs it at the first record of
    // the set, so it is positioned again.
    ASSERT_EQ(StreamerPosition(&podTable[kTapeA], 1, 0), 0);
    admintest::ConsoleCapture capture;
    const std::string name = ListTape(kTapeA, 0, kSaTapelistComplete, capture);
    // rfind with position 0 matches only at the start of the name. The rest holds the time of the
    // backup, which changes from run to run.
    EXPECT_EQ(name.rfind("\"Work Backup #1: ", 0), 0u) << name;
    int32_t code = -1;
    const Lines lines = VdLog(name, &code);
    EXPECT_EQ(code, 0);
    // The kind line, two volume lines and one line each for "Work" and "Work|Plan". A names
    // listing has no heading lines.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "kind 12");
    EXPECT_EQ(lines[1].rfind("Backup set written ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Volume Work Backup");
    EXPECT_EQ(lines[3], "Work");
    EXPECT_EQ(lines[4], "Work|Plan");
    EXPECT_FALSE(Contains(lines, "Disk"));

    // vdlog says in words what it cannot print.
    const Lines missing = VdLog("no such listing", &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(Contains(missing, "vdlog: 'System|File Drawers|Disk Statistics|no such listing'"))
        << ::testing::PrintToString(missing);
    EXPECT_TRUE(Contains(missing, "no such file or folder")) << ::testing::PrintToString(missing);
}

TEST_F(Listings, ADetailedLineShowsEachColumnUnderItsHeading) {
    // Each entry exercises other columns. Protection 0x33 shows all four words, 0x2 only pRW and
    // 0x10 only iRO. Icon type 9999 has no name and is printed as a number. "Rec" is a file by its
    // kind, yet its icon type 0x8005 gives it the letter R and prints as 32773.
    const std::vector<Entry> entries = {
        {1, 0, kXferKindContainer, "Docs", 0, 1, 0x33, 0, 0, 86400},
        {2, 1, kXferKindFile, "Empty", 0, 9999, 0, 0, 0, 0},
        {3, 1, kXferKindFile, "Keyed", 3000, 1, 0x2, 7, 0, 0},
        {4, 0, kXferKindFile, "Rec", 10, 0x8005, 0x10, 0, 0, 0},
    };
    // Header format 2: dates in the node's local time; an older format: as
    // they lie.
    const struct {
        uint16_t format;
        const char* epoch;
    } kCases[] = {{kTapeFormatWord, "01:00:00 01/01/70"}, {1, "00:00:00 01/01/70"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        // The log's name begins with the volume's name, and time and sequence are equal in both
        // rounds, so different volume names give the rounds different logs.
        const std::u16string volume = c.format == kTapeFormatWord ? u"Docs new" : u"Docs old";
        WriteTape(Tape("docs"), SetHeader(volume.c_str(), c.format), StreamOf(entries));
        Insert(kTapeA, Tape("docs"));
        admintest::ConsoleCapture capture;
        const std::string name = ListTape(kTapeA, kListFlagDetailed, kSaTapelistComplete, capture);
        const Lines lines = VdLog(name);
        // The kind line, two volume lines, two heading lines and four entries: the headings are at
        // index 3 and 4, the entries at 5 to 8.
        ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
        const std::string& heading = lines[3];
        EXPECT_EQ(heading.find("Owner"), 2u);
        EXPECT_EQ(heading.find("Icon type"), 11u);
        // Sizes are right-aligned in columns 24 to 29, so the heading is checked by its end, one
        // blank before Keys at 31.
        EXPECT_EQ(heading.find("Size") + 4, 30u);
        EXPECT_EQ(heading.find("Keys"), 31u);
        EXPECT_EQ(heading.find("Protection"), 36u);
        EXPECT_EQ(heading.find("Created"), 52u);
        EXPECT_EQ(heading.find("Modified"), 74u);
        EXPECT_EQ(heading.find("Path"), 96u);
        EXPECT_EQ(lines[4].find(' '), 1u) << "the dashes under the type letter";

        const std::string& docs = lines[5];
        EXPECT_EQ(docs.substr(0, 11), "D 0000002A ");
        EXPECT_EQ(docs.substr(36, 16), "iRW iRO pRW pRO ");
        // A date takes 17 characters and is padded to 22, so Created at 52 puts Modified at 74 and
        // the path at 96. A change to one width moves every column behind it.
        EXPECT_EQ(docs.substr(52, 22), std::string(c.epoch) + "     ");
        EXPECT_EQ(docs.substr(74, 8), c.format == kTapeFormatWord ? "01:00:00" : "00:00:00");
        // The modification time 86400 is one day after time 0. The offset of one hour changes the
        // time of day but not the date, so both formats expect 01/02/70.
        EXPECT_EQ(docs.substr(83, 8), "01/02/70");
        EXPECT_EQ(docs.substr(96), "Docs");
        const std::string& empty = lines[6];
        EXPECT_EQ(empty.substr(0, 2), "F ");
        EXPECT_EQ(empty.substr(11, 12), "9999        ") << "an icon type without a name";
        EXPECT_EQ(empty.substr(24, 6), "     0");
        EXPECT_EQ(empty.substr(31, 5), "None ");
        EXPECT_EQ(empty.substr(36, 16), std::string(16, ' '));
        EXPECT_EQ(empty.substr(96), "Docs|Empty");
        const std::string& keyed = lines[7];
        EXPECT_EQ(keyed.substr(24, 6), "  3000");
        EXPECT_EQ(keyed.substr(31, 5), "Yes  ");
        EXPECT_EQ(keyed.substr(36, 4), "pRW ");
        EXPECT_EQ(keyed.substr(96), "Docs|Keyed");
        const std::string& rec = lines[8];
        EXPECT_EQ(rec.substr(0, 2), "R ");
        EXPECT_EQ(rec.substr(11, 12), "32773       ");
        EXPECT_EQ(rec.substr(36, 4), "iRO ");
        EXPECT_EQ(rec.substr(96), "Rec") << "back at the top after the folder";
    }
}

TEST_F(Listings, AStreamOutOfOrderEndsTheListingWith110) {
    std::vector<Bytes> skipped = StreamOf({{1, 0, kXferKindFile, "one"}, {3, 0, kXferKindFile, "three"}});
    std::vector<Bytes> underAFile = StreamOf({{1, 0, kXferKindFile, "one"}, {2, 1, kXferKindFile, "two"}});
    // A header where the data of "one" belongs.
    std::vector<Bytes> inData = StreamOf({{1, 0, kXferKindFile, "one", 2048}, {2, 0, kXferKindFile, "two"}});
    // Record 0 is the header of "one" and record 1 its data. With that gone, the header of "two"
    // comes where data is due. "one" is then not listed at all: an entry's line is written only
    // once its data has been passed.
    inData.erase(inData.begin() + 1);
    const struct {
        const char* what;
        std::vector<Bytes> records;
        Lines listed;
    } kCases[] = {
        {"a number skipped", skipped, {"one"}},
        {"a parent that is no folder", underAFile, {"one"}},
        {"a header inside a file's data", inData, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteTape(Tape("bad"), SetHeader(u"Bad"), c.records);
        Insert(kTapeA, Tape("bad"));
        admintest::ConsoleCapture capture;
        const std::string name = ListTape(kTapeA, 0, kFsBadArgument, capture);
        Lines lines = VdLog(name);
        // Makes the iterator begin() + 3 below valid. The kind and volume lines are there in each
        // case, because they come from the tape's header, before the stream shows its disorder.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), c.listed);
    }
}

TEST_F(Listings, TwoListingsAtOnceEachFillTheirOwnLog) {
    // A set over two tapes in A3: the first ends without its mark.
    WriteTape(Tape("long1"), SetHeader(u"Long"),
              StreamOf({{1, 0, kXferKindContainer, "One"}, {2, 1, kXferKindFile, "a"}}, false),
              false);
    // The second tape has sequence 2, and its entry goes on with number 3. Its parent is folder 1
    // of the first tape, so "One|b" appears only if the folder chain outlives the change of tape.
    WriteTape(Tape("long2"), SetHeader(u"Long", kTapeFormatWord, 2),
              StreamOf({{3, 1, kXferKindFile, "b"}}));
    WriteTape(Tape("other"), SetHeader(u"Other"),
              StreamOf({{1, 0, kXferKindFile, "x"}, {2, 0, kXferKindFile, "y"}}));
    Insert(kTapeA, Tape("long1"));
    Insert(kTapeB, Tape("other"));
    // Both listings share this capture, and CreatedName returns the last name printed. The first
    // name is therefore taken while its listing waits, before the second begins.
    admintest::ConsoleCapture capture;
    // The first listing waits for its second tape ...
    const std::string first = ListTape(kTapeA, 0, kSaTapeFinished, capture);
    // ... while the second runs from its start to its end.
    const std::string second = ListTape(kTapeB, 0, kSaTapelistComplete, capture);
    // The new tape must be in the drive before the waiting listing is woken, as it goes on reading
    // from whatever is loaded then.
    ASSERT_EQ(HostTapeLoad(&podTable[kTapeA], Tape("long2")), 0);
    WakeUp(podTable[kTapeA].continueCell);
    ASSERT_TRUE(WaitForCode(kTapeA, kSaTapelistComplete)) << StatusCode(kTapeA);
    const Lines one = VdLog(first), two = VdLog(second);
    ASSERT_EQ(one.size(), 6u) << ::testing::PrintToString(one);
    // The second tape adds no volume lines of its own: the three entries follow one "Volume Long".
    EXPECT_EQ(Lines(one.begin() + 2, one.end()), (Lines{"Volume Long", "One", "One|a", "One|b"}));
    ASSERT_EQ(two.size(), 5u) << ::testing::PrintToString(two);
    EXPECT_EQ(Lines(two.begin() + 2, two.end()), (Lines{"Volume Other", "x", "y"}));
}

TEST_F(Listings, NamesFromATapeAreTextNeverFormats) {
    // The names mix printf conversions, catalogue inserts and the path separator. Text that went
    // through a formatter as the format would come out changed or read arguments that are not
    // there.
    WriteTape(Tape("odd"), SetHeader(u"%s%n|%1"),
              StreamOf({{1, 0, kXferKindContainer, "%d%n"}, {2, 1, kXferKindFile, "%2 %%"}}));
    Insert(kTapeA, Tape("odd"));
    admintest::ConsoleCapture capture;
    const std::string name = ListTape(kTapeA, 0, kSaTapelistComplete, capture);
    // A '|' would make the log's name a path: it is a '/' there.
    EXPECT_EQ(name.rfind("\"%s%n/%1 #1: ", 0), 0u) << capture.Printed();
    const Lines lines = VdLog(name);
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    // The separator is replaced in the log's name only; the line keeps the volume's name as the
    // tape holds it.
    EXPECT_EQ(lines[2], "Volume %s%n|%1");
    EXPECT_EQ(lines[3], "%d%n");
    EXPECT_EQ(lines[4], "%d%n|%2 %%");
}

TEST_F(Listings, ABackupFileIsListedAndAFileOfNoBackupGivesNoLines) {
    // A backup to a host file is over when the call returns, so no wait is needed before the
    // listing opens the file.
    ASSERT_EQ(BackUpWork(kWork, "work.bak"), kSlotBackupComplete);
    admintest::ConsoleCapture capture;
    TransferRequest t;
    std::snprintf(t.source.name, sizeof t.source.name, "work.bak");
    t.source.flags = kListFlagDetailed;
    // A backup file has no slot of its own, so the destination names the disk slot whose status
    // shows how the listing goes.
    t.destination = Slot('A', kWork + 1);
    PodSetStatus(podTable[kWork], StatusRecord{});
    BackupListingCommand(t);
    EXPECT_EQ(t.destination.result, kConsoleInProgress) << t.destination.detail;
    EXPECT_EQ(t.outcome, kReportDestination);
    ASSERT_TRUE(WaitForCode(kWork, kSaTapelistComplete)) << StatusCode(kWork);
    const std::string name = CreatedName(capture.Printed());
    // The log is named after the host file, not after the volume recorded in it.
    EXPECT_EQ(name, "backuplisting of backup file work.bak");
    const Lines lines = VdLog(name);
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "Volume Work Backup");
    EXPECT_EQ(lines[5].substr(0, 2), "D ");
    EXPECT_EQ(lines[5].substr(96), "Work");
    EXPECT_EQ(lines[6].substr(24, 6), "  2500");
    EXPECT_EQ(lines[6].substr(96), "Work|Plan");

    // A file that does not begin with the lead of a backup file: 1 and no
    // lines; through SA 17 the disk's slot shows "Error reading file".
    WriteHostFile(Backups() + "/junk.bak", Bytes(3000, 0x41));
    TokenCtx* ctx = nullptr;
    const int32_t log = ListLogCreate(u"junk listing", &ctx);
    // The result is a file id or a negative failure, so it is checked as a signed value before the
    // cast to FileId.
    ASSERT_GT(log, 0);
    XferFile* file = nullptr;
    ASSERT_EQ(XferFileOpen((Backups() + "/junk.bak").c_str(), &file), 0);
    EXPECT_EQ(StBackupList(kListNames, static_cast<FileId>(log), ctx, file), 1);
    XferFileClose(file);
    TokenCtxDestroy(ctx);
    // The log itself exists, since it was made before the file was looked at, but it holds no
    // record.
    EXPECT_EQ(VdLog("junk listing"), Lines{"kind 12"});
    // The request is reused with its destination and flags; only the file changes. The command
    // also makes its log before it finds the file unusable, hence the lone kind line expected
    // below.
    std::snprintf(t.source.name, sizeof t.source.name, "junk.bak");
    BackupListingCommand(t);
    EXPECT_TRUE(WaitForCode(kWork, kSaReadError)) << StatusCode(kWork);
    EXPECT_EQ(VdLog("backuplisting of backup file junk.bak"), Lines{"kind 12"});
}

// Request 8 appends only to listing logs: a log of another kind or a plain
// file is left as it was, and the requester hears why.
TEST_F(Listings, RequestEightAppendsOnlyToAListingLog) {
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    const int32_t errors = SLogCreate(ctx, 0, kListFolder, u"not a listing", 0);
    TokenCtxDestroy(ctx);
    ASSERT_GT(errors, 0);
    const FileId folder = static_cast<FileId>(SVdMMapName(systemRootFid.load(), kListFolder));
    const FileId plain = PutFile(folder, "plain", Pattern(300, 5));
    // Two ways of not being a listing log: a system log of a different kind, and a file that is no
    // log at all. Both must give the same answer and keep their size.
    for (const FileId target : {static_cast<FileId>(errors), plain}) {
        FileStatus before;
        ASSERT_GE(VdGetFileStatus(target, &before), 0);
        PipeRequest r;
        r.code = kPipeListing;
        r.deviceType = kXferPipeLocal;
        r.kind = 1;
        // logWord1 keeps its default, as the receiver makes a context of its own and goes by
        // logWord2 alone.
        r.logWord2 = target;
        TvNetAddr pipe;
        ASSERT_TRUE(FsGetMySvcAddr(kPortPipe, &pipe));
        XConn* x = nullptr;
        ASSERT_EQ(PipeOpen(pipe, r, &x), 0);
        // "hi" and its closing NUL as 16-bit units, low byte first.
        const uint8_t line[] = {'h', 0, 'i', 0, 0, 0};
        uint32_t length = sizeof line;
        uint8_t flag = kPipeData;
        int32_t pushed = 0;
        // The result of the send is not checked, as a refusal may or may not have arrived by then.
        // The verdict is read when the stream is ended.
        PipeSnd(x, line, &length, &flag, &pushed);
        EXPECT_EQ(PipeEndStream(x), kSLogNotALog);
        FileStatus after;
        ASSERT_GE(VdGetFileStatus(target, &after), 0);
        EXPECT_EQ(after.size, before.size);
    }
}

// --- across servers: a vdslave with a tape on 127.0.0.2

TEST_F(Listings, ASlavesTapeIsListedIntoALogHereOverRequestEight) {
    MakePlan();
    const std::string home = dir_.path() + "/S1";
    fs::create_directories(home + "/rt");
    const std::string tapeFile = home + "/S1.tape";
    NodeProcess slave({BinPath("vdslave"), "--data", home + "/data", "--name", "S1", "--disk",
                       "Data:7", "--master", "127.0.0.1", "--interval", "1000", "--tape", tapeFile},
                      home + "/slave.log",
                      {"ZORLO_RUNTIME_DIR=" + home + "/rt", "ZORLO_DIR=" + home + "/rt",
                       "ZORLO_HOST_ADDR=127.0.0.2", "ZORLO_BACKUP_DIR=" + home + "/backups"});
    // Each server has four slots: A1 to A4 are 0 to 3, B1 is 4 and B2 is 5. The slave's disk is B1
    // and its tape B2.
    constexpr int32_t kB2 = 5;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Both conditions are needed: the slot must be known as a streamer, and the slave's SA
            // address must be known before a request can be sent to it.
            return SlotSnapshotOf(kB2).kind == kSlotStreamer && admintest::SaAddressKnown(1);
        },
        90000))
        << slave.Output();
    // Work (A2) onto the slave's tape, as the console's backup does.
    TransferRequest backup;
    backup.source = Slot('A', kWork + 1);
    backup.destination = Slot('B', 2);
    backup.flags = kBackupFlagFull;
    SlotBackup(backup);
    ASSERT_EQ(backup.source.result, kConsoleInProgress) << backup.source.detail;
    ASSERT_TRUE(WaitForCode(kB2, kSlotBackupComplete)) << slave.Output();

    // The console's tape listing: the header found at position 1, then the
    // listing, whose lines the slave formats and sends here.
    admintest::ConsoleCapture capture;
    SlotRequest r = Slot('B', 2, kListFlagDetailed);
    r.tapePosition = 1;
    // The same request goes through both commands, so the header lookup at position 1 must succeed
    // before the listing is started with it.
    SlotTapeHeaderInfo(r);
    ASSERT_EQ(r.result, kConsoleDone) << r.detail;
    TapeListingCommand(r);
    ASSERT_EQ(r.result, kConsoleInProgress) << r.detail;
    ASSERT_TRUE(WaitForCode(kB2, kSaTapelistComplete)) << slave.Output();
    // The slave announces the end in its own output, apart from the status that reaches this
    // server, so each of the two is waited for.
    EXPECT_TRUE(slave.WaitFor("Tapelisting done.", kWaitMs)) << slave.Output();
    const Lines lines = VdLog(CreatedName(capture.Printed()));
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines) << slave.Output();
    EXPECT_EQ(lines[2], "Volume Work Backup");
    EXPECT_EQ(lines[3].find("Icon type"), 11u);
    EXPECT_EQ(lines[5].substr(96), "Work");
    EXPECT_EQ(lines[6].substr(96), "Work|Plan");
    slave.Signal(SIGTERM);
    int32_t code = -1;
    EXPECT_TRUE(slave.WaitExit(kWaitMs, &code));
}

// --- last: a slave played by a socket takes the name of the one above

TEST_F(Listings, ABackupListingIsRefusedOnASlaveSlotAndOutsideTheFolder) {
    // This slave is only a socket, so whatever the command sends to it can be counted. It is
    // registered under the name S1 that the real slave used, which is why this test has to run
    // after that one.
    admintest::SlaveSocket slave(admintest::kHost2);
    admintest::RegisterSlave(u"S1", slave.addr());
    admintest::ConsoleCapture capture;
    TransferRequest t;
    std::snprintf(t.source.name, sizeof t.source.name, "work.bak");
    t.destination = Slot('B', 1);
    BackupListingCommand(t);
    EXPECT_EQ(t.destination.result, kConsoleNotLocal);
    EXPECT_EQ(t.outcome, kReportDestination);
    EXPECT_NE(capture.Printed().find("slot must be on local file server."), std::string::npos)
        << capture.Printed();
    // The slot is checked before anything is made or sent: a refusal leaves neither an empty log
    // nor a request behind.
    EXPECT_EQ(capture.Printed().find("Creating"), std::string::npos) << "no log made";
    EXPECT_TRUE(slave.Received().empty()) << "no SA request";

    TransferRequest outside;
    std::snprintf(outside.source.name, sizeof outside.source.name, "../work.bak");
    outside.destination = Slot('A', 1);
    BackupListingCommand(outside);
    // Here the source is at fault, so the result is set in the source and the outcome points to
    // it, unlike the refusal of the slot above.
    EXPECT_EQ(outside.source.result, kConsoleFileOpenFailed);
    EXPECT_EQ(outside.outcome, kReportSource);
    EXPECT_TRUE(slave.Received().empty());
}

}  // namespace
