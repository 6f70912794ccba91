// Core as a user runs it: `core` started with its own node folder, its full
// exit code read through the exit channel, its service entries read from the
// shared area with CoreInit while it waits at the end of this build's
// start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_files.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "tests/corenode.h"

namespace fs = std::filesystem;

namespace {

// Case-sensitive and literal: the brackets, backslashes and quotes in Core's messages need no
// escaping as they would in a regex. An empty part is found in any text, so an expected text must
// never be empty.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Needs a CoreInit before it. A failed lookup is recorded with EXPECT, not ASSERT, because the
// function returns a value; the test then goes on with whatever the entry holds, so look at the
// "entry N" message first when several checks fail together.
SvcEntry Entry(uint32_t id) {
    SvcEntry entry;
    uint32_t next = 0;
    EXPECT_EQ(CoreGetSvcEntryById(id, &entry, &next, 3000, 1), kCoreOk) << "entry " << id;
    return entry;
}

// Records no failure, since a missing entry is an answer here. The id is compared as well as the
// return code: a lookup that succeeds but yields an entry with another id still counts as absent.
bool HasEntry(uint32_t id) {
    SvcEntry entry;
    uint32_t next = 0;
    return CoreGetSvcEntryById(id, &entry, &next, 3000, 1) == kCoreOk && entry.id == id;
}

// A failed read gives "(none)" rather than an empty string, so a failing comparison shows whether
// the block was unreadable or merely held other text.
std::string ParmText(const SvcEntry& entry) {
    ParmBlock block;
    if (CoreGetParmBlock(entry, &block) != kCoreOk) return "(none)";
    return std::string(block.s[0]);
}

// ---------------------------------------------------------------------------
// Command line

TEST(CoreProgram, HelpPrintsTheUsageAndEnds) {
    CoreNode node;
    const CoreNode::Outcome o = node.Run({"/help"});
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.code, kCoreExitStopCode);
    const std::string out = node.Output();
    EXPECT_TRUE(Has(out, "\nUsage: " + BinPath("core") + " [/adapter adapter number] [/base]"))
        << out;
    EXPECT_TRUE(Has(out, "\n/adapter    adapter number  Network adapter number to use.")) << out;
    EXPECT_TRUE(Has(out, "\n/console                    Start FsCnsl when /service is specified"))
        << out;
    EXPECT_FALSE(Has(out, "/debugger")) << out;  // its text is empty
}

TEST(CoreProgram, UsageErrorsEndCore) {
    // Three kinds of mistake: a switch without its value, a transport that is not accepted, and a
    // realm number that is too large (70000 is above 65535, the most 16 bits hold). Contrast
    // "xns", which passes the command line and fails only later, in XnsEndsAtTheNetworkStart.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/realm"}, {"/transport", "IPX"}, {"/realm", "70000"}}) {
        // A node for each case, so that the usage text found below was printed by this run and not
        // by an earlier one.
        CoreNode node;
        const CoreNode::Outcome o = node.Run(args);
        ASSERT_TRUE(o.exited) << args[0];
        EXPECT_EQ(o.code, kCoreExitStopCode) << args[0];
        EXPECT_TRUE(Has(node.Output(), "\nUsage: ")) << node.Output();
    }
}

TEST(CoreProgram, VersionAndArgumentsReachTheSystemValuesAndCoreSvc) {
    CoreNode node;
    // The switches are given in mixed case on purpose: all are recognised, while the parameter
    // text checked below keeps them as typed.
    const CoreNode::Outcome o = node.Run({"/version", "101", "/R", "3", "/SERVICE"});
    ASSERT_TRUE(o.ready) << node.Output();
    // Attaches this test process to the shared area, so Core must still be running. The other
    // tests that read entries follow the same order: Run, CoreInit, the checks,
    // CoreGlobalDataDetach, and only then Stop.
    ASSERT_EQ(CoreInit(), kCoreOk);
    uint16_t version = 0;
    ASSERT_EQ(CoreGetSysVersion(&version), kCoreOk);
    // The digits of /version are taken as hexadecimal: "101" becomes 0x101, which is 257 and not
    // 101.
    EXPECT_EQ(version, 0x101);
    RealmId realm;
    ASSERT_EQ(CoreGetSysLocalRealmID(&realm), kCoreOk);
    EXPECT_EQ(realm.number, 3);

    const SvcEntry core = Entry(1);
    EXPECT_EQ(std::u16string(core.name), u"Core Svc@127.0.0.1");
    EXPECT_EQ(core.type, kSvcTypeCore);
    EXPECT_EQ(core.state, kSvcStateRunning);
    EXPECT_EQ(core.pid, static_cast<uint32_t>(node.process().pid()));
    EXPECT_EQ(core.flags, 0xCC000000u);
    EXPECT_EQ(core.reserved1, 1u);
    EXPECT_EQ(core.assetId, 1u);
    // Each argument is followed by one blank, the last one too, hence the blank at the end of the
    // expected text.
    EXPECT_EQ(ParmText(core), "/version 101 /R 3 /SERVICE ");
    EXPECT_EQ(ParmText(Entry(8)), "/version 101 /R 3 /SERVICE ");  // Qelstart
    EXPECT_EQ(Entry(8).flags, 0xC8000000u);
    // This process lets go of the area before Core is stopped. Otherwise the CoreCreateShm at the
    // end would meet the test's own attachment and say nothing about what Core left behind.
    CoreGlobalDataDetach();

    // A stop from outside: 20003, the log closed, the area free at once.
    int32_t code = 0;
    ASSERT_TRUE(node.Stop(SIGTERM, &code));
    EXPECT_EQ(code, kCoreExitStopCode);
    const std::string log = CoreNode::Read(node.logPath());
    EXPECT_TRUE(Has(log, "Entering CoreTerminate")) << log;
    // The pattern asks for nothing but line feeds between this entry and the end, so an entry
    // written after it should make the check fail.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\| T611Term: Entries=\d+\n+$)"))) << log;
    // Creating the area anew must succeed directly after the exit, with no wait or retry. The
    // detach that follows gives it up again, so that the next test's Core does not find it in use.
    EXPECT_EQ(CoreCreateShm(nullptr), kCoreOk);
    CoreGlobalDataDetach();
}

