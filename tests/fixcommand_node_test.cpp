// The file-system maintenance tool (FIX, command 15) on a node of real
// processes: vdnode starts Core, Conduit and Vd; the superuser's console is
// a caclient fs session, the file service's clients are vdclient runs. The
// superuser's password is one the test knows: the System disk is made with
// its form (ZORLO_DEFAULT_PASSWORD_FORM).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/test_env.h"
#include "tests/fsconsolenode.h"
#include "tests/realmnodes.h"

namespace {

constexpr char kSalt[] = "Zo";
constexpr char kSuperPassword[] = "root of all";
constexpr char kOperatorPassword[] = "op pass";
constexpr char kSuspended[] = "*** File Server activity suspended while fixing the file system ***";
constexpr char kResumed[] = "*** File Server activity resumed ***";
constexpr char kMenuPrompt[] = "Enter command: ";
constexpr int kCaTimeoutMs = 5000;
// A vdclient request the file service does not answer gives up after the
// client library's 30 s.
constexpr int kNoAnswerMs = 30000 + 15000;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The value of a "name   0x..." line of vdclient stat, without its "0x".
std::string StatHex(const std::string& output, const std::string& name) {
    const size_t at = output.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    const size_t x = output.find("0x", at);
    const size_t end = output.find('\n', x);
    return output.substr(x + 2, end - x - 2);
}

class FixCommandNode : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(node.StartSystemOnline());
        root = RealmRoot();
        ASSERT_NE(root, 0u);
        const std::string local = test.root() + "/plan.txt";
        std::ofstream(local) << "the plan, as it was put\n";
        const ProgramRun made = Client({"mkdir", "System|File Drawers|Work"});
        ASSERT_EQ(made.code, 0) << made.output;
        const ProgramRun put = Client({"put", local, "System|File Drawers|Work|plan.txt"});
        ASSERT_EQ(put.code, 0) << put.output;
    }

    ProgramRun Client(const std::vector<std::string>& args) const {
        return node.Client(root, args);
    }
    bool Listed(const std::string& path, const std::string& name) const {
        const ProgramRun r = Client({"ls", path});
        return r.code == 0 && r.output.find(name) != std::string::npos;
    }

    // A console session of `level`, its password already sent.
    std::unique_ptr<FsClient> Console(int level, const std::string& password) {
        auto c = std::make_unique<FsClient>(
            test.root(), std::vector<std::string>{"127.0.0.1", "--level", std::to_string(level)});
        c->Line(password);
        EXPECT_TRUE(c->WaitEvent("login status 0 ")) << c->Err();
        return c;
    }
    // Waits until the console's output holds `text` `n` times.
    static bool WaitOut(const FsClient& c, const std::string& text, size_t n = 1,
                        int ms = 30000) {
        return WaitUntil([&] { return Count(c.Out(), text) >= n; }, ms);
    }

    ScopedEnv form{"ZORLO_DEFAULT_PASSWORD_FORM", PasswordForm(kSuperPassword, kSalt)};
    ScopedEnv caTimeout{"ZORLO_CA_TIMEOUT_MS", std::to_string(kCaTimeoutMs)};
    TestNode test;
    RealmNode node{test, "n1", "127.0.0.1", 1};
    ScopedSettings asNode{node.Settings()};
    FileId root = 0;
};

