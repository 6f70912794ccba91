// The default message of a start or import result.
#include "core/defaultmsg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs silent, plain, named and unknown codes through the same call, with the same name and
// underlying code, so the table alone makes the difference.
TEST(DefaultMsg, EachResultPrintsItsMessage) {
    struct Case {
        int32_t code;
        const char* expected;
    };
    // 8044 stands for a code without a row: the text shows -77, the underlying code, and not 8044.
    const Case cases[] = {
        {0, ""},
        {8032, ""},
        {8035, ""},
        {8001, "\nNot enough memory."},
        {8010, "\n\"vd\" file or directory not found."},
        {8022, "\nEnvironment variable \"vd\" is not defined."},
        {8034, "\nNo executable defined for service \"vd\"."},
        {8038, "\nExceeded maximum number of services per node."},
        {8044, "\nCorePrintDefaultMsg: Encountered an internal error -77."},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();  // a notice's box
        CorePrintDefaultMsg(c.code, -77, u"vd");
        // Ends the capture so that the next turn can start a new one.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.code;
    }
}

}  // namespace
