// Short date texts of the consoles' listings: "hh:mm:ss mm/dd/yy" in local
// time.
//
// Each light-weight process has its own text buffer: a text stays valid in
// the process that asked for it until that process's next call, whatever
// other consoles ask meanwhile.
#pragma once

#include <cstdint>

// The local time of `time` (seconds since 1970) as "%02d:%02d:%02d
// %02d/%02d/%02d" (hour, minute, second, month, day, year modulo 100).
const char* DateTimeText(uint32_t time);

// DateTimeText of the system's time of day (CoreGetSysTod).
const char* DateTimeTextNow();
