/*
 * Lists containers, damages descriptors and adds a second volume in slot 1, so that tests can
 * compare names and usage before and after an operation. The second volume is built on the base
 * fixture and is released before it.
 */
#include "diskserver/store/fsopsfixture.h"

#include <gtest/gtest.h>

#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podentry.h"
#include "platform/kernel/byteorder.h"

std::vector<Listed> List(FileId container) {
    std::vector<Listed> out;
    DirCursor cur;
    EXPECT_EQ(DirCursorStart(cur, container), 0);
    FileId fid = 0;
    uint32_t at = 0;
    int32_t rc = 0;
    // The cursor gives 1 for each entry and 0 at the end, so any other last status fails the test.
    while ((rc = DirCursorNext(cur, &fid, &at)) == 1)
        out.push_back({fid, MStrToUtf8(DirEntryDecode(cur.block + at).name)});
    EXPECT_EQ(rc, 0);
    return out;
}

void BreakFile(FileId fid) {
    FsBuffer* b = nullptr;
    ASSERT_EQ(FsGetFdBuffer(fid, &b), 0);
    PutLe32(FsBufData(b), FdDirectOffset(kForkData, 0), 0x7FFFFFF0u);
    PutLe32(FsBufData(b), 20, 1024);  // size
    b->flags |= kBufDirty;
    ASSERT_EQ(PutBuffer(b), 0);
}

Usage UsageOf(const VolumeRecord& vol) {
    return Usage{vol.descriptorsInUse, vol.blocksInUse};
}

void TwoVolumeTest::SetUp() {
    // The base fixture comes first, because slot 1 shares the environment it prepares.
    FsCoreTest::SetUp();
    other_ = OpenPod(OtherBlocks(), 3, 1, "Other");
    FormatSlot(1, "Other", 3);
    otherRoot = Other().dcb.rootFid;
}

void TwoVolumeTest::TearDown() {
    other_.reset();
    FsCoreTest::TearDown();
}

VolumeRecord& TwoVolumeTest::Other() {
    return podTable[1].volume;
}
