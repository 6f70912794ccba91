// Mount time of a freshly formatted 1 GiB sparse pod: the quick path (valid
// map file) and the full disk check, and the check's throughput in
// descriptor blocks per second, against a plain pread of the same
// descriptor blocks from the same file in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/volume.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlocks = 1024 * 1024;  // 1 GiB

// Builds one formatted volume in a temporary folder and tears it down again. It works through slot
// 0 of the global podTable, so two of them cannot exist side by side.
struct Pod {
    std::string dir;
    Pod() {
        char tmpl[] = "/tmp/zorlo-volbench-XXXXXX";
        dir = mkdtemp(tmpl);
        PodHeader ph;
        ph.id.magic = kPodMagic;
        ph.id.blocks = kBlocks;
        ph.id.blocksPerTrack = 5;
        ph.id.regSize = 13;
        ph.id.sectorSize = 160;
        ph.id.volumeNumber = 2;
        ph.id.version = 65;
        VolumeHeaderSeal(ph.id);
        uint8_t raw[kPodHeaderBytes];
        PodHeaderEncode(ph, raw);
        const std::string file = DiskDataFileName(dir.c_str(), 0);
        // The temporary stream is closed at the end of this statement, so the header is in the
        // file before resize_file extends it without writing the remaining blocks.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw), sizeof raw);
        fs::resize_file(file, uint64_t{kBlocks} * kBlockBytes);
        CacheInit();
        PodEntry& e = podTable[0];
        // DiskOpenPod gets only the slot number, so the entry with its path has to be filled in
        // before the call.
        e.index = 0;
        e.kind.store(kSlotDisk);
        e.volume.driveLetter = 'C';
        std::snprintf(e.volume.path, sizeof e.volume.path, "%s", dir.c_str());
        DiskOpenPod(0);
        FsFormatVolume(e.volume, u"Bench", 2, 0);
    }
    ~Pod() {
        DiskClosePod(0);
        CacheShutdown();
        fs::remove_all(dir);
    }
    VolumeRecord& vol() { return podTable[0].volume; }
    void Remount(benchmark::State& state) {
        // The 2 is the volumeNumber given to the pod header and to FsFormatVolume; the three must
        // agree.
        PurgeVolume(2);
        DiskOpenPod(0);
        if (FsMountVolume(vol()) != 0) state.SkipWithError("mount failed");
    }
};

// The pod is built on the first call and shared by the benchmarks. Each calls this before its
// loop, so formatting is never timed.
Pod& ThePod() {
    static Pod pod;
    return pod;
}

void BM_MountQuickPath(benchmark::State& state) {
    Pod& pod = ThePod();
    for (auto _ : state) {
        state.PauseTiming();
        // Written outside the timed part before each mount, so that every iteration starts with a
        // current map file.
        FsWriteMap(pod.vol());
        state.ResumeTiming();
        pod.Remount(state);
    }
}
BENCHMARK(BM_MountQuickPath)->Unit(benchmark::kMillisecond);

void BM_MountFullCheck(benchmark::State& state) {
    Pod& pod = ThePod();
    // The check's messages go to standard output: silence them while it runs.
    std::fflush(stdout);
    // Keeps the real standard output so that it can be put back after the loop.
    const int saved = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Without its map file the volume cannot take the quick path, so each timed mount runs the
        // full check.
        std::remove(FsMapFilePath(pod.vol()).c_str());
        state.ResumeTiming();
        pod.Remount(state);
    }
    // Flushes while descriptor 1 still points at /dev/null; text left in the buffer would
    // otherwise appear after the restore.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(devnull);
    // kIsRate divides the total by the measured time: 5000 descriptors over 10 iterations in 2 s
    // give 25000 per second.
    state.counters["descriptorBlocks/s"] = benchmark::Counter(
        static_cast<double>(pod.vol().dcb.descriptors) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MountFullCheck)->Unit(benchmark::kMillisecond);

// Baseline: the same descriptor blocks read with pread, one block at a time.
void BM_PreadDescriptorBlocks(benchmark::State& state) {
    Pod& pod = ThePod();
    const Dcb& dcb = pod.vol().dcb;
    std::vector<uint8_t> block(kBlockBytes);
    const std::string file = DiskDataFileName(pod.dir.c_str(), 0);
    const int fd = ::open(file.c_str(), O_RDONLY);
    for (auto _ : state) {
        for (uint32_t g = 0; g < dcb.groups; ++g) {
            // groupEnd is inclusive: a group from 10 to 12 costs three reads.
            for (uint32_t b = dcb.groupStart[g]; b <= dcb.groupEnd[g]; ++b)
                benchmark::DoNotOptimize(::pread(fd, block.data(), kBlockBytes, off_t{b} * 1024));
        }
    }
    ::close(fd);
    state.counters["descriptorBlocks/s"] = benchmark::Counter(
        static_cast<double>(dcb.descriptors) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreadDescriptorBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio needs both rates, so it comes after the run; the names must match the registered
    // functions.
    reporter.PrintRateRatio("BM_MountFullCheck", "BM_PreadDescriptorBlocks");
    benchmark::Shutdown();
    return 0;
}
