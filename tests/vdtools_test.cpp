// vdclient and vdnode as a user meets them, on real nodes: puts that never
// lose data, folders and names refused before anything is made, statuses in
// words, the 911 log as text, the no-node hint, and the start-up failures of
// vdnode named while the first node keeps serving.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/report911.h"
#include "platform/kernel/test_env.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"
#include "tests/nodeclient.h"
#include "tests/nodeprocess.h"

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr char kServed[] = "the System disk is served";
constexpr char kDrawer[] = "System|File Drawers";

using ToolRun = ProgramRun;

// Runs a program of build/bin (named first) to its end.
ToolRun Tool(const TestNode& node, std::vector<std::string> args) {
    args[0] = BinPath(args[0].c_str());
    return RunProgram(node, args);
}

ToolRun Client(const TestNode& node, std::vector<std::string> args) {
    args.insert(args.begin(), "vdclient");
    return Tool(node, args);
}

std::vector<uint8_t> Pattern(size_t bytes, int seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<uint8_t>((i * 131 + seed * 7) ^ (i >> 9));
    return v;
}

// A node under vdnode that serves its System disk, stopped by SIGTERM at the end.
class ServingNode {
  public:
    ServingNode(const TestNode& node, std::vector<std::string> extra = {},
                const std::string& log = "node.log")
        : process_(Args(node, extra), node.root() + "/" + log) {}
    ~ServingNode() {
        process_.Signal(SIGTERM);
        int32_t code = -1;
        process_.WaitExit(kStopMs, &code);
    }
    bool Up() { return process_.WaitFor(kServed, kStartMs); }
    NodeProcess& process() { return process_; }

  private:
    static std::vector<std::string> Args(const TestNode& node, std::vector<std::string> extra) {
        std::vector<std::string> a = {BinPath("vdnode"), "--data", node.data()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    NodeProcess process_;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a client says when no node answers on this host at the test's port
// base.
std::string NoServerText() {
    const int base = std::atoi(std::getenv("ZORLO_PORT_BASE"));
    return "no disk server answers on 127.0.0.1 port " + std::to_string(base + 8) +
           " (ZORLO_PORT_BASE=" + std::to_string(base) +
           "); is a node running with the same ZORLO_PORT_BASE and ZORLO_RUNTIME_DIR?";
}

// The name of the first entry of the drawer that begins with `prefix`, or
// "" (vdclient ls: kind, size, time and name, the name last).
std::string FreshEntry(const TestNode& node, const std::string& prefix) {
    const ToolRun r = Client(node, {"ls", kDrawer});
    const size_t at = r.output.find(" " + prefix);
    if (at == std::string::npos) return "";
    const size_t end = r.output.find('\n', at);
    return r.output.substr(at + 1, end == std::string::npos ? end : end - at - 1);
}

// A listing of more entries than go out at once: every entry has its line,
// in the folder's order, with its own kind, size and name.
TEST(VdClientOnNode, ListsAFolderOfManyEntriesInItsOrder) {
    TestNode node;
    ServingNode vdnode(node);
    ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
    const FileId root = ConnectAsAdministrator();
    ASSERT_NE(root, 0u);
    const int32_t drawers = VdMMapName(root, kDrawer);
    ASSERT_GT(drawers, 0);
    const int32_t folder = VdMCreate(static_cast<FileId>(drawers), "many", nullptr, 1);
    ASSERT_GT(folder, 0);
    constexpr int kEntries = 1100;
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "entry " + std::to_string(i);
        const bool sub = i % 100 == 7;
        const int32_t f =
            VdMCreate(static_cast<FileId>(folder), name.c_str(), nullptr, sub ? 1 : 0);
        ASSERT_GT(f, 0);
        if (!sub && i % 10 == 3) {
            const int32_t h = VdOpen(static_cast<FileId>(f), nullptr);
            const std::vector<uint8_t> data(static_cast<size_t>(i), 'x');
            ASSERT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(i)), i);
            VdClose(h);
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-6s %12s", sub ? "folder" : "file",
                      sub ? "-" : std::to_string(i % 10 == 3 ? i : 0).c_str());
        expected.push_back(std::string(line) + "|" + name);
    }
    const ToolRun ls = Client(node, {"ls", std::string(kDrawer) + "|many"});
    ASSERT_EQ(ls.code, 0) << ls.output;
    std::vector<std::string> got;
    std::istringstream lines(ls.output);
    for (std::string line; std::getline(lines, line);) {
        // kind and size, then the time (19 characters) and the name
        if (line.size() < 42) continue;
        got.push_back(line.substr(0, 19) + "|" + line.substr(42));
    }
    EXPECT_EQ(got, expected);
}

