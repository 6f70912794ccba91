// R611: the option text, the entry's pieces byte for byte, and the facility
// in real programs (the gate, the deferred start, the trace file's names and
// an update from another program).
#include "core/r611.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/hostfile.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kChild = std::string(ZORLO_TEST_BIN_DIR) + "/r611_test_child";

struct ParseCase {
    const char* text;
    int32_t result;
    uint32_t bits, comp, errComp, ok, err;
    const char* file;
    const char* sync;
    int32_t limit;
};

// Every case starts from the same record: errcomp init, default file
// "dflt.log", file "old.log", bit con.
TEST(R611Options, TextsAndTheirRecords) {
    const uint32_t all = kR611All;
    const ParseCase cases[] = {
        {"con,pid,comp(init+main),ok(sys,api)", 1, 3, 3, 1, 9, 0, "old.log", "", 0},
        {"comp(*),-comp(sub1-sub6)", 1, 1, all & ~0x84u, 1, 0, 0, "old.log", "", 0},
        {"comp,comp(-init)", 1, 1, all & ~1u, 1, 0, 0, "old.log", "", 0},
        {"errcomp(sys5),err(req,rtm)", 1, 1, 0, 0x100001, 0, 0xC0000, "old.log", "", 0},
        {"file(t.log),append,limit(4096),sync", 1, 0x43, 0, 1, 0, 0, "t.log", "t.log", 4096},
        {"file,sync(lk)", 1, 3, 0, 1, 0, 0, "dflt.log", "lk", 0},
        {"-file,-con,upd,banner,mday,xcpt", 1, 0x3C, 0, 1, 0, 0, "", "", 0},
        {"comp(main),ok(*),off", 1, 0, 0, 1, 0, 0, "", "", 0},
        {"con(3)xyz,+pid, MDAY ", 1, 7, 0, 1, 0, 0, "old.log", "", 0},
        {"limit", 1, 1, 0, 1, 0, 0, "old.log", "", 0},
        {"pid,foo", 0, 1, 0, 1, 0, 0, "old.log", "", 0},   // nothing applied
        {"comp(bogus)", 0, 1, 0, 1, 0, 0, "old.log", "", 0},
        {"ok(sys(1))", 0, 1, 0, 1, 0, 0, "old.log", "", 0},  // a name with an argument
        {"ok", 0, 1, 0, 1, 0, 0, "old.log", "", 0},          // levels have no ""
        {"limit(4k)", 0, 1, 0, 1, 0, 0, "old.log", "", 0},
    };
    for (const ParseCase& c : cases) {
        R611Options o;
        o.errComp = 1;
        o.bits = kR611Console;
        o.defaultFileName = "dflt.log";
        o.fileName = "old.log";
        EXPECT_EQ(R611ParseOpts(c.text, &o), c.result) << c.text;
        EXPECT_EQ(o.bits, c.bits) << c.text;
        EXPECT_EQ(o.comp, c.comp) << c.text;
        EXPECT_EQ(o.errComp, c.errComp) << c.text;
        EXPECT_EQ(o.okLevel, c.ok) << c.text;
        EXPECT_EQ(o.errLevel, c.err) << c.text;
        EXPECT_EQ(o.fileName, c.file) << c.text;
        EXPECT_EQ(o.syncName, c.sync) << c.text;
        EXPECT_EQ(o.limit, c.limit) << c.text;
    }
    // Only the first 511 characters count.
    std::string text(510, ',');
    text += "p,foo";
    R611Options o;
    EXPECT_EQ(R611ParseOpts(text.c_str(), &o), 0);  // "p" is no option
    text[510] = ',';
    EXPECT_EQ(R611ParseOpts(text.c_str(), &o), 1);
}

