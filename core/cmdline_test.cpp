// Core's command line: the matching rule of the option table, the values the
// options set, and their usage errors.
#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/flags.h"

namespace {

// An unknown name gives -2 and not -1, so a misspelt row in the case table cannot pass as "no
// match".
int32_t Row(const char* name) {
    for (size_t i = 0; i < kCoreOptionCount; ++i) {
        if (std::strcmp(kCoreOptions[i].name, name) == 0) return static_cast<int32_t>(i);
    }
    return -2;
}

// The cases sit at the edges of the rule: abbreviations shared by several rows, where table order
// decides ("/s", "/upd", "/no"), the first letter that tells them apart ("/se", "/upda", "/nol"),
// arguments below the minimum ("/p") and arguments longer than the name ("/services").
TEST(CmdLine, MatchingRuleOfTheOptionTable) {
    struct Case {
        const char* arg;
        const char* row;  // null: no row matches
    };
    const Case cases[] = {
        {"/", "/base"},
        {"/s", "/skip"},
        {"/se", "/service"},
        {"/u", "/updlist"},
        {"/upd", "/updlist"},
        {"/upda", "/updateonly"},
        {"/c", "/console"},
        {"/p", nullptr},
        {"/pa", "/parent"},
        {"/pi", "/pid"},
        {"/pid", "/pid"},
        {"/pr", "/private"},
        {"/SERVICE", "/service"},
        {"/services", nullptr},
        {"/A", "/adapter"},
        {"/ad", "/adapter"},
        {"/R", "/realm"},
        {"/re", "/realm"},
        {"/T", "/transport"},
        {"/tx", nullptr},
        {"/nol", "/nolocal"},
        {"/no", "/noconsole"},
        {"/de", "/debugger"},
        {"service", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreMatchOption(c.arg), c.row ? Row(c.row) : -1) << '"' << c.arg << '"';
}

// What one parse leaves behind: its result, the record and the text it printed. The record holds
// arrays and no pointers, so it stays valid after the argument strings are gone.
struct Parsed {
    int32_t rc;
    CoreCmdLine rec;
    std::string out;
};

// Runs the record parser as main would call it. The program name goes in before any pointer is
// collected, because inserting into the vector moves the strings and would leave earlier pointers
// dangling. /help cannot be tried through here, as its handler ends the process.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "core");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // Closes the array as the language does for main's argv; args.size() does not count this
    // entry.
    argv.push_back(nullptr);
    Parsed p;
    testing::internal::CaptureStdout();
    p.rc = CoreParseCmdLineRecord(static_cast<int>(args.size()), argv.data(), &p.rec);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

TEST(CmdLine, DefaultsAndTheLaunchersLine) {
    const Parsed none = Parse({});
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.rec.realm, 1);
    EXPECT_EQ(none.rec.version, 0x65);
    EXPECT_EQ(none.rec.transport, kTransportTypeTcpIp);
    EXPECT_EQ(none.rec.workstation, 1);
    EXPECT_EQ(none.rec.service, 0);

    // Upper-case names and one-letter abbreviations together. Each value has to be consumed by its
    // option for the following option to land in its own field.
    const Parsed launcher = Parse({"/R", "7", "/T", "TCPIP", "/SERVICE", "/A", "3", "/SKIP"});
    ASSERT_EQ(launcher.rc, 0);
    EXPECT_EQ(launcher.rec.realm, 7);
    EXPECT_EQ(launcher.rec.transport, kTransportTypeTcpIp);
    EXPECT_EQ(launcher.rec.service, 1);
    EXPECT_EQ(launcher.rec.skip, 1);
    EXPECT_EQ(launcher.rec.adapter, 3);
}

// Each case is parsed from fresh defaults. Usage-error cases carry a null check, which is not
// called because the loop branches on usageError first.
TEST(CmdLine, ValuesAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        bool usageError;
        bool (*check)(const CoreCmdLine&);
    };
    const Case cases[] = {
        {{"/realm", "5"}, false, [](const CoreCmdLine& r) { return r.realm == 5; }},
        {{"/version", "101"}, false, [](const CoreCmdLine& r) { return r.version == 0x101; }},
        {{"/transport", "TCPIP"}, false, [](const CoreCmdLine& r) { return r.transport == 2; }},
        {{"/transport", "xns"}, false, [](const CoreCmdLine& r) { return r.transport == 6; }},
        {{"/monitor", "n"}, false, [](const CoreCmdLine& r) { return r.workstation == 0; }},
        {{"/monitor", "X"}, false, [](const CoreCmdLine& r) { return r.workstation == 1; }},
        {{"/adapter", "2"}, false, [](const CoreCmdLine& r) { return r.adapter == 2; }},
        {{"/pid", "-4"}, false, [](const CoreCmdLine& r) { return r.pid == -4; }},
        {{"/updlist", "C:\\x\\UPDLIST"},
         false,
         [](const CoreCmdLine& r) { return std::string(r.updList) == "C:/x/UPDLIST"; }},
        {{"/ws", "/noconsole", "/updateonly", "/console", "/private", "/base", "/debugger"},
         false,
         [](const CoreCmdLine& r) {
             // /debugger is in the list for its silence: its row has no handler, so the parse must
             // still succeed and print nothing.
             return r.workstation == 0 && r.noConsole == 1 && r.updateOnly == 1 && r.console == 1 &&
                    r.privateCfg == 1 && r.base == 1;
         }},
        {{"/realm"}, true, nullptr},
        {{"/realm", "x"}, true, nullptr},
        {{"/realm", "70000"}, true, nullptr},
        {{"/adapter", "99999"}, true, nullptr},
        {{"/version", "10000"}, true, nullptr},
        {{"/version", "-1"}, true, nullptr},
        {{"/transport", "IPX"}, true, nullptr},
        {{"/monitor", "q"}, true, nullptr},
        {{"/parent", std::string(260, 'p')}, true, nullptr},
        {{"/updlist"}, true, nullptr},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        if (c.usageError) {
            // The number is spelled out to pin the value of kCoreBadArg. The rfind from position 0
            // is a prefix test, and "core" in the expected text is the name that Parse put into
            // argv[0].
            EXPECT_EQ(p.rc, 8007) << what;
            EXPECT_EQ(p.out.rfind("\nUsage: core [/adapter adapter number]", 0), 0u)
                << what << ": " << p.out;
        } else {
            EXPECT_EQ(p.rc, 0) << what;
            EXPECT_TRUE(c.check(p.rec)) << what;
            // A successful parse must be silent, which also shows that no handler fell into the
            // usage path.
            EXPECT_EQ(p.out, "") << what;
        }
    }
}

TEST(CmdLine, NoLocalSetsItsSystemFlagAtOnce) {
    // Cleared first so that a flag left by an earlier test cannot satisfy the check.
    CoreSysFlagClear(kSysFlagNoLocalCfg);
    ASSERT_EQ(Parse({"/nol"}).rc, 0);
    EXPECT_EQ(CoreSysFlagTest(kSysFlagNoLocalCfg), 1);
}

// Pins the column layout: "/adapter" has 8 characters, so 3 blanks of padding and the text's own
// blank follow it. The empty text between the two printed ones must add nothing, not even a line
// break.
TEST(CmdLine, UsageTexts) {
    testing::internal::CaptureStdout();
    CoreUsagePrint(0, "/adapter");
    CoreUsagePrint(2, "/debugger");  // empty text
    CoreUsagePrint(17, "/nolocal");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n/adapter    adapter number  Network adapter number to use."
              "\n/nolocal                    Do not read local.cfg.");
}

}  // namespace
