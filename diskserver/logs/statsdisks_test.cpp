// The table of log kinds and its column titles; the schedule of the disk
// statistics process with its clock, its disks and its runs faked (no
// real waits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskserver/logs/slogkinds.h"
#include "diskserver/logs/statsdisks.h"
#include "platform/glossa/test_msgdir.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/test_env.h"

namespace {

// Checks the log-kind table through its accessors and drives StatsDisksLook against a simulated
// clock. Drive fills a StatsDisks by hand with FakeNode's routines instead of calling
// StatsDisksInit, then turns each returned wait into clock time before the next look. FakeNode's
// state is static because the hooks are plain function pointers; Drive resets it at its start, so
// a test must read the runs before it calls Drive again.
TEST(SLogKinds, TheTableAndItsAccessors) {
    const int32_t columns[kSLogKinds] = {2, 6, 7, 6, 6, 5, 15, 3, 4, 1, 3, 1, 1};
    for (int32_t kind = 0; kind < kSLogKinds; ++kind) {
        SCOPED_TRACE(kind);
        const SLogKind* entry = SLogKindEntry(kind);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->kind, static_cast<uint32_t>(kind));
        EXPECT_EQ(SLogKindVersion(kind), 1);
        EXPECT_EQ(SLogKindColumnCount(kind), columns[kind]);
        EXPECT_EQ(SLogKindFlag(kind, 2), 1);
        for (int32_t c = 0; c < kSLogMaxColumns; ++c) {
            const SLogColumn& col = entry->columns[c];
            if (c < columns[kind]) {
                EXPECT_EQ(col.titleVariant, kSLogTitleVariant);
                EXPECT_GT(col.width, 0u);
                EXPECT_TRUE(col.columnClass == 1 || col.columnClass == 2 || col.columnClass == 4 ||
                            col.columnClass == 6);
            } else {
                EXPECT_EQ(col.titleId, 0u);  // unused descriptors stay empty
            }
        }
        // Column indexes start at 0, so the count itself is the first index past the kind's own
        // columns: for kind 6, with 15 columns, this asks for index 15.
        EXPECT_EQ(SLogColumnWidth(kind, columns[kind]), 0u);
        EXPECT_FALSE(SLogColumnIsDate(kind, columns[kind]));
    }
    // The two numbers just outside the valid range 0 to 12; -1 is also kSLogNewKind, which a state
    // without a kind carries.
    for (const int32_t bad : {-1, 13}) {
        EXPECT_FALSE(SLogKindValid(bad));
        EXPECT_EQ(SLogKindEntry(bad), nullptr);
        EXPECT_EQ(SLogKindColumnCount(bad), 0);
        EXPECT_EQ(SLogKindFlag(bad, 0), 0);
        EXPECT_EQ(SLogColumnWidth(bad, 0), 0u);
    }
    EXPECT_EQ(SLogKindFlag(0, 0), 0);
    EXPECT_EQ(SLogKindFlag(6, 0), 1);
    EXPECT_TRUE(SLogColumnIsDate(0, 0));
    EXPECT_TRUE(SLogColumnClassIs2(0, 1));
    EXPECT_FALSE(SLogColumnClassIs3(8, 1));
    EXPECT_EQ(SLogColumnWidth(12, 0), 200u);
    // The default order of the kinds the system writes.
    EXPECT_EQ(SLogKinds[8].columns[1].orderB, 3u);
    EXPECT_EQ(SLogKinds[0].columns[0].orderA, 3u);
}

TEST(SLogKinds, TitlesComeFromTheTitleCatalogue) {
    ScopedEnv msg("ZORLO_MSG_DIR", std::string(ZORLO_BIN_DIR) + "/../msg");
    EXPECT_EQ(SLogColumnTitle(SLogKindEntry(0), 0), nullptr);
    ASSERT_TRUE(SLogTitlesLoad());
    EXPECT_EQ(std::u16string(SLogColumnTitle(SLogKindEntry(0), 0)), u"Date and Time");
    EXPECT_EQ(std::u16string(SLogColumnTitle(SLogKindEntry(0), 1)), u"Message");
    // Kind 0 has two columns, so index 2 has no title even while the catalogue is loaded.
    EXPECT_EQ(SLogColumnTitle(SLogKindEntry(0), 2), nullptr);
    SLogTitlesUnload();
    EXPECT_EQ(SLogColumnTitle(SLogKindEntry(0), 0), nullptr);
}