TEST(VdClientOnNode, PutsNeverLoseWhatTheyReplace) {
    TestNode node;
    ServingNode vdnode(node, {"--pod-mib", "4"});  // a small volume to fill
    ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
    const std::string dir = node.root();

    // A folder as the destination: the file goes into it, every entry stays.
    const ToolRun before = Client(node, {"ls", kDrawer});
    ASSERT_EQ(before.code, 0) << before.output;
    const std::vector<uint8_t> small = Pattern(100000, 1);
    WriteHostFile(dir + "/keep", small);
    ToolRun r = Client(node, {"put", dir + "/keep", kDrawer});
    ASSERT_EQ(r.code, 0) << r.output;
    const ToolRun after = Client(node, {"ls", kDrawer});
    for (const char* name : {"Error Logs", "Disk Statistics"}) {
        EXPECT_TRUE(Has(before.output, name)) << before.output;
        EXPECT_TRUE(Has(after.output, name)) << after.output;
    }
    EXPECT_TRUE(Has(after.output, "100000")) << after.output;
    EXPECT_EQ(Client(node, {"ls", "System|File Drawers|Error Logs"}).code, 0);
    ASSERT_EQ(Client(node, {"get", "System|File Drawers|keep", dir + "/back"}).code, 0);
    EXPECT_EQ(ReadHostFile(dir + "/back"), small);

    // Over an existing file, onto a volume the new data do not fit: refused
    // in words, and the old file reads back byte for byte.
    WriteHostFile(dir + "/big", Pattern(6u << 20, 2));
    r = Client(node, {"put", dir + "/big", "System|File Drawers|keep"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "vdclient: put 'System|File Drawers|keep': volume full (-108)"))
        << r.output;
    ASSERT_EQ(Client(node, {"get", "System|File Drawers|keep", dir + "/back"}).code, 0);
    EXPECT_EQ(ReadHostFile(dir + "/back"), small);

    // A new name that does not fit leaves no entry, and no fresh file either.
    r = Client(node, {"put", dir + "/big", "System|File Drawers|new"});
    EXPECT_EQ(r.code, 1) << r.output;
    const ToolRun now = Client(node, {"ls", kDrawer});
    EXPECT_FALSE(Has(now.output, " new\n")) << now.output;
    EXPECT_FALSE(Has(now.output, "~put")) << now.output;
    EXPECT_EQ(Client(node, {"stat", "System|File Drawers|new"}).code, 1);

    // A put killed outright (SIGKILL) leaves its fresh file; the next put
    // that finds no room names it, with the command that removes it.
    {
        NodeProcess killed({BinPath("vdclient"), "put", "-", "System|File Drawers|keep"},
                           dir + "/killed.log", {}, true);
        // The write returns once the put has taken all but what the pipe
        // holds (64 KiB): it reads its source, so its fresh file is made.
        const std::vector<uint8_t> part = Pattern(1u << 20, 4);
        killed.Write(std::string(part.begin(), part.end()));
        ASSERT_FALSE(FreshEntry(node, "~put ").empty()) << killed.Output();
        killed.Signal(SIGKILL);
        int32_t code = 0;
        ASSERT_TRUE(killed.WaitExit(kStopMs, &code));
    }
    const std::string leftover = FreshEntry(node, "~put ");
    ASSERT_FALSE(leftover.empty());
    r = Client(node, {"put", dir + "/big", "System|File Drawers|keep"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "vdclient: 'System|File Drawers|" + leftover +
                                  "' is left by an earlier put that was killed; vdclient rm "
                                  "'System|File Drawers|" +
                                  leftover + "' removes it"))
        << r.output;
    ASSERT_EQ(Client(node, {"rm", std::string(kDrawer) + "|" + leftover}).code, 0);

    // The space those puts took is free again: a put that fits replaces the file.
    const std::vector<uint8_t> fits = Pattern(1500000, 3);
    WriteHostFile(dir + "/fits", fits);
    r = Client(node, {"put", dir + "/fits", "System|File Drawers|keep"});
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_EQ(Client(node, {"get", "System|File Drawers|keep", dir + "/back"}).code, 0);
    EXPECT_EQ(ReadHostFile(dir + "/back"), fits);

    // Local sources that cannot be read are refused before anything is made.
    std::filesystem::create_directories(dir + "/folder");
    struct Bad {
        std::string local;
        const char* reason;
    };
    for (const Bad& b : {Bad{dir + "/folder", "Is a directory"},
                         Bad{dir + "/missing", "No such file or directory"}}) {
        r = Client(node, {"put", b.local, "System|File Drawers|made"});
        EXPECT_EQ(r.code, 1) << b.local;
        EXPECT_TRUE(Has(r.output, b.reason)) << r.output;
    }
    EXPECT_FALSE(Has(Client(node, {"ls", kDrawer}).output, "made"));
}

