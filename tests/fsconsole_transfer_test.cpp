// The FS console's transfer commands on a node of real processes (System in
// slot A1, Work in A2, the backup folder the test's own): BACKUP and RESTORE
// through a host file, the header of a backup file, the host names, scopes
// and numbers refused before any question, a backup cancelled while the
// test holds it, the tape commands on slots without a tape, installation
// images and their install; then a slave server's tape (a real vdslave on
// 127.0.0.2). Typed in caclient fs sessions at level 4.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "tests/fsconsolework.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTransferMs = 60000;
std::vector<uint8_t> Pattern(size_t bytes, int seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 13 + seed);
    return data;
}

// True when the bytes hold `name` as a stream's headers do (16-bit units).
bool HoldsName(const std::vector<uint8_t>& bytes, const std::string& name) {
    std::string wide;
    for (const char c : name) {
        wide += c;
        wide += '\0';
    }
    return std::string(bytes.begin(), bytes.end()).find(wide) != std::string::npos;
}

class FsConsoleTransfers : public FsConsoleWork {
  protected:
    std::string Backups() const { return node.Folder() + "/backups"; }
    std::string Backup(const std::string& name) const { return Backups() + "/" + name; }
    std::string Hold() const { return node.Folder() + "/hold"; }

    void PutBytes(const std::string& path, const std::vector<uint8_t>& data) {
        const std::string local = node.Folder() + "/put.bin";
        WriteHostFile(local, data);
        const ProgramRun r = Vd({"put", local, path});
        ASSERT_EQ(r.code, 0) << path << r.output;
    }
    // What vdlog prints of the listing log `name`.
    ProgramRun VdLog(const std::string& name) {
        return node.Run({BinPath("vdlog"), "--server", node.FileService(), "--root",
                         std::to_string(root), "--user", "3853",
                         "System|File Drawers|Disk Statistics|" + name});
    }
    std::vector<uint8_t> GetBytes(const std::string& path) {
        const std::string local = node.Folder() + "/got.bin";
        fs::remove(local);
        const ProgramRun r = Vd({"get", path, local});
        EXPECT_EQ(r.code, 0) << path << r.output;
        return ReadHostFile(local);
    }

    // Types `lines` in the open session and waits for the end of the
    // command they make: the session's output from there on.
    std::string Type(FsClient* session, const std::vector<std::string>& lines) {
        const size_t before = session->Out().size();
        const size_t ends = Ends(*session);
        for (const std::string& l : lines)
            session->Line(l);
        EXPECT_TRUE(WaitUntil([&] { return Ends(*session) > ends; }, kTransferMs))
            << session->Err();
        return session->Out().substr(before);
    }
    static size_t Ends(const FsClient& session) {
        size_t n = 0;
        for (const std::string& e : session.Events())
            n += e == "end" ? 1 : 0;
        return n;
    }
    static bool WaitOut(FsClient* session, const std::string& text, size_t times = 1) {
        return WaitUntil([&] { return Count(session->Out(), text) >= times; }, kTransferMs);
    }

    ScopedEnv backups{"ZORLO_BACKUP_DIR", node.Folder() + "/backups"};
    ScopedEnv hold{"ZORLO_TEST_HOST_WRITE_HOLD", node.Folder() + "/hold"};
    ScopedEnv noInstallFile{"ZORLO_INSTALL_FILE", nullptr};
};

