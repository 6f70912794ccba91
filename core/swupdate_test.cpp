// Where an import goes: the destination and target rules of the software
// check, its placeholders and the folders nothing may be written outside of;
// the update list's records and its file; the restart policy's decisions and
// the debugger item of a service's program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/flags.h"
#include "core/monitor.h"
#include "core/svcstart.h"
#include "core/swupdate.h"
#include "core/updlist.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/assetinfo.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/corestatus.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// With /inst as the installation folder, the destination follows the template's shape: a
// placeholder stands for its folder, an absolute path stays as written, a relative path with a '/'
// hangs under /inst, and a bare name goes to lib for .dll and to bin for .EXE or no extension. The
// target equals the destination unless the restart bit is set.
TEST(CoreImport, DestinationAndTargetRules) {
    ScopedEnv dir("ZORLO_DIR", "/inst");
    ScopedEnv noCache("ZORLO_LMM_CACHE_DIR", nullptr);
    // With the restart bit the target keeps only the last name: lib/x.dll belongs in /inst/lib but
    // is written to /inst/UPDATE/x.dll. Two templates with the same last name therefore get the
    // same target.
    constexpr uint32_t kRestart = kAssetFileRestart | kAssetFileAnyNode;
    struct Case {
        const char* templ;
        uint32_t flags;
        const char* destination;
        const char* target;
        bool inside;
    };
    // Both paths must be allowed: /opt/x/svc with the restart bit has its target in /inst/UPDATE
    // and is still refused for its destination. ".." parts stay unresolved in the result but count
    // in the verdict: /inst/bin/../../x begins with /inst/ and is outside, so comparing prefixes
    // alone would not do.
    const Case cases[] = {
        {"vd", kAssetFileAnyNode, "/inst/bin/vd", "/inst/bin/vd", true},  // no extension: EXE
        {"CONDUIT.EXE", kAssetFileAnyNode, "/inst/bin/CONDUIT.EXE", "/inst/bin/CONDUIT.EXE", true},
        {"tvnet.dll", kAssetFileAnyNode, "/inst/lib/tvnet.dll", "/inst/lib/tvnet.dll", true},
        {"SYS/drv.sys", kAssetFileAnyNode, "/inst/SYS/drv.sys", "/inst/SYS/drv.sys", true},
        {"vd", kRestart, "/inst/bin/vd", "/inst/UPDATE/vd", true},
        {"lib/x.dll", kRestart, "/inst/lib/x.dll", "/inst/UPDATE/x.dll", true},
        {"<exe>/pane", 0, "/inst/bin/pane", "/inst/bin/pane", true},
        {"<DLL>/a.dll", 0, "/inst/lib/a.dll", "/inst/lib/a.dll", true},  // ignoring case
        {"<help>/h.hlp", 0, "/inst/HELP/h.hlp", "/inst/HELP/h.hlp", true},
        {"<db>/d.db", 0, "/inst/DB/d.db", "/inst/DB/d.db", true},
        {"<lmm>/m.lmm", 0, "/inst/LMM/m.lmm", "/inst/LMM/m.lmm", true},
        {"/inst/bin/own", 0, "/inst/bin/own", "/inst/bin/own", true},
        // Nothing is imported outside the installation and the LMM cache.
        {"/opt/x/svc", 0, "/opt/x/svc", "/opt/x/svc", false},
        {"/opt/x/svc", kRestart, "/opt/x/svc", "/inst/UPDATE/svc", false},
        {"../outside", 0, "/inst/../outside", "/inst/../outside", false},
        {"bin/../../etc/x", 0, "/inst/bin/../../etc/x", "/inst/bin/../../etc/x", false},
        {"/inst/bin/../../x", 0, "/inst/bin/../../x", "/inst/bin/../../x", false},
    };
    for (const Case& c : cases) {
        CoreImportPlan plan;
        // A plan outside the folders is still kCoreOk; only `inside` tells the caller not to
        // write.
        ASSERT_EQ(CoreImportPlanFor(c.templ, c.flags, &plan), kCoreOk) << c.templ;
        EXPECT_EQ(plan.destination, c.destination) << c.templ;
        EXPECT_EQ(plan.target, c.target) << c.templ;
        EXPECT_EQ(plan.inside, c.inside) << c.templ;
    }
    // Set only now, because the <lmm> row above expects the fallback /inst/LMM. The cache folder
    // lies outside /inst and is allowed all the same, and its trailing '/' is not doubled.
    ScopedEnv cache("ZORLO_LMM_CACHE_DIR", "/cache/");
    CoreImportPlan plan;
    ASSERT_EQ(CoreImportPlanFor("<lmm>/m.lmm", 0, &plan), kCoreOk);
    EXPECT_EQ(plan.destination, "/cache/m.lmm");
    EXPECT_TRUE(plan.inside);
    // After the replacement the path is /inst/bin/ plus 480 letters, 490 characters, which is over
    // the limit.
    ASSERT_EQ(CoreImportPlanFor(("<exe>/" + std::string(480, 'x')).c_str(), 0, &plan), kCoreFailed);
}

