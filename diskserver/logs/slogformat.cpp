// The header and records of a log file in a token stream.
#include "diskserver/logs/slogformat.h"

#include <cstring>

#include "diskserver/logs/tokenrecord.h"

namespace {

// Turns an SLogState's header fields and records into the bytes of a log and back, over a token
// stream whose position counts from the start of the log. A reader calls SLogGetHeader first,
// which leaves the stream at 128, then SLogGetRecords, which goes from record to record until no
// marker follows. A writer goes the same way with SLogPutHeader and one SLogPutRecord for each
// record. Both directions work out the padding from the stream position, so a record has to begin
// on a multiple of 16.
constexpr char kLogText[] = "Zorlo Version 1.1 Logging Icon ";
constexpr uint32_t kZeroRun = 10;
constexpr uint8_t kSettingsFollow = 1;
constexpr uint32_t kRecordHeadBytes = 4;  // after the marker: kind, version, count, 0

int32_t PutBytes(TokenStream* stream, const void* bytes, uint32_t length) {
    const int32_t rc = TokenStreamWrite(stream, bytes, length);
    return rc < 0 ? rc : 0;
}

// Zero bytes from the stream's position to the next multiple of `align`
// (a whole `align` when it is on one already), or up to `end`.
int32_t PutZerosTo(TokenStream* stream, int64_t end) {
    int32_t error = 0;
    const int64_t at = TokenStreamTell(stream, &error);
    if (at < 0) return error;
    // A position beyond `end` means the fields overran their room; the subtraction below would
    // wrap to a huge length.
    if (at > end) return kTokenBadRecord;
    // The array bounds the gap: a header asks for at most 128 zeros, a record for at most 16.
    static const uint8_t zeros[kSLogHeaderBytes] = {};
    return PutBytes(stream, zeros, static_cast<uint32_t>(end - at));
}

// Reads exactly `length` bytes: 0 or kSLogNoRead.
int32_t GetBytes(TokenStream* stream, void* bytes, uint32_t length) {
    // A failure code and a short count both differ from `length`, so both become kSLogNoRead.
    return TokenStreamRead(stream, bytes, length) == static_cast<int32_t>(length) ? 0 : kSLogNoRead;
}

void FreeMessages(TokenMsg** messages, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        TokenMsgDestroy(messages[i]);
}

}  // namespace