TEST_F(FsConsoleTransfers, ABackupFileItsHeaderAndItsRestore) {
    const std::vector<uint8_t> plan = Pattern(5000, 3);
    PutBytes("Work|plan.txt", plan);
    auto session = SuSession();
    std::string out = Type(session.get(), {"BACKUP A2 nightly.bak", "y"});
    EXPECT_EQ(out.rfind("Backing up drive A2 to file: " + Backup("nightly.bak") +
                            ".\r\n"
                            "Backup type: INCREMENTAL for the last 7 day(s).\r\n"
                            "Any existing file contents will be overwritten.\r\n"
                            "Backup scope: volume A2.\r\n"
                            "Are you sure?\r\n (Y/N)? ",
                        0),
              0u)
        << out;
    EXPECT_EQ(Count(out, "(Y/N)?"), 1u) << out;
    EXPECT_TRUE(Reported(out, "A2", "remote operation is in progress.\r\n")) << out;
    ASSERT_TRUE(WaitOut(session.get(), "Slot A2: Backup complete (0 soft errors)."))
        << session->Out();

    // The file: 210, the header of the set, then the stream.
    const std::vector<uint8_t> file = ReadHostFile(Backup("nightly.bak"));
    ASSERT_GT(file.size(), 214u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4),
              (std::vector<uint8_t>{0xD2, 0, 0, 0}));
    EXPECT_TRUE(
        HoldsName(std::vector<uint8_t>(file.begin() + 14, file.begin() + 214), "Work Backup"));
    EXPECT_TRUE(HoldsName(file, "plan.txt"));
    out = Type(session.get(), {"BACKUPHEADER nightly.bak"});
    EXPECT_TRUE(Has(out, "\"Work Backup #1: ")) << out;

    // Its listing, by this server's first slot when no disk is named: a log
    // of the System disk, which vdlog prints.
    out = Type(session.get(), {"BACKUPLIST nightly.bak"});
    EXPECT_TRUE(Has(out, "Creating listing of backuplisting of backup file nightly.bak...\n"))
        << out;
    EXPECT_TRUE(Reported(out, "A1", "remote operation is in progress.\r\n")) << out;
    ASSERT_TRUE(WaitOut(session.get(), "Slot A1: Tapelist complete.")) << session->Out();
    const ProgramRun listing = VdLog("backuplisting of backup file nightly.bak");
    EXPECT_EQ(listing.code, 0) << listing.output;
    EXPECT_TRUE(Has(listing.output, "\nVolume Work Backup\n")) << listing.output;
    EXPECT_TRUE(Has(listing.output, "\nplan.txt\n")) << listing.output;

    // Two switches of the type: FULL wins. "n" sends nothing.
    out = Type(session.get(), {"BACKUP A2 full.bak /f /i", "n"});
    EXPECT_TRUE(Has(out, "Backup type: FULL.\r\n")) << out;
    EXPECT_FALSE(Has(out, "] Slot ")) << out;
    EXPECT_FALSE(fs::exists(Backup("full.bak")));

    // More days than the clock has run: every file is in the backup.
    // (The watcher of the slots may see this backup only at its end, where
    // the first one ended: the file itself is waited for.)
    out = Type(session.get(), {"BACKUP A2 old.bak /i:100000", "y"});
    EXPECT_TRUE(Has(out, "Backup type: INCREMENTAL for the last 100000 day(s).\r\n")) << out;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Backup("old.bak")); }, kTransferMs));
    EXPECT_TRUE(HoldsName(ReadHostFile(Backup("old.bak")), "plan.txt"));

    // The file deleted, then restored from the backup.
    ASSERT_EQ(Vd({"rm", "Work|plan.txt"}).code, 0);
    ASSERT_FALSE(Exists("Work|plan.txt"));
    out = Type(session.get(), {"RESTORE nightly.bak A2", "y"});
    EXPECT_TRUE(Has(out,
                    "Restoring drive A2 from file backup.\r\n"
                    "Source file name: " +
                        Backup("nightly.bak") +
                        ".\r\n"
                        "Destination: volume A2.\r\n"
                        "Do you wish to continue?\r\n (Y/N)? "))
        << out;
    ASSERT_TRUE(WaitOut(session.get(), "Slot A2: Restore complete.")) << session->Out();
    EXPECT_EQ(GetBytes("Work|plan.txt"), plan);

    // Files that hold no backup, and none at all, are reported, never shown
    // as an empty header.
    WriteHostFile(Backup("junk.bak"), {1, 2, 3});
    out = Type(session.get(), {"BACKUPHEADER junk.bak"});
    EXPECT_TRUE(Reported(out, "A1", "failed to read file. Error: ")) << out;
    out = Type(session.get(), {"BACKUPHEADER none.bak"});
    EXPECT_TRUE(Reported(out, "A1", "unable to open file 'none.bak'.\r\nNo such file or directory"))
        << out;
    EXPECT_EQ(Type(session.get(), {"BACKUPHEADER"}), "File is not specified.\r\n");
    EXPECT_EQ(session->Finish(), 0);
}

