// The file-system maintenance tool and the file information editors on the
// superuser's console, inside this test program on a real Conduit and on the
// console volumes; the console program is played by the test: it reads the
// console's texts and answers its input requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/consolefixture.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/consolesettings.h"
#include "diskserver/admin/fileinfo.h"
#include "diskserver/admin/fixcommand.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/iconinfo.h"
#include "platform/kernel/byteorder.h"
#include "tests/fsconsolesession.h"

namespace {

// Set once as the superuser's password and given again at each login, so both uses must stay the
// same text.
constexpr char kForm[] = "ab0123456789abcdefghijklmn";
// The tool prints this before each command request, also after a refusal or an abort, so the
// expected texts below end with it.
constexpr char kMenu[] =
    "The following commands are available:\r\n"
    "   d: mark DirEntry of file ID as free.\r\n"
    "   f: mark FsFd of file ID as free.\r\n"
    "   i: re-initialize the file system in-core information.\r\n"
    "   q: exit command.\r\n";
// Expected once, ahead of the first menu, and not repeated with the later ones.
constexpr char kSuspended[] =
    "*** File Server activity suspended while fixing the file system ***\r\n"
    "*** WARNING: Misuse can permanently damage the file system! ***\r\n";

// The format is a parameter because the tool's messages differ in case: a freed directory entry is
// reported in capitals, a cleared descriptor in small letters. The buffer has room for eight
// digits and the terminator.
std::string Hex8(FileId id, const char* format = "%08X") {
    char text[16];
    std::snprintf(text, sizeof text, format, id);
    return text;
}

// An answer's words: none for an empty line.
std::vector<std::string> Words(const char* line) {
    // An empty vector, not a vector with one empty word, is how an answer of just the return key
    // is sent.
    if (line[0] == '\0') return {};
    return {line};
}

// Two threads take part in each test. The command's body runs on its own thread and blocks at each
// input request, while the test's thread plays the console program and supplies the answers. The
// node is shared by the suite; the login, the files and the running command belong to one test.
class FixCommandTest : public ConsoleVolumesTest {
  protected:
    static void SetUpTestSuite() {
        node = new ConduitNode();
        ASSERT_TRUE(node->ready());
        ASSERT_TRUE(node->Start()) << node->Output();
        ConsoleRegisterForTest(kConsoleLevelLogin, 0, 0);
        ConsoleRegisterForTest(kConsoleLevelSuperuser, 0, 12);
        ConsoleSetPassword(kConsoleLevelSuperuser, kForm);
        ConsoleInstallAdminOps();
    }
    static void TearDownTestSuite() {
        // The operations are withdrawn while the node still exists, and only then is the node
        // deleted.
        AdminSetConsoleOps(nullptr);
        delete node;
        node = nullptr;
    }
    void SetUp() override {
        ConsoleVolumesTest::SetUp();
        // The tests rely on this nesting: plan is an entry of Work and not of the root, so looking
        // for it in the root must fail.
        work = MakeFile(root, "Work", kFdKindContainer);
        plan = MakeFile(work, "plan");
        // Each test starts with an open service, so a closed one seen later comes from the command
        // under test and not from an earlier test.
        fileServiceOpen.store(1);
        program = ConsoleLogInForTest(kConsoleLevelSuperuser, 0, kForm);
    }
    void TearDown() override {
        // Last and the tests that call get() leave the future invalid. It is still valid only when
        // a test returned early, and then the body must finish before the session it uses is
        // logged out.
        if (running.valid()) running.wait();
        ConsoleLogOutForTest(program.get(), Su(), 0);
        program.reset();
        ConsoleVolumesTest::TearDown();
    }
    static FsConsoleContext* Su() { return ConsoleByLevel(kConsoleLevelSuperuser, 0); }

