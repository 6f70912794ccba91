// The in-process request stubs on fixture volumes: limits, statuses, the
// handle table and the chunked local data paths.
#include "diskserver/service/reqstubs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskserver/service/fileservice.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/volumerecord.h"

namespace {

// Both fixture volumes online, the local user set.
class StubTest : public TwoVolumeTest {
  protected:
    void SetUp() override {
        TwoVolumeTest::SetUp();
        Vol().diskState = kDiskOnline;
        Other().diskState = kDiskOnline;
        VdInitLocalUser();
        home = MakeFile(root, "Home", 1);
        file = MakeFile(home, "f");
        ASSERT_GT(WriteBytes(file, kForkData, 0, Pattern(kSize, 7)), 0);
    }
    static constexpr uint32_t kSize = 20000;
    FileId home = 0;  // a container of the local user
    FileId file = 0;
};

std::u16string Units(size_t n, char16_t c = u'a') {
    return std::u16string(n, c);
}

TEST_F(StubTest, NamesAndPathsAreBoundedWithTheirTerminator) {
    // A path of 480 units fits (and is simply not found); 481 do not.
    EXPECT_EQ(SVdMMapName(home, Units(480).c_str()), -102);
    EXPECT_EQ(SVdMMapName(home, Units(481).c_str()), kFsNameTooLong);
    EXPECT_GT(SVdMCreate(home, Units(80).c_str(), nullptr, 0), 0);
    EXPECT_EQ(SVdMCreate(home, Units(81).c_str(), nullptr, 0), kFsNameTooLong);
    EXPECT_EQ(MRename(nullptr, file, Units(80, u'b').c_str()), static_cast<int32_t>(file));
    EXPECT_EQ(MRename(nullptr, file, Units(81).c_str()), kFsNameTooLong);
    EXPECT_EQ(SVdMMapName(home, nullptr), kFsBadArgument);
    // An empty name is the server's own (the drawer template), not a client's.
    EXPECT_EQ(SVdMCreate(home, u"", nullptr, 0), kFsBadArgument);
    EXPECT_EQ(MRename(nullptr, file, u""), kFsBadArgument);
}

TEST_F(StubTest, EveryStubRefusesAnOfflineVolume) {
    const FileId other = MakeFile(otherRoot, "o");
    Other().diskState = kDiskOffline;
    uint32_t word = 0;
    FileStatus st;
    IconInfo icon;
    char buf[16];
    FileId made = 0;
    const std::u16string n = u"x";
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"MMapName", SVdMMapName(otherRoot, n.c_str())},
        {"Deref", Deref(home, other)},
        {"MCreate", SVdMCreate(otherRoot, n.c_str(), nullptr, 0)},
        {"Delete", Delete(nullptr, other)},
        {"Truncate", Truncate(nullptr, other, 3)},
        {"Open", SVdOpen(other, &word)},
        {"Replace", Replace(nullptr, file, otherRoot, &made, &word)},
        {"Move", Move(nullptr, file, otherRoot)},
        {"Copy", Copy(nullptr, other, home)},
        {"MRename", MRename(nullptr, other, n.c_str())},
        {"GetFileStatus", GetFileStatus(other, &st)},
        {"SetFileStatus", SetFileStatus(nullptr, other, st)},
        {"GetIconInfo", GetIconInfo(otherRoot, other, &icon)},
        {"SetIconInfo", SetIconInfo(home, other, icon)},
        {"GetOptions", SVdMGetOptions(other, buf, sizeof buf)},
        {"SetOptions", SVdMSetOptions(other, buf, sizeof buf)},
    };
    for (const auto& [name, rc] : cases)
        EXPECT_EQ(rc, kFsVolumeOffline) << name;
    EXPECT_EQ(SVdMMapName(home, u"f"), static_cast<int32_t>(file));  // this volume is unchanged
}

TEST_F(StubTest, CreateMapStatusAndDeleteGoThroughTheFileOperations) {
    IconInfo icon;
    icon.type = 12;
    const int32_t fid = SVdMCreate(home, u"new", &icon, 0, 5000);
    ASSERT_GT(fid, 0);
    EXPECT_EQ(SVdMMapName(home, u"new"), fid);
    FileStatus st;
    ASSERT_EQ(GetFileStatus(static_cast<FileId>(fid), &st), 0);
    EXPECT_EQ(st.owner, 42u);  // the local user, whatever the caller passed
    EXPECT_EQ(st.created, 5000u);
    IconInfo got;
    ASSERT_EQ(GetIconInfo(home, static_cast<FileId>(fid), &got), 0);
    EXPECT_EQ(got.type, 12u);
    EXPECT_EQ(Delete(nullptr, static_cast<FileId>(fid)), 0);
    EXPECT_EQ(SVdMMapName(home, u"new"), -102);
}

