// The asset-manager console as its user runs it: amconsole against a node
// that Core runs with the stand-in asset manager (vdnode --am), through a
// pipe and on a pseudo-terminal; the file-service types against the node's
// own file service; and the starts that fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/realmnodes.h"

namespace {

constexpr int kConsoleMs = 60000;
constexpr char kServing[] = "amstub: serving as the Asset Manager";
constexpr char kLog[] = "System|File Drawers|uprev.log";
constexpr char kAssets[] = "System|File Drawers|Assets";

std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The stand-in's data: this node without an address and one other, 25
// vendors, an asset with an EXE and a DLL, a user, the uprev log.
std::string AssetManagerFile() {
    std::string text =
        "node 0.0.0.0 id=5 name=here second=\"second name\"\n"
        "node 10.0.0.9 id=6 name=there\n"
        "asset id=100 vendor=5 name=Tool type=2 code=15 memory=64\n"
        "exe asset=100 name=tool template=/opt/tool\n"
        "dll asset=100 name=tool.so template=/opt/tool.so\n"
        "user id=4 name=ann comment=\"the first\"\n"
        "answer 20 8 2036\n";
    text += std::string("uprevlog \"") + kLog + "\"\n";
    for (int i = 1; i <= 25; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "vendor id=%d name=\"Vendor %02d\" min=%d max=%d\n", i, i,
                      i, i + 10);
        text += line;
    }
    return text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class AmConsoleNode : public ::testing::Test {
  protected:
    AmConsoleNode() : node(test, "am", "127.0.0.1", 1) {}

    // Starts the node; with the asset manager, the stand-in's file first.
    void StartNode(bool assetManager) {
        if (assetManager) {
            std::ofstream(node.Folder() + "/realm/asset-manager.cfg") << AssetManagerFile();
            node.SetNodeArgs({"--am"});
            ASSERT_TRUE(node.Start(kServing));
        } else {
            ASSERT_TRUE(node.Start());
        }
    }
    std::vector<std::string> Settings(const std::string& dir = "") const {
        std::vector<std::string> s = node.Settings();
        s.push_back("ZORLO_DIR=" + (dir.empty() ? node.Folder() + "/data" : dir));
        return s;
    }
    // amconsole with `input` on a pipe, run to its end.
    ProgramRun Console(const std::string& input, const std::vector<std::string>& args = {},
                       const std::string& dir = "") {
        std::vector<std::string> argv = args.empty() ? std::vector<std::string>{BinPath("amconsole")}
                                                     : args;
        NodeProcess p(argv, node.Folder() + "/console" + std::to_string(++runs) + ".log",
                      Settings(dir), true);
        p.Write(input);
        p.CloseInput();
        ProgramRun r;
        EXPECT_TRUE(p.WaitExit(kConsoleMs, &r.code)) << p.Output();
        r.output = p.Output();
        return r;
    }
    std::string Requests() const {
        return NodeProcess::ReadFile(node.Folder() + "/realm/asset-manager.requests");
    }
    ProgramRun Client(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {BinPath("vdclient"), "--server", node.FileService()};
        all.insert(all.end(), args.begin(), args.end());
        return node.Run(all);
    }

    TestNode test;
    RealmNode node;
    int runs = 0;
};

TEST_F(AmConsoleNode, APipedSessionListsSendsAndEndsAtTheEndOfItsInput) {
    StartNode(true);
    const std::string local = test.root() + "/uprev.log";
    std::ofstream(local) << "uprev of Tool: done\nlast line without a newline";
    ASSERT_EQ(Client({"put", local, kLog}).code, 0);

    const ProgramRun r = Console(
        "vendor list\nuser find\nann\nvlist\nalist\n5\nn\nalist\n5\ny\nlog\n5\ny\n");
    EXPECT_EQ(r.code, 0) << r.output;

    // The automatic commands: node list, then the update of this node.
    std::string requests = Requests();
    const std::string update = "type=12 job=6 [id=5 address=127.0.0.1 name=\"" + HostName() +
                               "\" second=\"second name\" flags=a0000000]\n";
    EXPECT_EQ(requests.rfind("type=12 job=3\n" + update, 0), 0u) << requests;

    // vendor list: the title, the header and 25 rows, without pausing.
    EXPECT_NE(r.output.find("VENDORS registered with the Asset Manager:\n"
                            "Vendor ID Vendor name         Min icon  Max icon  GGTMV Flag\n"
                            "       1  Vendor 01                1        11    -----     \n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("      25  Vendor 25               25        35    -----     \n"),
              std::string::npos);
    EXPECT_EQ(r.output.find("-- More --"), std::string::npos);

    EXPECT_NE(r.output.find("User name: Command: user find. ERROR(=2036): User not found.\n"),
              std::string::npos)
        << r.output;
    // vlist is sent at once and shows the vendors.
    EXPECT_NE(r.output.find("VENDORS registered with the Asset Manager:\n"
                            "Vendor ID Vendor name         \n"
                            "       1  Vendor 01           \n"),
              std::string::npos)
        << r.output;
    // alist asks, and is sent only the second time, when answered y.
    EXPECT_EQ(Count(r.output, "Vendor ID: Do you wish to proceed with your request (y/n)? "), 3u);
    EXPECT_EQ(Count(requests, "type=26 job=0 vendor=5\n"), 1u) << requests;
    EXPECT_EQ(Count(r.output, "Data type: 75 -> DONE.\n"), 1u) << r.output;
    // log prints the uprev log, its last line whole.
    EXPECT_NE(r.output.find("uprev of Tool: done\nlast line without a newline\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(requests.find("type=78 job=0 vendor=5\n"), std::string::npos);

    // At the end of the input the console closes its connection.
    EXPECT_TRUE(WaitUntil([&] { return Requests().find("release connID=") != std::string::npos; },
                          kConsoleMs))
        << Requests();
    // Nothing a change sent was kept: the stand-in's file is as written.
    EXPECT_EQ(NodeProcess::ReadFile(node.Folder() + "/realm/asset-manager.cfg"), AssetManagerFile());
}

TEST_F(AmConsoleNode, QuitEndsTheConsoleAfterItsRequest) {
    StartNode(true);
    const ProgramRun r = Console("quit\nvendor list\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("VENDORS"), std::string::npos) << r.output;
    const std::string requests = Requests();
    EXPECT_NE(requests.find("type=1 job=1\n"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("type=4 job=3"), std::string::npos) << requests;
}

// ---------------------------------------------------------------------------
// On a terminal.

class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slave_ = ptsname(master_);
        }
    }
    ~Terminal() { TestCloseFd(&master_); }
    const std::string& slave() const { return slave_; }
    void Type(const std::string& text) { TestWriteAll(master_, text); }
    // Reads until the output (without carriage returns) holds `text` after
    // what was taken before: true, with the output up to its end taken.
    bool Expect(const std::string& text, int ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t at = seen_.find(text);
            if (at != std::string::npos) {
                taken_ = seen_.substr(0, at + text.size());
                seen_.erase(0, at + text.size());
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') seen_.push_back(buffer[i]);
            }
        }
    }
    // What the last Expect took, and what has come but is not taken yet.
    const std::string& taken() const { return taken_; }
    const std::string& pending() const { return seen_; }

  private:
    int master_ = -1;
    std::string slave_;
    std::string seen_;
    std::string taken_;
};

TEST_F(AmConsoleNode, OnATerminalListingsPauseAtEveryPage) {
    StartNode(true);
    Terminal tty;
    ASSERT_FALSE(tty.slave().empty());
    // amconsole with the terminal as its standard input and output.
    const std::string command = "exec " + BinPath("amconsole") + " <" + tty.slave() + " >" +
                                tty.slave() + " 2>&1";
    NodeProcess console({"/bin/sh", "-c", command}, node.Folder() + "/tty.log", Settings());
    ASSERT_TRUE(tty.Expect("(? - Help) > ")) << tty.pending();

    tty.Type("vendor list\r");
    ASSERT_TRUE(tty.Expect("-- More --(Enter,Space,Esc)")) << tty.pending();
    // 20 lines: the title, the header and 18 vendors.
    EXPECT_NE(tty.taken().find("Vendor 18"), std::string::npos) << tty.taken();
    EXPECT_EQ(tty.taken().find("Vendor 19"), std::string::npos) << tty.taken();
    tty.Type("\r");  // Enter: one more line
    ASSERT_TRUE(tty.Expect("-- More --(Enter,Space,Esc)")) << tty.pending();
    EXPECT_NE(tty.taken().find("Vendor 19"), std::string::npos) << tty.taken();
    EXPECT_EQ(tty.taken().find("Vendor 20"), std::string::npos) << tty.taken();
    tty.Type(" ");  // Space: a new page, which the 6 rows left do not fill
    ASSERT_TRUE(tty.Expect("(? - Help) > ")) << tty.pending();
    EXPECT_NE(tty.taken().find("Vendor 25"), std::string::npos) << tty.taken();
    EXPECT_EQ(tty.taken().find("-- More --"), std::string::npos) << tty.taken();

    tty.Type("vendor list\r");
    ASSERT_TRUE(tty.Expect("-- More --(Enter,Space,Esc)")) << tty.pending();
    tty.Type("\x1b");  // Esc ends the listing
    ASSERT_TRUE(tty.Expect("(? - Help) > ")) << tty.pending();
    EXPECT_EQ(tty.taken().find("Vendor 19"), std::string::npos) << tty.taken();

    tty.Type("quit\r");
    int32_t code = -1;
    ASSERT_TRUE(console.WaitExit(kConsoleMs, &code)) << tty.pending();
    EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// The file-service types.

TEST_F(AmConsoleNode, DynamicDatabasesAndTheDefaultUserDatabaseOnTheNodesFileService) {
    StartNode(true);
    ASSERT_EQ(Client({"mkdir", kAssets}).code, 0);
    const std::string small = test.root() + "/db";
    std::ofstream(small) << "database";
    for (const char* db : {"AM_USER", "AM_CONFIG"})
        ASSERT_EQ(Client({"put", small, std::string(kAssets) + "|" + db}).code, 0);
    auto exists = [&](const char* name) {
        return Client({"stat", std::string(kAssets) + "|" + name}).code == 0;
    };

    ProgramRun r = Console("dyn_del\nn\n");
    EXPECT_NE(r.output.find("Do you wish to proceed with your request (y/n)? "), std::string::npos);
    EXPECT_TRUE(exists("AM_USER"));
    EXPECT_TRUE(exists("AM_CONFIG"));

    r = Console("dyn_del\ny\n");
    EXPECT_NE(r.output.find("VdMUMapName(AM_NODE) failed, rc=-102.\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Data type: 93 -> DONE.\n"), std::string::npos) << r.output;
    EXPECT_FALSE(exists("AM_USER"));
    EXPECT_FALSE(exists("AM_CONFIG"));

    // "user.dft" of a folder becomes AM_USER_DFLT.
    const std::string source = test.root() + "/defaults";
    std::filesystem::create_directories(source);
    std::vector<uint8_t> bytes(3072);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    WriteHostFile(source + "/user.dft", bytes);
    const std::string got = test.root() + "/got";
    auto stored = [&] {
        std::filesystem::remove(got);
        EXPECT_EQ(Client({"get", std::string(kAssets) + "|AM_USER_DFLT", got}).code, 0);
        return ReadHostFile(got);
    };
    r = Console("dflt_yank\n" + source + "\ny\n");
    EXPECT_NE(r.output.find("Source path [a:]: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Data type: 95 -> DONE.\n"), std::string::npos) << r.output;
    EXPECT_EQ(stored(), bytes);

    // Again, from the current folder (an empty answer): still one file.
    WriteHostFile(source + "/user.dft", std::vector<uint8_t>(3072, 0x42));
    r = Console("dflt_yank\n\ny\n",
                {"/bin/sh", "-c", "cd '" + source + "' && exec " + BinPath("amconsole")});
    EXPECT_NE(r.output.find("Data type: 95 -> DONE.\n"), std::string::npos) << r.output;
    EXPECT_EQ(stored(), std::vector<uint8_t>(3072, 0x42));
    const ProgramRun list = Client({"ls", kAssets});
    EXPECT_EQ(Count(list.output, "AM_USER_DFLT"), 1u) << list.output;

    // A folder without the file: the error row, and the database stays.
    r = Console("dflt_yank\n" + source + "/none\ny\n");
    EXPECT_NE(r.output.find("ERROR: -102 with \"" + source +
                            "/none\": File or directory not found.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(stored(), std::vector<uint8_t>(3072, 0x42));
}

// ---------------------------------------------------------------------------
// Starts that fail.

TEST_F(AmConsoleNode, WithoutLocalCfgOrWithoutAnAssetManagerTheConsoleEndsWithOne) {
    StartNode(false);
    const std::string empty = test.root() + "/empty";
    std::filesystem::create_directories(empty);
    ProgramRun r = Console("", {}, empty);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(empty + "/local.cfg"), std::string::npos) << r.output;

    r = Console("vendor list\n");
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("AmAutoNode: AmCaConnEstablish failed rc= 1010\n"), std::string::npos)
        << r.output;
}

}  // namespace
