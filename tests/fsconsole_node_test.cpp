// The disk server's FS consoles on a node of real processes: vdnode starts
// Core, Conduit and Vd at 127.0.0.1 on the test's port base; console
// programs are caclient fs sessions with scripted input. The superuser's
// default password is one the test knows: the System disk is made with
// its form (ZORLO_DEFAULT_PASSWORD_FORM).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/test_env.h"
#include "platform/net/ca/fcmsg.h"
#include "tests/conduitnode.h"
#include "tests/fsconsolenode.h"
#include "tests/realmnodes.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSalt[] = "Zo";
constexpr char kSuperPassword[] = "root of all";
constexpr char kOperatorPassword[] = "op pass";
constexpr char kSystemPassword[] = "sys pass";
constexpr char16_t kService[] = u"Primary File Svc";
const std::string kSuperForm = PasswordForm(kSuperPassword, kSalt);

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class FsConsoleNode : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(node.StartSystemOnline()); }

    FsRun Fs(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
        std::vector<std::string> all = {"127.0.0.1"};
        all.insert(all.end(), args.begin(), args.end());
        return RunFs(test.root(), all, lines);
    }
    std::unique_ptr<FsClient> Session(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"127.0.0.1"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<FsClient>(test.root(), all);
    }
    // A session of `level` with `password` that runs `lines`.
    FsRun As(int level, const std::string& password, const std::vector<std::string>& lines,
             const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--level", std::to_string(level)};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> input;
        if (level >= 2 && level <= 4) input.push_back(password);
        input.insert(input.end(), lines.begin(), lines.end());
        return Fs(args, input);
    }
    // The operator and system passwords, set by the superuser.
    void SetPasswords() {
        const FsRun r = As(4, kSuperPassword,
                           {":passwd 2", "", kOperatorPassword, ":passwd 3", "", kSystemPassword});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(std::count(r.events.begin(), r.events.end(), "password change 0"), 2) << r.err;
    }
    // The index an operator login gets (it logs out at once), or -1.
    int OperatorIndex(const std::string& password = kOperatorPassword) {
        const FsRun r = As(2, password, {});
        for (const std::string& e : r.events) {
            if (e.rfind("login status 0 index ", 0) == 0) return std::atoi(e.c_str() + 21);
        }
        return -1;
    }

    ScopedEnv form{"ZORLO_DEFAULT_PASSWORD_FORM", kSuperForm};
    ScopedEnv caTimeout{"ZORLO_CA_TIMEOUT_MS", "5000"};
    ScopedEnv caTrace{"CADEBUGLEVEL", "3"};
    TestNode test;
    RealmNode node{test, "n1", "127.0.0.1", 1};
    ScopedSettings asNode{node.Settings()};
};

