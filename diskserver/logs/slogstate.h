// The in-memory form of a system log: its header's fields and its records,
// each record a block of 16 message pointers (the unused ones null). All
// memory comes from the state's token context.
#pragma once

#include <cstdint>
#include <span>

#include "diskserver/logs/slogkinds.h"
#include "diskserver/logs/tokenarray.h"
#include "diskserver/logs/tokenmsg.h"

// A column's setting as the header keeps it (the file holds the low byte
// of the default value).
struct SLogColumnSetting {
    uint8_t columnByte = 0;
    uint8_t defaultPresent = 0;
    uint32_t defaultValue = 0;
    uint8_t secondValue = 0;
};

inline constexpr int32_t kSLogNewKind = -1;

struct SLogState {
    int32_t kind = kSLogNewKind;
    SLogColumnSetting columns[kSLogMaxColumns];
    TokenPtrList* records = nullptr;  // of TokenMsg*[kSLogMaxColumns] blocks
    TokenCtx* ctx = nullptr;
    uint8_t defaultsFlag = 0;  // set only in a header read with it set
    uint8_t writeHeader = 0;   // SLogWriteBack writes the header
    uint8_t writeRecords = 0;  // SLogWriteBack writes the records
    uint8_t display = 0;
};

// A new state of kind -1 without records, or null when memory fails.
SLogState* SLogStateCreate(TokenCtx* ctx);
// Destroys every record's messages, the records and the state; null is
// ignored.
void SLogStateDestroy(SLogState* state);
// The column settings of the state's kind: column byte from the kind's
// column, no default (value 0xFFFFFFFF, second 0xFF); with the defaults
// flag set, a column whose order field A is not 0 has the default B, C.
void SLogStateSetColumns(SLogState* state);
// The state of a fresh header of `kind`: the kind, defaults flag and
// display byte 0, the column settings of the kind.
void SLogStateFresh(SLogState* state, int32_t kind);

int32_t SLogStateKind(const SLogState* state);  // kSLogNewKind for null
TokenPtrList* SLogStateRecords(const SLogState* state);
size_t SLogStateRecordCount(const SLogState* state);
// The messages of record `index` (1-based; kSLogMaxColumns pointers, the
// unused ones null), or null.
TokenMsg* const* SLogStateRecord(const SLogState* state, size_t index);
uint8_t SLogStateDefaultsFlag(const SLogState* state);
uint8_t SLogStateWriteHeaderFlag(const SLogState* state);
uint8_t SLogStateWriteRecordsFlag(const SLogState* state);
uint8_t SLogStateDisplayByte(const SLogState* state);
void SLogStateSetWriteFlags(SLogState* state, bool header, bool records);

// Appends a record of up to kSLogRecordColumns messages, which the state
// then owns: false (the messages stay the caller's) when there are more or
// memory fails.
bool SLogStateAddRecord(SLogState* state, std::span<TokenMsg* const> messages);
// Removes record `index` (1-based) and destroys its messages.
void SLogStateRemoveRecord(SLogState* state, size_t index);
