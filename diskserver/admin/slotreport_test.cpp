// The result reporter, code by code, and the parsing of slot names.
#include "diskserver/admin/slotreport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diskserver/admin/admintestkit.h"
#include "platform/host/errorstring.h"

namespace {

// The report of a request for B1, without its time stamp.
std::string Report(int32_t result, int32_t detail = 0, const char* file = nullptr,
                   const std::function<void(SlotRequest&)>& more = {}) {
    // The capture is set up before the report runs, and the request's console pointer stays null.
    admintest::ConsoleCapture capture;
    SlotRequest r;
    r.letter = 'B';
    r.digit = 1;
    r.result = result;
    r.detail = detail;
    // The callback runs after the standard fields are set, so a case can add to them or replace
    // them. The default callback is empty and tests false.
    if (more) more(r);
    ConsoleReportResult(r, file);
    const std::string out = capture.Printed();
    // The positions follow from the fixed prefix: 3 characters "\r\n[", 8 of time at 3 to 10, then
    // the 11 characters "] Slot B1: " at 11 to 21, so the result's text starts at 22. The time
    // itself is not compared, since it changes from run to run.
    EXPECT_EQ(out.substr(0, 3), "\r\n[");
    EXPECT_EQ(out.substr(11, 11), "] Slot B1: ") << out;
    return out.substr(22);
}

TEST(Reporter, EveryCodeToItsText) {
    // These are the table's rows without arguments. Their texts are listed without a line end,
    // because the reporter adds it.
    struct Case {
        int32_t result;
        std::string text;
    } const lines[] = {
        {1, "remote operation is in progress."},
        {0, "done."},
        {-4, "invalid drive name."},
        {-5, "system not ready."},
        {-6, "file server not ready."},
        {-7, "drive empty."},
        {-8, "drive blank."},
        {-9, "drive is not a streamer."},
        {-10, "drive is not a disk."},
        {-11, "ERROR... Inform Systems Engineer."},
        {-12, "duplicate disk name."},
        {-13, "must first place the \"System\" disk online."},
        {-14, "drive stopped."},
        {-17, "already offline."},
        {-18, "must first place disks other than the \"System\" disk offline."},
        {-19, "streamer empty."},
        {-20, "remove the Diagnostic tape."},
        {-21, "remove the Installation tape."},
        {-22, "remove the Update tape."},
        {-24, "not a backup tape."},
        {-25, "not first tape of a backup."},
        {-26, "disk drive is not offline."},
        {-27, "all drives should be offline to erase the \"System\" disk."},
        {-32, "the tape is either at end of data or erased."},
        {-33, "nothing to continue."},
        {-34, "streamer should be on PRIMARY file server."},
        {-37, "cannot find the \"System\" disk on primary file server."},
        {-38, "tape drive is busy."},
        {-39, "incorrect type of tape for this operation."},
        {-40, "tape contains old KVQ version. Operation aborted."},
        {-47, "slot must be on local file server."},
        {-49, "the \"System\" disk module may not be renamed."},
        {-50, "use \"erase\" to rename a disk module to \"System\"."},
        {-51, "disk module not erased."},
        {-52, "device is busy."},
        {-53, "is idle."},
    };
    // The code is added to the failure message, since each round of the loop fails at the same
    // place in the source.
    for (const Case& c : lines)
        EXPECT_EQ(Report(c.result), c.text + "\r\n") << c.result;

    // Texts with arguments end as their formats do.
    EXPECT_EQ(Report(-23, -607), "cartridge error -607.");
    // Nothing but the result is set: the range 1 to 31 comes from the reporter.
    EXPECT_EQ(Report(-28), "volume number should be in the range between 1 and 31.\r\n");
    EXPECT_EQ(Report(-29, 0, nullptr, [](SlotRequest& r) { r.volumeNumber = 9; }),
              "volume number 9 is not unique in the system.");
    EXPECT_EQ(Report(-30, 0, nullptr, [](SlotRequest& r) { std::strcpy(r.name, "Work"); }),
              "volume name Work is not unique in the system.");
    EXPECT_EQ(Report(-31, 0, nullptr,
                     [](SlotRequest& r) {
                         // The two values differ, so passing them in the wrong order would fail
                         // the test.
                         r.minPercentage = 20;
                         r.maxPercentage = 50;
                     }),
              "file descriptors should be allocated between 20% and 50% of disk space.");
    EXPECT_EQ(Report(-35, -3), "failed to spawn a process, rc= -3.");
    // The expected text is built with ErrorString itself, so this checks that the detail reaches
    // it and how the sentence is put around it, not the wording of the error.
    EXPECT_EQ(Report(-41, -607),
              std::string("failed to open streamer. Error: ") + ErrorString(-607) + ".");
    EXPECT_EQ(Report(-42, -608),
              std::string("failed to erase tape. Error: ") + ErrorString(-608) + ".");
    EXPECT_EQ(Report(-43, -611),
              std::string("failed to rewind tape. Error: ") + ErrorString(-611) + ".");
    EXPECT_EQ(Report(-44, -609),
              std::string("failed to write header. Error: ") + ErrorString(-609) + ".");
    EXPECT_EQ(Report(-46, 12), "WARNING: approximately 12 files lost due to tape problems.");
    EXPECT_EQ(Report(-48, -106), "failed to obtain a buffer. Error code: -106.");
    // A positive error number is taken as it is; the case after this one passes a negative one and
    // must give the host's text as well.
    EXPECT_EQ(Report(-54, ENOENT, "/tmp/backup.img"),
              std::string("unable to open file '/tmp/backup.img'.\r\n") + std::strerror(ENOENT));
    // The host status of a failed open, as the host files give it.
    EXPECT_EQ(Report(-54, -EACCES, "../x.bak"),
              std::string("unable to open file '../x.bak'.\r\n") + std::strerror(EACCES));
    // The cancel code replaces the whole sentence, for reading as for writing; the two cases that
    // follow show that other details keep it.
    EXPECT_EQ(Report(-55, -1504), "Command canceled.\r\n");
    EXPECT_EQ(Report(-56, -1504), "Command canceled.\r\n");
    EXPECT_EQ(Report(-55, -109),
              std::string("failed to read file. Error: ") + ErrorString(-109) + ".\r\n");
    EXPECT_EQ(Report(-56, -108),
              std::string("failed to write file. Error: ") + ErrorString(-108) + ".\r\n");
    // The slot's status: the copy's text, and an SA failure's code with the
    // copy's first argument.
    EXPECT_EQ(Report(-15, 0, nullptr,
                     [](SlotRequest& r) {
                         // Here the detail is 0 and plays no part: the text comes from the status
                         // copy alone, and no line end is added.
                         r.statusCopy = {-105, {0, 0, 0}};
                     }),
              "Required file server disk is offline");
    EXPECT_EQ(Report(-16, -100), "Timeout.\r\n");
    EXPECT_EQ(Report(-16, 1002, nullptr,
                     [](SlotRequest& r) {
                         // The text depends on the detail 1002 and the first argument -706. The
                         // status 8 of the copy itself is not passed to the printing.
                         r.statusCopy = {8, {-706, 0, 0}};
                     }),
              "Could not erase (Not offline)          -- Inform Systems Engineer.\r\n");
    // A code without a row.
    EXPECT_EQ(Report(-45, 7),
              "*** FS CONSOLE REPORTS TvERROR: -45:7. Inform Systems Engineer ***\r\n");
    // -3 lies in the gap between "done." and the first refusal, -4, and a detail of 0 is printed
    // too.
    EXPECT_EQ(Report(-3, 0),
              "*** FS CONSOLE REPORTS TvERROR: -3:0. Inform Systems Engineer ***\r\n");
}

TEST(SlotNames, ParsedAndShown) {
    // An arbitrary address is enough, because the parser only stores the pointer and the test only
    // compares it.
    auto* console = reinterpret_cast<FsConsoleContext*>(0x1234);
    SlotRequest r;
    EXPECT_EQ(ConsoleParseSlotName(r, "b2", console), 0);
    EXPECT_EQ(r.letter, 'B');
    EXPECT_EQ(r.digit, 2);
    EXPECT_EQ(r.console, console);
    char name[kConsoleSlotNameBytes];
    EXPECT_STREQ(ConsoleSlotName(name, r), "B2");
    // H and 4 are the upper ends of both ranges, given in lower case. A null console is no reason
    // to refuse a name.
    EXPECT_EQ(ConsoleParseSlotName(r, "h4", nullptr), 0);
    // "B0" and "B5" lie just outside the digits, "@1" and "I1" just outside the letters ('@' comes
    // right before 'A' in ASCII). "B" and the empty name are too short, "Bx" has no digit, and "B
    // 1" has a space that strtol alone would skip.
    for (const char* bad : {"B5", "I1", "B", "B0", "", "@1", "Bx", "B 1"}) {
        // A new request for each name starts with the result "done", so a refusal code left by an
        // earlier name cannot make a later check pass.
        SlotRequest refused;
        EXPECT_EQ(ConsoleParseSlotName(refused, bad, console), kConsoleBadSlot) << bad;
        EXPECT_EQ(refused.result, kConsoleBadSlot) << bad;
        EXPECT_EQ(refused.console, console) << bad;
    }
}

}  // namespace
