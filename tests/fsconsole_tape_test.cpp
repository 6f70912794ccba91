// The FS console's tape commands on a streamer of this server: a file
// server in this test program (System in A1, Work in A2) with a tape drive
// on host files in A3, and the superuser's console on a real Conduit, whose
// console program the test plays (it reads the console's texts and answers
// its questions). The commands go through the console's command table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/consolecmds.h"
#include "diskserver/admin/consolesettings.h"
#include "diskserver/admin/installcmds.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/slottransfer.h"
#include "diskserver/admin/transfercmds.h"
#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/store/container.h"
#include "diskserver/store/hosttape.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/tapeheader.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/fsconsolesession.h"

namespace fs = std::filesystem;

namespace {

constexpr char kForm[] = "ab0123456789abcdefghijklmn";
constexpr int32_t kWork = 1, kTape = 2;
constexpr int kWaitMs = 30000;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A notice of a slot's progress in a transfer, which comes whenever the
// watcher of the slots sees it, also in the middle of a command's texts.
bool IsTransferNotice(const std::string& text) {
    static const std::regex notice(
        "\r\n\\[[0-9:]{8}\\] Slot [A-H][1-4]: (Backing up|Backup complete|Restoring|Restore "
        "complete|Reading tape header|Tape ready|Rewinding tape|Rewind Completed|Tapelist)[^\r]*\r\n");
    return std::regex_match(text, notice);
}

class ConsoleTapes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new fsinteg::TestFileServer(ZORLO_BIN_DIR, TestReservePortBase(), 16, {"Work:5"});
        ASSERT_TRUE(server->ok()) << server->error();
        DirInstallPodRootOps();
        ASSERT_GE(PodLinkRoot(podTable[kWork]), 0);
        ASSERT_GE(SAInit(), 0);
        ASSERT_EQ(PipeServiceInit(), 0);  // its address is this server's in a transfer's body
        HostTapeInstall();
        // The listing logs: found from the System disk's root as Core gives
        // it to Vd, their texts from the build's catalogues.
        ASSERT_EQ(CoreSetSysRootFileId(systemRootFid.load()), 0);
        setenv("ZORLO_MSG_DIR", (std::string(ZORLO_BIN_DIR) + "/../msg").c_str(), 1);
        folder = fsinteg::MakeTempFolder("console-tapes");
        conduit = new ConduitHarness(folder, false);
        ASSERT_TRUE(conduit->ready());
        ASSERT_TRUE(conduit->Start()) << conduit->Output();
        ConsoleRegisterForTest(kConsoleLevelLogin, 0, 0);
        ConsoleRegisterForTest(kConsoleLevelSuperuser, 0, 12);
        ConsoleSetPassword(kConsoleLevelSuperuser, kForm);
        ConsoleInstallAdminOps();
    }
    static void TearDownTestSuite() {
        AdminSetConsoleOps(nullptr);
        StreamerSetOps(nullptr);
        delete conduit;
        conduit = nullptr;
        delete server;
        server = nullptr;
        fs::remove_all(folder);
    }
    void SetUp() override {
        ASSERT_NE(conduit, nullptr);
        StAbortClear();
        ASSERT_EQ(HostTapeLoad(&podTable[kTape], Tape("first")), 0);
        program = ConsoleLogInForTest(kConsoleLevelSuperuser, 0, kForm);
    }
    void TearDown() override {
        if (running.valid()) running.wait();
        ConsoleLogOutForTest(program.get(), Su(), 0);
        program.reset();
        HostTapeLoad(&podTable[kTape], "");
        StAbortClear();
    }
    static FsConsoleContext* Su() { return ConsoleByLevel(kConsoleLevelSuperuser, 0); }
    std::string Tape(const std::string& name) const {
        return folder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               "-" + name + ".tape";
    }

    // Texts up to the next input request (its prompt in *prompt) or the end
    // of the command (*prompt empty), without the notices of transfers.
    std::string Texts(std::string* prompt) {
        std::string texts, text;
        prompt->clear();
        for (;;) {
            const int32_t code = program->Next(&text, kWaitMs);
            if (code == kConsoleText) {
                all += text;
                if (!IsTransferNotice(text)) texts += text;
            } else if (code == kConsoleInputRequest) {
                *prompt = text;
                return texts;
            } else if (code == kConsoleEndCommand || code < 0) {
                if (running.valid()) running.get();
                return texts;
            }
        }
    }
    // The command arrives at the console, which dispatches it as its process
    // does: the texts up to its first question or its end.
    std::string Start(int32_t id, const std::vector<std::string>& parms,
                      const std::vector<std::string>& switches, std::string* prompt) {
        return Run(id, parms, switches, [] { ConsoleDispatch(Su()); }, prompt);
    }
    // The same with `body` in place of the command's handler.
    std::string Run(int32_t id, const std::vector<std::string>& parms,
                    const std::vector<std::string>& switches, std::function<void()> body,
                    std::string* prompt) {
        CMCmd cmd;
        EXPECT_TRUE(CMCmdBuild(id, parms, switches, &cmd));
        program->Send(kConsoleCommand, &cmd);
        EXPECT_EQ(ConsoleReceiveMessage(Su()), 0);
        running = std::async(std::launch::async, [body] {
            body();
            ConsoleEndCommand(Su());
        });
        return Texts(prompt);
    }
    std::string Answer(const std::vector<std::string>& words, std::string* prompt) {
        program->Command(0, words);
        return Texts(prompt);
    }
    std::string Answer(const std::string& word, std::string* prompt) {
        return Answer(std::vector<std::string>{word}, prompt);
    }
    // Waits until the console's texts (notices come as texts, also while a
    // command runs) have held `text` `times` times.
    bool Notice(const std::string& text, size_t times = 1) {
        std::string one;
        while (Count(all, text) < times) {
            if (program->Next(&one, kWaitMs) != kConsoleText) return false;
            all += one;
        }
        return true;
    }

    static fsinteg::TestFileServer* server;
    static ConduitHarness* conduit;
    static std::string folder;
    std::unique_ptr<ConsoleProgram> program;
    std::future<void> running;
    std::string all;  // every text the console sent
};
fsinteg::TestFileServer* ConsoleTapes::server = nullptr;
ConduitHarness* ConsoleTapes::conduit = nullptr;
std::string ConsoleTapes::folder;