TEST(CoreProgram, WithoutArgumentsTheBuiltInEntriesHaveNoParameterBlocks) {
    CoreNode node;
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    ASSERT_EQ(CoreInit(), kCoreOk);
    // Offset 0 stands for "no block". The same two entries, 1 and 8, carry the command line in the
    // test above, where arguments were given.
    EXPECT_EQ(Entry(1).parmOffset, 0u);
    EXPECT_EQ(Entry(8).parmOffset, 0u);
    const SvcEntry routing = Entry(2);
    EXPECT_EQ(std::u16string(routing.name), u"Routing Svc");
    EXPECT_EQ(routing.flags, 0xDC000000u);
    EXPECT_EQ(routing.state, kSvcStateStopped);
    const SvcEntry agent = Entry(3);
    EXPECT_EQ(std::u16string(agent.name), u"Console Agent");
    EXPECT_EQ(agent.flags, 0xCC000000u);
    EXPECT_FALSE(HasEntry(4));  // no [PFS]: not the file-service host
    EXPECT_FALSE(HasEntry(7));  // the Workstation comes later in the road
    // Entries 1, 2, 3 and 8 were found above, so a count of 4 also rules out any entry this test
    // does not know about. A new built-in entry has to be added here.
    EXPECT_EQ(CoreGetNumOfSvcEntries(), 4);
    CoreGlobalDataDetach();
    int32_t code = 0;
    ASSERT_TRUE(node.Stop(SIGINT, &code));  // Ctrl-C in Core's terminal
    EXPECT_EQ(code, kCoreExitStopCode);
}

TEST(CoreProgram, DebuggerTypesMarkTheirEntriesAndSigusr1Restarts) {
    CoreNode node;
    // Set before Run, because a process receives its environment when it is started; a later
    // change would not reach Core.
    ScopedEnv debugger("ZORLO_DEBUGGER_SVC_TYPES", "53250");
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    ASSERT_EQ(CoreInit(), kCoreOk);
    // Without the variable this entry has 0xCC000000, as in the test above; the listed type adds
    // the single bit 0x20000000. Entry 2 keeps its 0xDC000000, which shows that only the listed
    // type is marked.
    EXPECT_EQ(Entry(3).flags, 0xEC000000u);
    EXPECT_EQ(Entry(2).flags, 0xDC000000u);
    CoreGlobalDataDetach();
    int32_t code = 0;
    // SIGUSR1 ends Core in the same way for the caller as SIGTERM and SIGINT do, but with the
    // restart code. Whoever started Core can tell the two apart by the exit code alone.
    ASSERT_TRUE(node.Stop(SIGUSR1, &code));
    EXPECT_EQ(code, kCoreExitRestartCode);
}

// ---------------------------------------------------------------------------
// One Core a node; realm; notices

TEST(CoreProgram, ASecondCoreOnTheNodeEndsAndTheFirstRunsOn) {
    CoreNode node;
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    const std::string events = node.root() + "/events";
    // Set only after the first Core is up, so just the second one inherits it. A file found at
    // this path further down could therefore only come from the second Core.
    ScopedEnv eventLog("ZORLO_EVENT_LOG", events);
    // Started directly and with an output file of its own, so that its messages are not mixed with
    // those of the first Core, which node still owns.
    NodeProcess second({BinPath("core")}, node.root() + "/second.out");
    int32_t code = 0;
    ASSERT_TRUE(second.WaitExit(20000, &code));
    EXPECT_EQ(code, kCoreExitStopCode);
    EXPECT_TRUE(Has(second.Output(), "\nAn instance of Zorlo is already running."))
        << second.Output();
    // 128 is not on the notice list: no box, no error event.
    EXPECT_FALSE(Has(second.Output(), "Services Error")) << second.Output();
    EXPECT_FALSE(fs::exists(events));
    // Here a false result is the good one: 300 ms pass without an exit, so the first Core was not
    // disturbed by the second.
    EXPECT_FALSE(node.process().WaitExit(300, &code));  // the first runs on
}

