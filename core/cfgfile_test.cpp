// The configuration line as "%s = %[^\n]" splits it.
#include "core/cfgfile.h"

#include <gtest/gtest.h>

namespace {

TEST(CfgFile, LinesSplitAsKeywordEqualsValue) {
    struct Case {
        const char* line;
        int32_t parts;
        const char* keyword;
        const char* value;
    };
    // The rows pin down the white space rule: a blank is needed before '=' but not after it. They
    // also fix that trailing blanks and a second '=' belong to the value.
    const Case cases[] = {
        {"AUTO_START = Y", 2, "AUTO_START", "Y"},
        {"AUTO_START =Y", 2, "AUTO_START", "Y"},
        {"AUTO_START=Y", 1, "AUTO_START=Y", ""},
        {"AUTO_START= Y", 1, "AUTO_START=", ""},
        {"  EXE\t=\t/opt/zorlo/bin/vd  ", 2, "EXE", "/opt/zorlo/bin/vd  "},
        {"PARMS = a = b", 2, "PARMS", "a = b"},
        {"; a comment", 1, ";", ""},
        {"KEY =", 1, "KEY", ""},
        {"KEY =   ", 1, "KEY", ""},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string keyword, value;
        // Both outputs are checked even when fewer than two parts are found, so the parts not
        // found must come back empty.
        EXPECT_EQ(CoreCfgSplitLine(c.line, &keyword, &value), c.parts) << c.line;
        EXPECT_EQ(keyword, c.keyword) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

}  // namespace