TEST_F(ConsoleTapes, BackupsFromTheTapesStartItsSetsAndTheirRestore) {
    // No switches: an incremental backup of the last week, a new set from
    // the beginning of the tape, after two questions.
    std::string prompt;
    std::string out = Start(2, {"A2", "A3"}, {}, &prompt);
    EXPECT_EQ(out,
              "Backing up drive A2 to streamer in drive A3.\r\n"
              "Backup type: INCREMENTAL for the last 7 day(s).\r\n"
              "Backup mode: from beginning of tape.\r\n"
              "Backup scope: volume A2.\r\n"
              "Are you sure?\r\n");
    EXPECT_EQ(prompt, " (Y/N)? ");
    out = Answer("y", &prompt);
    EXPECT_EQ(out.rfind("WARNING:\r\n", 0), 0u) << out;
    EXPECT_EQ(prompt, " (Y/N)? ");
    out = Answer("y", &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out.rfind("Tape rewind may take some time. Please wait...\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("] Slot A2: remote operation is in progress.\r\n"), std::string::npos)
        << out;
    ASSERT_TRUE(Notice("Slot A3: Backup complete (0 soft errors)."));
    const std::string frames = HostTapeFrames(Tape("first"));
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(Count(frames, "H"), 1u) << frames;
    EXPECT_EQ(frames.front(), 'H');
    EXPECT_EQ(frames.back(), 'M');

    // A second set behind the first (a backup appended, which no switch of
    // BACKUP asks for).
    TransferRequest append;
    append.source.letter = 'A';
    append.source.digit = 2;
    append.destination.letter = 'A';
    append.destination.digit = 3;
    append.flags = kBackupFlagFull;
    append.start = 0;
    append.console = Su();
    PodSetStatus(podTable[kTape], StatusRecord{});
    SlotBackup(append);
    ASSERT_EQ(append.source.result, kConsoleInProgress) << append.source.detail;
    // The notices tell changes of the status that the watcher sees, and it
    // may see this one end where the first did: the slot itself is watched.
    ASSERT_TRUE(WaitUntil(kWaitMs, [] {
        std::lock_guard<FastSem> hold(podTable[kTape].freeSem);
        return PodStatusOf(podTable[kTape]).code == kSlotBackupComplete && podTable[kTape].busy < 0;
    }));
    ASSERT_EQ(Count(HostTapeFrames(Tape("first")), "H"), 2u);

    // The sets numbered from 1; the end of the tape ends the list silently.
    out = Start(40, {"A3"}, {}, &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out.rfind("#   1: \"Work Backup #1: ", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n#   2: \"Work Backup #1: "), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n#   3: end of tape.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("] Slot "), std::string::npos) << out;

    // The tape listing: with /c from where the tape stands, past the last
    // set now, so there is none to offer; without it from the tape's start,
    // a declined set moving on to the next.
    out = Start(39, {"A3"}, {"c"}, &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out.rfind("Searching for a tape volume header. Please wait...\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Tape volume header: "), std::string::npos) << out;
    EXPECT_NE(out.find("] Slot A3: "), std::string::npos) << out;
    out = Start(39, {"A3"}, {}, &prompt);
    EXPECT_EQ(out.rfind("Searching for a tape volume header. Please wait...\r\n"
                        "Tape volume header: \"Work Backup #1: ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Do you wish to list this volume?\r\n"), std::string::npos) << out;
    out = Answer("n", &prompt);
    EXPECT_EQ(prompt, " (Y/N)? ");
    out = Answer("y", &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out.rfind("Creating listing of \"Work Backup #1: ", 0), 0u) << out;
    EXPECT_NE(out.find("] Slot A3: remote operation is in progress.\r\n"), std::string::npos)
        << out;
    ASSERT_TRUE(Notice("Slot A3: Tapelist complete."));

    // A set declined: the next header; past the last one the failed read is
    // reported and the command ends.
    out = Start(31, {"A3", "A2"}, {}, &prompt);
    EXPECT_EQ(out.rfind("Searching for a tape volume header. Please wait...\r\n"
                        "Tape volume header: \"Work Backup #1: ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Do you wish to restore this volume?\r\n"), std::string::npos) << out;
    out = Answer("n", &prompt);
    EXPECT_EQ(
        out.rfind("Searching for a tape volume header. Please wait...\r\nTape volume header: ", 0),
        0u)
        << out;
    out = Answer("n", &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out.rfind("Searching for a tape volume header. Please wait...\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("] Slot A3: the tape is either at end of data or erased.\r\n"),
              std::string::npos)
        << out;

    // The first set taken: its confirmation, then the restore.
    out = Start(31, {"A3", "A2"}, {}, &prompt);
    out = Answer("y", &prompt);
    EXPECT_EQ(out.rfind("Restoring drive A2 from streamer in drive A3.\r\n"
                        "Source tape volume: \"Work Backup #1: ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Destination: volume A2.\r\nDo you wish to continue?\r\n"),
              std::string::npos)
        << out;
    out = Answer("y", &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_NE(out.find("] Slot A3: remote operation is in progress.\r\n"), std::string::npos)
        << out;
    EXPECT_TRUE(Notice("Slot A3: Restore complete."));
}

TEST_F(ConsoleTapes, ContinueWithoutASlotClearsTheStopThatCancelSet) {
    std::string prompt;
    EXPECT_EQ(Start(38, {}, {}, &prompt), "");
    EXPECT_TRUE(StAbortIsSet());
    EXPECT_EQ(Start(6, {}, {}, &prompt), "");
    EXPECT_FALSE(StAbortIsSet());
    // With a slot: the streamer's own operation, of which there is none.
    EXPECT_NE(Start(6, {"A3"}, {}, &prompt).find("] Slot A3: nothing to continue.\r\n"),
              std::string::npos);
    EXPECT_NE(Start(38, {"A3"}, {}, &prompt).find("] Slot A3: is idle.\r\n"), std::string::npos);
    EXPECT_FALSE(StAbortIsSet());
}

// An installation tape that is kept (/p): at the tape change a used tape is
// refused until a blank one is in the drive.
TEST_F(ConsoleTapes, AKeptInstallationTapeWantsABlankOneAtATapeChange) {
    const std::string used = Tape("used");
    ASSERT_EQ(HostTapeLoad(&podTable[kTape], used), 0);
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.time = 77;
    h.sequence = 1;
    MStrCpy(h.name, u"Old Backup");
    uint8_t raw[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(h, raw);
    ASSERT_EQ(StreamerWriteHeader(&podTable[kTape], raw), 0);
    ASSERT_EQ(HostTapeLoad(&podTable[kTape], Tape("first")), 0);
    HostTapeSetFullAfter(&podTable[kTape], 2);

    std::string prompt;
    std::string out = Start(22, {"A3"}, {"p"}, &prompt);
    EXPECT_EQ(out,
              "Tape type: INSTALLATION.\r\n"
              "Tape is in drive A3 and will NOT be erased.\r\n"
              "Tape scope: the |\"System\" volume.\r\n"
              "Do you wish to continue?\r\n");
    out = Answer("y", &prompt);
    EXPECT_EQ(out, "Current tape is full with soft error = 0.\r\n");
    EXPECT_EQ(prompt, "Please insert next tape and type \"c[ontinue]\":");
    ASSERT_EQ(HostTapeLoad(&podTable[kTape], used), 0);
    EXPECT_EQ(Answer("c", &prompt), "This is not clean tape.\r\n");
    EXPECT_EQ(prompt, "Please insert next tape and type \"c[ontinue]\":");
    ASSERT_EQ(HostTapeLoad(&podTable[kTape], Tape("second")), 0);
    out = Answer("c", &prompt);
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(out, "Writing Installation files...\r\nMAKETAPE completed no error\r\n");
    EXPECT_EQ(HostTapeFrames(used).substr(0, 1), "H");
    EXPECT_EQ(HostTapeFrames(Tape("second")).front(), 'H');
}

// The scope list typed at the console: every name of every answer, after
// a ',', until an empty answer; a name that would make the list reach 481
// characters is left out with a line saying so, and the next one still
// counts.
TEST_F(ConsoleTapes, AScopeListFromTypedNames) {
    const std::string left(470, 'x');   // 10 + ',' + 470 reaches 481
    const std::string taken(469, 'y');  // 480 fits
    std::string scope;
    std::string prompt;
    std::string out = Run(
        3, {}, {},
        [&scope] {
            TransferRequest t = ConsoleTransferRequest(Su());
            std::strcpy(t.scope, "Desktops|Old");
            ConsoleScopeList(t);
            scope = t.scope;
        },
        &prompt);
    EXPECT_EQ(out, "Press Enter when done...\r\n");
    EXPECT_EQ(prompt, "File name: ");
    EXPECT_EQ(Answer(std::vector<std::string>{"Alpha", "Beta"}, &prompt), "");
    EXPECT_EQ(prompt, "File name: ");
    EXPECT_EQ(Answer(std::vector<std::string>{left, taken}, &prompt),
              "Sorry, input line is too long!\r\nFile: " + left + " not included.\r\n");
    EXPECT_EQ(prompt, "File name: ");
    EXPECT_EQ(Answer(std::vector<std::string>{}, &prompt), "");
    EXPECT_EQ(prompt, "");
    EXPECT_EQ(scope, "Alpha,Beta," + taken);
}

}  // namespace
