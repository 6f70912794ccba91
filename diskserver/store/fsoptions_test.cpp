// The options fork behind its access test, and the built options of the
// System volume's top container.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"
#include "platform/kernel/byteorder.h"

namespace {

// Shared by FakeGet and FakeSet, so a value that a test writes through the options can be checked
// directly.
uint8_t storedValues[kPolicyValuesBytes];
// Lets a test prove that refused option data did not reach the source.
int setCalls = 0;

void FakeDesktop(uint8_t* rec) {
    std::memset(rec, 0, kDesktopRecordBytes);
    PutLe32(rec, 0, 4242);  // the administrator
    // Five bytes, so the closing NUL is copied along with the text.
    std::memcpy(rec + 4, "Desk", 5);
    // Each of these words holds its own offset as its value, so a word built into the wrong place
    // shows up in the comparison.
    PutLe32(rec, 20, 20);
    PutLe32(rec, 24, 24);
    PutLe32(rec, 28, 28);
}
void FakeGet(uint8_t* v) {
    std::memcpy(v, storedValues, kPolicyValuesBytes);
}
int32_t FakeSet(const uint8_t* v) {
    ++setCalls;
    std::memcpy(storedValues, v, kPolicyValuesBytes);
    return 0;
}
const TopOptionsSource kFake{FakeDesktop, FakeGet, FakeSet};

// Formats the volume as the System volume and makes its top container known through systemRootFid,
// with the fake source behind it. Both settings are global to the process, so TearDown has to undo
// them or they would reach into later tests.
class OptionsTest : public FsCoreTest {
  protected:
    int16_t VolumeNumber() const override { return 3; }
    const char* VolumeName() const override { return "System"; }
    void SetUp() override {
        FsCoreTest::SetUp();
        const FileIdParts parts = FileIdDecode(Vol().dcb.fidFormat, root);
        // Keeps the volume and generation of the root id but puts 0 between them, which gives an
        // id other than the one the root fixture member holds.
        top = FileIdEncode(Vol().dcb.fidFormat, parts.volume, 0, parts.generation);
        systemRootFid.store(top);
        // The values 0 to 13 differ from byte to byte, so a shifted copy is noticed.
        for (size_t i = 0; i < kPolicyValuesBytes; ++i)
            storedValues[i] = static_cast<uint8_t>(i);
        setCalls = 0;
        FsSetTopOptionsSource(&kFake);
    }
    void TearDown() override {
        // The globals are cleared while the volume still exists, before the base class removes it.
        FsSetTopOptionsSource(nullptr);
        systemRootFid.store(0);
        FsCoreTest::TearDown();
    }
    // A one-buffer chain of `bytes` for `fid`.
    static FsBuffer* Data(FileId fid, const std::vector<uint8_t>& bytes) {
        // The data must fit in one block. The buffer passes to FsSetOptions, which consumes it on
        // success and on refusal, so tests do not free it.
        FsBuffer* b = GetEmptyFsBuffer();
        b->next = nullptr;
        FsBufSetFileId(b, fid);
        FsBufSetOffset(b, 0);
        FsBufSetCount(b, static_cast<uint32_t>(bytes.size()));
        std::memcpy(FsBufData(b), bytes.data(), bytes.size());
        return b;
    }
    FileId top = 0;
};

TEST_F(OptionsTest, OrdinaryFileNeedsTheRights) {
    const AccessBlock readOnly{{0, 0}, {0, 0}, kProtPublicRO};
    const FileId f = MakeFile(root, "f", 0, 77, &readOnly);
    const UserAccess owner{77, {0, 0}}, reader{5, {0, 0}};
    const std::vector<uint8_t> opts = Pattern(700, 1);
    // The refused write comes first, so the size of 0 checked next shows that it stored nothing.
    EXPECT_EQ(FsSetOptions(reader, kWriteChain, Data(f, opts), nullptr), kFsNoAccess);
    EXPECT_EQ(StatusOf(f).optionsSize, 0u);
    EXPECT_EQ(FsSetOptions(owner, kWriteChain, Data(f, opts), nullptr), 700);
    FsBuffer* chain = nullptr;
    // 1000 bytes are asked for, but the result is cut to the 700 that the fork holds.
    ASSERT_EQ(FsGetOptions(reader, kReadToChain, ReadTarget{.fileId = f}, 0, 1000, &chain), 700);
    EXPECT_EQ(std::memcmp(FsBufData(chain), opts.data(), 700), 0);
    FsFreeChain(chain);
    const AccessBlock closed;
    const FileId hidden = MakeFile(root, "hidden", 0, 77, &closed);
    EXPECT_EQ(FsGetOptions(reader, kReadToChain, ReadTarget{.fileId = hidden}, 0, 10, &chain),
              kFsNoAccess);
    // Each test ends with this count: a buffer lost on any path above, refusals included, would
    // leave it short.
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(OptionsTest, TopContainerOptionsAreBuilt) {
    FsBuffer* chain = nullptr;
    ASSERT_EQ(FsGetOptions(kLocalUser, kReadToChain, ReadTarget{.fileId = top}, 0, 1024, &chain),
              90);
    const uint8_t* d = FsBufData(chain);
    EXPECT_EQ(GetLe16(d, 0), 1);
    EXPECT_EQ(GetLe16(d, 2), 5);
    EXPECT_EQ(GetLe16(d, 4), 68);
    // The item starts at byte 2 and its text 4 bytes into it.
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 6), "Desk");
    EXPECT_EQ(GetLe32(d, 2 + 40), 24u);
    EXPECT_EQ(GetLe32(d, 2 + 44), 28u);
    EXPECT_EQ(GetLe32(d, 2 + 48), 4242u);
    EXPECT_EQ(GetLe32(d, 2 + 52), 20u);
    // The policy item follows the desktop item at 2 + 68 = 70, its values start at 74, and the end
    // item is at 70 + 18 = 88.
    EXPECT_EQ(GetLe16(d, 70), 23);
    EXPECT_EQ(GetLe16(d, 72), 18);
    EXPECT_EQ(std::memcmp(d + 74, storedValues, kPolicyValuesBytes), 0);
    EXPECT_EQ(d[88], 0);
    EXPECT_EQ(d[89], 2);
    FsFreeChain(chain);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

// The reply to a client's options read carries the built bytes: the request
// buffer is reused, so its old count and offset must not survive.
std::vector<FsBuffer*> delivered;
int32_t RecordReply(FsBuffer* buf) {
    // Keeps the buffer without releasing it, so the test can inspect the reply and must give it
    // back itself.
    delivered.push_back(buf);
    return 0;
}

TEST_F(OptionsTest, TopContainerOptionsGoToTheClient) {
    delivered.clear();
    FsBuffer* request = GetEmptyFsBuffer();
    FsBufSetFileId(request, top);
    FsBufSetCount(request, 600);    // what the client asked for
    FsBufSetOffset(request, 2048);  // left over from an earlier use
    ReadCtx tx;
    tx.deliver = RecordReply;
    tx.request = request;
    EXPECT_EQ(
        FsGetOptions(kLocalUser, kReadToClient, ReadTarget{.transaction = &tx}, 0, 0, nullptr), 90);
    // The request went out as the reply, so a pointer left here would give the buffer two owners.
    EXPECT_EQ(tx.request, nullptr);
    ASSERT_EQ(delivered.size(), 1u);
    FsBuffer* reply = delivered[0];
    // The count is that of the built data, not the 600 of the request.
    EXPECT_EQ(FsBufCount(reply), 90u);
    EXPECT_EQ(FsBufOffset(reply), 0u);
    EXPECT_EQ(FsBufSequence(reply), 1);
    EXPECT_EQ(FsBufFileId(reply), top);
    EXPECT_EQ(reply->result, 0);
    EXPECT_EQ(GetLe16(FsBufData(reply), 70), 23);
    EXPECT_EQ(std::memcmp(FsBufData(reply) + 74, storedValues, kPolicyValuesBytes), 0);
    PutEmptyFsBuffer(reply);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

TEST_F(OptionsTest, TopContainerScanIsBounded) {
    // An unrelated item of 4 bytes at 2 has to be stepped over to reach the policy item at 6,
    // which ends at 6 + 18 = 24, exactly the end of the data.
    std::vector<uint8_t> policy = {1, 0, 9, 4, 0xAA, 0xBB, 23, 18, 0, 0};
    for (uint8_t i = 0; i < kPolicyValuesBytes; ++i)
        policy.push_back(static_cast<uint8_t>(100 + i));
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int32_t status;
    };
    // The scan starts at byte 2 in each case. An item of length 4 there ends at byte 6, the end of
    // the data, and so gives the missing-item status, while a lone kind byte at 2 has no length
    // byte to read.
    const Case cases[] = {
        {"zero length never hangs", {1, 0, 5, 0, 0, 0}, kFsBadArgument},
        {"length past the data", {1, 0, 5, 40, 0, 0}, kFsBadArgument},
        {"kind 0 before the policy", {1, 0, 0, 2, 23, 18}, kFsNoPolicyItem},
        {"no policy item", {1, 0, 5, 4, 0, 0}, kFsNoPolicyItem},
        {"short policy item", {1, 0, 23, 4, 0, 0}, kFsBadArgument},
        {"kind byte at the very end", {1, 0, 5}, kFsBadArgument},
    };
    // This user passes the rights test, so the status comes from the scan itself.
    for (const Case& c : cases)
        EXPECT_EQ(FsSetOptions(kSuperUser, kWriteChain, Data(top, c.data), nullptr), c.status)
            << c.what;
    EXPECT_EQ(setCalls, 0);
    EXPECT_EQ(FsSetOptions(kSuperUser, kWriteChain, Data(top, policy), nullptr), 0);
    EXPECT_EQ(setCalls, 1);
    // The first and last values, 100 and 100 + 13, show that the copy covers all 14 bytes.
    EXPECT_EQ(storedValues[0], 100);
    EXPECT_EQ(storedValues[13], 113);
    // The user needs write access to the top container (3853's, public read).
    EXPECT_EQ(FsSetOptions(UserAccess{42, {0, 0}}, kWriteChain, Data(top, policy), nullptr),
              kFsNoAccess);
    EXPECT_EQ(CacheGetCounts().free, kCacheBuffers);
}

}  // namespace
