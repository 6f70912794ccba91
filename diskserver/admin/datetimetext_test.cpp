// Date texts of the listings: the format, and a text that stays its
// process's own while other processes ask for theirs.
#include "diskserver/admin/datetimetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

std::string Expected(uint32_t time) {
    const TvTimeParts t = TvLocalTime(time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", t.hour, t.minute, t.second,
                  t.month, t.day, t.year % 100);
    return text;
}

TEST(DateTimeText, LocalTimeInShortForm) {
    for (uint32_t time : {0u, 946684799u, 1700000000u, 4102444800u}) {
        const std::string text = DateTimeText(time);
        EXPECT_EQ(text, Expected(time));
        EXPECT_EQ(text.size(), 17u) << text;
    }
}

TEST(DateTimeText, EachProcessKeepsItsOwnText) {
    const char* mine = DateTimeText(1700000000u);
    const std::string before = mine;
    std::string theirs;
    std::thread other([&] { theirs = DateTimeText(946684799u); });
    other.join();
    EXPECT_EQ(std::string(mine), before);
    EXPECT_EQ(theirs, Expected(946684799u));
    EXPECT_NE(theirs, before);
}

TEST(DateTimeText, NowIsTheSystemTimeOfDay) {
    char pattern[] = "/tmp/zorlo-datetext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("ZORLO_RUNTIME_DIR", pattern, 1);
    ASSERT_EQ(CoreCreateShm(nullptr), 0);
    // A time of day set far from the host clock: the text follows the system's.
    ASSERT_EQ(CoreSetSysTod(946684799u), 0);
    const std::string now = DateTimeTextNow();
    CoreGlobalDataDetach();
    std::filesystem::remove_all(pattern);
    // The clock may pass a second between the set and the read.
    EXPECT_TRUE(now == Expected(946684799u) || now == Expected(946684800u)) << now;
}

}  // namespace