TEST(CoreProgram, RealmZeroIsANoticeAndEndsCore) {
    CoreNode node;
    const std::string events = node.root() + "/events";
    ScopedEnv eventLog("ZORLO_EVENT_LOG", events);
    const CoreNode::Outcome o = node.Run({"/realm", "0"});
    ASSERT_TRUE(o.exited) << node.Output();
    EXPECT_EQ(o.code, kCoreExitStopCode);
    const std::string out = node.Output();
    EXPECT_TRUE(Has(out, "\nThe realm number specified \"0\" is invalid.")) << out;
    // The same message is expected twice: once as a plain output line, checked above, and once
    // inside the notice box with its title. The box also adds the closing line about the 'Ok'
    // button.
    EXPECT_TRUE(Has(out, "*** Zorlo Core: Services Error: \nThe realm number specified \"0\""))
        << out;
    EXPECT_TRUE(Has(out, "configuration.\nPress the 'Ok' button to terminate Zorlo.")) << out;
    // The notice also goes to the event log, where the message number 220 is put before the text.
    // The second Core in the test above shows the opposite case, a message with neither box nor
    // event.
    EXPECT_TRUE(Has(CoreNode::Read(events), "Zorlo Core: 220: ")) << CoreNode::Read(events);
}

// ---------------------------------------------------------------------------
// local.cfg and the private configuration: one Core per case.

struct CfgCase {
    // Becomes part of the googletest name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    std::string cfg;                    // local.cfg; empty name: none written
    bool ready;                         // else Core ends with 20003
    std::vector<std::string> texts;     // in the output ({path}: the file's path)
    std::vector<std::string> notTexts;  // not in the output
    // Runs between CoreInit and the detach, so it may use Entry and HasEntry freely. With nullptr
    // the case is judged by its output and by how Core ended.
    std::function<void()> check;        // on the entries, when ready
    std::vector<std::string> args = {};
    // With any other name the test also writes a local.cfg full of garbage, which shows that Core
    // reads the one file and not both.
    const char* fileName = "local.cfg";
};

// Googletest finds this overload by argument lookup and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const CfgCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Replace(std::string text, const std::string& path) {
    const std::string mark = "{path}";
    // Each round searches again from the start, so all marks are replaced. This ends only because
    // the path put in does not itself contain "{path}".
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), path);
    return text;
}

