// The disk information printout, on a console of this program whose text
// stays in its output buffer (no agent runs).
#include "diskserver/admin/diskcmds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "diskserver/admin/console.h"

namespace {

// The result is cut by writePos and not by a terminator, so a zero byte in the output would show
// up in the comparison.
std::string Printed(const SlotRequest& r) {
    auto console = std::make_unique<FsConsoleContext>();
    ConsolePrintDiskInfo(console.get(), r);
    return std::string(console->session.buffer, console->session.writePos);
}

TEST(DiskInfo, TheTenLinesInBytesWithCommasAndNoDivisionByAnEmptyDisk) {
    SlotRequest r;
    r.letter = 'A';
    r.digit = 2;
    std::snprintf(r.name, sizeof r.name, "Work");
    r.volumeNumber = 2;
    // The expected text counts 1,024 bytes to a block: 1,000,000 blocks are 1,024,000,000 bytes.
    // The free part is 1,000,000 - 250,000 = 750,000 blocks, which gives 75.00% and 768,000,000
    // bytes.
    r.usableBlocks = 1000000;
    r.blocksInUse = 250000;
    // The percentages are taken of the usable blocks, not of the free ones: 6% of 1,000,000 is
    // 60,000 blocks, or 61,440,000 bytes.
    r.percentage = 6;
    r.minPercentage = 1;
    r.maxPercentage = 50;
    r.suggestedPercentage = 10;
    EXPECT_EQ(Printed(r),
              "Disk A2 Information:\r\n"
              "Volume name:   Work\r\n"
              "Volume number:    2\r\n"
              "Maximum usable blocks: 1000000 (1,024,000,000 bytes)\r\n"
              "Used blocks:           250000 (256,000,000 bytes)\r\n"
              "Percent free:          75.00% (768,000,000 bytes)\r\n"
              "Minimum disk space allocatable to file descriptors:    1% (10,240,000 bytes)\r\n"
              "Maximum disk space allocatable to file descriptors:   50% (512,000,000 bytes)\r\n"
              "Disk space currently allocated to file descriptors:    6% (61,440,000 bytes)\r\n"
              "Recommended disk space for file descriptors:          10% (102,400,000 bytes)\r\n");

    // A new drive without usable blocks: nothing free, nothing divided.
    SlotRequest empty;
    // A volume number of -1 selects the drive status line. The block counts keep their defaults,
    // which must be zero for the lines expected below.
    empty.volumeNumber = -1;
    const std::string out = Printed(empty);
    // The line ends on both sides make the search match a whole line.
    EXPECT_NE(out.find("\r\nDrive status: new disk drive\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nPercent free:           0.00% (0 bytes)\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\nMaximum usable blocks: 0 (0 bytes)\r\n"), std::string::npos) << out;
}

}  // namespace