TEST_F(StubTest, HandlesAreRefusedOnceClosedEvenWhenTheirSlotIsReused) {
    uint32_t word = 0;
    const int32_t h = SVdOpen(file, &word);
    ASSERT_GT(h, 0);
    EXPECT_EQ(word, static_cast<uint32_t>(kRightsReadWrite));
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(Close(h), kFsBadHandle);  // the second close
    const int32_t again = SVdOpen(file, &word);
    ASSERT_GT(again, 0);
    EXPECT_NE(again, h);
    char b[4];
    EXPECT_EQ(Read(h, b, 4), kFsBadHandle);
    EXPECT_EQ(Write(h, b, 4), kFsBadHandle);
    EXPECT_EQ(Close(h), kFsBadHandle);
    EXPECT_EQ(Read(again, b, 4), 4);
    EXPECT_EQ(Close(again), 0);
    for (int32_t bad : {0, -1, 0x7FFFFFFF, 12345})
        EXPECT_EQ(Close(bad), kFsBadHandle) << bad;
}

TEST_F(StubTest, OpenFormsReportSizeAndStatus) {
    uint32_t word = 0, size = 0;
    const int32_t h = OpenAndSize(nullptr, file, &word, &size);
    ASSERT_GT(h, 0);
    EXPECT_EQ(size, kSize);
    FileStatus st;
    const int32_t h2 = OpenAndStat(nullptr, home, &word, &st);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(word, kModeContainer | kRightsReadWrite);
    EXPECT_EQ(st.flags & kFdKindMask, kFdKindContainer);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(Close(h2), 0);
}

TEST_F(StubTest, RightsOfTheHandleAreEnforced) {
    uint32_t word = 0;
    // A container may be read through a handle, never written.
    const int32_t dir = SVdOpen(home, &word);
    ASSERT_GT(dir, 0);
    const char data[8] = {};
    EXPECT_EQ(Write(dir, data, 8), kFsNoAccess);
    EXPECT_EQ(Close(dir), 0);
    // A file of another owner with no public or shared rights.
    const FileId theirs = MakeFile(home, "theirs", 0, 500000002);
    const int32_t h = SVdOpen(theirs, &word);
    ASSERT_GT(h, 0);
    EXPECT_EQ(word & 3u, 0u);
    char b[8];
    EXPECT_EQ(Read(h, b, 8), kFsNoAccess);
    EXPECT_EQ(Write(h, data, 8), kFsNoAccess);
    EXPECT_EQ(Close(h), 0);
}

// Reads at a handle's offset and at given offsets, across the 5120-byte
// steps and the file's end; nothing outside the asked range is written.
TEST_F(StubTest, ReadsCopyExactlyTheAskedBytes) {
    const std::vector<uint8_t> want = Pattern(kSize, 7);
    uint32_t word = 0;
    const int32_t h = SVdOpen(file, &word);
    ASSERT_GT(h, 0);
    struct Case {
        int32_t offset, length, expect;
    };
    const Case cases[] = {
        {1500, 3000, 3000},                     // from the block below 1500
        {0, 1024, 1024},                        // one whole block
        {1023, 2, 2},                           // across a block boundary
        {1500, 12000, 12000},                   // three fetch steps
        {5120, 5120, 5120},                     // exactly one step, aligned
        {19000, 5000, 1000},                    // cut at the end
        {static_cast<int32_t>(kSize), 100, 0},  // at the end
        {30000, 10, 0},                         // past the end
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(static_cast<size_t>(c.length) + 32, 0xEE);
        const int32_t rc = RRead(h, c.offset, buf.data() + 16, c.length);
        ASSERT_EQ(rc, c.expect) << c.offset << "+" << c.length;
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(buf[i], 0xEE) << "before, " << c.offset;
            ASSERT_EQ(buf[buf.size() - 1 - i], 0xEE) << "after, " << c.offset;
        }
        for (int32_t i = 0; i < rc; ++i)
            ASSERT_EQ(buf[16 + i], want[c.offset + i]) << c.offset << " at " << i;
    }
    // Read continues where the last read ended; a zero length only moves the
    // offset.
    EXPECT_EQ(RRead(h, 100, nullptr, 0), 0);
    std::vector<uint8_t> part(50);
    ASSERT_EQ(Read(h, part.data(), 50), 50);
    EXPECT_EQ(part, std::vector<uint8_t>(want.begin() + 100, want.begin() + 150));
    ASSERT_EQ(Read(h, part.data(), 50), 50);
    EXPECT_EQ(part, std::vector<uint8_t>(want.begin() + 150, want.begin() + 200));
    EXPECT_EQ(RRead(h, -1, part.data(), 10), kFsBadOffset);
    EXPECT_EQ(Close(h), 0);
}