// The Primary File Svc entry as the [PFS] section of the cases makes it.
void CheckPfsImage(uint32_t memory) {
    // Starts as all zeros, so each byte not set below is also checked to be zero: the rest of the
    // name, the gaps and the fields the section does not fill.
    uint8_t expected[kSvcEntryBytes] = {};
    PutLe32(expected, 0, 4);
    const std::u16string name = u"Primary File Svc";
    // The name is 16 characters of two bytes each, so it takes bytes 4 to 35; the bytes from there
    // up to the type at 136 must stay zero.
    PutLeChars(expected, 4, name.c_str(), name.size());
    PutLe32(expected, 136, 0xD005);
    PutLe32(expected, 144, memory);
    PutLe32(expected, 148, 1);
    PutLe32(expected, 164, 4);
    // Stored low byte first: bytes 168 to 170 are 0 and byte 171 is 0x9C. A failure reported as
    // "byte 171" therefore points to the top of this value.
    PutLe32(expected, 168, 0x9C000000);
    uint8_t actual[kSvcEntryBytes];
    // Comparing the encoded bytes pins down the layout other programs read, independent of how the
    // compiler arranges SvcEntry in memory.
    EncodeSvcEntry(Entry(4), actual);
    for (size_t i = 0; i < kSvcEntryBytes; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
    // One [PFS] section makes two entries: the service itself as 4 and its console as 10.
    const SvcEntry console = Entry(10);
    EXPECT_EQ(std::u16string(console.name), u"Primary File Service Console");
    EXPECT_EQ(console.type, 0xD033u);
    EXPECT_EQ(console.flags, 0x9C000000u);
    EXPECT_EQ(console.assetId, 10u);
}

// The smallest section Core accepts: without REALM_NAME it ends, as the NoRealmName case shows.
// Cases append their own keyword lines, so the text must end with a line feed.
const std::string kPfs = "[PFS]\nREALM_NAME = Solo\n";

// Built at program start from kPfs and read at program start by INSTANTIATE_TEST_SUITE_P. Both
// steps follow the order in this file, so kPfs must stay above the table and the instantiation
// below it. A case with ready set to true and an "Invalid keyword" text is one where Core reports
// the line and carries on; a bad value ends it instead.
const CfgCase kCfgCases[] = {
    {"Empty", "", false, {"\nError in reading \"{path}\".  Unexpected end of file."}, {}, nullptr},
    {"NoBlanksAroundEquals",
     "[PFS]\nAUTO_START=Y\n",
     false,
     {"\nInvalid file \"{path}\"."},
     {},
     nullptr},
    {"BlankBeforeEqualsOnly",
     kPfs + "AUTO_START =N\n",
     true,
     {},
     {"Invalid"},
     [] { EXPECT_EQ(Entry(4).flags, 0x94000000u); }},
    {"UnknownKeywordGoesOn",
     kPfs + "COLOUR = blue\n",
     true,
     {"\nInvalid keyword \"COLOUR\" for [PFS] section\nin \"{path}\"."},
     {},
     [] { CheckPfsImage(0); }},
    {"LowerCaseSectionWithEverything",
     "; the file-service host\n# a comment\n[pfs]\nrealm_name = Solo\nMEMORY = 7\n"
     "REALM_NUM = 9\nCOMPATIBILITY = 3\nEXE = C:\\zorlo\\bin\\vd\n",
     true,
     {"\n\tRealm number = 9"},
     {"Invalid"},
     [] {
         // MEMORY = 7 must show up in the image, which also proves that the lower-case section
         // name and keyword were taken, and that both kinds of comment line were passed over.
         CheckPfsImage(7);
         char16_t name[kSysNameChars];
         ASSERT_EQ(CoreGetSysLocalRealmName(name), kCoreOk);
         EXPECT_EQ(std::u16string(name), u"Solo");
         uint16_t compat = 0;
         CoreGetSysCompatVersion(&compat);
         EXPECT_EQ(compat, 3);
     }},
    {"NoRealmName",
     "[PFS]\nREALM_NUM = 3\n",
     false,
     {"\nNo realm name configured for [PFS] section.\nPlease check \"{path}\"."},
     {},
     nullptr},
    {"RealmNumberZero",
     kPfs + "REALM_NUM = 0\n",
     false,
     {"\nInvalid realm number configured for [PFS] section.\nPlease check \"{path}\"."},
     {},
     nullptr},
    {"BadMemory",
     kPfs + "MEMORY = x\n",
     false,
     {"\nInvalid value \"x\" for keyword \"MEMORY\" in [PFS] section\nin \"{path}\"."},
     {},
     nullptr},
    {"RootInAmIsSilent",
     "[AM]\nROOT = 1.2.3.4\nEXE = am\n",
     true,
     {},
     {"Invalid"},
     [] {
         EXPECT_EQ(std::u16string(Entry(5).name), u"Asset Manager");
         EXPECT_EQ(Entry(5).flags, 0x9C000000u);
         // An [AM] section alone does not make this node the file-service host, so entry 4 must be
         // missing.
         EXPECT_FALSE(HasEntry(4));
     }},
    {"RootInPfsIsInvalid",
     kPfs + "ROOT = 1.2.3.4\n",
     true,
     {"\nInvalid keyword \"ROOT\" for [PFS] section\nin \"{path}\"."},
     {},
     nullptr},
    {"TwoServicesOfOneType",
     "[SVC]\nSVC_NAME = One\nSVC_TYPE = 53257\nEXE = one\n[SVC]\nSVC_NAME = Two\nSVC_TYPE = "
     "53257\nEXE = two\nAUTO_START = no\n",
     true,
     {},
     {"Invalid", "Duplicate"},
     [] {
         // The first service of a type gets the type itself as its id. The second cannot share it
         // and is found 100 higher: 53257 + 100 = 53357, while its type field stays 53257.
         const SvcEntry one = Entry(53257);
         EXPECT_EQ(std::u16string(one.name), u"One");
         EXPECT_EQ(one.flags, 0x9C000000u);  // fixed: the node's own configuration
         EXPECT_EQ(one.assetId, 0x200039u);
         const SvcEntry two = Entry(53357);
         EXPECT_EQ(std::u16string(two.name), u"Two");
         EXPECT_EQ(two.type, 53257u);
         // AUTO_START = no clears the bit 0x08000000: 0x9C000000 becomes 0x94000000. The
         // BlankBeforeEqualsOnly case gets the same value from "N".
         EXPECT_EQ(two.flags, 0x94000000u);
     }},
    {"TwoServicesOfOneName",
     "[SVC]\nSVC_NAME = One\nSVC_TYPE = 53257\nEXE = one\n[SVC]\nSVC_NAME = One\nSVC_TYPE = "
     "53258\nEXE = two\n",
     false,
     {"\nDuplicate service name \"One\"."},
     {},
     nullptr},
    {"ServiceTypeWithoutAssetId",
     "[SVC]\nSVC_NAME = One\nSVC_TYPE = 53300\nEXE = one\n",
     false,
     {"\nCLCfgSetSvcInfo: Encountered an internal error 8000."},
     {},
     nullptr},
    {"CrLfLineEnds",
     "[PFS]\r\nREALM_NAME = Solo\r\nREALM_NUM = 4\r\n",
     true,
     {"Realm number = 4"},
     {"Invalid"},
     [] {
         // The name is read back exactly, because a carriage return left at the end of the line
         // would give "Solo\r", which looks the same in most output.
         char16_t name[kSysNameChars];
         ASSERT_EQ(CoreGetSysLocalRealmName(name), kCoreOk);
         EXPECT_EQ(std::u16string(name), u"Solo");
     }},
    {"OverlongValue",
     kPfs + "PARMS = " + std::string(300, 'x') + "\n",
     false,
     {"\nInvalid value \"xxxx"},
     {},
     nullptr},
    {"OverlongRealmName",
     "[PFS]\nREALM_NAME = " + std::string(64, 'r') + "\n",
     false,
     {"for keyword \"REALM_NAME\" in [PFS] section"},
     {},
     nullptr},
    {"OverlongKeywordGoesOn",
     kPfs + std::string(70, 'K') + " = 1\n",
     true,
     {"\nInvalid keyword \"KKKK"},
     {},
     [] { CheckPfsImage(0); }},
    {"OverlongLine",
     kPfs + "PARMS = " + std::string(5000, 'x') + "\n",
     false,
     {"\nInvalid file \"{path}\"."},
     {},
     nullptr},
    {"OverlongSkippedLineIsNoError",
     kPfs + "#" + std::string(5000, 'x') + "\n",
     true,
     {},
     {"Invalid"},
     nullptr},
    {"FirstLineNotASection",
     "REALM_NAME = Solo\n",
     false,
     {"\nInvalid file \"{path}\"."},
     {},
     nullptr},
    {"UnknownSectionIsSkipped",
     "[XYZ]\nanything at all\n" + kPfs,
     true,
     {},
     {"Invalid"},
     [] { EXPECT_TRUE(HasEntry(4)); }},
    {"PrivateConfiguration",
     kPfs,
     true,
     {},
     {"Invalid"},
     [] { EXPECT_TRUE(HasEntry(4)); },
     {"/private"},
     "private.cfg"},
    {"NoLocalLeavesTheFileUnread",
     "garbage\n",
     true,
     {},
     {"Invalid"},
     [] { EXPECT_FALSE(HasEntry(4)); },
     {"/nolocal"}},
};

// Empty, as it only carries the parameter: all state lives in the CoreNode each test makes for
// itself.
class CoreLocalCfg : public ::testing::TestWithParam<CfgCase> {};

TEST_P(CoreLocalCfg, OneCorePerFile) {
    const CfgCase& c = GetParam();
    CoreNode node;
    node.WriteFile(c.fileName, c.cfg);
    // Garbage on its first line would end Core with "Invalid file", so a run that gets ready
    // proves local.cfg was left alone.
    if (std::string(c.fileName) != "local.cfg") node.WriteFile("local.cfg", "garbage\n");
    // A null value unsets the variable. If the tester's own environment had it set, Core would
    // mark entries with an extra flag bit and the flag checks in the table would fail.
    ScopedEnv debugger("ZORLO_DEBUGGER_SVC_TYPES", nullptr);
    const CoreNode::Outcome o = node.Run(c.args);
    const std::string out = node.Output();
    const std::string path = node.inst() + "/" + c.fileName;
    if (c.ready) {
        ASSERT_TRUE(o.ready) << out;
    } else {
        ASSERT_TRUE(o.exited) << out;
        EXPECT_EQ(o.code, kCoreExitStopCode);
    }
    // Compares against the whole output in any order, so the texts of a case do not have to be
    // listed in the order Core prints them.
    for (const std::string& t : c.texts)
        EXPECT_TRUE(Has(out, Replace(t, path))) << Replace(t, path) << "\n--- output:\n" << out;
    for (const std::string& t : c.notTexts)
        EXPECT_FALSE(Has(out, t)) << t << "\n--- output:\n" << out;
    if (c.ready && c.check) {
        ASSERT_EQ(CoreInit(), kCoreOk);
        // An ASSERT that fails inside the check returns from the lambda only, so the detach below
        // still runs and the next case starts unattached.
        c.check();
        CoreGlobalDataDetach();
    }
}

// Names each test after its row, for example Cases/CoreLocalCfg.OneCorePerFile/CrLfLineEnds, so a
// single case can be picked with a filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(Cases, CoreLocalCfg, ::testing::ValuesIn(kCfgCases),
                         [](const ::testing::TestParamInfo<CfgCase>& i) { return i.param.name; });

