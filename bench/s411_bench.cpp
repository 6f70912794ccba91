// Request/reply round trips per second through the S411 directory stand-in,
// against a plain UDP ping-pong of a datagram of the same size on the same
// loopback, printed as a ratio. Run by hand: build with -DZORLO_BENCH=ON.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "bench/udp.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

// Times round trips on loopback in two ways, with the answering side inside this process: a bare
// UDP exchange with an echo thread, and an S411 request to a handler registered at the program's
// own address. The bare datagram gets the length that the encoded S411 request would have, so both
// benchmarks send requests of equal size. main prepares the runtime folder and port base before
// the network is set up.
constexpr uint16_t kEchoCode = 700;
constexpr uint32_t kPayloadUnits = 32;

// 68 bytes: 4 for the number and 32 units of 2 bytes. The item table below describes this layout
// to the encoder, so the two must change together.
struct Payload {
    uint32_t value = 0;
    char16_t text[kPayloadUnits] = {};
};
// The table is passed without a count; the flag on its last item marks the end.
const KdatItem kPayloadItems[] = {
    {1, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {2, kKdatMStr, 2, kPayloadUnits, 4, 0, kKdatFlagLast, nullptr},
};

int32_t Echo(S411Msg* request, S411Msg* reply, int32_t* status) {
    // The reply only points at this object and is sent after the return, so it must outlive the
    // call; one per thread keeps concurrent handlers apart.
    thread_local Payload out;
    std::memcpy(&out, request->data, sizeof out);
    ++out.value;
    reply->code = kEchoCode + 1;
    reply->data = &out;
    reply->dataSize = sizeof out;
    reply->items = kPayloadItems;
    *status = 0;
    return kS411SendReply;
}

// The size of the S411 request datagram, so the baseline moves as many bytes.
size_t S411RequestBytes() {
    // Encodes a sample payload just to learn its length; the bytes are dropped.
    Payload p;
    uint8_t stream[kS411MaxData];
    KdatBuilder b;
    uint32_t length = 0;
    KDATConstruct(&b, stream, sizeof stream, kPayloadItems, kKdatNoSchema);
    KDATConstructData(&b, &p, sizeof p);
    KDATConstructDone(&b, &length);
    return kS411HeaderBytes + length;
}

void BM_UdpPingPong(benchmark::State& state) {
    TvNetAddr serverAddr;
    const int server = OpenUdp(&serverAddr);
    const int client = OpenUdp(nullptr);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buf[kS411MaxDatagram];
        while (!stop) {
            pollfd p{server, POLLIN, 0};
            // The 50 ms limit lets the thread notice stop when no datagram arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            TUnitData ud;
            ud.udata.buf = buf;
            ud.udata.maxlen = sizeof buf;
            if (t_rcvudata(server, &ud, nullptr) != 0) continue;
            // The receive filled in the sender's address and the length, so sending the same unit
            // returns the datagram to its sender.
            t_sndudata(server, &ud);
        }
    });
    uint8_t out[kS411MaxDatagram] = {};
    uint8_t in[kS411MaxDatagram];
    const size_t bytes = S411RequestBytes();
    for (auto _ : state) {
        TUnitData ud;
        ud.addr = serverAddr;
        ud.udata.buf = out;
        ud.udata.len = static_cast<uint32_t>(bytes);
        t_sndudata(client, &ud);
        TUnitData back;
        back.udata.buf = in;
        back.udata.maxlen = sizeof in;
        if (t_rcvudata(client, &back, nullptr) != 0) state.SkipWithError("receive failed");
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The thread must have ended before its socket is closed.
    stop = true;
    echo.join();
    t_close(server);
    t_close(client);
}

void BM_S411RoundTrip(benchmark::State& state) {
    TvNetAddr self;
    if (S411Init(5, 0, 3, &self) != 0 ||
        S411RegisterHandler(kEchoCode, 1, Echo, kPayloadItems) != 0) {
        state.SkipWithError("directory end point not available");
        return;
    }
    Payload ask, got;
    for (auto _ : state) {
        S411Msg request;
        request.code = kEchoCode;
        request.dest.addr = self;
        request.data = &ask;
        request.dataSize = sizeof ask;
        request.items = kPayloadItems;
        S411Msg reply;
        reply.data = &got;
        reply.dataSize = sizeof got;
        reply.items = kPayloadItems;
        // Returns once the reply is in, so one iteration is one full round trip.
        if (S411RpcSendRequest(&request, &reply, kS411WantReply) != 0) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    S411Shutdown();
}

BENCHMARK(BM_UdpPingPong)->UseRealTime();
BENCHMARK(BM_S411RoundTrip)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char folder[] = "/tmp/zorlo-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    // The last argument 0 keeps a value already set in the environment.
    setenv("ZORLO_RUNTIME_DIR", folder, 0);
    setenv("ZORLO_PORT_BASE", "39000", 0);
    TvNetInit();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reported names end in /real_time, which the reporter tries when the plain name isn't
    // found.
    reporter.PrintRateRatio("BM_S411RoundTrip", "BM_UdpPingPong");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    benchmark::Shutdown();
    return 0;
}
