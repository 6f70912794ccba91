// Server and slot views, statistics, the share arithmetic of an erase and
// the host console question, on the tables of this program (no server
// runs).
#include "diskserver/admin/slotview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/serverstats.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/service/hostconsole.h"
#include "diskserver/store/servertable.h"

namespace {

// Fixture for the tests that read the global tables. Slots lie four to a server, so the index is
// (letter - 'A') * 4 + digit - 1: index 9 is C2 and index 5 is B2. A test fills the slots it needs
// and finds the others cleared.
class Views : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerTableReset();
        std::lock_guard<FastSem> g(podTableSem);
        for (int i = 0; i < kPodSlots; ++i) {
            PodSlotClear(podTable[i]);
            podTable[i].index = static_cast<int16_t>(i);
        }
    }
    // Makes one slot a disk with the given disk state and status code. It takes podTableSem
    // itself, so the tests call it outside their own locked blocks.
    static void Disk(int32_t index, const char16_t* name, int32_t state, int32_t code,
                     uint32_t blocks = 65536) {
        std::lock_guard<FastSem> g(podTableSem);
        PodEntry& e = podTable[index];
        e.kind.store(kSlotDisk);
        e.volume.diskState.store(state);
        e.status = StatusRecord{code, {0, 0, 0}};
        VolumeHeader& vh = e.volume.header;
        // The loop below copies no terminator: a name shorter than the field ends at a zero of
        // this fresh header, and a longer one is cut at kVolumeNameUnits.
        vh = VolumeHeader{};
        for (size_t i = 0; name[i] != 0 && i < kVolumeNameUnits; ++i)
            vh.name[i] = name[i];
        vh.volumeNumber = 7;
        vh.blocks = blocks;
        vh.blocksPerTrack = 5;
    }
    std::string Printed(const std::function<void()>& show) {
        capture_.Clear();
        show();
        return capture_.Printed();
    }
    admintest::ConsoleCapture capture_;
};

TEST_F(Views, LettersDigitsAndLookups) {
    for (char c : {'i', '@', 'I'})
        EXPECT_EQ(CheckServerLetter(c), kConsoleBadServer) << c;
    EXPECT_EQ(CheckServerLetter('A'), 0);
    EXPECT_EQ(CheckServerLetter('C'), kConsoleNoServer);

    SlotView view;
    view.letter = 'c';
    view.digit = 1;
    GetSlotView(view);  // upper-cased first
    EXPECT_EQ(view.letter, 'C');
    EXPECT_EQ(view.result, kConsoleNoServer);
    ServerView server;
    server.letter = 'c';  // not upper-cased
    GetServerView(server);
    EXPECT_EQ(server.result, kConsoleBadServer);
    server.letter = 'C';
    GetServerView(server);
    EXPECT_EQ(server.result, kConsoleNoServer);
    {
        // Entry 2 is server C ('C' - 'A'). Giving it a name is enough for the lookups below to
        // find the server.
        std::lock_guard<FastSem> g(serverTableSem);
        MStrCpy(serverTable[2].name, u"S2");
    }
    Disk(9, u"Data", kDiskOnline, 10);
    GetServerView(server);
    EXPECT_EQ(server.result, 0);
    // slots is indexed from 0 within the server, so C2, table index 9, is slots[1].
    EXPECT_EQ(server.slots[1].kind, kSlotDisk);
    EXPECT_EQ(server.version[0], 4u);

    for (int32_t digit : {0, 5}) {
        view.letter = 'A';
        view.digit = digit;
        GetSlotView(view);
        EXPECT_EQ(view.result, kConsoleBadSlot) << digit;
    }

    // A stopped slot: refused by a disk lookup, taken by one for any module.
    {
        std::lock_guard<FastSem> g(podTableSem);
        podTable[2].kind.store(kSlotStopped);
    }
    SlotRequest r;
    r.letter = 'A';
    r.digit = 3;
    EXPECT_EQ(SlotLookup(r, kWantDisk), nullptr);
    EXPECT_EQ(r.result, kConsoleSlotStopped);
    // The refusal left its code in result; clearing it lets the check below show that an accepted
    // lookup reports no error.
    r.result = 0;
    EXPECT_EQ(SlotLookup(r, kWantAny), &podTable[2]);
    EXPECT_EQ(r.result, 0);
    // Empty, blank and unknown kinds are refused even when any module will do, while a disk or a
    // streamer is refused when the other one is wanted. 9 is a kind the lookup does not know.
    struct Case {
        int8_t kind;
        int32_t wanted, result;
    } const cases[] = {{kSlotEmpty, kWantAny, kConsoleSlotEmpty},
                       {kSlotBlank, kWantAny, kConsoleSlotBlank},
                       {kSlotDisk, kWantStreamer, kConsoleNotStreamer},
                       {kSlotStreamer, kWantDisk, kConsoleNotDisk},
                       {9, kWantAny, kConsoleUnknownKind},
                       {kSlotDisk, kWantDisk, 0}};
    for (const Case& c : cases) {
        podTable[2].kind.store(c.kind);
        r.result = 0;
        EXPECT_EQ(SlotLookup(r, c.wanted) != nullptr, c.result == 0) << int(c.kind);
        EXPECT_EQ(r.result, c.result) << int(c.kind);
    }
    EXPECT_EQ(GetSlotKind(r), 0);
    EXPECT_EQ(r.kind, kSlotDisk);
    // A streamer whose lock is taken is busy (-38 in the detail).
    podTable[2].kind.store(kSlotStreamer);
    ASSERT_EQ(CreateFastSem(podTable[2].freeSem, "pod Free Sem"), 0);
    podTable[2].freeSemReady = true;
    for (int32_t busy : {-1, 0}) {
        podTable[2].busy = busy;
        // A busy of -1 is a free streamer and 0 a taken one. The 5 is a leftover value: the free
        // case must overwrite it with 0, not leave it standing.
        r.detail = 5;
        EXPECT_EQ(CheckStreamerBusy(r), 0);
        EXPECT_EQ(r.detail, busy < 0 ? 0 : kConsoleTapeBusy) << busy;
    }
    r.letter = 'I';
    EXPECT_EQ(CheckStreamerBusy(r), kConsoleBadSlot);
    EXPECT_EQ(SlotLookup(r, kWantAny), nullptr);
    EXPECT_EQ(r.result, kConsoleBadSlot);
    EXPECT_EQ(GetSlotKind(r), kConsoleBadSlot);

    // The names of slots and volumes.
    EXPECT_STREQ(SASlotName(5), "B2");
    EXPECT_STREQ(FindSlotByName("Data"), "C2");
    EXPECT_EQ(FindSlotByName("Nowhere"), nullptr);
    EXPECT_EQ(FindSlotByName(""), nullptr);
    // The last slot is the end of the table and not that of the last present server: only A and C
    // are set up here, yet the answer is H4.
    SetLastSlot(r);
    EXPECT_EQ(r.letter, 'H');
    EXPECT_EQ(r.digit, 4);
}

