// The message that belongs to the result of a service start or a software
// import, printed by the callers of those calls.
#pragma once

#include <cstdint>

#include "strings/mstr.h"

// Prints the message of `code` (none for 0, 8031, 8032, 8035 and 8037);
// `name` (may be null) is the file or variable the message names;
// `underlying` the code the message of an unexpected result shows.
void CorePrintDefaultMsg(int32_t code, int32_t underlying, const MChar* name);
