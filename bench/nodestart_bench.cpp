// A node's start as a user waits for it: from vdnode --data D to the first
// answer of its file service (the directory finds it, then a get-file-status
// of its root), on a fresh disk and on a disk of 20,000 files (the quick
// path: the last stop was clean). Baseline in the same run: the same node's
// start with the directory client's waits at their least
// (ZORLO_S411_TIMEOUT_MS=10), printed as a ratio. Run by hand: build with
// -DZORLO_BENCH=ON; vdnode, core, conduit, vd and volprep must sit beside this
// program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchnode.h"
#include "bench/ratio.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"

namespace {

constexpr int kStarts = 5;
constexpr int kManyFiles = 20000;
constexpr int kFilesPerFolder = 1000;
constexpr uint32_t kFileBytes = 1024;
constexpr uint32_t kPodMiB = 512;
constexpr int kAnswerWaitMs = 60000;

// This program asks with short tries of its own; the node gets the setting
// as each benchmark says.
constexpr char kAskerWait[] = "10";

// The node, on a fresh disk until the first benchmark of kManyFiles files
// fills it.
std::unique_ptr<BenchNode> node;
bool populated = false;

// Waits until the file service of the node answers: the directory gives its
// root and the root's status comes back. False after `ms`.
bool AwaitAnswer(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        uint8_t root[kS411RootRecordBytes];
        if (S411FindRootFS(0, root) != 0) continue;
        uint32_t fid = 0;
        std::memcpy(&fid, root, sizeof fid);
        FileStatus st;
        if (VdGetFileStatus(fid, &st) == 0) return true;
    }
    return false;
}

// kManyFiles files of kFileBytes in folders of kFilesPerFolder.
bool Populate() {
    const FileId drawers = BenchFileDrawers();
    if (drawers == 0) return false;
    const std::vector<uint8_t> data(kFileBytes, 0x5A);
    for (int folder = 0; folder < kManyFiles / kFilesPerFolder; ++folder) {
        const int32_t c =
            VdMCreate(drawers, ("many" + std::to_string(folder)).c_str(), nullptr, 1);
        if (c <= 0) {
            std::fprintf(stderr, "no folder: %d\n", c);
            return false;
        }
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const int32_t f =
                VdMCreate(static_cast<FileId>(c), ("f" + std::to_string(i)).c_str(), nullptr, 0);
            const int32_t h = f > 0 ? VdOpen(static_cast<FileId>(f), nullptr) : f;
            if (h <= 0 || VdWrite(h, data.data(), kFileBytes) != static_cast<int32_t>(kFileBytes)) {
                std::fprintf(stderr, "file %d of folder %d not made: %d\n", i, folder, h);
                return false;
            }
            VdClose(h);
        }
    }
    return true;
}

// The node with at least `files` files, made (and stopped cleanly) on
// first use.
BenchNode* NodeOf(int files) {
    if (!node) {
        node = std::make_unique<BenchNode>(kPodMiB);
        if (!node->Start()) {
            node.reset();
            return nullptr;
        }
        node->Stop();
    }
    if (files > 0 && !populated) {
        if (!node->Start() || !Populate()) return nullptr;
        populated = true;
        node->Stop();
    }
    return node.get();
}

// Starts the node of state.range(0) files again and again with the
// directory wait `nodeWait` (empty: its own), timing each start to the
// first answer; the stop is not timed.
void StartUntilServing(benchmark::State& state, const char* nodeWait) {
    BenchNode* node = NodeOf(static_cast<int>(state.range(0)));
    if (node == nullptr) {
        state.SkipWithError("no node");
        return;
    }
    node->SetSetting("ZORLO_S411_TIMEOUT_MS", nodeWait);
    for (auto _ : state) {
        if (!node->Launch() || !AwaitAnswer(kAnswerWaitMs)) {
            state.SkipWithError("the file service did not answer");
            break;
        }
        state.PauseTiming();
        node->Stop();
        state.ResumeTiming();
    }
}

void BM_NodeStart(benchmark::State& state) {
    StartUntilServing(state, "");
}

void BM_NodeStartStubbed(benchmark::State& state) {
    StartUntilServing(state, kAskerWait);
}

void Register(const char* name, void (*fn)(benchmark::State&), int files) {
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(files)
        ->Iterations(kStarts)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("ZORLO_S411_TIMEOUT_MS", kAskerWait, 1);
    TvNetInit();
    ReturnsysUserPtr()[0] = 42;  // the node's administrator
    VdSetTimeouts(10, 2000);
    VdUserInitialize();
    benchmark::Initialize(&argc, argv);
    for (int files : {0, kManyFiles}) {
        Register("BM_NodeStart", BM_NodeStart, files);
        Register("BM_NodeStartStubbed", BM_NodeStartStubbed, files);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string tail = "/iterations:" + std::to_string(kStarts) + "/real_time";
    for (int files : {0, kManyFiles}) {
        const std::string arg = "/" + std::to_string(files);
        reporter.PrintRateRatio("BM_NodeStart" + arg + tail, "BM_NodeStartStubbed" + arg + tail);
    }
    benchmark::Shutdown();
    node.reset();
    return 0;
}
