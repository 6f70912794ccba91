// Short date texts of the listings.
#include "diskserver/admin/datetimetext.h"

#include <cstdio>

#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/sysarea.h"

const char* DateTimeText(uint32_t time) {
    // Listings of several consoles run at once, each in its own process.
    thread_local char text[32];  // "hh:mm:ss mm/dd/yy" needs 18
    const TvTimeParts t = TvLocalTime(time);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", t.hour, t.minute, t.second,
                  t.month, t.day, t.year % 100);
    return text;
}

const char* DateTimeTextNow() {
    uint32_t now = 0;
    CoreGetSysTod(&now);
    return DateTimeText(now);
}
