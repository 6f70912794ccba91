#include "core/clock.h"

#include "core/coretrace.h"
#include "core/flags.h"
#include "platform/host/environ.h"
#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/sysarea.h"

int32_t CoreLocalOffsetOf(int64_t now) {
    // The broken-down UTC time read back as local time lies the zone's offset
    // away from now.
    return static_cast<int32_t>(now - TvMakeLocalTime(TvUtcTime(now)));
}

void CoreInitClock() {
    CoreTrace(1, "\nEntering CoreInitClock");
    if (CoreSysFlagTest(kSysFlagFileService) != 0) HostUseHostTimeZone();
    const int64_t now = TvTimeNow();
    const int32_t offset = CoreLocalOffsetOf(now);
    CoreSetSysSeconds(static_cast<uint32_t>(TvProgramClockMs() / 1000));
    CoreSetSysTod(static_cast<uint32_t>(now));
    CoreSetLocalOffset(offset);
    CoreTrace(1, "\nLeaving CoreInitClock");
}
