// The syslist codec at its offsets, and the reader's choice of what it adds
// to the asset list.
#include "core/syslist.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/flags.h"
#include "core/syslistfile.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"

namespace {

// The offsets stand here as plain numbers and not as the codec's constants, so a field that moves
// in encoder and decoder alike still fails.
TEST(SysListFile, RecordsSitAtTheirOffsets) {
    SysListAsset asset;
    asset.assetId = 0x01020304;
    ASSERT_TRUE(SysListFileRecord("vd", "<exe>\\vd", 0x20000000, &asset.exe));
    asset.dllCount = 0x0506;
    uint8_t a[kSysListAssetBytes];
    EncodeSysListAsset(asset, a);
    EXPECT_EQ(GetLe32(a, 0), 0x01020304u);
    EXPECT_EQ(GetLe16(a, 4), u'v');
    EXPECT_EQ(GetLe16(a, 6), u'd');
    // Reads up to the first zero byte, which is there because this text is shorter than its
    // 481-byte field and the encoder zeroes the rest.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 966)), "<exe>\\vd");
    EXPECT_EQ(GetLe32(a, 1447), 0x20000000u);
    EXPECT_EQ(GetLe16(a, 1451), 0x0506);
    const SysListAsset back = DecodeSysListAsset(a);
    EXPECT_EQ(back.assetId, asset.assetId);
    EXPECT_EQ(std::u16string(back.exe.name), u"vd");
    EXPECT_EQ(back.dllCount, 0x0506);

    AssetFileRecord dll;
    // 481 is the longest text a field takes. The last name unit then sits at 2 * 480 = 960, the
    // template runs from 962 to 1442, and the flags follow at 1443 with no zero in between.
    ASSERT_TRUE(SysListFileRecord(std::string(481, 'n'), std::string(481, 't'), 0x40000000, &dll));
    uint8_t d[kSysListDllBytes];
    EncodeSysListDll(dll, d);
    EXPECT_EQ(GetLe16(d, 960), u'n');
    EXPECT_EQ(d[962], 't');
    EXPECT_EQ(d[1442], 't');
    EXPECT_EQ(GetLe32(d, 1443), 0x40000000u);
    // A field filled to its end still decodes as a terminated text.
    const AssetFileRecord dllBack = DecodeSysListDll(d);
    EXPECT_EQ(std::u16string(dllBack.name).size(), 481u);
    EXPECT_EQ(std::string(dllBack.destTemplate).size(), 481u);
    // One character more is refused, not cut.
    EXPECT_FALSE(SysListFileRecord(std::string(482, 'n'), "t", 0, &dll));

    uint8_t h[kSysListHeaderBytes];
    EncodeSysListHeader(SysListHeader{kSysListMagic, 2, 6}, h);
    EXPECT_EQ(GetLe32(h, 0), 0xBADEDEAFu);
    EXPECT_EQ(GetLe32(h, 4), 2u);
    EXPECT_EQ(GetLe32(h, 12), 6u);
}

// Asset(1, "core", 1) gives the executable "core" with the template "bin\core" and one DLL record
// "core0.so". The record's own dllCount stays 0, because SysListWriteFile sets it from the vector.
SysListAssetFiles Asset(uint32_t id, const char* name, int dlls) {
    SysListAssetFiles a;
    a.asset.assetId = id;
    SysListFileRecord(name, std::string("bin\\") + name, 0x20000000, &a.asset.exe);
    for (int i = 0; i < dlls; ++i) {
        AssetFileRecord d;
        SysListFileRecord(std::string(name) + std::to_string(i) + ".so", "lib\\x", 0x20000000, &d);
        a.dlls.push_back(d);
    }
    return a;
}

TEST(SysListRead, AssetsOfOtherHostsAndKnownAssetsArePassedOver) {
    TestTempDir temp;
    const std::string& dir = temp.path();
    // SysListWriteFile creates no folders, so "bin" must exist before the syslist is written.
    std::filesystem::create_directories(dir + "/bin");
    ScopedEnv zorloDir("ZORLO_DIR", dir);
    CoreSysListInit();
    ASSERT_EQ(CoreSysListPath(), dir + "/bin/syslist");
    // Assets 4 and 5 carry DLL records and stand before asset 7, so finding 7 after they were
    // passed over shows that the reader stepped over their DLL records to the right place.
    ASSERT_TRUE(SysListWriteFile(CoreSysListPath(), SysListHeader{},
                                 {Asset(1, "core", 1), Asset(4, "vd", 2), Asset(5, "am", 1),
                                  Asset(7, "pane", 0), Asset(3, "conduit", 3)}));

    // A node without [PFS] and [AM]; Conduit's record came from local.cfg.
    CoreSysFlagClear(kSysFlagFileService | kSysFlagAssetManager);
    CoreDeleteAssetInfoList();
    // The name differs from the "conduit" of the file, so the check below can tell which of the
    // two records the list kept.
    ASSERT_EQ(CoreCreateExeAssetInfo(3, "myconduit", "/opt/conduit"), kCoreOk);
    ASSERT_EQ(CoreSLstReadSysList(), kCoreOk);
    AssetInfo info;
    EXPECT_EQ(CoreFindAssetInfo(4, &info), kCoreNotFound);
    EXPECT_EQ(CoreFindAssetInfo(5, &info), kCoreNotFound);
    ASSERT_EQ(CoreFindAssetInfo(3, &info), kCoreOk);
    EXPECT_EQ(std::u16string(info.exe.name), u"myconduit");
    ASSERT_EQ(CoreFindAssetInfo(1, &info), kCoreOk);
    EXPECT_STREQ(info.exe.destTemplate, "bin/core");  // a template is a host path
    ASSERT_EQ(info.dlls.size(), 1u);
    EXPECT_EQ(std::u16string(info.dlls[0].name), u"core0.so");
    EXPECT_STREQ(info.dlls[0].destTemplate, "lib/x");
    ASSERT_EQ(CoreFindAssetInfo(7, &info), kCoreOk);

    // On the file-service host Vd's record is read.
    CoreSysFlagSet(kSysFlagFileService);
    // Known assets are passed over, so the list is emptied first: what is found below then comes
    // from this second reading.
    CoreDeleteAssetInfoList();
    ASSERT_EQ(CoreSLstReadSysList(), kCoreOk);
    ASSERT_EQ(CoreFindAssetInfo(4, &info), kCoreOk);
    EXPECT_EQ(info.dlls.size(), 2u);
    EXPECT_EQ(CoreFindAssetInfo(5, &info), kCoreNotFound);
    // The flags and the list outlive the test body, so both are cleared for whatever runs next in
    // the process.
    CoreSysFlagClear(kSysFlagFileService);
    CoreDeleteAssetInfoList();
}

}  // namespace
