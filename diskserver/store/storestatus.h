// Status codes of the disk store's block layer and the values its callers
// test. Negative values are failures; 0 is success.
#pragma once

#include <cstdint>

inline constexpr int32_t kStoreOk = 0;
inline constexpr int32_t kStoreNoDisk = -105;          // no such local disk ready
inline constexpr int32_t kStoreTransferFailed = -109;  // the host transfer failed
inline constexpr int32_t kStoreIoFailed = -110;        // DiskIO/DiskIOList: reason in `result`
inline constexpr int32_t kStoreBadBlock = -111;        // block number outside the pod
inline constexpr int32_t kStoreNotReady = -701;        // volume not ready (disk state below 4)
inline constexpr int32_t kStorePodOpenFailed = -702;   // pod cannot be opened or its header is bad
inline constexpr int32_t kStoreNoPath = -1000;         // the slot has no pod path
