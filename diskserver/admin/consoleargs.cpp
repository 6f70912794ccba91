// The parameters and switches of a console command.
#include "diskserver/admin/consoleargs.h"

#include <cctype>

ConsoleArgs ConsoleCommandArgs(const CMCmd& command) {
    ConsoleArgs args;
    CMCursor cursor;
    for (const char* p = CMCmdFirstParmGet(&command, &cursor); p != nullptr;
         p = CMCmdNextParmGet(&cursor))
        args.parms.push_back(CMParmValueGet(p));
    for (const char* s = CMCmdFirstSwitchGet(&command, &cursor); s != nullptr;
         s = CMCmdNextSwitchGet(&cursor))
        args.switches.push_back(CMParmValueGet(s));
    return args;
}

char ConsoleSwitchLetter(const char* text) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
}

ConsoleNumber ConsoleReadNumber(const char* text) {
    ConsoleNumber n;
    if (text == nullptr) return n;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Digits past the i32 range only need to keep it passed: the magnitude
    // stops growing there, so it never overflows.
    constexpr int64_t kPastRange = int64_t{INT32_MAX} + 2;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n.digits = true;
        if (magnitude < kPastRange) magnitude = magnitude * 10 + (*text - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    n.fits = n.digits && value >= INT32_MIN && value <= INT32_MAX;
    n.value = n.fits ? static_cast<int32_t>(value) : 0;
    return n;
}
