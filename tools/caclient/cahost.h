// caclient's host argument, status messages and numbers, shared by its modes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/addr/netaddr.h"

// HOST as an address: a.b.c.d[:port], else a name of the directory.
bool CaHostAddress(const std::string& host, TvNetAddr* out);

// "caclient: WHAT: status S (TEXT)" on standard error (for kCaNotReady also
// the runtime folder the console agent was looked for in); returns 1.
int CaFail(const char* what, int32_t status);

// A whole number (decimal, 0x hexadecimal or 0 octal) that fits a long.
bool CaNumber(const char* text, long* out);
