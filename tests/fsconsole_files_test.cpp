// The FS console's DIR, file commands, FILEINFO and SETFILEINFO on a node of
// real processes, typed in caclient fs sessions at level 4.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"
#include "tests/fsconsolework.h"

namespace {

using Strings = std::vector<std::string>;
using FsConsoleFiles = FsConsoleWork;

// The totals DIR prints for `count` entries of `data` bytes.
std::string Totals(int count, long data) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%8d file(s) %12ld data bytes %12d option bytes\r\n"
                  "                 %12ld bytes total\r\n",
                  count, data, 0, data);
    return line;
}

TEST_F(FsConsoleFiles, DirListsFiltersSortsAndWalks) {
    // Made in this order, which is the order of their entries.
    Mkdir("Work|t");
    Put("Work|t|bb", 3000);
    Mkdir("Work|t|sub2");
    Put("Work|t|a", 100);
    Mkdir("Work|t|sub1");
    Put("Work|t|c", 0);
    Put("Work|t|sub2|x1", 10);

    // Without an argument: the current directory, every entry, the totals
    // counting the containers too.
    FsRun r = Su({"CD |Work|t", "DIR"});
    EXPECT_EQ(r.out.rfind("\r\nDirectory of |Work|t\r\n\r\n[", 0), 0u) << r.out;
    EXPECT_EQ(Names(r.out), (Strings{"bb", "sub2", "a", "sub1", "c"})) << r.out;
    long data = 0;
    for (const Listed& l : Entries(r.out))
        data += std::stol(l.size);
    EXPECT_TRUE(Has(r.out, Totals(5, data))) << r.out;

    struct Case {
        std::string line;
        Strings names;
    };
    const Case cases[] = {
        {"DIR /a:-d", {"bb", "a", "c"}},
        {"DIR /a:d", {"sub2", "sub1"}},
        {"DIR /a:-d /o:-s", {"bb", "a", "c"}},
        {"DIR /a:-d /o:s", {"c", "a", "bb"}},
        {"DIR /o:gn", {"sub1", "sub2", "a", "bb", "c"}},
        {"DIR /o:-n", {"sub2", "sub1", "c", "bb", "a"}},
        {"DIR |Work|t|s*", {"sub2", "sub1"}},
        {"DIR sub2", {"x1"}},
    };
    for (const Case& c : cases) {
        r = Su({"CD |Work|t", c.line});
        EXPECT_EQ(Names(r.out), c.names) << c.line << "\n" << r.out;
    }

    // No match: the heading and one line.
    r = Su({"DIR |Work|t|nomatch*"});
    EXPECT_EQ(r.out,
              "\r\nDirectory of |Work|t\r\n\r\nThe system cannot find the file specified.\r\n");
    r = Su({"DIR |Work|nosuch|x"});
    EXPECT_EQ(r.out, "Cannot find the path specified.\r\n");

    // The walk: a container without a match prints nothing, one with a
    // match its listing; a file identifier lists that container alone.
    r = Su({"DIR |Work|t|x* /s"});
    EXPECT_EQ(Count(r.out, "Directory of"), 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "\r\nDirectory of |Work|t|sub2\r\n")) << r.out;
    EXPECT_EQ(Names(r.out), (Strings{"x1"}));
    r = Su({"DIR |Work|t /s"});
    EXPECT_EQ(Count(r.out, "Directory of"), 2u) << r.out;  // sub1 is empty
    EXPECT_EQ(Names(r.out), (Strings{"bb", "sub2", "a", "sub1", "c", "x1"})) << r.out;
    // The filter and the order shape each listing, not the walk: containers
    // left out of a listing are still walked, in their entries' order.
    Put("Work|t|sub1|y1", 10);
    r = Su({"DIR |Work|t /s /a:-d /o:n"});
    EXPECT_EQ(Count(r.out, "Directory of"), 3u) << r.out;
    EXPECT_EQ(Names(r.out), (Strings{"a", "bb", "c", "x1", "y1"})) << r.out;
    const std::string t = IdText("Work|t");
    r = Su({"DIR " + t + " /s"});
    EXPECT_EQ(Count(r.out, "Directory of"), 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "\r\nDirectory of " + t + "\r\n")) << r.out;

    // /f: a second line for each entry (its entry date, options size and
    // object date).
    r = Su({"DIR |Work|t|a* /f"});
    EXPECT_EQ(Names(r.out), (Strings{"a"}));
    EXPECT_TRUE(Has(r.out, "       a\r\n")) << r.out;
    const size_t second = r.out.find("       a\r\n") + 10;
    EXPECT_EQ(r.out.substr(second + 17, 12), "          0 ") << r.out;
}

