// Status texts and change notices, on the slot and server tables of this
// program (no server runs).
#include "diskserver/admin/sastatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/sanotice.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/servertable.h"

namespace {

// The tail of a top-level text whose row has `inform` set. The expected texts below append it at
// depth 0 only: code 1000 at depth 1 ends with its own full stop.
const char kTail[] = "          -- Inform Systems Engineer";

// The conversions of a format, in order: 'd' and 's'.
std::string Conversions(const char* format) {
    std::string out;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') continue;
        // Consumes the character after the percent sign, so "%%" yields nothing and its second
        // sign does not start a conversion. A format such as "%s, #%d" yields "sd".
        ++f;
        if (*f == 'd' || *f == 's') out += *f;
    }
    return out;
}

TEST(StatusTexts, EveryRowsConversionsAgreeWithItsArgumentKinds) {
    size_t rows = 0;
    std::set<int32_t> codes, inform;
    // The walk ends at the first row without a format, so a row lost or a table cut short shows as
    // a wrong count against kStatusMsgRows.
    for (const StatusMsgEntry* row = statusMsgTable; row->format != nullptr; ++row, ++rows) {
        std::string expect;
        // Inserts are taken in argument order, so the kinds {kArgVolumeName, kArgVolumeNumber,
        // kArgNone} expect "sd". A row that disagrees would pair a %s with a number or a %d with a
        // string.
        for (uint32_t kind : row->argumentKind) {
            if (kind == kArgInteger || kind == kArgVolumeNumber) expect += 'd';
            if (kind == kArgNested || kind == kArgSlotName || kind == kArgVolumeName) expect += 's';
            EXPECT_LE(kind, kArgVolumeNumber) << row->code;
        }
        EXPECT_EQ(Conversions(row->format), expect) << row->code << " " << row->format;
        EXPECT_TRUE(codes.insert(row->code).second) << "twice: " << row->code;
        if (row->inform != 0) inform.insert(row->code);
        EXPECT_LT(std::strlen(row->format), kSaTextBytes) << row->code;
    }
    EXPECT_EQ(rows, kStatusMsgRows);
    const StatusMsgEntry& end = statusMsgTable[rows];
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.inform, 0u);
    EXPECT_EQ(end.argumentKind[0] | end.argumentKind[1] | end.argumentKind[2], 0u);
    // The set is compared whole, so a row that gains the flag fails here as well as one that loses
    // it.
    EXPECT_EQ(inform,
              (std::set<int32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1012, -611, -109}));
}