    // The command arrives at the console, which runs `body` on it as its
    // process would: the texts up to the first input request.
    std::string Run(int32_t id, std::function<void()> body, std::string* prompt) {
        // The command is sent and received on this thread first, so the console already has it
        // when the body starts.
        program->Command(id);
        EXPECT_EQ(ConsoleReceiveMessage(Su()), 0);
        // The async policy is needed: a deferred body would not start until someone waited for it,
        // and UntilInput would find no texts to read.
        running = std::async(std::launch::async, [body] {
            body();
            ConsoleEndCommand(Su());
        });
        return program->UntilInput(prompt);
    }
    std::string StartFix(std::string* prompt) {
        // The number does not choose what runs here, since Run calls the given body directly; the
        // editor tests pass 35 for three different bodies.
        return Run(15, [] { FixCommand(Su()); }, prompt);
    }
    // Answers the input request: the texts up to the next one, its prompt.
    std::string Answer(const std::vector<std::string>& words, std::string* prompt) {
        program->Command(0, words);
        return program->UntilInput(prompt);
    }
    // Answers the last question of a command: its texts up to its end.
    std::string Last(const std::vector<std::string>& words) {
        program->Command(0, words);
        std::string texts, text;
        // Collects texts until the first message of another kind, so a command that asks one more
        // question than expected also ends this loop.
        for (int32_t code; (code = program->Next(&text)) == kConsoleText;)
            texts += text;
        // Joins the command's thread, so what it stored can be checked after Last returns, and
        // leaves the future invalid for TearDown.
        running.get();
        return texts;
    }