// Ctrl-C during a put (whose source, standard input, the test holds open)
// and during a get (stopped while its host file is half written): the fresh
// file goes before vdclient ends with 130, the folder lists what it did, and
// the old file reads back whole.
TEST(VdClientOnNode, AnInterruptedPutOrGetLeavesNothingBehind) {
    TestNode node;
    ServingNode vdnode(node);
    ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
    const std::string dir = node.root();
    const std::string path = std::string(kDrawer) + "|big.bin";
    const std::vector<uint8_t> old = Pattern(64u << 20, 5);
    WriteHostFile(dir + "/old.bin", old);
    ASSERT_EQ(Client(node, {"put", dir + "/old.bin", path}).code, 0);
    const ToolRun before = Client(node, {"ls", kDrawer});
    ASSERT_EQ(before.code, 0) << before.output;

    {
        NodeProcess put({BinPath("vdclient"), "put", "-", path}, dir + "/put.log", {}, true);
        const std::vector<uint8_t> half = Pattern(32u << 20, 6);
        put.Write(std::string(half.begin(), half.end()));  // taken: the fresh file is made
        ASSERT_FALSE(FreshEntry(node, "~put ").empty()) << put.Output();
        put.Signal(SIGINT);
        int32_t code = -1;
        ASSERT_TRUE(put.WaitExit(kStopMs, &code)) << put.Output();
        EXPECT_EQ(code, 130) << put.Output();
        EXPECT_TRUE(Has(put.Output(),
                        "vdclient: put '" + path + "': stopped by a signal; nothing was changed"))
            << put.Output();
    }
    EXPECT_EQ(Client(node, {"ls", kDrawer}).output, before.output);

    // The get is held after its first part while the test's hold file
    // exists: it cannot end before the signal, which comes while the copy is
    // under way.
    const std::string out = dir + "/got";
    std::filesystem::create_directories(out);
    std::ofstream(out + "/big.bin") << "the earlier copy\n";
    const std::string hold = dir + "/get.hold";
    std::ofstream(hold) << "held\n";
    int32_t code = 0;
    std::string output;
    {
        NodeProcess get({BinPath("vdclient"), "get", path, out + "/big.bin"}, dir + "/get.log",
                        {"ZORLO_TEST_GET_HOLD=" + hold});
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const auto& e : std::filesystem::directory_iterator(out)) {
                    if (e.path().filename().string().rfind(".~get ", 0) == 0) return true;
                }
                return false;
            },
            60000))
            << get.Output();
        get.Signal(SIGINT);
        ASSERT_TRUE(get.WaitExit(kStopMs, &code)) << get.Output();
        output = get.Output();
    }
    EXPECT_EQ(code, 130) << output;
    EXPECT_TRUE(Has(output, "vdclient: get '" + path + "': stopped by a signal")) << output;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.bin"});
    std::ifstream earlier(out + "/big.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "the earlier copy\n");

    ASSERT_EQ(Client(node, {"get", path, dir + "/back.bin"}).code, 0);
    EXPECT_EQ(ReadHostFile(dir + "/back.bin"), old);
}

