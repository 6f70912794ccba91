// The parameters and switches of the command a console received, for the
// commands that take several: pointers into the context's CMCmd, valid
// until the console receives its next command (an input request's answer
// does not replace it).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/ca/cmcmd.h"

struct ConsoleArgs {
    std::vector<const char*> parms;     // the positional parameters, in order
    std::vector<const char*> switches;  // each switch's text, its letter first
};

ConsoleArgs ConsoleCommandArgs(const CMCmd& command);

// The first character of `text` in lower case: a switch's letter.
char ConsoleSwitchLetter(const char* text);

// A decimal number typed at a console: an optional sign, then digits, read
// without overflow. `digits` is false when no digit follows; `fits` false
// when the number does not fit an i32 (value then 0).
struct ConsoleNumber {
    bool digits = false;
    bool fits = false;
    int32_t value = 0;
};
ConsoleNumber ConsoleReadNumber(const char* text);
