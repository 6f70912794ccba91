// The console's request for a transfer between two slots (`TransferRequest`):
// BACKUP, RESTORE, the listing commands and the image commands fill it, and
// the transfer operations (SlotBackup, SlotRestore, MakeInstallTape) work on
// it. Its halves are SlotRequest records: the source, then the destination
// (a half whose kind is kSlotKindHostFile names a host file). The outcome
// says which half carries the report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/admin/slotrequest.h"

inline constexpr size_t kTransferScopeBytes = 482;

// The outcome values that name a half; any other negative value is the
// command's own error, 0 or above success.
inline constexpr int32_t kReportSource = -1;
inline constexpr int32_t kReportDestination = -2;

// BACKUP flags.
inline constexpr uint32_t kBackupFlagFull = 0x1;
inline constexpr uint32_t kBackupFlagIncremental = 0x2;
inline constexpr uint32_t kBackupFlagDesktops = 0x4;
inline constexpr uint32_t kBackupFlagDrawers = 0x8;
inline constexpr uint32_t kBackupFlagAppend = 0x10;
inline constexpr uint32_t kBackupFlagDirect = 0x20;  // run the handler here, not by SA 1

// RESTORE flags.
inline constexpr uint32_t kRestoreFlagHere = 0x1;  // from the tape's position, no rewind
inline constexpr uint32_t kRestoreFlagDesktops = 0x2;
inline constexpr uint32_t kRestoreFlagDrawers = 0x4;
inline constexpr uint32_t kRestoreFlagVerify = 0x8;   // switch t
inline constexpr uint32_t kRestoreFlagDirect = 0x10;  // switch s: run the handler here

// Incremental periods of `days`.
inline constexpr int32_t kDaysOneWeek = -1;
inline constexpr int32_t kDaysOneDay = -2;

struct TransferRequest {
    SlotRequest source;
    SlotRequest destination;
    uint32_t flags = 0;
    int32_t start = 1;  // 1: a new backup from the start of the tape; else appended
    int32_t days = kDaysOneWeek;
    char scope[kTransferScopeBytes] = {};  // "Desktops|..." or "File Drawers|...", or empty
    int32_t outcome = 0;
    FsConsoleContext* console = nullptr;  // the command's console, also for tape changes
};