// Writes in 4096-byte steps whose first buffer runs to the next block
// boundary: the store refuses a buffer out of place, so a wrong split fails.
TEST_F(StubTest, WritesLandWhereAskedAcrossSteps) {
    const FileId f = MakeFile(home, "w");
    uint32_t word = 0;
    const int32_t h = SVdOpen(f, &word);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> expect = Pattern(100, 1);
    ASSERT_EQ(Write(h, expect.data(), 100), 100);
    // 5000 bytes at 100: steps of 4096 and 904, the first chain 924 + 3 x 1024 + 100.
    const std::vector<uint8_t> more = Pattern(5000, 2);
    ASSERT_EQ(RWrite(h, 100, more.data(), 5000), 5000);
    expect.insert(expect.end(), more.begin(), more.end());
    // The handle's offset is now 5100: Write appends.
    const std::vector<uint8_t> tail = Pattern(9000, 3);
    ASSERT_EQ(Write(h, tail.data(), 9000), 9000);
    expect.insert(expect.end(), tail.begin(), tail.end());
    // An overwrite inside the file at an odd offset.
    const std::vector<uint8_t> patch = Pattern(3333, 4);
    ASSERT_EQ(RWrite(h, 777, patch.data(), 3333), 3333);
    std::copy(patch.begin(), patch.end(), expect.begin() + 777);
    EXPECT_EQ(ReadBytes(f, kForkData, 0, static_cast<uint32_t>(expect.size())), expect);
    EXPECT_EQ(StatusOf(f).size, expect.size());
    // A write beyond the end would leave a hole: refused, nothing changes.
    EXPECT_LT(RWrite(h, 20000, patch.data(), 10), 0);
    EXPECT_EQ(StatusOf(f).size, expect.size());
    EXPECT_EQ(RWrite(h, -5, patch.data(), 10), kFsBadOffset);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(StubTest, WriteBuffersRefuseMoreThanOneStep) {
    const std::vector<uint8_t> d(4097);
    EXPECT_EQ(SVdDoWriteBuffers(kLocalUser, file, 0, 4097, d.data(), kForkData), kFsBadArgument);
    EXPECT_EQ(SVdDoWriteBuffers(kLocalUser, file, 0, 0, d.data(), kForkData), kFsBadArgument);
    EXPECT_EQ(DoWrite(kLocalUser, file, -1, d.data(), 10, kForkData), kFsBadOffset);
    EXPECT_EQ(ReadBytes(file, kForkData, 0, kSize), Pattern(kSize, 7));
}

TEST_F(StubTest, OptionsActForTheGivenUser) {
    uint32_t me[13] = {42};
    const std::vector<uint8_t> opts = Pattern(6000, 9);
    ASSERT_EQ(SVdMUSetOptions(me, file, opts.data(), 6000), 6000);
    std::vector<uint8_t> back(7000, 0xEE);
    ASSERT_EQ(SVdMUGetOptions(me, file, back.data(), 7000), 6000);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 6000), opts);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 6000, back.end()),
              std::vector<uint8_t>(1000, 0));  // cleared beyond what was read
    // A stranger without rights is refused, whatever the local user could do.
    uint32_t stranger[13] = {500000002};
    EXPECT_EQ(SVdMUGetOptions(stranger, MakeFile(home, "p", 0, 7), back.data(), 10), -103);
}

TEST_F(StubTest, ReplaceGivesAHandleOnTheFreshFile) {
    FileId fresh = 0;
    uint32_t word = 0;
    const int32_t h = Replace(nullptr, file, 0, &fresh, &word);
    ASSERT_GT(h, 0);
    EXPECT_NE(fresh, file);
    EXPECT_EQ(word, static_cast<uint32_t>(kRightsReadWrite));
    EXPECT_EQ(SVdMMapName(home, u"f"), static_cast<int32_t>(fresh));
    const char data[] = "new";
    EXPECT_EQ(Write(h, data, 3), 3);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(StatusOf(fresh).size, 3u);
}

TEST_F(StubTest, CallsAreCounted) {
    const int64_t before = VdLocalCallCount();
    FileStatus st;
    GetFileStatus(file, &st);
    Close(-1);
    EXPECT_EQ(VdLocalCallCount(), before + 2);
}

}  // namespace
