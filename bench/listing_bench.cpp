// A listing as a user waits for it: vdclient ls of a folder of 20,000 files
// on a node that vdnode runs, against two baselines of the same run, printed
// as ratios: reading the folder's entries alone through the disk-service
// client library, and the plain UDP pattern of the listing's status requests
// (20,000 requests and their replies, as many in flight as the client
// library keeps, against a responder that answers as the file service does:
// the protocol's limit, one status a request). Run by hand: build with -DZORLO_BENCH=ON; vdnode, core, conduit, vd,
// vdclient and volprep must sit beside this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchnode.h"
#include "bench/plainpeer.h"
#include "bench/ratio.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr int kFiles = 20000;
constexpr int kRuns = 5;
constexpr uint32_t kPodMiB = 512;
constexpr uint32_t kChunk = 1u << 20;
constexpr char kFolder[] = "System|File Drawers|many";

std::unique_ptr<BenchNode> node;
FileId folder = 0;

// The folder of kFiles empty files.
bool Populate() {
    const FileId drawers = BenchFileDrawers();
    const int32_t c = drawers != 0 ? VdMCreate(drawers, "many", nullptr, 1) : -1;
    if (c <= 0) return false;
    folder = static_cast<FileId>(c);
    for (int i = 0; i < kFiles; ++i)
        if (VdMCreate(folder, ("file " + std::to_string(i)).c_str(), nullptr, 0) <= 0) return false;
    return true;
}

// What ls reads first: the folder's entries, and nothing more.
void BM_ReadEntries(benchmark::State& state) {
    std::vector<uint8_t> data(kChunk);
    for (auto _ : state) {
        const int32_t h = VdOpen(folder, nullptr);
        int entries = 0;
        for (int32_t got = static_cast<int32_t>(kChunk); got == static_cast<int32_t>(kChunk);) {
            got = h > 0 ? VdRead(h, data.data(), kChunk) : -1;
            for (int32_t at = 0; at + static_cast<int32_t>(kDirEntryWireBytes) <= got;
                 at += kDirEntryWireBytes)
                entries += DirEntryWireDecode(data.data() + at).fileId != 0 ? 1 : 0;
        }
        VdClose(h);
        if (entries != kFiles) {
            state.SkipWithError("entries missing");
            break;
        }
    }
}

// The statuses ls asks, as plain datagrams.
void BM_PlainStatuses(benchmark::State& state) {
    std::map<int8_t, Answer> answers;
    answers[VD_GETFILESTATUS_REQUEST] = Answer{1, Burst(VD_GETFILESTATUS_REQUEST)};
    const PlainPeer peer(std::move(answers));
    const Exchange status{{Datagram(VD_GETFILESTATUS_REQUEST, kL2LastPacket, 0)}, 1};
    for (auto _ : state)
        if (!PlainStreams(peer.addr(), status, kVdTransfersInFlight, 1, kFiles))
            state.SkipWithError("a reply was lost");
}

void BM_VdclientLs(benchmark::State& state) {
    for (auto _ : state) {
        double seconds = 0;
        const int status =
            RunTimed({BinPath("vdclient"), "ls", kFolder}, node->root() + "/ls.out", &seconds);
        state.SetIterationTime(seconds);
        if (!Succeeded(status)) {
            state.SkipWithError("ls failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_ReadEntries)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainStatuses)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VdclientLs)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TvNetInit();
    ReturnsysUserPtr()[0] = 42;  // the node's administrator
    node = std::make_unique<BenchNode>(kPodMiB);
    if (!node->Start() || VdUserInitialize() != 0 || !Populate()) {
        std::fprintf(stderr, "listing_bench: no node or no folder of %d files\n", kFiles);
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string runs = "/iterations:" + std::to_string(kRuns);
    reporter.PrintTimeRatio("BM_VdclientLs" + runs + "/manual_time",
                            "BM_ReadEntries" + runs + "/real_time");
    reporter.PrintTimeRatio("BM_VdclientLs" + runs + "/manual_time",
                            "BM_PlainStatuses" + runs + "/real_time");
    node.reset();
    benchmark::Shutdown();
    return 0;
}
