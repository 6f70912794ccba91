// A volume holding 20,000 small files in 100 containers survives a restart
// on the quick path and a full disk check: every file is found with its
// data, and the check frees nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diskserver/store/bitmap.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/volume.h"

namespace {

constexpr int kContainers = 100;
constexpr int kFilesEach = 200;
// Groups of 4096 blocks with 256 descriptor blocks: 80 groups hold every
// descriptor the test makes.
constexpr uint32_t kGroups = 80;
constexpr uint32_t kBlocks = 8 + kGroups * 4096;

std::vector<uint8_t> Contents(int c, int f) {
    const std::string s = "file " + std::to_string(c) + "/" + std::to_string(f);
    return std::vector<uint8_t>(s.begin(), s.end());
}

class ManyFilesTest : public VolumeTest {
  protected:
    void SetUp() override {
        VolumeTest::SetUp();
        PodHeader ph = MakePodHeader(kBlocks, 2, "Many");
        ph.id.sectorSize = 256;
        ph.id.regSize = 12;
        VolumeHeaderSeal(ph.id);
        uint8_t raw[kPodHeaderBytes];
        PodHeaderEncode(ph, raw);
        WritePodFiles(dir_.path(), raw, kBlocks);
        ConfigureSlot(0, dir_.path());
        ASSERT_EQ(DiskOpenPod(0), 0);
        FormatSlot(0, "Many", 2);
    }
    VolumeRecord& vol() { return podTable[0].volume; }
    int32_t Remount() {
        ReopenSlot(0);
        testing::internal::CaptureStdout();
        const int32_t rc = FsMountVolume(vol());
        testing::internal::GetCapturedStdout();
        return rc;
    }
    // Every file of every container, checked against its contents.
    int CountGoodFiles(FileId root) {
        int good = 0;
        for (int c = 0; c < kContainers; ++c) {
            const std::u16string cname = U16(("box" + std::to_string(c)).c_str());
            DirHit hit;
            if (DirFindName(root, cname.c_str(), &hit) != 0) continue;
            const FileId box = DirEntryFileId(hit.entry);
            PutBuffer(hit.buf);
            for (int f = 0; f < kFilesEach; ++f) {
                const std::u16string fname = U16(("f" + std::to_string(f)).c_str());
                if (DirFindName(box, fname.c_str(), &hit) != 0) continue;
                const FileId fid = DirEntryFileId(hit.entry);
                PutBuffer(hit.buf);
                const std::vector<uint8_t> want = Contents(c, f);
                if (ReadBytes(fid, 0, 0, 1024) == want) ++good;
            }
        }
        return good;
    }
    TempDir dir_;
};

TEST_F(ManyFilesTest, TwentyThousandFilesSurviveTheFullCheck) {
    const FileId root = vol().dcb.rootFid;
    for (int c = 0; c < kContainers; ++c) {
        const FileId box = MakeFile(root, ("box" + std::to_string(c)).c_str(), 1);
        ASSERT_NE(box, 0u);
        for (int f = 0; f < kFilesEach; ++f) {
            const FileId fid = MakeFile(box, ("f" + std::to_string(f)).c_str());
            ASSERT_NE(fid, 0u);
            const std::vector<uint8_t> data = Contents(c, f);
            ASSERT_EQ(WriteBytes(fid, 0, 0, data), static_cast<int32_t>(data.size()));
        }
    }
    const std::vector<uint8_t> map = MapCopy(vol());
    const uint32_t blocksInUse = vol().blocksInUse;
    const uint32_t descriptorsInUse = vol().descriptorsInUse;
    EXPECT_EQ(descriptorsInUse, 1u + kContainers + kContainers * kFilesEach);

    // A clean stop and start: the quick path.
    ASSERT_EQ(FsWriteMap(vol()), 0);
    ASSERT_EQ(Remount(), 0);
    EXPECT_EQ(vol().blocksInUse, blocksInUse);
    EXPECT_EQ(vol().descriptorsInUse, descriptorsInUse);

    // No map file: the full check rebuilds the same map from the descriptors.
    std::remove(FsMapFilePath(vol()).c_str());
    ASSERT_EQ(Remount(), 0);
    EXPECT_EQ(vol().blocksInUse, blocksInUse);
    EXPECT_EQ(vol().descriptorsInUse, descriptorsInUse);
    EXPECT_TRUE(MapCopy(vol()) == map);
    EXPECT_EQ(CountGoodFiles(root), kContainers * kFilesEach);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

}  // namespace
