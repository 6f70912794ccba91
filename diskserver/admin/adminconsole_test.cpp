// The console-output seam: installed calls get the formatted text, cut to
// its bound, and the defaults come back when the table is removed.
#include "diskserver/admin/adminconsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    FsConsoleContext* console;
    std::string text;
};
std::vector<Captured> printed, broadcast;

int32_t Print(FsConsoleContext* c, const char* t) {
    printed.push_back({c, t});
    return 7;
}
int32_t Broadcast(FsConsoleContext* c, const char* t) {
    broadcast.push_back({c, t});
    return 9;
}

TEST(AdminConsole, InstalledCallsGetTheTextAndTheDefaultsComeBack) {
    const AdminConsoleOps ops = {Print, Broadcast};
    AdminSetConsoleOps(&ops);
    auto* console = reinterpret_cast<FsConsoleContext*>(&printed);
    EXPECT_EQ(AdminPrintf(console, "Slot %s: %d%%", "B1", 50), 7);
    EXPECT_EQ(AdminPrintf(nullptr, "%s", std::string(2000, 'x').c_str()), 7);
    EXPECT_EQ(AdminBroadcast(nullptr, "notice"), 9);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].console, console);
    EXPECT_EQ(printed[0].text, "Slot B1: 50%");
    EXPECT_EQ(printed[1].text, std::string(kAdminPrintChars, 'x'));
    ASSERT_EQ(broadcast.size(), 1u);
    EXPECT_EQ(broadcast[0].text, "notice");

    // A table with only a print: the broadcast falls back to nothing.
    const AdminConsoleOps printOnly = {Print, nullptr};
    AdminSetConsoleOps(&printOnly);
    EXPECT_EQ(AdminBroadcast(nullptr, "lost"), 0);
    EXPECT_EQ(broadcast.size(), 1u);

    AdminSetConsoleOps(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AdminPrintf(nullptr, "to the host %d\r\n", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the host 1\r\n");
    EXPECT_EQ(AdminBroadcast(nullptr, "nowhere"), 0);
    EXPECT_EQ(printed.size(), 2u);
}

}  // namespace
