// ErrorString: a short English text for a status of the system's families
// (kernel, file store, Core) or, for a positive value that is none of them, the
// host's error text of that errno value. The text lives until the next call on
// the same thread.
#pragma once

#include <cstdint>

const char* ErrorString(int32_t status);