// 0x60000000 cut to the mask 0x2006C000 is 0x20000000, which the two flags set here supply.
// 0x20004000 also needs 0x4000, which arrives with kSysFlagTcpIp; 0x8000 is never set, so
// 0x20008000 stays false.
TEST(CoreImport, FilesApplyWhenTheNodeHasTheirBits) {
    // The system flag word outlives a test, so it is cleared here and again at the end; leftover
    // bits would change the answers in this test or a later one.
    CoreSysFlagClear(0xFFFFFFFF);
    CoreSysFlagSet(kSysFlagNodeCfgA | kSysFlagNodeCfgB);
    EXPECT_FALSE(CoreFileAppliesHere(0));
    EXPECT_TRUE(CoreFileAppliesHere(0x20000000));
    EXPECT_TRUE(CoreFileAppliesHere(0x60000000));  // the restart bit is no node bit
    EXPECT_FALSE(CoreFileAppliesHere(0x20004000));
    CoreSysFlagSet(kSysFlagTcpIp);
    EXPECT_TRUE(CoreFileAppliesHere(0x20004000));
    EXPECT_FALSE(CoreFileAppliesHere(0x20008000));  // XNS
    CoreSysFlagClear(0xFFFFFFFF);
}

// The update list: records split at the last '/', one record per source,
// at most 40, texts that do not fit refused; the file as Core writes it.
class CoreUpdListTest : public ::testing::Test {
  protected:
    // The list is state of its module, not of the fixture: it is tied to a file in a fresh folder
    // here and has to be freed in TearDown before the next test.
    void SetUp() override {
        path_ = temp_.path() + "/UPDLIST";
        CoreUpdListInit(path_.c_str());
    }
    void TearDown() override { CoreUpdListFree(); }
    // The whole file as bytes; a file that cannot be opened gives an empty vector.
    std::vector<uint8_t> File() const {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    TestTempDir temp_;
    std::string path_;
};

TEST_F(CoreUpdListTest, AddSplitsReplacesAndStopsAtForty) {
    ASSERT_EQ(CoreUpdListAdd("/inst/UPDATE/vd", "/inst/bin/vd"), kCoreOk);
    ASSERT_EQ(CoreUpdListCount(), 1u);
    UpdListEntry e = CoreUpdListEntryAt(0);
    EXPECT_EQ(e.srcDir, "/inst/UPDATE");
    EXPECT_EQ(e.srcName, "vd");
    EXPECT_EQ(e.dstDir, "/inst/bin");
    EXPECT_EQ(e.dstName, "vd");
    // The same source again replaces its record.
    ASSERT_EQ(CoreUpdListAdd("/inst/UPDATE/vd", "/other/vd"), kCoreOk);
    ASSERT_EQ(CoreUpdListCount(), 1u);
    EXPECT_EQ(CoreUpdListEntryAt(0).dstDir, "/other");
    // 39 new sources join the one present, which makes 40. They share the destination /inst/lib/f,
    // so only the source decides whether a record is replaced.
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(CoreUpdListAdd("/inst/UPDATE/f" + std::to_string(i), "/inst/lib/f"), kCoreOk);
    ASSERT_EQ(CoreUpdListCount(), 40u);
    // A full list still answers kCoreOk, so the return code does not tell the caller that the
    // record was dropped.
    EXPECT_EQ(CoreUpdListAdd("/inst/UPDATE/f41", "/inst/lib/f41"), kCoreOk);
    EXPECT_EQ(CoreUpdListCount(), 40u);  // a 41st is not recorded
    // Without this the list would still be full, and the final count could not show which of the
    // next three adds was recorded.
    CoreUpdListReset();
    // A folder may have 259 characters and a name 255, one less than their fields of 260 and 256
    // bytes. '/' plus 259 letters is 260 and is refused, as is a name of 256; the folder of
    // exactly 259 is accepted. The count of 1 shows that the refused adds left no record.
    EXPECT_EQ(CoreUpdListAdd("/" + std::string(259, 'd') + "/n", "/inst/x"), kCoreFailed);
    EXPECT_EQ(CoreUpdListAdd("/inst/" + std::string(256, 'n'), "/inst/x"), kCoreFailed);
    EXPECT_EQ(CoreUpdListAdd(std::string(259, 'd') + "/n", "/inst/x"), kCoreOk);
    EXPECT_EQ(CoreUpdListCount(), 1u);
}

TEST_F(CoreUpdListTest, CommittedFileIsTheCodecsImageAndAnEmptyListLeavesNone) {
    ASSERT_EQ(CoreUpdListAdd("/inst/UPDATE/vd", "/inst/bin/vd"), kCoreOk);
    CoreUpdListCommit();
    EXPECT_TRUE(CoreUpdListIsCommitted());
    EXPECT_TRUE(CoreUpdListExists());
    // A 32-byte header, then one record of four zero-filled fields: source folder at 0 (260
    // bytes), source name at 260 (256), destination folder at 516 (260), destination name at 776
    // (256), 1032 in all.
    std::vector<uint8_t> want(32 + 1032, 0);
    // Little-endian words: magic 0xBADECAB1, version 2, one record, and 0x80000000 as the fourth
    // word of the committed file. The other 16 header bytes stay 0.
    const uint8_t header[] = {0xB1, 0xCA, 0xDE, 0xBA, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80};
    std::memcpy(want.data(), header, sizeof header);
    std::memcpy(&want[32], "/inst/UPDATE", 12);
    std::memcpy(&want[32 + 260], "vd", 2);
    std::memcpy(&want[32 + 516], "/inst/bin", 9);
    std::memcpy(&want[32 + 776], "vd", 2);
    EXPECT_EQ(File(), want);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
    // The commit left a file behind, so writing the emptied list has to remove it rather than
    // write a header with count 0.
    CoreUpdListReset();
    ASSERT_EQ(CoreUpdListWrite(), kCoreOk);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(CoreUpdListTest, ReadsVersionOneAndForgetsACommittedList) {
    // Version 1: the records follow the first 12 bytes.
    std::vector<uint8_t> v1(12 + 1032, 0);
    // Version 1 with one record. The fields keep the offsets within the record that they have in
    // version 2; only the header is shorter.
    const uint8_t head[] = {0xB1, 0xCA, 0xDE, 0xBA, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(v1.data(), head, sizeof head);
    std::memcpy(&v1[12], "/u", 2);
    std::memcpy(&v1[12 + 260], "a", 1);
    std::memcpy(&v1[12 + 516], "/d", 2);
    std::memcpy(&v1[12 + 776], "b", 1);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read; opening it also truncates an earlier file.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(v1.data()),
                                                 static_cast<std::streamsize>(v1.size()));
    ASSERT_EQ(CoreUpdListRead(), kCoreOk);
    ASSERT_EQ(CoreUpdListCount(), 1u);
    EXPECT_EQ(CoreUpdListEntryAt(0).srcDir, "/u");
    EXPECT_EQ(CoreUpdListEntryAt(0).dstName, "b");
    // A committed list belongs to an update the launcher has not applied.
    CoreUpdListCommit();
    // The read succeeds and yet leaves no records, not even the one that was loaded before the
    // commit.
    ASSERT_EQ(CoreUpdListRead(), kCoreOk);
    EXPECT_EQ(CoreUpdListCount(), 0u);
    // A bad magic, and a list that promises more records than it holds.
    v1[0] = 0;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(v1.data()),
                                                 static_cast<std::streamsize>(v1.size()));
    EXPECT_EQ(CoreUpdListRead(), kCoreReadFailed);
    v1[0] = 0xB1;
    // The header now claims 2 records, 12 + 2 * 1032 = 2076 bytes, while the file holds 1044. The
    // first record is complete, but a failed read must not leave it in the list.
    v1[8] = 2;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(v1.data()),
                                                 static_cast<std::streamsize>(v1.size()));
    EXPECT_EQ(CoreUpdListRead(), kCoreReadFailed);
    EXPECT_EQ(CoreUpdListCount(), 0u);
}

