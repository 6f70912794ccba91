// Words for the statuses a user of the disk service meets, so that every
// program that shows one says the same thing: the file service's (-100 to
// -114, -198), the disks' and volumes' that a server passes through, the
// transfer engine's and the pipe's, the streamer's, and the kernel's -3. One
// table for every program that shows such a status.
#pragma once

#include <cstdint>
#include <string>

// The words of `status` ("volume full" for -108), or null when the table has
// no row for it. Thread safe.
const char* VdStatusText(int32_t status);

// "<words> (<status>)", as in "volume full (-108)", for messages that name
// what failed; "status <status>" for a status without a row.
std::string VdStatusWords(int32_t status);

// What to tell when no disk server answers (-100) at `server` (null: this
// node's file service, ZORLO_HOST_ADDR and ZORLO_PORT_BASE + 8): "no disk
// server answers on 127.0.0.1 port 29408 (ZORLO_PORT_BASE=29400, the
// default); is a node running with the same ZORLO_PORT_BASE and
// ZORLO_RUNTIME_DIR?". Every client program says it so.
struct TvNetAddr;
std::string VdNoServerText(const TvNetAddr* server);

// "<status> (<words>)", or the number alone for a status without a row, for
// listings that show the number first.
std::string VdStatusLine(int32_t status);
