// The disk statistics process.
#include "diskserver/logs/statsdisks.h"

#include <cstdlib>

#include "diskserver/logs/slogentry.h"
#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/slogfolders.h"
#include "diskserver/logs/slogkinds.h"
#include "diskserver/store/podentry.h"
#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr int32_t kPriority = 44;
constexpr uint32_t kStackBytes = 262144;
constexpr MChar kFileDrawers[] = u"File Drawers";
constexpr MChar kDesktops[] = u"Desktops";
constexpr MChar kDiskStatistics[] = u"Disk Statistics";
constexpr uint16_t kProtStatsLog = kProtPublicRO | kProtInheritsRW;  // 0x21
constexpr uint32_t kLogOptionsBytes = 480;
constexpr uint32_t kIconTypeMask = 0xFFFF;

uint32_t SystemNow() {
    uint32_t tod = 0;
    CoreGetSysTod(&tod);
    return tod;
}

FileId OnlineLocalDisk(int32_t slot) {
    if (slot < 0 || slot >= kLocalSlots) return 0;
    const PodEntry& e = podTable[slot];
    if (e.kind.load() != kSlotDisk || e.volume.diskState.load() != kDiskOnline) return 0;
    return e.volume.dcb.rootFid;
}

// An entry into "Disk Statistics Errors" with the catalogue's text of `id`,
// only while the catalogue is loaded; later entries of the run go to the
// same log.
void ErrorEntry(StatsDisks* run, uint32_t id) {
    if (run->catalog < 1) return;
    const MChar* text = MMGetMsgStr(run->catalog, id);
    TokenMsg* msg = TokenTextMsg(run->ctx, text != nullptr ? text : u"");
    if (msg == nullptr) return;
    const int32_t log = SLogLogByPath(run->errorLog, nullptr, kStatsErrorLogName, msg);
    if (log > 0) run->errorLog = static_cast<FileId>(log);
    TokenMsgDestroy(msg);
}

// The icon options of a statistics log, which the log viewer reads.
void LogOptions(uint8_t item[kLogOptionsBytes]) {
    for (uint32_t i = 0; i < kLogOptionsBytes; ++i)
        item[i] = 0;
    PutLe16(item, 0, 1);
    PutLe16(item, 2, kLogOptionsBytes);
    item[4] = 0x81;
    PutLe32(item, 412, 0x7080);
    PutLe32(item, 416, 0x7080);
    PutLe32(item, 420, 0x7080);
    PutLe32(item, 424, 0x8700);
}

// Deletes every old log of the name; false after a delete that failed (one
// error entry), so that the same log is not tried for ever. A delete that
// left part of a tree (result 1) kept the entry: it failed too.
bool DeleteOldLogs(StatsDisks* run, FileId drawer) {
    for (;;) {
        const int32_t old = VdMMapName(drawer, kStatsLogName);
        if (old <= 0) return true;
        if (VdDelete(static_cast<FileId>(old)) != 0) {
            ErrorEntry(run, kStatsLogFailed);
            return false;
        }
    }
}

// The new statistics log of the drawer, with its status and icon options:
// its id, or the failure (after an error entry).
int32_t MakeStatsLog(StatsDisks* run, FileId drawer, bool oldOneLeft) {
    const int32_t made = SLogMakeFile(drawer, kStatsLogName, nullptr);
    if (made < 1) {
        ErrorEntry(run, kStatsLogFailed);
        return made;
    }
    // By name, unless an old log that could not be deleted would be found.
    const int32_t log = oldOneLeft ? made : VdMMapName(drawer, kStatsLogName);
    int32_t rc = log;
    if (rc > 0) {
        FileStatus st;
        CoreGetSysAdminUserId(&st.owner);
        st.protection = kProtStatsLog;
        rc = VdSetFileStatus(static_cast<FileId>(log), &st);
    }
    if (rc >= 0) {
        uint8_t options[kLogOptionsBytes];
        LogOptions(options);
        rc = IconOptionsSetType(static_cast<FileId>(log), options);
    }
    if (rc < 0) {
        ErrorEntry(run, kStatsLogFailed);
        return rc;
    }
    return log;
}

struct Scan {
    StatsDisks* run;
    FileId log;
    uint32_t iconType;
};

int32_t VisitEntry(const DirEntry& entry, void* arg) {
    const auto* scan = static_cast<const Scan*>(arg);
    // The drawer template (the empty name) is no one's drawer: its copies
    // are to start without totals.
    if ((entry.icon.type & kIconTypeMask) != scan->iconType || entry.name[0] == 0) return 0;
    uint32_t files = 0, blocks = 0;
    if (VdGetTreeSize(entry.fileId, &files, &blocks) >= 0)
        StatsForEntry(scan->run, scan->log, entry, files, blocks);
    return 0;
}

