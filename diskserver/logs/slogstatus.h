// Status codes of the system logs. 0 (or a positive file id) is success;
// failures of the disk-service client calls come through as they are.
#pragma once

#include <cstdint>

inline constexpr int32_t kSLogBadKind = -2501;       // log kind outside 0 to 12
inline constexpr int32_t kSLogNoWrite = -2506;       // cannot be opened for writing (or written),
                                                     // or no token context
inline constexpr int32_t kSLogNoWriteRight = -2507;  // open, but the access word lacks bit 0x1
inline constexpr int32_t kSLogNoRead = -2508;        // cannot be opened for reading, or a
                                                     // record cannot be read
inline constexpr int32_t kSLogNoReadRight = -2509;   // open, but the access word lacks bit 0x2
inline constexpr int32_t kSLogNotALog = -2510;       // bad magic, bad kind or a damaged header
inline constexpr int32_t kSLogBadWord = -2511;       // the word after the magic is not 0
inline constexpr int32_t kSLogNoMemory = -2512;      // no memory for the copy of an old header
