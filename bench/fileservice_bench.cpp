// The file service on loopback through the disk-service client library,
// each figure against a plain UDP responder that answers the same datagram
// pattern in the same run:
// - large files: a 64 MiB write and read (VdRWrite, VdRRead) against plain
//   streams of the same datagrams with as many transactions in flight as the
//   library keeps (kVdTransfersInFlight);
// - small files in one container of 1,000, 5,000 and 20,000 files: create
//   and write 4 KiB, map the name, open and read 4 KiB; and the create rate
//   of the last 1,000 files against that of the first 1,000;
// - one get-file-status round trip.
// Run by hand: build with -DZORLO_BENCH=ON; volprep must sit beside this
// program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/plainpeer.h"
#include "bench/ratio.h"
#include "diskserver/service/fsserver_testkit.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fswire.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kPodMiB = 2048;
constexpr uint32_t kSmallBytes = 4096;
constexpr int kSmallCounts[] = {1000, 5000, 20000};
constexpr int kRateWindow = 1000;  // files of the first and the last create rate
// Each stream runs for at least this long, so that one slow pass on a busy
// machine does not decide a ratio.
constexpr double kStreamSeconds = 3.0;
constexpr uint32_t kStreams = kVdTransfersInFlight;
constexpr double kPlainSmallSeconds = 1.0;

fsinteg::TestFileServer* server = nullptr;

// The two files of kFileBytes, made on first use.
FileId MakeBigFile(const char* name);
FileId ReadFile() {
    static const FileId fid = MakeBigFile("read");
    return fid;
}
FileId WriteFile() {
    static const FileId fid = MakeBigFile("write");
    return fid;
}

// Voluntary context switches of the whole program (server and client
// threads) so far: each is a thread going to sleep, so per iteration they
// show what a hand-off costs in wake-ups (preemptions by a busy machine do
// not count).
int64_t Switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

void CountSwitches(benchmark::State& state, int64_t since) {
    state.counters["switches"] =
        benchmark::Counter(static_cast<double>(Switches() - since), benchmark::Counter::kAvgIterations);
}

