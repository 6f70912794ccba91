#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/test_env.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/addr/test_netsettings.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

std::string Text(const TvNetAddr& a, int32_t form = 1) {
    char buf[kTvNetAddrStrBytes];
    return TvNetAddrToStrFormatted(&a, buf, sizeof buf, form);
}

TEST(TvNetAddr, StoredFormHasFixedOffsetsAndNoPointer) {
    TvNetAddr a = TvNetAddrFromIPv4(Ip(10, 1, 2, 3), 29408);
    uint8_t bytes[kTvNetAddrBytes];
    std::memset(bytes, 0xEE, sizeof bytes);
    EncodeTvNetAddr(a, bytes);
    const uint8_t want[kTvNetAddrBytes] = {16,   0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0xE0,
                                           0x72, 3, 2, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes, want, sizeof want));

    // The pointer word of a stored record is ignored; the copy points at itself.
    bytes[8] = 0x55;
    const TvNetAddr back = DecodeTvNetAddr(bytes);
    EXPECT_EQ(back.buf, back.addr);
    EXPECT_EQ(Ip(10, 1, 2, 3), TvNetAddrHost(back));
    EXPECT_EQ(29408, TvNetAddrPort(back));
    EXPECT_EQ(16u, back.len);
    EXPECT_EQ(kTvAfInet, back.family);
}

TEST(TvNetAddr, CopiesKeepTheirOwnDataPointer) {
    TvNetAddr a = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 1);
    TvNetAddr b = a;
    EXPECT_EQ(b.buf, b.addr);
    TvNetAddr c;
    CpyTvNetAddrs(&c, &a);
    EXPECT_EQ(c.buf, c.addr);
    EXPECT_NE(0, CmpTvNetAddrs(&a, &c));
    CpyTvNetAddrs(nullptr, &a);  // ignored
    CpyTvNetAddrs(&c, nullptr);
}

TEST(TvNetAddr, CompareEndPointAndHost) {
    const TvNetAddr a = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 100);
    const TvNetAddr samePortOtherHost = TvNetAddrFromIPv4(Ip(127, 0, 0, 2), 100);
    const TvNetAddr sameHostOtherPort = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 101);
    TvNetAddr junkTail = a;
    junkTail.addr[10] = 0x77;  // bytes IPv4 does not use do not count
    TvNetAddr otherFamily = a;
    otherFamily.family = 6;

    EXPECT_NE(0, CmpTvNetAddrs(&a, &junkTail));
    EXPECT_EQ(0, CmpTvNetAddrs(&a, &samePortOtherHost));
    EXPECT_EQ(0, CmpTvNetAddrs(&a, &sameHostOtherPort));
    EXPECT_EQ(0, CmpTvNetAddrs(&a, &otherFamily));
    EXPECT_EQ(0, CmpTvNetAddrs(&a, nullptr));

    EXPECT_NE(0, CmpTvNetAddrsHost(&a, &sameHostOtherPort));
    EXPECT_EQ(0, CmpTvNetAddrsHost(&a, &samePortOtherHost));
    EXPECT_EQ(0, CmpTvNetAddrsHost(&a, &otherFamily));
    EXPECT_EQ(0, CmpTvNetAddrsHost(nullptr, &a));
}

TEST(TvNetAddr, TextForms) {
    const TvNetAddr a = TvNetAddrFromIPv4(Ip(192, 168, 10, 255), 29401);
    char buf[kTvNetAddrStrBytes];
    EXPECT_STREQ("192.168.10.255:29401", TvNetAddrToStr(&a, buf, sizeof buf));
    EXPECT_EQ("192.168.10.255:29401", Text(a, 1));
    EXPECT_EQ("29401", Text(a, 2));
    EXPECT_EQ("192.168.10.255", Text(a, 3));
    EXPECT_EQ("192.168.10.255:29401", Text(a, 42));
    EXPECT_EQ("0.0.0.0:0", Text(TvNetAddrFromIPv4(0, 0)));
    TvNetAddr none;
    EXPECT_EQ("?", Text(none));
    // A short buffer is cut and terminated.
    char small[6];
    EXPECT_STREQ("192.1", TvNetAddrToStr(&a, small, sizeof small));
}

