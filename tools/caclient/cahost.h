// caclient's host argument and status messages, shared by its modes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/addr/netaddr.h"

// HOST as an address: a.b.c.d[:port], else a name of the directory.
bool CaHostAddress(const std::string& host, TvNetAddr* out);

// "caclient: WHAT: status S (TEXT)" on standard error; returns 1.
int CaFail(const char* what, int32_t status);
