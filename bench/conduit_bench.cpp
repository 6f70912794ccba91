// Round trips per second of a 100-byte message on one access through Conduit
// (client, Conduit, loopback channel, Conduit, service and back), against
// baselines measured in the same run:
// - the same hops built of plain parts: client -> mailbox datagram -> relay
//   thread -> loopback TCP -> relay thread -> mailbox datagram -> service and
//   back, the relays moving bytes and nothing else (Conduit's own hops: its
//   queue's thread sends on the channel, each end's receiver delivers);
// - two mailbox datagrams and a loopback TCP ping-pong, one after another;
// and the same round trip through two caclient programs (open, serve --echo)
// driven through their standard input and output, against the library's.
// Run by hand: build with -DZORLO_BENCH=ON.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/proccpu.h"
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

// A connected loopback TCP pair: {one end, the other end}.
std::pair<int, int> TcpPair() {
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
    t_close(listener);
    return {client, server};
}

void BM_MailboxesAndTcpPingPong(benchmark::State& state) {
    TempRuntimeDir dir;
    ProcMboxId ping = 0, pong = 0, toPing = 0, toPong = 0;
    CreateProcMbox("bench ping", &ping);
    CreateProcMbox("bench pong", &pong);
    LocateProcMbox("bench ping", &toPing);
    LocateProcMbox("bench pong", &toPong);
    // A loopback connection whose far end echoes every frame.
    const auto [client, server] = TcpPair();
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
    t_close(server);
    for (ProcMboxId box : {toPing, toPong, ping, pong})
        DeleteProcMbox(box);
}

// Conduit's hops of plain parts. The queue thread takes every message of the
// relay's mailbox and sends it on the channel end its first byte names (0:
// towards the service, 1: back towards the client); each end's reader puts
// what arrives into its side's mailbox; the service thread answers every
// message through the relay's mailbox.
void BM_PlainRelayRoundTrip(benchmark::State& state) {
    TempRuntimeDir dir;
    ProcMboxId client = 0, queue = 0, service = 0;
    ProcMboxId toQueueC = 0, toQueueS = 0, toClient = 0, toService = 0;
    CreateProcMbox("bench client", &client);
    CreateProcMbox("bench queue", &queue);
    CreateProcMbox("bench service", &service);
    LocateProcMbox("bench queue", &toQueueC);
    LocateProcMbox("bench queue", &toQueueS);
    LocateProcMbox("bench client", &toClient);
    LocateProcMbox("bench service", &toService);
    const auto [clientEnd, serviceEnd] = TcpPair();
    std::atomic<bool> stop{false};
    std::thread queueThread([&] {
        while (!stop) {
            void* msg = nullptr;
            uint32_t length = 0;
            if (GetProcMsg(queue, 100, &msg, &length) != 0) continue;
            const int end = static_cast<uint8_t*>(msg)[0] == 0 ? clientEnd : serviceEnd;
            TvXTISendMsg(end, msg, length);
            ReleaseMsgProcBuffer(queue, msg);
        }
    });
    // A channel end's reader: every frame into `box`, until the end closes.
    auto reader = [](int end, ProcMboxId box) {
        for (;;) {
            void* frame = nullptr;
            uint32_t length = 0;
            if (TvXTIRcvMsg(end, &frame, &length) != 0) return;
            PutProcMsg(box, frame, length, 0);
            TvFree(frame);
        }
    };
    std::thread serviceReader(reader, serviceEnd, toService);
    std::thread clientReader(reader, clientEnd, toClient);
    std::thread serviceThread([&] {
        while (!stop) {
            void* msg = nullptr;
            uint32_t length = 0;
            if (GetProcMsg(service, 100, &msg, &length) != 0) continue;
            static_cast<uint8_t*>(msg)[0] = 1;
            PutProcMsg(toQueueS, msg, length, 0);
            ReleaseMsgProcBuffer(service, msg);
        }
    });
    std::vector<uint8_t> message(kCaHeaderBytes + kPayload, 'm');
    message[0] = 0;
    const uint64_t cpuBefore = OwnCpuNs();
    for (auto _ : state) {
        PutProcMsg(toQueueC, message.data(), uint32_t(message.size()), 0);
        void* back = nullptr;
        uint32_t length = 0;
        if (GetProcMsg(client, 5000, &back, &length) != 0) {
            state.SkipWithError("no answer");
            break;
        }
        ReleaseMsgProcBuffer(client, back);
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The CPU of every hop: client, relays and service.
    state.counters["all_cpu_us"] =
        benchmark::Counter(static_cast<double>(OwnCpuNs() - cpuBefore) / 1000.0,
                           benchmark::Counter::kAvgIterations);
    stop = true;
    queueThread.join();
    serviceThread.join();
    for (int end : {clientEnd, serviceEnd})
        t_snddis(end, nullptr);
    serviceReader.join();
    clientReader.join();
    for (int end : {clientEnd, serviceEnd})
        t_close(end);
    for (ProcMboxId box : {toQueueC, toQueueS, toClient, toService, client, queue, service})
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
    const uint64_t cpuBefore = ProcessCpuNs(static_cast<pid_t>(node.pid()));
    const uint64_t ownBefore = OwnCpuNs();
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
    // Conduit's own CPU for each message and its answer, and that of every
    // hop (client and service too).
    const uint64_t conduitNs = ProcessCpuNs(static_cast<pid_t>(node.pid())) - cpuBefore;
    state.counters["conduit_cpu_us"] = benchmark::Counter(static_cast<double>(conduitNs) / 1000.0,
                                                          benchmark::Counter::kAvgIterations);
    state.counters["all_cpu_us"] =
        benchmark::Counter(static_cast<double>(conduitNs + OwnCpuNs() - ownBefore) / 1000.0,
                           benchmark::Counter::kAvgIterations);
    stop = true;
    echo.join();
}

// One "send" line to caclient open and its echo's "message" line, through
// caclient serve --echo.
void BM_CaclientRoundTrip(benchmark::State& state) {
    ConduitNode node;
    if (!node.ready() || !node.Start()) {
        state.SkipWithError("conduit does not start");
        return;
    }
    CaClientProc server({"serve", "Bench Svc", "--echo"});
    if (server.Expect("registered").empty()) {
        state.SkipWithError("no service");
        return;
    }
    CaClientProc opener({"open", "127.0.0.1", "Bench Svc"});
    if (opener.Expect("granted").empty()) {
        state.SkipWithError("no access");
        return;
    }
    // The server's lines are read on a thread of their own, so that its
    // output never fills.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop)
            server.ReadLine(100);
    });
    const std::string line = "send 1 " + std::string(kPayload, 'c');
    for (auto _ : state) {
        opener.Command(line);
        if (opener.Expect("message", 5000).empty()) {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    stop = true;
    drain.join();
}

BENCHMARK(BM_MailboxesAndTcpPingPong)->UseRealTime();
BENCHMARK(BM_PlainRelayRoundTrip)->UseRealTime();
BENCHMARK(BM_ConduitRoundTrip)->UseRealTime();
BENCHMARK(BM_CaclientRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TvNetInit();
    CatSetNetAddrTable(GetPtrSDTvNetAddrTbl());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRateRatio("BM_ConduitRoundTrip", "BM_PlainRelayRoundTrip");
    reporter.PrintRateRatio("BM_ConduitRoundTrip", "BM_MailboxesAndTcpPingPong");
    reporter.PrintRateRatio("BM_CaclientRoundTrip", "BM_ConduitRoundTrip");
    benchmark::Shutdown();
    return 0;
}