// Runs `plain` once an iteration: one item an iteration.
void RunPlain(benchmark::State& state, const PlainSequence& plain) {
    const int64_t switches = Switches();
    for (auto _ : state)
        if (!plain.RunOnce()) state.SkipWithError("a reply was lost");
    CountSwitches(state, switches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void RunPlain(benchmark::State& state, std::map<int8_t, Answer> answers,
              std::vector<Exchange> steps) {
    RunPlain(state, PlainSequence(std::move(answers), std::move(steps)));
}

// --- large files: plain streams

void BM_PlainStreamRead(benchmark::State& state) {
    const PlainTransfer plain(false);
    for (auto _ : state)
        if (!plain.Run(kStreams, kFileBytes)) state.SkipWithError("a reply packet was lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_PlainStreamWrite(benchmark::State& state) {
    const PlainTransfer plain(true);
    for (auto _ : state)
        if (!plain.Run(kStreams, kFileBytes)) state.SkipWithError("a reply was lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// One request, one reply of a get-file-status's sizes.
void BM_PlainPingPong(benchmark::State& state) {
    std::map<int8_t, Answer> answers;
    answers[VD_GETFILESTATUS_REQUEST] = Answer{1, Burst(VD_GETFILESTATUS_REQUEST)};
    RunPlain(state, std::move(answers),
             {{{Datagram(VD_GETFILESTATUS_REQUEST, kL2LastPacket, 0)}, 1}});
}

// --- large files through the library

void BM_FileServiceStatus(benchmark::State& state) {
    static const int32_t file = VdMCreate(server->work(), "status", nullptr, 0);
    if (file <= 0) {
        state.SkipWithError("no file");
        return;
    }
    FileStatus st;
    const int64_t switches = Switches();
    for (auto _ : state) {
        if (VdGetFileStatus(static_cast<FileId>(file), &st) != 0) {
            state.SkipWithError("no status");
            break;
        }
    }
    CountSwitches(state, switches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FileServiceRead(benchmark::State& state) {
    std::vector<uint8_t> buf(kFileBytes);
    const int32_t h = VdOpen(ReadFile(), nullptr);
    if (h <= 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (VdRRead(h, 0, buf.data(), kFileBytes) != static_cast<int32_t>(kFileBytes)) {
            state.SkipWithError("short read");
            break;
        }
    }
    VdClose(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_FileServiceWrite(benchmark::State& state) {
    const std::vector<uint8_t> data(kFileBytes, 0x5A);
    const int32_t h = VdOpen(WriteFile(), nullptr);
    if (h <= 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (VdRWrite(h, 0, data.data(), kFileBytes) != static_cast<int32_t>(kFileBytes)) {
            state.SkipWithError("short write");
            break;
        }
    }
    VdClose(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// A fresh 64 MiB file written from nothing: every transaction appends.
void BM_FileServicePut(benchmark::State& state) {
    const std::vector<uint8_t> data(kFileBytes, 0x3C);
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "put" + std::to_string(made++);
        const int32_t fid = VdMCreate(server->work(), name.c_str(), nullptr, 0);
        const int32_t h = fid > 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : fid;
        state.ResumeTiming();
        if (h <= 0 || VdWrite(h, data.data(), kFileBytes) != static_cast<int32_t>(kFileBytes)) {
            state.SkipWithError("put failed");
            break;
        }
        state.PauseTiming();
        VdClose(h);
        VdDelete(static_cast<FileId>(fid));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// --- small files in one container

std::string SmallName(int i) {
    return "f" + std::to_string(i);
}

// The container of each count and its files, made by BM_SmallCreate.
struct SmallRun {
    FileId container = 0;
    std::vector<FileId> files;
};
std::map<int, SmallRun> smallRuns;
// Create rates of the first and the last kRateWindow files, by count.
std::map<int, std::pair<double, double>> createRates;

// The plain pattern of one small file: create, open-validate, a write of
// four packets.
void BM_PlainSmallCreate(benchmark::State& state) {
    RunPlain(state, *PlainSequence::SmallCreate(kSmallBytes));
}

void BM_PlainSmallMapName(benchmark::State& state) {
    std::map<int8_t, Answer> answers;
    answers[VD_MAPNAME_REQUEST] = Answer{1, Burst(VD_MAPNAME_REQUEST)};
    RunPlain(state, std::move(answers), {{{Datagram(VD_MAPNAME_REQUEST, kL2LastPacket, 0)}, 1}});
}

// Open-validate, then a read of 4 KiB (four data packets back).
void BM_PlainSmallRead(benchmark::State& state) {
    RunPlain(state, *PlainSequence::SmallRead(kSmallBytes));
}

double Rate(Clock::time_point from, Clock::time_point to, int files) {
    const double s = std::chrono::duration<double>(to - from).count();
    return s > 0 ? files / s : 0;
}

// Creates and writes one file per iteration into a fresh container of
// state.range(0) files.
void BM_SmallCreate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SmallRun& run = smallRuns[count];
    const std::string cname = "many" + std::to_string(count);
    const int32_t c = VdMCreate(server->work(), cname.c_str(), nullptr, 1);
    if (c <= 0) {
        state.SkipWithError("container not made");
        return;
    }
    run.container = static_cast<FileId>(c);
    const std::vector<uint8_t> data(kSmallBytes, 0x33);
    Clock::time_point firstStart = Clock::now(), firstEnd = firstStart, lastStart = firstStart;
    int made = 0;
    const int64_t switches = Switches();
    for (auto _ : state) {
        if (made == count - kRateWindow) lastStart = Clock::now();
        const std::string name = SmallName(made);
        const int32_t fid = VdMCreate(run.container, name.c_str(), nullptr, 0);
        const int32_t h = fid > 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : fid;
        if (h <= 0 || VdWrite(h, data.data(), kSmallBytes) != static_cast<int32_t>(kSmallBytes) ||
            VdClose(h) != 0) {
            state.SkipWithError("small file failed");
            break;
        }
        run.files.push_back(static_cast<FileId>(fid));
        if (++made == kRateWindow) firstEnd = Clock::now();
    }
    const Clock::time_point end = Clock::now();
    if (made == count) {
        const double first = Rate(firstStart, firstEnd, kRateWindow);
        const double last = Rate(lastStart, end, kRateWindow);
        createRates[count] = {first, last};
        state.counters["first1000/s"] = first;
        state.counters["last1000/s"] = last;
    }
    CountSwitches(state, switches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SmallMapName(benchmark::State& state) {
    const SmallRun& run = smallRuns[static_cast<int>(state.range(0))];
    if (run.files.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("no container of that size");
        return;
    }
    size_t i = 0;
    const int64_t switches = Switches();
    for (auto _ : state) {
        if (VdMMapName(run.container, SmallName(static_cast<int>(i)).c_str()) !=
            static_cast<int32_t>(run.files[i])) {
            state.SkipWithError("wrong file");
            break;
        }
        ++i;
    }
    CountSwitches(state, switches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SmallRead(benchmark::State& state) {
    const SmallRun& run = smallRuns[static_cast<int>(state.range(0))];
    if (run.files.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("no container of that size");
        return;
    }
    std::vector<uint8_t> buf(kSmallBytes);
    size_t i = 0;
    const int64_t switches = Switches();
    for (auto _ : state) {
        const int32_t h = VdOpen(run.files[i++], nullptr);
        if (h <= 0 || VdRead(h, buf.data(), kSmallBytes) != static_cast<int32_t>(kSmallBytes) ||
            VdClose(h) != 0) {
            state.SkipWithError("small read failed");
            break;
        }
    }
    CountSwitches(state, switches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A file of kFileBytes in the work container.
FileId MakeBigFile(const char* name) {
    const int32_t fid = VdMCreate(server->work(), name, nullptr, 0);
    if (fid <= 0) return 0;
    const std::vector<uint8_t> data(kFileBytes, 0xA5);
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    const int32_t n = h > 0 ? VdWrite(h, data.data(), kFileBytes) : h;
    VdClose(h);
    return n == static_cast<int32_t>(kFileBytes) ? static_cast<FileId>(fid) : 0;
}

std::string SmallKey(const char* name, int count) {
    const std::string base = std::string(name) + "/" + std::to_string(count);
    if (std::string(name).rfind("BM_Plain", 0) == 0) return base + "/min_time:1.000/real_time";
    return base + "/iterations:" + std::to_string(count) + "/real_time";
}

void RegisterAll() {
    auto stream = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)
            ->UseRealTime()
            ->MinTime(kStreamSeconds)
            ->Unit(benchmark::kMillisecond);
    };
    stream("BM_PlainStreamRead", BM_PlainStreamRead);
    stream("BM_FileServiceRead", BM_FileServiceRead);
    stream("BM_PlainStreamWrite", BM_PlainStreamWrite);
    stream("BM_FileServiceWrite", BM_FileServiceWrite);
    stream("BM_FileServicePut", BM_FileServicePut);
    benchmark::RegisterBenchmark("BM_PlainPingPong", BM_PlainPingPong)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_FileServiceStatus", BM_FileServiceStatus)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    const std::pair<const char*, void (*)(benchmark::State&)> small[] = {
        {"BM_PlainSmallCreate", BM_PlainSmallCreate}, {"BM_SmallCreate", BM_SmallCreate},
        {"BM_PlainSmallMapName", BM_PlainSmallMapName}, {"BM_SmallMapName", BM_SmallMapName},
        {"BM_PlainSmallRead", BM_PlainSmallRead},       {"BM_SmallRead", BM_SmallRead},
    };
    // The file service's runs go through exactly `count` files; the plain
    // patterns do not depend on the count and run for a fixed time, which
    // evens out a busy machine.
    for (int count : kSmallCounts)
        for (const auto& [name, fn] : small) {
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(name, fn)->Arg(count)->UseRealTime()->Unit(
                    benchmark::kMicrosecond);
            if (std::string(name).rfind("BM_Plain", 0) == 0)
                b->MinTime(kPlainSmallSeconds);
            else
                b->Iterations(count);
        }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fsinteg::TestFileServer fileServer(fsinteg::ProgramDir(), 0, kPodMiB);
    if (!fileServer.ok()) {
        std::fprintf(stderr, "fileservice_bench: %s\n", fileServer.error().c_str());
        return 1;
    }
    server = &fileServer;
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string stream = "/min_time:3.000/real_time";
    reporter.PrintRateRatio("BM_FileServiceRead" + stream, "BM_PlainStreamRead" + stream);
    reporter.PrintRateRatio("BM_FileServiceWrite" + stream, "BM_PlainStreamWrite" + stream);
    reporter.PrintRateRatio("BM_FileServicePut" + stream, "BM_PlainStreamWrite" + stream);
    reporter.PrintRateRatio("BM_FileServiceStatus/real_time", "BM_PlainPingPong/real_time");
    for (int count : kSmallCounts) {
        reporter.PrintRateRatio(SmallKey("BM_SmallCreate", count),
                                SmallKey("BM_PlainSmallCreate", count));
        reporter.PrintRateRatio(SmallKey("BM_SmallMapName", count),
                                SmallKey("BM_PlainSmallMapName", count));
        reporter.PrintRateRatio(SmallKey("BM_SmallRead", count),
                                SmallKey("BM_PlainSmallRead", count));
        const auto r = createRates.find(count);
        if (r != createRates.end() && r->second.first > 0)
            std::printf("create rate of the last %d of %d files / the first %d = %.3f (%.0f / %.0f files/s)\n",
                        kRateWindow, count, kRateWindow, r->second.second / r->second.first,
                        r->second.second, r->second.first);
    }
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
