// A 256 MiB file through the programs a user runs: vdclient put and get
// against a node that vdnode runs (1 GiB System disk), in one run with
//   cp of the same host file on the same disk      (the machine's limit)
//   the plain UDP pattern of each: the same datagrams, as many transactions
//   in flight as the client library keeps (kVdTransfersInFlight), against a
//   responder that answers as the file service does (the protocol's limit)
// printed as ratios, and the disk server's CPU seconds per MiB moved. Run by
// hand: build with -DZORLO_BENCH=ON; vdnode, core, conduit, vd, vdclient and
// volprep must sit beside this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchnode.h"
#include "bench/plainpeer.h"
#include "bench/ratio.h"
#include "platform/net/sysarea/netinit.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFileBytes = 256u << 20;
constexpr double kFileMiB = kFileBytes / double(1u << 20);
constexpr uint32_t kPodMiB = 1024;
constexpr int kRuns = 3;
constexpr char kNodePath[] = "System|File Drawers|big";

std::unique_ptr<BenchNode> node;

std::string Local(const char* name) {
    return node->root() + "/" + name;
}

// The host file that every run moves: kFileBytes of varied bytes.
bool MakeSource() {
    std::ofstream out(Local("source"), std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> chunk(1u << 20);
    uint32_t x = 12345;
    for (uint32_t done = 0; done < kFileBytes && out; done += chunk.size()) {
        for (uint8_t& b : chunk) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    return static_cast<bool>(out);
}

// Runs `args` once an iteration, timing each run; afterwards `after` (not
// timed). The disk server's CPU per MiB goes to the counter "vd_cpu_s/MiB".
void RunProgram(benchmark::State& state, const std::vector<std::string>& args,
                const std::function<void()>& after, bool countVd) {
    const pid_t vd = countVd ? node->VdPid() : -1;
    if (countVd && vd < 0) {
        state.SkipWithError("no disk server");
        return;
    }
    uint64_t vdNs = 0;
    for (auto _ : state) {
        const uint64_t before = vd > 0 ? ProcessCpuNs(vd) : 0;
        double seconds = 0;
        const int status = RunTimed(args, Local("run.log"), &seconds);
        if (vd > 0) vdNs += ProcessCpuNs(vd) - before;
        state.SetIterationTime(seconds);
        if (!Succeeded(status)) {
            state.SkipWithError("the program failed");
            break;
        }
        after();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
    if (vd > 0)
        state.counters["vd_cpu_s/MiB"] =
            vdNs / 1e9 / (kFileMiB * static_cast<double>(state.iterations()));
}

void BM_Cp(benchmark::State& state) {
    RunProgram(
        state, {"/bin/cp", Local("source"), Local("copy")},
        [] { fs::remove(Local("copy")); }, false);
}

void BM_VdclientPut(benchmark::State& state) {
    RunProgram(state, {BinPath("vdclient"), "put", Local("source"), kNodePath}, [] {}, true);
}

void BM_VdclientGet(benchmark::State& state) {
    RunProgram(
        state, {BinPath("vdclient"), "get", kNodePath, Local("got")},
        [] { fs::remove(Local("got")); }, true);
}

// The plain patterns of a put and a get.
void RunPlain(benchmark::State& state, bool write) {
    const PlainTransfer plain(write);
    for (auto _ : state)
        if (!plain.Run(kVdTransfersInFlight, kFileBytes)) state.SkipWithError("a reply was lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_PlainPut(benchmark::State& state) {
    RunPlain(state, true);
}

void BM_PlainGet(benchmark::State& state) {
    RunPlain(state, false);
}

}  // namespace

BENCHMARK(BM_Cp)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPut)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VdclientPut)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGet)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VdclientGet)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TvNetInit();
    node = std::make_unique<BenchNode>(kPodMiB);
    if (!node->Start() || !MakeSource()) {
        std::fprintf(stderr, "bigfile_bench: no node or no source file\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string runs = "/iterations:" + std::to_string(kRuns);
    const std::string manual = runs + "/manual_time", real = runs + "/real_time";
    reporter.PrintRateRatio("BM_VdclientPut" + manual, "BM_PlainPut" + real);
    reporter.PrintRateRatio("BM_VdclientGet" + manual, "BM_PlainGet" + real);
    reporter.PrintRateRatio("BM_VdclientPut" + manual, "BM_Cp" + manual);
    reporter.PrintRateRatio("BM_VdclientGet" + manual, "BM_Cp" + manual);
    node.reset();
    benchmark::Shutdown();
    return 0;
}
