// Core's clock set-up at start-up: the system time of day, Core's seconds and
// the local time offset in the system values. On the file-service host the
// host's own time zone is used (TZ is removed and the zone data reloaded).
#pragma once

void CoreInitClock();
