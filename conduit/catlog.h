// Conduit's debug log: categories, levels, and the routines' entry and exit
// lines at level 5 (failures are written where they happen, at level 1).
#pragma once

#include <cstdint>

#include "platform/net/ca/camsg.h"

// Debug log categories, one per module.
inline constexpr int32_t kCatLogMain = 1;
inline constexpr int32_t kCatLogTable = 2;
inline constexpr int32_t kCatLogApi = 3;
inline constexpr int32_t kCatLogXti = 4;
inline constexpr int32_t kCatLogKdat = 5;

inline constexpr int32_t kCatLogError = 1;
inline constexpr int32_t kCatLogInfo = 3;
inline constexpr int32_t kCatLogTrace = 5;

// Logs "<name>: entry" when made and "<name>: exit" when it goes.
class CatRoutine {
  public:
    CatRoutine(const char* name, int32_t category) : name_(name), category_(category) {
        CaDebug_(kCatLogTrace, category_, "%s: entry", name_);
    }
    ~CatRoutine() { CaDebug_(kCatLogTrace, category_, "%s: exit", name_); }
    CatRoutine(const CatRoutine&) = delete;
    CatRoutine& operator=(const CatRoutine&) = delete;

  private:
    const char* name_;
    int32_t category_;
};
