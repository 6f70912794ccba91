// The switches of the transfer and image commands, and the host-file names
// they take.
#include "diskserver/admin/transfercmds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diskserver/admin/admintestkit.h"
#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/installcmds.h"
#include "diskserver/admin/installtape.h"
#include "diskserver/admin/slottransfer.h"
#include "platform/kernel/test_env.h"

namespace fs = std::filesystem;

namespace {

// One row of a switch table: the switches as typed, without their leading slash, and the request
// they must leave behind. A row that omits the refusal expects the switches to be accepted.
struct Expected {
    std::vector<const char*> switches;
    uint32_t flags;
    int32_t days;
    std::string scope;
    SwitchRefusal refusal = SwitchRefusal::kNone;
};

// 250 characters exceed kConsoleScopeChars (199) even before a prefix is added.
const std::string kLongName(250, 'a');

TEST(TransferSwitches, Backup) {
    const std::string longScope = "d:" + kLongName;
    // The prefix "File Drawers|" takes 13 characters, so 186 of text make a scope of exactly 199,
    // the longest accepted; one more makes 200 and is refused.
    const std::string widest = "l:" + std::string(kConsoleScopeChars - 13, 'b');
    const std::string widerByOne = widest + "b";
    // A second scope switch leaves the scope alone but still sets its own bit, because the scope
    // is not empty by then: "d::Alpha" with "l:Beta" gives 0x2 | 0x4 | 0x8 = 0xE.
    const Expected cases[] = {
        {{}, 0x2, -1, ""},
        {{"f", "i"}, 0x3, -1, ""},
        {{"i:d"}, 0x2, -2, ""},
        {{"I:D"}, 0x2, -2, ""},
        {{"i:w"}, 0x2, -1, ""},
        {{"i:0"}, 0x2, -1, ""},
        {{"i:3"}, 0x2, 3, ""},
        {{"i:-x12"}, 0x2, 12, ""},  // what is not d, w or a digit is skipped
        {{"i:100000"}, 0x2, 100000, ""},
        {{"i:3000000000"}, 0x2, -1, "", SwitchRefusal::kDaysTooLarge},
        {{"d:Alpha"}, 0x6, -1, "Desktops|Alpha"},
        {{"D:Desktops|Alpha"}, 0x6, -1, "Desktops|Alpha"},
        {{"d:desktops|Alpha"}, 0x6, -1, "Desktops|desktops|Alpha"},  // the prefix by case
        {{"d::Alpha", "l:Beta"}, 0xE, -1, "Desktops|Alpha"},         // the first scope stays
        {{"l:Plans"}, 0xA, -1, "File Drawers|Plans"},
        {{"s", "x"}, 0x22, -1, ""},
        {{widest.c_str()}, 0xA, -1, "File Drawers|" + widest.substr(2)},
        {{widerByOne.c_str()}, 0x2, -1, "", SwitchRefusal::kScopeTooLong},
        {{longScope.c_str()}, 0x2, -1, "", SwitchRefusal::kScopeTooLong},
    };
    for (const Expected& c : cases) {
        TransferRequest t = ConsoleTransferRequest(nullptr);
        // ConsoleTransferRequest leaves the flags at 0, while the backup switches expect to start
        // from the default 0x2.
        t.flags = kBackupFlagIncremental;
        const std::string what = c.switches.empty() ? "(none)" : c.switches[0];
        EXPECT_EQ(ConsoleBackupSwitches(c.switches, t), c.refusal) << what;
        // After a refusal the request is not compared, so the flags and days in those rows are
        // only placeholders.
        if (c.refusal != SwitchRefusal::kNone) continue;
        EXPECT_EQ(t.flags, c.flags) << what;
        EXPECT_EQ(t.days, c.days) << what;
        EXPECT_EQ(t.scope, c.scope) << what;
        EXPECT_EQ(t.start, 1) << what;
    }
    // More days than the clock has run: the backup's limit is time 0, never
    // a time that wrapped into the future.
    EXPECT_EQ(BackupTimeLimit(1700000000, 100000), 0u);
    // The product of days and 86400 is far beyond 32 bits here.
    EXPECT_EQ(BackupTimeLimit(1700000000, INT32_MAX), 0u);
    EXPECT_EQ(BackupTimeLimit(1700000000, 3), 1700000000u - 3 * 86400);
}

TEST(TransferSwitches, RestoreAndImages) {
    // The days column is not compared for these rows. 0x19 is here (0x1), verify (0x8) and direct
    // (0x10); 0x6 again shows both scope bits set with the first scope kept.
    const Expected restores[] = {
        {{}, 0x0, -1, ""},
        {{"c", "T", "s"}, 0x19, -1, ""},
        {{"d:Ann"}, 0x2, -1, "Desktops|Ann"},
        {{"l:File Drawers|Plans", "d:Ann"}, 0x6, -1, "File Drawers|Plans"},
    };
    for (const Expected& c : restores) {
        TransferRequest t = ConsoleTransferRequest(nullptr);
        EXPECT_EQ(ConsoleRestoreSwitches(c.switches, t), SwitchRefusal::kNone);
        EXPECT_EQ(t.flags, c.flags);
        EXPECT_EQ(t.scope, c.scope);
    }
    // Order matters for "u" and "I": the later "I" clears the update flag. An unknown letter such
    // as "x" changes nothing and still counts as accepted.
    const Expected images[] = {
        {{}, 0x0, -1, ""},
        {{"u"}, kImageUpdate, -1, ""},
        {{"u", "I"}, 0x0, -1, ""},
        {{"p", "x"}, kImageKeep, -1, ""},
        {{"f:Overlays|nt"}, kImageScope, -1, "Overlays|nt"},
        {{"F:nt", "u"}, kImageScope | kImageUpdate, -1, "Overlays|nt"},
        {{"f:nt", "f:other"}, kImageScope, -1, "Overlays|nt"},
    };
    for (const Expected& c : images) {
        TransferRequest t = ConsoleTransferRequest(nullptr);
        for (const char* s : c.switches)
            EXPECT_TRUE(ConsoleImageSwitch(s, t)) << s;
        EXPECT_EQ(t.flags, c.flags);
        EXPECT_EQ(t.scope, c.scope);
    }
    // "Overlays|" and 250 characters are too long, and the refusal must leave neither a partial
    // scope nor its flag.
    TransferRequest t = ConsoleTransferRequest(nullptr);
    EXPECT_FALSE(ConsoleImageSwitch(("f:" + kLongName).c_str(), t));
    EXPECT_EQ(t.scope, std::string());
    EXPECT_EQ(t.flags, 0u);
}

// The names a command gives its host-file half: checked whole, before
// anything is asked, by the operations' own check.
TEST(TransferSwitches, HostFileNamesStayInTheBackupFolder) {
    // The process id keeps test programs running at the same time out of each other's directories.
    const fs::path root =
        fs::temp_directory_path() / ("zorlo-transfercmds-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "outside");
    const std::string folder = (root / "backups").string();
    ScopedEnv env("ZORLO_BACKUP_DIR", folder);
    // The test does not create the backup folder itself, yet the symlink below needs it to exist,
    // so this call must come first.
    ASSERT_EQ(BackupFolder(), folder);
    // A link inside the folder that leads out of it: "out/x.bak" has no ".." and is not absolute,
    // so only a check that resolves links can refuse it.
    fs::create_symlink(root / "outside", fs::path(folder) / "out");
    admintest::ConsoleCapture capture;

    SlotRequest half;
    std::string path;
    ASSERT_TRUE(ConsoleHostFile(half, "nightly.bak", &path));
    EXPECT_EQ(path, folder + "/nightly.bak");
    EXPECT_EQ(half.kind, kSlotKindHostFile);
    EXPECT_EQ(std::string(half.name), "nightly.bak");
    EXPECT_EQ(half.letter, 'A');
    EXPECT_EQ(half.digit, 1);
    EXPECT_EQ(capture.Printed(), "");

    const std::string outside = (root / "outside" / "x.bak").string();
    // A name of kBackupNameBytes characters must already be refused, yet the report has to show it
    // uncut.
    const std::string tooLong(kBackupNameBytes, 'n');
    for (const std::string& name : {std::string("../x.bak"), std::string("a/../../x.bak"), outside,
                                    std::string("out/x.bak"), tooLong}) {
        // Each search below must see only the message of its own name.
        capture.Clear();
        SlotRequest refused;
        EXPECT_FALSE(ConsoleHostFile(refused, name.c_str(), &path)) << name;
        EXPECT_EQ(refused.result, kConsoleFileOpenFailed) << name;
        EXPECT_EQ(refused.detail, -EACCES) << name;
        const std::string printed = capture.Printed();
        // The typed name, whole, and the host's text.
        EXPECT_NE(printed.find("unable to open file '" + name + "'.\r\n" + std::strerror(EACCES)),
                  std::string::npos)
            << printed;
    }
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    // The link is removed as a link, without following it.
    fs::remove_all(root);
}

}  // namespace
