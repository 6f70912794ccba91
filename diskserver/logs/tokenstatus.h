// Status codes of the token library (tokens, messages, catalogues, streams
// and their record encodings). 0 is success.
#pragma once

#include <cstdint>

inline constexpr int32_t kTokenBadRecord = -7000;     // a stream record could not be encoded or
                                                      // decoded, or no item table or data
inline constexpr int32_t kTokenNoStream = -7001;      // no stream
inline constexpr int32_t kTokenNoOpen = -7002;        // the stream has no open routine
inline constexpr int32_t kTokenNoClose = -7003;       // the stream has no close routine
inline constexpr int32_t kTokenNoRead = -7004;        // the stream has no read routine
inline constexpr int32_t kTokenNoWrite = -7005;       // the stream has no write routine
inline constexpr int32_t kTokenNoCtx = -7006;         // no token context
inline constexpr int32_t kTokenNoMsg = -7007;         // no message
inline constexpr int32_t kTokenBadIndex = -7008;      // bad token index or count
inline constexpr int32_t kTokenNoValue = -7009;       // no value, or the token could not be made
inline constexpr int32_t kTokenNoMemory = -7010;      // out of memory
inline constexpr int32_t kTokenNotOpen = -7011;       // the stream is not open
inline constexpr int32_t kTokenNotInCatalog = -7012;  // the message is not in its catalogue
