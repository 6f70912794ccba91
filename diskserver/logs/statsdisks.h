// The disk statistics process "Stats (Disks)": once a day, in the hour that
// ZORLO_FS_STATS_TIME sets, it writes for each online local disk a kind-8
// log "File Drawers|Disk Statistics|Desktops and File Drawers" of every
// desktop ("Desktops", icon type 25) and file drawer ("File Drawers", icon
// type 9): its name, the number of files and of 1024-byte blocks of its
// tree, and a status text; the same two totals go into each one's quota
// item. What fails is written into the error log "Disk Statistics Errors"
// of the default error-log drawer, while the statistics catalogue is
// loaded.
//
// All file access goes through the disk-service client library (in Vd, its
// own file service in process). The pod table is only read (kind, disk
// state and root of the four local slots).
#pragma once

#include <cstdint>

#include "diskserver/logs/tokenctx.h"
#include "platform/vove/vove.h"

inline constexpr int32_t kStatsNever = 9999;  // an hour that never comes
inline constexpr int32_t kStatsDefaultHour = 2;
inline constexpr uint32_t kStatsLookMs = 900000;       // outside the hour, or no disk done
inline constexpr uint32_t kStatsAfterRunMs = 3600000;  // after a run: the hour is over
inline constexpr uint32_t kStatsCatalog = 32790;
inline constexpr uint32_t kStatsVariant = 940712;
inline constexpr uint32_t kStatsDesktopText = 0x60007;
inline constexpr uint32_t kStatsDrawerText = 0x60008;
inline constexpr uint32_t kStatsLogFailed = 0x10025;     // a log could not be deleted or made
inline constexpr uint32_t kStatsDrawerFailed = 0x10027;  // "Disk Statistics" could not be made
inline constexpr uint32_t kStatsIconDesktop = 25;
inline constexpr uint32_t kStatsIconDrawer = 9;
inline constexpr MChar kStatsLogName[] = u"Desktops and File Drawers";
inline constexpr MChar kStatsErrorLogName[] = u"Disk Statistics Errors";

// The process's state. The clock, the disks and the run of one disk are
// routines so that the schedule can be driven without the system's clock.
struct StatsDisks {
    int32_t hour = kStatsNever;
    int32_t catalog = 0;  // the statistics catalogue's handle; below 1 while not loaded
    TokenCtx* ctx = nullptr;
    FileId errorLog = 0;                         // the error log that this run's entries went to
    uint32_t (*now)() = nullptr;                 // seconds since 1970
    FileId (*diskRoot)(int32_t slot) = nullptr;  // 0 unless an online local disk
    int32_t (*forDisk)(StatsDisks* run, FileId root) = nullptr;
};

// The schedule hour of a ZORLO_FS_STATS_TIME value: kStatsNever for null,
// else atoi (text that is not a number is 0), kStatsDefaultHour for a
// value outside 0 to 23.
int32_t StatsScheduleHour(const char* value);
// The state with the system's routines (CoreGetSysTod, the pod table,
// StatsForDisk), the catalogue, a token context and the hour.
void StatsDisksInit(StatsDisks* run);
// One look: outside the schedule hour nothing; in it, the catalogue is
// loaded if it is not, and each local slot 0 to 3 that holds an online disk
// is done. The wait before the next look: kStatsAfterRunMs after a run that
// did a disk, else kStatsLookMs.
uint32_t StatsDisksLook(StatsDisks* run);
// The process body: StatsDisksInit, then looks and waits for ever.
void StatsDisksProcess(intptr_t arg);
// Spawns the process "Stats (Disks)" (priority 44, 262,144 bytes of stack).
void StatsDisksStart();

// The statistics of the disk whose root is `root`: the last status (0 or
// more, or the failure that ended the run of this disk).
int32_t StatsForDisk(StatsDisks* run, FileId root);
// One desktop or drawer: its quota item gets the totals, the log a record
// (while the catalogue is loaded); its status is written back as it was.
void StatsForEntry(StatsDisks* run, FileId log, const DirEntry& entry, uint32_t files,
                   uint32_t blocks);
