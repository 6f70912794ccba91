// A node under vdnode (Core runs it), used through the file service as Core
// and the workstations use it: the 911 log fed by request 48, and a crash of
// Vd while files are written, and while entries of a large container are made
// and deleted, after which Core starts it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/report911.h"
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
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
std::vector<uint8_t> ReadAt(FileId root, const char* path, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> out(length);
    const int32_t fid = VdMMapName(root, path);
    if (fid <= 0) return {};
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h <= 0) return {};
    const int32_t got = VdRRead(h, offset, out.data(), length);
    VdClose(h);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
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

// Makes file `i` in `drawer` and writes it whole: true once every call was
// acknowledged.
bool WriteFile(FileId drawer, int i) {
    const int32_t fid = VdMCreate(drawer, Name(i).c_str(), nullptr, 0);
    if (fid <= 0) return false;
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h <= 0) return false;
    const auto data = Content(i);
    const bool ok = VdWrite(h, data.data(), static_cast<uint32_t>(data.size())) ==
                    static_cast<int32_t>(data.size());
    return VdClose(h) == 0 && ok;
}

// Vd (process `killed`) was killed: waits until Core has started it again,
// its full check has begun and the drawers can be read again. The
// administrator's top container, or 0 when Vd did not come back in time.
FileId WaitVdAgain(NodeProcess& vdnode, uint32_t killed) {
    if (WaitServicePid(kSvcTypePrimaryFile, killed, kStartMs) == 0) return 0;
    if (!vdnode.WaitFor("A full disk check is being performed", kStartMs)) return 0;
    const FileId root = ConnectAsAdministrator();
    const auto readable = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (VdMMapName(root, kDrawer) <= 0 && std::chrono::steady_clock::now() < readable)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return root;
}

// Vd killed while a client writes: Core's monitor reports the abnormal end
// and starts Vd again at once (its software check does not wait for the
// file service it is itself), which checks its whole disk; every write that
// was acknowledged reads back.
TEST(VdNodeFileService, SigkillWhileWritingLosesNoAcknowledgedWrite) {
    TestNode node;
    std::vector<int> acknowledged;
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
        std::atomic<size_t> count{0};
        std::thread writer([&] {
            for (int i = 0; !stop.load(); ++i) {
                if (WriteFile(static_cast<FileId>(drawer), i)) {
                    acknowledged.push_back(i);
                    count.store(acknowledged.size());
                }
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count.load() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(static_cast<pid_t>(vdPid), SIGKILL);
        stop.store(true);
        writer.join();
        ASSERT_GE(acknowledged.size(), 20u);
    }
    const FileId root = WaitVdAgain(vdnode, vdPid);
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
    for (int i : acknowledged) {
        const std::string path = std::string(kDrawer) + "|" + Name(i);
        const auto want = Content(i);
        EXPECT_EQ(ReadAt(root, path.c_str(), 0, static_cast<uint32_t>(want.size()) + 10), want)
            << path;
    }
    EXPECT_EQ(vdnode.Output().find("is already set"), std::string::npos);  // no cross-link

    // The whole node killed (its job ends Core and Vd): vdnode says at the
    // next start that the check comes, and when it is over.
    vdnode.Signal(SIGKILL);
    int32_t code = 0;
    ASSERT_TRUE(vdnode.WaitExit(kStopMs, &code));
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CoreSysAreaInUse() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
                std::lock_guard<std::mutex> g(m);
                if (made > 0) {
                    uncertain.erase(name);
                    present[name] = static_cast<FileId>(made);
                }
                done.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.load() < 60 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(static_cast<pid_t>(vdPid), SIGKILL);
        stop.store(true);
        worker.join();
        ASSERT_GE(done.load(), 60);
    }
    const FileId root = WaitVdAgain(vdnode, vdPid);
    ASSERT_NE(root, 0u) << vdnode.Output();
    const std::string big = std::string(kDrawer) + "|Big|";
    for (const auto& [name, fid] : present) {
        if (uncertain.count(name) != 0) continue;
        EXPECT_EQ(VdMMapName(root, (big + name).c_str()), static_cast<int32_t>(fid)) << name;
    }
    for (const std::string& name : deleted)
        EXPECT_EQ(VdMMapName(root, (big + name).c_str()), kFsNotFound) << name;
    EXPECT_EQ(vdnode.Output().find("is already set"), std::string::npos);  // no cross-link
    EXPECT_EQ(StopNode(vdnode), kNodeStoppedCode);
}

}  // namespace