// An entry whose descriptor the maintenance tool freed has no status: its
// fields show "< ? >", it sorts as the largest, and the totals skip it.
TEST_F(FsConsoleFiles, DirShowsEntriesWithoutStatusAndSkipsThemInTheTotals) {
    Mkdir("Work|u");
    Put("Work|u|small", 10);
    Put("Work|u|ghost", 1);
    Put("Work|u|big", 5000);
    const std::string ghost = IdText("Work|u|ghost");
    FsRun r = Su({"FIX", "f", ghost.substr(2), "y", "q"});
    ASSERT_TRUE(Has(r.out, "has been cleared")) << r.out;

    r = Su({"DIR |Work|u /o:-s"});
    EXPECT_EQ(Names(r.out), (Strings{"ghost", "big", "small"})) << r.out;
    EXPECT_TRUE(Has(r.out, "]   0      < ? >            < ? >  < ? >  ghost\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, Totals(3, 5010))) << r.out;
    r = Su({"DIR |Work|u /o:s"});
    EXPECT_EQ(Names(r.out), (Strings{"small", "big", "ghost"})) << r.out;
}

class FsConsoleBig : public FsConsoleWork {
  protected:
    void BeforeStart() override { MakeWork(4096); }
};

TEST_F(FsConsoleBig, ListingOfTwentyThousandEntriesCompletesAndEndsWithItsSession) {
    Mkdir("Work|big");
    ReturnsysUserPtr()[0] = 3853;
    VdSetServer(nullptr);
    ASSERT_EQ(VdUserInitialize(), 0);
    const int32_t big = VdMMapName(root, "Work|big");
    ASSERT_GT(big, 0);
    constexpr int kEntries = 20000;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_GT(VdMCreate(static_cast<FileId>(big), name.c_str(), nullptr, 0), 0) << i;
    }
    FsRun r = Su({"DIR |Work|big /o:-n"});
    EXPECT_TRUE(Has(r.out, Totals(kEntries, 0))) << r.out.substr(0, 2000);
    const std::vector<std::string> names = Names(r.out);
    ASSERT_EQ(names.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(names.front(), "f9999");
    EXPECT_EQ(names.back(), "f0");

    // A session killed while the listing prints: the console gives up the
    // listing and serves the next login.
    auto session = SuSession();
    session->Line("DIR |Work|big /f");
    ASSERT_TRUE(WaitUntil([&] { return Has(session->Out(), "[0402"); }, 30000));
    session->Kill();
    int32_t code = 0;
    ASSERT_TRUE(session->WaitExit(10000, &code));
    FsRun next;
    ASSERT_TRUE(WaitUntil(
        [&] {
            next = RunFs(test.root(), {"127.0.0.1", "--level", "4"},
                         {kWorkSuperPassword, "DIR |Work|big|f1999*"});
            return Has(next.err, "login status 0");
        },
        60000))
        << next.err;
    EXPECT_EQ(Names(next.out), (Strings{"f1999", "f19990", "f19991", "f19992", "f19993", "f19994",
                                        "f19995", "f19996", "f19997", "f19998", "f19999"}));
}

// The superuser's client of the node's file service, in this program.
FileId ClientContainer(FileId root, const char* path) {
    ReturnsysUserPtr()[0] = 3853;
    VdSetServer(nullptr);
    EXPECT_EQ(VdUserInitialize(), 0);
    const int32_t id = VdMMapName(root, path);
    EXPECT_GT(id, 0) << path;
    return id > 0 ? static_cast<FileId>(id) : 0;
}

std::string Hex(FileId id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

TEST_F(FsConsoleFiles, DeleteAsksAsItMustAndPassesOverWhatItCannotDelete) {
    // A container: one question, then the container and its subtree go.
    Mkdir("Work|d1");
    Mkdir("Work|d1|s");
    Put("Work|d1|f", 10);
    Put("Work|d1|s|g", 10);
    FsRun r = Su({"DELETE |Work|d1", "y"});
    EXPECT_EQ(Count(r.out, "Are you sure?"), 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "|Work|d1|*. Are you sure?\r\n")) << r.out;
    EXPECT_FALSE(Exists("Work|d1"));
    // A file identifier: its own question; "n" keeps it.
    Put("Work|one", 10);
    const std::string one = IdText("Work|one");
    r = Su({"DELETE " + one, "n"});
    EXPECT_TRUE(Has(r.out, "Deleting entry at " + one + ". Are you sure?\r\n")) << r.out;
    EXPECT_TRUE(Exists("Work|one"));

    // "*": asked once for all.
    Mkdir("Work|d2");
    for (const char* f : {"x", "y", "z"})
        Put(std::string("Work|d2|") + f, 5);
    r = Su({"CD |Work|d2", "DELETE *", "y"});
    EXPECT_EQ(Count(r.out, "Are you sure?"), 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "|Work|d2|*. Are you sure?")) << r.out;
    EXPECT_EQ(Names(Su({"DIR |Work|d2"}).out), Strings{});

    // /p: a question for each match; the first "n" ends the command.
    Mkdir("Work|d3");
    for (const char* f : {"p1", "q", "p2", "p3"})
        Put(std::string("Work|d3|") + f, 5);
    r = Su({"DELETE |Work|d3|p* /p", "y", "n"});
    EXPECT_EQ(Count(r.out, "Are you sure?"), 2u) << r.out;
    EXPECT_TRUE(Has(r.out, "|Work|d3|p1. Are you sure?")) << r.out;
    EXPECT_TRUE(Has(r.out, "|Work|d3|p2. Are you sure?")) << r.out;
    EXPECT_EQ(Names(Su({"DIR |Work|d3"}).out), (Strings{"q", "p2", "p3"}));
    r = Su({"DELETE |Work|d3|nomatch*"});
    EXPECT_EQ(r.out, "The system cannot find the file specified.\r\n");

    // 200 matches, one of them without a descriptor (the maintenance tool
    // freed it), which no deletion can remove: it is reported once, every
    // other match goes.
    Mkdir("Work|d4");
    const FileId d4 = ClientContainer(root, "Work|d4");
    std::string stuck;
    for (int i = 0; i < 200; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        const int32_t id = VdMCreate(d4, name, nullptr, 0);
        ASSERT_GT(id, 0) << name;
        if (i == 102) stuck = Hex(static_cast<FileId>(id));
    }
    r = Su({"FIX", "f", stuck, "y", "q"});
    ASSERT_TRUE(Has(r.out, "has been cleared")) << r.out;
    r = Su({"DELETE |Work|d4|f*"});
    EXPECT_EQ(Count(r.out, "Error deleting file"), 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "Error deleting file |Work|d4|f102: rc= ")) << r.out;
    EXPECT_EQ(Names(Su({"DIR |Work|d4"}).out), Strings{"f102"});
}

