/*
 * Checks how DiskGetPaths turns the two environment variables into up to four drive letters and
 * pod paths, and how DiskDataFileName builds the name of a data file in a pod folder. ScopedEnv
 * sets or unsets the variables around each call, so the results rest on the values in the test and
 * not on the machine. The table test covers list parsing; the others cover no configuration at
 * all, items too long for a slot, and the file names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diskserver/store/diskio.h"
#include "platform/kernel/test_env.h"

namespace {

struct PathsCase {
    const char* fsPaths;   // null: unset
    const char* fsDrives;  // null: unset
    const char* letters;   // expected letters of the four slots, '-' for 0
    const char* paths[4];
};

}  // namespace

TEST(DiskGetPaths, ReadsSlotsFromTheEnvironment) {
    ScopedEnv home("ZORLO_TEST_PODROOT", "/srv/pods");
    // When both lists are given, the paths win: "C" is ignored beside "  D:\pod,/x", and slot 0
    // takes D from its own path while slot 1 gets D by position. In "/a,,   ,/b" one blank entry
    // vanishes and the other holds a slot with letter 0, so /b lands in slot 2 with E.
    const PathsCase cases[] = {
        {nullptr, "C,D", "CD--", {"C:\\", "D:\\", "", ""}},
        {nullptr, ",E,,F,", "EF--", {"E:\\", "F:\\", "", ""}},
        {"/a,/b,/c,/d,/e", nullptr, "CDEF", {"/a", "/b", "/c", "/d"}},
        {"  D:\\pod,/x", "C", "DD--", {"D:\\pod", "/x", "", ""}},
        {"%ZORLO_TEST_PODROOT%/one,%ZORLO_TEST_NOT_SET%/two",
         nullptr,
         "CD--",
         {"/srv/pods/one", "%ZORLO_TEST_NOT_SET%/two", "", ""}},
        {"/a,,   ,/b", nullptr, "C-E-", {"/a", "", "/b", ""}},
        {"100%,/b", nullptr, "CD--", {"100%", "/b", "", ""}},
    };
    for (const PathsCase& c : cases) {
        SCOPED_TRACE(std::string(c.fsPaths ? c.fsPaths : "(unset)") + " / " +
                     (c.fsDrives ? c.fsDrives : "(unset)"));
        ScopedEnv p("ZORLO_FS_PATHS", c.fsPaths);
        ScopedEnv d("ZORLO_FS_DRIVES", c.fsDrives);
        // The stale values show that the call also clears the slots it has no item for.
        uint8_t letters[4] = {9, 9, 9, 9};
        char paths[4][kPodPathChars + 1] = {"junk", "junk", "junk", "junk"};
        ASSERT_EQ(DiskGetPaths(letters, paths, 4), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(letters[i], c.letters[i] == '-' ? 0 : c.letters[i]) << "slot " << i;
            EXPECT_STREQ(paths[i], c.paths[i]) << "slot " << i;
        }
    }
}

TEST(DiskGetPaths, NeitherVariableIsMinusOne) {
    ScopedEnv p("ZORLO_FS_PATHS", nullptr);
    ScopedEnv d("ZORLO_FS_DRIVES", nullptr);
    uint8_t letters[4];
    char paths[4][kPodPathChars + 1];
    EXPECT_EQ(DiskGetPaths(letters, paths, 4), -1);
}

TEST(DiskGetPaths, OverlongExpansionKeepsTheItemCutTo260) {
    // Both values are 300 characters, past kPodPathChars, but end differently: a variable whose
    // expansion does not fit leaves its item unexpanded, while a plain long item is cut.
    const std::string longValue(300, 'v');
    ScopedEnv big("ZORLO_TEST_BIG", longValue.c_str());
    const std::string longItem = "/" + std::string(299, 'p');
    const std::string list = "%ZORLO_TEST_BIG%," + longItem;
    ScopedEnv p("ZORLO_FS_PATHS", list.c_str());
    uint8_t letters[4];
    char paths[4][kPodPathChars + 1];
    ASSERT_EQ(DiskGetPaths(letters, paths, 4), 0);
    EXPECT_STREQ(paths[0], "%ZORLO_TEST_BIG%");
    EXPECT_EQ(std::string(paths[1]), longItem.substr(0, kPodPathChars));
}

TEST(DiskDataFileName, NamesDataFilesInThePodFolder) {
    EXPECT_EQ(DiskDataFileName("/p/pod", 0), "/p/pod/ZORLO_FS");
    EXPECT_EQ(DiskDataFileName("/p/pod/", 1), "/p/pod/ZORLO_FS.1");
    // Backslashes come out as slashes, and only numbers above 0 add a suffix.
    EXPECT_EQ(DiskDataFileName("C:\\pods\\a", 12), "C:/pods/a/ZORLO_FS.12");
}
