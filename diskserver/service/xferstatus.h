// Statuses of the transfer engine and the pipe service: backup and restore
// streams, the devices that carry them and the pipe connections between
// servers. Negative values are failures; a transfer's positive result is a
// count of files it could not carry.
#pragma once

#include <cstdint>

inline constexpr int32_t kXferDeviceFailed = -1;   // a host-file read or write failed
inline constexpr int32_t kPipeBadRequest = -1300;  // bad request class or field
inline constexpr int32_t kPipeUnknownRequest = -1301;
inline constexpr int32_t kXferSlotInUse = -1503;  // "Already in use"
inline constexpr int32_t kXferCanceled = -1504;   // "Command canceled" (the abort flag)
inline constexpr int32_t kXferNotHeader = -1600;  // a record where a header belongs is none
inline constexpr int32_t kXferBadParent = -1601;  // a header outside the current container
inline constexpr int32_t kXferBadSequence = -1602;  // entry numbers not consecutive
inline constexpr int32_t kPipeBadXConn = -1048572;  // no such pipe connection
inline constexpr int32_t kPipeConnectionLost = -1048573;
inline constexpr int32_t kPipePeerStatus = -1048574;  // the peer pushed a status while sending
inline constexpr int32_t kPipeMessageTooLong = -1048575;
