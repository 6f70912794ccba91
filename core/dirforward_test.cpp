#include "core/dirforward.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/endpoint.h"

namespace {

// The services of the directory's table by kind: file servers' (1), and those
// forwarded to every client (3 and 4).
void CountKinds(int32_t* fileServers, int32_t* every) {
    *fileServers = *every = 0;
    S411ServiceEntry e;
    for (uint32_t i = 0; GetS411ServiceEntry(i, &e) == 0; ++i) {
        if (e.kind == 1) ++*fileServers;
        if (e.kind == 3 || e.kind == 4) ++*every;
    }
}

TvNetAddr Client(uint32_t host) {
    TvNetAddr a = TvNetAddrFromIPv4(host, 0);
    GetTvSharedPort(&a);
    return a;
}

// With a net mask of one host, 127.0.0.1 is the local realm's network and
// 127.0.0.2, 127.0.0.3 are other networks.
class RwsFile : public ::testing::Test {
  protected:
    RwsFile() { FwdClientListInit(); }
    ~RwsFile() override { FwdClientListInit(); }
    void Write(const std::string& text) const { std::ofstream(dir_.path() + "/rws.cfg") << text; }
    TestTempDir dir_;
    ScopedSettings env_{{"ZORLO_DIR=" + dir_.path(), "ZORLO_HOST_ADDR=127.0.0.1",
                         "ZORLO_NET_MASK=255.255.255.255", "ZORLO_REALM_HOSTS=127.0.0.1"}};
};

TEST_F(RwsFile, KindsAddTheirServicesAndLocalHostsAreLeftOut) {
    Write("# routable hosts\n"
          "AFS 127.0.0.2\n"
          "ws localhost\n"
          "Workstation 127.0.0.1\n"
          "127.0.0.3\r\n"
          "ws " + std::string(256, 'h') + "\n");
    RwsCfgRead();
    int32_t fileServers = 0, every = 0;
    CountKinds(&fileServers, &every);
    ASSERT_GT(fileServers, 0);
    const TvNetAddr afs = Client(0x7F000002), ws = Client(0x7F000003);
    EXPECT_EQ(FwdClientCountAll(&afs), fileServers + every);
    EXPECT_EQ(FwdClientCountAll(&ws), every);
    const TvNetAddr local = Client(0x7F000001);
    EXPECT_EQ(FwdClientCountAll(&local), 0);
    EXPECT_EQ(FwdClientCount(3), 1);  // FindUser (kind 1): the auxiliary file server alone
    EXPECT_EQ(FwdClientCount(5), 3);  // FindNodes (kind 3): both hosts and the name "localhost"
    EXPECT_EQ(FwdClientCount(2), 0);  // a reply is never forwarded

    FwdClientRemoveAll(&afs);
    EXPECT_EQ(FwdClientCountAll(&afs), 0);
    EXPECT_EQ(FwdClientCountAll(&ws), every);
    FwdClientRemoveSvc(&ws, 5);
    EXPECT_EQ(FwdClientCount(5), 1);
}

TEST_F(RwsFile, ClientListIsBounded) {
    const TvNetAddr a = Client(0x7F000002);
    for (int32_t i = 0; i < kFwdMaxClients + 10; ++i)
        FwdClientAdd(&a, nullptr, 5);
    EXPECT_EQ(FwdClientCount(5), kFwdMaxClients);
}

TEST(FwdDynamicMode, EnvironmentThenServerSettings) {
    TestTempDir dir;
    const std::string file = dir.path() + "/server.ini";
    ScopedEnv settings("ZORLO_SERVER_SETTINGS_FILE", file);
    struct Case {
        const char* env;       // ZORLO_STATIC_RWSCFG, null: unset
        const char* fileText;  // the settings file, null: none
        int32_t mode;
    } cases[] = {
        {"1", nullptr, 0},
        {"0", "\"Dynamic Routable Workstation\"=\"1\"\n", 1},
        {nullptr, nullptr, 0},
        {nullptr, "\"Dynamic Routable Workstation\"=\"1\"\n", 0},
        {nullptr, "\"Dynamic Routable Workstation\"=\"yes\"\n", 1},
        {nullptr, "\"ZORLO_STATIC_RWSCFG\"=\"1\"\n", 0},
        {nullptr, "\"ZORLO_STATIC_RWSCFG\"=dword:00000001\n", 1},
        {nullptr, "", 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (c.fileText != nullptr) {
            std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorlo\\Server]\n" << c.fileText;
        }
        ScopedEnv env("ZORLO_STATIC_RWSCFG", c.env);
        EXPECT_EQ(FwdDynamicMode(), c.mode)
            << (c.env ? c.env : "(unset)") << " / " << (c.fileText ? c.fileText : "(no file)");
    }
}

TEST(FwdServiceName, NamedUnnamedAndAboveTheTable) {
    EXPECT_STREQ(FwdServiceName(5), "FindNodes");
    EXPECT_STREQ(FwdServiceName(203), "FindCA");
    EXPECT_STREQ(FwdServiceName(212), "IsDesktopLoggedonRsp");
    EXPECT_STREQ(FwdServiceName(59), "");
    EXPECT_STREQ(FwdServiceName(0x7FFF), "");
}

// Without its end point every receive fails: the dispatcher ends after
// eleven failures in a row (a second apart) instead of spinning for ever.
TEST(S411Dispatcher, EndsAfterElevenFailedReceives) {
    auto done = std::async(std::launch::async, [] { S411Dispatcher(0); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(40)), std::future_status::ready);
}

}  // namespace
