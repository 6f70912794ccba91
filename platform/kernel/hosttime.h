// Host clock and calendar calls of the kernel library: broken-down local and
// UTC times, local time read back into seconds, and the program's own clock.
// Thread safe (they keep no state of their own; the host's time-zone data is
// read under its own lock).
#pragma once

#include <cstdint>
#include <string>

// A broken-down time: month 1..12, day 1..31, hour 0..23, weekday 0 (Sunday)
// to 6, isDst as the host's conversion gave it.
struct TvTimeParts {
    int32_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t weekday = 4;
    bool isDst = false;
};

// Seconds since 1970-01-01 UTC.
int64_t TvTimeNow();
// `t` (seconds since 1970) as local time of the host's time zone, or as UTC.
TvTimeParts TvLocalTime(int64_t t);
TvTimeParts TvUtcTime(int64_t t);
// The seconds since 1970 of `parts` read as local time (isDst as given);
// -1 when the host cannot represent it.
int64_t TvMakeLocalTime(const TvTimeParts& parts);

// ctime's text of `t` in local time, without its line end:
// "Thu Jan  1 00:00:00 1970".
std::string TvCTimeText(int64_t t);
// `t` in local time as "2026-12-19 08:48:01".
std::string TvLocalTimeText(int64_t t);

// Milliseconds since the program started (the processor clock of the
// program, as Windows' clock() counts it).
uint64_t TvProgramClockMs();
