// The table of log kinds and the column titles.
#include "diskserver/logs/slogkinds.h"

#include <atomic>
#include <mutex>

#include "platform/glossa/glossa.h"

namespace {

// Holds the fixed layout of each log kind and answers questions about it by kind and column
// number, and keeps one process-wide handle to the catalogue of column titles. The kind number is
// the index into SLogKinds, so the rows must stay in the order of their kinds, and each row's
// column count must match the columns listed in it. The accessors check their range before they
// touch the table, which is constant and needs no lock. Titles are null until SLogTitlesLoad has
// succeeded and again after SLogTitlesUnload.
constexpr SLogColumn Col(uint32_t id, uint32_t width, uint32_t cls, uint32_t a = 0, uint32_t b = 0,
                         uint32_t c = 0) {
    return SLogColumn{kSLogTitleVariant, id, 0, 0, width, cls, a, b, c};
}

// The handle of the loaded title catalogue; a value below 1 means none. It is atomic because
// SLogColumnTitle reads it without the lock.
std::atomic<int32_t> titles{0};
// Held by loading and unloading only, so that the two cannot overlap.
std::mutex titlesLock;

// The bound is the kind's own column count, not the 16 slots of the array: kind 0 has columns 0
// and 1, and column 2 gives null although its zeroed slot exists.
const SLogColumn* ColumnOf(int32_t kind, int32_t column) {
    const SLogKind* entry = SLogKindEntry(kind);
    if (entry == nullptr || column < 0 || column >= entry->columnCount) return nullptr;
    return &entry->columns[column];
}

bool ClassIs(int32_t kind, int32_t column, uint32_t cls) {
    const SLogColumn* c = ColumnOf(kind, column);
    return c != nullptr && c->columnClass == cls;
}

}  // namespace

// clang-format off
const SLogKind SLogKinds[kSLogKinds] = {
    {0, 1, 2, {0, 0, 1}, {Col(0x10004, 22, 6, 3, 1, 1), Col(0x10003, 60, 2, 1, 2, 1)}},
    {1, 1, 6, {0, 0, 1}, {Col(0x40001, 20, 2), Col(0x40002, 15, 2), Col(0x40003, 20, 6),
                          Col(0x40004, 20, 6), Col(0x40005, 8, 4), Col(0x40015, 40, 2)}},
    {2, 1, 7, {0, 0, 1}, {Col(0x40001, 20, 2), Col(0x40006, 15, 2), Col(0x40007, 15, 2),
                          Col(0x40008, 15, 2), Col(0x40009, 15, 2), Col(0x4000A, 15, 2),
                          Col(0x40015, 40, 2)}},
    {3, 1, 6, {0, 0, 1}, {Col(0x4000C, 30, 2), Col(0x4000D, 30, 2), Col(0x4000E, 15, 2),
                          Col(0x4000F, 18, 2), Col(0x40010, 15, 2), Col(0x40015, 40, 2)}},
    {4, 1, 6, {0, 0, 1}, {Col(0x40001, 20, 2), Col(0x40011, 8, 2), Col(0x40012, 20, 2),
                          Col(0x40013, 8, 2), Col(0x40014, 30, 2), Col(0x40015, 40, 2)}},
    {5, 1, 5, {0, 0, 1}, {Col(0x4000B, 40, 2), Col(0x40019, 18, 2), Col(0x4001A, 18, 2),
                          Col(0x4001B, 15, 2), Col(0x40015, 40, 2)}},
    {6, 1, 15, {1, 1, 1}, {Col(0x50001, 20, 2), Col(0x50002, 12, 1), Col(0x50003, 5, 1),
                           Col(0x50004, 16, 4), Col(0x50005, 16, 4), Col(0x50006, 16, 4),
                           Col(0x50007, 16, 4), Col(0x50008, 16, 4), Col(0x50009, 16, 4),
                           Col(0x5000A, 15, 1), Col(0x5000B, 23, 6), Col(0x5000C, 16, 4),
                           Col(0x5000D, 27, 1), Col(0x5000E, 27, 1), Col(0x5000F, 27, 1)}},
    {7, 1, 3, {1, 1, 1}, {Col(0x50010, 20, 1), Col(0x50011, 20, 1), Col(0x50012, 60, 1)}},
    {8, 1, 4, {1, 1, 1}, {Col(0x50013, 20, 2, 1, 1, 1), Col(0x50014, 20, 4, 2, 3, 2),
                          Col(0x50015, 20, 4, 2, 2, 2), Col(0x50016, 60, 1, 1, 4, 1)}},
    {9, 1, 1, {1, 1, 1}, {Col(0x50017, 20, 1)}},
    {10, 1, 3, {1, 1, 1}, {Col(0x40016, 22, 6), Col(0x40017, 22, 1), Col(0x40018, 40, 2)}},
    {11, 1, 1, {1, 1, 1}, {Col(0x10003, 30, 2)}},
    {12, 1, 1, {1, 1, 1}, {Col(0x60001, 200, 1, 1, 0, 0)}},
};
// clang-format on

