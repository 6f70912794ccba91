// Backup, restore and verify of a tree through the transfer engine against
// tar on the same tree laid out on the host file system, in one run:
//   backup to a host file (synced)    against  tar -cf (then sync of the tar file)
//   restore into an empty volume      against  tar -xf into an empty folder
//   verify                            against  tar -tf
// The tree: 20,000 small files (100 B to 16 KiB) in 200 containers of 100
// (20 containers of 10 below the top), and one 256 MiB file. Each volume is
// a sparse 1 GiB pod with room for 32,768 descriptors.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchpod.h"
#include "bench/ratio.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podheader.h"
#include "diskserver/store/volume.h"
#include "platform/net/sysarea/sysarea.h"

namespace fs = std::filesystem;

namespace {

// Compares the transfer engine with tar on equal trees, one in a pod volume and one on the host.
// The first benchmark that runs builds a World, which holds both trees, an empty target volume, a
// backup stream and a tar file; the later ones share it. Backup and tar creation overwrite those
// two files, and the restore, extract, verify and list benchmarks read them. The build writes both
// files once itself, so each benchmark can also run alone.
constexpr uint32_t kPodBlocks = 1024 * 1024;  // 1 GiB
constexpr int kTopContainers = 20;
constexpr int kInnerContainers = 10;
constexpr int kFilesEach = 100;
constexpr uint32_t kSmallMin = 100;
constexpr uint32_t kSmallMax = 16 * 1024;
constexpr uint32_t kLargeBytes = 256u << 20;

// Widens byte by byte, which is right for ASCII names such as those made here.
std::u16string Name(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The bytes of file `n`: a pattern that differs from file to file.
void Fill(std::vector<uint8_t>& data, uint32_t n) {
    // The multiplier sets neighbouring files far apart: the seed is 1 for file 0 and 2,654,435,762
    // for file 1.
    uint32_t x = n * 2654435761u + 1;
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(x >> 24);
    }
}

// Writes `data` to fork 0 of `fid`, five blocks per write.
bool WriteAll(FileId fid, const std::vector<uint8_t>& data) {
    for (size_t done = 0; done < data.size();) {
        FsBuffer* head = nullptr;
        // link is the address of the pointer to fill next, first head and then the next field of
        // the last buffer, so the chain keeps file order without a special case for its first
        // block.
        FsBuffer** link = &head;
        for (int i = 0; i < kWriteMaxBuffers && done < data.size(); ++i) {
            const size_t n = std::min<size_t>(kBlockBytes, data.size() - done);
            FsBuffer* b = GetEmptyFsBuffer();
            b->next = nullptr;
            FsBufSetFileId(b, fid);
            // Each buffer carries its own place in the file. A 2,500-byte file gives one chain of
            // three, with 1,024, 1,024 and 452 bytes at offsets 0, 1,024 and 2,048.
            FsBufSetOffset(b, static_cast<uint32_t>(done));
            FsBufSetCount(b, static_cast<uint32_t>(n));
            std::memcpy(FsBufData(b), data.data() + done, n);
            *link = b;
            link = &b->next;
            done += n;
        }
        if (FsWrite(kWriteChain, head, nullptr, 0) < 0) return false;
    }
    return true;
}

// A file or container in the volume and on the host.
int32_t Make(FileId container, const std::string& name, uint16_t kind) {
    // Touches the volume only; Build makes the host counterpart. The descriptor comes first
    // because the directory entry needs its id. A kind of 1 makes a container and 0 a file.
    const int32_t fid = FsAllocFd(container, 42, kind, 0, 1000, nullptr);
    if (fid <= 0) return -1;
    const std::u16string n = Name(name);
    if (DirAddEntry(container, static_cast<FileId>(fid), IconInfo{}, 1000, n.c_str()) != 0)
        return -1;
    return fid;
}

bool WriteHost(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // False after a failed open too, since the stream then stays in its failed state and writes
    // nothing.
    return static_cast<bool>(out);
}

struct World {
    std::string root;
    std::string stream, tarFile, tree, extract;
    uint64_t bytes = 0;
    FileId source = 0;
    FileId target = 0;
    // Turns true only when the constructor has come to its end with the whole tree made; each
    // early return leaves it false, and the benchmarks are then skipped.
    bool ok = false;

