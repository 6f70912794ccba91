// Backup host files: the set's name, and the lead a reader accepts.
#include "diskserver/service/backupfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diskserver/store/podfixture.h"

namespace {

// Returning the array as a string relies on BackupSetName putting a terminator inside it.
std::u16string SetName(const char16_t* volume, const char16_t* subtree, const char16_t* suffix) {
    MChar name[kTapeNameUnits];
    BackupSetName(volume, subtree, suffix, name);
    return name;
}

TEST(BackupFile, SetNames) {
    EXPECT_EQ(SetName(u"Work", nullptr, nullptr), u"Work Backup");
    EXPECT_EQ(SetName(u"Work", nullptr, u" Desktops"), u"Work Backup") << "no suffix for a volume";
    EXPECT_EQ(SetName(nullptr, u"Work|Desktops|Alpha", u" Desktops"),
              u"Desktops|Alpha Desktops Backup");
    EXPECT_EQ(SetName(nullptr, u"Work", u" Desktops"), u" Desktops Backup") << "no '|'";
    // The leading part is cut so that the tail stays whole in 99 characters.
    const std::u16string longPath = u"W|" + std::u16string(150, u'x');
    // The tail is 12 + 7 = 19 units, so 80 of the 150 x's are kept.
    const std::u16string cut = SetName(nullptr, longPath.c_str(), u" File Drawer");
    EXPECT_EQ(cut.size(), kTapeNameUnits - 1);
    EXPECT_EQ(cut, std::u16string(99 - 19, u'x') + u" File Drawer Backup");
}

TEST(BackupFile, AReaderTakesOnlyALeadOf210AndAWholeHeader) {
    TempDir dir;
    const std::string path = dir.path() + "/set.bak";
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.sequence = 1;
    MStrCpy(h.name, u"Work Backup");
    XferFile* file = nullptr;
    int32_t host = 0;
    // No stream is written between start and end, since the reader under test looks no further
    // than the lead.
    ASSERT_EQ(BackupFileStart(BackupPartialPath(path), &h, &file, &host), 0);
    ASSERT_EQ(BackupFileEnd(file, BackupPartialPath(path), 0, &host), 0);
    ASSERT_EQ(BackupFilePlace(BackupPartialPath(path), path), 0);

    TapeVolumeHeader read;
    uint32_t lead = 0;
    ASSERT_EQ(BackupFileOpen(path, &file, &read, &host, &lead), 0);
    XferFileClose(file);
    EXPECT_EQ(lead, kBackupFileLeadBytes);
    EXPECT_EQ(0, MStrCmp(read.name, u"Work Backup"));

    // 0xD3 is 211. Put over the low byte of the little-endian 210, it spoils the word alone; the
    // reader stops there with 4 bytes counted, although a whole header follows.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('\xD3');
    EXPECT_EQ(BackupFileOpen(path, &file, &read, &host, &lead), kBackupFileBadLead);
    EXPECT_EQ(lead, 4u);
    // Now the word is right, 0xD2 being 210, but the file ends after it, so it is the header read
    // that fails.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write("\xD2\0\0\0", 4);
    EXPECT_EQ(BackupFileOpen(path, &file, &read, &host, &lead), kBackupFileBadLead);
    EXPECT_EQ(lead, 4u) << "a header cut short";
    // A missing file fails at the open, before a byte is read, and -2 is the host status expected
    // for it. `file` was nulled by the failure before this one and must still be null.
    EXPECT_EQ(BackupFileOpen(path + ".none", &file, &read, &host, &lead), kBackupFileNoOpen);
    EXPECT_EQ(host, -2);
    EXPECT_EQ(file, nullptr);
}

}  // namespace