TEST(CoreProgram, NoLocalCfgIsNoError) {
    CoreNode node;
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    EXPECT_FALSE(Has(node.Output(), "local.cfg"));
}

// ---------------------------------------------------------------------------
// Network, adapter and realm of a remote workstation

TEST(CoreProgram, XnsEndsAtTheNetworkStart) {
    CoreNode node;
    const CoreNode::Outcome o = node.Run({"/transport", "xns"});
    ASSERT_TRUE(o.exited) << node.Output();
    EXPECT_EQ(o.code, kCoreExitStopCode);
    // No adapter was given, so the "1" in the message is the default number, the same one the
    // unset case of the next test prints.
    EXPECT_TRUE(Has(node.Output(), "\nThe home adapter specified \"1\" is invalid."))
        << node.Output();
}

TEST(CoreProgram, HomeAdapterFromTheCommandLineOrTheEnvironment) {
    struct Case {
        const char* value;  // ZORLO_HOME_ADAPTER, null: unset
        std::vector<std::string> args;
        bool ready;
        std::vector<std::string> texts;
    };
    const std::string range = "\nShould be an integer between 1 and 4.";
    // Numbers just outside the range 1 to 4 and a word are quoted back as invalid, whereas a value
    // of blanks is reported as unreadable. With the variable at 3 and /adapter 2 the result is 2:
    // the command line wins.
    const Case cases[] = {
        {"5", {}, false, {"\n\"ZORLO_HOME_ADAPTER\"=\"5\" invalid value.", range}},
        {"0", {}, false, {"\n\"ZORLO_HOME_ADAPTER\"=\"0\" invalid value.", range}},
        {"word", {}, false, {"\n\"ZORLO_HOME_ADAPTER\"=\"word\" invalid value.", range}},
        {"   ",
         {},
         false,
         {"\nUnable to read environment variable \"ZORLO_HOME_ADAPTER\".", range}},
        {"3", {"/adapter", "2"}, true, {"\n\tAdapter number = 2"}},
        {"3", {}, true, {"\n\tAdapter number = 3"}},
        {nullptr, {}, true, {"\n\tAdapter number = 1", "\n\tAdapter address = 127.0.0.1"}},
    };
    for (const Case& c : cases) {
        CoreNode node;
        ScopedEnv adapter("ZORLO_HOME_ADAPTER", c.value);
        const CoreNode::Outcome o = node.Run(c.args);
        // A std::string must not be built from a null pointer, so the unset case gets a readable
        // label.
        const std::string what = c.value ? c.value : "(unset)";
        if (c.ready) {
            EXPECT_TRUE(o.ready) << what << "\n" << node.Output();
        } else {
            ASSERT_TRUE(o.exited) << what << "\n" << node.Output();
            EXPECT_EQ(o.code, kCoreExitStopCode) << what;
        }
        for (const std::string& t : c.texts)
            EXPECT_TRUE(Has(node.Output(), t)) << what << ": " << t << "\n" << node.Output();
    }
}

