// A bounded stress run of Conduit: eight clients open, send and release in
// loops while raw peers connect, ask for access and hang up. A watchdog
// wants every client to make progress; the sanitizers of the test build
// watch both Conduit and the client library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/ca/caclient.h"
#include "tests/conduitnode.h"

namespace {

constexpr char16_t kService[] = u"Stress Svc";
constexpr int kClients = 8;
constexpr auto kRunFor = std::chrono::seconds(8);
constexpr auto kStall = std::chrono::seconds(30);  // above every bounded wait inside

TEST(ConduitStress, ClientsAndPeersTogetherNeitherDeadlockNorCorrupt) {
    ConduitNode node;
    ASSERT_TRUE(node.ready());
    ASSERT_TRUE(node.Start()) << node.Output();
    std::atomic<bool> stop{false}, stopEcho{false};

    // The service answers every message.
    CASession service;
    ASSERT_EQ(CARegisterSvcTask(&service, kService, 0, 255), kCaOk);
    std::thread echo([&] {
        while (!stopEcho.load()) {
            CAMsg* m = nullptr;
            int32_t code = 0;
            uint32_t length = 0;
            if (CARecvMsg(&service, &code, &m, &length, 2, 200) != kCaOk) continue;
            if (!CAIsNotice(*m))
                CASendMsg(&service, 0, 0, kCaSendMsg, m->code, m->data, m->dataLen);
            CARecvMsgDone(m);
        }
    });

    std::atomic<long> progress[kClients] = {};
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            CASession s;
            const std::string text = "client " + std::to_string(i);
            while (!stop.load()) {
                int32_t conn = 0;
                if (CAOpenAccess(&s, ConduitAddress(), kService, 0, 0, &conn) != kCaOk) {
                    ++failures;
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    CASendMsg(&s, 0, 0, kCaSendMsg, i * 100 + k, text.data(),
                              uint32_t(text.size()));
                    CAMsg* m = nullptr;
                    int32_t code = 0;
                    uint32_t length = 0;
                    if (CARecvMsg(&s, &code, &m, &length, 2, 5000) == kCaOk) CARecvMsgDone(m);
                }
                CAReleaseAccess(&s, conn);
                ++progress[i];
            }
            CAQuit(&s);
        });
    }

    std::thread peers([&] {
        std::vector<uint8_t> svc;
        CatSvcInfoToKdat(Identity(kService, 0), &svc);
        for (int n = 0; !stop.load(); ++n) {
            RawPeer peer(Ip(127, 0, 0, 1));
            if (n % 2 == 0) peer.Handshake(kCaGetAccess, Identity(kService, 0), 1, n);
            if (n % 3 == 0) peer.Message(kCaSendMsg, 1, 5, "from a peer");
            std::this_thread::sleep_for(std::chrono::milliseconds(n % 5));
        }
    });

    // The watchdog: once the run is over every process must finish within
    // kStall; one that does not is stuck.
    std::this_thread::sleep_for(kRunFor);
    stop.store(true);
    std::vector<std::thread*> all;
    for (std::thread& t : clients)
        all.push_back(&t);
    all.push_back(&peers);
    std::atomic<int> finished{0};
    std::thread joiner([&] {
        for (std::thread* t : all) {
            t->join();
            ++finished;
        }
        stopEcho.store(true);  // the service answers until the last client is done
        echo.join();
        ++finished;
    });
    const bool stalled = !WaitUntil(int(std::chrono::milliseconds(kStall).count()),
                                    [&] { return finished.load() == int(all.size()) + 1; });
    if (stalled) {
        joiner.detach();  // the stuck processes go with the test program
        FAIL() << "a process was still stuck " << kStall.count() << " s after the run ended";
    }
    joiner.join();

    for (int i = 0; i < kClients; ++i)
        EXPECT_GT(progress[i].load(), 0) << "client " << i;
    EXPECT_EQ(failures.load(), 0);
    // Conduit still serves, and its sanitizers found nothing.
    CASession after;
    int32_t conn = 0;
    EXPECT_EQ(CAOpenAccess(&after, ConduitAddress(), kService, 0, 0, &conn), kCaOk);
    EXPECT_EQ(node.Output().find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(node.Output().find("runtime error"), std::string::npos);
    node.Signal(SIGTERM);
    uint32_t code = 1;
    EXPECT_TRUE(node.WaitExit(10000, &code));

    EXPECT_EQ(code, 0u);
}

}  // namespace
