// What a notice pass compares: an entry against the asset manager's detail
// and its parameter blocks against the asset manager's parameter items.
#include "core/svccfg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

TEST(SvcCfgEntry, FillAndTheDiffersRuleWithoutTheRestartFlag) {
    AmSvcDetail d;
    d.svcId = 101;
    d.assetId = 0x301;
    d.type = 0xD100;
    d.flags = kAmSvcConfigured | kAmSvcAutoStart | kAmSvcSession;
    d.memory = 5;
    d.reserved = 2;
    std::u16string name = u"Reports";
    std::copy(name.begin(), name.end(), d.name);
    SvcEntry e;
    e.state = kSvcStateRunning;
    CoreSCfgEntryFill(e, d);
    EXPECT_EQ(e.id, 101u);
    EXPECT_EQ(e.flags, kSvcFlagAutoStart | kSvcFlagSession);
    EXPECT_EQ(e.state, kSvcStateRunning);  // a refill keeps what the entry is doing
    EXPECT_FALSE(CoreSCfgEntryDiffers(e, d));

    struct Change {
        const char* what;
        void (*apply)(AmSvcDetail&);
        bool differs;
    };
    const Change changes[] = {
        {"restart", [](AmSvcDetail& x) { x.flags |= kAmSvcRestart; }, false},
        {"memory", [](AmSvcDetail& x) { x.memory = 9; }, true},
        {"reserved", [](AmSvcDetail& x) { x.reserved = 3; }, true},
        {"asset", [](AmSvcDetail& x) { x.assetId = 0x302; }, true},
        {"type", [](AmSvcDetail& x) { x.type = 0xD101; }, true},
        {"name", [](AmSvcDetail& x) { x.name[0] = u'r'; }, true},
        {"session", [](AmSvcDetail& x) { x.flags &= ~kAmSvcSession; }, true},
        {"auto-start", [](AmSvcDetail& x) { x.flags &= ~kAmSvcAutoStart; }, true},
    };
    for (const Change& c : changes) {
        AmSvcDetail changed = d;
        c.apply(changed);
        EXPECT_EQ(CoreSCfgEntryDiffers(e, changed), c.differs) << c.what;
    }
}

class SvcCfgParms : public ::testing::Test {
  protected:
    SvcCfgParms() : realm_("ZORLO_REALM_DIR", dir_.path()) {}
    void SetUp() override { ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk); }
    void TearDown() override {
        AmArrayFree(parms_);
        AmArrayFree(ml_);
        CoreGlobalDataDetach();
    }
    // The asset manager's parameter items of service 101 on node 7.
    void Ask(const std::string& lines) {
        std::ofstream(dir_.path() + "/asset-manager.cfg") << lines;
        AmArrayFree(parms_);
        AmArrayFree(ml_);
        ASSERT_EQ(AmSvcParmsGet(7, 101, &parms_, &ml_), kAmOk);
    }
    TempRuntimeDir runtime_;
    TestTempDir dir_;
    ScopedEnv realm_;
    AmArray* parms_ = nullptr;
    AmArray* ml_ = nullptr;
};

// Each string of a block is compared with its own string of the item: four
// different strings that were stored as given are not a change.
TEST_F(SvcCfgParms, EachStringIsComparedWithItsOwn) {
    SvcEntry e;
    e.id = 101;
    Ask("");
    EXPECT_FALSE(CoreSCfgParmsDiffer(e, parms_, ml_));
    Ask("parms node=7 id=101 \"one\" \"two\" \"three\" \"four\"\n"
        "mlparms node=7 id=101 \"Zo\xC3\xAB\" \"b\"\n");
    EXPECT_TRUE(CoreSCfgParmsDiffer(e, parms_, ml_));  // no blocks yet
    ASSERT_EQ(CoreCreateParms(e, parms_, ml_), kCoreOk);
    EXPECT_FALSE(CoreSCfgParmsDiffer(e, parms_, ml_));

    const char* changed[] = {
        "parms node=7 id=101 \"one\" \"two\" \"3\" \"four\"\nmlparms node=7 id=101 \"Zo\xC3\xAB\" \"b\"\n",
        "parms node=7 id=101 \"one\" \"two\" \"three\" \"four\"\nmlparms node=7 id=101 \"Zoe\" \"b\"\n",
        "parms node=7 id=101 \"one\" \"two\" \"three\" \"four\"\n",  // the multilingual item gone
        "parms node=7 id=101 \"one\"\nparms node=7 id=101 \"two\"\nmlparms node=7 id=101 \"Zo\xC3\xAB\" \"b\"\n",
    };
    for (const char* lines : changed) {
        Ask(lines);
        EXPECT_TRUE(CoreSCfgParmsDiffer(e, parms_, ml_)) << lines;
    }
    CoreDeleteParms(e);
}

}  // namespace