TEST(CoreProgram, RemoteWorkstationRealm) {
    {
        CoreNode node;
        // The address is followed by more text, yet the message expected is the one about the
        // missing timeout.
        ScopedEnv addr("ZORLO_RWS_REALM_ADDR", "127.0.0.9 rest");
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
        EXPECT_TRUE(
            Has(node.Output(), "\nEnvironment variable \"ZORLO_RWS_PKT_TIMEOUT\" is not defined."))
            << node.Output();
    }
    struct Case {
        const char* addr;
        const char* name;
        uint32_t host;
    };
    for (const Case& c :
         {Case{"127.0.0.9", nullptr, 0x7F000009}, Case{nullptr, "localhost", 0x7F000001}}) {
        CoreNode node;
        ScopedEnv addr("ZORLO_RWS_REALM_ADDR", c.addr);
        ScopedEnv name("ZORLO_RWS_REALM_NAME", c.name);
        ScopedEnv timeout("ZORLO_RWS_PKT_TIMEOUT", "30");
        ScopedEnv mask("ZORLO_RWS_REALM_NET_MASK", "255.255.0.0");
        ASSERT_TRUE(node.Run({"/realm", "6"}).ready) << node.Output();
        ASSERT_EQ(CoreInit(), kCoreOk);
        uint8_t remote = 0;
        CoreGetSysRemoteWs(&remote);
        EXPECT_EQ(remote, 1);
        RealmId realm;
        CoreGetSysLocalRealmID(&realm);
        EXPECT_EQ(TvNetAddrHost(realm.addr), c.host);
        // The number still comes from the command line; only the address of the realm is taken
        // from the environment.
        EXPECT_EQ(realm.number, 6);
        int32_t pkt = 0;
        CoreGetSysRemotePktTimeout(&pkt);
        EXPECT_EQ(pkt, 30);
        EXPECT_EQ(GetRealmNetMask(), 0xFFFF0000u);
        CoreGlobalDataDetach();
    }
}

// ---------------------------------------------------------------------------
// Installation folders and the syslist

TEST(CoreProgram, InstallationFolders) {
    struct Case {
        const char* what;
        // Called after the node has laid out its folders and before Core starts, so it damages a
        // complete installation in exactly one place.
        std::function<void(const CoreNode&)> prepare;
        std::string text;
    };
    const Case cases[] = {
        {"missing ZORLO_DIR", [](const CoreNode& n) { fs::remove_all(n.inst()); },
         "\nZORLO_DIR=\"{inst}\" file or directory not found."},
        {"ZORLO_DIR a file",
         [](const CoreNode& n) {
             fs::remove_all(n.inst());
             // The stream is a temporary that closes at the end of the statement, so the file is
             // there before Core starts. The folder had to go first, since a file cannot be
             // created under a name a folder holds.
             std::ofstream(n.inst()) << "x";
         },
         "\n\"{inst}\" must be a directory.  Please correct."},
        {"EXE folder a file",
         [](const CoreNode& n) {
             fs::remove_all(n.inst() + "/bin");
             std::ofstream(n.inst() + "/bin") << "x";
         },
         "\n\"{inst}/bin\" must be a directory.  Please correct."},
    };
    for (const Case& c : cases) {
        CoreNode node;
        c.prepare(node);
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << c.what << "\n" << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode) << c.what;
        std::string text = c.text;
        // The 6 is the length of "{inst}". Each text in the table must contain the mark, as
        // replace throws when find comes back with nothing.
        text.replace(text.find("{inst}"), 6, node.inst());
        EXPECT_TRUE(Has(node.Output(), text)) << c.what << "\n" << node.Output();
    }
    // The other folders are made.
    CoreNode node;
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    for (const char* sub : {"lib", "911", "UPDATE", "SYS", "bin", "LOGS"})
        EXPECT_TRUE(fs::is_directory(node.inst() + "/" + sub)) << sub;
}