bool SLogKindValid(int32_t kind) {
    return kind >= 0 && kind < kSLogKinds;
}

const SLogKind* SLogKindEntry(int32_t kind) {
    return SLogKindValid(kind) ? &SLogKinds[kind] : nullptr;
}

int32_t SLogKindColumnCount(int32_t kind) {
    return SLogKindValid(kind) ? SLogKinds[kind].columnCount : 0;
}

int32_t SLogKindVersion(int32_t kind) {
    return SLogKindValid(kind) ? SLogKinds[kind].version : 0;
}

// A 0 can also mean a bad kind or `which`. In the table, flag 0 is 0 for kinds 0 to 5 and 1 for
// kinds 6 to 12.
uint8_t SLogKindFlag(int32_t kind, int32_t which) {
    if (!SLogKindValid(kind) || which < 0 || which > 2) return 0;
    return SLogKinds[kind].flags[which];
}

uint32_t SLogColumnWidth(int32_t kind, int32_t column) {
    const SLogColumn* c = ColumnOf(kind, column);
    return c != nullptr ? c->width : 0;
}

bool SLogColumnClassIs2(int32_t kind, int32_t column) {
    return ClassIs(kind, column, 2);
}

bool SLogColumnClassIs3(int32_t kind, int32_t column) {
    return ClassIs(kind, column, 3);
}

bool SLogColumnIsDate(int32_t kind, int32_t column) {
    return ClassIs(kind, column, 6);
}

const MChar* SLogColumnTitle(const SLogKind* entry, int32_t column) {
    if (entry == nullptr || column < 0 || column >= entry->columnCount) return nullptr;
    // Loaded once, so that the handle tested is also the one used if another thread changes
    // `titles` meanwhile.
    const int32_t handle = titles.load();
    if (handle < 1) return nullptr;
    return MMGetMsgStr(handle, entry->columns[column].titleId);
}

bool SLogTitlesLoad() {
    // The test and the load are one step under the lock; otherwise two threads could both load the
    // catalogue and one handle would be lost.
    std::lock_guard<std::mutex> hold(titlesLock);
    if (titles.load() >= 1) return true;
    const char* language = GetLocDefLanguage();
    if (language == nullptr) return false;
    const int32_t handle = MMLoadMsgs(language, kSLogTitleCatalog, kSLogTitleVariant, 0);
    if (handle < 1) return false;
    // Stored only when valid. After a failure `titles` stays as it was, so a later call tries
    // again.
    titles.store(handle);
    return true;
}

// Loads are not counted: one call unloads the catalogue however often SLogTitlesLoad was called,
// and a second call does nothing.
void SLogTitlesUnload() {
    std::lock_guard<std::mutex> hold(titlesLock);
    // The handle is taken out before the unload, so look-ups that start afterwards get null
    // instead of a handle that is going away.
    const int32_t handle = titles.exchange(0);
    if (handle >= 1) MMUnloadMsgs(handle);
}