// The restart policy, its rows in their order.
TEST(CoreChildPolicy, DecisionTable) {
    auto entry = [](uint32_t type, uint32_t state, uint32_t flags) {
        SvcEntry e;
        e.type = type;
        e.state = state;
        e.flags = flags;
        return e;
    };
    constexpr uint32_t kSvc = 0xD009;
    constexpr uint32_t kRun = kSvcStateRunning;
    struct Case {
        SvcEntry e;
        uint32_t code;
        bool wsOnly;
        CoreChildAction want;
    };
    // The first condition that holds wins. A stopped state beats every code and flag; then 20003
    // beats the reset and restart flags, and ends Core only for the Workstation with wsOnly set.
    // After that reset-all goes before directory reset, and that before restart. With none of them
    // even code 0 is kAbnormal, as the last row shows.
    const Case cases[] = {
        {entry(kSvc, kSvcStateStopped, kSvcFlagRestart), 7, false,
         CoreChildAction::kIntentionalStop},
        {entry(kSvc, kSvcStateStopped, 0), 20003, false, CoreChildAction::kIntentionalStop},
        {entry(kSvc, kRun, kSvcFlagRestart | kSvcFlagResetAll), 20003, false,
         CoreChildAction::kExited},
        {entry(kSvcTypeWorkstation, kRun, 0), 20003, true, CoreChildAction::kExitedEndsCore},
        {entry(kSvcTypeWorkstation, kRun, 0), 20003, false, CoreChildAction::kExited},
        {entry(kSvc, kRun, 0), 20003, true, CoreChildAction::kExited},  // not the Workstation
        {entry(kSvc, kRun, kSvcFlagResetAll | kSvcFlagDirReset | kSvcFlagRestart), 0, false,
         CoreChildAction::kResetAll},
        {entry(kSvc, kRun, kSvcFlagDirReset | kSvcFlagRestart), 0, false,
         CoreChildAction::kResetRestart},
        {entry(kSvc, kRun, kSvcFlagRestart), 7, false, CoreChildAction::kAbnormalRestart},
        {entry(kSvc, kSvcStateAbnormal, kSvcFlagRestart), 0xC0000409, false,
         CoreChildAction::kAbnormalRestart},
        {entry(kSvc, kRun, 0), 0, false, CoreChildAction::kAbnormal},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(CoreChildDecide(c.e, c.code, c.wsOnly), c.want) << "row " << i;
    }
}

