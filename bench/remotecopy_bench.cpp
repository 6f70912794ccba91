// Cross-host copy between two real nodes of one realm (vdnode processes on
// 127.0.0.1 and 127.0.0.2, 1 GiB pods, started by this program) against the
// disk-service client library doing the same copy itself, in one run:
//   copy of a 256 MiB file (request 20)  against  reading it from A and writing it to B
//   copy of a 2,000-file tree            against  the same, file by file
// The tree: 20 containers of 100 files of 100 B to 16 KiB. Each iteration
// copies into a fresh container of B, removed afterwards (not timed). Run by
// hand: build with -DZORLO_BENCH=ON; vdnode, vd and volprep must sit beside
// this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"
#include "platform/vove/voveengine.h"
#include "platform/vove/wire/fswire.h"
#include "tests/nodeprocess.h"

namespace fs = std::filesystem;

namespace {

// Starts two vdnode processes, lays out a large file and a tree on the first, then times two ways
// of copying each to the second. The nodes and the file ids are shared at file scope: main fills
// in root, Populate the other ids, and both must be done before the benchmarks run. Calls into the
// client library go to the server that Use named last, so helpers switch it before they create,
// open, list or delete. Run wraps every copy in an untimed step that makes a container on b and
// another that removes it.
constexpr char kRealmHosts[] = "127.0.0.1,127.0.0.2";
constexpr int kStartMs = 300000;
constexpr uint32_t kLargeBytes = 256u << 20;
constexpr int kContainers = 20;
constexpr int kFilesEach = 100;
constexpr uint32_t kSmallMin = 100;
constexpr uint32_t kSmallMax = 16 * 1024;
// The unit of client reads and writes, and the size of the buffers they use; a shorter read marks
// the end of a file.
constexpr uint32_t kChunk = 1u << 20;
// The user number of this program, set in main for the client library and repeated in the copy
// request, which is built by hand.
constexpr uint32_t kAdmin = 42;
constexpr uint32_t kRetryMs = 300;
constexpr uint32_t kGiveUpMs = 3600 * 1000;

// One node of the realm: its folders, settings and vdnode process.
struct BenchNode {
    std::string folder;
    std::string host;
    TvNetAddr fileService;
    TvNetAddr pipe;
    std::unique_ptr<NodeProcess> process;

    // Both nodes get the same port base and differ by host address. With base 39000 the file
    // service is expected at port 39008 and the pipe at 39009; neither is passed to vdnode here,
    // so the offsets must agree with the ports it picks. The parameter root is a host folder and
    // hides the file id of that name.
    bool Start(const std::string& root, const char* name, const char* h, int realm, uint16_t base) {
        folder = root + "/" + name;
        host = h;
        for (const char* dir : {"/rt", "/realm"})
            fs::create_directories(folder + dir);
        StrToTvNetAddr((host + ":" + std::to_string(base + 8)).c_str(), &fileService);
        StrToTvNetAddr((host + ":" + std::to_string(base + 9)).c_str(), &pipe);
        process = std::make_unique<NodeProcess>(
            std::vector<std::string>{BinPath("vdnode"), "--data", folder + "/data", "--realm-num",
                                     std::to_string(realm), "--pod-mib", "1024"},
            folder + "/node.log",
            std::vector<std::string>{
                "ZORLO_RUNTIME_DIR=" + folder + "/rt", "ZORLO_REALM_DIR=" + folder + "/realm",
                "ZORLO_HOST_ADDR=" + host, std::string("ZORLO_REALM_HOSTS=") + kRealmHosts});
        // Blocks until the node reports its service or kStartMs, five minutes, runs out; the
        // output is printed on failure because the log lies in the run's folder.
        const bool up = process->WaitFor("the file service answers", kStartMs);
        if (!up)
            std::fprintf(stderr, "node %s did not start:\n%s\n", name, process->Output().c_str());
        return up;
    }
    // Does nothing for a node that was never started, so main can stop both nodes on any failure
    // path. Otherwise it waits up to 60 seconds for the exit.
    void Stop() {
        if (!process) return;
        process->Signal(SIGTERM);
        int32_t code = 0;
        process->WaitExit(60000, &code);
    }
};

BenchNode a, b;
FileId root = 0;
FileId largeA = 0;   // the 256 MiB file on A
FileId treeA = 0;    // the tree on A
FileId targetB = 0;  // the container on B that receives every copy
// Numbers the target containers Run1, Run2 and so on; it is not reset between benchmarks, so no
// name comes up twice.
int runs = 0;

// A linear congruential generator seeded by n alone, so the same n gives the same bytes. The top
// byte is taken because the low bits repeat after a short period. For n = 0 the seed is 1, the
// first state 0x41C67EA6 and the first byte 0x41.
void Fill(std::vector<uint8_t>& data, uint32_t n) {
    uint32_t x = n * 2654435761u + 1;
    for (uint8_t& byte : data) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 24);
    }
}

void Use(const BenchNode& node) {
    VdSetServer(&node.fileService);
}

