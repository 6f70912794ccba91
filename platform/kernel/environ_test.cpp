// The locked environment table: changes while other threads read.
#include "platform/host/environ.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that the locked calls and plain getenv agree on one process environment, first step by
// step on one thread, then with three getenv loops running against a writer. Both tests change the
// real environment of the test process.
TEST(Environ, SetUnsetAndCopyAreSeenByEveryReader) {
    ASSERT_EQ(HostSetEnv("ZORLO_ENV_TEST", "one"), 0);
    EXPECT_EQ(HostGetEnv("ZORLO_ENV_TEST").value_or(""), "one");
    EXPECT_STREQ(getenv("ZORLO_ENV_TEST"), "one");
    ASSERT_EQ(HostSetEnv("ZORLO_ENV_TEST", "two"), 0);
    const std::vector<std::string> copy = HostEnvCopy();
    EXPECT_EQ(std::count(copy.begin(), copy.end(), "ZORLO_ENV_TEST=two"), 1);
    // Counting by prefix shows that the second set replaced "one" instead of adding another entry.
    EXPECT_EQ(
        std::count_if(copy.begin(), copy.end(),
                      [](const std::string& e) { return e.rfind("ZORLO_ENV_TEST=", 0) == 0; }),
        1);
    ASSERT_EQ(HostUnsetEnv("ZORLO_ENV_TEST"), 0);
    EXPECT_FALSE(HostGetEnv("ZORLO_ENV_TEST"));
    EXPECT_EQ(getenv("ZORLO_ENV_TEST"), nullptr);

    for (const char* bad : {"", "A=B"}) {
        EXPECT_EQ(HostSetEnv(bad, "x"), -1) << bad;
        EXPECT_EQ(HostUnsetEnv(bad), -1) << bad;
    }
    EXPECT_EQ(HostSetEnv("ZORLO_ENV_TEST", nullptr), -1);

    // TZ is set first so that the null check below proves the call removed it.
    ASSERT_EQ(HostSetEnv("TZ", "UTC0"), 0);
    ASSERT_EQ(HostUseHostTimeZone(), 0);
    EXPECT_EQ(getenv("TZ"), nullptr);
}

// Readers that do not take the table's lock (getenv) run while another
// thread keeps changing the environment: no reader ever sees a torn table.
TEST(Environ, ReadersWithoutTheLockSurviveConcurrentChanges) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const char* v = getenv("ZORLO_ENV_RACE");
                if (v != nullptr) {
                    // The value is read after getenv has returned, so its bytes must stay readable
                    // even if the writer has replaced it meanwhile.
                    EXPECT_EQ(std::string(v).rfind("value", 0), 0u);
                }
                getenv("PATH");
                ++reads;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        HostSetEnv("ZORLO_ENV_RACE", ("value" + std::to_string(i)).c_str());
        // Rounds 0 to 49 add new names, so the table grows under the readers; round 50 sets suffix
        // 0 again.
        HostSetEnv(("ZORLO_ENV_RACE_" + std::to_string(i % 50)).c_str(), "x");
        if (i % 3 == 0) HostUnsetEnv("ZORLO_ENV_RACE");
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
