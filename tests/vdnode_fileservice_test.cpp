// A node under vdnode (Core runs it), used through the file service as Core
// and the workstations use it: the 911 log fed by request 48, and a crash of
// Vd while files are written, and while entries of a large container are made
// and deleted, after which Core starts it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/report911.h"
#include "platform/kernel/test_process.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"
#include "tests/nodeclient.h"
#include "tests/nodeprocess.h"
#include "tests/nodetable.h"

namespace {

constexpr int kStartMs = 90000;
constexpr int kStopMs = 30000;
constexpr char kAnswers[] = "the file service answers";
constexpr char kLogPath[] = "System|File Drawers|Error Logs|Solo 911 Log";
constexpr char kDrawer[] = "System|File Drawers";

int32_t StopNode(NodeProcess& node) {
    node.Signal(SIGTERM);
    int32_t code = -1;
    EXPECT_TRUE(node.WaitExit(kStopMs, &code)) << node.Output();
    return code;
}

std::vector<uint8_t> Report(int n, uint32_t version = kReport911Version) {
    Report911 r;
    r.text = "integration report " + std::to_string(n);
    r.status = n;
    r.version = version;
    std::vector<uint8_t> out(kReport911Bytes);
    Report911Encode(r, out.data());
    return out;
}

// Sends a report as Core does, again while the server's queue is full.
void Send(const std::vector<uint8_t>& report) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t rc;
    while ((rc = Vd911ErrorLog(report.data(), 2048)) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rc, 0);
}

struct LogState {
    uint32_t size = 0;
    uint32_t index = 0;
};
LogState ReadLogState(FileId root) {
    LogState s;
    const int32_t fid = VdMMapName(root, kLogPath);
    if (fid <= 0) return s;
    FileStatus st;
    if (VdGetFileStatus(static_cast<FileId>(fid), &st) == 0) s.size = st.size;
    uint8_t options[512] = {};
    if (VdMGetOptions(static_cast<FileId>(fid), options, sizeof options) >= 4)
        s.index = GetLe32(options, 0);
    return s;
}
bool WaitLog(FileId root, uint32_t size, uint32_t index) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const LogState s = ReadLogState(root);
        if (s.size == size && s.index == index) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
// Up to `length` bytes of file `fid` from `offset` (none when it cannot be
// opened or read).
std::vector<uint8_t> ReadFileAt(FileId fid, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> out(length);
    const int32_t h = VdOpen(fid, nullptr);
    if (h <= 0) return {};
    const int32_t got = VdRRead(h, offset, out.data(), length);
    VdClose(h);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}
std::vector<uint8_t> ReadAt(FileId root, const char* path, uint32_t offset, uint32_t length) {
    const int32_t fid = VdMMapName(root, path);
    if (fid <= 0) return {};
    return ReadFileAt(static_cast<FileId>(fid), offset, length);
}

TEST(VdNodeFileService, NineOneOneReportsFillTheLogAndThenTheRing) {
    TestNode node;
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/node.log");
    ASSERT_TRUE(vdnode.WaitFor(kAnswers, kStartMs)) << vdnode.Output();
    const FileId root = ConnectAsAdministrator();
    ASSERT_NE(root, 0u);

    Send(Report(1));
    ASSERT_TRUE(WaitLog(root, 4096, 2)) << vdnode.Output();
    const auto header = ReadAt(root, kLogPath, 0, 2048);
    ASSERT_EQ(header.size(), 2048u);
    EXPECT_EQ(GetBe32(header.data(), 4), 2048u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&header[8]), "127.0.0.1");
    EXPECT_EQ(GetBe16(header.data(), 37), 2);
    EXPECT_EQ(GetBe32(header.data(), 39), 0x00010000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&header[47]), "Solo");
    EXPECT_STREQ(reinterpret_cast<const char*>(&header[71]), "TCPIP");
    EXPECT_STREQ(reinterpret_cast<const char*>(&header[157]), "4.3");
    EXPECT_EQ(GetLe32(header.data(), 189), GetBe32(header.data(), 0));
    EXPECT_EQ(ReadAt(root, kLogPath, 2048, 2048), Report(1));

    // A report of another version is taken (0) and not stored.
    Send(Report(7, 0x00010001));
    for (int n = 2; n <= 100; ++n)
        Send(Report(n));
    ASSERT_TRUE(WaitLog(root, 206848, 101)) << vdnode.Output();
    EXPECT_EQ(ReadAt(root, kLogPath, 100 * 2048, 2048), Report(100));

    Send(Report(101));
    ASSERT_TRUE(WaitLog(root, 206848, 51));
    EXPECT_EQ(ReadAt(root, kLogPath, 50 * 2048, 2048), Report(101));
    EXPECT_EQ(ReadAt(root, kLogPath, 49 * 2048, 2048), Report(49));
    EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
}

