// The update list's codec as the launcher's reader meets a file: fields
// without their zero byte end at the field, and the header's block comes
// only with version 2 and above.
#include "platform/net/sysarea/updlistfile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UpdListFile, FieldsEndAtTheirRoomAndTheBlockFollowsTheVersion) {
    uint8_t record[kUpdListEntryBytes];
    std::memset(record, 'x', sizeof record);
    const UpdListEntry e = UpdListDecodeEntry(record);
    EXPECT_EQ(e.srcDir, std::string(260, 'x'));
    EXPECT_EQ(e.srcName, std::string(256, 'x'));
    EXPECT_EQ(e.dstDir, std::string(260, 'x'));
    EXPECT_EQ(e.dstName, std::string(256, 'x'));
    EXPECT_FALSE(UpdListEntryFits(e));

    UpdListEntry back{"/u", "n", "/d", "m"};
    ASSERT_TRUE(UpdListEntryFits(back));
    UpdListEncodeEntry(back, record);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[259], 0);  // the rest of each field is zero
    const UpdListEntry again = UpdListDecodeEntry(record);
    EXPECT_EQ(again.srcDir, "/u");
    EXPECT_EQ(again.dstName, "m");

    uint8_t header[kUpdListHeaderBytes];
    UpdListEncodeHeader(UpdListHeader{kUpdListMagic, 2, 3, kUpdListCommitted}, header);
    const UpdListHeader h = UpdListDecodeHead(header);
    EXPECT_EQ(h.magic, kUpdListMagic);
    EXPECT_EQ(h.count, 3);
    EXPECT_TRUE(UpdListHasBlock(h.version));
    EXPECT_FALSE(UpdListHasBlock(1));
    EXPECT_EQ(UpdListDecodeBlockFlags(header + kUpdListHeadBytes), kUpdListCommitted);
}

}  // namespace