TEST_F(Views, TheStateOfTheSystemDisk) {
    struct Case {
        int32_t code, state;
    } const cases[] = {{10, 0}, {130, 2}, {8, 3}, {112, 4}, {6, 1}, {0, 1}};
    for (const Case& c : cases) {
        // diskState is offline in each case, so the answer follows from the status code: code 10
        // gives 0 even here, and codes 6 and 0, which have no state of their own, give 1.
        Disk(0, u"System", kDiskOffline, c.code);
        EXPECT_EQ(SystemDiskState(), c.state) << c.code;
    }
    podTable[0].kind.store(kSlotBlank);
    EXPECT_EQ(SystemDiskState(), 1);
}

TEST_F(Views, SlotLinesAndCells) {
    Disk(1, u"Work", kDiskOnline, 10, 97600);
    SlotView view;
    view.letter = 'A';
    view.digit = 2;
    GetSlotView(view);
    const std::string line = Printed([&] { ShowSlotLine(view); });
    EXPECT_EQ(line.substr(0, line.find("\r\n") + 2),
              "Slot A2:  Disk module \"Work, #7\" is online\r\n");
    EXPECT_NE(line.find("          Size 100MB: "), std::string::npos) << line;

    // A damaged header gives 0% rather than a division by zero.
    {
        std::lock_guard<FastSem> g(podTableSem);
        podTable[1].volume.header.blocks = 5;  // all of it reserved
        podTable[1].volume.header.newBadBlocks = 3;
    }
    // A view is a snapshot: without a second GetSlotView the line would still show the header from
    // before the change.
    GetSlotView(view);
    const std::string damaged = Printed([&] { ShowSlotLine(view); });
    EXPECT_NE(damaged.find("Size 0MB: 0 file descriptors (0%), 5 data blocks (0%)\r\n"),
              std::string::npos)
        << damaged;
    EXPECT_NE(damaged.find("          3 bad blocks added since last formatted.\r\n"),
              std::string::npos);

    // A streamer backing up A2, and a long volume name.
    {
        std::lock_guard<FastSem> g(podTableSem);
        PodEntry& tape = podTable[2];
        tape.kind.store(kSlotStreamer);
        tape.busy = 0;
        // With code 116 the first argument is the index of the slot being backed up: 1 is A2.
        tape.status = StatusRecord{116, {1, 0, 0}};
    }
    // The name has 14 characters, one more than the 13 a cell has for text, so it is cut to 10 and
    // three dots.
    Disk(3, u"LongVolumeName", kDiskOnline, 10);
    ServerView server;
    server.letter = 'A';
    GetServerView(server);
    ASSERT_EQ(server.result, 0);
    // These cells are 19 characters wide: 4 for the state, 13 for the text and 2 spaces, which
    // keeps the columns of the screen in line.
    EXPECT_EQ(Printed([&] { ShowSlotCell(server, 2); }), "BSY Backing up A2  ");
    EXPECT_EQ(Printed([&] { ShowSlotCell(server, 3); }), "ONL LongVolume...  ");
    EXPECT_EQ(Printed([&] { ShowSlotCell(server, 0); }), " !  Insert module  ");
    view.digit = 3;
    GetSlotView(view);
    EXPECT_EQ(Printed([&] { ShowSlotLine(view); }),
              "Slot A3:  streamer module in use backing up A2 \r\n");

    server.version[0] = 4;
    server.version[1] = 3;
    server.version[2] = 0;
    server.sysVersion = 300;
    server.upSince = 1000;
    // 90061 seconds are 86400 + 3600 + 60 + 1, that is one day and 01:01:01.
    server.now = 1000 + 90061;
    const std::string head = Printed([&] { ShowServerHeader(server); });
    EXPECT_NE(head.find("File Server -- Software Version 4.3\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Uptime:           1 01:01:01\r\n\r\n"), std::string::npos) << head;
    // With sysVersion 300 the head printed the short version; this value brings out all three
    // version numbers, and sysVersion in hex and decimal.
    server.sysVersion = 7;
    EXPECT_NE(Printed([&] {
                  ShowServerHeader(server);
              }).find("File Server -- Software Version 4.3.0, sysVersion 0x7=7.\r\n"),
              std::string::npos);
}