TEST(StatusTexts, TheTextsOfRecords) {
    {
        std::lock_guard<FastSem> g(podTableSem);
        VolumeHeader& vh = podTable[1].volume.header;
        std::memcpy(vh.name, u"Work", 10);
        vh.volumeNumber = 7;
    }
    // Code 1000 nests its arguments as a record. With {1000, 1000, 1000} each level takes the next
    // argument as its code: depths 0 to 3 give four texts, and the insert of the one at depth 3 is
    // empty. The tail comes once, from depth 0.
    const std::string deep =
        "Serious problem (Serious problem (Serious problem (Serious problem ().).).).";
    struct Case {
        StatusRecord record;
        int32_t depth;
        std::string text;
    } const cases[] = {
        {{101, {-701, 0, 0}}, 0, "Cannot start (Not ready)"},
        {{1000, {-109, 0, 0}}, 0, std::string("Serious problem (Hard disk error).") + kTail},
        {{1000, {-109, 0, 0}}, 1, "Serious problem (Hard disk error)."},
        {{116, {5, 0, 0}}, 0, "Backing up B2"},
        {{116, {40, 0, 0}}, 0, "Backing up ??"},
        {{116, {-1, 0, 0}}, 0, "Backing up ??"},
        {{-1103, {0, 0, 0}}, 0, "Invalid file descriptor block (-1103)"},
        {{-1101, {0, 0, 0}}, 0, "File system block already allocated (-1101)"},
        {{4711, {0, 0, 0}}, 0, "(4711) Internal error - Try again and inform Systems Engineer"},
        {{-1000, {0, 0, 0}}, 0, "(-1000) Internal error - Try again and inform Systems Engineer"},
        {{111, {1, 0, 0}}, 0, "Label as \"Work\", #7"},
        {{111, {77, 0, 0}}, 0, "Label as \"\", #0"},
        {{1002, {-706, 0, 0}}, 0, std::string("Could not erase (Not offline)") + kTail},
        {{1010, {3, 0, 0}},
         0,
         "Tape full (3 soft errors).\r\n          Label it, insert next tape, and type "
         "\"continue <drive>\""},
        // A nested record takes the arguments after it; nesting ends at depth 3.
        {{1002, {101, -701, 0}}, 1, "Could not erase (Cannot start (Not ready))"},
        {{1000, {1000, 1000, 1000}}, 0, deep + kTail},
        {{-100, {0, 0, 0}}, 0, "Timeout"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SAStatusText(c.record, c.depth), c.text) << c.record.code;
    // Never more than 199 characters.
    EXPECT_EQ(std::strlen(SAStatusText(StatusRecord{1008, {1008, 1008, 1008}}, 0)), 199u);
}

TEST(StatusTexts, FourTextsInARowStayIntactAndEachProcessHasItsOwn) {
    const char* t[5];
    for (int i = 0; i < 4; ++i)
        t[i] = SAStatusText(StatusRecord{i + 1, {0, 0, 0}}, 0);
    // The texts are compared only after all four calls, so a buffer reused too early would show a
    // later text here.
    EXPECT_STREQ(t[0], "Stopped");
    EXPECT_STREQ(t[1], "Stopping");
    EXPECT_STREQ(t[2], "Starting");
    EXPECT_STREQ(t[3], "Driver ready");
    t[4] = SAStatusText(StatusRecord{10, {0, 0, 0}}, 0);
    EXPECT_EQ(t[4], t[0]);  // the fifth reuses the first buffer
    EXPECT_STREQ(t[0], "Online");

    // Another process formatting meanwhile leaves these alone.
    const char* mine = SAStatusText(StatusRecord{8, {0, 0, 0}}, 0);
    // Ten texts are more than the ring's four buffers, so a ring shared between threads would have
    // overwritten `mine` by the time join returns.
    std::thread other([] {
        for (int i = 0; i < 10; ++i)
            SAStatusText(StatusRecord{113, {0, 0, 0}}, 0);
    });
    other.join();
    EXPECT_STREQ(mine, "Offline");
}

TEST(StatusTexts, PrintsTapeHeaderAndSlotNames) {
    admintest::ConsoleCapture capture;
    SAPrintCode(nullptr, 101, -701);
    SAPrintStatus(nullptr, StatusRecord{10, {0, 0, 0}});
    EXPECT_EQ(capture.Printed(), "Cannot start (Not ready).\r\nOnline.\r\n");

    TapeVolumeHeader h;
    MStrCpy(h.name, u"Work Backup");
    h.sequence = 2;
    h.time = 0;
    const std::string text = SATapeHeaderText(h);
    // Time 0 is midnight only where local time is UTC, so the digits are not compared, just the
    // length, which the fixed-width fields keep equal in every zone.
    ASSERT_EQ(text.size(), std::string("\"Work Backup #2: 00:00:00 01/01/70\"").size()) << text;
    EXPECT_EQ(text.substr(0, 17), "\"Work Backup #2: ");
    EXPECT_EQ(text.back(), '"');

    char name[3];
    for (const auto& [index, expect] : std::vector<std::pair<int32_t, std::string>>{
             {0, "A1"}, {5, "B2"}, {31, "H4"}, {32, "??"}, {-1, "??"}}) {
        SAFormatSlotName(index, name);
        EXPECT_EQ(name, expect) << index;
    }
}

class Notices : public ::testing::Test {
  protected:
    // Both tables are global to the program. What earlier tests left in them, including the kinds
    // and codes a pass recorded for comparison, must go before each test.
    void SetUp() override {
        ServerTableReset();
        std::lock_guard<FastSem> g(podTableSem);
        for (PodEntry& e : podTable)
            PodSlotClear(e);
    }
    static void SetSlot(int32_t index, int8_t kind, int32_t code) {
        std::lock_guard<FastSem> g(podTableSem);
        podTable[index].kind.store(kind);
        podTable[index].status = StatusRecord{code, {0, 0, 0}};
    }
    // A change of 1 announces an arrival and -1 a departure. The pass takes it back to 0, so one
    // SetChange gives one notice.
    static void SetChange(int32_t server, int32_t change, uint16_t mark) {
        std::lock_guard<FastSem> g(serverTableSem);
        serverTable[server].change = change;
        serverTable[server].mark = mark;
        MStrCpy(serverTable[server].name, u"S1");
    }
    // The notices of one pass, without their time stamps.
    std::vector<std::string> Pass() {
        capture_.Clear();
        SACheckChanges();
        std::vector<std::string> texts;
        for (const std::string& b : capture_.Broadcasts()) {
            EXPECT_EQ(b.substr(0, 3), "\r\n[");
            EXPECT_EQ(b.substr(b.size() - 2), "\r\n");
            // The first 13 characters hold the line break and the bracketed time stamp; 15 is
            // those 13 plus the two of the closing line break.
            texts.push_back(b.substr(13, b.size() - 15));
        }
        return texts;
    }
    admintest::ConsoleCapture capture_;
};

TEST_F(Notices, ServersAndSlotsThatChange) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Pass(), V{});
    // A slave that arrives: the server, and its slots recorded silently.
    SetSlot(4, kSlotDisk, 10);
    SetSlot(5, kSlotStreamer, 0);
    SetSlot(6, kSlotBlank, 0);
    // Registered again before the pass: the letter is still the record's.
    SetChange(1, 1, kServerMarkDirectory);
    EXPECT_EQ(Pass(), V{"Server B is now available."});
    EXPECT_EQ(Pass(), V{});
    {
        std::lock_guard<FastSem> g(serverTableSem);
        EXPECT_EQ(serverTable[1].change, 0);
        // Index 0 is slot 4 (B1): the seen arrays count from the server's own first slot.
        EXPECT_EQ(serverTable[1].seenKinds[0], kSlotDisk);
        EXPECT_EQ(serverTable[1].seenCodes[0], 10u);
    }
    // B1 going offline, a local slot, a code that becomes 0 (recorded
    // without a notice, so its return is noticed again).
    SetSlot(4, kSlotDisk, 8);
    SetSlot(1, kSlotDisk, 113);
    // Notices come in slot order, not in the order the codes were set: slot 1 precedes slot 4.
    EXPECT_EQ(Pass(), (V{"Slot A2: Erasing.", "Slot B1: Offline."}));
    SetSlot(5, kSlotStreamer, 0);
    SetSlot(4, kSlotDisk, 0);
    EXPECT_EQ(Pass(), V{});
    SetSlot(4, kSlotDisk, 8);
    EXPECT_EQ(Pass(), V{"Slot B1: Offline."});
    // The slave dropped.
    SetChange(1, -1, 1);
    EXPECT_EQ(Pass(), V{"Server B is no longer available."});
    EXPECT_EQ(Pass(), V{});
}

}  // namespace
