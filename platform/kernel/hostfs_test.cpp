// Host file-system calls: attributes, the private folder's checks, and a listing
// that never follows a link.
#include "platform/kernel/hostfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/test_files.h"

namespace fs = std::filesystem;

namespace {

class HostFsTest : public ::testing::Test {
  protected:
    // Must stay declared before root_, whose initializer calls it: members are initialized in
    // declaration order.
    TestTempDir temp_;
    const std::string& root_ = temp_.path();
};

TEST_F(HostFsTest, AttributesAndCreateDir) {
    const std::string file = root_ + "/f";
    std::ofstream(file) << "x";
    EXPECT_EQ(TvGetFileAttributes((root_ + "/none").c_str()), kTvFileAttrInvalid);
    EXPECT_EQ(TvGetFileAttributes(file.c_str()), kTvFileAttrNormal);
    // The mask picks out the directory bit, so other attributes of the folder do not affect the
    // check.
    EXPECT_EQ(TvGetFileAttributes(root_.c_str()) & kTvFileAttrDirectory, kTvFileAttrDirectory);
    chmod(file.c_str(), 0444);  // read-only for everyone, root included
    EXPECT_EQ(TvGetFileAttributes(file.c_str()), kTvFileAttrReadOnly);

    EXPECT_EQ(TvCreateDir((root_ + "/d").c_str()), 0);
    EXPECT_EQ(TvCreateDir((root_ + "/d").c_str()), kTvErrAlreadyExists);
    // mkdir reports EEXIST for a regular file too, so the result is the same as for a directory.
    EXPECT_EQ(TvCreateDir(file.c_str()), kTvErrAlreadyExists);
    EXPECT_EQ(TvCreateDir((file + "/below").c_str()), ENOTDIR);
}

TEST_F(HostFsTest, PrivateDirAcceptsOnlyTheUsersClosedDirectory) {
    const std::string fresh = root_ + "/fresh";
    ASSERT_EQ(TvCreatePrivateDir(fresh.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TvCreatePrivateDir(fresh.c_str()), 0);  // exists as it should

    const std::string open = root_ + "/open";
    fs::create_directory(open);
    chmod(open.c_str(), 0755);
    const std::string link = root_ + "/link";
    fs::create_directory_symlink(fresh, link);
    const std::string file = root_ + "/file";
    std::ofstream(file) << "x";
    // Each name exists but fails a different test: 0755 & 077 leaves 055, the link is no real
    // directory although its target would pass, and the file is no directory at all.
    for (const std::string& bad : {open, link, file})
        EXPECT_NE(TvCreatePrivateDir(bad.c_str()), 0) << bad;

    // Copied into a string, because the pointer from getenv may not outlive the setenv below.
    const std::string prev = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
    // The trailing slash checks that the result has one separator, not two.
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TvUserTempPath("zorlo-temp"), "/var/tmp/zorlo-temp-" + std::to_string(geteuid()));
    unsetenv("TMPDIR");
    EXPECT_EQ(TvUserTempPath("zorlo-temp"), "/tmp/zorlo-temp-" + std::to_string(geteuid()));
    if (!prev.empty()) setenv("TMPDIR", prev.c_str(), 1);
}

TEST_F(HostFsTest, ListingShowsLinksAsLinksAndDoesNotEnterThem) {
    const std::string dir = root_ + "/dir";
    fs::create_directory(dir);
    std::ofstream(dir + "/file") << "x";
    fs::create_directory(dir + "/sub");
    // The link leads to a directory, so isDir would come out true if the listing followed it.
    fs::create_directory_symlink(root_, dir + "/up");
    std::vector<TvDirEntry> entries;
    ASSERT_EQ(TvListDir(dir.c_str(), &entries), 0);
    // Looks entries up by name, since the order of a listing is not defined.
    auto find = [&](const char* name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const TvDirEntry& e) { return e.name == name; });
    };
    ASSERT_NE(find("."), entries.end());
    ASSERT_NE(find(".."), entries.end());
    EXPECT_TRUE(find("sub")->isDir);
    EXPECT_FALSE(find("file")->isDir);
    EXPECT_TRUE(find("up")->isLink);
    EXPECT_FALSE(find("up")->isDir);
    // Read after the file was written, so it bounds the time from above; the one-day lower bound
    // would expose a wrong epoch or unit.
    const int64_t now = TvFileTimeNow();
    EXPECT_LE(find("file")->lastWrite, now);
    EXPECT_GT(find("file")->lastWrite, now - kTvFileTimePerDay);

    // The call clears entries before it opens the path, so results of find must not be used after
    // this.
    EXPECT_NE(TvListDir((dir + "/up").c_str(), &entries), 0);  // not followed
    EXPECT_EQ(TvListDir((root_ + "/none").c_str(), &entries), ENOENT);
}

}  // namespace