// Creates the file on the current server and returns its id, or a value of zero or less on
// failure, which is what callers test. The last argument of VdMCreate is 0 for a file and 1 for a
// container throughout this program.
int32_t MakeFile(FileId container, const std::string& name, const std::vector<uint8_t>& data) {
    const int32_t fid = VdMCreate(container, name.c_str(), nullptr, 0);
    if (fid <= 0) return fid;
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h <= 0) return h;
    for (size_t done = 0; done < data.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - done));
        if (VdWrite(h, data.data() + done, n) < 0) {
            VdClose(h);
            return kFsIoError;
        }
        done += n;
    }
    VdClose(h);
    return fid;
}

// Spreads sizes over 100 to 16,383 bytes, kSmallMax itself excluded. File 0 has 100 bytes, file 1
// has 8,019, and file 3 has 100 + 23,757 % 16,284 = 7,573. TreeBytes relies on the result
// depending on n alone.
uint32_t SmallSize(int n) {
    return kSmallMin + static_cast<uint32_t>(n * 7919) % (kSmallMax - kSmallMin);
}

bool Populate() {
    Use(a);
    const int32_t drawers = VdMMapName(root, "System|File Drawers");
    std::vector<uint8_t> data(kLargeBytes);
    Fill(data, 1);
    const int32_t large = MakeFile(static_cast<FileId>(drawers), "Large", data);
    const int32_t tree = VdMCreate(static_cast<FileId>(drawers), "Tree", nullptr, 1);
    if (drawers <= 0 || large <= 0 || tree <= 0) return false;
    for (int c = 0; c < kContainers; ++c) {
        const int32_t dir =
            VdMCreate(static_cast<FileId>(tree), ("c" + std::to_string(c)).c_str(), nullptr, 1);
        if (dir <= 0) return false;
        for (int f = 0; f < kFilesEach; ++f) {
            // Files are numbered through the whole tree, so file 7 of container 3 is number 307;
            // TreeBytes counts over the same numbers.
            std::vector<uint8_t> small(SmallSize(c * kFilesEach + f));
            Fill(small, static_cast<uint32_t>(c * kFilesEach + f));
            if (MakeFile(static_cast<FileId>(dir), "f" + std::to_string(f), small) <= 0)
                return false;
        }
    }
    largeA = static_cast<FileId>(large);
    treeA = static_cast<FileId>(tree);
    // The same root id and path are looked up again with b as the server, to find the container
    // there that holds the targets.
    Use(b);
    const int32_t target = VdMMapName(root, "System|File Drawers");
    targetB = target > 0 ? static_cast<FileId>(target) : 0;
    return targetB != 0;
}

// A fresh container on B for one iteration.
FileId NewTarget() {
    Use(b);
    // Gives 0 when the container can't be made, which Run reports as a failed copy.
    const int32_t fid = VdMCreate(targetB, ("Run" + std::to_string(++runs)).c_str(), nullptr, 1);
    return fid > 0 ? static_cast<FileId>(fid) : 0;
}

// Frees the room of the copy. The two large benchmarks write six copies of 256 MiB, 1.5 GiB in
// all, more than the 1 GiB pod of b could keep.
void DropTarget(FileId fid) {
    Use(b);
    VdDelete(fid);
}

// The cross-host copy: one request 20 to A naming B's pipe service.
bool CrossHostCopy(FileId source, FileId target) {
    FsMessage m;
    m.hdr.transactionType = VD_COPY_REQUEST;
    // The status field carries the source id in the request; in the reply it carries the result,
    // where a positive value means success.
    m.hdr.status = static_cast<int32_t>(source);
    m.target = target;
    m.user = UserAccess{kAdmin, {0xFFFFFFFF, 0xFFFFFFFF}};
    // Tells a where to deliver, so the file's bytes don't pass through this program.
    m.addr = b.pipe;
    VoveReply reply;
    return VoveTransact(a.fileService, m, &reply) == 0 && reply.msg.hdr.status > 0;
}

// The client's copy of one file: its bytes read from A and written to B.
bool ClientCopyFile(FileId source, FileId targetContainer, const std::string& name,
                    std::vector<uint8_t>& buf) {
    Use(a);
    const int32_t in = VdOpen(source, nullptr);
    // The source is opened while a is current and the new file while b is. The reads below run
    // with b current, so they depend on a handle staying with the server it was opened on.
    Use(b);
    const int32_t fid = VdMCreate(targetContainer, name.c_str(), nullptr, 0);
    const int32_t out = fid > 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : -1;
    bool ok = in > 0 && out > 0;
    // A read shorter than kChunk ends the loop. A 5,000-byte file takes one read and one write;
    // the 256 MiB file takes 256 full reads and one more that returns 0 and writes nothing. The
    // buffer must hold kChunk bytes.
    while (ok) {
        const int32_t got = VdRead(in, buf.data(), kChunk);
        if (got < 0 || (got > 0 && VdWrite(out, buf.data(), static_cast<uint32_t>(got)) < 0))
            ok = false;
        if (got < static_cast<int32_t>(kChunk)) break;
    }
    if (in > 0) VdClose(in);
    if (out > 0) VdClose(out);
    return ok;
}

