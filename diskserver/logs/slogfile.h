// System log files ("Logging Icon" files, icon type 100) through the
// disk-service client library and token streams: appending a record,
// making a log anew, encoding records for sending elsewhere, reading a log
// into an SLogState and writing one back. The byte form is in
// slogformat.h; the statuses in slogstatus.h (client-library failures come
// through as they are).
//
// No locks of their own: each call relies on the file service's locking of
// each request. Two writers appending to one log at once can interleave.
#pragma once

#include <cstdint>
#include <span>

#include "diskserver/logs/slogstate.h"
#include "diskserver/logs/slogstatus.h"
#include "platform/vove/vove.h"

// The file's size (its status): 0 with *size, or the failure.
int32_t SLogFileSize(FileId file, uint32_t* size);

// The log kind (0-12) in the header of `file`, read from its first bytes
// only: kSLogNotALog for a file that holds no log header (too short, a bad
// magic or word, a kind outside 0-12), or the failure of the open or read.
int32_t SLogFileKind(FileId file);

// Appends one record of `kind` holding the first n messages (n the kind's
// column count; the messages stay the caller's). A file shorter than the
// header first gets a fresh header of the kind. 0 only when every byte was
// written; kSLogBadKind (nothing changed), kTokenNoMsg for fewer messages
// than columns, kSLogNoWrite (the file cannot be opened, or a write or the
// close failed), or a client-library failure. A kind without columns gives
// 0 and writes nothing.
int32_t SLogAppend(TokenCtx* ctx, FileId log, int32_t kind, std::span<TokenMsg* const> messages);

// Make a new log file `name` in the folder (SLogMakeFile) and delete the
// older file of that name (`existing`, else found by name) when there is
// one: the new file takes its icon record and, when it holds at least 128
// bytes, a copy of its header (SLogCreate, SLogCreateIn) or always a fresh
// header of `kind` (SLogReset, SLogResetIn). The new file id; kSLogBadKind,
// kSLogNoWrite, kSLogNoRead (the old header cannot be read), kSLogNoMemory,
// or the failure of a look-up, creation or delete (a failure leaves the old
// file as it was and no new file behind). The path forms find the folder
// with SLogFindFolder.
int32_t SLogCreate(TokenCtx* ctx, FileId existing, const MChar* folderPath, const MChar* name,
                   int32_t kind);
int32_t SLogCreateIn(TokenCtx* ctx, FileId existing, FileId folder, const MChar* name,
                     int32_t kind);
int32_t SLogReset(TokenCtx* ctx, FileId existing, const MChar* folderPath, const MChar* name,
                  int32_t kind);
int32_t SLogResetIn(TokenCtx* ctx, FileId existing, FileId folder, const MChar* name, int32_t kind);

// A new log file `name` in `folder` (SLogMakeFile with `icon`) holding a
// fresh header of `kind`: its id; kSLogNoWrite, kSLogBadKind, or the
// failure of the creation or the write (the new file is deleted again).
int32_t SLogMakeFresh(TokenCtx* ctx, FileId folder, const MChar* name, const IconInfo* icon,
                      int32_t kind);

// One record of `kind` (the marker included) in a new context block
// (*block, *length), padded as at a multiple of 16 of a file: 0;
// kSLogBadKind; 0 with nothing (*block null) for a kind without columns;
// kTokenNoMsg for fewer messages than columns; kSLogNoWrite when the memory
// stream cannot be made; kTokenNoMemory; a write's failure.
int32_t SLogEncodeRecord(TokenCtx* ctx, uint8_t** block, uint32_t* length, int32_t kind,
                         std::span<TokenMsg* const> messages);
// Every record of the state (of the state's kind, each with the messages
// of its block) into one new context block: 0 (*block null when there are
// none), or the statuses of SLogEncodeRecord.
int32_t SLogEncodeRecords(TokenCtx* ctx, const SLogState* state, uint8_t** block, uint32_t* length);

// Reads the header and the records of a log into `state` (records are
// appended to its list). *readOnly (may be null) becomes 1 when the file
// may not be written. 0 also for a file shorter than the header (nothing
// read) and for a damaged log, read up to its damage; kSLogNoRead without
// a context or when the file cannot be opened; kSLogNoReadRight.
int32_t SLogRead(TokenCtx* ctx, FileId file, SLogState* state, uint8_t* readOnly);
// Writes the state's header (write-header flag) and/or its records
// (write-records flag) into the log; nothing when neither is set (0). When
// the records would end before the file's end, the log is made anew in its
// folder under its name (icon record, owner, protection and keys of the old
// file; header and records whole; the old file deleted) so that readers
// and later appends agree on its end: the new file id is then the result.
// Else 0; kSLogNoWrite, kSLogNoWriteRight, kSLogBadKind, or a
// client-library failure.
int32_t SLogWriteBack(TokenCtx* ctx, FileId file, SLogState* state);
