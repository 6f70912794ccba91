// The file service on loopback through the disk-service client library:
// streamed reads and writes of a 64 MiB file against a plain UDP stream of
// the same datagrams (the same request sizes and the same burst of replies,
// one transaction at a time), and small-file operations per second. Run by
// hand: build with -DZORLO_BENCH=ON; volprep must sit beside this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/udp.h"
#include "diskserver/service/fsserver_testkit.h"
#include "platform/net/xti.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kPodMiB = 1024;
constexpr uint32_t kSmallBytes = 4096;
constexpr int kSmallPerContainer = 500;
constexpr int kSmallIterations = 4000;
// Each stream runs for at least this long, so that one slow pass on a busy
// machine does not decide a ratio.
constexpr double kStreamSeconds = 3.0;

fsinteg::TestFileServer* server = nullptr;
FileId readFile = 0;
FileId writeFile = 0;

// --- the plain stream

// One encoded datagram of `type` carrying `count` data bytes.
std::vector<uint8_t> Datagram(int8_t type, uint8_t flags, uint32_t count) {
    static const std::vector<uint8_t> zeros(kFsMaxPacketData, 0);
    FsMessage m;
    m.hdr.flags = flags;
    m.hdr.transactionType = type;
    m.count = count;
    m.data = zeros.data();
    std::vector<uint8_t> d(kFsMaxDatagramBytes);
    const int32_t n = FsEncodeDatagram(m, d.data(), d.size());
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
}

// A peer on loopback that answers every `perRequest`-th datagram with
// `burst` (each datagram to the sender), as the file service answers a
// transaction.
class PlainPeer {
  public:
    PlainPeer(int perRequest, std::vector<std::vector<uint8_t>> burst)
        : perRequest_(perRequest), burst_(std::move(burst)) {
        fd_ = OpenUdp(&addr_);
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainPeer() {
        stop_ = true;
        thread_.join();
        t_close(fd_);
    }
    const TvNetAddr& addr() const { return addr_; }

  private:
    void Run() {
        uint8_t buf[kFsMaxDatagramBytes];
        int seen = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            TUnitData in;
            in.udata.buf = buf;
            in.udata.maxlen = sizeof buf;
            if (t_rcvudata(fd_, &in, nullptr) != 0 || ++seen < perRequest_) continue;
            seen = 0;
            for (std::vector<uint8_t>& d : burst_) {
                TUnitData out;
                out.addr = in.addr;
                out.udata.buf = d.data();
                out.udata.len = static_cast<uint32_t>(d.size());
                t_sndudata(fd_, &out);
            }
        }
    }
    int perRequest_;
    std::vector<std::vector<uint8_t>> burst_;
    int fd_ = -1;
    TvNetAddr addr_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Send(int fd, const TvNetAddr& to, std::vector<uint8_t>& d) {
    TUnitData ud;
    ud.addr = to;
    ud.udata.buf = d.data();
    ud.udata.len = static_cast<uint32_t>(d.size());
    t_sndudata(fd, &ud);
}

// The next datagram; false after 2 s (a datagram was lost) or on an error.
bool Receive(int fd, uint8_t* buf) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    TUnitData ud;
    ud.udata.buf = buf;
    ud.udata.maxlen = kFsMaxDatagramBytes;
    return t_rcvudata(fd, &ud, nullptr) == 0;
}

