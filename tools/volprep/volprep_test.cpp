// The volprep tool: the System disk it prepares mounts and comes online.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diskserver/store/cache.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/securityrecord.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"

namespace {

using Volprep = VolumeTest;

TEST_F(Volprep, PreparedSystemVolumeMountsAndComesOnline) {
    TempDir root;
    const std::string tool = std::string(ZORLO_BIN_DIR) + "/volprep";
    const std::string cmd = "\"" + tool + "\" \"" + root.path() + "/\" 64 System > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(std::system((cmd + " 2>&1").c_str()), 0);  // never over an existing pod
    EXPECT_NE(
        std::system(("\"" + tool + "\" \"" + root.path() + "/\" 0 System 2>/dev/null").c_str()), 0);

    PodSetSecurityLoad(SecurityRecordLoad);
    ScopedVar paths("ZORLO_FS_PATHS", (root.path() + "/System").c_str());
    PodInitLocal();
    SystemArea node(u"Realm");
    PodFileSpy spy;
    PodMountAll();
    EXPECT_EQ(spy.reads.load() < 40, true);  // the quick path: no descriptor scan
    PodEntry& e = podTable[0];
    ASSERT_EQ(e.volume.diskState.load(), kDiskOnline);
    EXPECT_EQ(systemRootFid.load(), 0x04010000u);
    EXPECT_EQ(e.volume.header.blocksPerTrack, 5u);
    for (FileId fid : {0x04010000u, 0x04010001u}) {
        FsBuffer* buf = nullptr;
        ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0) << std::hex << fid;
        const FileStatus st = FileStatusDecode(FsBufData(buf));
        EXPECT_EQ(st.flags, kFdInUse | kFdKindContainer);
        EXPECT_EQ(st.owner, kSuperUserId);
        EXPECT_EQ(st.protection, kProtPublicRO);
        PutBuffer(buf);
    }
    const SecurityRecord rec = SecurityRecordGet();
    EXPECT_EQ(rec.magic, kSecurityMagic);
    EXPECT_STREQ(rec.passwords[4], SecurityDefaultPasswordForm());
    DiskStopAll();
    PodSetSecurityLoad(nullptr);
    systemRootFid.store(0);
}

TEST_F(Volprep, PlainDiskMountsOnlineWithItsNameAndNumber) {
    TempDir root;
    const std::string tool = "\"" + std::string(ZORLO_BIN_DIR) + "/volprep\" \"" + root.path() + "/\" ";
    // Names that would leave the folder or are no volume name, numbers
    // outside 1-31: refused, nothing made.
    for (const char* bad : {"../Out 7", "a/b 7", "\"\" 7", "Data 0", "Data 32", "Data x",
                            "ThisNameIsLongerThanThirtyTwoUnits 7"}) {
        EXPECT_NE(std::system((tool + "16 " + bad + " 2>/dev/null").c_str()), 0) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/../Out"));
    ASSERT_EQ(std::system((tool + "16 Data 7 > /dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + "16 Data 7 2>/dev/null").c_str()), 0);  // never over a pod

    ScopedVar paths("ZORLO_FS_PATHS", (root.path() + "/Data").c_str());
    PodInitLocal();
    SystemArea node(u"Realm");
    PodMountAll();
    PodEntry& e = podTable[0];
    ASSERT_EQ(e.volume.diskState.load(), kDiskOnline);
    EXPECT_TRUE(VolumeNameIs(e.volume.header, "Data"));
    EXPECT_EQ(e.volume.header.volumeNumber, 7);
    EXPECT_EQ(systemRootFid.load(), 0u);  // no System disk here
    FsBuffer* buf = nullptr;
    ASSERT_EQ(FsGetFdBuffer(e.volume.dcb.rootFid, &buf), 0);
    const FileStatus st = FileStatusDecode(FsBufData(buf));
    EXPECT_EQ(st.flags, kFdInUse | kFdKindContainer);
    EXPECT_EQ(st.owner, kSuperUserId);
    PutBuffer(buf);
    DiskStopAll();
}

}  // namespace