std::vector<uint8_t> Content(int i) {
    std::vector<uint8_t> v(3000 + (i % 7) * 1111);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = static_cast<uint8_t>(i * 31 + k * 7);
    return v;
}
std::string Name(int i) {
    return "crash-" + std::to_string(i);
}

// A file the writer had acknowledged: its id, and whether its create was
// answered only after Vd was killed.
struct Written {
    int i = 0;
    FileId fid = 0;
    bool createdAcrossKill = false;
};

// Makes file `i` in `drawer` and writes it whole: true once every call was
// acknowledged, with the file in *out. `killed` is set just before Vd is
// killed.
bool WriteFile(FileId drawer, int i, const std::atomic<bool>& killed, Written* out) {
    const int32_t fid = VdMCreate(drawer, Name(i).c_str(), nullptr, 0);
    if (fid <= 0) return false;
    out->i = i;
    out->fid = static_cast<FileId>(fid);
    out->createdAcrossKill = killed.load();
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h <= 0) return false;
    const auto data = Content(i);
    const bool ok = VdWrite(h, data.data(), static_cast<uint32_t>(data.size())) ==
                    static_cast<int32_t>(data.size());
    return VdClose(h) == 0 && ok;
}

// Vd (process `killed`) was killed: waits until Core has started it again
// (its process id in *again when asked), its full check has run, the System
// disk is online again and the drawers can be read. The administrator's top
// container, or 0 when Vd did not come back in time.
FileId WaitVdAgain(NodeProcess& vdnode, uint32_t killed, uint32_t* again = nullptr) {
    const uint32_t pid = WaitServicePid(kSvcTypePrimaryFile, killed, kStartMs);
    if (again != nullptr) *again = pid;
    if (pid == 0) return 0;
    const size_t check = vdnode.WaitPast("A full disk check is being performed", kStartMs);
    if (check == std::string::npos) return 0;
    // The new Vd says when the checked disk is online; its file service
    // opens right after.
    if (vdnode.WaitPast("Slot A1: Online.", kStartMs, check) == std::string::npos) return 0;
    FileId root = 0;
    WaitUntil(
        [&] {
            if (root == 0) root = ConnectAsAdministrator();
            return root != 0 && VdMMapName(root, kDrawer) > 0;
        },
        60000);
    return root;
}

// The node of vdnode `output` was killed: waits until its Core and its Vd
// (process `vd`) have ended, and so given back the node's ports and its disk
// (the node's job ends each of them on its own time).
bool NodeProgramsEnd(const std::string& output, uint32_t vd) {
    constexpr char kCoreStarted[] = "vdnode: core started as process ";
    const size_t at = output.find(kCoreStarted);
    if (at == std::string::npos || vd == 0) return false;
    const long core = std::strtol(output.c_str() + at + sizeof kCoreStarted - 1, nullptr, 10);
    return core > 0 && ProcessEnds(static_cast<pid_t>(core), kStopMs) &&
           ProcessEnds(static_cast<pid_t>(vd), kStopMs);
}