TEST(CoreProgram, Syslist) {
    {
        CoreNode node;
        fs::remove(node.syslistPath());
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
        EXPECT_TRUE(Has(node.Output(), "\nFailed to read file \"" + node.syslistPath() + "\"."))
            << node.Output();
    }
    {
        CoreNode node;
        SysListHeader bad;
        // Only the magic number differs from a good header, so the "corrupted" message can have no
        // other cause.
        bad.magic = 0xBADEDEAE;
        node.WriteSysList(bad, ShippedSysListAssets());
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
        EXPECT_TRUE(Has(node.Output(), "\nFile \"" + node.syslistPath() +
                                           "\" appears to be corrupted.\nPlease delete or replace "
                                           "file."))
            << node.Output();
    }
    {
        CoreNode node;
        SysListHeader v3;
        // A different version, unlike a wrong magic number, is not fatal: Core reports the file as
        // incompatible and still gets ready.
        v3.version = 3;
        node.WriteSysList(v3, ShippedSysListAssets());
        ASSERT_TRUE(node.Run({}).ready) << node.Output();
        EXPECT_TRUE(Has(node.Output(), "\n\"" + node.syslistPath() +
                                           "\" is incompatible with this version of Zorlo."))
            << node.Output();
    }
    {
        // A short file: the header promises more records than it holds.
        CoreNode node;
        std::vector<SysListAssetFiles> assets = ShippedSysListAssets();
        node.WriteSysList(SysListHeader{}, assets);
        // Cutting 10 bytes from the end leaves the header intact, so the damage shows only when
        // the records are read.
        fs::resize_file(node.syslistPath(), fs::file_size(node.syslistPath()) - 10);
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
    }
}

// The syslist the build writes is one Core reads.
TEST(CoreProgram, TheShippedSyslistIsRead) {
    CoreNode node;
    // The node already has a syslist of its own, and copy_file fails on an existing target unless
    // told to overwrite.
    fs::copy_file(BinPath("syslist"), node.syslistPath(), fs::copy_options::overwrite_existing);
    ScopedEnv level("ZORLO_LOG_LEVEL", "3");
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    const std::string log = CoreNode::Read(node.logPath());
    for (const char* exe : {"EXE: core 60000000", "EXE: pane 20000000"})
        EXPECT_TRUE(Has(log, exe)) << exe << "\n" << log;
    // The blank after "vd" keeps a longer program name that merely begins with these letters from
    // matching.
    EXPECT_FALSE(Has(log, "EXE: vd ")) << log;  // not the file-service host
}

// ---------------------------------------------------------------------------
// The temporary folder

TEST(CoreProgram, DefaultTemporaryFolderIsPrivate) {
    CoreNode node;
    ScopedEnv temp("ZORLO_TEMP", nullptr);
    const std::string expected = node.root() + "/tmp/zorlo-temp-" + std::to_string(geteuid());
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    struct stat st {};
    // lstat does not follow links, so a symbolic link to some other folder would fail the S_ISDIR
    // check below instead of passing for Core's own folder.
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CoreProgram, TemporaryFolderThatCannotBeMadeEndsCore) {
    const std::string title =
        "*** Zorlo Core: Temporary Directory Initialization Failure: "
        "Unable to create the Zorlo temporary directory \"";
    {
        CoreNode node;
        std::ofstream(node.root() + "/plain") << "x";
        // A folder can never be made below a plain file. This fails for root as well, which a
        // folder without write permission would not.
        ScopedEnv temp("ZORLO_TEMP", node.root() + "/plain/temp");
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
        EXPECT_TRUE(Has(node.Output(), title + node.root() + "/plain/temp\". (rc = "))
            << node.Output();
    }
    {
        // The default folder exists but is open to others: not Core's own.
        CoreNode node;
        ScopedEnv temp("ZORLO_TEMP", nullptr);
        const std::string dir = node.root() + "/tmp/zorlo-temp-" + std::to_string(geteuid());
        fs::create_directory(dir);
        // Set with chmod, since the mode a new folder gets is cut down by the umask and might not
        // be open to others.
        chmod(dir.c_str(), 0777);
        const CoreNode::Outcome o = node.Run({});
        ASSERT_TRUE(o.exited) << node.Output();
        EXPECT_EQ(o.code, kCoreExitStopCode);
        EXPECT_TRUE(Has(node.Output(), title + dir)) << node.Output();
    }
}

