// Status codes of the disks (-701 to -706), and the block layer's own name
// for the file-service status it gives a failed transfer. Negative values
// are failures; 0 is success.
#pragma once

#include <cstdint>

#include "platform/vove/wire/fsstatus.h"

inline constexpr int32_t kStoreNotReady = -701;       // volume not ready (disk state below 4)
inline constexpr int32_t kStorePodOpenFailed = -702;  // pod cannot be opened or its header is bad
inline constexpr int32_t kStoreNotOffline = -706;     // operation refused in this disk state

// DiskIO and DiskIOList failed: the reason (kFsVolumeOffline no such local
// disk ready, kFsBadOffset a block outside the pod, kFsIoError the host
// transfer failed) is in each buffer's `result`.
inline constexpr int32_t kStoreIoFailed = kFsBadArgument;
