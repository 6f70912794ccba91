// The asset-manager client of the network library: what Core asks the
// realm's asset manager about this node. The asset manager is outside the
// system and this build carries no stand-in for it, so every request answers
// kAmNoAssetManager at once (the callers then take their defaults). Thread
// safe.
#pragma once

#include <cstdint>

#include "platform/net/netaddr.h"
#include "platform/net/sysarea.h"

// Results of the asset-manager calls.
inline constexpr int32_t kAmOk = 0;
inline constexpr int32_t kAmNoMemory = 1001;
inline constexpr int32_t kAmNothingConfigured = 1007;
inline constexpr int32_t kAmBusy = 1010;
inline constexpr int32_t kAmNotReachable = 1012;
inline constexpr int32_t kAmNoAssetManager = 2009;  // no asset manager on the realm

// Node flags of the node record.
inline constexpr uint32_t kAmNodeFlagConfigured = 0x80000000;

// A node as the asset manager knows it.
struct AmNodeInfo {
    uint32_t hostId = 0;
    char16_t hostName[kSysNameChars] = {};
    uint32_t flags = 0;  // the node flag bitmap
};

// Asks for the node at `addr` (its name `name`, an MStr) : 0 with *out
// filled, kS411NoAnswer (-100) while the asset manager does not answer, or
// one of the results above. This build answers kAmNoAssetManager.
int32_t S411GetAmNodeInfo(const TvNetAddr* addr, const char16_t* name, AmNodeInfo* out);

// True when every bit of `flag` is set in the node flag bitmap.
bool AmBitMapIsFlagSet(uint32_t bitmap, uint32_t flag);
