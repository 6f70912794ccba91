// Core's services of a running node, with real processes on loopback: the
// node's 911 reports carried to the file server's 911 log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/test_env.h"
#include "tests/nodeprocess.h"
#include "tests/realmnodes.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Two reports a program of the node filed before Core ran reach the file
// server's 911 log at Core's first forwarding step, in order, and 911.old
// holds both records.
TEST(Core911Forwarding, ReportsOfTheNodeReachTheFileServersLog) {
    TestNode test;
    RealmNode node(test, "a", "127.0.0.1", 1);
    const std::string folder = node.Folder() + "/data/911";
    {
        ScopedEnv dir("ZORLO_DIR", node.Folder() + "/data");
        NineOneOneFunc(1, "first report of the node", -5, "fwdtest", 10, "Dec 19 2026");
        NineOneOneFunc(2, "second report of the node", -6, "fwdtest", 20, "Dec 19 2026");
    }
    ASSERT_EQ(fs::file_size(folder + "/911.rpt"), 4096u);
    ASSERT_TRUE(node.Start());
    ASSERT_TRUE(WaitForFile(folder + "/911.old", 30000)) << node.Output();
    EXPECT_EQ(fs::file_size(folder + "/911.old"), 4096u);
    EXPECT_FALSE(fs::exists(folder + "/911.rpt"));
    EXPECT_FALSE(fs::exists(folder + "/911.inp"));

    const ProgramRun log = node.Client(RealmRoot(), {"911"});
    ASSERT_EQ(log.code, 0) << log.output;
    EXPECT_TRUE(Has(log.output, "2 report(s)")) << log.output;
    const size_t first = log.output.find("first report of the node");
    ASSERT_NE(first, std::string::npos) << log.output;
    EXPECT_LT(first, log.output.find("second report of the node")) << log.output;
}

}  // namespace