// Vd killed while a client writes: Core's monitor reports the abnormal end
// and starts Vd again at once (its software check does not wait for the
// file service it is itself), which checks its whole disk; every write that
// was acknowledged reads back. A create in flight at the kill may have been
// done by the killed Vd, whose answer was lost, and is then done again by the
// new one when the client sends it again (names may repeat): the name then
// leads to the killed Vd's empty file, and the acknowledged file, with its
// data, is the one the client was answered.
TEST(VdNodeFileService, SigkillWhileWritingLosesNoAcknowledgedWrite) {
    TestNode node;
    std::vector<Written> acknowledged;
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/a.log");
    ASSERT_TRUE(vdnode.WaitFor(kAnswers, kStartMs)) << vdnode.Output();
    const uint32_t vdPid = WaitServicePid(kSvcTypePrimaryFile, 0, 1000);
    ASSERT_NE(vdPid, 0u);
    {
        const FileId root = ConnectAsAdministrator();
        const int32_t drawer = VdMMapName(root, kDrawer);
        ASSERT_GT(drawer, 0);
        // The writer alone touches the list until it is joined; the count
        // is what this thread watches meanwhile.
        std::atomic<bool> stop{false};
        std::atomic<bool> killed{false};
        std::atomic<size_t> count{0};
        std::thread writer([&] {
            for (int i = 0; !stop.load(); ++i) {
                Written w;
                if (WriteFile(static_cast<FileId>(drawer), i, killed, &w)) {
                    acknowledged.push_back(w);
                    count.store(acknowledged.size());
                }
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count.load() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        killed.store(true);
        kill(static_cast<pid_t>(vdPid), SIGKILL);
        stop.store(true);
        writer.join();
        ASSERT_GE(acknowledged.size(), 20u);
    }
    uint32_t againPid = 0;
    const FileId root = WaitVdAgain(vdnode, vdPid, &againPid);
    ASSERT_NE(root, 0u) << vdnode.Output();
    const std::string out = vdnode.Output();
    EXPECT_NE(out.find("\nService \"Primary File Svc\" abnormally terminated.\nError code = "
                       "0xC0000409."),
              std::string::npos)
        << out;
    SvcEntry entry;
    ASSERT_TRUE(ReadServiceEntry(kSvcTypePrimaryFile, &entry));
    EXPECT_EQ(entry.starts, 2u);
    EXPECT_EQ(entry.abnormalEnds, 1u);
    const int32_t drawer = VdMMapName(root, kDrawer);
    ASSERT_GT(drawer, 0);
    for (const Written& w : acknowledged) {
        const std::string path = std::string(kDrawer) + "|" + Name(w.i);
        const auto want = Content(w.i);
        const uint32_t room = static_cast<uint32_t>(want.size()) + 10;
        EXPECT_EQ(ReadFileAt(w.fid, 0, room), want) << path;
        FileStatus st;
        ASSERT_EQ(VdGetFileStatus(w.fid, &st), 0) << path;
        EXPECT_EQ(st.container, static_cast<FileId>(drawer)) << path;
        const int32_t named = VdMMapName(root, path.c_str());
        if (named == static_cast<int32_t>(w.fid)) continue;
        // Only a create answered after the kill can have been done twice;
        // the first of the two is the killed Vd's, and nothing was written
        // to it.
        EXPECT_TRUE(w.createdAcrossKill) << path << " names " << named << ", not " << w.fid;
        ASSERT_GT(named, 0) << path;
        EXPECT_EQ(ReadFileAt(static_cast<FileId>(named), 0, room), std::vector<uint8_t>{}) << path;
    }
    EXPECT_EQ(vdnode.Output().find("is already set"), std::string::npos);  // no cross-link

    // The whole node killed (its job ends Core and Vd, each on its own
    // time): vdnode says at the next start that the check comes, and when
    // it is over. It starts only once the old node's programs have given
    // back its ports.
    vdnode.Signal(SIGKILL);
    int32_t code = 0;
    ASSERT_TRUE(vdnode.WaitExit(kStopMs, &code));
    ASSERT_TRUE(NodeProgramsEnd(vdnode.Output(), againPid)) << vdnode.Output();
    NodeProcess next({BinPath("vdnode"), "--data", node.data()}, node.root() + "/b.log");
    ASSERT_TRUE(next.WaitFor(kAnswers, kStartMs)) << next.Output();
    const std::string later = next.Output();
    EXPECT_NE(later.find("was not stopped cleanly"), std::string::npos) << later;
    EXPECT_NE(later.find("the System disk is served (its full check is over)"), std::string::npos)
        << later;
    EXPECT_EQ(StopNode(next), kNodeStoppedCode);
}

// Creates and deletes in one large container, whose index finds the free
// slots and the names, while Vd is killed: after Core starts it again and its
// full check is over, every acknowledged create is there under its name and
// every acknowledged delete is gone.
TEST(VdNodeFileService, SigkillWhileCreatingAndDeletingInALargeContainerLosesNoEntry) {
    constexpr int kPrefilled = 800;
    TestNode node;
    std::map<std::string, FileId> present;  // acknowledged and not deleted
    std::set<std::string> deleted;          // acknowledged deletes
    std::set<std::string> uncertain;        // in flight when Vd died
    std::set<std::string> late;             // creates answered after the kill
    NodeProcess vdnode({BinPath("vdnode"), "--data", node.data()}, node.root() + "/a.log");
    ASSERT_TRUE(vdnode.WaitFor(kAnswers, kStartMs)) << vdnode.Output();
    const uint32_t vdPid = WaitServicePid(kSvcTypePrimaryFile, 0, 1000);
    ASSERT_NE(vdPid, 0u);
    {
        const FileId root = ConnectAsAdministrator();
        const int32_t drawer = VdMMapName(root, kDrawer);
        ASSERT_GT(drawer, 0);
        const int32_t big = VdMCreate(static_cast<FileId>(drawer), "Big", nullptr, 1);
        ASSERT_GT(big, 0);
        for (int i = 0; i < kPrefilled; ++i) {
            const std::string name = "p" + std::to_string(i);
            const int32_t fid = VdMCreate(static_cast<FileId>(big), name.c_str(), nullptr, 0);
            ASSERT_GT(fid, 0) << name;
            present[name] = static_cast<FileId>(fid);
        }
        std::atomic<bool> stop{false};
        std::atomic<bool> killed{false};
        std::atomic<int> done{0};
        std::mutex m;
        std::thread worker([&] {
            // Each round frees a slot low in the container and makes a new
            // entry, which takes the lowest free slot.
            for (int i = 0; !stop.load(); ++i) {
                const std::string victim = "p" + std::to_string((i * 7) % kPrefilled);
                FileId fid = 0;
                {
                    std::lock_guard<std::mutex> g(m);
                    const auto it = present.find(victim);
                    if (it != present.end()) {
                        fid = it->second;
                        uncertain.insert(victim);
                    }
                }
                if (fid != 0 && VdDelete(fid) == 0) {
                    std::lock_guard<std::mutex> g(m);
                    present.erase(victim);
                    uncertain.erase(victim);
                    deleted.insert(victim);
                }
                const std::string name = "n" + std::to_string(i);
                {
                    std::lock_guard<std::mutex> g(m);
                    uncertain.insert(name);
                }
                const int32_t made = VdMCreate(static_cast<FileId>(big), name.c_str(), nullptr, 0);
                const bool afterKill = killed.load();
                std::lock_guard<std::mutex> g(m);
                if (made > 0) {
                    uncertain.erase(name);
                    present[name] = static_cast<FileId>(made);
                    if (afterKill) late.insert(name);
                }
                done.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < 60 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        killed.store(true);
        kill(static_cast<pid_t>(vdPid), SIGKILL);
        stop.store(true);
        worker.join();
        ASSERT_GE(done.load(), 60);
    }
    const FileId root = WaitVdAgain(vdnode, vdPid);
    ASSERT_NE(root, 0u) << vdnode.Output();
    const std::string big = std::string(kDrawer) + "|Big|";
    const int32_t bigFid = VdMMapName(root, (std::string(kDrawer) + "|Big").c_str());
    ASSERT_GT(bigFid, 0);
    for (const auto& [name, fid] : present) {
        if (uncertain.count(name) != 0) continue;
        const int32_t named = VdMMapName(root, (big + name).c_str());
        if (late.count(name) == 0) {
            EXPECT_EQ(named, static_cast<int32_t>(fid)) << name;
            continue;
        }
        // Answered by the new Vd: the killed one may have made the entry
        // first (its answer lost), and the name leads to that one.
        EXPECT_GT(named, 0) << name;
        FileStatus st;
        ASSERT_EQ(VdGetFileStatus(fid, &st), 0) << name;
        EXPECT_EQ(st.container, static_cast<FileId>(bigFid)) << name;
    }
    for (const std::string& name : deleted)
        EXPECT_EQ(VdMMapName(root, (big + name).c_str()), kFsNotFound) << name;
    EXPECT_EQ(vdnode.Output().find("is already set"), std::string::npos);  // no cross-link
    EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
}

}  // namespace
