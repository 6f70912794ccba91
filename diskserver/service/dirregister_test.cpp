// Directory registration: order of the names, the cut of long disk names,
// and a refused name that does not hold the others for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "diskserver/service/dirregister.h"

namespace {

// A scripted directory: refuses the names in `refused`, records the others.
struct Directory {
    // Guards the fields below, since Scripted runs in the process DirSvcMsgThread while the test
    // reads and changes them.
    std::mutex m;
    std::vector<std::u16string> accepted;
    std::vector<uint16_t> ports;
    std::u16string refused;
    int tries = 0;
};
Directory directory;

int32_t Scripted(const MChar* name, const TvNetAddr& addr) {
    std::lock_guard<std::mutex> g(directory.m);
    ++directory.tries;
    if (directory.refused == name) return -1;
    directory.accepted.emplace_back(name);
    directory.ports.push_back(TvNetAddrPort(addr));
    return 0;
}

class DirRegisterTest : public ::testing::Test {
  protected:
    // Runs once for the suite, because the registration process never returns while its mailbox is
    // valid. The scripted function goes in before DirRegistrationInit spawns that process, so no
    // name can reach the real directory.
    static void SetUpTestSuite() {
        DirRegistrationSetRegister(Scripted);
        DirRegistrationSetRetryMs(20);
        DirRegistrationInit();
    }
    void SetUp() override {
        std::lock_guard<std::mutex> g(directory.m);
        directory.accepted.clear();
        directory.ports.clear();
        directory.refused.clear();
        directory.tries = 0;
    }
    // Waits (at most 5 s) until `n` names were accepted.
    static std::vector<std::u16string> WaitAccepted(size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(directory.m);
                if (directory.accepted.size() >= n || std::chrono::steady_clock::now() > end) {
                    // A copy taken under the lock. After a timeout it holds fewer than `n` names,
                    // so the caller's comparison fails instead of the test hanging.
                    return directory.accepted;
                }
            }
            // Sleeps after the guard's block has closed; otherwise Scripted could not record a
            // name meanwhile.
            Dawdle(10);
        }
    }
};

TEST_F(DirRegisterTest, TwoDisksRegisterFourNamesInOrder) {
    const TvNetAddr file = TvNetAddrFromIPv4((127u << 24) | 1, 29408);
    const TvNetAddr pipe = TvNetAddrFromIPv4((127u << 24) | 1, 29409);
    RegisterDiskNames(u"System", file, pipe);
    RegisterDiskNames(u"Data", file, pipe);
    const auto names = WaitAccepted(4);
    const std::vector<std::u16string> want = {u"vdp-System", u"pipe-System", u"vdp-Data",
                                              u"pipe-Data"};
    EXPECT_EQ(want, names);
    std::lock_guard<std::mutex> g(directory.m);
    EXPECT_EQ((std::vector<uint16_t>{29408, 29409, 29408, 29409}), directory.ports);
}

TEST_F(DirRegisterTest, LongDiskNameIsCutTo81Characters) {
    const std::u16string longName(100, u'x');
    const TvNetAddr addr = TvNetAddrFromIPv4((127u << 24) | 1, 1);
    RegisterDiskNames(longName.c_str(), addr, addr);
    const auto names = WaitAccepted(2);
    ASSERT_EQ(2u, names.size());
    // Of 100 units 81 stay. The longer name then has 5 + 81 = 86 units, within kDirSvcNameUnits
    // (87).
    EXPECT_EQ(u"vdp-" + longName.substr(0, 81), names[0]);
    EXPECT_EQ(u"pipe-" + longName.substr(0, 81), names[1]);
}

TEST_F(DirRegisterTest, RefusedNameIsRetriedAndDoesNotBlockLaterNames) {
    const TvNetAddr addr = TvNetAddrFromIPv4((127u << 24) | 1, 1);
    {
        std::lock_guard<std::mutex> g(directory.m);
        directory.refused = u"vdp-Broken";
    }
    RegisterDiskNames(u"Broken", addr, addr);
    RegisterDiskNames(u"Good", addr, addr);
    const auto names = WaitAccepted(3);
    // vdp-Broken is refused six times, 20 ms apart. The sixth refusal moves it to the back, and
    // the three names behind it are accepted in the order they were posted.
    EXPECT_EQ((std::vector<std::u16string>{u"pipe-Broken", u"vdp-Good", u"pipe-Good"}), names);
    {
        std::lock_guard<std::mutex> g(directory.m);
        // Six refusals before the move and three accepted names make at least 9 tries.
        EXPECT_GE(directory.tries, kDirRetryRounds + 3);
        directory.refused.clear();  // the directory comes round
    }
    // The refused message is still queued, so a later retry gets it accepted without a new post.
    const auto all = WaitAccepted(4);
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(u"vdp-Broken", all[3]);
}

}  // namespace