// The entries of a container on A.
std::vector<DirEntry> Entries(FileId container) {
    Use(a);
    std::vector<DirEntry> out;
    std::vector<uint8_t> data(kChunk);
    const int32_t h = VdOpen(container, nullptr);
    // A container is read like a file, as records of fixed size. One read is enough for the at
    // most 100 entries a container has here; a failed open or read gives an empty list.
    const int32_t got = h > 0 ? VdRead(h, data.data(), kChunk) : 0;
    for (int32_t at = 0; at + static_cast<int32_t>(kDirEntryWireBytes) <= got;
         at += static_cast<int32_t>(kDirEntryWireBytes)) {
        DirEntry e = DirEntryWireDecode(data.data() + at);
        // Records with file id 0 are unused slots.
        if (e.fileId != 0) out.push_back(e);
    }
    if (h > 0) VdClose(h);
    return out;
}

bool ClientCopyTree(FileId target) {
    std::vector<uint8_t> buf(kChunk);
    Use(b);
    const int32_t top = VdMCreate(target, "Tree", nullptr, 1);
    if (top <= 0) return false;
    for (const DirEntry& dir : Entries(treeA)) {
        // Needed in each round, since Entries and ClientCopyFile change the current server and
        // Entries leaves it at a.
        Use(b);
        const int32_t made = VdMCreate(static_cast<FileId>(top), dir.name, nullptr, 1);
        if (made <= 0) return false;
        for (const DirEntry& f : Entries(dir.fileId)) {
            if (!ClientCopyFile(f.fileId, static_cast<FileId>(made), MStrToUtf8(f.name), buf))
                return false;
        }
    }
    return true;
}

template <class Copy>
void Run(benchmark::State& state, uint64_t bytes, Copy copy) {
    for (auto _ : state) {
        state.PauseTiming();
        const FileId target = NewTarget();
        state.ResumeTiming();
        // After an error the rest of this round still runs, so the target is removed before the
        // loop ends.
        if (target == 0 || !copy(target)) state.SkipWithError("copy failed");
        state.PauseTiming();
        DropTarget(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

uint64_t TreeBytes() {
    uint64_t n = 0;
    for (int i = 0; i < kContainers * kFilesEach; ++i)
        n += SmallSize(i);
    return n;
}

void BM_CrossHostCopyLarge(benchmark::State& state) {
    Run(state, kLargeBytes, [](FileId t) { return CrossHostCopy(largeA, t); });
}
void BM_ClientCopyLarge(benchmark::State& state) {
    std::vector<uint8_t> buf(kChunk);
    Run(state, kLargeBytes, [&](FileId t) { return ClientCopyFile(largeA, t, "Large", buf); });
}
void BM_CrossHostCopyTree(benchmark::State& state) {
    Run(state, TreeBytes(), [](FileId t) { return CrossHostCopy(treeA, t); });
}
void BM_ClientCopyTree(benchmark::State& state) {
    Run(state, TreeBytes(), [](FileId t) { return ClientCopyTree(t); });
}

// The work is done in other processes, so real time is measured; CPU time of this program would
// leave it out. The iteration count and the real-time setting become part of the reported name,
// which main spells out again.
BENCHMARK(BM_CrossHostCopyLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ClientCopyLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CrossHostCopyTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ClientCopyTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TestNode node;  // the runtime folder, port base and settings of this run
    // Must be set before NetSettingsReload, which would otherwise not see the two hosts.
    setenv("ZORLO_REALM_HOSTS", kRealmHosts, 1);
    NetSettingsReload();
    TvNetInit();
    ReturnsysUserPtr()[0] = kAdmin;
    VdSetTimeouts(kRetryMs, kGiveUpMs);
    const uint16_t base = static_cast<uint16_t>(std::atoi(std::getenv("ZORLO_PORT_BASE")));
    uint8_t rootRecord[kS411RootRecordBytes];
    // The conditions run in order: b starts once a is up, and the root is looked up when both
    // answer.
    if (!a.Start(node.root(), "a", "127.0.0.1", 1, base) ||
        !b.Start(node.root(), "b", "127.0.0.2", 2, base) || S411FindRootFS(0, rootRecord) != 0) {
        a.Stop();
        b.Stop();
        return 1;
    }
    root = GetLe32(rootRecord, 0);
    if (!Populate()) {
        std::fprintf(stderr, "could not lay out the files on A\n");
        a.Stop();
        b.Stop();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the registrations above; with another iteration count the names would not be
    // found and no ratio printed.
    const char* suffix = "/iterations:3/real_time";
    auto name = [&](const char* n) { return std::string(n) + suffix; };
    reporter.PrintRateRatio(name("BM_CrossHostCopyLarge"), name("BM_ClientCopyLarge"));
    reporter.PrintRateRatio(name("BM_CrossHostCopyTree"), name("BM_ClientCopyTree"));
    a.Stop();
    b.Stop();
    benchmark::Shutdown();
    return 0;
}