TEST(VdClientOnNode, FoldersAndNamesAreRefusedBeforeAnythingIsMade) {
    TestNode node;
    ServingNode vdnode(node);
    ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
    const std::string dir = node.root();
    const std::string folder = "System|File Drawers|Papers";
    ASSERT_EQ(Client(node, {"mkdir", folder}).code, 0);
    WriteHostFile(dir + "/note", Pattern(3000, 4));
    ASSERT_EQ(Client(node, {"put", dir + "/note", folder + "|note"}).code, 0);

    ToolRun r = Client(node, {"get", folder, dir + "/out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "is a folder (use ls)")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));

    r = Client(node, {"rm", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "not empty")) << r.output;
    EXPECT_EQ(Client(node, {"stat", folder + "|note"}).code, 0);  // intact

    r = Client(node, {"mkdir", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "exists")) << r.output;
    EXPECT_EQ(Client(node, {"mkdir", "--duplicate", folder}).code, 0);

    // ls -i tells the two entries of one name apart by their ids, the first
    // of which stat finds; a name with blanks at its ends is quoted.
    ASSERT_EQ(Client(node, {"mkdir", std::string(kDrawer) + "| padded "}).code, 0);
    const ToolRun ids = Client(node, {"ls", "-i", kDrawer});
    ASSERT_EQ(ids.code, 0) << ids.output;
    std::vector<std::string> paperIds;
    for (size_t at = 0; (at = ids.output.find("  Papers\n", at)) != std::string::npos; ++at) {
        const size_t line = ids.output.rfind('\n', at) + 1;
        paperIds.push_back(ids.output.substr(line, ids.output.find(' ', line) - line));
    }
    ASSERT_EQ(paperIds.size(), 2u) << ids.output;
    EXPECT_NE(paperIds[0], paperIds[1]);
    EXPECT_EQ(paperIds[0].rfind("0x", 0), 0u) << ids.output;
    EXPECT_TRUE(Has(Client(node, {"stat", folder}).output, "id          " + paperIds[0] + "\n"));
    EXPECT_TRUE(Has(ids.output, "  ' padded '\n")) << ids.output;
    EXPECT_FALSE(Has(Client(node, {"ls", kDrawer}).output, "0x")) << "ids only with -i";

    // Names the 16-bit field cannot hold: refused by the client, nothing made.
    const std::string long81(81, 'n');
    struct Name {
        std::string name;
        const char* reason;
    };
    for (const Name& n : {Name{long81, "name longer than 80 characters (-107)"},
                          Name{"smile\xF0\x9F\x98\x80", "beyond U+FFFF"}}) {
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{"mkdir", "System|File Drawers|" + n.name},
              std::vector<std::string>{"put", dir + "/note", "System|File Drawers|" + n.name}}) {
            r = Client(node, cmd);
            EXPECT_EQ(r.code, 1) << cmd[0];
            EXPECT_TRUE(Has(r.output, n.reason)) << r.output;
        }
    }
    r = Client(node, {"put", dir + "/note", std::string(kDrawer) + "|" + std::string(80, 'n')});
    EXPECT_EQ(r.code, 0) << r.output;
    const ToolRun listing = Client(node, {"ls", kDrawer});
    EXPECT_TRUE(Has(listing.output, std::string(80, 'n') + "\n")) << listing.output;  // 80 fit
    EXPECT_FALSE(Has(listing.output, long81)) << listing.output;
    EXPECT_FALSE(Has(listing.output, "smile")) << listing.output;

    r = Client(node, {"stat", folder + "|nothing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "no such file or folder (-102)")) << r.output;
    r = Client(node, {"stat", "System|File Drawers|Error Logs"});
    EXPECT_TRUE(Has(r.output, "folder")) << r.output;
    EXPECT_TRUE(Has(r.output, "PublicRO")) << r.output;

    ASSERT_EQ(Client(node, {"rm", "-r", folder}).code, 0);
    EXPECT_EQ(Client(node, {"stat", folder + "|note"}).code, 1);
}

// A report as Core sends it, as request 48.
void SendReport(const Report911& report) {
    ReturnsysUserPtr()[0] = 42;
    VdSetServer(nullptr);
    VdSetTimeouts(100, 4000);
    ASSERT_EQ(VdUserInitialize(), 0);
    std::vector<uint8_t> block(kReport911Bytes);
    Report911Encode(report, block.data());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t rc;
    while ((rc = Vd911ErrorLog(block.data(), kReport911Bytes)) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rc, 0);
}

TEST(VdClientOnNode, NineOneOnePrintsTheLogOfAUtf8RealmAndAReportFile) {
    TestNode node;
    ServingNode vdnode(node, {"--realm", "Caf\xC3\xA9"});
    ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
    // The realm's name stays as given in the log's name.
    const ToolRun logs = Client(node, {"ls", "System|File Drawers|Error Logs"});
    EXPECT_TRUE(Has(logs.output, "Caf\xC3\xA9 911 Log\n")) << logs.output;

    Report911 report;
    report.time = 1700000000;
    report.severity = 1;
    report.status = -109;
    report.line = 321;
    report.module = "diskio";
    report.buildDate = "Dec 19 2026";
    report.text = "DiskIO: a block could not be written";
    SendReport(report);
    ToolRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        r = Client(node, {"911"});
    } while (!Has(r.output, report.text) && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(r.code, 0) << r.output;
    for (const std::string& part :
         {std::string("Caf\xC3\xA9 911 Log"), report.text, std::string("severity 1"),
          std::string("diskio line 321"), std::string("status -109 (disk read or write failed)"),
          std::string("1 report(s)")})
        EXPECT_TRUE(Has(r.output, part)) << part << "\n" << r.output;

    // The same from a report file of the host, two records in it.
    std::vector<uint8_t> file(2 * kReport911Bytes);
    Report911Encode(report, file.data());
    report.text = "second report";
    report.time += 60;
    Report911Encode(report, file.data() + kReport911Bytes);
    WriteHostFile(node.root() + "/911.rpt", file);
    r = Client(node, {"911", "--file", node.root() + "/911.rpt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.output, "2 report(s)")) << r.output;
    EXPECT_LT(r.output.find("DiskIO: a block"), r.output.find("second report")) << r.output;
}

TEST(VdClientNoNode, HelpWorksAndAMissingNodeIsNamedWithinTheTimeOut) {
    TestNode node;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"put", "--help"},
          std::vector<std::string>{"help", "911"}}) {
        const ToolRun r = Client(node, args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_TRUE(Has(r.output, "usage: vdclient")) << r.output;
    }
    EXPECT_TRUE(Has(Client(node, {"put", "--help"}).output, "LOCAL PATH"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frobnicate"}, std::vector<std::string>{"ls", "a", "b"},
          std::vector<std::string>{"--root"}, std::vector<std::string>{}})
        EXPECT_EQ(Client(node, args).code, 2);

    const auto start = std::chrono::steady_clock::now();
    const ToolRun r = Client(node, {"ls", "System"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(35));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "vdclient: " + NoServerText())) << r.output;
}

// Every tool a person runs answers --help and -h with its usage on standard
// output and 0, and a usage error with the usage on standard error and 2.
TEST(ToolsAsPeopleRunThem, HelpAndUsageErrors) {
    TestNode node;
    const struct {
        const char* program;
        std::vector<std::string> misuse;
    } tools[] = {
        {"vdnode", {"--frob"}},   {"volprep", {}},
        {"vdbackup", {"--frob"}}, {"caclient", {"bogus", "x"}},
        {"vdslave", {"--frob"}},  {"zorloconfigure", {"Frob=1"}},
        {"cplhost", {}},          {"mksyslist", {}},
        {"vdclient", {"--frob"}}, {"vdlog", {"--frob"}},
    };
    // Standard output alone: standard error goes nowhere.
    const auto stdoutOf = [&](const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null",
                                        BinPath(program)};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(node, all);
    };
    for (const auto& t : tools) {
        for (const char* help : {"--help", "-h"}) {
            const ToolRun r = stdoutOf(t.program, {help});
            EXPECT_EQ(r.code, 0) << t.program << " " << help << "\n" << r.output;
            EXPECT_TRUE(Has(r.output, std::string("usage: ") + t.program)) << t.program << r.output;
        }
        const ToolRun quiet = stdoutOf(t.program, t.misuse);
        EXPECT_EQ(quiet.code, 2) << t.program << quiet.output;
        EXPECT_EQ(quiet.output, "") << t.program << ": the usage goes to standard error";
        std::vector<std::string> args = {t.program};
        args.insert(args.end(), t.misuse.begin(), t.misuse.end());
        EXPECT_TRUE(Has(Tool(node, args).output, "usage: ")) << t.program;
    }
}

