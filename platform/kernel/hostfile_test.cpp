// Host files: the sharing a created file denies, a rename that replaces the
// old file in one step, and statuses for what the host refuses.
#include "platform/kernel/hostfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class HostFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorlo-hostfile-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    std::string Contents(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(HostFileTest, CreatedFileIsHeldAloneUntilClosedAndRenamedIntoPlace) {
    std::ofstream(Path("old")) << "previous";
    HostFile out;
    ASSERT_EQ(HostFileCreate(Path("new").c_str(), &out), 0);
    HostFile second;
    EXPECT_EQ(HostFileCreate(Path("new").c_str(), &second), -EACCES);
    ASSERT_EQ(HostFileWrite(&out, "fresh", 5), 0);
    EXPECT_EQ(HostFileSync(&out), 0);
    EXPECT_EQ(HostFileClose(&out), 0);
    EXPECT_EQ(HostFileClose(&out), 0);  // a closed file is ignored

    ASSERT_EQ(HostFileRename(Path("new").c_str(), Path("old").c_str()), 0);
    EXPECT_EQ(Contents("old"), "fresh");
    EXPECT_FALSE(std::filesystem::exists(Path("new")));

    HostFile in;
    ASSERT_EQ(HostFileOpen(Path("old").c_str(), &in), 0);
    char buf[16] = {};
    size_t got = 0;
    EXPECT_EQ(HostFileRead(&in, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "fresh");  // short only at the end
    EXPECT_EQ(HostFileRead(&in, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(HostFileClose(&in), 0);
}

// Appending keeps what the file held; a held file is refused untouched, by
// an append as by a create; a rewound file writes over its start.
TEST_F(HostFileTest, AppendKeepsTheFileAndAHeldOneIsLeftAsItWas) {
    std::ofstream(Path("log")) << "kept ";
    HostFile log;
    ASSERT_EQ(HostFileAppend(Path("log").c_str(), &log), 0);
    HostFile second;
    EXPECT_EQ(HostFileAppend(Path("log").c_str(), &second), -EACCES);
    EXPECT_EQ(HostFileCreate(Path("log").c_str(), &second), -EACCES);
    ASSERT_EQ(HostFileWrite(&log, "more", 4), 0);
    EXPECT_EQ(Contents("log"), "kept more");
    EXPECT_EQ(HostFileClose(&log), 0);

    HostFile fresh;
    ASSERT_EQ(HostFileCreate(Path("log").c_str(), &fresh), 0);
    ASSERT_EQ(HostFileWrite(&fresh, "abcdef", 6), 0);
    ASSERT_EQ(HostFileRewind(&fresh), 0);
    ASSERT_EQ(HostFileWrite(&fresh, "XY", 2), 0);
    EXPECT_EQ(Contents("log"), "XYcdef");
    EXPECT_EQ(HostFileClose(&fresh), 0);
    EXPECT_EQ(HostFileRewind(&fresh), -EBADF);
}

// An exclusive open holds an existing file as a pod's data file is held: a
// second one, or a create, is refused while it is open, and it makes nothing.
TEST_F(HostFileTest, AnExclusiveOpenHoldsAnExistingFileAlone) {
    HostFile f;
    EXPECT_EQ(HostFileOpenExclusive(Path("missing").c_str(), &f), kHostFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
    std::ofstream(Path("pod")) << "data";
    EXPECT_EQ(HostFileOpenExclusive((Path("pod") + "/below").c_str(), &f), kHostFileNotFolder);
    ASSERT_EQ(HostFileOpenExclusive(Path("pod").c_str(), &f), 0);
    HostFile second;
    EXPECT_EQ(HostFileOpenExclusive(Path("pod").c_str(), &second), kHostFileHeld);
    EXPECT_EQ(HostFileCreate(Path("pod").c_str(), &second), -EACCES);
    EXPECT_EQ(Contents("pod"), "data");
    EXPECT_EQ(HostFileClose(&f), 0);
    ASSERT_EQ(HostFileOpenExclusive(Path("pod").c_str(), &second), 0);
    EXPECT_EQ(HostFileClose(&second), 0);
}

TEST_F(HostFileTest, RefusalsAreNegatedHostErrors) {
    HostFile f;
    EXPECT_EQ(HostFileOpen(Path("missing").c_str(), &f), -ENOENT);
    EXPECT_EQ(HostFileCreate(Path("no/such/folder").c_str(), &f), -ENOENT);
    EXPECT_EQ(HostFileRemove(Path("missing").c_str()), -ENOENT);
    EXPECT_EQ(HostFileWrite(&f, "x", 1), -EBADF);
    EXPECT_EQ(HostFileErrorText(-ENOENT), "No such file or directory");
}

}  // namespace
