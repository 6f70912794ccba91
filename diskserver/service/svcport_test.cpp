// The port table, end points on the port map and the receive wrappers.
#include "diskserver/service/svcport.h"

#include <gtest/gtest.h>

#include "diskserver/service/fsservice_testkit.h"
#include "diskserver/store/cache.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_ports.h"
#include "platform/net/transport/xti.h"

using namespace fstest;

namespace {

// Checks the port marks, the address order, the datagram size limits and the burst buffer against
// real end points. The suite shares one cache and one port base, while each test starts with a
// freshly filled table and closes the end points that Open collected.
class SvcPortTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        runtimeDir = MakeRuntimeDir();
        // The receive tests take their FsBuffers from this cache.
        ASSERT_EQ(CacheInit(), 0);
    }
    static void TearDownTestSuite() {
        CacheShutdown();
        std::filesystem::remove_all(runtimeDir);
    }
    void SetUp() override {
        // Static, so the base is reserved once and each test binds the same port numbers again.
        static const uint16_t base = TestReservePortBase();
        SetPortBase(base);
        // The table is global; refilling it clears the marks left by an earlier test.
        FsInitSvcPorts();
    }
    void TearDown() override {
        // The next test may bind the same ports, so they have to be released here.
        for (int ep : opened)
            t_close(ep);
    }
    int Open(uint16_t type) {
        const int ep = FsCreateSvcPort(type, nullptr);
        if (ep >= 0) opened.push_back(ep);
        return ep;
    }
    static inline std::filesystem::path runtimeDir;
    std::vector<int> opened;
};

TEST_F(SvcPortTest, AllPortsUpOnlyOnceEveryPortIsOpen) {
    EXPECT_EQ(FsAllSvcPortsUp(), -1) << "the pipe row alone is up at start";
    EXPECT_EQ(svcPortTable[3].portType, kPortPipe);
    EXPECT_EQ(svcPortTable[3].up, 1);
    for (uint16_t type : {kPortPodStatus, kPortSaReply, kPortFileService}) {
        ASSERT_GE(Open(type), 0) << type;
        EXPECT_EQ(FsAllSvcPortsUp(), -1);
    }
    ASSERT_GE(Open(kPortPipe), 0);
    // Marked by hand without opening an end point, which is why the address check below stops at
    // four records.
    FsMarkSvcPortUp(kPortDirectory);
    EXPECT_EQ(FsAllSvcPortsUp(), 0);
    // The address records follow the order 6, 8, 7, 9, each on its port.
    const int base = std::atoi(std::getenv("ZORLO_PORT_BASE"));
    const uint16_t order[] = {6, 8, 7, 9};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(TvNetAddrPort(myAddrs[i]), base + order[i]) << i;
}

TEST_F(SvcPortTest, UnknownPortTypeChangesNothing) {
    PortSvcEntry before[kSvcPortRows + 1];
    std::copy(std::begin(svcPortTable), std::end(svcPortTable), before);
    EXPECT_EQ(FsCreateSvcPort(5, nullptr), -1);
    FsMarkSvcPortUp(5);
    // Runs to kSvcPortRows inclusive, so the zero row is compared too.
    for (size_t i = 0; i <= kSvcPortRows; ++i) {
        EXPECT_EQ(svcPortTable[i].portType, before[i].portType);
        EXPECT_EQ(svcPortTable[i].up, before[i].up);
    }
    TvNetAddr a;
    EXPECT_FALSE(FsGetMySvcAddr(5, &a));
}

TEST_F(SvcPortTest, ReceiveTakesWholeDatagramsOfAtMost1076Bytes) {
    const int ep = Open(kPortFileService);
    ASSERT_GE(ep, 0);
    Client c;
    // The edges of the size rule: 16 - 4 = 12 and 1076 - 4 = 1072 are accepted, 1077 is one byte
    // too long, and 2 bytes are shorter than the header yet still received with result 0.
    struct {
        size_t bytes;
        int32_t rc;
        uint32_t length;
    } cases[] = {{16, 0, 12}, {1076, 0, 1072}, {1077, TBUFOVFLW, 0}, {2, 0, 0}};
    for (const auto& tc : cases) {
        c.Send(std::vector<uint8_t>(tc.bytes, 0x20));
        FsBuffer* pkt = GetEmptyFsBuffer();
        TvNetAddr sender;
        // A value no case expects, so a length left unwritten would show.
        uint32_t length = 99;
        EXPECT_EQ(FsRcvPacket(ep, pkt, &sender, &length), tc.rc) << tc.bytes;
        EXPECT_EQ(length, tc.length) << tc.bytes;
        PutEmptyFsBuffer(pkt);
    }
}

// The file-service end point holds a burst of datagrams that the host's
// default buffer would drop.
TEST_F(SvcPortTest, FileServiceEndPointHoldsABurstOfClients) {
    const int ep = Open(kPortFileService);
    ASSERT_GE(ep, 0);
    Client c;
    // All 200 are sent before the first receive, so the end point must hold them all at once.
    for (int i = 0; i < 200; ++i)
        c.Send(std::vector<uint8_t>(1024, 0x20));
    // A datagram is waiting: t_look says so within 500 ms.
    auto waiting = [ep] {
        for (int ms = 0; ms < 500; ++ms) {
            if (t_look(ep) == T_DATA) return true;
            Dawdle(1);
        }
        return false;
    };
    int received = 0;
    // Waiting before each receive lets a lost datagram end the loop with a low count, where a
    // receive with nothing queued could block the test.
    for (; received < 200 && waiting(); ++received) {
        FsBuffer* pkt = GetEmptyFsBuffer();
        TvNetAddr sender;
        uint32_t length = 0;
        const int32_t rc = FsRcvPacket(ep, pkt, &sender, &length);
        PutEmptyFsBuffer(pkt);
        if (rc != 0) break;
    }
    EXPECT_EQ(received, 200);
    EXPECT_EQ(TvXTIDropped(ep), 0u);
}

}  // namespace