    World() {
        char tmpl[] = "/tmp/zorlo-transferbench-XXXXXX";
        root = mkdtemp(tmpl);
        stream = root + "/stream.bak";
        tarFile = root + "/tree.tar";
        tree = root + "/tree";
        extract = root + "/extract";
        fs::create_directories(root + "/rt");
        // Comes before the shared memory and the pods are set up, so that they see this run's
        // folder.
        setenv("ZORLO_RUNTIME_DIR", (root + "/rt").c_str(), 1);
        if (CoreCreateShm(nullptr) != 0 || CacheInit() != 0) return;
        if (!MakeBenchPod(root + "/source", 0, 2, u"Source", kPodBlocks, 256) || !MakeBenchPod(root + "/target", 1, 3, u"Target", kPodBlocks, 256))
            return;
        source = podTable[0].volume.dcb.rootFid;
        target = podTable[1].volume.dcb.rootFid;
        ok = Build();
    }
    // Runs at program exit, as the World is a static object. The pods close before the cache shuts
    // down, and the folder that holds their files goes last.
    ~World() {
        DiskClosePod(0);
        DiskClosePod(1);
        CacheShutdown();
        CoreGlobalDataDetach();
        fs::remove_all(root);
    }

    bool Build() {
        fs::create_directories(tree);
        std::vector<uint8_t> data;
        // Numbers the files through all containers, 0 to 19,999, and sets both size and content;
        // the large file then takes 20,000.
        uint32_t n = 0;
        for (int t = 0; t < kTopContainers; ++t) {
            const std::string top = "top" + std::to_string(t);
            const int32_t topId = Make(source, top, 1);
            if (topId < 0) return false;
            for (int c = 0; c < kInnerContainers; ++c) {
                const std::string inner = "box" + std::to_string(c);
                const int32_t boxId = Make(static_cast<FileId>(topId), inner, 1);
                if (boxId < 0) return false;
                const fs::path dir = fs::path(tree) / top / inner;
                fs::create_directories(dir);
                for (int f = 0; f < kFilesEach; ++f, ++n) {
                    const std::string name = "file" + std::to_string(f);
                    // Sizes run from 100 to 16,384 bytes, both included thanks to the + 1. File 3
                    // gets 100 + 23,757 % 16,285 = 7,572.
                    data.resize(kSmallMin + (n * 7919u) % (kSmallMax - kSmallMin + 1));
                    Fill(data, n);
                    const int32_t fid = Make(static_cast<FileId>(boxId), name, 0);
                    // The same buffer goes to the volume and to the host, so both sides handle
                    // equal bytes.
                    if (fid < 0 || !WriteAll(static_cast<FileId>(fid), data) ||
                        !WriteHost(dir / name, data))
                        return false;
                    bytes += data.size();
                }
            }
        }
        data.resize(kLargeBytes);
        Fill(data, n);
        const int32_t big = Make(source, "large", 0);
        if (big < 0 || !WriteAll(static_cast<FileId>(big), data) ||
            !WriteHost(fs::path(tree) / "large", data))
            return false;
        bytes += data.size();
        // Made here, untimed, as input for the benchmarks that only read the stream or the tar
        // file.
        return Backup() == 0 && Shell("tar -cf " + tarFile + " -C " + tree + " .") == 0;
    }

    int32_t Backup() const {
        XferFile* file = nullptr;
        if (XferFileCreate(stream.c_str(), &file) != 0) return -1;
        int32_t rc = StBackup(kBackupContents, source, nullptr, kXferHostFile, file, 0, 1);
        // Runs even when the backup failed, and its own failure turns a good result into -1: a
        // stream that wasn't finished doesn't count as a backup.
        if (XferFileFinish(file) != 0) rc = -1;
        XferFileClose(file);
        return rc;
    }

