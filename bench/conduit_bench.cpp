// Round trips per second of a 100-byte message on one access through Conduit
// (client, Conduit, loopback channel, Conduit, service and back), against the
// same hops without Conduit: two mailbox datagrams and a loopback TCP
// ping-pong of the framed message, printed as a ratio. Run by hand: build
// with -DZORLO_BENCH=ON.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "platform/kernel/test_process.h"
#include "platform/net/ca/caclient.h"
#include "platform/net/sysarea/netinit.h"
#include "tests/conduitnode.h"

namespace {

constexpr uint32_t kPayload = 100;
constexpr char16_t kService[] = u"Bench Svc";

// The frame of a 100-byte message between Conduits.
std::vector<uint8_t> Frame() {
    const std::vector<uint8_t> data(kPayload, 'b');
    CAMsg m;
    CaMakeMsgHeader(&m, 0, 0, kCaSendMsg, 1, 0);
    m.dataSize = m.dataLen = kPayload;
    m.data = data.data();
    std::vector<uint8_t> stream;
    CatCAMsgToKdat(m, kCaHeaderBytes + kPayload, &stream);
    return stream;
}

void BM_MailboxesAndTcpPingPong(benchmark::State& state) {
    TempRuntimeDir dir;
    ProcMboxId ping = 0, pong = 0, toPing = 0, toPong = 0;
    CreateProcMbox("bench ping", &ping);
    CreateProcMbox("bench pong", &pong);
    LocateProcMbox("bench ping", &toPing);
    LocateProcMbox("bench pong", &toPong);
    // A loopback connection whose far end echoes every frame.
    const int listener = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TBind req, bound;
    req.addr = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 0);
    req.qlen = 1;
    t_bind(listener, &req, &bound);
    const int client = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    TCall call;
    call.addr = bound.addr;
    t_connect(client, &call, nullptr);
    TCall in;
    t_listen(listener, &in);
    const int server = t_open(TvXTIGetConnTransportName(), O_RDWR, nullptr);
    t_bind(server, nullptr, nullptr);
    t_accept(listener, server, &in);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            void* frame = nullptr;
            uint32_t length = 0;
            if (TvXTIRcvMsg(server, &frame, &length) != 0) return;
            TvXTISendMsg(server, frame, length);
            TvFree(frame);
        }
    });
    std::thread mailboxEcho([&] {
        while (!stop) {
            void* msg = nullptr;
            uint32_t length = 0;
            if (GetProcMsg(pong, 100, &msg, &length) != 0) continue;
            PutProcMsg(toPing, msg, length, 0);
            ReleaseMsgProcBuffer(pong, msg);
        }
    });
    const std::vector<uint8_t> message(kCaHeaderBytes + kPayload, 'm');
    const std::vector<uint8_t> frame = Frame();
    for (auto _ : state) {
        PutProcMsg(toPong, message.data(), uint32_t(message.size()), 0);
        void* back = nullptr;
        uint32_t length = 0;
        if (GetProcMsg(ping, 5000, &back, &length) != 0) state.SkipWithError("no mailbox echo");
        ReleaseMsgProcBuffer(ping, back);
        TvXTISendMsg(client, frame.data(), uint32_t(frame.size()));
        void* echoed = nullptr;
        if (TvXTIRcvMsg(client, &echoed, &length) != 0) state.SkipWithError("no tcp echo");
        TvFree(echoed);
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    stop = true;
    t_close(client);
    echo.join();
    mailboxEcho.join();
    for (int fd : {server, listener})
        t_close(fd);
    for (ProcMboxId box : {toPing, toPong, ping, pong})
        DeleteProcMbox(box);
}

void BM_ConduitRoundTrip(benchmark::State& state) {
    ConduitNode node;
    if (!node.ready() || !node.Start()) {
        state.SkipWithError("conduit does not start");
        return;
    }
    CASession service, opener;
    int32_t connID = 0;
    if (CARegisterSvcTask(&service, kService, 0, 255) != kCaOk ||
        CAOpenAccess(&opener, ConduitAddress(), kService, 0, 0, &connID) != kCaOk) {
        state.SkipWithError("no access");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            CAMsg* m = nullptr;
            int32_t code = 0;
            uint32_t length = 0;
            if (CARecvMsg(&service, &code, &m, &length, 2, 100) != kCaOk) continue;
            CASendMsg(&service, 0, 0, kCaSendMsg, m->code, m->data, m->dataLen);
            CARecvMsgDone(m);
        }
    });
    const std::vector<uint8_t> data(kPayload, 'c');
    for (auto _ : state) {
        CASendMsg(&opener, 0, 0, kCaSendMsg, 1, data.data(), kPayload);
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        if (CARecvMsg(&opener, &code, &m, &length, 2, 5000) != kCaOk) {
            state.SkipWithError("no answer");
            break;
        }
        CARecvMsgDone(m);
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    stop = true;
    echo.join();
}

BENCHMARK(BM_MailboxesAndTcpPingPong)->UseRealTime();
BENCHMARK(BM_ConduitRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TvNetInit();
    CatSetNetAddrTable(GetPtrSDTvNetAddrTbl());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRateRatio("BM_ConduitRoundTrip", "BM_MailboxesAndTcpPingPong");
    benchmark::Shutdown();
    return 0;
}
