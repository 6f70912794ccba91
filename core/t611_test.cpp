// The local log: the entry filter, stamps, wrapping, the roll-over and the
// hexadecimal dump.
#include "core/t611.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/runtimedir.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"

namespace fs = std::filesystem;

namespace {

// Each test logs into its own temporary folder. TearDown closes the log before that folder goes
// away, and does no harm after a test that already called T611Term, because no file is open then.
class T611Test : public ::testing::Test {
  protected:
    void TearDown() override { T611Term(); }
    int32_t Init(uint32_t limit, uint32_t options, uint32_t level, uint32_t cls, uint32_t always) {
        return T611Init(log_.c_str(), old_.c_str(), nullptr, limit, options, level, cls, always);
    }
    // The log can be read while it is still open, since T611 writes without a buffer.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The line feed at the end adds no extra line, but empty lines inside the log are counted,
    // such as the one after an entry of T611Term.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Read(log_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    TestTempDir temp_;
    const std::string log_ = temp_.path() + "/KVQLOCAL.LOG";
    const std::string old_ = temp_.path() + "/KVQLOCAL.OLG";
};

TEST_F(T611Test, FilterOfEntries) {
    // Level mask 0x1, class mask 0x2 and always mask 0x4 share no bit, so each case below passes
    // or fails for one reason.
    ASSERT_EQ(Init(0, 0, 0x1, 0x2, 0x4), 0);
    struct Case {
        uint32_t cls, level;
        int32_t code;
        bool written;
    };
    const Case cases[] = {
        {0x80000000, 0, 0, true},  // bit 31 always passes
        {0x2, 0x1, 0, true},       // class and level meet their masks
        {0x2, 0x2, 0, false},      // the level does not
        {0x8, 0x1, 0, false},      // the class does not
        {0x4, 0x0, 7, true},       // a code with the always mask
        {0x4, 0x0, 0, false},      // the always mask needs a code
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Every entry is short enough for one line, so the growth in lines tells whether it was
        // written.
        const size_t before = Lines().size();
        EXPECT_EQ(T611Log(c.cls, c.level, c.code, 0, "entry %zu", i), 0);
        EXPECT_EQ(Lines().size() - before, c.written ? 1u : 0u) << i;
    }
    EXPECT_NE(Read(log_).find("| (7) entry 4\n"), std::string::npos);
}

TEST_F(T611Test, StampsAndWrapping) {
    // 0x8 is none of the option bits in t611.h; the stamp is expected to look as with the date bit
    // alone.
    ASSERT_EQ(Init(0, kT611StampDate | 0x8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    T611Log(kT611ClassAlways, 0, 0, 0, "%s", text.c_str());
    T611Log(kT611ClassAlways, 0, 0, 1, "dollar");
    T611Log(kT611ClassAlways, 0, 0, 2, "percent");
    const std::vector<std::string> lines = Lines();
    // Four lines for the 200 characters and one for each of the two short entries.
    ASSERT_EQ(lines.size(), 6u);
    const std::regex stamp(R"(^\d\d/\d\d \d\d:\d\d:\d\d\.00 [0-9A-F]{2,} \| )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, stamp)) << lines[0];
    // The width is measured and not fixed, because the thread field has at least two digits but
    // may have more.
    const size_t width = m.length(0);
    // The first line fills up to column 79, the others hold 59 after 20 blanks.
    EXPECT_EQ(lines[0].size(), 79u);
    EXPECT_EQ(lines[1], std::string(20, ' ') + text.substr(79 - width, 59));
    EXPECT_EQ(lines[2], std::string(20, ' ') + text.substr(79 - width + 59, 59));
    EXPECT_EQ(lines[3], std::string(20, ' ') + text.substr(79 - width + 118));
    EXPECT_EQ(
        lines[0].substr(width) + lines[1].substr(20) + lines[2].substr(20) + lines[3].substr(20),
        text);
    EXPECT_NE(lines[4].find(" $ dollar"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find(" % percent"), std::string::npos) << lines[5];
}

TEST_F(T611Test, StampWithoutTheDateAndWithTheProcessField) {
    ASSERT_EQ(Init(0, 0, 0, 0, 0), 0);
    T611Log(kT611ClassAlways, 0, 0, 0, "plain");
    // The second T611Init finds the log and appends to it. So the first line has the plain stamp
    // and the last one the process field, with the closing entry of T611Term between them.
    T611Term();
    ASSERT_EQ(Init(0, kT611StampProcess | kT611StampDate, 0, 0, 0), 0);
    T611Log(kT611ClassAlways, 0, 0, 0, "process");
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.00 [0-9A-F]{2,} \| plain)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines.back(),
        std::regex(R"(\d\d/\d\d \d\d:\d\d:\d\d\.00 [0-9A-F]{3}-[0-9A-F]{2,} \| process)")))
        << lines.back();
}

TEST_F(T611Test, ALogAtItsLimitRollsOverAtStartAndWhileWriting) {
    const std::string big(70000, 'o');
    std::ofstream(log_, std::ios::binary) << big;
    // Limit 0 means 65536, so the 70000 bytes already there cause the roll-over inside T611Init.
    ASSERT_EQ(Init(0, kT611StampDate, 0, 0, 0), 0);
    const std::string old = Read(old_);
    EXPECT_EQ(old.substr(0, big.size()), big);
    // The roll-over's entry is appended to the old text before the rename. It reports 0 because
    // T611Init reset the count and nothing was logged since.
    EXPECT_NE(old.find("T611Term: LogBackup -- Entries=0", big.size()), std::string::npos);
    EXPECT_EQ(Read(log_), "");

    // With a small limit the entry that passes it rolls the log over.
    T611Term();
    fs::remove(log_);
    fs::remove(old_);
    // With a 23-character stamp an entry takes 38 bytes: seven make 266, and the eighth reaches
    // 304 and rolls the log over. The remaining four fit into the new log.
    ASSERT_EQ(Init(300, kT611StampDate, 0, 0, 0), 0);
    for (int i = 0; i < 12; ++i)
        T611Log(kT611ClassAlways, 0, 0, 0, "entry number %d", i);
    EXPECT_NE(Read(old_).find("T611Term: LogBackup -- Entries="), std::string::npos);
    EXPECT_LE(Read(log_).size(), 300u + 80u);
    T611Term();
    // 12 entries and the one of the roll-over make 13, which shows that the count runs on across
    // the two files.
    EXPECT_NE(Read(log_).find("T611Term: Entries=13"), std::string::npos) << Read(log_);
}

TEST_F(T611Test, DumpLayout) {
    ASSERT_EQ(Init(0, 0, 0, 0, 0), 0);
    // 20 bytes give one full row and one of 4 bytes; with the entry and the two rules that makes 5
    // lines.
    uint8_t data[20];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>('A' + i);
    // An unprintable byte, to be shown as a dot among the characters.
    data[1] = 0x01;
    EXPECT_EQ(T611LogDump(kT611ClassAlways, 0x80000000, 0, 0, "dump", data, sizeof data), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], std::string(76, '-'));
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(
            R"([0-9a-f]{8}  41 01 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   A\.CDEFGHIJKLMNOP)")))
        << lines[2];
    // One blank closes the cell of 54 and the 12 missing bytes add 36, hence 37; two more separate
    // the characters.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"([0-9a-f]{8}  51 52 53 54 {37}  QRST)")))
        << lines[3];
    EXPECT_EQ(lines[4], std::string(76, '-'));
    // Not passing: no code, level without bit 31, masks 0.
    EXPECT_EQ(T611LogDump(kT611ClassAlways, 0, 0, 0, "dump", data, sizeof data), 0);
    EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(T611Test, ANamedMutexIsAProcessSemaphoreOfTheNode) {
    // Has to exist before T611Init, which creates the semaphore that is looked up in this folder.
    TempRuntimeDir runtime;
    ASSERT_EQ(T611Init(log_.c_str(), old_.c_str(), "core", 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(T611Log(kT611ClassAlways, 0, 0, 0, "shared"), 0);
    EXPECT_TRUE(fs::exists(RuntimeObjectPath("psem", "\\SEM32\\KVQ_T611\\core")));
    // Called here and not left to TearDown, which runs after `runtime` is gone; the semaphore has
    // to be deleted while its folder exists.
    T611Term();
    EXPECT_NE(Read(log_).find("| shared\n"), std::string::npos);
}

TEST_F(T611Test, ALogThatIsAFolderCannotBeOpened) {
    fs::create_directory(log_);
    // The path exists, so T611Init tries to append, and the open of a folder fails with an error
    // number.
    EXPECT_NE(Init(0, 0, 0, 0, 0), 0);
    EXPECT_FALSE(T611IsOpen());
    // With no file open the entry passes the filter but is dropped, and the caller still gets 0.
    EXPECT_EQ(T611Log(kT611ClassAlways, 0, 0, 0, "nowhere"), 0);
}

}  // namespace