    // Serves two benchmarks: with kRestoreBeside it writes the tree below the given container,
    // with kRestoreVerify it checks the stream against the source. Nothing is written to the
    // stream, so it is closed without a finish.
    int32_t Restore(uint16_t mode, FileId into) const {
        XferFile* file = nullptr;
        if (XferFileOpen(stream.c_str(), &file) != 0) return -1;
        const int32_t rc = StRestore(mode, into, nullptr, kXferHostFile, file, 0, 1);
        XferFileClose(file);
        return rc;
    }

    // Goes through the shell, which the && and the redirection in the commands need. The result is
    // 0 only if the whole command succeeded. Paths aren't quoted, so they must stay free of
    // spaces.
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
};

World& TheWorld(benchmark::State& state) {
    // Built on the first call, before that benchmark's timed loop. A failed build isn't tried
    // again, so the later benchmarks are skipped as well.
    static std::unique_ptr<World> world = std::make_unique<World>();
    if (!world->ok) state.SkipWithError("the tree could not be made");
    return *world;
}

void Done(benchmark::State& state, const World& w) {
    state.SetBytesProcessed(static_cast<int64_t>(w.bytes) * static_cast<int64_t>(state.iterations()));
}

void BM_BackupToHostFile(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        if (w.Backup() != 0) state.SkipWithError("backup failed");
    }
    Done(state, w);
}

void BM_TarCreate(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        // The sync puts the tar file on disk within the timed part, to match the backup. The &&
        // lets a failed tar show in the result.
        if (World::Shell("tar -cf " + w.tarFile + " -C " + w.tree + " . && sync " + w.tarFile) != 0)
            state.SkipWithError("tar -cf failed");
    }
    Done(state, w);
}

void BM_RestoreIntoEmptyVolume(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        state.PauseTiming();
        PurgeVolume(3);
        const bool empty = FsFormatVolume(podTable[1].volume, u"Target", 3, 0) == 0;
        // Formatting makes a new root, so its id is read again; restoring under the old id would
        // miss the fresh volume. A failed format is reported by the check below.
        w.target = podTable[1].volume.dcb.rootFid;
        state.ResumeTiming();
        if (!empty || w.Restore(kRestoreBeside, w.target) != 0) state.SkipWithError("restore failed");
    }
    Done(state, w);
}

void BM_TarExtract(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        state.PauseTiming();
        // tar must meet an empty folder each time, as the restore meets an empty volume, and the
        // clearing stays out of the measured time.
        fs::remove_all(w.extract);
        fs::create_directories(w.extract);
        state.ResumeTiming();
        if (World::Shell("tar -xf " + w.tarFile + " -C " + w.extract) != 0)
            state.SkipWithError("tar -xf failed");
    }
    Done(state, w);
}

void BM_Verify(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        // Checks against the source volume, which no benchmark changes, so it needs no preparation
        // between iterations.
        if (w.Restore(kRestoreVerify, w.source) != 0) state.SkipWithError("verify failed");
    }
    Done(state, w);
}

void BM_TarList(benchmark::State& state) {
    World& w = TheWorld(state);
    for (auto _ : state) {
        // The listing is thrown away, so a slow terminal doesn't count against tar.
        if (World::Shell("tar -tf " + w.tarFile + " > /dev/null") != 0)
            state.SkipWithError("tar -tf failed");
    }
    Done(state, w);
}

// Real time is needed because tar runs as a process of its own, whose CPU time the benchmark
// thread wouldn't show.
BENCHMARK(BM_BackupToHostFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TarCreate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RestoreIntoEmptyVolume)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TarList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Repeats what Iterations(3) and UseRealTime add to the names. When a filter leaves out one of
    // a pair, its ratio isn't printed.
    const char* suffix = "/iterations:3/real_time";
    auto name = [&](const char* n) { return std::string(n) + suffix; };
    reporter.PrintRateRatio(name("BM_BackupToHostFile"), name("BM_TarCreate"));
    reporter.PrintRateRatio(name("BM_RestoreIntoEmptyVolume"), name("BM_TarExtract"));
    reporter.PrintRateRatio(name("BM_Verify"), name("BM_TarList"));
    benchmark::Shutdown();
    return 0;
}
