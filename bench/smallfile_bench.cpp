// Small files through the disk-service client library as an outside client
// meets them: a program of its own against a node that vdnode runs, one
// file after the other in one folder of 5,000 files: create and write 4 KiB,
// then open, read 4 KiB and close; each against the plain UDP pattern of the
// same datagrams answered by one responder thread on one socket, in the same
// run, printed as ratios. Run by hand: build with -DZORLO_BENCH=ON; vdnode,
// core, conduit, vd and volprep must sit beside this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchnode.h"
#include "bench/plainpeer.h"
#include "bench/ratio.h"
#include "platform/net/sysarea/netinit.h"

namespace {

constexpr int kFiles = 5000;
constexpr uint32_t kBytes = 4096;
constexpr uint32_t kPodMiB = 512;
constexpr double kPlainSeconds = 1.0;

std::unique_ptr<BenchNode> node;
FileId folder = 0;
std::vector<FileId> files;

void RunPlain(benchmark::State& state, const PlainSequence& plain) {
    for (auto _ : state)
        if (!plain.RunOnce()) state.SkipWithError("a reply was lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PlainSmallCreate(benchmark::State& state) {
    RunPlain(state, *PlainSequence::SmallCreate(kBytes));
}

void BM_PlainSmallRead(benchmark::State& state) {
    RunPlain(state, *PlainSequence::SmallRead(kBytes));
}

// One file made and written an iteration, into the folder of the run.
void BM_SmallCreate(benchmark::State& state) {
    const std::vector<uint8_t> data(kBytes, 0x33);
    for (auto _ : state) {
        const std::string name = "f" + std::to_string(files.size());
        const int32_t fid = VdMCreate(folder, name.c_str(), nullptr, 0);
        const int32_t h = fid > 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : fid;
        if (h <= 0 || VdWrite(h, data.data(), kBytes) != static_cast<int32_t>(kBytes) ||
            VdClose(h) != 0) {
            state.SkipWithError("small file failed");
            break;
        }
        files.push_back(static_cast<FileId>(fid));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One file opened, read whole and closed an iteration.
void BM_SmallRead(benchmark::State& state) {
    if (files.size() != static_cast<size_t>(kFiles)) {
        state.SkipWithError("no folder of small files");
        return;
    }
    std::vector<uint8_t> buf(kBytes);
    size_t i = 0;
    for (auto _ : state) {
        const int32_t h = VdOpen(files[i++ % files.size()], nullptr);
        if (h <= 0 || VdRead(h, buf.data(), kBytes) != static_cast<int32_t>(kBytes) ||
            VdClose(h) != 0) {
            state.SkipWithError("small read failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PlainSmallCreate)->MinTime(kPlainSeconds)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallCreate)->Iterations(kFiles)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSmallRead)->MinTime(kPlainSeconds)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallRead)->Iterations(kFiles)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TvNetInit();
    ReturnsysUserPtr()[0] = 42;  // the node's administrator
    node = std::make_unique<BenchNode>(kPodMiB);
    const FileId drawers =
        node->Start() && VdUserInitialize() == 0 ? BenchFileDrawers() : 0;
    const int32_t c = drawers != 0 ? VdMCreate(drawers, "small", nullptr, 1) : -1;
    if (c <= 0) {
        std::fprintf(stderr, "smallfile_bench: no node or no folder\n");
        return 1;
    }
    folder = static_cast<FileId>(c);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string plain = "/min_time:1.000/real_time";
    const std::string run = "/iterations:" + std::to_string(kFiles) + "/real_time";
    reporter.PrintRateRatio("BM_SmallCreate" + run, "BM_PlainSmallCreate" + plain);
    reporter.PrintRateRatio("BM_SmallRead" + run, "BM_PlainSmallRead" + plain);
    node.reset();
    benchmark::Shutdown();
    return 0;
}