TEST_F(Views, ServerStatistics) {
    ServerStats s;
    s.version[0] = 4;
    s.version[1] = 3;
    s.version[2] = 5;
    std::strcpy(s.host, "127.0.0.1:0");
    s.upSince = 5000;
    s.now = 5000 + 90061;
    s.buffersTotal = 1000;
    s.buffersUsed = 500;
    std::string out = Printed([&] { PrintServerStats(s); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "Disk Server version 4.3.5 on host 127.0.0.1:0\r\n");
    EXPECT_NE(out.find("Uptime:               1 01:01:01\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Buffers: 500 used of 1000 total (50%)\r\n"), std::string::npos) << out;
    // Trailing zero parts are dropped: 4.0.0 prints as 4, where 4.3.5 kept all three.
    s.version[1] = 0;
    s.version[2] = 0;
    // 999 of 1000 is 99.9%, so the 100% expected below shows that the share is rounded, not cut.
    s.buffersUsed = 999;
    out = Printed([&] { PrintServerStats(s); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Disk Server version 4 on host 127.0.0.1:0\r\n");
    EXPECT_NE(out.find("Buffers: 999 used of 1000 total (100%)\r\n"), std::string::npos) << out;
}

TEST(EraseShares, LimitsAndTheShareOfLargeDisks) {
    struct Case {
        uint32_t usable;
        int32_t minimum, maximum;
    } const cases[] = {{10000, 20, 50}, {1000000, 0, 50}, {50000000, 0, 4}, {4096, 50, 50}};
    for (const Case& c : cases) {
        // The upper limit falls from 50 to 4 for the largest disk, and for the smallest one both
        // limits are 50, which leaves a single choice.
        const ShareLimits l = DescriptorShareLimits(c.usable);
        EXPECT_EQ(l.minimum, c.minimum) << c.usable;
        EXPECT_EQ(l.maximum, c.maximum) << c.usable;
    }
    // 50,000,000 x 100 passes 2^32: the 64-bit value.
    EXPECT_EQ(DescriptorShare(50000000, 100), 8191);
    EXPECT_EQ(DescriptorShare(10000, 20), 1000);
}

TEST(HostQuestion, AnswersAndTheEndOfInput) {
    struct Case {
        const char* input;
        int32_t answer;
    } const cases[] = {{"maybe\ny\n", 1}, {"n\n", 0}, {"!\n", -1}, {"what\n", 0}, {"", 0}};
    // An unknown answer is asked again: "maybe" is followed by a y that counts, while "what" meets
    // the end of input, which is a no, as empty input is. "!" gives -1, apart from both.
    for (const Case& c : cases) {
        std::FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        std::fputs(c.input, in);
        // The rewind takes the reads back to the start of the text, and C requires such a step
        // between writing and reading one stream.
        std::rewind(in);
        HostConsole console{in, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(HostYesNo(&console, "Erase %s", "A2"), c.answer) << c.input;
        const std::string asked = testing::internal::GetCapturedStdout();
        // Just the first 16 characters are compared, since a repeated question adds more output
        // after them.
        EXPECT_EQ(asked.substr(0, 16), "Erase A2 (y/n)? ") << asked;
        std::fclose(in);
    }
}

}  // namespace
