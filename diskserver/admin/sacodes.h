// Results of the SA requests and the status codes that their handlers leave
// in a slot's status record (the texts are in sastatus.cpp). The transfer
// family's "Already in use" (-1503) and "Command canceled" (-1504) are
// xferstatus.h's; "Label as" (111) is the store's, which makes a slave's
// slot argument global.
#pragma once

#include <cstdint>

#include "diskserver/service/xferstatus.h"
#include "diskserver/store/podstatusmsg.h"
#include "platform/vove/wire/fsstatus.h"

// SAExecute: no matching reply in three tries ("Timeout").
inline constexpr int32_t kSaNoReply = kFsNoAnswer;
// A function outside 1-19, and a rename to "System".
inline constexpr int32_t kSaBadFunction = -1500;
// A slot outside 0-3 in a request for this server.
inline constexpr int32_t kSaBadSlot = -1501;
// A handler for a module kind it has no work for.
inline constexpr int32_t kSaWrongModule = -1000;
// A rename of a slot that holds no disk ("Not disk").
inline constexpr int32_t kSaNotDisk = -700;

// Status codes of the handlers (positive rows of the status table).
inline constexpr int32_t kSaUnexpected = 1001;     // "Unexpected problem (%s)"
inline constexpr int32_t kSaCouldNotErase = 1002;  // "Could not erase (%s)"
inline constexpr int32_t kSaNoFolder = 1004;  // "Could not create blank desktop/file drawer (%s)"
inline constexpr int32_t kSaNoDesktopOptions = 1005;  // "Could not set desktop options (%s)"
inline constexpr int32_t kSaRenameFailed = 1013;      // "Rename failed"
inline constexpr int32_t kSaErasing = 113;
inline constexpr int32_t kSaEraseComplete = 123;
inline constexpr int32_t kSaRetensioning = 131;
inline constexpr int32_t kSaRetensionDone = 132;
inline constexpr int32_t kSaRewinding = 136;
inline constexpr int32_t kSaRewindDone = 138;
inline constexpr int32_t kSaFormatting = 145;
inline constexpr int32_t kSaFormatDone = 146;
