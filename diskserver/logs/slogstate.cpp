// SLogState: a log's header fields and records in memory.
#include "diskserver/logs/slogstate.h"

#include <algorithm>

namespace {

// Keeps one log in memory: header fields, column settings, write flags and a list of record
// blocks, with all memory taken from the state's token context. SLogStateCreate makes an empty
// state; SLogStateFresh sets it up for a new log, or a header read fills it, and records are then
// added or removed. The state owns its blocks and the messages in them until a record is removed
// or the state is destroyed, so the context must outlive the state.
constexpr uint32_t kNoDefault = 0xFFFFFFFF;
constexpr uint8_t kNoSecond = 0xFF;

// A block holds no message count, so all 16 slots are passed to TokenMsgDestroy, not just the
// filled ones.
void FreeRecord(TokenCtx* ctx, TokenMsg** block) {
    if (block == nullptr) return;
    for (int32_t i = 0; i < kSLogMaxColumns; ++i)
        TokenMsgDestroy(block[i]);
    TokenFree(ctx, block);
}

}  // namespace

SLogState* SLogStateCreate(TokenCtx* ctx) {
    auto* state = static_cast<SLogState*>(TokenAlloc(ctx, sizeof(SLogState)));
    if (state == nullptr) return nullptr;
    *state = SLogState{};
    state->ctx = ctx;
    state->records = TokenPtrListCreate(ctx);
    if (state->records == nullptr) {
        TokenFree(ctx, state);
        return nullptr;
    }
    return state;
}

void SLogStateDestroy(SLogState* state) {
    if (state == nullptr) return;
    const size_t n = TokenPtrListCount(state->records);
    // List indexes run from 1 to the count. The records are freed first, while the list can still
    // name them.
    for (size_t i = 1; i <= n; ++i)
        FreeRecord(state->ctx, static_cast<TokenMsg**>(TokenPtrListGet(state->records, i)));
    TokenPtrListDestroy(state->records);
    TokenFree(state->ctx, state);
}

void SLogStateSetColumns(SLogState* state) {
    const SLogKind* entry = state != nullptr ? SLogKindEntry(state->kind) : nullptr;
    if (entry == nullptr) return;
    // All 16 settings are rewritten; slots past the kind's columns get column byte 0 and no
    // default.
    for (int32_t i = 0; i < kSLogMaxColumns; ++i) {
        const SLogColumn& column = entry->columns[i];
        SLogColumnSetting& s = state->columns[i];
        s.columnByte = static_cast<uint8_t>(column.columnByte);
        s.defaultPresent = 0;
        s.defaultValue = kNoDefault;
        s.secondValue = kNoSecond;
        // With the flag set, column 0 of kind 0 (order fields 3, 1, 1) gets default value 1 and
        // second value 1; the columns of kind 1 have field A 0 and get none.
        if (state->defaultsFlag != 0 && column.orderA != 0) {
            s.defaultPresent = 1;
            s.defaultValue = column.orderB;
            s.secondValue = static_cast<uint8_t>(column.orderC);
        }
    }
}

void SLogStateFresh(SLogState* state, int32_t kind) {
    if (state == nullptr) return;
    state->kind = kind;
    // Cleared before SLogStateSetColumns runs, so a fresh log has no column defaults whatever its
    // kind. Records and write flags are kept.
    state->defaultsFlag = 0;
    state->display = 0;
    SLogStateSetColumns(state);
}

int32_t SLogStateKind(const SLogState* state) {
    return state != nullptr ? state->kind : kSLogNewKind;
}

TokenPtrList* SLogStateRecords(const SLogState* state) {
    return state != nullptr ? state->records : nullptr;
}

size_t SLogStateRecordCount(const SLogState* state) {
    return TokenPtrListCount(SLogStateRecords(state));
}

TokenMsg* const* SLogStateRecord(const SLogState* state, size_t index) {
    return static_cast<TokenMsg* const*>(TokenPtrListGet(SLogStateRecords(state), index));
}

uint8_t SLogStateDefaultsFlag(const SLogState* state) {
    return state != nullptr ? state->defaultsFlag : 0;
}

uint8_t SLogStateWriteHeaderFlag(const SLogState* state) {
    return state != nullptr ? state->writeHeader : 0;
}

uint8_t SLogStateWriteRecordsFlag(const SLogState* state) {
    return state != nullptr ? state->writeRecords : 0;
}

uint8_t SLogStateDisplayByte(const SLogState* state) {
    return state != nullptr ? state->display : 0;
}

// Both flags are replaced on each call, so passing false clears one set earlier.
void SLogStateSetWriteFlags(SLogState* state, bool header, bool records) {
    if (state == nullptr) return;
    state->writeHeader = header ? 1 : 0;
    state->writeRecords = records ? 1 : 0;
}

// On true the state owns the messages; on false they stay the caller's to free, as SLogGetRecords
// does.
bool SLogStateAddRecord(SLogState* state, std::span<TokenMsg* const> messages) {
    if (state == nullptr || messages.size() > static_cast<size_t>(kSLogRecordColumns)) return false;
    auto* block =
        static_cast<TokenMsg**>(TokenAlloc(state->ctx, kSLogMaxColumns * sizeof(TokenMsg*)));
    if (block == nullptr) return false;
    std::copy(messages.begin(), messages.end(), block);
    if (!TokenPtrListAppend(state->records, block)) {
        TokenFree(state->ctx, block);
        return false;
    }
    return true;
}

void SLogStateRemoveRecord(SLogState* state, size_t index) {
    auto* block = static_cast<TokenMsg**>(TokenPtrListGet(SLogStateRecords(state), index));
    if (block == nullptr) return;
    // The block is fetched before this and freed after it, so the list never holds a freed block.
    TokenPtrListRemoveAt(state->records, index);
    FreeRecord(state->ctx, block);
}
