// vdbackup --node: backups and restores of running nodes through their pipe
// services (A on 127.0.0.1, B on 127.0.0.2). A backup of a running node is
// the offline backup of the same state; restores that are refused or cut
// off, and a restore onto a full node, change nothing that was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipereq.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "tests/realmnodes.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLeadBytes = 4 + 210;  // the length word and the tape volume header

ProgramRun Vdbackup(const RealmNode& node, std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("vdbackup"));
    return node.Run(args);
}

// vdbackup backup|restore --node on `node`.
ProgramRun OnNode(const RealmNode& node, FileId root, const std::string& command,
                  const std::vector<std::string>& rest) {
    std::vector<std::string> args = {command, "--node", node.host(), "--root",
                                     std::to_string(root)};
    args.insert(args.end(), rest.begin(), rest.end());
    return Vdbackup(node, args);
}

// A FileId as vdclient stat shows it.
FileId IdOf(const RealmNode& node, FileId root, const std::string& path) {
    return static_cast<FileId>(
        std::strtoul(StatField(node.Client(root, {"stat", path}), "id").c_str(), nullptr, 0));
}

// A restore that this program streams by hand: request 1 into `target`,
// then the records of a backup file, as far as the test wants, then a cut.
class HeldRestore {
  public:
    HeldRestore(const RealmNode& node, FileId target, uint16_t mode, const std::string& file) {
        EXPECT_EQ(CacheInit(), 0);
        EXPECT_EQ(XferFileOpen(file.c_str(), &file_), 0);
        uint8_t lead[kLeadBytes];
        XferFileRead(file_, lead, sizeof lead);
        StInitCtx(in_, mode, kXferHostFile, file_, 0);
        PipeRequest r;
        r.code = kPipeRestore;
        r.deviceType = kXferPipeLocal;
        r.kind = kPipeKindRestore;
        r.mode = mode;
        r.fid = target;
        TvNetAddr pipe;
        StrToTvNetAddr(node.Pipe().c_str(), &pipe);
        EXPECT_EQ(PipeOpen(pipe, r, &x_), 0);
        StInitCtx(out_, mode, kXferPipeLocal, x_, 0);
    }
    ~HeldRestore() {
        Cut();
        XferFileClose(file_);
        CacheShutdown();
    }
    // Streams `records` more records: 0 or the first failure.
    int32_t Send(size_t records) {
        for (size_t n = 0; n < records; ++n) {
            FsBuffer* rec = nullptr;
            if (int32_t rc = StGetBuffer(in_, &rec); rc < 0) return rc;
            if (int32_t rc = StPutBuffer(out_, rec); rc < 0) return rc;
        }
        return 0;
    }
    // The connection ends without the end of the stream, as when the tool
    // that sends it is killed.
    void Cut() {
        PipeClose(x_);
        x_ = nullptr;
    }

  private:
    XferFile* file_ = nullptr;
    XConn* x_ = nullptr;
    TransferCtx in_, out_;
};

class NodeBackupTest : public ::testing::Test {
  protected:
    TestNode test;
    RealmNode a{test, "a", "127.0.0.1", 1};
    RealmNode b{test, "b", "127.0.0.2", 2};
};

TEST_F(NodeBackupTest, ARunningNodesBackupIsTheOfflineOneAndRestoresIntoAnother) {
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const FileId root = RealmRoot();
    ASSERT_NE(root, 0u);
    const std::vector<TreeFile> files = TreeFiles(3 << 20);
    PutTree(a, root, Drawer("Tree"), files);

    const std::string live = test.root() + "/live.bak";
    ProgramRun r = OnNode(a, root, "backup", {"--mode", "item", Drawer("Tree"), live});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("files not backed up: 0"), std::string::npos) << r.output;
    r = OnNode(a, root, "backup", {"--since", "5", Drawer("Tree"), live + "2"});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_FALSE(fs::exists(live + "2.partial"));

    // Into B, read back whole; a verify reads it there.
    ASSERT_EQ(b.Client(root, {"mkdir", Drawer("In")}).code, 0);
    r = OnNode(b, root, "restore", {"--mode", "new", Drawer("In"), live});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("new item: 0x"), std::string::npos) << r.output;
    ExpectTree(b, root, Drawer("In|Tree"), files);
    r = OnNode(b, root, "restore", {"--mode", "verify", Drawer("In"), live});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("files not restored: 0"), std::string::npos) << r.output;

    // The same state backed up offline: the same stream, byte for byte.
    ASSERT_EQ(a.Stop(), kNodeStoppedCode);
    const std::string offline = test.root() + "/offline.bak";
    r = Vdbackup(
        a, {"backup", "--data", a.Folder() + "/data", "--mode", "item", Drawer("Tree"), offline});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::vector<uint8_t> liveBytes = ReadHostFile(live);
    const std::vector<uint8_t> offlineBytes = ReadHostFile(offline);
    ASSERT_GT(liveBytes.size(), kLeadBytes);
    EXPECT_EQ(liveBytes.size(), offlineBytes.size());
    EXPECT_TRUE(std::equal(liveBytes.begin() + kLeadBytes, liveBytes.end(),
                           offlineBytes.begin() + kLeadBytes, offlineBytes.end()));
}

