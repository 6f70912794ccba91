// Statuses of the file service: what the disk server answers in a reply's
// status word, what its store and request stubs return, and what the
// disk-service client library hands to its callers. 0 is success; a
// positive result is a file id, a handle or a count.
#pragma once

#include <cstdint>

inline constexpr int32_t kFsOk = 0;
inline constexpr int32_t kFsNoAnswer = -100;       // the server did not answer in time
inline constexpr int32_t kFsBadHandle = -101;      // not an open handle
inline constexpr int32_t kFsNotFound = -102;       // no such name, or the id names no file
inline constexpr int32_t kFsNoAccess = -103;       // the user or the handle lacks the right
inline constexpr int32_t kFsStaleFileId = -104;    // the id's generation is not the file's
inline constexpr int32_t kFsVolumeOffline = -105;  // the volume is not online
inline constexpr int32_t kFsPastEnd = -106;        // an offset past the end of the file
inline constexpr int32_t kFsNameTooLong = -107;    // a name, path or link too long
inline constexpr int32_t kFsDiskFull = -108;       // no free descriptor or block, or the file limit
inline constexpr int32_t kFsIoError = -109;        // a block could not be read or written
inline constexpr int32_t kFsBadArgument = -110;    // bad request, argument or reply
inline constexpr int32_t kFsBadOffset = -111;      // a negative offset, a block outside the pod
inline constexpr int32_t kFsBadLength = -112;      // a bad length, a packet shorter than its layout
inline constexpr int32_t kFsNotContainer = -113;   // the file is not a container
inline constexpr int32_t kFsInOwnSubtree = -114;   // a move or copy into the file's own subtree
inline constexpr int32_t kFsInProgress = -198;     // a repeated request still being served