TEST_F(FsConsoleNode, TasksLoginsAndCommands) {
    // Every console task of the service grants an access.
    for (int task = 0; task <= 12; ++task) {
        CaClientProc open(
            {"open", "127.0.0.1", "Primary File Svc", "--task", std::to_string(task)});
        EXPECT_NE(open.Expect("granted"), "") << task;
        open.Command("quit");
        open.Wait();
    }
    EXPECT_EQ(node.Output().find("Failed to register"), std::string::npos) << node.Output();

    // Logins by level.
    struct Login {
        int level;
        std::string password;
        std::string line;
        int32_t code;
    };
    const Login logins[] = {
        {1, "", "login status 0 index 0 prompt $u$g", 0},
        {2, kOperatorPassword, "login status -5 index 0 prompt ", 1},  // no password set yet
        {4, kSuperPassword, "login status 0 index 0 prompt $u$g", 0},
        {4, "wrong", "login status -3 index 0 prompt ", 1},
        {0, "", "login status -3 index 0 prompt ", 1},
        {5, "", "login status -3 index 0 prompt ", 1},
    };
    for (const Login& l : logins) {
        const FsRun r = As(l.level, l.password, {});
        ASSERT_FALSE(r.events.empty()) << l.level;
        EXPECT_EQ(r.events[0], l.line) << l.level << "\n" << r.err;
        EXPECT_EQ(r.code, l.code) << l.level;
    }
    // Level 1 beside another level-1 session.
    auto first = Session({"--level", "1"});
    ASSERT_TRUE(first->WaitEvent("login status"));
    EXPECT_EQ(As(1, "", {}).events.at(0), "login status 0 index 0 prompt $u$g");
    EXPECT_EQ(first->Finish(), 0);

    // The unrecognised command, the logout, the prompt and the current
    // directory.
    FsRun r = As(1, "", {":id 41", "LOGOUT"});
    EXPECT_EQ(r.out, "The name specified is not recognized as a command.\r\n");
    EXPECT_EQ(Join(r.events), "login status 0 index 0 prompt $u$g\nend\nlogout\n");
    EXPECT_EQ(r.code, 0);
    r = As(4, kSuperPassword, {"PROMPT \"\"", ":prompt", ":cwd"});
    EXPECT_EQ(Join(r.events), "login status 0 index 0 prompt $u$g\nend\ntext 0\ntext 7\nlogout\n");
    EXPECT_EQ(r.out, "|System");

    // The current directory at level 4 (the command is of level 3).
    const FileId root = RealmRoot();
    ASSERT_NE(root, 0u);
    const std::string overlays = StatField(node.Client(root, {"stat", "System|Overlays"}), "id");
    struct Cd {
        std::string line;
        std::string shown;  // what the command and the :cwd after it print
    };
    const Cd steps[] = {
        {"CD ..", "|"},
        {"CD ..", "|"},
        {"CD |System|Overlays", "|System|Overlays"},
        {"CD ..|Maintenance", "|System|Maintenance"},
        {"CD nosuch", "Cannot find the path specified.\r\n|System|Maintenance"},
        {"CD \"|System|Scratch Paper\"", "The file is not a directory.\r\n|System|Maintenance"},
        {"CD " + overlays, "|System|Overlays"},
        {"CD", "|System|Overlays|System|Overlays"},
    };
    for (const Cd& step : steps) {
        r = As(4, kSuperPassword, {step.line, ":cwd"});
        EXPECT_EQ(r.out, step.shown) << step.line << "\n" << r.err;
        EXPECT_TRUE(Has(r.events, "end")) << step.line;
    }
}

TEST_F(FsConsoleNode, PasswordsAndPromptOutliveARestartAndLoginsFillTheConsoles) {
    // The operator slot of a fresh disk: the login console cannot set it.
    FsRun r = As(1, "", {":passwd 2", "anything", kOperatorPassword});
    EXPECT_TRUE(Has(r.events, "password change -3")) << r.err;
    // The superuser sets it without the old password; then the system's.
    r = As(4, kSuperPassword,
           {":passwd 2", "wrong", kOperatorPassword, ":passwd 3", "", kSystemPassword});
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "password change 0"), 2) << r.err;
    // The system console needs the old one.
    r = As(3, kSystemPassword, {":passwd 2", "wrong", "other"});
    EXPECT_TRUE(Has(r.events, "password change -3")) << r.err;
    // The login console with the right old password of a set slot.
    const std::string second = "op pass 2";
    r = As(1, "", {":passwd 2", kOperatorPassword, second});
    EXPECT_TRUE(Has(r.events, "password change 0")) << r.err;
    // A new password that is no stored form.
    r = As(1, "", {":passwd 2", PasswordForm(second, kSalt), "secret"}, {"--form"});
    EXPECT_TRUE(Has(r.events, "password change -3")) << r.err;
    EXPECT_EQ(OperatorIndex(kOperatorPassword), -1);
    EXPECT_EQ(OperatorIndex(second), 0);

    // A prompt of 300 characters is kept as its first 256.
    r = As(4, kSuperPassword, {"PROMPT " + std::string(300, 'p'), ":prompt"});
    EXPECT_TRUE(Has(r.events, "text 256")) << r.err;

    ASSERT_EQ(node.Stop(), kNodeStoppedCode);
    ASSERT_TRUE(node.StartSystemOnline());
    r = As(2, second, {":prompt"});
    EXPECT_EQ(r.events.at(0), "login status 0 index 0 prompt " + std::string(256, 'p'));
    EXPECT_EQ(r.out, std::string(256, 'p'));

    // Ten operator logins get the ten consoles; an eleventh finds none, or
    // takes the last one over.
    std::vector<std::unique_ptr<FsClient>> ops;
    for (int i = 0; i < 10; ++i) {
        ops.push_back(Session({"--level", "2"}));
        ops.back()->Line(second);
        ASSERT_TRUE(ops.back()->WaitEvent("login status")) << i;
        EXPECT_EQ(ops.back()->Events().at(0).rfind("login status 0 index " + std::to_string(i), 0),
                  0u)
            << ops.back()->Err();
    }
    r = As(2, second, {});
    EXPECT_EQ(r.events.at(0).rfind("login status -4", 0), 0u) << r.err;
    auto taker = Session({"--level", "2", "--takeover"});
    taker->Line(second);
    ASSERT_TRUE(taker->WaitEvent("login status"));
    EXPECT_EQ(taker->Events().at(0).rfind("login status 0 index 9", 0), 0u) << taker->Err();
    EXPECT_TRUE(ops[9]->WaitEvent("forced logout")) << ops[9]->Err();
    EXPECT_EQ(ops[9]->Finish(), 1) << "a forced logout ends the session";
    taker->Line(":cwd");
    EXPECT_TRUE(taker->WaitEvent("text 7")) << "the console belongs to the new login";
    for (auto& op : ops)
        op->CloseInput();
    EXPECT_EQ(taker->Finish(), 0);

    // The system console taken over.
    auto system = Session({"--level", "3"});
    system->Line(kSystemPassword);
    ASSERT_TRUE(system->WaitEvent("login status 0"));
    EXPECT_EQ(As(3, kSystemPassword, {}).events.at(0).rfind("login status -4", 0), 0u);
    r = As(3, kSystemPassword, {}, {"--takeover"});
    EXPECT_EQ(r.events.at(0).rfind("login status 0 index 0", 0), 0u) << r.err;
    EXPECT_TRUE(system->WaitEvent("forced logout")) << system->Err();
}