TEST_F(FsConsoleFiles, DumpRenameCopyMoveCreateAndFileIdentifiers) {
    // DUMP: 64 full lines of the first 1,024 bytes, one line of the last.
    Put("Work|dump", 1025);
    FsRun r = Su({"DUMP |Work|dump"});
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 66u) << r.out;
    EXPECT_EQ(lines[0], "|Work|dump:\r");
    // Byte i is i * 7 + 1: the first line's bytes 0x01 0x08 ... and their
    // characters ('.' for the control bytes).
    EXPECT_EQ(lines[1], "01 08 0f 16 1d 24 2b 32 39 40 47 4e 55 5c 63 6a     .....$+29@GNU\\cj\r");
    EXPECT_EQ(lines[65], "01 " + std::string(15 * 3, ' ') + "    .\r");
    r = Su({"DUMP |Work|dump*"});
    EXPECT_EQ(r.out.rfind("|Work||dump:", 0), std::string::npos);
    EXPECT_TRUE(Has(r.out, "|Work|dump:\r\n01 08 ")) << r.out.substr(0, 200);
    EXPECT_EQ(Su({"DUMP |Work|nosuch*"}).out, "The system cannot find the file specified.\r\n");

    // RENAME.
    Put("Work|r1", 10);
    const struct {
        std::string line, out;
    } renames[] = {
        {"RENAME |Work|r1", "New file name if not specified.\r\n"},
        {"RENAME |Work|r1 a|*b", "New name should be a file name but not a path.\r\n"},
        {"RENAME |Work|r* r2", "A file name should not contain wildcards.\r\n"},
        {"RENAME |Work|r1 r?", "A file name should not contain wildcards.\r\n"},
        {"RENAME |nosuch|r1 r2", "Cannot find the file specified.\r\n"},
        {"RENAME |Work|r1 r2", ""},
    };
    for (const auto& c : renames)
        EXPECT_EQ(Su({c.line}).out, c.out) << c.line;
    EXPECT_TRUE(Exists("Work|r2"));
    EXPECT_FALSE(Exists("Work|r1"));

    // COPY with one parameter: into the current directory.
    r = Su({"CD |System", "COPY |Work|r2"});
    EXPECT_EQ(r.out, "         1 file(s) copied.\r\n");
    EXPECT_TRUE(Exists("System|r2"));
    // COPY a* b* c: every match of both patterns, each named, and the total.
    Mkdir("Work|cp");
    Mkdir("Work|cp|c");
    for (const char* f : {"a1", "b1", "a2", "x"})
        Put(std::string("Work|cp|") + f, 20);
    r = Su({"CD |Work|cp", "COPY a* b* c"});
    EXPECT_EQ(r.out, "|Work|cp|a1\r\n|Work|cp|a2\r\n|Work|cp|b1\r\n         3 file(s) copied.\r\n");
    EXPECT_EQ(Names(Su({"DIR |Work|cp|c"}).out), (Strings{"a1", "a2", "b1"}));
    r = Su({"COPY |Work|cp|x |Work|nosuch|y"});
    EXPECT_EQ(r.out, "Destination path not found.\r\n");
    r = Su({"COPY |Work|nosuch|x |Work|cp|c"});
    EXPECT_EQ(r.out, "Source path not found.\r\n         0 file(s) copied.\r\n");

    // MOVE: one parameter does nothing; the destination must be a container.
    r = Su({"MOVE |Work|cp|x"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Exists("Work|cp|x"));
    EXPECT_EQ(Su({"MOVE |Work|cp|x |Work|cp|a1"}).out, "Destination directory is not found.\r\n");
    EXPECT_EQ(Su({"MOVE |Work|cp|x |Work|cp|c"}).out, "");
    EXPECT_FALSE(Exists("Work|cp|x"));
    EXPECT_TRUE(Exists("Work|cp|c|x"));

    // CREATE of a relative path: the missing containers first.
    r = Su({"CD |Work", "CREATE n1|n2|leaf"});
    EXPECT_EQ(r.out.rfind("Created intermediate directory |Work|n1 (", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "Created intermediate directory |Work|n1|n2 (")) << r.out;
    EXPECT_TRUE(Has(r.out, "Created file |Work|n1|n2|leaf (File ID= ")) << r.out;
    EXPECT_EQ(StatField(Vd({"stat", "Work|n1|n2"}), "kind"), "folder");
    EXPECT_EQ(StatField(Vd({"stat", "Work|n1|n2|leaf"}), "kind"), "file");
    EXPECT_EQ(Su({"CREATE |Work|newdir /d"}).code, 0);
    EXPECT_EQ(StatField(Vd({"stat", "Work|newdir"}), "kind"), "folder");
    // After a file identifier, one name: none, or one that holds '|', is
    // refused and nothing is made.
    const std::string work = IdText("Work");
    for (const std::string& bad : {work + "|a|b", work + "|", work})
        EXPECT_EQ(Su({"CREATE " + bad}).out, "Invalid filename " + bad + ".\r\n") << bad;
    EXPECT_FALSE(Exists("Work|a"));
    EXPECT_FALSE(Exists("Work|a|b"));
    EXPECT_EQ(Su({"CREATE " + work + "|byid"}).out, "");
    EXPECT_TRUE(Exists("Work|byid"));
    EXPECT_EQ(Su({"CREATE |"}).out, "Cannot create file \"|\".\r\n");

    // A file identifier's path.
    const std::string leaf = IdText("Work|n1|n2|leaf");
    std::string upper = leaf.substr(2);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r = Su({"FIDPATH " + leaf});
    EXPECT_EQ(r.out, "File identifier 0x" + upper + " translates to:\r\n|Work|n1|n2|leaf\r\n");
    EXPECT_EQ(Su({"FIDPATH |Work|n1"}).out, "Argument is not a file identifier.\r\n");
    r = Su({"DELETE " + leaf, "y", "FIDPATH " + leaf});
    EXPECT_TRUE(Has(r.out, "File identifier 0x" + upper + " not found.\r\n")) << r.out;
}

