// Built-in entries without a caller in the start-up road, the debugger list
// and the index trace.
#include "core/builtins.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/t611.h"
#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/corestate.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

TEST(Builtins, DebuggerListTakesUpToTwentyTypes) {
    struct Case {
        const char* value;
        int32_t count;
        uint32_t probe;
        bool isDebugger;
    };
    std::string many;
    // Gives "53249,53250,...,53269", one value more than the list takes and no comma at the end.
    // 53248 is 0xD000, so the 20th value is 0xD014 and the 21st 0xD015.
    for (int i = 1; i <= 21; ++i)
        many += std::to_string(53248 + i) + (i < 21 ? "," : "");
    const Case cases[] = {
        {nullptr, 0, 0xD002, false},
        {"53250", 1, 0xD002, true},
        {"53250,53253", 2, 0xD005, true},
        {"53250, 53253", 2, 0xD005, true},   // "%ld" skips the blank after the comma
        {"53250 ,53253", 1, 0xD005, false},  // the comma must follow the number
        {"x,53250", 0, 0xD002, false},
        {many.c_str(), 20, 0xD014, true},   // the 20th
        {many.c_str(), 20, 0xD015, false},  // the 21st is ignored
    };
    for (const Case& c : cases) {
        // The list is global to the process, so each case also checks that a new read replaces
        // what the case before it left.
        ScopedEnv env("ZORLO_DEBUGGER_SVC_TYPES", c.value);
        CoreReadDebuggerSvcTypes();
        EXPECT_EQ(CoreDebuggerSvcTypeCount(), c.count) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(CoreIsDebuggerSvcType(c.probe), c.isDebugger) << (c.value ? c.value : "(unset)");
    }
    // Leaves an empty list behind; otherwise entries built by later tests in this process could
    // get the debugger flag.
    ScopedEnv none("ZORLO_DEBUGGER_SVC_TYPES", nullptr);
    CoreReadDebuggerSvcTypes();
}

// Gives each test its own shared area and runtime folder. The folder is a member, so it is made
// before SetUp and removed after TearDown, when the area has been detached. The log is closed in
// TearDown too, for a test that stops early at a failed ASSERT.
class BuiltinsAreaTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk); }
    void TearDown() override {
        T611Term();
        CoreGlobalDataDetach();
    }
    TempRuntimeDir runtime_;
};

TEST_F(BuiltinsAreaTest, CoreAgentEntryCarriesTheSemaphoreName) {
    CoreEnterCoreAgent();
    SvcEntry entry;
    uint32_t next = 0;
    ASSERT_EQ(CoreGetSvcEntryById(CoreGetReservedId(kSvcTypeCoreAgent), &entry, &next, -1, 1),
              kCoreOk);
    EXPECT_EQ(entry.id, 9u);
    EXPECT_EQ(entry.assetId, 9u);
    EXPECT_EQ(entry.type, kSvcTypeCoreAgent);
    EXPECT_EQ(entry.state, kSvcStateStopped);
    EXPECT_EQ(entry.reserved1, 1u);
    EXPECT_EQ(entry.flags, 0xDC000000u);
    EXPECT_EQ(std::u16string(entry.name), u"Core Agent");
    // The name is read back through the entry's offset, which checks both the copied text and
    // parmOffset.
    ParmBlock block;
    ASSERT_EQ(CoreGetParmBlock(entry, &block), kCoreOk);
    EXPECT_STREQ(block.s[0], CoreGetCoreAgentSemName());

    CoreEnterWorkstation();
    // This entry is made without a block, so its parmOffset must still be 0.
    const SvcEntry ws = [] {
        SvcEntry e;
        uint32_t next = 0;
        CoreGetSvcEntryById(7, &e, &next, -1, 1);
        return e;
    }();
    EXPECT_EQ(std::u16string(ws.name), u"Workstation");
    EXPECT_EQ(ws.flags, 0x9C100000u);
    EXPECT_EQ(ws.parmOffset, 0u);
}

TEST_F(BuiltinsAreaTest, IndexTraceListsEverySlotUnderTheTableLock) {
    CoreEnterRoutingSvc();
    CoreEnterConsoleAgent();
    TestTempDir dir;
    const std::string log = dir.path() + "/log";
    ASSERT_EQ(T611Init(log.c_str(), (dir.path() + "/old").c_str(), nullptr, 0, 12, ~0u, ~0u, ~0u),
              0);
    // The slot lines are traced at level 3 and would be missing at a lower level. The default
    // comes back right after the call, so that later tests are not affected.
    CoreLogLevelSet(3);
    CorePrintIndexTbl();
    CoreLogLevelSet(kCoreDefaultLogLevel);
    // Ends the log before the file is read back.
    T611Term();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("|  Entering CorePrintIndexTbl\n"), std::string::npos) << s;
    // Routing Svc was entered first and has id 2, Console Agent second with id 3, so they take
    // slots 0 and 1. Slot 63 is unused and shows 0, which proves that empty slots are listed too.
    EXPECT_NE(s.find("|  [0]=2\n"), std::string::npos) << s;
    EXPECT_NE(s.find("|  [1]=3\n"), std::string::npos) << s;
    EXPECT_NE(s.find("|  [63]=0\n"), std::string::npos) << s;
    EXPECT_NE(s.find("|  Leaving CorePrintIndexTbl\n"), std::string::npos) << s;
}

}  // namespace
