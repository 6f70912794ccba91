// Map building at mount: the quick path, the full check, repair, test mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/diskcheck.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/volfixture.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr uint32_t kBlocks = 3000;
constexpr const char* kFullCheck = "A full disk check is being performed on pod 'Data'.";

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class MountTest : public VolumeTest {
  protected:
    void SetUp() override {
        VolumeTest::SetUp();
        pod_ = OpenPod(kBlocks, 3);
        FormatSlot(0, "Data", 3);
    }
    VolumeRecord& vol() { return podTable[0].volume; }
    FileId NewFile() {
        return static_cast<FileId>(FsAllocFd(vol().dcb.rootFid, 42, kFdKindFile, 0, 0, nullptr));
    }
    // Gives descriptor `fid` data block `block` (directly, behind the map's back).
    void Claim(FileId fid, uint32_t block) {
        FsBuffer* buf = nullptr;
        ASSERT_EQ(FsGetFdBuffer(fid, &buf), 0);
        PutLe32(FsBufData(buf), FdDirectOffset(kForkData, 0), block);
        buf->flags |= kBufDirty;
        PutBuffer(buf);
    }
    // Restart: the map file as the stop left it (or not), the pod reopened.
    int32_t Remount(std::string* out = nullptr) {
        ReopenSlot(0);
        testing::internal::CaptureStdout();
        const int32_t rc = FsMountVolume(vol());
        const std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        return rc;
    }
    std::unique_ptr<TestPod> pod_;
};

TEST_F(MountTest, ValidMapFileGivesTheQuickPath) {
    const FileId fid = NewFile();
    ASSERT_EQ(FsWriteMap(vol()), 0);
    ReopenSlot(0);
    PodFileSpy spy;
    ASSERT_EQ(FsMountVolume(vol()), 0);
    EXPECT_EQ(spy.reads.load(), 0);  // no descriptor block was read
    EXPECT_EQ(vol().descriptorsInUse, 2u);
    EXPECT_TRUE(FsTestBlockBit(vol(), FsFdIndexBlock(vol(), FileIdDecode(65, fid).index)));
    EXPECT_EQ(GetLe32(ReadFile(FsMapFilePath(vol())).data(), 0), 0u);
    EXPECT_EQ(vol().diskState.load(), kDiskFsReady);
}

TEST_F(MountTest, MissingCorruptOrUsedMapFileGivesTheFullCheck) {
    const FileId fid = NewFile();
    const uint32_t fdBlock = FsFdIndexBlock(vol(), FileIdDecode(65, fid).index);
    const std::string path = FsMapFilePath(vol());
    std::string out;

    ASSERT_EQ(Remount(&out), 0);  // no map file at all
    EXPECT_NE(out.find("The mapfile is not being used for startup on pod 'Data'."),
              std::string::npos);
    EXPECT_NE(out.find(kFullCheck), std::string::npos);
    EXPECT_EQ(vol().descriptorsInUse, 2u);
    EXPECT_TRUE(FsTestBlockBit(vol(), fdBlock));

    ASSERT_EQ(FsWriteMap(vol()), 0);
    std::vector<uint8_t> file = ReadFile(path);
    file[8438 + 1] ^= 0x40;  // a map byte no longer matches the checksum
    WriteFile(path, file);
    ASSERT_EQ(Remount(&out), 0);
    EXPECT_NE(out.find("map file checksum is inconsistent"), std::string::npos);
    EXPECT_NE(out.find("may be corrupted"), std::string::npos);
    EXPECT_NE(out.find(kFullCheck), std::string::npos);

    ASSERT_EQ(FsWriteMap(vol()), 0);
    file = ReadFile(path);
    PutLe16(file.data(), 26, 4);  // written for another volume
    WriteFile(path, file);
    ASSERT_EQ(Remount(&out), 0);
    EXPECT_NE(out.find("wrong volume number 4"), std::string::npos);
    EXPECT_NE(out.find(kFullCheck), std::string::npos);

    // A crash: the file was read at the last mount and never written again.
    ASSERT_EQ(Remount(&out), 0);
    EXPECT_NE(out.find(kFullCheck), std::string::npos);
    EXPECT_TRUE(FsTestBlockBit(vol(), fdBlock));
}