TEST_F(FixCommandNode, TheServiceWaitsWhileAnEntryIsFreedAndADiskIsMountedAgain) {
    const ProgramRun stat = Client({"stat", "System|File Drawers|Work|plan.txt"});
    ASSERT_EQ(stat.code, 0) << stat.output;
    const std::string fid = StatHex(stat.output, "id");
    const std::string folder = StatHex(stat.output, "container");
    ASSERT_FALSE(fid.empty());

    auto su = Console(4, kSuperPassword);
    su->Line("FIX");
    ASSERT_TRUE(WaitOut(*su, kMenuPrompt)) << su->Out();
    EXPECT_NE(su->Out().find(kSuspended), std::string::npos) << su->Out();
    EXPECT_NE(su->Out().find("*** WARNING: Misuse can permanently damage the file system! ***"),
              std::string::npos);

    // No answer while the dialogue runs: the client gives up.
    const ProgramRun refused = Client({"ls", "System|File Drawers|Work"});
    EXPECT_NE(refused.code, 0) << refused.output;

    // "i" on A1, the System disk, while it is online.
    for (const char* line : {"i", "A1", "y"})
        su->Line(line);
    ASSERT_TRUE(WaitOut(*su, "Initialization return code: 0.")) << su->Out();
    ASSERT_TRUE(WaitOut(*su, kMenuPrompt, 2)) << su->Out();

    // "d" on the entry that put made.
    for (const std::string& line : {std::string("d"), folder, fid, std::string("y")})
        su->Line(line);
    ASSERT_TRUE(WaitOut(*su, "has been deleted.")) << su->Out();
    su->Line("q");
    ASSERT_TRUE(WaitOut(*su, kResumed)) << su->Out();
    EXPECT_EQ(su->Finish(), 0) << su->Err();

    // Served again, still online, without the freed entry.
    EXPECT_FALSE(Listed("System|File Drawers|Work", "plan.txt"));
    const ProgramRun drawers = Client({"ls", "System|File Drawers"});
    EXPECT_EQ(drawers.code, 0) << drawers.output;
    EXPECT_NE(drawers.output.find("Work"), std::string::npos) << drawers.output;
}

TEST_F(FixCommandNode, ARemountedSystemDiskServesWhatWasPutBefore) {
    auto su = Console(4, kSuperPassword);
    for (const char* line : {"FIX", "i", "a1", "y", "q"})
        su->Line(line);
    ASSERT_TRUE(WaitOut(*su, kResumed)) << su->Out();
    EXPECT_NE(su->Out().find("Initialization return code: 0."), std::string::npos) << su->Out();
    EXPECT_EQ(su->Finish(), 0) << su->Err();
    const std::string back = test.root() + "/back.txt";
    const ProgramRun get = Client({"get", "System|File Drawers|Work|plan.txt", back});
    ASSERT_EQ(get.code, 0) << get.output;
    std::ifstream in(back);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "the plan, as it was put");
}

TEST_F(FixCommandNode, AKilledConsoleLeavesTheServiceOpen) {
    auto su = Console(4, kSuperPassword);
    su->Line("FIX");
    ASSERT_TRUE(WaitOut(*su, kMenuPrompt)) << su->Out();
    su->Kill();
    int32_t code = 0;
    su->WaitExit(10000, &code);
    // At the latest once the console agent's wait has passed, the file
    // service answers again, and the host console says so.
    EXPECT_TRUE(WaitUntil([&] { return node.Output().find(kResumed) != std::string::npos; },
                          kCaTimeoutMs + 20000))
        << node.Output();
    EXPECT_TRUE(Listed("System|File Drawers|Work", "plan.txt"));
}

TEST_F(FixCommandNode, AnOperatorConsoleIsRefused) {
    // A fresh disk refuses level 2 (-5) until the superuser sets its password.
    auto su = Console(4, kSuperPassword);
    for (const std::string& line : {std::string(":passwd 2"), std::string(""),
                                    std::string(kOperatorPassword)})
        su->Line(line);
    ASSERT_TRUE(su->WaitEvent("password change 0")) << su->Err();
    EXPECT_EQ(su->Finish(), 0);

    auto op = Console(2, kOperatorPassword);
    op->Line("FIX");
    ASSERT_TRUE(WaitOut(*op, "The command is not available at this console level.")) << op->Out();
    EXPECT_EQ(op->Out().find(kSuspended), std::string::npos) << op->Out();
    EXPECT_TRUE(Listed("System|File Drawers|Work", "plan.txt")) << "the service stays open";
    EXPECT_EQ(op->Finish(), 0) << op->Err();
}

}  // namespace
