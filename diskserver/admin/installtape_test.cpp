// Installation images: an image installed onto the offline System disk, and
// the refusals before anything is read.
#include "diskserver/admin/installtape.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "diskserver/service/backup.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/dirdelete.h"
#include "platform/kernel/test_env.h"

namespace {

// The volume must be named "System", as InstallFromFile finds its disk by that name.
class InstallTest : public TransferTest {
  protected:
    const char* VolumeName() const override { return "System"; }
    void SetUp() override {
        TransferTest::SetUp();
        // The image's own directory becomes the backup folder, so its bare file name is enough to
        // find it.
        folder.emplace("ZORLO_BACKUP_DIR",
                       std::filesystem::path(image.path()).parent_path().string());
        Vol().diskState = kDiskOffline;
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the setting goes before the base fixture.
        folder.reset();
        TransferTest::TearDown();
    }
    SlotRequest Install(const char* name) {
        SlotRequest r;
        // Starts away from the expected digit, so the later check for 1 shows that the call filled
        // in the slot.
        r.digit = 4;
        InstallFromFile(r, name);
        return r;
    }

    HostStream image;
    std::optional<ScopedEnv> folder;
};

TEST_F(InstallTest, AnImagePutsItsFilesBackBelowTheSystemRoot) {
    const FileId overlays = PutDir(root, "Overlays");
    PutFile(PutDir(overlays, "nt"), "core.exe", Pattern(3000, 1));
    PutFile(root, "readme", Pattern(10, 2));
    const auto before = TreeImage(root);
    ASSERT_EQ(image.Backup(kBackupContents, root), 0);
    ASSERT_EQ(DirRemove(Lookup(root, "Overlays"), 0), 0);
    ASSERT_EQ(DirRemove(Lookup(root, "readme"), 0), 0);
    // The new readme has 20 bytes against 10 in the image, so the tree matches `before` only if
    // the restore replaces a file that already exists.
    PutFile(root, "readme", Pattern(20, 3));  // replaced by the image's

    const std::string name = std::filesystem::path(image.path()).filename().string();
    SlotRequest r = Install(name.c_str());
    EXPECT_EQ(r.result, kConsoleDone) << r.detail;
    EXPECT_EQ(r.digit, 1) << "the System disk's slot";
    EXPECT_EQ(TreeImage(root), before);

    Vol().diskState = kDiskOnline;
    EXPECT_EQ(Install(name.c_str()).result, kConsoleNotOffline);
    Vol().diskState = kDiskOffline;
    r = Install("missing.img");
    EXPECT_EQ(r.result, kConsoleFileOpenFailed);
    EXPECT_EQ(r.detail, -ENOENT);
    // The refusal comes from the name leading out of the folder, with -EACCES instead of the
    // -ENOENT of a missing file.
    r = Install("../outside.img");
    EXPECT_EQ(r.result, kConsoleFileOpenFailed);
    EXPECT_EQ(r.detail, -EACCES);
    {
        // The configured image is taken as it stands, wherever it lies.
        ScopedEnv other("ZORLO_BACKUP_DIR", image.path() + ".elsewhere");
        ScopedEnv configured("ZORLO_INSTALL_FILE", image.path());
        EXPECT_EQ(Install(image.path().c_str()).result, kConsoleDone);
        // The bare name is not the configured string, so it is looked for in the changed folder
        // and not found.
        EXPECT_EQ(Install(name.c_str()).result, kConsoleFileOpenFailed);
    }
    // Without a disk of the right name the same image is refused before it is opened; the name is
    // put back afterwards.
    MStrCpy(Vol().header.name, u"Work");
    EXPECT_EQ(Install(name.c_str()).result, kConsoleNoSystemDisk);
    MStrCpy(Vol().header.name, u"System");
}

TEST_F(InstallTest, AStreamThatIsNotAnImageIsRefusedAfterItsFirstRecord) {
    // The file opens, so the failure has to come from the restore, with its negative status as the
    // detail.
    image.SetBytes({1, 2, 3, 4, 5});
    const std::string name = std::filesystem::path(image.path()).filename().string();
    const SlotRequest r = Install(name.c_str());
    EXPECT_EQ(r.result, kConsoleFileReadFailed);
    EXPECT_LT(r.detail, 0);
}

}  // namespace
