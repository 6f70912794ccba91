// Name tables and the host console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diskserver/service/hostconsole.h"
#include "diskserver/service/nametables.h"

namespace {

// Takes the first and last key of each table and the values just outside them, 0 and 24 or 128,
// where an error in the end test would show. A null name in a case means that no row should be
// found.
TEST(NameTables, LookUpsAndTheirEnds) {
    struct Case {
        const char* (*lookUp)(uint32_t);
        uint32_t key;
        const char* name;
    };
    const Case cases[] = {
        {GetOptionName, 1, "Printing"},   {GetOptionName, 23, "DesktopSecurity"},
        {GetOptionName, 0, nullptr},      {GetOptionName, 24, nullptr},
        {GetIconTypeName, 1, "resource"}, {GetIconTypeName, 14, "3270 SNA 2"},
        {GetIconTypeName, 99, "printer"}, {GetIconTypeName, 127, "last"},
        {GetIconTypeName, 0, nullptr},    {GetIconTypeName, 128, nullptr},
    };
    for (const Case& c : cases) {
        // Adds the key to a failure's message, since the cases share the same checks.
        SCOPED_TRACE(c.key);
        const char* got = c.lookUp(c.key);
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, got);
        } else {
            ASSERT_NE(nullptr, got);
            EXPECT_STREQ(c.name, got);
        }
    }
}

// The counter ends one past the last key, so 128 means 127 rows; a missing, doubled or misplaced
// row breaks the comparison at its place.
TEST(NameTables, IconTypesRunOneToHundredTwentySevenInOrder) {
    uint32_t expect = 1;
    for (const CodeName* row = IconTypeNames; row->key != 0; ++row)
        EXPECT_EQ(expect++, row->key);
    EXPECT_EQ(128u, expect);
    size_t options = 0;
    while (OptionNames[options].key != 0)
        ++options;
    EXPECT_EQ(23u, options);
}

// A console reading from a temporary file.
struct ScriptedConsole {
    // The input is written first and the stream rewound, so that the console reads it from the
    // start.
    explicit ScriptedConsole(const char* input) {
        console.in = std::tmpfile();
        console.out = std::tmpfile();
        std::fputs(input, console.in);
        std::rewind(console.in);
    }
    ~ScriptedConsole() {
        std::fclose(console.in);
        std::fclose(console.out);
    }
    HostConsole console;
};

TEST(HostConsole, GetLineCutsLongLinesAndStartsTheNextReadOnTheNextLine) {
    // The buffer of 5 takes four characters and the ending null: "abcd" is kept, "efghij" is
    // dropped, and the next read begins at "xy".
    ScriptedConsole c("abcdefghij\nxy\n7\n");
    char buf[5];
    ASSERT_EQ(buf, FsGetLine(&c.console, buf, sizeof buf));
    EXPECT_STREQ("abcd", buf);
    ASSERT_EQ(buf, FsGetLine(&c.console, buf, sizeof buf));
    EXPECT_STREQ("xy", buf);
    EXPECT_EQ(7, FsGetInt(&c.console));
    // Reading the number stops at the newline and leaves it for the next read.
    EXPECT_EQ('\n', FsGetChar(&c.console));
    // At the end of the input a line comes back as null and a number as 0, so a 0 alone does not
    // tell the end from a typed zero.
    EXPECT_EQ(nullptr, FsGetLine(&c.console, buf, sizeof buf));
    EXPECT_EQ(0, FsGetInt(&c.console));
}

TEST(HostConsole, OutputIsWrittenAsItStands) {
    ScriptedConsole c("");
    FsPrintf(&c.console, "100% ");
    FsPutChar(&c.console, 'k');
    FsFlushConsole(&c.console);
    // The output has to be flushed and the stream repositioned before the same file can be read
    // back.
    std::rewind(c.console.out);
    char buf[16] = {};
    ASSERT_NE(nullptr, std::fgets(buf, sizeof buf, c.console.out));
    EXPECT_STREQ("100% k", buf);
}

}  // namespace