TEST_F(MountTest, TwoFilesClaimingOneBlock) {
    const FileId first = NewFile();
    const FileId second = NewFile();
    Claim(first, 500);
    Claim(second, 500);
    {
        ScopedVar fix("ZORLO_FS_FIX_DISK", nullptr);
        EXPECT_EQ(Remount(), kFsBlockAllocated);
        EXPECT_EQ(vol().diskState.load(), kDiskFsDamaged);
    }
    ScopedVar fix("ZORLO_FS_FIX_DISK", "1");
    std::string out;
    ASSERT_EQ(Remount(&out), 0);
    EXPECT_NE(out.find("is already set (freeing block)"), std::string::npos);
    EXPECT_EQ(vol().descriptorsInUse, 2u);  // root and the first file
    const uint32_t secondBlock = FsFdIndexBlock(vol(), FileIdDecode(65, second).index);
    EXPECT_EQ(GetLe16(ReadBlock(0, static_cast<int32_t>(secondBlock)).data(), 0) & kFdInUse, 0);
    EXPECT_FALSE(FsTestBlockBit(vol(), secondBlock));
    FsBuffer* buf = nullptr;
    EXPECT_EQ(FsGetFdBuffer(first, &buf), 0);
    PutBuffer(buf);
    EXPECT_EQ(FsGetFdBuffer(second, &buf), kFsNotFound);
    // The repaired map still counts blocks of the removed file: the next
    // start must check again, so the saved map file is left not valid.
    ASSERT_EQ(FsWriteMap(vol()), 0);
    EXPECT_EQ(GetLe32(ReadFile(FsMapFilePath(vol())).data(), 0), 0u);
}

TEST_F(MountTest, BlockOutsideThePodIsRepairedOrFails) {
    const FileId fid = NewFile();
    Claim(fid, kBlocks + 10);
    {
        ScopedVar fix("ZORLO_FS_FIX_DISK", nullptr);
        EXPECT_EQ(Remount(), kFsBadBlockNumber);
    }
    ScopedVar fix("ZORLO_FS_FIX_DISK", "");
    std::string out;
    ASSERT_EQ(Remount(&out), 0);
    EXPECT_NE(out.find("is invalid (clearing FS_FD_INUSE bit)"), std::string::npos);
}

TEST_F(MountTest, TestShutdownReportsAChangedMapByte) {
    NewFile();
    ASSERT_EQ(FsWriteMap(vol()), 0);
    const std::string path = FsMapFilePath(vol());
    std::vector<uint8_t> file = ReadFile(path);
    // Change map byte 100 and keep the checksum right, so the file reads good.
    file[8438 + 100] ^= 0x01;
    uint32_t sum = 0;
    for (size_t off = 8438; off + 4 <= file.size(); off += 4)
        sum += GetLe32(file.data(), off);
    PutLe32(file.data(), 8434, sum);
    WriteFile(path, file);
    ScopedVar test("ZORLO_FS_TEST_SHUTDOWN", "1");
    std::string out;
    EXPECT_EQ(Remount(&out), kFsMapBroken);
    EXPECT_NE(out.find("The ZORLO_FS_TEST_SHUTDOWN option has been specified."), std::string::npos);
    EXPECT_NE(out.find("test shutdown: bitmap first byte not to match = 100"), std::string::npos);
    EXPECT_NE(out.find("is out of sync with disk"), std::string::npos);
    // A map file that matches the disk passes the same test.
    ASSERT_EQ(Remount(), 0);  // full check (file already read): rebuilds the map
    ASSERT_EQ(FsWriteMap(vol()), 0);
    EXPECT_EQ(Remount(), 0);
}

TEST_F(MountTest, CheckLogHasOneLinePerFile) {
    NewFile();
    NewFile();
    TempDir cwd;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    {
        ScopedVar log("ZORLO_FS_CHECKFS_LOG", "1");
        EXPECT_EQ(Remount(), 0);
    }
    std::ifstream in(cwd.path() + "/checkfs.C0");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.rfind("block=", 0), 0u);
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
