// Words for the statuses a user of the disk service meets: the file
// service's (-100 to -114), the transfer engine's and the pipe's, and the
// streamer's. One table for every program that shows such a status.
#pragma once

#include <cstdint>
#include <string>

// The words of `status`, or null when the table has no row for it.
const char* VdStatusText(int32_t status);

// "<status> (<words>)", or the number alone for a status without a row.
std::string VdStatusLine(int32_t status);