TEST_F(FsConsoleNode, SessionsBelongToTheirLoginsAndLevelsAreConsulted) {
    // A connection to the superuser's console without a login runs nothing.
    FsRun r = Fs({"--no-login", "--console", "12"}, {"DIR", "PROMPT changed", ":prompt"});
    // DIR, PROMPT, the prompt (answered on any connection) and the logout at
    // the end of the input.
    EXPECT_EQ(r.out,
              "This console session is not logged in.\r\n"
              "This console session is not logged in.\r\n$u$g"
              "This console session is not logged in.\r\n")
        << r.err;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(As(1, "", {":prompt"}).out, "$u$g") << "the prompt did not change";

    // Commands above the console's level.
    SetPasswords();
    r = As(2, kOperatorPassword, {"DELETE x", "PROMPT x"});
    EXPECT_EQ(r.out,
              "The command is not available at this console level.\r\n"
              "The command is not available at this console level.\r\n");
    r = As(1, "", {":id 20", ":id 3", ":id 99"});
    EXPECT_EQ(r.out,
              "The command is not available at this console level.\r\n"
              "The name specified is not recognized as a command.\r\n"
              "The name specified is not recognized as a command.\r\n");
}

TEST_F(FsConsoleNode, NoPasswordCheckCountsOnlyForALevelConduitChecked) {
    // Unchecked, on a fresh disk: the test runs as if it were asked for.
    FsRun r = As(2, "whatever", {}, {"--no-password-check"});
    EXPECT_EQ(r.events.at(0).rfind("login status -5", 0), 0u) << r.err;
    // Checked by Conduit against the security record, whose level-2 slot
    // holds the default form: granted with an empty password.
    r = As(2, kSuperPassword, {}, {"--checked"});
    EXPECT_EQ(r.events.at(0).rfind("login status 0 index 0", 0), 0u) << r.err;
    r = As(4, kSuperPassword, {":passwd 2", "", kOperatorPassword});
    ASSERT_TRUE(Has(r.events, "password change 0"));
    EXPECT_EQ(OperatorIndex(), 0);

    // No password or form is in any output, trace or log of the node.
    const ProgramRun log911 =
        node.Run({BinPath("vdclient"), "--server", node.FileService(), "911"});
    EXPECT_EQ(log911.code, 0) << log911.output;
    const std::vector<std::string> secrets = {kSuperPassword, kSuperForm, kOperatorPassword,
                                              PasswordForm(kOperatorPassword, kSalt)};
    for (const std::string& s : secrets)
        EXPECT_EQ(log911.output.find(s), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(test.root())) {
        if (!entry.is_regular_file() ||
            entry.path().string().find("/data/System") != std::string::npos)
            continue;
        const std::string text = NodeProcess::ReadFile(entry.path().string());
        for (const std::string& s : secrets)
            EXPECT_EQ(text.find(s), std::string::npos) << entry.path();
    }
}