TEST_F(FsConsoleTransfers, NamesScopesAndNumbersRefusedBeforeAnyQuestion) {
    fs::create_directories(node.Folder() + "/outside");
    const std::string outside = node.Folder() + "/outside/x.bak";
    const std::string longName(300, 'n');
    const std::string longScope(250, 's');
    const struct {
        std::string line;
        std::string out;  // the whole output, or (with `report`) the report's text
        const char* report = nullptr;
    } cases[] = {
        {"BACKUP A2 \"../x.bak\"", "unable to open file '../x.bak'.\r\nPermission denied", "A1"},
        {"BACKUP A2 \"" + outside + "\"",
         "unable to open file '" + outside + "'.\r\nPermission denied", "A1"},
        {"RESTORE \"../x.bak\" A2", "unable to open file '../x.bak'.\r\nPermission denied", "A1"},
        {"MAKEFILEIMAGE \"../img.bin\"", "unable to open file '../img.bin'.\r\nPermission denied",
         "A1"},
        {"BACKUPHEADER \"../x.bak\"", "unable to open file '../x.bak'.\r\nPermission denied", "A1"},
        {"BACKUPLIST \"../x.bak\"", "unable to open file '../x.bak'.\r\nPermission denied", "A1"},
        {"INSTALL " + longName, "unable to open file '" + longName + "'.\r\nFile name too long",
         "A4"},
        {"UPDATE \"../img.bin\"", "unable to open file '../img.bin'.\r\nPermission denied", "A4"},
        {"BACKUP A2 x.bak /d:" + longScope,
         "Scope is too long: the path may have at most 199 characters.\r\n"},
        // 195 characters of scope are 200 with "Work|".
        {"BACKUP A2 x.bak /l:" + std::string(182, 'l'),
         "Scope is too long: the path may have at most 199 characters.\r\n"},
        {"RESTORE x.bak A2 /l:" + longScope,
         "Scope is too long: the path may have at most 199 characters.\r\n"},
        {"MAKEFILEIMAGE img.bin /f:" + longScope,
         "Scope is too long: the path may have at most 199 characters.\r\n"},
        {"BACKUP A2 x.bak /i:3000000000", "Number of days is too large.\r\n"},
        {"UPDATE", "The environment variable ZORLO_INSTALL_FILE is not defined\n"},
        {"BACKUP", "Source volume is not specified.\r\n"},
        {"BACKUP Q9 x.bak",
         " Source should be disk name or pod name in the range from A1 to H4.\r\n"},
        {"BACKUP Work", "Destination volume is not specified.\r\n"},
        {"RESTORE", "Source volume is not specified.\r\n"},
        {"RESTORE x.bak", "Destination volume is not specified.\r\n"},
        {"RESTORE x.bak Nowhere",
         "Destination should be disk name or pod name in the range from A1 to H4.\r\n"},
        {"BACKUPLIST", "Source volume is not specified.\r\n"},
        {"BACKUPLIST x.bak Nowhere",
         "Destination should be disk name or pod name in the range from A1 to H4.\r\n"},
        {"TAPELIST", "Volume is not specified.\r\n"},
        {"TAPELIST Q9", kRange},
        {"MAKEFILEIMAGE", ""},
        {"MAKETAPE", ""},
        {"MAKETAPE Q9", kRange},
    };
    auto session = SuSession();
    for (const auto& c : cases) {
        const std::string out = Type(session.get(), {c.line});
        if (c.report != nullptr) {
            EXPECT_TRUE(Reported(out, c.report, c.out)) << c.line << "\n" << out;
        } else {
            EXPECT_EQ(out, c.out) << c.line;
        }
        EXPECT_FALSE(Has(out, "(Y/N)?")) << c.line;
    }
    EXPECT_EQ(session->Finish(), 0);
    EXPECT_TRUE(fs::is_empty(node.Folder() + "/outside"));
    EXPECT_FALSE(fs::exists(node.Folder() + "/x.bak"));
    EXPECT_FALSE(fs::exists(Backup("x.bak")));
}

