// Server and slot names of the slot commands, on the slot table of this
// program (no server runs).
#include "diskserver/admin/slotnames.h"

#include <gtest/gtest.h>

#include "diskserver/admin/slotreport.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"

namespace {

// Exercises the name parsers and slot checks directly on the process-wide slot table. Before and
// after each test the fixture clears the slots under the table's semaphore, so nothing set by one
// test reaches the next. The helpers then turn single entries into named disks or change their
// busy value, and the tests look at what the request holds after a call.
class ConsoleNames : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<FastSem> g(podTableSem);
        for (int i = 0; i < kPodSlots; ++i) {
            PodSlotClear(podTable[i]);
            // Set after the clear, so the entry ends up with its own position.
            podTable[i].index = static_cast<int16_t>(i);
        }
    }
    void TearDown() override { SetUp(); }
    static void SetBusy(PodEntry& e, int32_t busy) {
        // The busy value is changed under the entry's own semaphore, while kind and name use the
        // table's.
        std::lock_guard<FastSem> g(e.freeSem);
        e.busy = busy;
    }
    static void Disk(int32_t index, const char16_t* name) {
        std::lock_guard<FastSem> g(podTableSem);
        PodEntry& e = podTable[index];
        e.kind.store(kSlotDisk);
        // The terminator is not copied; the units after the name stay as the clear left them.
        for (size_t i = 0; name[i] != 0 && i < kVolumeNameUnits; ++i)
            e.volume.header.name[i] = name[i];
    }
};

TEST_F(ConsoleNames, ServerNamesSlotNamesAndDiskNames) {
    auto* console = reinterpret_cast<FsConsoleContext*>(0x1);  // only stored
    const struct {
        const char* text;
        int32_t result;
        char letter;
    } servers[] = {
        {"B", 0, 'B'}, {"b", 0, 'B'}, {"h7", 0, 'H'}, {"I", -4, 0}, {"", -4, 0}, {"@", -4, 0},
    };
    // "I" and "@" lie just outside A to H on either side, and "h7" shows that the rest of the text
    // is ignored.
    for (const auto& c : servers) {
        SlotRequest r;
        // A value other than 1, so the check below proves that the parser writes the digit.
        r.digit = 3;
        EXPECT_EQ(ConsoleParseServerName(r, c.text, console), c.result) << c.text;
        EXPECT_EQ(r.console, console) << c.text;  // also on failure
        if (c.result == 0) {
            EXPECT_EQ(r.letter, c.letter);
            EXPECT_EQ(r.digit, 1);
            char name[2];
            EXPECT_STREQ(ConsoleServerName(name, r), std::string(1, c.letter).c_str());
        } else {
            EXPECT_EQ(r.result, kConsoleBadSlot);
        }
    }

    // Slots 1 and 6 are expected as A2 and B3: with four slots a server, 6 is the third slot of
    // the second one.
    Disk(1, u"Work");
    Disk(6, u"Data");
    const struct {
        const char* text;
        int32_t result;
        char letter;
        int32_t digit;
    } slots[] = {
        {"b2", 0, 'B', 2}, {"Work", 0, 'A', 2}, {"Data", 0, 'B', 3},
        {"B", -4, 0, 0},   {"B5", -4, 0, 0},    {"work", -4, 0, 0},
    };
    // Slot names match in either case, but disk names do not: "b2" is accepted and "work" is
    // refused although "Work" is present.
    for (const auto& c : slots) {
        SlotRequest r;
        EXPECT_EQ(ConsoleParseSlotOrDisk(r, c.text, console), c.result) << c.text;
        EXPECT_EQ(r.console, console) << c.text;
        EXPECT_EQ(r.result, c.result) << c.text;  // a disk name's slot leaves no refusal behind
        if (c.result == 0) {
            EXPECT_EQ(r.letter, c.letter) << c.text;
            EXPECT_EQ(r.digit, c.digit) << c.text;
        }
    }
}

TEST_F(ConsoleNames, AllIsAnyWordThatBeginsWithIt) {
    for (const char* text : {"all", "ALL", "Allfoo", "aLL", "ALLE"})
        EXPECT_TRUE(ConsoleIsAll(text)) << text;
    for (const char* text : {"al", "A", "", "xall", "a1"})
        EXPECT_FALSE(ConsoleIsAll(text)) << text;
    EXPECT_FALSE(ConsoleIsAll(nullptr));
}

TEST_F(ConsoleNames, AStreamerIsFreeWhileItsSlotLockIsFree) {
    {
        std::lock_guard<FastSem> g(podTableSem);
        podTable[1].kind.store(kSlotStreamer);
    }
    SlotRequest r;
    // The letter keeps its default, with which digit 2 leads to entry 1 of the table.
    r.digit = 2;
    EXPECT_TRUE(ConsoleStreamerFree(r));
    EXPECT_FALSE(ConsoleSlotIsDisk(r));
    // Zero already counts as taken; -1 is the free value.
    SetBusy(podTable[1], 0);  // taken
    EXPECT_FALSE(ConsoleStreamerFree(r));
    SetBusy(podTable[1], -1);
    EXPECT_TRUE(ConsoleStreamerFree(r));
    // A slot that does not exist must not be reported as free.
    r.digit = 5;  // outside the slots
    EXPECT_FALSE(ConsoleStreamerFree(r));
    Disk(0, u"System");
    r.digit = 1;
    EXPECT_TRUE(ConsoleSlotIsDisk(r));
}

}  // namespace
