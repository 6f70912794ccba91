// Error-log entries through the directory: an entry (the date and time and
// one message, a record of kind 0) is added to an error log by finding or
// making the log, rolling a full one over, giving an empty one its header,
// and handing the encoded record with the log's file id to the file
// server's log writer (S411LogEntry), which appends it. The default place
// of error logs is "System|File Drawers|Error Logs".
//
// The roll-over and the reset run in the caller: two callers rolling the
// same log at once can each make a new file. The message stays the caller's.
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenmsg.h"
#include "platform/net/s411/s411.h"
#include "platform/vove/vove.h"

// A log larger than this is rolled over before the next entry.
inline constexpr uint32_t kSLogRollOverBytes = 1000000;
inline constexpr int32_t kSLogEntryFailed = -1;

// The request handed to S411LogEntry: the log's file id, the record's
// length and the record (the 0xAA marker and a kind-0 record), at most
// kS411LogBytes bytes.
struct SLogEntryRequest {
    uint32_t file = 0;
    uint32_t length = 0;
    uint8_t record[kS411LogBytes] = {};
};
// The request as S411LogEntry takes it (host order): u32 file id at 0, u32
// length at 4, the record from 8.
void SLogEntryRequestEncode(const SLogEntryRequest& request, uint8_t out[kS411LogEntryBytes]);

// Adds an entry to the log `name` (or `log`, when it is not 0): with no
// file id the folder is `folder`, else SLogFindFolder(path), and the log is
// found there by name or made when the name is not found (-102). A log
// above kSLogRollOverBytes gets the next "<name> oldN" name and a fresh
// kind-0 log of the name (with its icon record) takes its place; an empty
// log gets a kind-0 header. With a file id but no folder, the folder is the
// log's container. The log's file id; kSLogEntryFailed for a missing
// message or context and for an entry that cannot be encoded (longer than
// kS411LogBytes) or sent; or the failure of a look-up, creation, size
// query, rename or reset.
int32_t SLogLogEntry(FileId log, FileId folder, const MChar* path, const MChar* name,
                     TokenMsg* msg);
int32_t SLogLogByPath(FileId log, const MChar* path, const MChar* name, TokenMsg* msg);
int32_t SLogLogByFolder(FileId log, FileId folder, const MChar* name, TokenMsg* msg);
// Sends one entry (a date message of now and `msg`) for `log`: 0, or
// kSLogEntryFailed (nothing was sent).
int32_t SLogLogSend(TokenCtx* ctx, FileId log, TokenMsg* msg);

// SLogCreate and SLogCreateIn for kind 0.
int32_t SLogLogCreate(FileId existing, const MChar* path, const MChar* name, TokenCtx* ctx);
int32_t SLogLogCreateIn(FileId existing, FileId folder, const MChar* name, TokenCtx* ctx);
// TokenMsgSetToken.
int32_t SLogLogSetToken(TokenMsg* msg, uint32_t index, uint16_t type, TokenValue value);