TEST_F(FsConsoleTransfers, TapeCommandsOnSlotsWithoutATape) {
    FsRun r = Su({"REWIND A3", "REWIND A1", "RETENSION A3", "CONTINUE A3", "CANCEL A1", "REWIND Q9",
                  "REWIND"});
    EXPECT_TRUE(Reported(r.out, "A3", "drive blank.\r\n")) << r.out;
    EXPECT_TRUE(Reported(r.out, "A1", "drive is not a streamer.\r\n")) << r.out;
    EXPECT_EQ(Count(r.out, ": drive blank.\r\n"), 3u) << r.out;
    EXPECT_EQ(Count(r.out, ": drive is not a streamer.\r\n"), 2u) << r.out;
    EXPECT_TRUE(Has(r.out, kRange)) << r.out;
    // "n" sends nothing.
    EXPECT_EQ(Su({"FORMATTAPE A3", "n"}).out,
              "WARNING: Format will destroy all data on tape.\r\n"
              "Do you wish to continue?\r\n (Y/N)? ");
    EXPECT_EQ(Su({"TAPEVOLUMES"}).out, "Volume is not specified.\r\n");
    r = Su({"TAPEVOLUMES A3"});
    EXPECT_EQ(r.out.rfind("#   1: \r\n", 0), 0u) << r.out;
    EXPECT_TRUE(Reported(r.out, "A3", "drive blank.\r\n")) << r.out;
}

// A backup that the test holds before each record it writes (the disk
// server's hold on its host-file records): the cancel without a slot comes
// before the backup can end, and the earlier backup stays as it was.
TEST_F(FsConsoleTransfers, ACancelledBackupLeavesTheEarlierOne) {
    PutBytes("Work|plan.txt", Pattern(40000, 5));
    auto session = SuSession();
    Type(session.get(), {"BACKUP A2 nightly.bak", "y"});
    ASSERT_TRUE(WaitOut(session.get(), "Slot A2: Backup complete (0 soft errors)."))
        << session->Out();
    const std::vector<uint8_t> earlier = ReadHostFile(Backup("nightly.bak"));
    ASSERT_FALSE(earlier.empty());

    WriteHostFile(Hold(), {});
    Type(session.get(), {"BACKUP A2 nightly.bak", "y"});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Backup("nightly.bak.partial")); }, kTransferMs));
    EXPECT_EQ(Type(session.get(), {"CANCEL"}), "");
    fs::remove(Hold());
    ASSERT_TRUE(WaitOut(session.get(), "Slot A2: Backup operation stopped.")) << session->Out();
    EXPECT_EQ(ReadHostFile(Backup("nightly.bak")), earlier);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Backup("nightly.bak.partial")); }, kTransferMs));
    EXPECT_EQ(session->Finish(), 0);
}