TEST_F(FsConsoleNode, AConsoleIsFreedByTheEndOfItsOwnSessionAlone) {
    SetPasswords();
    // A session killed: its console is free again.
    auto killed = Session({"--level", "2"});
    killed->Line(kOperatorPassword);
    ASSERT_TRUE(killed->WaitEvent("login status 0 index 0"));
    killed->Line(":cwd");
    ASSERT_TRUE(killed->WaitEvent("text"));
    killed->Kill();
    EXPECT_TRUE(WaitUntil([&] { return OperatorIndex() == 0; }, 30000));

    // Another connection that ends on a console in use changes nothing.
    auto held = Session({"--level", "2"});
    held->Line(kOperatorPassword);
    ASSERT_TRUE(held->WaitEvent("login status 0 index 0"));
    held->Line(":cwd");
    ASSERT_TRUE(held->WaitEvent("text"));
    FsRun stray = Fs({"--no-login", "--console", "1"}, {":cwd"});
    EXPECT_EQ(stray.code, 1);
    EXPECT_EQ(OperatorIndex(), 1);
    held->Line(":cwd");
    EXPECT_TRUE(
        WaitUntil([&] { return held->Err().find("text 7\ntext 7") != std::string::npos; }, 20000))
        << held->Err();
    EXPECT_EQ(held->Finish(), 0);

    // A grant that is never taken up is withdrawn within its bound.
    FsRun unattached = As(2, kOperatorPassword, {}, {"--no-attach"});
    EXPECT_EQ(unattached.events.at(0).rfind("login status 0 index 0", 0), 0u) << unattached.err;
    EXPECT_EQ(unattached.code, 0);
    EXPECT_EQ(OperatorIndex(), 0);
}

