// The configuration component's seam: finding the program, its members,
// property puts as arguments, and ShowConfig's results by exit code.
#include "platform/host/component.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"

namespace {

// The tests need a real executable, because the lookup checks the execute permission and
// ShowConfig runs the program.
const std::string kDouble = std::string(ZORLO_TEST_BIN_DIR) + "/component_double";

// A file that cannot be opened reads as an empty string, so a double that never ran shows as a
// failed comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Component, TheClassIsAnExecutableProgram) {
    TestTempDir dir;
    // The setting outranks the caller's default, so one inherited from the environment would
    // decide the lookups below.
    ScopedEnv unset("ZORLO_CONFIGURE_PROGRAM", nullptr);
    ComponentClass cls;
    EXPECT_EQ(CLSIDFromProgID(kConfigureProgId, dir.path() + "/none", &cls), kCoEClassString);
    const std::string plain = dir.path() + "/plain";
    // The temporary stream closes at the end of this statement, leaving a file without execute
    // permission.
    std::ofstream(plain) << "x";
    EXPECT_EQ(CLSIDFromProgID(kConfigureProgId, plain, &cls), kCoEClassString);  // not executable
    EXPECT_EQ(CLSIDFromProgID("Other.Control", kDouble, &cls), kCoEClassString);
    ASSERT_EQ(CLSIDFromProgID(kConfigureProgId, kDouble, &cls), kSOk);
    EXPECT_EQ(cls.program, kDouble);
    // A bad setting is not rescued by a good default: the lookup fails although kDouble exists.
    ScopedEnv named("ZORLO_CONFIGURE_PROGRAM", dir.path() + "/none");
    EXPECT_EQ(CLSIDFromProgID(kConfigureProgId, kDouble, &cls), kCoEClassString);

    std::shared_ptr<ComponentDispatch> d;
    // Creation checks the program again without the lookup. Host error 2 (ENOENT) becomes
    // 0x80070002.
    EXPECT_EQ(CoCreateInstance(ComponentClass{dir.path() + "/gone"}, &d),
              HResultFromHostError(2));
}

TEST(Component, PutsBecomeArgumentsAndShowConfigAnswersByExitCode) {
    TestTempDir dir;
    const std::string record = dir.path() + "/calls";
    ScopedEnv rec("ZORLO_TEST_COMPONENT_RECORD", record);
    std::shared_ptr<ComponentDispatch> d;
    ASSERT_EQ(CoCreateInstance(ComponentClass{kDouble}, &d), kSOk);
    int32_t id = 0;
    EXPECT_EQ(d->GetIDsOfNames("Frobnicate", &id), kDispEUnknownName);
    ASSERT_EQ(d->GetIDsOfNames("DiagnosticMode", &id), kSOk);
    EXPECT_EQ(id, kDispIdDiagnosticMode);
    Variant one{kVtI4, 1};
    // The put with id 3 comes before the one with id 2, so the record can tell put order from id
    // order.
    ASSERT_EQ(d->Invoke(kDispIdDiagnosticMode, kDispatchPropertyPut, {one}, nullptr), kSOk);
    ASSERT_EQ(d->Invoke(kDispIdAdminMode, kDispatchPropertyPut, {one}, nullptr), kSOk);
    // A refused put must add no argument; the record below would show it.
    EXPECT_EQ(d->Invoke(kDispIdAdminMode, kDispatchPropertyPut, {Variant{}}, nullptr),
              kDispETypeMismatch);
    EXPECT_EQ(d->Invoke(99, kDispatchMethod, {}, nullptr), kDispEUnknownName);

    const struct {
        const char* exit;
        int32_t hr;
        int32_t result;
    } cases[] = {{"0", kSOk, 0}, {"1", kSOk, 1}, {"3", kDispEException, -1}};
    for (const auto& c : cases) {
        ScopedEnv code("ZORLO_TEST_COMPONENT_EXIT", c.exit);
        // The -1 tells an untouched result from an answer of 0; exit 3 must leave it alone.
        Variant result{kVtEmpty, -1};
        EXPECT_EQ(d->Invoke(kDispIdShowConfig, kDispatchMethod, {}, &result), c.hr) << c.exit;
        EXPECT_EQ(result.lVal, c.result) << c.exit;
    }
    // The puts outlast a run, so all three runs, the failing one included, get the same arguments.
    EXPECT_EQ(ReadAll(record), "call DiagnosticMode=1 AdminMode=1\n"
                               "call DiagnosticMode=1 AdminMode=1\n"
                               "call DiagnosticMode=1 AdminMode=1\n");
}

}  // namespace
