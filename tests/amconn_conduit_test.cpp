// The asset-manager console's connection through a real Conduit: a list
// transaction whose reply crosses several messages, an SA-tool request and
// reply on the same access (control 9, never taken for the end-of-Conduit
// notice), the release the asset manager sees, and the connections that
// cannot be had.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/byteorder.h"
#include "platform/net/am/amconn.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/am/amsa.h"
#include "platform/net/s411/s411.h"
#include "tests/conduitnode.h"

namespace {

constexpr uint32_t kReplyItems = 200;  // 291,000 bytes of file items: five messages
constexpr int32_t kReplyCode = 2036;

AmArray* FileItems(uint32_t n) {
    AmList* list = nullptr;
    AmListCreate(kAmTypeExeList, &list);
    for (uint32_t i = 0; i < n; ++i) {
        AmListItem* item = nullptr;
        AmListItemCreate(list, &item);
        PutLe32(AmListItemDataPtrGet(item), 0, i + 1);
        AmListItemAdd(list, item);
    }
    AmArray* a = nullptr;
    AmListToAmArray(list, 3, &a);
    AmListDestroy(list);
    return a;
}

// A stand-in asset manager in this process: it answers one list request
// with kReplyItems items and kReplyCode, an SA-tool request with its reply,
// and notes what else comes.
class AssetManagerThread {
  public:
    AssetManagerThread() {
        int32_t rc = kCaNotReady;
        for (int i = 0; i < 100 && rc == kCaNotReady; ++i) {
            rc = CARegisterSvcTask(&session_, kAmServiceName, kAmServiceTask, 1);
            if (rc == kCaNotReady) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        registered_ = rc == kCaOk;
        if (registered_) thread_ = std::thread([this] { Serve(); });
    }
    ~AssetManagerThread() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        CAQuit(&session_);
    }
    bool registered() const { return registered_; }
    std::atomic<int> noticesAsRequests{0};
    std::atomic<int> saRequests{0};
    std::atomic<bool> releaseSeen{false};
    std::atomic<int> requestType{0};

  private:
    void Serve() {
        AmImageInput input;
        while (!done_.load()) {
            CAMsg* m = nullptr;
            int32_t code = 0;
            uint32_t length = 0;
            if (CARecvMsg(&session_, &code, &m, &length, 2, 100) != kCaOk) continue;
            if (CAIsNotice(*m)) {
                if (m->control == kCaCtrlReleaseNotice) releaseSeen.store(true);
            } else if (m->control == kAmSaControl) {
                ++saRequests;
                const uint8_t data[4] = {1, 2, 3, 4};
                CASendMsg(&session_, kAmSaControl, 0, kCaSendMsg, kAmSaVendorReply, data,
                          sizeof data);
            } else if (m->code == kAmMimoMsgCode &&
                       AmImageFeed(&input, m->data, m->dataLen) == kAmImageComplete) {
                requestType.store(static_cast<int>(GetLe32(input.bytes.data(), 0)));
                input = AmImageInput{};
                AmArray* reply = FileItems(kReplyItems);
                AmCaSendImage(&session_, reply, kReplyCode);
                AmArrayFree(reply);
            }
            CARecvMsgDone(m);
        }
    }

    CASession session_;
    bool registered_ = false;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class AmConnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(node.ready());
        ASSERT_TRUE(node.Start()) << node.Output();
    }
    void RegisterName() {
        TvNetAddr here;
        ASSERT_EQ(GetTvNetAddrLocal(&here), 0);
        ASSERT_EQ(S411RegisterService(&handle_, kAmServiceName, 0, &here, 32, 0, 0), kS411Ok);
    }
    void TearDown() override {
        if (handle_ != 0) S411DeregisterService(handle_);
    }
    ConduitNode node;
    uint32_t handle_ = 0;
};

TEST_F(AmConnTest, ListReplyAcrossMessagesAndAnSaExchangeThatIsNoNotice) {
    RegisterName();
    AssetManagerThread am;
    ASSERT_TRUE(am.registered());
    AmCaConn conn;
    ASSERT_EQ(AmCaConnEstablish(&conn, 0), kAmOk);

    AmList* list = nullptr;
    ASSERT_EQ(AmListCreate(kAmTypeExeList, &list), kAmOk);
    AmArray* request = nullptr;
    ASSERT_EQ(AmListToAmArray(list, 3, &request), kAmOk);
    AmListDestroy(list);
    AmArray* reply = nullptr;
    EXPECT_EQ(AmCaMIMOTransaction(&conn, request, &reply), kReplyCode);
    EXPECT_EQ(am.requestType.load(), kAmTypeExeList);
    ASSERT_EQ(AmArrayItemCountGet(reply), kReplyItems);
    EXPECT_EQ(GetLe32(AmArrayItemPtrGet(reply, kReplyItems - 1), 0), kReplyItems);
    AmArrayFree(reply);

    // An SA-tool request and its reply: control 9 on the connection.
    conn.session.connID = conn.connID;
    ASSERT_EQ(CASendMsg(&conn.session, kAmSaControl, 0, kCaSendMsg, kAmSaVendorList, nullptr, 0),
              kCaOk);
    CAMsg* m = nullptr;
    int32_t code = 0;
    uint32_t length = 0;
    ASSERT_EQ(CARecvMsg(&conn.session, &code, &m, &length, 2, 10000), kCaOk);
    EXPECT_FALSE(CAIsNotice(*m));
    EXPECT_EQ(m->control, kAmSaControl);
    EXPECT_EQ(m->code, kAmSaVendorReply);
    EXPECT_EQ(m->dataLen, 4u);
    CARecvMsgDone(m);
    EXPECT_TRUE(WaitUntil(5000, [&] { return am.saRequests.load() == 1; }));

    // The next list transaction still finds its own reply.
    EXPECT_EQ(AmCaMIMOTransaction(&conn, request, &reply), kReplyCode);
    AmArrayFree(reply);
    AmArrayFree(request);

    AmCaConnClose(&conn);
    EXPECT_TRUE(WaitUntil(10000, [&] { return am.releaseSeen.load(); }));
}

TEST_F(AmConnTest, NoConnectionWithoutTheNameOrTheService) {
    AmCaConn conn;
    EXPECT_EQ(AmCaConnEstablish(&conn, 0), kAmConnFailed);  // no name
    RegisterName();
    AmCaConn other;
    EXPECT_EQ(AmCaConnEstablish(&other, 0), kAmConnFailed);  // no service registered
    // A transaction on a connection that is not open has its request's type.
    AmList* list = nullptr;
    AmListCreate(kAmTypeUser, &list);
    AmArray* request = nullptr;
    AmListToAmArray(list, 8, &request);
    AmListDestroy(list);
    AmArray* reply = nullptr;
    EXPECT_EQ(AmCaMIMOTransaction(&other, request, &reply), kAmConnClosed);
    EXPECT_EQ(AmArrayItemTypeGet(reply), kAmTypeUser);
    EXPECT_EQ(AmArrayJobGet(reply), 8);
    AmArrayFree(reply);
    AmArrayFree(request);
}

}  // namespace
