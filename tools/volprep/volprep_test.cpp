// The volprep tool: the System disk it prepares mounts and comes online.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diskserver/store/cache.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podheader.h"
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
    // One descriptor per 16 blocks: 8 groups of 512 on 64 MiB.
    EXPECT_EQ(e.volume.header.sectorSize, 512u);
    EXPECT_EQ(e.volume.dcb.descriptors, 8u * 512);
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

// Runs volprep with `args` through the shell (after the shell's `before`): its
// exit status, its output in *out (through a file in `dir`).
int RunVolprep(const std::string& dir, const std::string& args, std::string* out,
               const std::string& before = "") {
    const std::string log = dir + "/volprep.log";
    const std::string cmd =
        "sh -c '" + before + "\"" + ZORLO_BIN_DIR + "/volprep\" " + args + "' > " + log + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(log);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

uint16_t DescriptorsPerGroup(const std::string& pod) {
    uint8_t raw[kPodHeaderBytes] = {};
    std::ifstream(pod + "/ZORLO_FS", std::ios::binary)
        .read(reinterpret_cast<char*>(raw), sizeof raw);
    return PodHeaderDecode(raw).id.sectorSize;
}

TEST(VolprepTool, DescriptorOptionHostReservationAndAHostTooSmall) {
    TempDir root;
    std::string out, first;
    // The option in either place of the launcher's three arguments.
    ASSERT_EQ(
        RunVolprep(root.path(), "--descriptors-per-group 160 \"" + root.path() + "/a/\" 16 System",
                   &first),
        0)
        << first;
    EXPECT_EQ(DescriptorsPerGroup(root.path() + "/a/System"), 160);
    ASSERT_EQ(RunVolprep(root.path(),
                         "\"" + root.path() + "/b/\" 16 System --descriptors-per-group 64", &out),
              0)
        << out;
    EXPECT_EQ(DescriptorsPerGroup(root.path() + "/b/System"), 64);
    ASSERT_EQ(RunVolprep(root.path(),
                         "--descriptors-per-group 32 \"" + root.path() + "/d/\" 16 Data 7", &out),
              0)
        << out;  // the plain disk's form takes it too
    EXPECT_EQ(DescriptorsPerGroup(root.path() + "/d/Data"), 32);
    for (const char* bad : {"0", "4097", "x"})
        EXPECT_EQ(RunVolprep(root.path(),
                             "--descriptors-per-group " + std::string(bad) + " \"" + root.path() +
                                 "/c/\" 16 System",
                             &out),
                  2)
            << bad;

    // The pod's space is the host's: every byte of it is reserved.
    struct stat st {};
    ASSERT_EQ(stat((root.path() + "/a/System/ZORLO_FS").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16 << 20);
    if (first.find("cannot reserve") == std::string::npos) {
        EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, int64_t{16} << 20);
    }

    // A host that cannot hold the size (here: a file size limit of 8 MiB):
    // a clear failure, and nothing left that a later run would take for a pod.
    const std::string small = root.path() + "/small/";
    EXPECT_EQ(RunVolprep(root.path(), "\"" + small + "\" 64 System", &out,
                         "trap \"\" XFSZ; ulimit -f 16384; "),
              1);
    EXPECT_NE(out.find("volprep: the host cannot hold a pod of 64 MiB in " + small + "System"),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(small + "System"));
    ASSERT_EQ(RunVolprep(root.path(), "\"" + small + "\" 8 System", &out), 0)
        << out;  // a retry works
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
