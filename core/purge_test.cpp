// The purge of old entries: what goes and what stays, links never followed.
#include "core/purge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/test_files.h"

namespace fs = std::filesystem;

namespace {

// One tree holds each case, aged or fresh: file, empty directory, filled directory and link.
TEST(Purge, OldEntriesGoNewOnesAndWhatLinksNameStay) {
    TestTempDir dir;
    const std::string& root = dir.path();
    const std::string temp = root + "/temp";
    const std::string outside = root + "/outside";
    fs::create_directories(temp);
    fs::create_directories(outside + "/deep");
    std::ofstream(outside + "/keep") << "k";
    // Older than the limit on purpose: if a link were followed, these would be deleted.
    ASSERT_TRUE(TestAgePath(outside + "/keep", 30));
    ASSERT_TRUE(TestAgePath(outside + "/deep", 30));

    std::ofstream(temp + "/old") << "o";
    std::ofstream(temp + "/new") << "n";
    fs::create_directory(temp + "/oldEmpty");
    fs::create_directory(temp + "/oldWithNew");
    std::ofstream(temp + "/oldWithNew/new") << "n";
    std::ofstream(temp + "/oldWithNew/old") << "o";
    fs::create_directory(temp + "/oldWithOld");
    std::ofstream(temp + "/oldWithOld/old") << "o";
    fs::create_directory_symlink(outside, temp + "/oldLink");
    fs::create_directory_symlink(outside, temp + "/newLink");
    // Aged only after everything is created, because adding a file renews the time of its
    // directory.
    for (const char* old : {"old", "oldWithNew/old", "oldWithOld/old", "oldEmpty", "oldWithNew",
                            "oldWithOld", "oldLink"})
        ASSERT_TRUE(TestAgePath(temp + "/" + old, 3));

    EXPECT_EQ(CorePurgeDir(temp.c_str(), nullptr, 1), 1);
    // oldWithOld goes only if it is emptied first and then judged by its time before that.
    for (const char* gone : {"old", "oldEmpty", "oldWithNew/old", "oldWithOld", "oldLink"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp + "/" + gone))) << gone;
    // symlink_status looks at the link itself, not at its target. oldWithNew is old too, but the
    // new file keeps it from being removed.
    for (const char* stays : {"new", "oldWithNew", "oldWithNew/new", "newLink"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp + "/" + stays))) << stays;
    // What the links named is untouched, old as it is.
    EXPECT_TRUE(fs::exists(outside + "/keep"));
    EXPECT_TRUE(fs::exists(outside + "/deep"));

    // A subfolder alone, and what cannot be listed.
    fs::create_directory(temp + "/sub");
    std::ofstream(temp + "/sub/old") << "o";
    ASSERT_TRUE(TestAgePath(temp + "/sub/old", 5));
    EXPECT_EQ(CorePurgeDir(temp.c_str(), "sub", 2), 1);
    EXPECT_FALSE(fs::exists(temp + "/sub/old"));
    // A missing directory and a null one both give 0.
    EXPECT_EQ(CorePurgeDir((root + "/none").c_str(), nullptr, 1), 0);
    EXPECT_EQ(CorePurgeDir(nullptr, nullptr, 1), 0);
    // With 0 days the limit is the present moment, so following the link would delete
    // outside/keep.
    EXPECT_EQ(CorePurgeDir((temp + "/newLink").c_str(), nullptr, 0), 0);  // not followed
    EXPECT_TRUE(fs::exists(outside + "/keep"));
}

}  // namespace
