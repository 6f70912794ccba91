// The kinds of system logs: for each of the 13 kinds its version, its three
// flag bytes and its columns (title message, width, class and the fields
// that give a column's default order), and the column titles from the title
// catalogue.
//
// Column classes: 1 and 2 texts, 4 integers, 6 date and time. The kinds the
// system writes are 0 (error-log entries: date and time, text), 8 (disk
// statistics: name, two integers, status text) and 12 (listing lines).
#pragma once

#include <cstdint>

#include "strings/mstr.h"

inline constexpr int32_t kSLogKinds = 13;
inline constexpr int32_t kSLogMaxColumns = 16;     // room in a kind and in a log's state
inline constexpr int32_t kSLogRecordColumns = 15;  // the most a record holds
inline constexpr uint32_t kSLogTitleCatalog = 49161;
inline constexpr uint32_t kSLogTitleVariant = 940617;
inline constexpr int32_t kSLogErrorKind = 0;
inline constexpr int32_t kSLogStatsKind = 8;
inline constexpr int32_t kSLogListingKind = 12;

struct SLogColumn {
    uint32_t titleVariant = 0;
    uint32_t titleId = 0;
    uint32_t aFlag = 0;
    uint32_t columnByte = 0;
    uint32_t width = 0;
    uint32_t columnClass = 0;
    // The default order: a column whose field A is not 0 has a default
    // (fields B and C) in a log whose defaults flag is set.
    uint32_t orderA = 0;
    uint32_t orderB = 0;
    uint32_t orderC = 0;
};

struct SLogKind {
    uint32_t kind = 0;
    int16_t version = 0;
    int16_t columnCount = 0;
    uint8_t flags[3] = {};
    SLogColumn columns[kSLogMaxColumns] = {};
};

extern const SLogKind SLogKinds[kSLogKinds];

// Every accessor gives 0 (null, false) for a kind outside 0 to 12 and for a
// column at or beyond the kind's column count.
bool SLogKindValid(int32_t kind);
const SLogKind* SLogKindEntry(int32_t kind);
int32_t SLogKindColumnCount(int32_t kind);
int32_t SLogKindVersion(int32_t kind);
uint8_t SLogKindFlag(int32_t kind, int32_t which);  // flag byte 0, 1 or 2
uint32_t SLogColumnWidth(int32_t kind, int32_t column);
bool SLogColumnClassIs2(int32_t kind, int32_t column);
bool SLogColumnClassIs3(int32_t kind, int32_t column);
bool SLogColumnIsDate(int32_t kind, int32_t column);  // class 6

// The title of a column of `entry` in the locale's default language, from
// the title catalogue; null while it is not loaded (or has no such text).
const MChar* SLogColumnTitle(const SLogKind* entry, int32_t column);
// Loads the title catalogue (49161, variant 940617) for the default
// language: true when it is loaded (also when it already was).
bool SLogTitlesLoad();
void SLogTitlesUnload();
