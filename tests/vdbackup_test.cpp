// vdbackup on the pods of real nodes: a tree put through the file service
// is backed up from a stopped node and restored into a second node's fresh
// folder, where the file service reads it back; a running node's pods are
// refused; a cancelled backup leaves the earlier backup file as it was; a
// cut or damaged backup file fails and changes nothing stored.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/xferrecord.h"
#include "diskserver/store/tapeheader.h"
#include "platform/kernel/byteorder.h"
#include "strings/mstr.h"
#include "tests/nodeprocess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr int kToolMs = 60000;
constexpr char kAnswers[] = "the file service answers";
constexpr char kFullCheck[] = "A full disk check is being performed";
constexpr char kTree[] = "System|File Drawers|Tree";

using Result = ProgramRun;

Result Client(TestNode& node, const std::vector<std::string>& args) {
    std::vector<std::string> all = {BinPath("vdclient")};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(node, all);
}

Result Backup(TestNode& node, const std::vector<std::string>& args) {
    std::vector<std::string> all = {BinPath("vdbackup")};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(node, all);
}

// A node on `data` for the life of the record, stopped by SIGTERM.
class Node {
  public:
    Node(TestNode& node, const std::string& data, const std::string& log)
        : process_({BinPath("vdnode"), "--data", data, "--pod-mib", "64"}, log) {
        up_ = process_.WaitFor(kAnswers, kStartMs);
        EXPECT_TRUE(up_) << process_.Output();
        (void)node;
    }
    ~Node() { Stop(); }
    int32_t Stop() {
        if (!process_.running()) return code_;
        process_.Signal(SIGTERM);
        EXPECT_TRUE(process_.WaitExit(kStopMs, &code_)) << process_.Output();
        return code_;
    }
    std::string Output() const { return process_.Output(); }
    bool up() const { return up_; }

  private:
    NodeProcess process_;
    bool up_ = false;
    int32_t code_ = -1;
};

// The tree: nested containers, names beyond ASCII, a 0-byte and a 3 MiB file.
struct TreeFile {
    std::string path;  // below kTree
    std::vector<uint8_t> data;
};
std::vector<TreeFile> TreeFiles() {
    std::vector<uint8_t> big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 131 + i / 1024);
    return {
        {"sub|deeper|big", big},
        {"caf\xc3\xa9", {'c', 'o', 'f', 'f', 'e', 'e'}},
        {"Gr\xc3\xbc\xc3\x9f" "e|\xc3\xa9t\xc3\xa9", {'s', 'u', 'm', 'm', 'e', 'r'}},
        {"empty", {}},
    };
}
const char* const kTreeDirs[] = {"", "|sub", "|sub|deeper", "|Gr\xc3\xbc\xc3\x9f" "e"};

void PutTree(TestNode& node) {
    for (const char* dir : kTreeDirs)
        ASSERT_EQ(Client(node, {"mkdir", std::string(kTree) + dir}).code, 0) << dir;
    for (const TreeFile& f : TreeFiles()) {
        const std::string local = node.root() + "/put.bin";
        WriteHostFile(local, f.data);
        const Result r = Client(node, {"put", local, std::string(kTree) + "|" + f.path});
        ASSERT_EQ(r.code, 0) << f.path << r.output;
    }
}

// Every file of the tree reads back with its bytes, every container with
// its names.
void ExpectTree(TestNode& node) {
    for (const TreeFile& f : TreeFiles()) {
        const std::string local = node.root() + "/got.bin";
        std::error_code ec;
        fs::remove(local, ec);
        const Result r = Client(node, {"get", std::string(kTree) + "|" + f.path, local});
        ASSERT_EQ(r.code, 0) << f.path << r.output;
        EXPECT_EQ(ReadHostFile(local), f.data) << f.path;
    }
    const Result top = Client(node, {"ls", kTree});
    for (const char* name : {" sub\n", " caf\xc3\xa9\n", " Gr\xc3\xbc\xc3\x9f" "e\n", " empty\n"})
        EXPECT_NE(top.output.find(name), std::string::npos) << name << top.output;
    EXPECT_EQ(std::count(top.output.begin(), top.output.end(), '\n'), 4) << top.output;
}