TEST_F(FsConsoleFiles, FileInfoShowsAndSetFileInfoEditsEachMatch) {
    Mkdir("Work|fi");
    Put("Work|fi|s1", 10);
    Put("Work|fi|s2", 10);
    Put("Work|fi|g1", 10);
    Put("Work|fi|g2", 10);

    // The icon values, then the options; no status values.
    FsRun r = Su({"FILEINFO |Work|fi|s1 /i /o"});
    EXPECT_EQ(r.out.rfind("|Work|fi|s1:\r\nIconType values:\r\n", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "\r\n000000   00 00 ")) << r.out;
    EXPECT_LT(r.out.find("IconType values:"), r.out.find("000000   ")) << r.out;
    EXPECT_FALSE(Has(r.out, "FileStatus values:")) << r.out;
    // Without a switch: the status values.
    r = Su({"FILEINFO |Work|fi|s1"});
    EXPECT_TRUE(Has(r.out, "FileStatus values:")) << r.out;
    EXPECT_FALSE(Has(r.out, "IconType values:")) << r.out;

    EXPECT_EQ(Su({"SETFILEINFO |Work|fi|s1 /p"}).out, "Information type is not specified.\r\n");

    // /f over a pattern: every match changes without a question. The
    // sixth value asked is the owner.
    const Strings keep4 = {"", "", "", "", ""};
    Strings lines = {"SETFILEINFO |Work|fi|s* /f"};
    for (int file = 0; file < 2; ++file) {
        lines.insert(lines.end(), keep4.begin(), keep4.end());
        lines.insert(lines.end(), {"2a", "", "", "", ""});
    }
    r = Su(lines);
    EXPECT_EQ(Count(r.out, "Owner id ("), 2u) << r.out;
    EXPECT_FALSE(Has(r.out, "Are you sure")) << r.out;
    EXPECT_EQ(StatField(Vd({"stat", "Work|fi|s1"}), "owner"), "user 42");
    EXPECT_EQ(StatField(Vd({"stat", "Work|fi|s2"}), "owner"), "user 42");
    // With /p each match asks; "n" keeps the second.
    lines = {"SETFILEINFO |Work|fi|s* /f /p"};
    for (const char* answer : {"y", "n"}) {
        lines.insert(lines.end(), keep4.begin(), keep4.end());
        lines.insert(lines.end(), {"9", "", "", "", "", answer});
    }
    r = Su(lines);
    EXPECT_EQ(Count(r.out, "Changing file status. Are you sure"), 2u) << r.out;
    EXPECT_EQ(StatField(Vd({"stat", "Work|fi|s1"}), "owner"), "user 9");
    EXPECT_EQ(StatField(Vd({"stat", "Work|fi|s2"}), "owner"), "user 42");

    // A match whose icon values cannot be shown (its descriptor is gone)
    // says so and shows nothing more; the next match is still shown.
    r = Su({"FIX", "f", IdText("Work|fi|g1").substr(2), "y", "q"});
    ASSERT_TRUE(Has(r.out, "has been cleared")) << r.out;
    r = Su({"FILEINFO |Work|fi|g* /i /f"});
    EXPECT_EQ(r.out.rfind("|Work|fi|g1:\r\nThe system cannot find the file container.\r\n"
                          "|Work|fi|g2:\r\nIconType values:\r\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(Count(r.out, "FileStatus values:"), 1u) << r.out;
}

}  // namespace
