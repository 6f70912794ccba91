/*
 * Checks the path functions in two layers. The plain tests feed tables of texts to the append,
 * split, join and wildcard functions and need no volume. The ConsolePathTest cases run on mounted
 * volumes, where SetUp builds a small tree on the disks System and Other, and follow texts to ids,
 * ids back to texts, and scans through containers. Relative texts there count on "|System" being
 * the current directory. Some cases damage or delete part of the tree, so the checks that need it
 * whole stand before them.
 */
#include "diskserver/admin/consolepath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/admin/consolefixture.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsopsfixture.h"
#include "diskserver/store/podtable.h"
#include "platform/vove/wire/fsrecords.h"

namespace {

// ConsoleAppendPath edits its directory in place, so each call gets a fresh buffer. The text comes
// back even when the append failed; pass fits to see that.
std::string Append(const char* directory, const std::string& relative, bool* fits = nullptr) {
    char d[kConsolePathBytes];
    std::strcpy(d, directory);
    const bool ok = ConsoleAppendPath(d, relative.c_str());
    if (fits != nullptr) *fits = ok;
    return d;
}

TEST(ConsolePathText, RelativePathsAppendAndStopAtTheRoot) {
    struct Case {
        const char* directory;
        std::string relative;
        std::string expected;
    };
    // Longer than the 200 characters a component may have, so 50 of them must be cut while the
    // append still succeeds.
    const std::string c250(250, 'c');
    const Case cases[] = {
        {"|System|Users", "..|Tools", "|System|Tools"},
        {"|System", "..", "|"},
        {"|", "..", "|"},
        {"|", "..|..|..|System", "|System"},
        {"|System", ".|Users|.", "|System|Users"},
        {"|System", "|Users|", "|System|Users"},
        {"|System", "", "|System"},
        {"|", c250, "|" + std::string(200, 'c')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Append(c.directory, c.relative), c.expected)
            << c.directory << " + " << c.relative;

    // A component that does not fit: the text does not resolve at all.
    bool fits = true;
    // Two components of full length bring the path to 409 characters. Another 100 and a bar would
    // make 510, over the limit of 480, so the next append must fail.
    const std::string deep = Append("|System", std::string(200, 'a') + "|" + std::string(200, 'b'));
    EXPECT_EQ(deep.size(), 7 + 1 + 200 + 1 + 200u);
    Append(deep.c_str(), std::string(100, 'x'), &fits);
    EXPECT_FALSE(fits);
}

// The split cases cover its branches: a bar further on, a bar only at the start, and no bar with
// and without a file-id prefix. The joins check that the root gets no second bar and that an empty
// name adds none.
TEST(ConsolePathText, SplitJoinAndKinds) {
    struct Case {
        const char* text;
        const char* directory;
        const char* name;
    };
    const Case cases[] = {
        {"|System|Users|x*", "|System|Users", "x*"},
        {"|abc", "|", "abc"},
        {"0x1F", "0x1F", ""},
        {"name", "", "name"},
    };
    for (const Case& c : cases) {
        char d[kConsolePathBytes], n[kConsolePathBytes];
        ConsoleSplitPath(c.text, d, n);
        EXPECT_STREQ(d, c.directory) << c.text;
        EXPECT_STREQ(n, c.name) << c.text;
    }
    char out[kConsolePathBytes];
    EXPECT_STREQ(ConsoleJoinPath(out, "|System", "a"), "|System|a");
    EXPECT_STREQ(ConsoleJoinPath(out, "|", "a"), "|a");
    EXPECT_STREQ(ConsoleJoinPath(out, "|System", ""), "|System");
    EXPECT_EQ(ConsoleArgumentKind(nullptr), kArgumentNone);
    EXPECT_EQ(ConsoleArgumentKind("0X1f"), kArgumentFileId);
    EXPECT_EQ(ConsoleArgumentKind("x"), kArgumentPath);
    EXPECT_TRUE(ConsoleIsAbsolute("|"));
    EXPECT_TRUE(ConsoleIsAbsolute("0x2"));
    EXPECT_FALSE(ConsoleIsAbsolute("a|b"));
}

// The table pairs each rule with its near miss. In "aXbXc" with "a*b*c", "a" is held to the start,
// "b" is found at index 2, and "c", as the last run, must meet the end at index 4; "ac" fails
// because no "b" is left.
TEST(WildcardMatch, Patterns) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"anything", "*", true},
        {"", "*", true},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"report.txt", "*.txt", true},
        {"report.doc", "*.txt", false},
        {"report", "rep*", true},
        {"xreport", "rep*", false},
        {"abc", "?bc", true},
        {"bc", "?bc", false},
        {"abc", "ab?", true},
        {"ab", "ab?", true},  // at the name's end '?' takes nothing
        {"abcd", "ab?", false},
        {"a.b.c", "a*c", true},
        {"Abc", "abc", false},
        {"aXbXc", "a*b*c", true},
        {"ac", "a*b*c", false},
        {"", "?", true},
        {"x", "", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

// The console volumes with a few files.
class ConsolePathTest : public ConsoleVolumesTest {
  protected:
    // The base class goes first, since it supplies the root and otherRoot that the files are made
    // in. Containers are made before their contents, because MakeFile needs the parent's id.
    void SetUp() override {
        ConsoleVolumesTest::SetUp();
        users = MakeFile(root, "Users", kFdKindContainer);
        tools = MakeFile(root, "Tools", kFdKindContainer);
        paper = MakeFile(root, "Scratch Paper");
        report = MakeFile(users, "report");
        otherDir = MakeFile(otherRoot, "Work", kFdKindContainer);
        otherFile = MakeFile(otherDir, "plan");
    }
    // Starts from an empty text, as ConsoleIdToPath builds in front of what it finds. A failed
    // walk leaves it empty, so "" here means that nothing was written.
    std::string PathOf(FileId id, bool allowFile, int32_t* rc) {
        char text[kConsolePathBytes] = "";
        *rc = ConsoleIdToPath(id, text, allowFile);
        return text;
    }

    FileId users = 0, tools = 0, paper = 0, report = 0, otherDir = 0, otherFile = 0;
};

TEST_F(ConsolePathTest, TextsMapToTheirFiles) {
    // "0X", at most 8 digits of a 32-bit id and the NUL take 11 of the 16 bytes.
    char upper[16];
    std::snprintf(upper, sizeof upper, "0X%X", report);
    struct Case {
        std::string text;
        int32_t expected;
    };
    const Case cases[] = {
        {"|", int32_t(top)},
        {"|System", int32_t(root)},
        {"|System|Users|report", int32_t(report)},
        {"|Other|Work|plan", int32_t(otherFile)},
        {Hex(report), int32_t(report)},
        {upper, int32_t(report)},
        {Hex(report) + "|abc", int32_t(report)},  // what follows the digits is ignored
        {"Users|report", int32_t(report)},        // relative to |System
        {"..|System|Tools", int32_t(tools)},
        {"", int32_t(root)},  // the current directory itself
        {"|System|nosuch", kFsNotFound},
        {Hex(FileIdRawVolume(Vol().dcb.fidFormat, 2)), kFsNotFound},  // a volume, not a file
        {std::string(200, 'a') + "|" + std::string(200, 'b') + "|" + std::string(100, 'c'),
         kFsNotFound},  // does not fit: not the parent
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConsolePathToId(c.text.c_str()), c.expected) << c.text;
    // The kinds are asked by path, so these lines check the mapping and the status read together.
    EXPECT_EQ(ConsolePathKind("|System|Users"), kPathContainer);
    EXPECT_EQ(ConsolePathKind("|System|Scratch Paper"), kPathFile);
    EXPECT_EQ(ConsolePathKind("|System|nosuch"), kPathNotFound);
}

TEST_F(ConsolePathTest, ResolvingArgumentsAgainstTheCurrentDirectory) {
    char out[kConsolePathBytes], name[kConsolePathBytes] = "";
    EXPECT_EQ(ConsoleResolvePath("|System|Users", "..|Tools", out), 0);
    EXPECT_STREQ(out, "|System|Tools");
    EXPECT_EQ(ConsoleResolvePath("|System", "Scratch Paper", out), kPathNotContainer);
    EXPECT_EQ(ConsoleResolvePath("|System", "nosuch", out), kPathMissing);
    // From "|System" the first two components reach 409 characters and the third would make 510.
    // The result must be a failure, not the directory that still fitted.
    const std::string tooLong =
        std::string(200, 'a') + "|" + std::string(200, 'b') + "|" + std::string(100, 'c');
    EXPECT_EQ(ConsoleResolvePath("|System", tooLong.c_str(), out), kPathMissing);
    // The argument's own buffer may take the result.
    char inPlace[kConsolePathBytes] = "Users";
    EXPECT_EQ(ConsoleResolvePath("|System", inPlace, inPlace), 0);
    EXPECT_STREQ(inPlace, "|System|Users");

    // Unlike ConsoleResolvePath, this call is given no current directory and uses the command's,
    // here "|System".
    EXPECT_EQ(ConsoleResolveArgument("Users", out, name), kPathContainer);
    EXPECT_STREQ(out, "|System|Users");
    EXPECT_EQ(ConsoleResolveArgument("Users|rep*", out, name), kPathFile);
    EXPECT_STREQ(out, "|System|Users");
    EXPECT_STREQ(name, "rep*");
    EXPECT_EQ(ConsoleResolveArgument("rep*", out, name), kPathFile);
    EXPECT_STREQ(out, "|System") << "an empty directory is the current one";
    // Only the last component may be unknown. Here the directory part "nosuch" is missing too, so
    // there is no container to return.
    EXPECT_EQ(ConsoleResolveArgument("nosuch|x", out, name), kPathNotFound);
}

TEST_F(ConsolePathTest, IdsGiveTheirPathsBack) {
    int32_t rc = 0;
    EXPECT_EQ(PathOf(report, true, &rc), "|System|Users|report");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(PathOf(otherFile, true, &rc), "|Other|Work|plan");
    EXPECT_EQ(PathOf(top, false, &rc), "|");
    // The same id gave a path above with files allowed; now the first step refuses it and the text
    // stays empty.
    EXPECT_EQ(PathOf(report, false, &rc), "");
    EXPECT_EQ(rc, kPathNotContainer);
    EXPECT_EQ(ConsolePathToId(PathOf(users, false, &rc).c_str()), int32_t(users))
        << "a path given back maps to its file";
    char out[kConsolePathBytes];
    EXPECT_EQ(ConsoleIdToDirectory(Hex(tools).c_str(), out), 0);
    EXPECT_STREQ(out, "|System|Tools");
    // A raw-volume id is refused while the text is mapped, before any walk starts.
    EXPECT_EQ(ConsoleIdToDirectory(Hex(FileIdRawVolume(Vol().dcb.fidFormat, 2)).c_str(), out),
              kPathMissing);

    // Two containers whose container fields point at each other, each an
    // entry of the other: the walk ends.
    const FileId a = MakeFile(users, "a", kFdKindContainer);
    const FileId b = MakeFile(a, "b", kFdKindContainer);
    // The walk looks up a name at each step, so a needs an entry in b as well. Without it the walk
    // would stop at a missing name and not reach the step limit.
    ASSERT_EQ(DirAddEntry(b, a, IconInfo{}, 0, u"a"), 0);
    FileStatus st = StatusOf(a);
    st.container = b;
    st.statusFlags = kStatusSetContainer;
    ASSERT_EQ(DirSetFileStatus(a, st, kSuperUserId), 0);
    // Read back first: with the old container field the walk from b would pass a and Users and
    // give a proper path, so the loop would go untested.
    ASSERT_EQ(StatusOf(a).container, b);
    EXPECT_EQ(PathOf(b, false, &rc), "") << "nothing of a loop is kept";
    EXPECT_EQ(rc, kPathMissing);
}

TEST_F(ConsolePathTest, ScansMatchInBlockOrderAndEndAfterARemovedEntry) {
    std::vector<FileId> made;
    // Made out of alphabetical order, so that a scan that sorted its matches would fail the first
    // comparison.
    for (const char* n : {"b1", "a1", "b2", "c1", "b3", "b4"})
        made.push_back(MakeFile(tools, n));
    // Runs a whole scan. Any result but 0 ends it, so a read error would show up as a list that is
    // too short.
    auto names = [&](const char* pattern) {
        std::vector<std::string> out;
        DirScan scan;
        for (int32_t rc = ConsoleScanFirst("|System|Tools", pattern, &scan); rc == 0;
             rc = ConsoleScanNext(&scan))
            out.push_back(scan.name);
        return out;
    };
    EXPECT_EQ(names("*"), (std::vector<std::string>{"b1", "a1", "b2", "c1", "b3", "b4"}));
    EXPECT_EQ(names("b?"), (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
    EXPECT_TRUE(names("z*").empty());

    DirScan scan;
    ASSERT_EQ(ConsoleScanFirst("|System|Tools", "b*", &scan), 0);
    EXPECT_EQ(scan.lastId, made[0]);
    EXPECT_EQ(scan.kind, 2);
    // A new file has size 0; -1 would mean that its status could not be read.
    EXPECT_EQ(scan.dataSize, 0);
    ASSERT_EQ(ConsoleScanNext(&scan), 0);
    EXPECT_STREQ(scan.name, "b2");
    // Deletes b2, the entry the cursor stands on. The next call looks for its id in vain, so b3
    // and b4 are not given although they match.
    ASSERT_EQ(DirDelete(scan.lastId, kSuperUser, 0), 0);
    EXPECT_EQ(ConsoleScanNext(&scan), 2) << "the scan resumes after the entry it gave";

    EXPECT_EQ(ConsoleScanFirst("|System|Scratch Paper", "*", &scan), kPathNotContainer);
    EXPECT_EQ(ConsoleScanFirst("|System|nosuch", "*", &scan), kPathMissing);
    // A pattern without wildcards must equal the whole name, so this finds just the one entry.
    ASSERT_EQ(ConsoleScanFirst("|System", "Users", &scan), 0);
    EXPECT_EQ(scan.kind, 1);
}

TEST_F(ConsolePathTest, TheSystemDirectoryIsFoundInTheRoot) {
    char out[kConsolePathBytes];
    EXPECT_EQ(ConsoleSystemDirectory(out), 0);
    EXPECT_STREQ(out, "|System");
    // With no root the function returns before any lookup. out still holds "|System" from the
    // first call, so the last check shows that it is reset to "|".
    systemRootFid.store(0);
    EXPECT_NE(ConsoleSystemDirectory(out), 0);
    EXPECT_STREQ(out, "|");
}

}  // namespace
