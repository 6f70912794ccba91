// The node's address settings, read from the environment once and kept for
// the life of the program: ZORLO_HOST_ADDR (this node's host, default
// 127.0.0.1), ZORLO_NET_MASK (default 255.255.255.0) and ZORLO_REALM_HOSTS
// (the realm's hosts: IPv4 texts separated by commas or blanks). They are
// read at the first call, not on every datagram: the environment may be
// changed by the program (setenv) while other processes would read it.
//
// NetSettingsReload reads them again at once, in the calling process; tests
// that change the variables call it. Every call is thread safe.
#pragma once

#include <cstdint>
#include <vector>

// This node's host: 0 with *host, or -1 when ZORLO_HOST_ADDR is set but no
// IPv4 text (without a port).
int32_t NetSettingHost(uint32_t* host);
// The node's net mask: 0 with *mask, or -1 when ZORLO_NET_MASK is set but no
// IPv4 text.
int32_t NetSettingMask(uint32_t* mask);
// The hosts ZORLO_REALM_HOSTS names, in the order given, without duplicates
// and without the entries that are no IPv4 text; empty when it names none.
std::vector<uint32_t> NetSettingRealmHosts();

// Reads the three settings from the environment again.
void NetSettingsReload();

// The host of an IPv4 text without a port (as these settings are written):
// 0 with *host, or -1.
int32_t NetHostFromText(const char* text, uint32_t* host);