TEST_F(FsConsoleNode, DamagedRecordsOfEveryCodeChangeNothingAndTheConsolesGoOn) {
    // The test is the console program: an access to the login console, and
    // a login to the superuser's console taken up.
    CASession s;
    int32_t loginConn = 0, boundConn = 0;
    ASSERT_EQ(CAOpenAccess(&s, ConduitAddress(), kService, 0, 0, &loginConn), kCaOk);
    LoginRequest login;
    login.level = 4;
    std::strcpy(login.password, kSuperForm.c_str());
    ASSERT_EQ(FcCaRqstSend(&s, loginConn, kConsoleLoginRequest, &login), kCaOk);
    // The next message of `conn` (any connection for 0): its code (-1 when
    // none came within `ms`) and the text of a 1004.
    auto next = [&](int32_t conn, int ms, std::string* text = nullptr) {
        for (;;) {
            CAMsg* m = nullptr;
            int32_t code = 0;
            uint32_t length = 0;
            if (CARecvMsg(&s, &code, &m, &length, 2, ms) != kCaOk) return -1;
            const int32_t got = conn == 0 || m->connID == conn ? m->code : 0;
            void* item = nullptr;
            if (text != nullptr && got == kConsoleText &&
                FcKdatToDataItem(kConsoleText, m->data, m->dataLen, &item) == 0)
                *text = static_cast<FcText*>(item)->text;
            TvFree(item);
            CARecvMsgDone(m);
            if (got != 0) return got;
        }
    };
    ASSERT_EQ(next(loginConn, 20000), kConsoleLoginReply);
    ASSERT_EQ(CAOpenAccess(&s, ConduitAddress(), kService, 12, 0, &boundConn), kCaOk);
    ASSERT_EQ(FcCaRqstSend(&s, boundConn, kConsoleLoginRelease, nullptr), kCaOk);

    // Records of every code, whole, cut and changed.
    std::mt19937 random(3900);
    const int32_t codes[] = {1001, 1004, 1005, 1006, 1009, 1010, 1012,
                             1013, 1014, 1015, 1016, 1018, 1017, 77};
    auto makeRecord = [&](int32_t code, std::vector<uint8_t>* stream) {
        std::vector<uint8_t> raw(9000);
        for (auto& b : raw)
            b = uint8_t(random() % 4 == 0 ? random() : 0);
        for (size_t i = 0; i < raw.size(); i += 37)
            raw[i] = 0;  // texts that end
        if (code == 1001) {
            CMCmd cmd;
            std::memcpy(cmd.bytes, raw.data(), sizeof cmd.bytes);
            const int32_t ids[] = {4, 27, 41, 0, 20, 3, 55, 999};
            PutLe32(cmd.bytes, 4, uint32_t(ids[random() % 8]));  // never the logout
            FcDataItemToKdat(code, &cmd, stream);
        } else if (code == 1009 || code == 1013) {
            // Levels the consoles know and forms that are no passwords.
            PasswordChangeRequest change;
            change.level = uint32_t(random() % 6);
            std::memset(change.oldPassword, 'a' + int(random() % 26), 26);
            std::memset(change.newPassword, 'A' + int(random() % 26), 26);
            LoginRequest req;
            req.level = change.level;
            req.takeOver = uint8_t(random());
            req.noPasswordCheck = uint8_t(random());
            std::memset(req.password, 'b', 20);
            if (code == 1009) {
                FcDataItemToKdat(code, &req, stream);
            } else {
                FcDataItemToKdat(code, &change, stream);
            }
        } else {
            FcText text;
            std::memcpy(text.text, raw.data(), sizeof text.text - 1);
            if (FcDataItemToKdat(code, &text, stream) != 0) stream->assign(raw.begin(), raw.end());
        }
        if (stream->empty()) stream->assign(raw.begin(), raw.begin() + random() % 200);
        switch (random() % 3) {
            case 0:
                stream->resize(random() % (stream->size() + 1));
                break;
            case 1:
                for (int k = 0, n = 1 + int(random() % 4); k < n && !stream->empty(); ++k)
                    (*stream)[random() % stream->size()] ^= uint8_t(1 + random() % 255);
                break;
            default:
                break;
        }
    };
    constexpr int kMessages = 3000;
    for (int i = 0; i < kMessages; ++i) {
        const int32_t code = codes[random() % std::size(codes)];
        std::vector<uint8_t> stream;
        makeRecord(code, &stream);
        const int32_t conn = random() % 2 == 0 ? loginConn : boundConn;
        const uint32_t control = random() % 5 == 0 ? kCaCtrlSuppressOutput : 0;
        ASSERT_EQ(CASendMsgOn(&s, kCaSendMsg, conn, control, 0, code, stream.data(),
                              uint32_t(stream.size())),
                  kCaOk);
        // Take what came back, without waiting.
        while (next(0, 1) != -1) {
        }
    }
    // The bound console still answers its program: a prompt of its own
    // comes back once the messages before it are done.
    CMCmd prompt;
    ASSERT_TRUE(CMCmdBuild(27, {"after the storm"}, {}, &prompt));
    ASSERT_EQ(FcCaRqstSend(&s, boundConn, kConsoleCommand, &prompt), kCaOk);
    ASSERT_EQ(FcCaRqstSend(&s, boundConn, kConsolePromptRequest, nullptr), kCaOk);
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] { return next(boundConn, 1000, &text) == kConsoleText && text == "after the storm"; },
        60000));
    CMCmd cd;
    ASSERT_TRUE(CMCmdBuild(4, {}, {}, &cd));
    ASSERT_EQ(FcCaRqstSend(&s, boundConn, kConsoleCommand, &cd), kCaOk);
    EXPECT_EQ(next(boundConn, 20000), kConsoleText);
    EXPECT_EQ(next(boundConn, 20000), kConsoleEndCommand);
    CAQuit(&s);
    // And the login console its logins.
    EXPECT_EQ(As(4, kSuperPassword, {}).events.at(0),
              "login status 0 index 0 prompt after the storm");

    ASSERT_EQ(node.Stop(), kNodeStoppedCode);
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(node.Output().find(bad), std::string::npos) << bad;
}

}  // namespace
