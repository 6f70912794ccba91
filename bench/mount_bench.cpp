// Mount time of a 1 GiB sparse pod, empty and holding 20,000 small files (one
// data block each, in 100 containers): the quick path (valid map file) and
// the full disk check, and the check's throughput in descriptor blocks per
// second against a plain pread of the same descriptor blocks from the same
// file in the same run. The benchmark argument is the number of files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchpod.h"
#include "bench/ratio.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/volume.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlocks = 1024 * 1024;  // 1 GiB
constexpr int kContainers = 100;

std::u16string Name(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// One small file: a descriptor, its entry and, for a plain file, one block.
bool MakeSmallFile(FileId container, const std::string& name, uint16_t kind) {
    const int32_t fid = FsAllocFd(container, 42, kind, 0, 1, nullptr);
    if (fid <= 0) return false;
    const std::u16string n = Name(name);
    if (DirAddEntry(container, static_cast<FileId>(fid), IconInfo{}, 1, n.c_str()) != 0)
        return false;
    if (kind != 0) return true;
    FsBuffer* b = GetEmptyFsBuffer();
    b->next = nullptr;
    FsBufSetFileId(b, static_cast<FileId>(fid));
    FsBufSetOffset(b, 0);
    FsBufSetCount(b, static_cast<uint32_t>(name.size()));
    std::memcpy(FsBufData(b), name.data(), name.size());
    return FsWrite(kWriteChain, b, nullptr, 0) > 0;
}

// A formatted pod in slot 0 holding `files` small files.
struct Pod {
    std::string dir;
    int files;
    bool ok = true;
    explicit Pod(int fileCount) : files(fileCount) {
        char tmpl[] = "/tmp/zorlo-mountbench-XXXXXX";
        dir = mkdtemp(tmpl);
        CacheInit();
        ok = MakeBenchPod(dir, 0, 2, u"Bench", kBlocks, 160);
        PodEntry& e = podTable[0];
        if (files > 0) Fill(e.volume.dcb.rootFid);
    }
    ~Pod() {
        DiskClosePod(0);
        CacheShutdown();
        fs::remove_all(dir);
    }
    void Fill(FileId root) {
        const int each = files / kContainers;
        for (int c = 0; c < kContainers && ok; ++c) {
            const std::string box = "box" + std::to_string(c);
            ok = MakeSmallFile(root, box, 1);
            DirHit hit;
            const std::u16string n = Name(box);
            if (!ok || DirFindName(root, n.c_str(), &hit) != 0) {
                ok = false;
                break;
            }
            const FileId boxId = DirEntryFileId(hit.entry);
            PutBuffer(hit.buf);
            for (int f = 0; f < each && ok; ++f)
                ok = MakeSmallFile(boxId, "file " + std::to_string(c) + "/" + std::to_string(f), 0);
        }
    }
    VolumeRecord& vol() { return podTable[0].volume; }
    void Remount(benchmark::State& state) {
        PurgeVolume(2);
        DiskOpenPod(0);
        if (FsMountVolume(vol()) != 0) state.SkipWithError("mount failed");
    }
};

// The pod of the benchmark's argument; one pod lives at a time in slot 0.
Pod& ThePod(benchmark::State& state) {
    static std::unique_ptr<Pod> pod;
    const int files = static_cast<int>(state.range(0));
    if (!pod || pod->files != files) {
        pod.reset();
        pod = std::make_unique<Pod>(files);
    }
    if (!pod->ok) state.SkipWithError("files could not be made");
    return *pod;
}

void CountDescriptorBlocks(benchmark::State& state, const Dcb& dcb) {
    state.counters["descriptorBlocks/s"] = benchmark::Counter(
        static_cast<double>(dcb.descriptors) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_MountQuickPath(benchmark::State& state) {
    Pod& pod = ThePod(state);
    for (auto _ : state) {
        state.PauseTiming();
        FsWriteMap(pod.vol());
        state.ResumeTiming();
        pod.Remount(state);
    }
}
BENCHMARK(BM_MountQuickPath)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MountFullCheck(benchmark::State& state) {
    Pod& pod = ThePod(state);
    // The check's messages go to standard output: silence them while it runs.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(FsMapFilePath(pod.vol()).c_str());
        state.ResumeTiming();
        pod.Remount(state);
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(devnull);
    state.counters["files"] = static_cast<double>(pod.vol().descriptorsInUse);
    CountDescriptorBlocks(state, pod.vol().dcb);
}
BENCHMARK(BM_MountFullCheck)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

// Baseline: the same descriptor blocks read with pread, one block at a time.
void BM_PreadDescriptorBlocks(benchmark::State& state) {
    Pod& pod = ThePod(state);
    const Dcb& dcb = pod.vol().dcb;
    std::vector<uint8_t> block(kBlockBytes);
    const std::string file = DiskDataFileName(pod.dir.c_str(), 0);
    const int fd = ::open(file.c_str(), O_RDONLY);
    for (auto _ : state) {
        for (uint32_t g = 0; g < dcb.groups; ++g) {
            for (uint32_t b = dcb.groupStart[g]; b <= dcb.groupEnd[g]; ++b)
                benchmark::DoNotOptimize(::pread(fd, block.data(), kBlockBytes, off_t{b} * 1024));
        }
    }
    ::close(fd);
    CountDescriptorBlocks(state, dcb);
}
BENCHMARK(BM_PreadDescriptorBlocks)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRateRatio("BM_MountFullCheck/0", "BM_PreadDescriptorBlocks/0");
    reporter.PrintRateRatio("BM_MountFullCheck/20000", "BM_PreadDescriptorBlocks/20000");
    benchmark::Shutdown();
    return 0;
}