TEST(StatsSchedule, HourOfTheSetting) {
    // 25 and -1 are numbers outside 0 to 23 and give the default hour 2. Text without a leading
    // number is 0 to atoi, which is a valid hour, so "x" means midnight and not the default; "7
    // o'clock" stops at the space and gives 7.
    const struct {
        const char* value;
        int32_t hour;
    } cases[] = {
        {nullptr, kStatsNever}, {"25", 2}, {"-1", 2}, {"x", 0}, {"", 0}, {"0", 0}, {"23", 23},
        {"7 o'clock", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(StatsScheduleHour(c.value), c.hour) << (c.value != nullptr ? c.value : "null");
}

// A fake node: a clock that the waits move on, disks that come online at
// a time, and a record of the runs.
struct FakeNode {
    static inline uint32_t clock = 0;
    static inline uint32_t onlineFrom = 0;
    static inline std::vector<std::pair<uint32_t, FileId>> runs;

    static uint32_t Now() { return clock; }
    // Only slot 1 ever has a disk, so one look adds at most one run.
    static FileId Disk(int32_t slot) { return slot == 1 && clock >= onlineFrom ? 0x04020001 : 0; }
    static int32_t ForDisk(StatsDisks*, FileId root) {
        runs.emplace_back(clock, root);
        return 0;
    }
};

// Seconds since 1970 of a local time in January 2024.
uint32_t LocalTime(int day, int hour, int minute) {
    TvTimeParts t;
    t.year = 2024;
    t.month = 1;
    t.day = 10 + day;
    t.hour = hour;
    t.minute = minute;
    return static_cast<uint32_t>(TvMakeLocalTime(t));
}

int LocalHourOf(uint32_t seconds) {
    return TvLocalTime(seconds).hour;
}

// Looks from `start` until `end`, each wait moving the clock on: the waits.
std::vector<uint32_t> Drive(const char* setting, uint32_t start, uint32_t end, uint32_t online) {
    // The catalogue handle starts at 0, so each look within the hour tries to load the catalogue.
    // The token context stays null, which is fine only because ForDisk never uses it.
    StatsDisks run;
    run.hour = StatsScheduleHour(setting);
    run.now = FakeNode::Now;
    run.diskRoot = FakeNode::Disk;
    run.forDisk = FakeNode::ForDisk;
    FakeNode::clock = start;
    FakeNode::onlineFrom = online;
    FakeNode::runs.clear();
    std::vector<uint32_t> waits;
    while (FakeNode::clock < end) {
        waits.push_back(StatsDisksLook(&run));
        // Waits are in milliseconds and the clock in seconds: 900000 moves it by 900, a quarter of
        // an hour.
        FakeNode::clock += waits.back() / 1000;
    }
    return waits;
}

TEST(StatsSchedule, RunsOnceADayInTheHourOfTheSetting) {
    TestMsgDir noCatalogues;  // the fake runs need none
    const struct {
        const char* setting;
        int hour;
    } cases[] = {{"25", 2}, {"x", 0}, {"14", 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // With "14" the looks fall at 5, 20, 35 and 50 past; 14:05 does the run and the next look,
        // at 15:05, is outside the hour. With "x" the first look at 0:05 already runs, and the end
        // at 0:05 of day 3 is exclusive, so there are still three runs.
        Drive(c.setting, LocalTime(0, 0, 5), LocalTime(3, 0, 5), 0);
        ASSERT_EQ(FakeNode::runs.size(), 3u);
        for (const auto& [when, root] : FakeNode::runs) {
            EXPECT_EQ(LocalHourOf(when), c.hour);
            EXPECT_EQ(root, 0x04020001u);
        }
    }
    const std::vector<uint32_t> waits = Drive(nullptr, LocalTime(0, 0, 5), LocalTime(3, 0, 5), 0);
    EXPECT_TRUE(FakeNode::runs.empty());
    for (uint32_t w : waits)
        EXPECT_EQ(w, kStatsLookMs);
}

TEST(StatsSchedule, InTheHourWithoutADiskItLooksEveryQuarterAndDoesTheDiskOnce) {
    TestMsgDir noCatalogues;
    const uint32_t from = LocalTime(0, 2, 0);
    const std::vector<uint32_t> waits = Drive("2", from, LocalTime(0, 23, 0), LocalTime(0, 2, 40));
    // Guards the four-element range below; a fifth wait also shows that looking goes on after the
    // run.
    ASSERT_GE(waits.size(), 5u);
    // 2:00, 2:15, 2:30 without a disk; 2:45 the disk is done, then an hour.
    EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 4),
              (std::vector<uint32_t>{kStatsLookMs, kStatsLookMs, kStatsLookMs, kStatsAfterRunMs}));
    ASSERT_EQ(FakeNode::runs.size(), 1u);
    // The disk is online from 2:40, but the run carries the time of the look that found it.
    EXPECT_EQ(FakeNode::runs[0].first, LocalTime(0, 2, 45));
}

}  // namespace
