// The node's home network adapter and its addresses: the adapter number is
// chosen (the command line wins, then ZORLO_HOME_ADAPTER, else 1), checked and
// kept, and the node's local and broadcast addresses come from the network
// library. Every failure ends Core (exit 20003) after its message.
#pragma once

#include <cstdint>

inline constexpr int32_t kMinAdapter = 1;
inline constexpr int32_t kMaxAdapter = 4;

// `fromCommandLine`: the /adapter number, 0 when not given.
void CoreSetAdapterNumber(int32_t fromCommandLine);
// ZORLO_HOME_ADAPTER: true with *number (1 to 4) when it is set; false when it
// is unset. A value that is not one number from 1 to 4 ends Core.
bool CoreGetEnvAdapter(int32_t* number);
// The node's addresses for its transport (TCP/IP here).
void CoreSetAdapterAddr();
