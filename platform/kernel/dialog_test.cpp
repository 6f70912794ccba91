// The dialog seam behind ZoNotifyAllSessions: scripted answers and defaults.
#include "platform/host/dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

// At namespace scope because the log callback captures nothing.
std::vector<std::string> gLogged;

// The steps of a case depend on their order, since each dialog uses up one word of the script.
TEST(Dialog, AnswersFollowTheScriptThenTheBoxDefault) {
    struct Step {
        uint32_t flags;
        int32_t expected;
    };
    struct Case {
        const char* script;  // null: no script
        std::vector<Step> steps;
    };
    // Once "retry,cancel" is used up, the third box falls back to its default. Case and blanks
    // around a word don't matter. In the last script the OK box consumes the first "retry"
    // although it can't use it, so the third box gets the second one.
    const Case cases[] = {
        {nullptr, {{kMbOk, kIdOk}, {kMbRetryCancel, kIdCancel}, {0x1, kIdCancel}}},
        {"retry,cancel",
         {{kMbRetryCancel, kIdRetry}, {kMbRetryCancel, kIdCancel}, {kMbRetryCancel, kIdCancel}}},
        {" Retry , OK ", {{kMbRetryCancel | kMbIconError, kIdRetry}, {kMbIconInfo, kIdOk}}},
        // An answer the box does not offer, or an unknown word, gives its default.
        {"retry,maybe,retry",
         {{kMbOk, kIdOk}, {kMbRetryCancel, kIdCancel}, {kMbRetryCancel, kIdRetry}}},
    };
    for (const Case& c : cases) {
        if (c.script != nullptr) {
            setenv("ZORLO_DIALOG_ANSWERS", c.script, 1);
        } else {
            unsetenv("ZORLO_DIALOG_ANSWERS");
        }
        // Without the restart, a case would go on from the script position the previous one
        // reached.
        HostDialogRestartAnswers();
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(HostDialog("Title", "Text", c.steps[i].flags), c.steps[i].expected)
                << (c.script ? c.script : "(none)") << " step " << i;
    }
    unsetenv("ZORLO_DIALOG_ANSWERS");
}

// The script holds a single word, so the first box takes Retry from it and the second gets its
// default, OK.
TEST(Dialog, KernelBoxesGoThroughTheSeamAndItsLog) {
    gLogged.clear();
    HostDialogSetLog([](const char* line) { gLogged.push_back(line); });
    setenv("ZORLO_DIALOG_ANSWERS", "retry", 1);
    HostDialogRestartAnswers();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZoMessageBoxRetryCancel("Core", "The file service does not answer."), kIdRetry);
    EXPECT_EQ(ZoNotifyAllSessions("Core", "Core stopped.", kMbOk | kMbIconError, 0, 0), kIdOk);
    const std::string err = testing::internal::GetCapturedStderr();
    // The log hook and the variable outlive the test, so both are reset before the results are
    // compared.
    HostDialogSetLog(nullptr);
    unsetenv("ZORLO_DIALOG_ANSWERS");
    EXPECT_NE(err.find("Core: The file service does not answer."), std::string::npos) << err;
    // Each box logs its text and then its answer. The flags 0x35 are the ones
    // ZoMessageBoxRetryCancel combines itself; 0x10 comes from the call above.
    const std::vector<std::string> expected{
        "*** Core: The file service does not answer. (flags 0x00000035)", "*** answer: Retry",
        "*** Core: Core stopped. (flags 0x00000010)", "*** answer: OK"};
    EXPECT_EQ(gLogged, expected);
}

}  // namespace
