/*
 * Checks the version, the results of the empty tape driver and the exact text printed by a sample
 * of the old entries. The driver test installs no table of its own, so it depends on the empty
 * driver being the current one. The print tests capture standard output around each call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diskserver/store/streamer.h"
#include "diskserver/store/tapeheader.h"
#include "diskserver/store/vdstubs.h"

TEST(VdStubs, VersionIsFourThreeFive) {
    uint32_t v[3] = {0, 0, 0};
    VdGetVersion(v);
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(v[1], 3u);
    EXPECT_EQ(v[2], 5u);
}

// Null slots and records will do here because the empty driver ignores its arguments.
TEST(VdStubs, StreamerEntriesSucceedWithoutADevice) {
    uint8_t header[kTapeVolumeHeaderBytes] = {};
    const int32_t results[] = {
        StreamerShutdown(),
        StreamerInit(3),
        StreamerOpen(nullptr, 1),
        StreamerClose(nullptr),
        StreamerWrite(nullptr, nullptr),
        StreamerWriteHeader(nullptr, header),
        StreamerReadHeader(nullptr),
        StreamerSeekEndOfData(nullptr),
        StreamerRewind(nullptr),
        StreamerResumeWrite(nullptr),
        StreamerFormat(nullptr),
        StreamerPosition(nullptr, 1, 2),
        StreamerGetStatus(nullptr),
        StreamerRetension(nullptr),
        StreamerErase(nullptr),
        StreamerSkipFile(nullptr),
    };
    for (int32_t r : results)
        EXPECT_EQ(r, 0);
    static FsBuffer sentinel{};
    // Starts non-null, so the check below shows that the driver itself stored the null.
    FsBuffer* record = &sentinel;
    EXPECT_EQ(StreamerRead(nullptr, &record), 0);
    EXPECT_EQ(record, nullptr);
}

TEST(VdStubs, OldEntriesPrintTheirLines) {
    struct Case {
        int32_t (*entry)();
        const char* line;
    };
    // The sample covers both endings, "stub out" and "stubbed out", and the longer SetLevel line.
    const Case cases[] = {
        {MonMapNetName, "MonMapNetName() stub out\n"},
        {SetLevel, "SetLevel() stub out -- Don't call me!!!\n"},
        {S411UpdateNet, "S411UpdateNet() stubbed out.\n"},
        {VdTarTV, "VdTarTV() stubbed out.\n"},
        {FsWriteBootBlocks, "FsWriteBootBlocks() stubbed out.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const int32_t r = c.entry();
        // Pushes out text still held in the stdio buffer, so that it falls within this capture and
        // not the next.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(r, 0);
    }
    testing::internal::CaptureStdout();
    const int32_t printed = LaRegisterLogical();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "LaRegisterLogical() stub out\n");
    // Ties the result to the text really captured, so changing the line without its length would
    // fail.
    EXPECT_EQ(printed, static_cast<int32_t>(out.size()));
}