TEST(R611Entry, PrefixCodesLinesAndDumpByteForByte) {
    const R611Stamp stamp{12, 34, 56, 7, 0x12345, 0x2A};
    EXPECT_EQ(R611Prefix(stamp, 0, nullptr, false), "12:34:56:07 02A");
    EXPECT_EQ(R611Prefix(stamp, kR611Process, "Core", false),
              "12:34:56:07 345-02A Core            |");
    EXPECT_EQ(R611Prefix(stamp, 0, "R611UpdaterOfTheNode", true), "12:34:56:07 02A R611UpdaterOfTh.%");

    const std::vector<std::pair<int32_t, const char*>> codes = {
        {10042, "(QEL0042) "}, {10000, "(QEL0000) "}, {11000, "(11000) "},   {-21002, "(SYS0002) "},
        {-21999, "(SYS0999) "}, {-20013, "(CRT0013) "}, {-22000, "(-22000) "}, {-5, "(-5) "}};
    for (const auto& [code, text] : codes)
        EXPECT_EQ(R611CodeText(code), text) << code;

    EXPECT_EQ(R611Lines("12:34:56:07 02A", "short", false), "12:34:56:07 02Ashort\n");
    const std::string lead(39, '>');  // 40 characters of text a line
    const std::string text = std::string(40, 'a') + std::string(40, 'b') + "cc";
    EXPECT_EQ(R611Lines(lead, text, true), lead + std::string(40, 'a') + "\n" +
                                               std::string(39, ' ') + std::string(40, 'b') +
                                               "\n" + std::string(39, ' ') + "cc\n");
    EXPECT_EQ(R611Lines(lead, "", true), lead + "\n");

    const uint8_t data[20] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'R', '6', '1',
                              '1', '!', 0x00, 0x1F, '}', '~', 0x7F, 0xFF, ' ', 'z'};
    EXPECT_EQ(R611DumpLines(data, sizeof data),
              "0000  48 65 6C 6C 6F 2C 20 52 36 31 31 21 00 1F 7D 7E  Hello, R611!..}.\n"
              "0010  7F FF 20 7A                                      .. z\n");
    EXPECT_EQ(R611DumpLines(data, 0), "");
}

TEST(R611Entry, FormatTakesMStrsAndNeverLetsTheCLibrarySeeThem) {
    EXPECT_EQ(R611Format("%m|%-6m|%.2m", u"Zo\u00EB", u"ab", u"xyz"), "Zo\xC3\xAB|ab    |xy");
    EXPECT_EQ(R611Format("%d %s %5.2f %x %lu %%", -3, "txt", 2.5, 255u, 7ul),
              "-3 txt  2.50 ff 7 %");
    EXPECT_EQ(R611Format("%*d|%.*s|%.*s", 4, 7, 2, "abc", -1, "abc"), "   7|ab|abc");
    int n = 42;
    EXPECT_EQ(R611Format("a%nb", &n), "ab");
    EXPECT_EQ(n, 42);
    const std::string longer(300, 'x');
    EXPECT_EQ(R611Format("%s", longer.c_str()), std::string(255, 'x'));
    EXPECT_EQ(R611Format("%m", static_cast<const char16_t*>(nullptr)), "(null)");
}

// --- the facility in programs of its own

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class R611Program : public ::testing::Test {
  protected:
    R611Program()
        : logs_("QEL_611_DIR", dir_.path()),
          pelk_("ZORLO_PELK_LOGS", "1"),
          opts_("QEL_611_OPTS", nullptr) {}
    std::string Path(const char* name) const { return dir_.path() + "/" + name; }
    // A run of the child to its end: its standard output.
    static std::string Run(const std::vector<std::string>& args) {
        TestChild child(args);
        std::string out;
        for (std::string line; !(line = child.ReadLine(5000)).empty();)
            out += line + "\n";
        EXPECT_EQ(child.Wait(), 0);
        return out;
    }
    TempRuntimeDir runtime_;
    TestTempDir dir_;
    ScopedEnv logs_;
    ScopedEnv pelk_;
    ScopedEnv opts_;
};