TEST_F(NodeBackupTest, RestoresThatAreRefusedOrCutChangeNothingStored) {
    ASSERT_TRUE(b.Start());
    const FileId root = RealmRoot();
    ASSERT_NE(root, 0u);
    const std::vector<TreeFile> before = TreeFiles(6 << 20);
    PutTree(b, root, Drawer("Tree"), before);
    const std::string file = test.root() + "/tree.bak";
    ASSERT_EQ(OnNode(b, root, "backup", {"--mode", "item", Drawer("Tree"), file}).code, 0);
    // What B holds afterwards differs from the backup in every file.
    std::vector<TreeFile> now = TreeFiles(5 << 20);
    for (TreeFile& f : now)
        f.data.push_back(0x77);
    PutFiles(b, root, Drawer("Tree"), now);
    ASSERT_EQ(b.Client(root, {"mkdir", Drawer("In")}).code, 0);
    const FileId in = IdOf(b, root, Drawer("In"));
    const FileId drawers = IdOf(b, root, kDrawers);

    {
        // A restore holds the disk's slot: a second one meanwhile is refused.
        HeldRestore held(b, in, kRestoreNew, file);
        ASSERT_EQ(held.Send(100), 0);
        const ProgramRun r = OnNode(b, root, "restore", {"--mode", "new", Drawer("In"), file});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("status -1503"), std::string::npos) << r.output;
        ASSERT_EQ(held.Send(1000), 0);
        // Cut half-way through the big file: mode 4 leaves nothing.
    }
    EXPECT_TRUE(WaitEntryCount(b, root, Drawer("In"), 0));
    {
        // A full restore over the files B holds, cut inside the big file: the
        // file it would have replaced stays as it was, so does every other.
        HeldRestore held(b, drawers, kRestoreFull, file);
        ASSERT_EQ(held.Send(1500), 0);
    }
    EXPECT_TRUE(WaitEntryCount(b, root, Drawer("Tree|sub"), 1)) << "the half-made file goes";
    const std::string local = b.Folder() + "/got.bin";
    ASSERT_EQ(b.Client(root, {"get", Drawer("Tree|sub|big"), local}).code, 0);
    EXPECT_EQ(ReadHostFile(local), now[1].data) << "the big file as B held it";
    for (const size_t i : {0u, 2u}) {
        ASSERT_EQ(b.Client(root, {"get", Drawer("Tree|" + now[i].path), local}).code, 0);
        const std::vector<uint8_t> got = ReadHostFile(local);
        EXPECT_TRUE(got == now[i].data || got == before[i].data) << now[i].path << " whole";
    }
    ASSERT_EQ(b.Stop(), kNodeStoppedCode);

    // A node whose disk is too small for the stream: -108, and what it held
    // before reads back.
    RealmNode small(test, "small", "127.0.0.2", 2, 16);
    ASSERT_TRUE(small.Start());
    ASSERT_TRUE(a.Start());
    const std::vector<TreeFile> kept = TreeFiles(100000);
    PutTree(small, root, Drawer("Kept"), kept);
    const std::vector<TreeFile> huge = TreeFiles(20 << 20);
    PutTree(a, root, Drawer("Huge"), huge);
    const std::string hugeFile = test.root() + "/huge.bak";
    ASSERT_EQ(OnNode(a, root, "backup", {"--mode", "item", Drawer("Huge"), hugeFile}).code, 0);
    const ProgramRun r = OnNode(small, root, "restore", {"--mode", "new", kDrawers, hugeFile});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("status -108"), std::string::npos) << r.output;
    ExpectTree(small, root, Drawer("Kept"), kept);
    EXPECT_NE(small.Client(root, {"stat", Drawer("Huge")}).code, 0) << "nothing of it stays";
}

}  // namespace