// vdbackup takes its options on either side of the sub-command, names an
// option that is wrong, and says where no node answered as vdclient does.
TEST(ToolsAsPeopleRunThem, VdbackupOptionsAndNoNode) {
    TestNode node;
    const std::string file = node.root() + "/s.bak";
    const ToolRun after = Tool(node, {"vdbackup", "backup", "System", file, "--data", node.data()});
    const ToolRun before =
        Tool(node, {"vdbackup", "--data", node.data(), "backup", "System", file});
    EXPECT_NE(after.code, 2) << after.output;
    EXPECT_EQ(after.code, before.code) << before.output;
    EXPECT_EQ(after.output, before.output);
    const struct {
        std::vector<std::string> args;
        const char* named;
    } bad[] = {
        {{"vdbackup", "backup", "--frob", "1", "System", file}, "vdbackup: unknown option --frob"},
        {{"vdbackup", "restore", "--data", node.data(), "--since", "5", "System", file},
         "vdbackup: --since is not taken by restore"},
        {{"vdbackup", "backup", "--data", node.data(), "System"},
         "vdbackup: backup takes PATH and FILE"},
        {{"vdbackup", "--node"}, "vdbackup: --node needs a value"},
    };
    for (const auto& b : bad) {
        const ToolRun r = Tool(node, b.args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_TRUE(Has(r.output, b.named)) << r.output;
    }
    const ToolRun r = Tool(node, {"vdbackup", "backup", "--node", "127.0.0.1", "System", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.output, "vdbackup: " + NoServerText())) << r.output;
    const ToolRun log = Tool(node, {"vdlog", "System|File Drawers|Disk Statistics|x"});
    EXPECT_EQ(log.code, 1);
    EXPECT_TRUE(Has(log.output, "vdlog: " + NoServerText())) << log.output;

    // caclient without a console agent names the runtime folder it looked in.
    const ToolRun ca = Tool(node, {"caclient", "core", "127.0.0.1", "status"});
    EXPECT_EQ(ca.code, 1);
    EXPECT_TRUE(Has(ca.output, "caclient: no console agent answers in the runtime folder " +
                                   node.root() +
                                   "/rt; is a node running with the same "
                                   "ZORLO_RUNTIME_DIR?"))
        << ca.output;
}

// A UDP socket on a port of this host, held for the life of the record.
class HeldPort {
  public:
    explicit HeldPort(int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~HeldPort() { close(fd_); }
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(VdNodeStartUp, ASecondNodeATakenPortAndAHeldPodAreNamed) {
    TestNode node;
    ServingNode first(node);
    ASSERT_TRUE(first.Up()) << first.process().Output();
    const std::string base = std::getenv("ZORLO_PORT_BASE");
    const std::string otherBase = std::to_string(TestReservePortBase());
    setenv("ZORLO_PORT_BASE", base.c_str(), 1);
    const std::string otherRuntime = node.root() + "/rt2";
    std::filesystem::create_directories(otherRuntime);

    // The same runtime folder: the second node's Core names the first.
    ToolRun r = Tool(node, {"vdnode", "--data", node.root() + "/data2"});
    EXPECT_EQ(r.code, kNodeStoppedCode);
    EXPECT_TRUE(Has(r.output, "\nAn instance of Zorlo is already running.")) << r.output;
    {
        // Another runtime folder on the same ports.
        ScopedEnv rt("ZORLO_RUNTIME_DIR", otherRuntime);
        r = Tool(node, {"vdnode", "--data", node.root() + "/data2"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.output, "port " + std::to_string(std::stoi(base) + 1) +
                                      " (UDP, the node's directory end point)"))
            << r.output;
        EXPECT_TRUE(Has(r.output, "ZORLO_PORT_BASE (now " + base + ")")) << r.output;
        EXPECT_FALSE(Has(r.output, "the file service answers")) << r.output;

        // Other ports, one of Vd's held by another program.
        ScopedEnv ports("ZORLO_PORT_BASE", otherBase);
        {
            HeldPort held(std::stoi(otherBase) + 8);
            ASSERT_TRUE(held.bound());
            r = Tool(node, {"vdnode", "--data", node.root() + "/data2"});
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(Has(r.output, "port " + std::to_string(std::stoi(otherBase) + 8) +
                                          " (UDP, the file service)"))
                << r.output;
        }
        // Free ports, but the first node's pod.
        r = Tool(node, {"vdnode", "--data", node.data()});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(
            Has(r.output, "the System pod " + node.data() + "/System is in use by another node"))
            << r.output;
    }
    // The first node serves on.
    const ToolRun ls = Client(node, {"ls", "System"});
    EXPECT_EQ(ls.code, 0) << ls.output;
    EXPECT_TRUE(Has(ls.output, "File Drawers")) << ls.output;
    EXPECT_TRUE(first.process().running());
}

TEST(VdNodeStartUp, ASecondDiskIsMadeOnceAndServedAfterSystem) {
    TestNode node;
    // Names that cannot be one folder of the node, or one item of the disk
    // path list, and numbers outside 1-31 are refused before anything runs.
    for (const char* bad : {"Work", "Work:0", "Work:32", "Work:x", ":2", "a/b:2", "a,b:2",
                            "System:2", "..:2", "NameOfThirtyOneCharactersLong12:2"}) {
        const ToolRun r = Tool(node, {"vdnode", "--data", node.data(), "--disk", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_TRUE(Has(r.output, "vdnode: ")) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(node.data() + "/System"));

    const std::string dir = node.root();
    WriteHostFile(dir + "/plan", Pattern(3000, 4));
    {
        ServingNode vdnode(node, {"--disk", "Work:2"});
        ASSERT_TRUE(vdnode.Up()) << vdnode.process().Output();
        ASSERT_TRUE(vdnode.process().WaitFor("Slot A2: Online.", kStartMs))
            << vdnode.process().Output();
        const ToolRun top = Client(node, {"ls", ""});
        EXPECT_TRUE(Has(top.output, " System\n")) << top.output;
        EXPECT_TRUE(Has(top.output, " Work\n")) << top.output;
        const ToolRun put = Client(node, {"--user", "3853", "put", dir + "/plan", "Work|plan"});
        ASSERT_EQ(put.code, 0) << put.output;
    }
    // The next start serves the same disk, whatever number it is given.
    ServingNode again(node, {"--disk", "Work:5"}, "node2.log");
    ASSERT_TRUE(again.Up()) << again.process().Output();
    ASSERT_TRUE(again.process().WaitFor("Slot A2: Online.", kStartMs)) << again.process().Output();
    const ToolRun get = Client(node, {"get", "Work|plan", dir + "/back"});
    ASSERT_EQ(get.code, 0) << get.output;
    EXPECT_EQ(ReadHostFile(dir + "/back"), Pattern(3000, 4));
}

}  // namespace