TEST(TvNetAddr, ParseText) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t host;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1", true, Ip(127, 0, 0, 1), 0},
        {"10.20.30.40:29408", true, Ip(10, 20, 30, 40), 29408},
        {"255.255.255.255:65535", true, 0xFFFFFFFF, 65535},
        {"256.0.0.1", false, 0, 0},
        {"1.2.3", false, 0, 0},
        {"1.2.3.4.5", false, 0, 0},
        {"1.2.3.4:65536", false, 0, 0},
        {"1.2.3.4:", false, 0, 0},
        {"1.2.3.4 ", false, 0, 0},
        {"a.b.c.d", false, 0, 0},
        {"", false, 0, 0},
        {"0000001.2.3.4", false, 0, 0},
    };
    for (const Case& c : cases) {
        TvNetAddr a = TvNetAddrFromIPv4(Ip(9, 9, 9, 9), 9);
        const int32_t rc = StrToTvNetAddr(c.text, &a);
        EXPECT_EQ(c.ok ? 0 : -1, rc) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.host, TvNetAddrHost(a)) << c.text;
            EXPECT_EQ(c.port, TvNetAddrPort(a)) << c.text;
        } else {
            EXPECT_EQ(Ip(9, 9, 9, 9), TvNetAddrHost(a)) << "left alone: " << c.text;
        }
    }
    EXPECT_EQ(-1, StrToTvNetAddr(nullptr, nullptr));
}

TEST(TvNetAddr, SwapGivesNetworkOrderAndBack) {
    TvNetAddr a = TvNetAddrFromIPv4(Ip(10, 1, 2, 3), 0x1234);
    TvAddrSwap(a.addr);
    const uint8_t network[6] = {0x12, 0x34, 10, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(a.addr, network, sizeof network));
    TvAddrSwap(a.addr);
    EXPECT_EQ(Ip(10, 1, 2, 3), TvNetAddrHost(a));
    EXPECT_EQ(0x1234, TvNetAddrPort(a));
}

TEST(EndPoints, PortMapFollowsTheSettings) {
    {
        ScopedEnv base("ZORLO_PORT_BASE", nullptr);
        ScopedNetSetting host("ZORLO_HOST_ADDR", nullptr);
        TvNetAddr a;
        ASSERT_EQ(0, GetMySvcEndPoint(8, &a));
        EXPECT_EQ("127.0.0.1:29408", Text(a));
        ASSERT_EQ(0, FindSvcEndPoint(1, &a));
        EXPECT_EQ("127.0.0.1:29401", Text(a));
    }
    ScopedEnv base("ZORLO_PORT_BASE", "30100");
    ScopedNetSetting host("ZORLO_HOST_ADDR", "127.0.0.2");
    TvNetAddr a;
    ASSERT_EQ(0, GetMySvcEndPoint(10, &a));
    EXPECT_EQ("127.0.0.2:30110", Text(a));

    TvNetAddr other = TvNetAddrFromIPv4(Ip(10, 0, 0, 5), 7);
    ASSERT_EQ(0, GetTvSharedPort(&other));
    EXPECT_EQ("10.0.0.5:30101", Text(other));
    TvNetAddr empty;
    EXPECT_EQ(-1, GetTvSharedPort(&empty));

    ASSERT_EQ(0, GetTvNetAddrLocal(&a));
    EXPECT_EQ("127.0.0.2:0", Text(a));
    ASSERT_EQ(0, GetTvNetAddrBCast(&a));
    EXPECT_EQ("127.0.0.255:0", Text(a));
}

// The host, the mask and the realm's hosts are read once: a later change of
// the environment is seen only after a reload.
TEST(EndPoints, AddressSettingsAreReadOnceUntilReloaded) {
    ScopedNetSetting host("ZORLO_HOST_ADDR", "127.0.0.2");
    ScopedNetSetting realm("ZORLO_REALM_HOSTS", "127.0.0.3, 127.0.0.3;bad 127.0.0.4");
    {
        ScopedEnv later("ZORLO_HOST_ADDR", "127.0.0.9");
        ScopedEnv laterRealm("ZORLO_REALM_HOSTS", "127.0.0.9");
        uint32_t h = 0;
        ASSERT_EQ(0, TvLocalHost(&h));
        EXPECT_EQ(Ip(127, 0, 0, 2), h);
        EXPECT_EQ((std::vector<uint32_t>{Ip(127, 0, 0, 3), Ip(127, 0, 0, 4)}),
                  NetSettingRealmHosts());
        NetSettingsReload();
        ASSERT_EQ(0, TvLocalHost(&h));
        EXPECT_EQ(Ip(127, 0, 0, 9), h);
        EXPECT_EQ(std::vector<uint32_t>{Ip(127, 0, 0, 9)}, NetSettingRealmHosts());
    }
    NetSettingsReload();
    uint32_t h = 0;
    ASSERT_EQ(0, TvLocalHost(&h));
    EXPECT_EQ(Ip(127, 0, 0, 2), h);
}

