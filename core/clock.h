// Core's clock set-up at start-up: the system time of day, Core's seconds and
// the local time offset in the system values. On the file-service host the
// host's own time zone is used (TZ is removed and the zone data reloaded).
#pragma once

#include <cstdint>

void CoreInitClock();

// The local offset (seconds east of UTC) at the time `now` (seconds since
// 1970): now minus the time its broken-down UTC time gives read as local time.
int32_t CoreLocalOffsetOf(int64_t now);