TEST(CoreProgram, TemporaryFolderIsPurgedAtStart) {
    CoreNode node;
    const std::string temp = node.root() + "/temp";
    const std::string outside = node.root() + "/outside";
    fs::create_directories(temp + "/oldWithNew");
    fs::create_directories(temp + "/oldEmpty");
    fs::create_directories(outside);
    std::ofstream(outside + "/target") << "t";
    // Aged far more than the entries in the temporary folder, so a purge that followed one of the
    // links would be sure to take this file.
    ASSERT_TRUE(TestAgePath(outside + "/target", 30));
    std::ofstream(temp + "/old") << "o";
    std::ofstream(temp + "/new") << "n";
    std::ofstream(temp + "/oldWithNew/new") << "n";
    fs::create_directory_symlink(outside, temp + "/oldLink");
    fs::create_directory_symlink(outside, temp + "/newLink");
    // Done last, because creating something inside a folder renews that folder's modification
    // time: ageing oldWithNew before its file was written would have been undone.
    for (const char* old : {"old", "oldWithNew", "oldEmpty", "oldLink"})
        ASSERT_TRUE(TestAgePath(temp + "/" + old, 2));
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    const auto gone = [&] {
        // symlink_status looks at the link itself. Plain exists would follow oldLink to its
        // target, which stays, and could not tell whether the link is gone.
        for (const char* name : {"old", "oldEmpty", "oldLink"})
            if (fs::exists(fs::symlink_status(temp + "/" + name))) return false;
        return true;
    };
    // Core may be ready before the purge has finished, so the test polls: at most 500 times 20 ms,
    // or about 10 seconds, and less as soon as all three are gone.
    for (int i = 0; i < 500 && !gone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone());
    // oldWithNew is itself old enough to go but stays because it still holds a new file; oldEmpty,
    // just as old, is removed.
    for (const char* name : {"new", "oldWithNew", "oldWithNew/new", "newLink"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp + "/" + name))) << name;
    EXPECT_TRUE(fs::exists(outside + "/target"));
}

// ---------------------------------------------------------------------------
// The local log

TEST(CoreProgram, LocalLogEntriesAreStampedAndWrapped) {
    CoreNode node;
    // The trace of a long PARMS value is longer than a line.
    node.WriteFile("local.cfg", "[SVC]\nSVC_NAME = Long\nSVC_TYPE = 53257\nEXE = svc\nPARMS = " +
                                    std::string(70, 'p') + "\n");
    ScopedEnv level("ZORLO_LOG_LEVEL", "3");
    ASSERT_TRUE(node.Run({}).ready) << node.Output();
    int32_t code = 0;
    // Core is stopped before the log is read, so the file is complete and its last line is not
    // caught half written.
    ASSERT_TRUE(node.Stop(SIGTERM, &code));
    std::istringstream log(CoreNode::Read(node.logPath()));
    // The shortest stamp this matches is 23 characters long. Together with the 70 letters of the
    // PARMS value that makes 93, over the limit of 79, so that trace has to be wrapped.
    const std::regex stamp(R"(^\d\d/\d\d \d\d:\d\d:\d\d\.00 [0-9A-F]{2,} \| )");
    int continuations = 0;
    int entries = 0;
    for (std::string line; std::getline(log, line);) {
        EXPECT_LE(line.size(), 79u) << line;
        if (line.empty()) continue;  // an entry whose text ends with a line feed
        if (std::regex_search(line, stamp)) {
            // A line either begins with a stamp or with at least 20 blanks; anything else is a
            // failure, so text broken in the wrong place is noticed. The rfind with position 0 is
            // a "starts with" test.
            ++entries;
        } else if (line.rfind(std::string(20, ' '), 0) == 0) {
            ++continuations;
        } else {
            ADD_FAILURE() << "neither an entry nor a continuation: " << line;
        }
    }
    // Guards against a pass on an empty or nearly empty log, where the loop would have had nothing
    // to object to.
    EXPECT_GT(entries, 10);
    EXPECT_GT(continuations, 0);
}

TEST(CoreProgram, LocalLogRollsOverAtStartAndFollowsTheLevel) {
    CoreNode node;
    fs::create_directories(node.inst() + "/LOGS");
    const std::string big(70000, 'o');
    // Filled with one letter that no entry starts with, so the first character of each file tells
    // old text from new.
    std::ofstream(node.logPath(), std::ios::binary) << big;
    ScopedEnv level("ZORLO_LOG_LEVEL", "0");
    // At level 0 only the copies of messages are written: the realm's is one
    // of the last this build's start-up prints.
    node.Start({});
    ASSERT_TRUE(node.WaitForLog("Realm number = 1").ready) << node.Output();
    int32_t code = 0;
    ASSERT_TRUE(node.Stop(SIGTERM, &code));
    const std::string old = CoreNode::Read(node.inst() + "/LOGS/KVQLOCAL.OLG");
    // Only the beginning is compared, so the test does not mind text added to the old log before
    // it was put aside.
    EXPECT_EQ(old.substr(0, big.size()), big);
    const std::string log = CoreNode::Read(node.logPath());
    // An empty log would pass this line too; the two entries looked for below rule that out.
    EXPECT_NE(log.substr(0, 1), "o");
    EXPECT_TRUE(Has(log, "|  \tTransport type = TCPIP")) << log;  // a copy of a message
    EXPECT_FALSE(Has(log, "Entering")) << log;                    // level 1
    EXPECT_TRUE(Has(log, "T611Term: Entries=")) << log;
}

TEST(CoreProgram, LocalLogThatCannotBeOpenedEndsCore) {
    CoreNode node;
    // Also makes the LOGS folder above it. Opening a folder for writing fails for each user, root
    // included, so the test does not depend on permissions.
    fs::create_directories(node.logPath());  // a folder where the log belongs
    const CoreNode::Outcome o = node.Run({});
    ASSERT_TRUE(o.exited) << node.Output();
    EXPECT_EQ(o.code, kCoreExitStopCode);
    EXPECT_TRUE(
        Has(node.Output(), "\nFailed to initialized local log \"" + node.logPath() + "\", error "))
        << node.Output();
}

}  // namespace
