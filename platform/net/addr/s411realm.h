// The realm settings of the S411 stand-in: the realm's hosts
// (ZORLO_REALM_HOSTS, read once with the node's address settings,
// netsettings.h), the name registry folder (ZORLO_REALM_DIR) and the reply
// wait (ZORLO_S411_TIMEOUT_MS), read on every call. Used by s411.cpp and
// s411names.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The realm's hosts (a.b.c.d as a u32), in the order given, without
// duplicates; this node's host alone when the setting is unset or names no
// valid host. Entries that are no IPv4 text are skipped. Empty only when this
// node's own host setting is bad.
std::vector<uint32_t> S411RealmHosts();

// The registry folder: ZORLO_REALM_DIR, else the runtime folder; no trailing '/'.
std::string S411RealmDir();
// Creates the registry folder (mode 0700) when missing. 0, or -errno.
int S411EnsureRealmDir();

// The wait for one try in milliseconds (10 .. 60000; default 1000).
int32_t S411TimeoutMs();