// The entries of `iconType` in the container `name` of the root.
int32_t ScanContainer(StatsDisks* run, FileId root, const MChar* name, uint32_t iconType,
                      FileId log) {
    const int32_t container = VdMMapName(root, name);
    if (container < 0) return container;
    Scan scan{run, log, iconType};
    return SLogScanFolder(static_cast<FileId>(container), VisitEntry, &scan);
}

void AppendRecord(StatsDisks* run, FileId log, const DirEntry& entry, uint32_t files,
                  uint32_t blocks, uint32_t textId) {
    const MChar* text = MMGetMsgStr(run->catalog, textId);
    TokenMsg* const messages[] = {
        TokenTextMsg(run->ctx, entry.name),
        TokenIntMsg(run->ctx, static_cast<int32_t>(files)),
        TokenIntMsg(run->ctx, static_cast<int32_t>(blocks)),
        TokenTextMsg(run->ctx, text != nullptr ? text : u""),
    };
    SLogAppend(run->ctx, log, kSLogStatsKind, messages);
    for (TokenMsg* m : messages)
        TokenMsgDestroy(m);
}

}  // namespace

int32_t StatsScheduleHour(const char* value) {
    if (value == nullptr) return kStatsNever;
    const int hour = std::atoi(value);
    return hour < 0 || hour > 23 ? kStatsDefaultHour : hour;
}

void StatsDisksInit(StatsDisks* run) {
    run->now = SystemNow;
    run->diskRoot = OnlineLocalDisk;
    run->forDisk = StatsForDisk;
    run->catalog = MMLoadSysDftMsgs(kStatsCatalog, kStatsVariant);
    run->ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    run->hour = StatsScheduleHour(std::getenv("ZORLO_FS_STATS_TIME"));
}

uint32_t StatsDisksLook(StatsDisks* run) {
    if (TvLocalTime(run->now()).hour != run->hour) return kStatsLookMs;
    if (run->catalog < 1) run->catalog = MMLoadSysDftMsgs(kStatsCatalog, kStatsVariant);
    run->errorLog = 0;
    bool done = false;
    for (int32_t slot = 0; slot < kLocalSlots; ++slot) {
        const FileId root = run->diskRoot(slot);
        if (root == 0) continue;
        run->forDisk(run, root);
        done = true;
    }
    return done ? kStatsAfterRunMs : kStatsLookMs;
}

void StatsDisksProcess(intptr_t) {
    static StatsDisks run;
    StatsDisksInit(&run);
    for (;;)
        Dawdle(StatsDisksLook(&run));
}

void StatsDisksStart() {
    Spawn(StatsDisksProcess, 0, "Stats (Disks)", kPriority, kStackBytes);
}

int32_t StatsForDisk(StatsDisks* run, FileId root) {
    const int32_t drawers = VdMMapName(root, kFileDrawers);
    if (drawers < 0) return drawers;
    int32_t stats = VdMMapName(static_cast<FileId>(drawers), kDiskStatistics);
    if (stats == kFsNotFound) {
        IconInfo icon;
        icon.type = kStatsIconDrawer;
        stats = VdMCreate(static_cast<FileId>(drawers), kDiskStatistics, &icon, kFdKindContainer);
        if (stats < 0) {
            ErrorEntry(run, kStatsDrawerFailed);
            return stats;
        }
    }
    if (stats < 0) return stats;
    const auto drawer = static_cast<FileId>(stats);
    const bool oldOneLeft = !DeleteOldLogs(run, drawer);
    const int32_t log = MakeStatsLog(run, drawer, oldOneLeft);
    if (log < 1) return log;
    const int32_t rc =
        ScanContainer(run, root, kDesktops, kStatsIconDesktop, static_cast<FileId>(log));
    if (rc < 0) return rc;
    return ScanContainer(run, root, kFileDrawers, kStatsIconDrawer, static_cast<FileId>(log));
}

void StatsForEntry(StatsDisks* run, FileId log, const DirEntry& entry, uint32_t files,
                   uint32_t blocks) {
    auto* quota = static_cast<uint8_t*>(TokenAlloc(run->ctx, kQuotaItemBytes));
    if (quota == nullptr) return;
    // The options are written only when they were read: an item that could
    // not be read is not replaced by a guess.
    const bool haveOptions = QuotaGetOptions(entry.fileId, quota) == 0;
    if (haveOptions) {
        PutLe32(quota, kQuotaFilesAt, files);
        PutLe32(quota, kQuotaBlocksAt, blocks);
    }
    FileStatus st;
    const bool haveStatus = VdGetFileStatus(entry.fileId, &st) >= 0;
    const bool desktop = (entry.icon.type & kIconTypeMask) == kStatsIconDesktop;
    if (desktop) QuotaSetStatus(quota);
    if (run->catalog >= 1)
        AppendRecord(run, log, entry, files, blocks,
                     desktop ? kStatsDesktopText : kStatsDrawerText);
    if (haveOptions) IconOptionsSetType(entry.fileId, quota);
    // The options change the entry's dates: its status goes back as it was.
    if (haveStatus) VdSetFileStatus(entry.fileId, &st);
    TokenFree(run->ctx, quota);
}