int32_t SLogPutHeader(TokenStream* stream, const SLogState* state) {
    if (state == nullptr || !SLogKindValid(state->kind)) return kSLogBadKind;
    const int32_t n = SLogKindColumnCount(state->kind);
    int32_t rc = 0;
    // Keeps the first failure. Writes after it are still tried, but their results do not replace
    // it.
    auto put = [&](int32_t r) {
        if (rc == 0 && r < 0) rc = r;
    };
    put(TokenStreamPutU32(stream, kSLogMagic));
    put(TokenStreamPutU16(stream, 0));
    put(TokenStreamPutU16(stream, kSLogHeaderVersion));
    put(TokenStreamPutU16(stream, static_cast<uint16_t>(state->kind)));
    put(TokenStreamPutU8(stream, state->defaultsFlag));
    static const uint8_t zeros[kZeroRun] = {};
    put(PutBytes(stream, zeros, kZeroRun));
    put(TokenStreamPutCStr(stream, kLogText));
    put(TokenStreamPutU8(stream, kSettingsFollow));
    put(TokenStreamPutU8(stream, static_cast<uint8_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        const SLogColumnSetting& s = state->columns[i];
        const uint8_t setting[4] = {s.columnByte, s.defaultPresent,
                                    static_cast<uint8_t>(s.defaultValue), s.secondValue};
        put(PutBytes(stream, setting, sizeof setting));
    }
    put(TokenStreamPutU16(stream, state->display));
    // The fields end at 57 + 4n + 2: at 67 for the 2 columns of kind 0 and at 119 for the 15 of
    // kind 6, so each kind in the table fits.
    if (rc == 0) rc = PutZerosTo(stream, kSLogHeaderBytes);
    return rc;
}

// The fields are gathered in locals and stored only once all 128 bytes are read, so a failure
// leaves the state as it was.
int32_t SLogGetHeader(TokenStream* stream, SLogState* state) {
    if (state == nullptr) return kSLogNoRead;
    int32_t error = 0;
    if (TokenStreamGetU32(stream, &error) != kSLogMagic)
        return error < 0 ? kSLogNoRead : kSLogNotALog;
    if (TokenStreamGetU16(stream, &error) != 0) return error < 0 ? kSLogNoRead : kSLogBadWord;
    const uint16_t version = TokenStreamGetU16(stream, &error);
    const uint16_t kind = TokenStreamGetU16(stream, &error);
    if (error < 0) return kSLogNoRead;
    if (!SLogKindValid(kind)) return kSLogNotALog;
    uint8_t defaults = 0;
    // A version 0 header has neither the defaults flag nor the ten bytes after it: its text begins
    // at 10 instead of 21, and the flag counts as 0.
    if (version > 0) {
        uint8_t skipped[kZeroRun];
        defaults = TokenStreamGetU8(stream, &error);
        if (error < 0 || GetBytes(stream, skipped, kZeroRun) < 0) return kSLogNoRead;
    }
    // The text is read only to get past it and is not compared; its length decides where the
    // settings begin.
    TokenFree(stream->ctx, TokenStreamGetCStr(stream, &error));
    if (error < 0) return error == kTokenNoMemory ? error : kSLogNoRead;
    SLogColumnSetting columns[kSLogMaxColumns] = {};
    if (TokenStreamGetU8(stream, &error) != 0) {
        const uint8_t n = TokenStreamGetU8(stream, &error);
        if (error < 0) return kSLogNoRead;
        if (n > kSLogMaxColumns) return kSLogNotALog;
        for (uint8_t i = 0; i < n; ++i) {
            uint8_t setting[4];
            if (GetBytes(stream, setting, sizeof setting) < 0) return kSLogNoRead;
            columns[i] = {setting[0], setting[1], setting[2], setting[3]};
        }
    }
    const uint8_t display = static_cast<uint8_t>(TokenStreamGetU16(stream, &error));
    if (error < 0) return kSLogNoRead;
    const int64_t at = TokenStreamTell(stream, nullptr);
    // Sixteen settings end at 123, but a longer text can push the fields past 128. The check also
    // keeps the subtraction below from wrapping and the read within `rest`.
    if (at < 0 || at > kSLogHeaderBytes) return kSLogNotALog;
    uint8_t rest[kSLogHeaderBytes];
    if (GetBytes(stream, rest, static_cast<uint32_t>(kSLogHeaderBytes - at)) < 0)
        return kSLogNoRead;
    state->kind = kind;
    state->defaultsFlag = defaults;
    std::memcpy(state->columns, columns, sizeof columns);
    state->display = display;
    return 0;
}

int32_t SLogPutRecord(TokenStream* stream, int32_t kind, std::span<TokenMsg* const> messages) {
    if (!SLogKindValid(kind)) return kSLogBadKind;
    if (messages.size() > static_cast<size_t>(kSLogRecordColumns)) return kTokenBadIndex;
    const uint8_t head[1 + kRecordHeadBytes] = {kSLogRecordMarker, static_cast<uint8_t>(kind),
                                                static_cast<uint8_t>(SLogKindVersion(kind)),
                                                static_cast<uint8_t>(messages.size()), 0};
    if (int32_t rc = PutBytes(stream, head, sizeof head); rc < 0) return rc;
    for (const TokenMsg* msg : messages) {
        if (int32_t rc = TokenMsgWrite(stream, msg); rc < 0) return rc;
    }
    int32_t error = 0;
    const int64_t at = TokenStreamTell(stream, &error);
    if (at < 0) return error;
    // A position of 149 gives (9 + 1) * 16 = 160, so 11 zeros; a position of 160 gives 176, so 16
    // zeros.
    return PutZerosTo(stream, (at / kSLogRecordAlign + 1) * kSLogRecordAlign);
}

int32_t SLogGetRecords(TokenStream* stream, SLogState* state) {
    if (state == nullptr) return kSLogNoRead;
    for (;;) {
        uint8_t marker = 0;
        if (TokenStreamRead(stream, &marker, 1) != 1 || marker != kSLogRecordMarker) return 0;
        uint8_t head[kRecordHeadBytes];
        if (GetBytes(stream, head, sizeof head) < 0) return kSLogNoRead;
        // `head` starts after the marker, so the bytes AA 00 01 02 00 give a count of 2. The kind
        // and version bytes are not compared with the state's.
        const int32_t count = head[2];
        if (count > kSLogRecordColumns) return kSLogNoRead;
        TokenMsg* messages[kSLogMaxColumns] = {};
        for (int32_t i = 0; i < count; ++i) {
            messages[i] = TokenMsgRead(stream);
            if (messages[i] == nullptr) {
                FreeMessages(messages, i);
                return kSLogNoRead;
            }
        }
        // The pad: 1 to 16 bytes up to the next multiple of 16 (0: no position).
        const int64_t at = TokenStreamTell(stream, nullptr);
        // The same pad as SLogPutRecord writes: 149 % 16 is 5, which leaves 11, and 160 % 16 is 0,
        // which leaves 16.
        const uint32_t padBytes =
            at < 0 ? 0 : kSLogRecordAlign - static_cast<uint32_t>(at % kSLogRecordAlign);
        uint8_t pad[kSLogRecordAlign];
        // The state owns the messages only once SLogStateAddRecord returns true. Until then they
        // are freed here, also when just the pad is cut short.
        if (padBytes == 0 || GetBytes(stream, pad, padBytes) < 0 ||
            !SLogStateAddRecord(state, std::span<TokenMsg* const>(messages, count))) {
            FreeMessages(messages, count);
            return kSLogNoRead;
        }
    }
}