    static ConduitNode* node;
    std::unique_ptr<ConsoleProgram> program;
    std::future<void> running;
    FileId work = 0, plan = 0;
};
ConduitNode* FixCommandTest::node = nullptr;

// Walks through the d command's refusals in the order of its questions, then a declined and an
// accepted deletion. Each outcome but the last q returns to the menu within one dialogue, so the
// service stays closed throughout.
TEST_F(FixCommandTest, FreesADirectoryEntryWhileTheServiceIsClosed) {
    std::string prompt;
    EXPECT_EQ(StartFix(&prompt), std::string(kSuspended) + kMenu);
    EXPECT_EQ(prompt, "Enter command: ");
    EXPECT_EQ(fileServiceOpen.load(), 0);

    // An id that is 0 or no hexadecimal number is refused; the menu again.
    for (const char* bad : {"0", "zz"}) {
        // Commands are taken in either case: a capital D here, a small d below.
        EXPECT_EQ(Answer({"D"}, &prompt), "\r\n        *Zero DirEntry*\r\n");
        EXPECT_EQ(prompt, "Container file ID: 0x");
        EXPECT_EQ(Answer({bad}, &prompt), std::string("The container ID is invalid.\r\n") + kMenu)
            << bad;
        EXPECT_EQ(prompt, "Enter command: ");
    }
    Answer({"d"}, &prompt);
    // The first two characters are cut off because the prompt already ends in 0x. The root is
    // accepted as a container, so no text comes before the next question.
    EXPECT_EQ(Answer({Hex(root).substr(2)}, &prompt), "");
    EXPECT_EQ(prompt, "File ID: 0x");
    EXPECT_EQ(Answer({}, &prompt), std::string("The file ID is invalid.\r\n") + kMenu);
    // A container that cannot be read, an entry that is not there.
    Answer({"d"}, &prompt);
    Answer({"7fff"}, &prompt);
    // The unreadable container 7fff is reported only now: its number was well formed, so the tool
    // went on to ask for the file ID first.
    EXPECT_EQ(Answer({Hex(plan).substr(2)}, &prompt),
              std::string("The parent file ID cannot be found.  The command has aborted.\r\n") +
                  kMenu);
    Answer({"d"}, &prompt);
    Answer({Hex(root).substr(2)}, &prompt);
    EXPECT_EQ(Answer({Hex(plan).substr(2)}, &prompt),
              std::string("The file's directory entry cannot be found. The command has "
                          "aborted.\r\n") +
                  kMenu);

    // The entry, asked about first: "no" keeps it, "yes" frees it.
    for (const char* answer : {"n", "y"}) {
        Answer({"d"}, &prompt);
        Answer({Hex(work).substr(2)}, &prompt);
        char asked[128];
        // The question prints the ID without padding, while the result line below pads it to eight
        // digits.
        std::snprintf(asked, sizeof asked, "Deleting directory entry [Fid=%x name= plan ]\r\n"
                                           "Are you sure\r\n", plan);
        EXPECT_EQ(Answer({Hex(plan).substr(2)}, &prompt), asked);
        EXPECT_EQ(prompt, " (Y/N)? ");
        const std::string done = Answer({answer}, &prompt);
        if (answer[0] == 'n') {
            EXPECT_EQ(done, std::string("Command aborted.\r\n") + kMenu);
            EXPECT_EQ(List(work).size(), 1u);
        } else {
            EXPECT_EQ(done, "Directory entry with Fid= " + Hex8(plan) + " in dirFid= " +
                                Hex8(work) + " has been deleted.\r\n" + kMenu);
            EXPECT_TRUE(List(work).empty());
        }
    }
    // Freeing an entry and freeing a descriptor are separate commands; d leaves the file's
    // descriptor in use although no entry in Work leads to it.
    EXPECT_EQ(StatusOf(plan).flags & kFdInUse, kFdInUse) << "the descriptor itself stays";

    EXPECT_EQ(Last({"q"}), "Done.\r\n*** File Server activity resumed ***\r\n");
    EXPECT_EQ(fileServiceOpen.load(), 1);
}

TEST_F(FixCommandTest, ClearsADescriptorReadByItsBlock) {
    std::string prompt;
    StartFix(&prompt);
    const VolumeRecord& vol = Vol();
    struct Refusal {
        FileId id;
        std::string text;
    };
    // Each ID is refused at a different step and with its own text: one taken for the root, one
    // whose index equals the volume's descriptor count, and one on another volume. None reaches
    // the confirmation question.
    const Refusal refusals[] = {
        {root & 0xFC1F0000u, "The file ID specified is the ROOT file ID.  The command has aborted."},
        {FileIdEncode(vol.dcb.fidFormat, 2, vol.dcb.descriptors, 1),
         "The FsGetFdBuffer call has failed. The command has aborted."},
        {0x00050001u, "An invalid or nonexistant file ID was specified."},  // volume 5
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(Answer({"f"}, &prompt), "\r\n        *Zero the file ID*\r\n");
        EXPECT_EQ(prompt, "File ID: 0x");
        EXPECT_EQ(Answer({Hex(r.id).substr(2)}, &prompt), r.text + "\r\n" + kMenu) << r.text;
    }

    // An id of an older instance of the descriptor: the note, then the
    // question as for any other.
    ASSERT_GT(WriteBytes(plan, kForkData, 0, Pattern(3000, 1)), 0);
    const FileIdParts parts = FileIdDecode(vol.dcb.fidFormat, plan);
    // Volume and index are unchanged, so the ID still leads to plan's descriptor and only the
    // instance differs.
    const FileId stale =
        FileIdEncode(vol.dcb.fidFormat, parts.volume, parts.index, parts.generation + 1);
    Answer({"f"}, &prompt);
    char asked[160];
    // The ID is shown as typed, but the container and the instance come from the descriptor
    // itself, which is why the unchanged generation is expected here.
    std::snprintf(asked, sizeof asked,
                  "NOTE: instances do not match.\r\n"
                  "Deleting file descriptor with Fid=%08x [dirFid=%08x, inst=%x]\r\n"
                  "Are you sure\r\n",
                  stale, work, parts.generation);
    EXPECT_EQ(Answer({Hex(stale).substr(2)}, &prompt), asked);
    EXPECT_EQ(Answer({"y"}, &prompt),
              "File descriptor of Fid=" + Hex8(stale, "%08x") + " has been cleared\r\n" + kMenu);
    std::vector<uint8_t> st(kFileStatusBytes);
    // Asked with plan's own ID, not the mismatched one, to show that the clearing reached the real
    // descriptor.
    EXPECT_EQ(DirGetFileStatus(plan, st.data()), kFsNotFound) << "no longer in use";
    const int32_t block = FsFdBlock(plan);
    ASSERT_GT(block, 0);
    FsBuffer* buf = nullptr;
    // The block is read through the cache because the status call no longer returns anything for
    // this file. The buffer is held until PutBuffer, and fd points into it, so the checks must
    // come before that.
    ASSERT_EQ(GetBuffer(static_cast<int16_t>(parts.volume), block, &buf), 0);
    const uint8_t* fd = FsBufData(buf);
    // The flags are the 16-bit word at offset 0 and the container's ID is the 32-bit word at
    // offset 4; only the in-use bit is expected to go.
    EXPECT_EQ(GetLe16(fd, 0) & kFdInUse, 0);
    EXPECT_EQ(GetLe32(fd, 4), work) << "the rest of the status stays";
    EXPECT_EQ(std::vector<uint8_t>(fd + 600, fd + 1024), std::vector<uint8_t>(424, 0));
    PutBuffer(buf);
    Last({"q"});
}

TEST_F(FixCommandTest, AGoneSessionEndsTheDialogueAndOpensTheService) {
    std::string prompt;
    StartFix(&prompt);
    Answer({"d"}, &prompt);
    EXPECT_EQ(prompt, "Container file ID: 0x");
    EXPECT_EQ(fileServiceOpen.load(), 0);
    // The console program goes away in the middle of the dialogue.
    CAReleaseAccess(&program->s, program->conn);
    // The wait has a limit so that a dialogue still blocked on an answer is reported as a failure
    // at this point.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the dialogue still waits for an answer";
    running.get();
    // The service is open again although q was never typed, so leaving by a lost session must
    // reopen it too.
    EXPECT_EQ(fileServiceOpen.load(), 1);
    // The console's next cycle ends its login.
    EXPECT_EQ(Su()->session.agent.sessionEnded, 1);
    ConsoleLogout(Su());
    EXPECT_FALSE(ConsoleInUse(kConsoleLevelSuperuser, 0));
    // TearDown logs out through this pointer, so the test leaves a fresh login in place of the
    // ended one.
    program = ConsoleLogInForTest(kConsoleLevelSuperuser, 0, kForm);
}

TEST_F(FixCommandTest, AnEditorWhoseSessionEndsStopsAsking) {
    const FileStatus before = StatusOf(plan);
    std::string prompt;
    int32_t result = 0;
    // The edit is passed as confirmed, so no final question would stop it from being stored. The
    // result is captured by reference and read only after get() has joined the thread.
    Run(35, [this, &result] { result = EditFileStatus(plan, true, Su()); }, &prompt);
    Answer({"1234"}, &prompt);
    EXPECT_EQ(prompt, "Last modified date (" + Hex(before.modified).substr(2) + "): ");
    CAReleaseAccess(&program->s, program->conn);
    // Ten more fields would be asked for; none waits for an answer.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    running.get();
    EXPECT_EQ(result, kConsoleSessionGone);
    EXPECT_EQ(Su()->session.agent.sessionEnded, 1);
    ConsoleLogout(Su());
    program = ConsoleLogInForTest(kConsoleLevelSuperuser, 0, kForm);
    // The answer 1234 was accepted for the creation date, as the next prompt showed, yet the
    // stored date is unchanged: nothing is written field by field.
    EXPECT_EQ(StatusOf(plan).created, before.created) << "a half-made edit is not stored";
}

TEST_F(FixCommandTest, ReinitialisesADiskAndPutsItBackOnline) {
    std::string prompt;
    StartFix(&prompt);
    EXPECT_EQ(Answer({"i"}, &prompt), "\r\n        *Re-initialize the File System*\r\n");
    EXPECT_EQ(prompt, "Initialize disk in which slot: ");
    EXPECT_EQ(Answer({"Z9"}, &prompt),
              std::string("The slot is invalid. The command has aborted.\r\n") + kMenu);
    Answer({"i"}, &prompt);
    // A small letter is accepted in the slot name, and a valid slot leads to a confirmation before
    // anything happens.
    EXPECT_EQ(Answer({"a1"}, &prompt), "Do you wish to continue\r\n");
    EXPECT_EQ(Answer({"y"}, &prompt), std::string("Initialization return code: 0.\r\n") + kMenu);
    EXPECT_EQ(Vol().diskState.load(), kDiskOnline);
    // Slot A1 is entry 0 of the table; the slot and the volume must both report the disk online.
    EXPECT_EQ(podTable[0].status.code, kDiskOnline);
    // The path still leads to the same file ID, so the command renewed the in-core information and
    // did not erase the disk.
    EXPECT_EQ(ConsolePathToId("|System|Work|plan"), int32_t(plan)) << "its files are served";
    // A slot that holds nothing goes to the result reporter.
    Answer({"i"}, &prompt);
    Answer({"A4"}, &prompt);
    const std::string reported = Answer({"y"}, &prompt);
    // Only the end of the report is compared, since other text precedes it.
    EXPECT_NE(reported.find("] Slot A4: drive empty."), std::string::npos) << reported;
    Last({"q"});
}

TEST_F(FixCommandTest, EditorsAskForEachFieldAndKeepEmptyAnswers) {
    FileStatus before = StatusOf(plan);
    std::string prompt;
    std::string texts = Run(35, [this] { EditFileStatus(plan, false, Su()); }, &prompt);
    EXPECT_EQ(texts, "Enter FileStatus hex values (<return> to not modify).\r\n");
    char expected[64];
    std::snprintf(expected, sizeof expected, "Creation date (%x): ", before.created);
    EXPECT_EQ(prompt, expected);
    Answer({}, &prompt);            // created kept
    Answer({"5f5e1000"}, &prompt);  // modified
    Answer({}, &prompt);            // object modified kept
    texts = Answer({}, &prompt);    // last read kept
    EXPECT_EQ(texts, "Note: PublicRO=20, PublicRW=2, InheritsRO=10, InheritsRW=1\r\n");
    std::snprintf(expected, sizeof expected, "Protection (%x): ", before.protection & 0xFF);
    EXPECT_EQ(prompt, expected);
    // These answer the protection, the owner, the two read/write keys and the two read-only keys,
    // in that order. An empty one keeps its value, so the second read/write key and the first
    // read-only key stay as they were.
    const std::vector<std::string> rest = {"22", "9", "f", "", "", "3"};
    const char* prompts[] = {"Owner id (%x): ", "Read/Write Keys [0] (%08x): ",
                             "Read/Write Keys [1] (%08x): ", "Read Only Keys [0] (%08x): ",
                             "Read Only Keys [1] (%08x): "};
    const uint32_t shown[] = {before.owner, before.rwKeys[0], before.rwKeys[1], before.roKeys[0],
                              before.roKeys[1]};
    // Answer i goes to the question already on the screen, and prompts[i] is the one that follows:
    // "22" answers the protection and brings up the owner. The sixth answer is left out because a
    // confirmation follows it, not another field.
    for (size_t i = 0; i + 1 < rest.size(); ++i) {
        Answer(Words(rest[i].c_str()), &prompt);
        std::snprintf(expected, sizeof expected, prompts[i], shown[i]);
        EXPECT_EQ(prompt, expected) << i;
    }
    EXPECT_EQ(Answer({rest.back()}, &prompt), "Changing file status. Are you sure\r\n");
    EXPECT_EQ(Last({"y"}), "");
    const FileStatus after = StatusOf(plan);
    EXPECT_EQ(after.modified, 0x5f5e1000u);
    EXPECT_EQ(after.objectModified, before.objectModified);
    EXPECT_EQ(after.protection, 0x22);
    EXPECT_EQ(after.owner, 9u);
    EXPECT_EQ(after.rwKeys[0], 0xFu);
    EXPECT_EQ(after.roKeys[1], 3u);

    // The icon editor: decimal, hexadecimal where the prompt says so; a "no"
    // stores nothing, a confirmed edit asks nothing.
    for (bool confirmed : {false, true}) {
        texts = Run(35, [this, confirmed] { EditIconInfo(plan, confirmed, Su()); }, &prompt);
        EXPECT_EQ(texts, "Enter IconType's values (<return> to not modify):\r\n");
        EXPECT_EQ(prompt, "Row on desktop grid (0):");
        // Nine answers, taken in order: row -3, column 12, flags ff, then 100 for the window's x,
        // 640 for its width and 7 for the colour, with empty ones between them. The tenth, the
        // icon-specific bits, is given below.
        for (const char* a : {"-3", "12", "ff", "", "100", "", "640", "", "7"})
            Answer(Words(a), &prompt);
        EXPECT_EQ(prompt, "Icon-specific bits (hex) (0):");
        if (!confirmed) {
            EXPECT_EQ(Answer({"beef"}, &prompt), "Changing icon info. Are you sure\r\n");
            EXPECT_EQ(Last({"n"}), "");
            IconInfo kept;
            ASSERT_EQ(DirGetIconInfo(work, plan, &kept), 0);
            EXPECT_EQ(kept.row, 0);
        } else {
            // A confirmed edit ends with its last field, so this answer is read to the command's
            // end and not to another prompt.
            EXPECT_EQ(Last({"beef"}), "");
        }
    }
    IconInfo icon;
    ASSERT_EQ(DirGetIconInfo(work, plan, &icon), 0);
    EXPECT_EQ(icon.row, -3);
    EXPECT_EQ(icon.column, 12);
    // The answer ff was read as hexadecimal, while 12 and 640 were read as decimal.
    EXPECT_EQ(icon.flags, 0xFF);
    EXPECT_EQ(icon.windowX, 100);
    EXPECT_EQ(icon.windowWidth, 640);
    EXPECT_EQ(icon.color, 7);
    EXPECT_EQ(icon.bits, 0xBEEFu);

    // The options: asked about unless confirmed.
    texts = Run(35, [this] { SetTrashOptions(plan, false, Su()); }, &prompt);
    EXPECT_EQ(texts, "Setting TRASH options. Are you sure\r\n");
    EXPECT_EQ(Last({"y"}), "");
    // The options are checked by the size recorded in the file's status, not by their contents.
    EXPECT_EQ(StatusOf(plan).optionsSize, 512u);
}

}  // namespace
