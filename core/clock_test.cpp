// The clock set-up: the local offset from the zone, and the file-service
// host's use of the host's own zone.
#include "core/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "core/flags.h"
#include "platform/host/environ.h"
#include "platform/kernel/test_process.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

TEST(Clock, OffsetTimeOfDayAndTheFileServiceHostsZone) {
    TempRuntimeDir runtime;
    ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);
    CoreSysFlagClear(kSysFlagFileService);
    HostSetEnv("TZ", "EST5");  // five hours west of UTC, no summer time
    tzset();
    CoreInitClock();
    int32_t offset = 0;
    ASSERT_EQ(CoreGetLocalOffset(&offset), kCoreOk);
    EXPECT_EQ(offset, -5 * 3600);
    uint32_t tod = 0;
    ASSERT_EQ(CoreGetSysTod(&tod), kCoreOk);
    EXPECT_LE(static_cast<int64_t>(time(nullptr)) - tod, 2);

    // On the file-service host the zone is the host's own: TZ goes.
    CoreSysFlagSet(kSysFlagFileService);
    HostSetEnv("TZ", "UTC0");
    CoreInitClock();
    EXPECT_EQ(getenv("TZ"), nullptr);
    CoreSysFlagClear(kSysFlagFileService);
    CoreGlobalDataDetach();
}

}  // namespace
