/*
 * Converts between seconds since 1970 and calendar fields, and formats local times as text. Local
 * and UTC conversion share one mapping from the C library's tm, while the way back applies the
 * opposite offsets. Both text forms go through the local conversion. A steady-clock reading taken
 * during static initialization is the zero point of the program's own clock.
 */
#include "platform/kernel/hosttime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

TvTimeParts PartsOf(const std::tm& tm) {
    TvTimeParts p;
    // tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 11 becomes 2026 and 12.
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    p.weekday = tm.tm_wday;
    p.isDst = tm.tm_isdst > 0;
    return p;
}

// The program's start, taken before main.
const std::chrono::steady_clock::time_point gProgramStart = std::chrono::steady_clock::now();

}  // namespace

int64_t TvTimeNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

TvTimeParts TvLocalTime(int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return PartsOf(tm);
}

TvTimeParts TvUtcTime(int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return PartsOf(tm);
}

int64_t TvMakeLocalTime(const TvTimeParts& parts) {
    std::tm tm{};
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    // The weekday is not passed on, because mktime ignores it and derives it from the date.
    tm.tm_isdst = parts.isDst ? 1 : 0;
    return static_cast<int64_t>(std::mktime(&tm));
}

std::string TvCTimeText(int64_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TvTimeParts p = TvLocalTime(t);
    char text[48];
    // Month 1 gives (1 + 11) % 12 = 0, "Jan"; month 12 gives 23 % 12 = 11, "Dec". The fixed tables
    // keep the names independent of the locale.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[p.weekday % 7],
                  kMonths[(p.month + 11) % 12], p.day, p.hour, p.minute, p.second, p.year);
    return text;
}

std::string TvLocalTimeText(int64_t t) {
    const TvTimeParts p = TvLocalTime(t);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
    return text;
}

uint64_t TvProgramClockMs() {
    // A steady clock does not jump when the system time is set, so the difference cannot go
    // negative.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - gProgramStart)
                                     .count());
}