// The variable holds items separated by commas. The item that contains the program's path is
// returned from its start up to the end of that path, so "--later" is cut off and /inst/bin/vdx
// still matches /inst/bin/vd.
TEST(CoreDebugger, ItemOfTheProgramAndProgramPaths) {
    struct Case {
        const char* value;
        const char* exe;
        bool found;
        const char* item;
    };
    const Case cases[] = {
        {"-q -batch /inst/bin/vd", "/inst/bin/vd", true, "-q -batch /inst/bin/vd"},
        {"/x/a,-ex run /inst/bin/vd,/x/b", "/inst/bin/vd", true, "-ex run /inst/bin/vd"},
        {"/inst/bin/vd --later", "/inst/bin/vd", true, "/inst/bin/vd"},  // up to the path
        {"/inst/bin/vdx", "/inst/bin/vd", true, "/inst/bin/vd"},        // exact characters
        {"/inst/bin/conduit", "/inst/bin/vd", false, ""},
        {"", "/inst/bin/vd", false, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv dbg("ZORLO_CORE_DBG", c.value);
        std::string item;
        EXPECT_EQ(CoreGetDbgCmd(c.exe, &item), c.found) << c.value;
        EXPECT_EQ(item, c.item) << c.value;
    }
    ScopedEnv unset("ZORLO_CORE_DBG", nullptr);
    // With the variable unset there is no item, and the out pointer may be null.
    EXPECT_FALSE(CoreGetDbgCmd("/inst/bin/vd", nullptr));

    ScopedEnv dir("ZORLO_DIR", "/inst");
    // A bare name is looked up in bin, a relative path with a folder under the installation
    // folder, and an absolute path is taken as it is.
    EXPECT_EQ(CoreServiceProgramPath("vd"), "/inst/bin/vd");
    EXPECT_EQ(CoreServiceProgramPath("tools/svc"), "/inst/tools/svc");
    EXPECT_EQ(CoreServiceProgramPath("/opt/svc"), "/opt/svc");
}

}  // namespace

