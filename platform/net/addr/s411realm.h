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

// True when every host of the realm is on this machine: a loopback host
// (127.0.0.0/8) or this node's own host.
bool S411RealmIsLocal();
// The wait for one try in milliseconds: ZORLO_S411_TIMEOUT_MS (10 .. 60000),
// else 100 when the realm is local and 1000 when a host lies elsewhere.
int32_t S411TimeoutMs();