// The record number (from 0, after the tape volume header) of the header
// named `name` (UTF-8) in a backup file.
size_t HeaderIndex(const std::vector<uint8_t>& file, const char* name) {
    const std::u16string wanted = MStrFromUtf8(name);
    for (size_t n = 0, at = 214; at + 1028 <= file.size(); ++n, at += 1028) {
        const uint8_t* r = file.data() + at + 4;
        if (XferSignatureFormat(r, false) == 0 || GetLe16(r, 0) != kXferEntryHeader) continue;
        BackupHeader h;
        XferDecodeHeader(r, &h);
        if (std::u16string(h.name) == wanted) return n;
    }
    ADD_FAILURE() << "no header " << name;
    return 0;
}

class VdBackupTest : public ::testing::Test {
  protected:
    std::string Data(const char* name) const { return node_.root() + "/" + name; }
    TestNode node_;
};

TEST_F(VdBackupTest, TreeGoesToASecondNodeAndRunningNodesAreRefused) {
    {
        Node first(node_, Data("one"), node_.root() + "/one.log");
        ASSERT_TRUE(first.up());
        PutTree(node_);
        EXPECT_EQ(first.Stop(), kNodeStoppedCode);
    }
    const std::string file = node_.root() + "/tree.bak";
    Result r = Backup(node_, {"backup", "--data", Data("one"), "System", file});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("files not backed up: 0"), std::string::npos) << r.output;
    const std::vector<uint8_t> bytes = ReadHostFile(file);
    ASSERT_GT(bytes.size(), 4u + kTapeVolumeHeaderBytes);
    EXPECT_EQ(GetLe32(bytes.data(), 0), 210u);
    const TapeVolumeHeader header = TapeVolumeHeaderDecode(bytes.data() + 4);
    EXPECT_EQ(header.formatWord, 2);
    EXPECT_EQ(header.type, 2);
    EXPECT_EQ(header.sequence, 1);
    EXPECT_EQ(std::u16string(header.name), u"System Backup");
    r = Backup(node_, {"dump", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find(" file 3145728 0 big\n"), std::string::npos) << r.output;

    // A fresh node: one start and stop makes its System pod.
    {
        Node fresh(node_, Data("two"), node_.root() + "/two.log");
        ASSERT_TRUE(fresh.up());
    }
    r = Backup(node_, {"restore", "--data", Data("two"), "System", file});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("files not restored: 0"), std::string::npos) << r.output;
    Node second(node_, Data("two"), node_.root() + "/two-again.log");
    ASSERT_TRUE(second.up());
    EXPECT_EQ(second.Output().find(kFullCheck), std::string::npos) << second.Output();
    ExpectTree(node_);

    // The running node's pods are not touched.
    const std::string refused = node_.root() + "/refused.bak";
    r = Backup(node_, {"backup", "--data", Data("two"), "System", refused});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("in use"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(fs::exists(refused + ".partial"));
    r = Backup(node_, {"restore", "--data", Data("two"), "System", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(second.Stop(), kNodeStoppedCode);

    // Cut and damaged backup files fail, and what the node holds stays.
    struct Damage {
        const char* what;
        size_t cutAt;         // 0: not cut
        size_t offset;        // of a byte set to `value`
        uint8_t value;
        const char* status;
    };
    // Record n of the stream starts at 214 + n * 1028; its fields 4 bytes on.
    auto field = [](size_t record, size_t off) { return 214 + record * 1028 + 4 + off; };
    const size_t bigHeader = HeaderIndex(bytes, "big");
    const size_t cafHeader = HeaderIndex(bytes, "caf\xc3\xa9");
    const Damage damages[] = {
        {"cut inside a file", field(bigHeader + 1000, 0) + 100, 0, 0, "status -1 "},
        {"entry number", 0, field(cafHeader, kXferOffEntry), 99, "status -1602 "},
        {"signature", 0, field(0, 2), 0, "status -1600 "},
        {"not a backup file", 0, 0, 211, "Error reading file"},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> damaged = bytes;
        if (d.cutAt != 0) damaged.resize(d.cutAt);
        if (d.cutAt == 0) damaged[d.offset] = d.value;
        const std::string path = node_.root() + "/damaged.bak";
        WriteHostFile(path, damaged);
        r = Backup(node_, {"restore", "--data", Data("two"), "System", path});
        EXPECT_EQ(r.code, 1) << d.what;
        EXPECT_NE(r.output.find(d.status), std::string::npos) << d.what << ": " << r.output;
    }
    Node third(node_, Data("two"), node_.root() + "/two-third.log");
    ASSERT_TRUE(third.up());
    ExpectTree(node_);
}

// A stream of one file of `records` records, each filled with its number,
// in a backup file.
void WriteBigBackup(const std::string& path, uint32_t records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t lead[4 + kTapeVolumeHeaderBytes] = {};
    PutLe32(lead, 0, 210);
    TapeVolumeHeader th;
    th.formatWord = 2;
    th.type = 2;
    th.sequence = 1;
    TapeVolumeHeaderEncode(th, lead + 4);
    out.write(reinterpret_cast<const char*>(lead), sizeof lead);
    auto put = [&](const std::vector<uint8_t>& r) {
        uint8_t length[4];
        PutLe32(length, 0, 1024);
        out.write(reinterpret_cast<const char*>(length), 4);
        out.write(reinterpret_cast<const char*>(r.data()), 1024);
    };
    BackupHeader h;
    h.entry = 1;
    h.dataSize = records * 1024;
    h.owner = 42;
    h.created = h.modified = h.objectModified = 1000;
    const char16_t name[] = u"huge";
    std::copy(std::begin(name), std::end(name), h.name);
    std::vector<uint8_t> r(1024);
    XferEncodeHeader(h, kXferFlagFormat32, r.data());
    put(r);
    for (uint32_t i = 0; i < records; ++i) {
        std::fill(r.begin(), r.end(), static_cast<uint8_t>(i));
        put(r);
    }
    StInitRecord(r.data(), kXferEndRecord, kXferFlagFormat32);
    put(r);
    std::fill(r.begin(), r.end(), 0);
    put(r);
}

TEST_F(VdBackupTest, InterruptedBackupKeepsTheEarlierFileAndTheNodeStartsQuickly) {
    const std::string data = Data("node");
    {
        Node node(node_, data, node_.root() + "/node.log");
        ASSERT_TRUE(node.up());
    }
    // A 48 MiB file goes in by a restore, and a first backup is made.
    const std::string big = node_.root() + "/big.bak";
    WriteBigBackup(big, 48 * 1024);
    Result r = Backup(node_, {"restore", "--data", data, "--mode", "beside", "System", big});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string file = node_.root() + "/node.bak";
    r = Backup(node_, {"backup", "--data", data, "System", file});
    ASSERT_EQ(r.code, 0) << r.output;
    // The next backup is cancelled once it has begun to write. On a busy
    // host the backup may end before the signal arrives: then it has simply
    // made the next earlier file, and the cancel is tried again.
    std::vector<uint8_t> earlier;
    int32_t code = 0;
    std::string output;
    for (int attempt = 0; attempt < 3 && code == 0; ++attempt) {
        earlier = ReadHostFile(file);
        NodeProcess backup({BinPath("vdbackup"), "backup", "--data", data, "System", file},
                           node_.root() + "/cancelled.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(file + ".partial") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        backup.Signal(SIGINT);
        code = -1;
        ASSERT_TRUE(backup.WaitExit(kToolMs, &code));
        output = backup.Output();
    }
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("status -1504 (Command canceled)"), std::string::npos) << output;
    EXPECT_EQ(ReadHostFile(file), earlier);
    EXPECT_FALSE(fs::exists(file + ".partial"));

    Node again(node_, data, node_.root() + "/node-again.log");
    ASSERT_TRUE(again.up());
    EXPECT_EQ(again.Output().find(kFullCheck), std::string::npos) << again.Output();
}

}  // namespace