TEST(EndPoints, BadSettingsAreErrors) {
    const char* bases[] = {"abc", "65535", "70000", "-5", "29400x"};
    for (const char* b : bases) {
        ScopedEnv base("ZORLO_PORT_BASE", b);
        TvNetAddr a;
        EXPECT_EQ(-1, GetMySvcEndPoint(8, &a)) << b;
    }
    ScopedNetSetting host("ZORLO_HOST_ADDR", "localhost");
    TvNetAddr a;
    EXPECT_EQ(-1, GetMySvcEndPoint(8, &a));
    EXPECT_EQ(-1, GetMySvcEndPoint(8, nullptr));
    EXPECT_EQ(0, IsLocalAddr(&a));
}

TEST(EndPoints, AddressPredicates) {
    ScopedNetSetting host("ZORLO_HOST_ADDR", "10.1.2.3");
    ScopedNetSetting mask("ZORLO_NET_MASK", "255.255.0.0");
    struct Case {
        uint32_t host;
        int32_t local, myNet, myOrZero;
    };
    const Case cases[] = {
        {Ip(10, 1, 2, 3), 1, 1, 1},
        {Ip(10, 1, 9, 9), 0, 1, 1},
        {Ip(10, 2, 2, 3), 0, 0, 0},
        {Ip(0, 0, 7, 7), 0, 0, 1},
    };
    for (const Case& c : cases) {
        const TvNetAddr a = TvNetAddrFromIPv4(c.host, 99);
        EXPECT_EQ(c.local, IsLocalAddr(&a)) << Text(a);
        EXPECT_EQ(c.myNet, IsMyNet(&a)) << Text(a);
        EXPECT_EQ(c.myOrZero, IsMyOrZeroNet(&a)) << Text(a);
        EXPECT_EQ(c.myNet, IsLocalRealmNet(&a)) << "no system area: this node's net";
    }
    TvNetAddr otherFamily = TvNetAddrFromIPv4(Ip(10, 1, 2, 3), 0);
    otherFamily.family = 6;
    EXPECT_EQ(0, IsLocalAddr(&otherFamily));
    EXPECT_EQ(0, IsMyNet(nullptr));
}

TEST(EndPoints, RealmHostsAreThisNodeAndTheRealmSetting) {
    ScopedNetSetting host("ZORLO_HOST_ADDR", "127.0.0.1");
    struct Case {
        const char* realmHosts;  // null: unset
        uint32_t host;
        int32_t allowed;
    };
    const Case cases[] = {
        {nullptr, Ip(127, 0, 0, 1), 1},
        {nullptr, Ip(127, 0, 0, 2), 0},
        {"127.0.0.2, 127.0.0.3", Ip(127, 0, 0, 1), 1},  // this node always
        {"127.0.0.2, 127.0.0.3", Ip(127, 0, 0, 3), 1},
        {"127.0.0.2, 127.0.0.3", Ip(127, 0, 0, 4), 0},
        {"127.0.0.1", Ip(127, 0, 0, 3), 0},
        {"nonsense", Ip(127, 0, 0, 3), 0},
    };
    for (const Case& c : cases) {
        ScopedNetSetting realm("ZORLO_REALM_HOSTS", c.realmHosts);
        const TvNetAddr a = TvNetAddrFromIPv4(c.host, 4321);
        EXPECT_EQ(c.allowed, IsRealmHost(&a))
            << (c.realmHosts ? c.realmHosts : "unset") << " " << Text(a);
    }
    TvNetAddr otherFamily = TvNetAddrFromIPv4(Ip(127, 0, 0, 1), 0);
    otherFamily.family = 6;
    EXPECT_EQ(0, IsRealmHost(&otherFamily));
    EXPECT_EQ(0, IsRealmHost(nullptr));
}

TEST(NetInit, SystemUserAndCriticalSection) {
    EXPECT_EQ(0, TvNetInit());
    uint32_t* user = ReturnsysUserPtr();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(user, ReturnsysUserPtr());
    EXPECT_EQ(0xFFFFFFFFu, user[11]);
    EXPECT_EQ(0xFFFFFFFFu, user[12]);
    TvEnterCriticalSection();
    TvEnterCriticalSection();  // re-entrant for the holder
    TvExitCriticalSection();
    TvExitCriticalSection();
}

}  // namespace