TEST_F(FsConsoleTransfers, ImagesOfTheSystemDiskAndTheirInstall) {
    const std::string path = "System|File Drawers|inst.txt";
    const std::vector<uint8_t> imaged = Pattern(3000, 7);
    PutBytes(path, imaged);
    auto session = SuSession();
    std::string out = Type(session.get(), {"MAKEFILEIMAGE img.bin /u /p", "n"});
    EXPECT_EQ(out,
              "Image type: UPDATE.\r\n"
              "File is: " +
                  Backup("img.bin") +
                  " and will NOT be overwritten.\r\n"
                  "File image scope: the |\"System\" volume.\r\n"
                  "Do you wish to continue?\r\n (Y/N)? ");
    for (const char* scope : {"/f:Overlays|nt", "/f:nt"}) {
        out = Type(session.get(), {std::string("MAKEFILEIMAGE img.bin ") + scope, "n"});
        EXPECT_TRUE(Has(out, "Image type: INSTALLATION.\r\n")) << out;
        EXPECT_TRUE(Has(out, " and will be overwritten.\r\n")) << out;
        EXPECT_TRUE(Has(out, "File image scope: Overlays|nt.\r\n")) << scope << out;
    }
    EXPECT_FALSE(fs::exists(Backup("img.bin")));
    out = Type(session.get(), {"MAKEFILEIMAGE img.bin", "y"});
    EXPECT_TRUE(Has(out, "MAKEFILEIMAGE completed no error\r\n")) << out;
    const std::vector<uint8_t> image = ReadHostFile(Backup("img.bin"));
    ASSERT_FALSE(image.empty());
    // Kept: an existing file is never touched.
    out = Type(session.get(), {"MAKEFILEIMAGE img.bin /p", "y"});
    EXPECT_TRUE(Reported(out, "A1", "failed to write file. Error: ")) << out;
    EXPECT_FALSE(Has(out, "completed no error")) << out;
    EXPECT_EQ(ReadHostFile(Backup("img.bin")), image);

    // Installing needs the System disk offline.
    out = Type(session.get(), {"INSTALL img.bin", "y"});
    EXPECT_TRUE(Has(out, "Software will be installed from the file " + Backup("img.bin") + "\n"))
        << out;
    EXPECT_TRUE(Has(out, "Are you sure you wish to install the Zorlo software\r\n")) << out;
    EXPECT_TRUE(Reported(out, "A1", "disk drive is not offline.\r\n")) << out;

    // The file changed after the image was made; the install puts it back.
    PutBytes(path, Pattern(100, 8));
    out = Type(session.get(), {"OFFLINE A2"});
    EXPECT_TRUE(Reported(out, "A2", "done.\r\n")) << out;
    out = Type(session.get(), {"OFFLINE A1"});
    EXPECT_TRUE(Reported(out, "A1", "done.\r\n")) << out;
    out = Type(session.get(), {"INSTALL img.bin", "y"});
    EXPECT_TRUE(Has(out, "Installing Zorlo software. Please wait...\r\n")) << out;
    EXPECT_TRUE(Reported(out, "A1", "done.\r\n")) << out;
    out = Type(session.get(), {"ONLINE A1"});
    EXPECT_TRUE(Reported(out, "A1", "done.\r\n")) << out;
    out = Type(session.get(), {"ONLINE A2"});
    EXPECT_TRUE(Reported(out, "A2", "done.\r\n")) << out;
    EXPECT_EQ(session->Finish(), 0);
    EXPECT_EQ(GetBytes(path), imaged);
}

