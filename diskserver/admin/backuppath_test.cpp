// The backup folder and the check of the names given for its host files.
#include "diskserver/admin/backuppath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/kernel/test_env.h"

namespace fs = std::filesystem;

namespace {

// Checks BackupFolder and BackupHostPath against a real directory tree, since where a link leads
// shows only on disk. SetUp makes a root with an outside directory and points ZORLO_BACKUP_DIR at
// a backups folder that does not exist yet; the first BackupFolder call of each test makes it.
// TearDown drops the setting and removes the tree.
class BackupPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at once out of each other's tree.
        root = fs::temp_directory_path() / ("zorlo-backuppath-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "outside");
        folder = (root / "backups").string();
        env.emplace("ZORLO_BACKUP_DIR", folder);
    }
    void TearDown() override {
        env.reset();
        fs::remove_all(root);
    }

    fs::path root;
    std::string folder;
    std::optional<ScopedEnv> env;
};

TEST_F(BackupPathTest, TheFolderIsMadePrivateWhenMissingAndDefaultsToTheInstallation) {
    EXPECT_EQ(BackupFolder(), folder);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ScopedEnv none("ZORLO_BACKUP_DIR", nullptr);
    // The install directory is missing too, so BackupFolder has to make this parent before BACKUP
    // itself.
    ScopedEnv install("ZORLO_DIR", (root / "install").string());
    EXPECT_EQ(BackupFolder(), (root / "install" / "BACKUP").string());
}

TEST_F(BackupPathTest, NamesStayInsideTheFolder) {
    ASSERT_EQ(BackupFolder(), folder);
    fs::create_directories(fs::path(folder) / "sub");
    fs::create_symlink(root / "outside", fs::path(folder) / "out");
    // outside/gone is never made, so Resolved has to read this link by hand to see where it leads.
    fs::create_symlink(root / "outside" / "gone", fs::path(folder) / "dangling");
    fs::create_symlink(root / "outside" / "x", fs::path(folder) / "y.partial");
    fs::create_symlink(fs::path(folder) / "sub", fs::path(folder) / "here");
    fs::create_symlink(folder, root / "alias");
    const std::string inside = folder + "/a.bak";
    const std::string kLong = "sub/" + std::string(200, 'n') + "/" + std::string(276, 'n');
    struct Case {
        std::string name;
        std::string expected;  // "" for a refusal
    };
    // Accepted names come back below the canonical folder, so these paths match only when no link
    // leads to the temporary directory.
    const Case cases[] = {
        {"a.bak", inside},
        {"./sub//b.bak", folder + "/sub/b.bak"},
        {inside, inside},
        {(root / "alias" / "a.bak").string(), ""},  // a link to the folder is not the folder
        {"here/c.bak", folder + "/here/c.bak"},     // a link that stays inside
        {"../x", ""},
        {"sub/../../x", ""},
        {"sub/../a.bak", ""},  // ".." at all
        {(root / "outside" / "x").string(), ""},
        {"/etc/passwd", ""},
        {"out/x", ""},
        {"dangling", ""},
        {"y", ""},  // its partial file leads out
        {"sub/", ""},
        {".", ""},
        {"", ""},
        {kLong, folder + "/" + kLong},  // 481 bytes, the field's NUL after them
        {kLong + "n", ""},
    };
    for (const Case& c : cases) {
        // BackupHostPath assigns its output only after the last check, so a refusal must leave
        // this text.
        std::string host = "unchanged";
        const int32_t rc = BackupHostPath(c.name.c_str(), &host);
        if (c.expected.empty()) {
            EXPECT_EQ(rc, EACCES) << c.name;
            EXPECT_EQ(host, "unchanged") << c.name;
        } else {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_EQ(host, c.expected) << c.name;
        }
    }
    // y.partial and out/x both lead to this file.
    EXPECT_FALSE(fs::exists(root / "outside" / "x")) << "a check makes nothing";
}

}  // namespace
