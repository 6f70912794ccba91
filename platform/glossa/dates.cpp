// Dates: the date-time record from the host clock, its local text form and
// the difference of two records.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/glossa/glossa.h"

namespace {

// The limit is 86400 seconds in either direction and is itself allowed; 90000 (25 hours) is
// refused.
constexpr int32_t kMaxOffsetSeconds = 24 * 3600;

}  // namespace

int32_t FDTNow(GlossaDateTime* now) {
    if (now == nullptr) return kGlossaBadArg;
    timespec ts{};
    // The upper bound keeps the later cast to the record's 32-bit seconds exact; the last second
    // that fits is 4294967295.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0 || ts.tv_sec > UINT32_MAX)
        return kGlossaBadArg;
    const time_t t = ts.tv_sec;
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return kGlossaBadArg;
    // The record is written only after every check has passed, so a failed call leaves the
    // caller's values as they were.
    now->seconds = static_cast<uint32_t>(ts.tv_sec);
    now->millis = static_cast<uint32_t>(ts.tv_nsec / 1000000);
    now->offset = static_cast<int32_t>(local.tm_gmtoff);
    return kGlossaOk;
}

int32_t DtLocalToMStr(char16_t* buf, int32_t size, const GlossaDateTime* record,
                      int32_t /*style*/, int32_t /*flags*/) {
    if (buf == nullptr || size <= 0) return kGlossaBadArg;
    // Terminating before the record is checked leaves an empty string behind a refused record.
    buf[0] = 0;
    if (record == nullptr || record->offset > kMaxOffsetSeconds ||
        record->offset < -kMaxOffsetSeconds) {
        return kGlossaBadArg;
    }
    using namespace std::chrono;
    // The sum is made in 64 signed bits because it can be negative: 0 with offset -3600 gives
    // -3600, which floor puts in 1969-12-31 with 82800 seconds left, 23:00:00.
    const sys_seconds local{seconds{static_cast<int64_t>(record->seconds) + record->offset}};
    const sys_days day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d",
                                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()),
                                static_cast<int>(clock.hours().count()),
                                static_cast<int>(clock.minutes().count()),
                                static_cast<int>(clock.seconds().count()));
    return MStrFromCStr(buf, size, n > 0 ? text : "");
}

int32_t DtSubtract(GlossaDateTime* difference, const GlossaDateTime* a, const GlossaDateTime* b) {
    if (difference == nullptr || a == nullptr || b == nullptr) return kGlossaBadArg;
    // No borrow passes between the words. 1000 - 1060 is stored as 4294967236, which reads as -60
    // when cast to signed.
    difference->seconds = a->seconds - b->seconds;
    difference->millis = a->millis - b->millis;
    difference->offset = 0;
    return kGlossaOk;
}