// Read transactions of kVdReadChunk bytes: one request, a burst of full
// data packets back.
void BM_PlainStreamRead(benchmark::State& state) {
    const uint32_t packets = kVdReadChunk / kFsMaxPacketData;
    std::vector<std::vector<uint8_t>> burst;
    for (uint32_t i = 0; i < packets; ++i)
        burst.push_back(
            Datagram(VD_READ_RESPONSE, i + 1 == packets ? kL2LastPacket : 0, kFsMaxPacketData));
    PlainPeer peer(1, std::move(burst));
    const int fd = OpenUdp(nullptr);
    std::vector<uint8_t> request = Datagram(VD_READ_REQUEST, kL2LastPacket, 0);
    uint8_t in[kFsMaxDatagramBytes];
    for (auto _ : state) {
        for (uint32_t done = 0; done < kFileBytes; done += kVdReadChunk) {
            Send(fd, peer.addr(), request);
            for (uint32_t i = 0; i < packets; ++i)
                if (!Receive(fd, in)) state.SkipWithError("a reply packet was lost");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
    t_close(fd);
}

// Write transactions of kVdWriteChunk bytes: five data packets, one status
// reply back.
void BM_PlainStreamWrite(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> reply = {Datagram(VD_WRITE_RESPONSE, kL2LastPacket, 0)};
    reply[0].resize(kFsPacketHeaderBytes + kFsStatusReplyL2Len);
    PlainPeer peer(kVdWritePackets, std::move(reply));
    const int fd = OpenUdp(nullptr);
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t i = 0; i < kVdWritePackets; ++i)
        packets.push_back(Datagram(VD_WRITE_REQUEST, i + 1 == kVdWritePackets ? kL2LastPacket : 0,
                                   kFsMaxPacketData));
    uint8_t in[kFsMaxDatagramBytes];
    for (auto _ : state) {
        // Whole transactions only: the peer answers every fifth datagram.
        for (uint32_t done = 0; done < kFileBytes; done += kVdWriteChunk) {
            for (std::vector<uint8_t>& p : packets)
                Send(fd, peer.addr(), p);
            if (!Receive(fd, in)) state.SkipWithError("the reply was lost");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
    t_close(fd);
}

// One request, one reply of a get-file-status's sizes: the round trip
// every small-file step pays.
void BM_PlainPingPong(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> reply = {
        Datagram(VD_GETFILESTATUS_RESPONSE, kL2LastPacket, 0)};
    PlainPeer peer(1, std::move(reply));
    const int fd = OpenUdp(nullptr);
    std::vector<uint8_t> request = Datagram(VD_GETFILESTATUS_REQUEST, kL2LastPacket, 0);
    uint8_t in[kFsMaxDatagramBytes];
    for (auto _ : state) {
        Send(fd, peer.addr(), request);
        if (!Receive(fd, in)) state.SkipWithError("the reply was lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    t_close(fd);
}

// --- the file service

void BM_FileServiceStatus(benchmark::State& state) {
    FileStatus st;
    for (auto _ : state) {
        if (VdGetFileStatus(readFile, &st) != 0) {
            state.SkipWithError("no status");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FileServiceRead(benchmark::State& state) {
    std::vector<uint8_t> buf(kFileBytes);
    const int32_t h = VdOpen(readFile, nullptr);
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
    const int32_t h = VdOpen(writeFile, nullptr);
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

// One small file: map its container's path, create, open, write 4 KiB,
// close. A fresh container every kSmallPerContainer files keeps the
// containers as small as a user's.
void BM_SmallFiles(benchmark::State& state) {
    static int containers = 0;
    const std::vector<uint8_t> data(kSmallBytes, 0x33);
    std::string path;
    int made = 0;
    for (auto _ : state) {
        if (made % kSmallPerContainer == 0) {
            const std::string name = "small" + std::to_string(containers++);
            if (VdMCreate(server->work(), name.c_str(), nullptr, 1) <= 0) {
                state.SkipWithError("container not made");
                break;
            }
            path = "Desktops|Integ|" + name;
        }
        const int32_t container = VdMMapName(server->systemRoot(), path.c_str());
        const std::string name = "f" + std::to_string(made++);
        const int32_t fid =
            container > 0 ? VdMCreate(static_cast<FileId>(container), name.c_str(), nullptr, 0)
                          : container;
        const int32_t h = fid > 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : fid;
        if (h <= 0 || VdWrite(h, data.data(), kSmallBytes) != static_cast<int32_t>(kSmallBytes) ||
            VdClose(h) != 0) {
            state.SkipWithError("small file failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_PlainStreamRead)
    ->UseRealTime()
    ->MinTime(kStreamSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileServiceRead)
    ->UseRealTime()
    ->MinTime(kStreamSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainStreamWrite)
    ->UseRealTime()
    ->MinTime(kStreamSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileServiceWrite)
    ->UseRealTime()
    ->MinTime(kStreamSeconds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileServiceStatus)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFiles)
    ->UseRealTime()
    ->Iterations(kSmallIterations)
    ->Unit(benchmark::kMicrosecond);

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fsinteg::TestFileServer fileServer(fsinteg::ProgramDir(), 0, kPodMiB);
    if (!fileServer.ok()) {
        std::fprintf(stderr, "fileservice_bench: %s\n", fileServer.error().c_str());
        return 1;
    }
    server = &fileServer;
    readFile = MakeBigFile("read");
    writeFile = MakeBigFile("write");
    if (readFile == 0 || writeFile == 0) {
        std::fprintf(stderr, "fileservice_bench: the 64 MiB files were not made\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string stream = "/min_time:3.000";  // the name suffix of kStreamSeconds
    reporter.PrintRateRatio("BM_FileServiceRead" + stream, "BM_PlainStreamRead" + stream);
    reporter.PrintRateRatio("BM_FileServiceWrite" + stream, "BM_PlainStreamWrite" + stream);
    reporter.PrintRateRatio("BM_FileServiceStatus", "BM_PlainPingPong");
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
