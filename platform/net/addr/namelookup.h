// Host name look-up for the network library's callers (IPv4 only, as every
// address of the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Resolves `name` as a stream (TCP) host name of the IPv4 family and gives
// every answer in the resolver's order, each host as a.b.c.d is
// (a << 24) | (b << 16) | (c << 8) | d (netaddr.h). 0 with at least one
// answer; -1 when the name does not resolve (or is null or empty). The call
// blocks for as long as the host's resolver takes. Thread safe.
int32_t TvLookUpHostIPv4(const char* name, std::vector<uint32_t>* hosts);

// This host's name (gethostname) into `out` (`bytes` of room, always
// terminated): 0, or -1 when the host gives none or it does not fit.
int32_t TvGetHostName(char* out, size_t bytes);
