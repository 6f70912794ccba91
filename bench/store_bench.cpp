// Benchmarks of the disk store's read paths, each against a baseline taken in
// the same run: a cached block (GetBuffer hit, copy out, PutBuffer) against a
// memcpy of 1 KB, and a 10-block miss read through the cache (SendBuffer)
// against a plain pread of the same 10 KB from the same data file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podheader.h"

namespace {

namespace fs = std::filesystem;
constexpr int16_t kVol = 3;
constexpr int32_t kBlocks = 20000;  // 20 MB: more than the pool, so runs miss
constexpr int32_t kRun = 10;

std::string podDir;
std::string dataFile;

void MakePod() {
    char tmpl[] = "/tmp/zorlo-store-bench-XXXXXX";
    podDir = ::mkdtemp(tmpl);
    dataFile = DiskDataFileName(podDir.c_str(), 0);
    PodHeader ph;
    ph.id.magic = kPodMagic;
    ph.id.blocks = kBlocks;
    ph.id.volumeNumber = kVol;
    ph.id.version = 65;
    VolumeHeaderSeal(ph.id);
    std::vector<uint8_t> block(kBlockBytes);
    std::ofstream out(dataFile, std::ios::binary);
    for (int32_t b = 0; b < kBlocks; ++b) {
        std::memset(block.data(), b & 0xFF, block.size());
        if (b == 0) PodHeaderEncode(ph, block.data());
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size()));
    }
    out.close();
    PodEntry& e = podTable[0];
    e.kind.store(kSlotDisk);
    e.volume.driveLetter = 'C';
    std::snprintf(e.volume.path, sizeof e.volume.path, "%s", podDir.c_str());
    if (DiskOpenPod(0) != 0 || CacheInit() != 0) {
        std::fprintf(stderr, "cannot open the benchmark pod\n");
        std::exit(1);
    }
}

void BM_Memcpy1K(benchmark::State& state) {
    std::vector<uint8_t> src(kBlockBytes, 7), dst(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBlockBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}

void BM_CachedHit(benchmark::State& state) {
    std::vector<uint8_t> dst(kBlockBytes);
    FsBuffer* b = nullptr;
    GetBuffer(kVol, 100, &b);  // bring the block in
    PutBuffer(b);
    for (auto _ : state) {
        GetBuffer(kVol, 100, &b);
        std::memcpy(dst.data(), FsBufData(b), kBlockBytes);
        PutBuffer(b);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}

void BM_Pread10(benchmark::State& state) {
    const int fd = ::open(dataFile.c_str(), O_RDONLY);
    std::vector<uint8_t> dst(kRun * kBlockBytes);
    int32_t first = kRun;
    for (auto _ : state) {
        const ssize_t n =
            ::pread(fd, dst.data(), dst.size(), static_cast<off_t>(first) * kBlockBytes);
        benchmark::DoNotOptimize(n);
        first = first + kRun < kBlocks ? first + kRun : kRun;
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kRun * kBlockBytes);
}

void NoPrepare(FsBuffer*, SendRequest*) {}
int32_t GiveBack(FsBuffer* b) {
    return PutBuffer(b);
}

void BM_MissRun10(benchmark::State& state) {
    SendRequest request{NoPrepare, GiveBack};
    int32_t first = kRun;
    for (auto _ : state) {
        // Runs walk the whole pod, twenty times the pool: every run misses.
        SendBuffer(kVol, first, &request, kRun);
        first = first + kRun < kBlocks ? first + kRun : kRun;
    }
    state.SetBytesProcessed(state.iterations() * kRun * kBlockBytes);
}

BENCHMARK(BM_Memcpy1K);
BENCHMARK(BM_CachedHit);
BENCHMARK(BM_Pread10);
BENCHMARK(BM_MissRun10);


}  // namespace

int main(int argc, char** argv) {
    MakePod();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTimeRatio("BM_CachedHit", "BM_Memcpy1K");
    reporter.PrintTimeRatio("BM_MissRun10", "BM_Pread10");
    CacheShutdown();
    DiskClosePod(0);
    std::error_code ec;
    fs::remove_all(podDir, ec);
    return 0;
}
