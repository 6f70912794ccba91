// Test support: a message-catalogue folder of the test's own, named by
// ZORLO_MSG_DIR for the life of the record (the old value comes back), and
// the trace text of a call.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"

class TestMsgDir {
  public:
    TestMsgDir() {
        char pattern[] = "/tmp/zorlo-msg-XXXXXX";
        root_ = mkdtemp(pattern);
        env_ = std::make_unique<ScopedEnv>("ZORLO_MSG_DIR", root_);
    }
    ~TestMsgDir() {
        env_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TestMsgDir(const TestMsgDir&) = delete;
    TestMsgDir& operator=(const TestMsgDir&) = delete;

    // Writes <root>/<language>/<file>.
    void Write(const std::string& language, const std::string& file, const std::string& text) {
        std::filesystem::create_directories(root_ + "/" + language);
        std::ofstream(root_ + "/" + language + "/" + file, std::ios::binary) << text;
    }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
    std::unique_ptr<ScopedEnv> env_;
};

// Runs `call` with traces at level 1 and gives its result and the trace
// text it wrote.
template <typename Call>
auto TestTraced(Call call) {
    ZoSetTraceLevel(1);
    testing::internal::CaptureStdout();
    auto result = call();
    std::string trace = testing::internal::GetCapturedStdout();
    ZoSetTraceLevel(0);
    return std::make_pair(result, trace);
}