// Without QEL_611_OPTS, or with a word that is no option, nothing is written
// and nothing is opened; with good options the deferred start writes its
// banner entries to the file only and the entry to both.
TEST_F(R611Program, DeferredStartFromTheEnvironment) {
    EXPECT_EQ(Run({kChild, "print", "-", "0", "hello"}), "");
    {
        ScopedEnv bad("QEL_611_OPTS", "con,foo,file(t.log)");
        EXPECT_EQ(Run({kChild, "print", "-", "0", "hello"}), "");
    }
    EXPECT_TRUE(fs::is_empty(dir_.path()));

    ScopedEnv good("QEL_611_OPTS", "con,file(t.log)");
    const std::string out = Run({kChild, "print", "Entry", "10007", "hello"});
    EXPECT_TRUE(Has(out, " Entry           %(QEL0007) hello\n")) << out;
    EXPECT_FALSE(Has(out, "R611Start")) << out;
    const std::string file = Read(Path("t.log"));
    EXPECT_TRUE(Has(file, " R611Start       |con,file(t.log)\n")) << file;
    EXPECT_TRUE(Has(file, " R611Start       | ver=1.0\n")) << file;
    EXPECT_TRUE(Has(file, " Entry           %(QEL0007) hello\n")) << file;
    EXPECT_LT(file.find("R611Start"), file.find("hello"));
}

// A trace file another program holds is left untouched: the next names are
// tried (log, loh, loi); "w" empties the file it gets, "append" keeps it.
TEST_F(R611Program, HeldTraceFileMakesTheNextName) {
    HostFile log, loh;
    ASSERT_EQ(HostFileCreate(Path("t.log").c_str(), &log), 0);
    ASSERT_EQ(HostFileWrite(&log, "held\n", 5), 0);
    ASSERT_EQ(HostFileCreate(Path("t.loh").c_str(), &loh), 0);
    std::ofstream(Path("t.loi")) << "before\n";
    {
        ScopedEnv opts("QEL_611_OPTS", "file(t.log)");
        Run({kChild, "print", "-", "0", "first"});
    }
    EXPECT_EQ(Read(Path("t.log")), "held\n");
    EXPECT_EQ(Read(Path("t.loh")), "");
    std::string loi = Read(Path("t.loi"));
    EXPECT_FALSE(Has(loi, "before")) << loi;
    EXPECT_TRUE(Has(loi, "first\n")) << loi;
    {
        ScopedEnv opts("QEL_611_OPTS", "file(t.log),append");
        Run({kChild, "print", "-", "0", "second"});
    }
    loi = Read(Path("t.loi"));
    EXPECT_LT(loi.find("first"), loi.find("second")) << loi;
    HostFileClose(&log);
    HostFileClose(&loh);
}

// A second program's R611Update changes the masks the first program shares,
// and the first one's updater writes "Parms Updated".
TEST_F(R611Program, UpdateFromAnotherProgram) {
    ScopedEnv opts("QEL_611_OPTS", "upd,file(a.log),comp(init)");
    TestChild first({kChild, "serve"}, true);
    ASSERT_EQ(first.ReadLine(), "ready");
    first.Write("wants\n");
    EXPECT_EQ(first.ReadLine(), "wants=0");

    EXPECT_EQ(Run({kChild, "update", "QELSDU.611", "comp(main),ok(sys)"}), "0\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Has(Read(Path("a.log")), "Parms Updated") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Has(Read(Path("a.log")), " R611Updater     |Parms Updated\n")) << Read(Path("a.log"));
    first.Write("wants\n");
    EXPECT_EQ(first.ReadLine(), "wants=1");

    // A bad text changes nothing; a name nobody shares is a SYS failure.
    EXPECT_EQ(Run({kChild, "update", "QELSDU.611", "comp(nosuch)"}), "-1\n");
    const std::string missing = Run({kChild, "update", "nobody", "con"});
    EXPECT_LE(std::stoi(missing), -21000);
    EXPECT_GE(std::stoi(missing), -21999);
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
}

}  // namespace