namespace {

// The stop of every auto-start service (no caller in Core): Qelstart, Core
// Svc and services without auto-start stay; the others lose their restart
// and auto-start bits, are stopped and marked stopped.
TEST(CoreStopAll, StopsTheAutoStartServicesOnly) {
    TempRuntimeDir runtime;
    ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);
    uint32_t child = 0;
    // A real process, so that the stop has something to end; it would otherwise run for 30 s.
    ASSERT_EQ(CoreSpawnProc("/bin/sleep", "30", kSpawnPlain, nullptr, 0, &child, nullptr, nullptr),
              0);
    auto enter = [](uint32_t id, uint32_t type, uint32_t flags, uint32_t pid) {
        SvcEntry e;
        e.id = id;
        e.type = type;
        e.state = kSvcStateRunning;
        e.pid = pid;
        e.flags = flags;
        SetSvcEntryName(e, ("svc" + std::to_string(id)).c_str());
        ASSERT_EQ(CoreEnterSvcEntry(e, -1), kCoreOk);
    };
    constexpr uint32_t kAuto = kSvcFlagFixed | kSvcFlagAutoStart | kSvcFlagRestart;
    enter(1, kSvcTypeCore, kAuto, 0);
    enter(8, kSvcTypeQelstart, kAuto, 0);
    // Only this entry is to be stopped: 1 and 8 are spared for their types, 21 because it lacks
    // the auto-start bit.
    enter(20, 0xD009, kAuto | kSvcFlagDirReset, child);
    enter(21, 0xD00A, kSvcFlagFixed | kSvcFlagRestart, 0);
    CoreStopAllSvcs();
    uint32_t next = 0;
    SvcEntry e;
    ASSERT_EQ(CoreGetSvcEntryById(20, &e, &next, -1, 1), kCoreOk);
    EXPECT_EQ(e.state, kSvcStateStopped);
    EXPECT_EQ(e.pid, 0u);
    // The directory-reset bit goes too, so only the fixed bit is left.
    EXPECT_EQ(e.flags, kSvcFlagFixed);
    // The process itself has ended, not just its table entry.
    EXPECT_TRUE(CoreWaitProcEnd(child, 0));
    for (uint32_t id : {1u, 8u, 21u}) {
        ASSERT_EQ(CoreGetSvcEntryById(id, &e, &next, -1, 1), kCoreOk);
        EXPECT_EQ(e.state, kSvcStateRunning) << id;
        EXPECT_NE(e.flags & kSvcFlagRestart, 0u) << id;
    }
    uint32_t pid = 0, code = 0;
    // The child's exit can still be collected here, so neither the stop nor the wait above has
    // used it up.
    EXPECT_EQ(CoreWaitProcChild(&pid, &code), 0);
    EXPECT_EQ(pid, child);
    CoreGlobalDataDetach();
}

}  // namespace