// A slave server with a tape in its slot 2 (B2): Work backed up to it and
// restored from it, its sets listed.
TEST_F(FsConsoleTransfers, ASlaveServersTape) {
    const std::vector<uint8_t> plan = Pattern(20000, 9);
    PutBytes("Work|plan.txt", plan);
    const std::string dir = node.Folder() + "/slave";
    fs::create_directories(dir + "/rt");
    NodeProcess slave(
        {BinPath("vdslave"), "--data", dir + "/data", "--name", "S1", "--master", "127.0.0.1",
         "--disk", "Data:7", "--interval", "1000", "--tape", dir + "/tape.bin"},
        dir + "/slave.log",
        {"ZORLO_RUNTIME_DIR=" + dir + "/rt", "ZORLO_DIR=" + dir + "/rt",
         "ZORLO_HOST_ADDR=127.0.0.2", "ZORLO_BACKUP_DIR=" + dir + "/backups",
         "ZORLO_MSG_DIR=" + std::string(ZORLO_BIN_DIR) + "/../msg"});  // the listing's texts
    FsRun r;
    ASSERT_TRUE(WaitUntil(
        [&] {
            r = Su({"SLOTS B"});
            return Has(r.out, "Slot B1:  Disk module \"Data, #7\" is online") &&
                   Has(r.out, "Slot B2:  streamer module available");
        },
        kRealmNodeStartMs))
        << r.out << slave.Output();

    auto session = SuSession();
    // (Notices of the slots may come between the texts of a command.)
    std::string out = Type(session.get(), {"BACKUP A2 B2", "y", "y"});
    EXPECT_TRUE(Has(out,
                    "Backing up drive A2 to streamer in drive B2.\r\n"
                    "Backup type: INCREMENTAL for the last 7 day(s).\r\n"
                    "Backup mode: from beginning of tape.\r\n"
                    "Backup scope: volume A2.\r\n"
                    "Are you sure?\r\n (Y/N)? WARNING:\r\n"
                    "If this backup requires multiple tapes, the File Server may\r\n"
                    "stop responding between tapes.  Insert and continue the next tape\r\n"
                    "promptly, or back up the disk while it is offline.\r\n"
                    "Do you wish to continue?\r\n (Y/N)? "
                    "Tape rewind may take some time. Please wait...\r\n"))
        << out;
    EXPECT_TRUE(Reported(out, "A2", "remote operation is in progress.\r\n")) << out;
    ASSERT_TRUE(WaitOut(session.get(), "Slot B2: Backup complete (0 soft errors)."))
        << session->Out() << slave.Output();

    out = Type(session.get(), {"TAPEVOLUMES B2"});
    EXPECT_TRUE(Has(out, "#   1: \"Work Backup #1: ")) << out;
    EXPECT_TRUE(Has(out, "\r\n#   2: end of tape.\r\n")) << out;
    EXPECT_FALSE(Has(out, "#   3: ")) << out;

    // A detailed listing of the set, into a log of this server's System
    // disk, sent back over the pipe by the slave.
    out = Type(session.get(), {"TAPELIST B2 /v", "y"});
    EXPECT_TRUE(Has(out,
                    "Searching for a tape volume header. Please wait...\r\n"
                    "Tape volume header: \"Work Backup #1: "))
        << out;
    EXPECT_TRUE(Has(out, "Do you wish to list this volume?\r\n")) << out;
    const std::string creating = "Creating System|File Drawers|Disk Statistics|";
    ASSERT_TRUE(Has(out, creating)) << out;
    const size_t at = out.find(creating) + creating.size();
    const std::string name = out.substr(at, out.find("...\n", at) - at);
    EXPECT_EQ(name.rfind("\"Work Backup #1: ", 0), 0u) << name;
    EXPECT_TRUE(Reported(out, "B2", "remote operation is in progress.\r\n")) << out;
    ASSERT_TRUE(WaitOut(session.get(), "Slot B2: Tapelist complete."))
        << session->Out() << slave.Output();
    const ProgramRun listing = VdLog(name);
    EXPECT_EQ(listing.code, 0) << listing.output;
    EXPECT_TRUE(Has(listing.output, "\nVolume Work Backup\n")) << listing.output;
    EXPECT_TRUE(Has(listing.output, " plan.txt\n")) << listing.output;

    ASSERT_EQ(Vd({"rm", "Work|plan.txt"}).code, 0);
    out = Type(session.get(), {"RESTORE B2 A2", "y", "y"});
    EXPECT_TRUE(Has(out,
                    "Searching for a tape volume header. Please wait...\r\n"
                    "Tape volume header: \"Work Backup #1: "))
        << out;
    EXPECT_TRUE(Has(out,
                    "Do you wish to restore this volume?\r\n (Y/N)? "
                    "Restoring drive A2 from streamer in drive B2.\r\n"
                    "Source tape volume: \"Work Backup #1: "))
        << out;
    EXPECT_TRUE(Has(out, "Destination: volume A2.\r\nDo you wish to continue?\r\n")) << out;
    ASSERT_TRUE(WaitOut(session.get(), "Restore complete.")) << session->Out() << slave.Output();
    EXPECT_EQ(GetBytes("Work|plan.txt"), plan);
    EXPECT_EQ(session->Finish(), 0);
    slave.Signal(SIGTERM);
}

}  // namespace
