// Words for the statuses a user of the disk service meets, so that every
// program that shows one says the same thing: the file service's (-100 to
// -114, -198), the disks' and volumes' that the server passes through, and
// the kernel's -3. Other families add their rows to the one table in
// vovestatus.cpp.
#pragma once

#include <cstdint>
#include <string>

// The words of `status` ("volume full" for -108), or null when the table has
// no row for it. Thread safe.
const char* VdStatusText(int32_t status);

// "<words> (<status>)", as in "volume full (-108)"; "status <status>" for a
// status without a row.
std::string VdStatusWords(int32_t status);
