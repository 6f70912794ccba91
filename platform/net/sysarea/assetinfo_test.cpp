// The asset information list: records are copied in and out, the first
// record of an asset id stays; and the host name look-up.
#include "platform/net/sysarea/assetinfo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/net/addr/namelookup.h"

namespace {

std::u16string Name(const AssetFileRecord& f) {
    return std::u16string(f.name);
}

TEST(AssetInfo, TheFirstRecordOfAnAssetStaysAndCopiesAreIndependent) {
    CoreDeleteAssetInfoList();
    EXPECT_EQ(CoreFindAssetInfo(4, nullptr), kCoreNotFound);

    // The node's own configuration comes first; a later record of the asset
    // (the syslist's, a second [SVC] of the type) leaves it as it is.
    ASSERT_EQ(CoreCreateExeAssetInfo(4, "vd", "/opt/zorlo/bin/vd"), kCoreOk);
    AssetInfo other;
    ASSERT_EQ(CoreAllocAssetInfo(&other, 2), kCoreOk);
    other.assetId = 4;
    other.exe.name[0] = u'x';
    ASSERT_EQ(CoreAddAssetInfo(other), kCoreOk);
    ASSERT_EQ(CoreCreateExeAssetInfo(4, "other", "/elsewhere/other"), kCoreOk);

    AssetInfo found;
    ASSERT_EQ(CoreFindAssetInfo(4, &found), kCoreOk);
    EXPECT_EQ(Name(found.exe), u"vd");
    EXPECT_STREQ(found.exe.destTemplate, "/opt/zorlo/bin/vd");
    EXPECT_EQ(found.exe.flags, kAssetFileAnyNode);  // the software check applies it on every node
    EXPECT_TRUE(found.dlls.empty());

    found.exe.name[0] = u'Z';  // the caller's copy only
    AssetInfo again;
    ASSERT_EQ(CoreFindAssetInfo(4, &again), kCoreOk);
    EXPECT_EQ(Name(again.exe), u"vd");

    const std::string longName(kAssetNameChars + 1, 'n');
    EXPECT_EQ(CoreCreateExeAssetInfo(5, longName.c_str(), "/x"), kCoreBadArg);
    EXPECT_EQ(CoreFindAssetInfo(5, nullptr), kCoreNotFound);

    CoreDeleteAssetInfoList();
    EXPECT_EQ(CoreFindAssetInfo(4, nullptr), kCoreNotFound);
}

TEST(NameLookUp, LocalhostGivesTheLoopbackAddress) {
    std::vector<uint32_t> hosts;
    ASSERT_EQ(TvLookUpHostIPv4("localhost", &hosts), 0);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), 0x7F000001u), hosts.end());
    EXPECT_EQ(TvLookUpHostIPv4("", &hosts), -1);
    EXPECT_EQ(TvLookUpHostIPv4(nullptr, &hosts), -1);
}

}  // namespace
