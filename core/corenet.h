// Core's network and realm set-up at start-up: the home adapter, the
// network settings of the environment, the network library's start, the
// adapter's addresses and the local realm identity; then the realm of a
// remote workstation. Failures end Core (exit 20003) after their message.
#pragma once

#include <cstdint>

// `adapter` and `realm` from the command line (0 adapter: not given).
void CoreNetInit(int32_t adapter, int32_t realm);
// ZORLO_RWS_REALM_ADDR and ZORLO_RWS_REALM_NAME (a remote workstation),
// ZORLO_BROADCAST_ADDR and ZORLO_NET_MASK into the system values.
void CoreReadNetEnviron();
// The directory-service address of a remote workstation and its realm.
void CoreRwsInit();
