// Core's file and environment operations.
#include "core/coreutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/coretrace.h"
#include "core/t611.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/net/sysarea/corestatus.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory. dir_ refers to the path held by temp_, so temp_ has
// to be declared first, as members are built in the order of declaration.
class CoreUtilTest : public ::testing::Test {
  protected:
    // Runs after every test, also when a failed ASSERT has ended it early, so the log opened by
    // the delete test is closed in either case.
    void TearDown() override { T611Term(); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TestTempDir temp_;
    const std::string& dir_ = temp_.path();
};

TEST_F(CoreUtilTest, CheckFileAndDeleteFile) {
    const std::string file = Write("f", "x");
    const std::string readOnly = Write("ro", "x");
    // Mode 0444 takes the owner's write permission away, which is what the check reports as
    // read-only.
    chmod(readOnly.c_str(), 0444);
    struct Case {
        std::string path;
        bool wantDir;
        int32_t rc;
    };
    // The last row asks for an entry below a regular file; the host refuses such a path and the
    // check reports it as not found, not as a wrong kind.
    const Case cases[] = {
        {dir_ + "/none", false, kCoreFileNotFound},
        {file, false, kCoreOk},
        {file, true, kCoreNotDirectory},
        {dir_, false, kCoreNotFlatFile},
        {dir_, true, kCoreOk},
        {readOnly, false, kCoreReadOnly},
        {file + "/below", false, kCoreFileNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreCheckFile(c.path.c_str(), c.wantDir), c.rc) << c.path << " " << c.wantDir;

    EXPECT_EQ(CoreCheckCreateDir((dir_ + "/made").c_str()), kCoreOk);
    EXPECT_TRUE(fs::is_directory(dir_ + "/made"));
    // The parent is a regular file, so the check answers "not found" and the creation that follows
    // fails.
    EXPECT_EQ(CoreCheckCreateDir((file + "/below").c_str()), kCoreMkdirFailed);

    // A missing file answers 8010 and leaves no trace in the log.
    const std::string log = dir_ + "/log";
    // The log has to be open here, or the unchanged size below would prove nothing.
    ASSERT_EQ(T611Init(log.c_str(), (dir_ + "/old").c_str(), nullptr, 0, 12, ~0u, ~0u, ~0u), 0);
    const auto before = fs::file_size(log);
    EXPECT_EQ(CoreDeleteFile((dir_ + "/none").c_str()), kCoreFileNotFound);
    EXPECT_EQ(fs::file_size(log), before);
    EXPECT_EQ(CoreDeleteFile(file.c_str()), kCoreOk);
    EXPECT_FALSE(fs::exists(file));
    // A directory is refused by the check before any removal is tried, so the fixture's directory
    // survives.
    EXPECT_EQ(CoreDeleteFile(dir_.c_str()), kCoreNotFlatFile);
}

TEST_F(CoreUtilTest, EnvironmentWords) {
    // Eight bytes hold seven characters and the terminator, which puts the limit between the last
    // two rows of the table.
    char buf[8];
    struct Case {
        const char* value;  // null: unset
        int32_t rc;
        const char* word;
    };
    const Case cases[] = {{nullptr, kCoreEnvUndefined, ""}, {"   ", kCoreEnvEmpty, ""},
                          {"", kCoreEnvEmpty, ""},          {"  3 4", kCoreOk, "3"},
                          {"1234567", kCoreOk, "1234567"},  {"12345678", kCoreBadValue, ""}};
    for (const Case& c : cases) {
        ScopedEnv env("ZORLO_UTIL_TEST", c.value);
        // The filler shows whether the buffer was really cleared: after "12345678" is refused, the
        // text must be empty with no part of the word in it.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(CoreGetEnvironValue("ZORLO_UTIL_TEST", buf, sizeof buf), c.rc)
            << (c.value ? c.value : "(unset)");
        // An unset variable returns before the buffer is cleared, so it still holds eight '#' and
        // no terminator; comparing it as a string would read past its end.
        if (c.rc != kCoreEnvUndefined) {
            EXPECT_STREQ(buf, c.word);
        }
    }
}

TEST_F(CoreUtilTest, PathParts) {
    struct Case {
        const char* path;
        const char* base;
        const char* ext;
        bool exe;
        bool abs;
    };
    // "/a.b/pane" shows that a dot in a directory gives no extension, and "/x/" that a path ending
    // in a slash has an empty base name, which counts as a program because it holds no dot.
    const Case cases[] = {
        {"/opt/zorlo/bin/vd", "vd", "", true, true},
        {"bin/VD.EXE", "VD.EXE", "EXE", true, false},
        {"/a.b/pane", "pane", "", true, true},
        {"lib/zorlo.dll", "zorlo.dll", "dll", false, false},
        {"syslist", "syslist", "", true, false},
        {"/x/", "", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoreBaseName(c.path), c.base) << c.path;
        EXPECT_EQ(CoreFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(CoreIsExeFile(c.path), c.exe) << c.path;
        EXPECT_EQ(CoreIsAbsPath(c.path), c.abs) << c.path;
    }
}

TEST_F(CoreUtilTest, FindSameAndCopy) {
    // 10000 bytes are more than the 8192 of the copy buffer, so the copy takes two reads, of 8192
    // and 1808 bytes.
    const std::string a = Write("a.dat", std::string(10000, 'a'));
    const std::string b = dir_ + "/b.dat";
    struct Case {
        const char* what;
        int32_t rc;
        // A plain function pointer takes only lambdas without captures, so the paths are passed as
        // arguments.
        int32_t (*run)(const std::string& a, const std::string& b, const std::string& dir);
    };
    // The rows must run in this order: the first makes b.dat, and the comparisons after it work on
    // that copy.
    const Case cases[] = {
        {"copy over a missing file", kCoreOk,
         [](const std::string& a, const std::string& b, const std::string&) {
             return CoreCopyFile(a.c_str(), b.c_str());
         }},
        {"the copy has the source's bytes", 0,
         [](const std::string& a, const std::string& b, const std::string&) {
             std::ifstream ia(a), ib(b);
             std::stringstream sa, sb;
             sa << ia.rdbuf();
             sb << ib.rdbuf();
             return sa.str() == sb.str() ? 0 : 1;
         }},
        {"a copy without the time is not the same file", -1,
         [](const std::string& a, const std::string& b, const std::string&) {
             // The sizes are equal by now, so an hour's difference in time alone must make the
             // answer -1.
             fs::last_write_time(b, fs::last_write_time(a) - std::chrono::hours(1));
             return CoreSameFile(a.c_str(), b.c_str());
         }},
        {"with the time it is", 0,
         [](const std::string& a, const std::string& b, const std::string&) {
             fs::last_write_time(b, fs::last_write_time(a));
             return CoreSameFile(a.c_str(), b.c_str());
         }},
        {"a missing source", kCoreReadFailed,
         [](const std::string&, const std::string& b, const std::string& dir) {
             // The source is opened first, so this failure comes before b.dat would be emptied.
             return CoreCopyFile((dir + "/none").c_str(), b.c_str());
         }},
        {"a destination that cannot be made", kCoreWriteFailed,
         [](const std::string& a, const std::string&, const std::string& dir) {
             return CoreCopyFile(a.c_str(), (dir + "/none/x").c_str());
         }},
        {"a pattern that finds", 0,
         [](const std::string&, const std::string&, const std::string& dir) {
             // '?' takes the one letter before the dot and '*' the rest after "d", so a.dat and
             // b.dat both match.
             return CoreFindFile((dir + "/?.d*").c_str());
         }},
        {"a pattern that does not", -1,
         [](const std::string&, const std::string&, const std::string& dir) {
             return CoreFindFile((dir + "/*.exe").c_str());
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(a, b, dir_), c.rc) << c.what;
}

}  // namespace
